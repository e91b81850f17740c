// The legend's glue, the plotting shortcuts, the management of tools and
// the chart as a picture.
#include "components/TolvChartCore.h"

#include "runtime/BmpWriter.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>

#include <algorithm>
#include <cmath>

// ---------------------------------------------------------------- legend

int TTolvChartCore::LegendItemAt(int X, int Y) const { return fLegend.ItemAt(X, Y, fShowLegend, Series.Count()); }

void TTolvChartCore::DrawLegendBitmap() { fLegend.Draw(*this); }

int TTolvChartCore::VisibleSeriesCount() const
{
    return int(std::count_if(Series.begin(), Series.end(), [](const auto& s) { return s->Visible; }));
}

// The plot stops 4 pixels short of a shown legend, so a legend whose Left is 500 gives a limit of
// 496. Without series, or while the legend rectangle has no width, the whole buffer width is used.
int TTolvChartCore::PlotRightLimit() const
{
    if (fShowLegend && !Series.Empty() && fLegend.Rect.Width() > 0)
        return fLegend.Rect.Left - 4;
    return Buffer.width();
}

// Hidden remembers titles, not series, so that ApplyHiddenSeries can hide a later series of the
// same title. An untitled series only has its flag changed, since an empty title would stand for
// all untitled ones.
void TTolvChartCore::SetSeriesVisible(TTolvSeries& Ser, bool Show)
{
    Ser.Visible = Show;
    if (Ser.Title().isEmpty())
        return;
    if (Show)
        fLegend.Hidden.erase(Ser.Title());
    else
        fLegend.Hidden.insert(Ser.Title());
}

// The all row hides everything only when every series is visible: with 3 of 5 visible it shows all
// five, with 5 of 5 it hides them. A row out of range changes nothing but still causes a repaint.
void TTolvChartCore::ToggleLegendRow(int Row)
{
    if (Row == TTolvLegend::kAllRow) {
        const bool show = VisibleSeriesCount() < Series.Count();
        for (const auto& s : Series)
            SetSeriesVisible(*s, show);
    } else if (Row >= 0 && Row < Series.Count()) {
        TTolvSeries& s = *Series[Row];
        SetSeriesVisible(s, !s.Visible);
    }
    DoDrawRepaint();
}

// Each series is matched against the hidden titles once. fLegendSeen is set even while the legend
// is off, so turning the legend on later does not hide a series already passed here, and a Visible
// flag set afterwards is not overruled.
void TTolvChartCore::ApplyHiddenSeries()
{
    for (const auto& s : Series) {
        if (s->fLegendSeen)
            continue;
        s->fLegendSeen = true;
        if (fShowLegend && fLegend.Hidden.count(s->Title()))
            s->Visible = false;
    }
}

// ---------------------------------------------------------------- plotting

namespace {

// The end of every shortcut: automatic scaling on, the vertical labels
// made, drawn.
void Finish(TTolvChartCore& c)
{
    c.SetXAutoScale(true);
    c.SetYAutoScale(true);
    c.YAxes->CreateLabels();
    c.DoDrawRepaint();
}

// Replaces the series in the chart and uses the index as X: the values 5 and 7 become the points
// (0, 5) and (1, 7). An empty vector leaves one empty series.
template <typename V>
void AreaOf(TTolvChartCore& c, const V& vector)
{
    c.SeriesClear();
    TTolvSeries* s = c.AddSeries<TTolvAreaSeries>();
    for (size_t i = 0; i < vector.size(); ++i)
        s->AddXY(float(i), float(vector[i]), clRed);
    Finish(c);
}

} // namespace

void TTolvChartCore::QuickPlot(const TVector& vector) { AreaOf(*this, vector); }
void TTolvChartCore::QuickPlot(const TIntArray& vector) { AreaOf(*this, vector); }

// Each row of the matrix becomes a line series of its own.
void TTolvChartCore::QuickPlot(const TSingleMatrix& m)
{
    SeriesClear();
    for (const TSingleArray& row : m)
        AddSeries<TTolvLineSeries>()->AddY(row);
    Finish(*this);
}

// Pairs the values up to the shorter vector: 5 X values with 3 Y values give 3 points. The series
// already in the chart are removed first.
void TTolvChartCore::QuickPlot(const TVector& Xv, const TVector& Yv, int Psize, TColor aColor)
{
    SeriesClear();
    TTolvSeries* s = AddSeries<TTolvPointSeries>();
    s->PointSize = Psize;
    for (size_t i = 0; i < std::min(Xv.size(), Yv.size()); ++i)
        s->AddXY(float(Xv[i]), float(Yv[i]), aColor);
    Finish(*this);
}

// Unlike the overload for two vectors, this one keeps the existing series, so the points are laid
// over what is already plotted.
void TTolvChartCore::QuickPlot(const TPolygon& p, int Psize, TColor aColor)
{
    TTolvSeries* s = AddSeries<TTolvPointSeries>();
    s->PointSize = Psize;
    for (const QPointF& q : p)
        s->AddXY(float(q.x()), float(q.y()), aColor);
    Finish(*this);
}

// Adds a line to the series already there; what the longer vector has beyond the shorter one is
// ignored.
void TTolvChartCore::Plot(const TVector& Xv, const TVector& Yv, TColor aColor)
{
    TTolvSeries* s = AddSeries<TTolvLineSeries>();
    for (size_t i = 0; i < std::min(Xv.size(), Yv.size()); ++i)
        s->AddXY(float(Xv[i]), float(Yv[i]), aColor);
    Finish(*this);
}

void TTolvChartCore::Plot(const TVector& Yv, TColor aColor)
{
    TTolvSeries* s = AddSeries<TTolvLineSeries>();
    for (size_t i = 0; i < Yv.size(); ++i)
        s->AddXY(float(i), float(Yv[i]), aColor);
    Finish(*this);
}

// Plots against the index with a fixed vertical range, next to the existing series. Finish is not
// used because it would turn the automatic Y scale back on.
void TTolvChartCore::QuickPlot(const TVector& vector, double miny, double maxy)
{
    TTolvSeries* s = AddSeries<TTolvLineSeries>();
    const auto limits = [&] {
        SetXAutoScale(true);
        SetYAutoScale(false);
        MinY = float(miny);
        MaxY = float(maxy);
    };
    limits();
    for (size_t i = 0; i < vector.size(); ++i)
        s->AddXY(float(i), float(vector[i]), clRed);
    // Set a second time so that the given range holds for the labels, whatever adding the points
    // did to MinY and MaxY.
    limits();
    YAxes->CreateLabels();
    DoDrawRepaint();
}

// ---------------------------------------------------------------- tools

void TTolvChartCore::DeleteTool(TTolvTool* Tool)
{
    if (Tools.Delete(Tool))
        DoDrawRepaint();
}

// Collects first and deletes afterwards, because a deletion inside the loop would disturb the
// iteration over Tools. Doomed is therefore asked about every tool before the first one goes.
// Nothing is repainted here, unlike in DeleteTool.
void TTolvChartCore::DeleteToolsIf(const std::function<bool(const TTolvTool&)>& Doomed)
{
    std::vector<TTolvTool*> doomed;
    for (const auto& t : Tools)
        if (Doomed(*t))
            doomed.push_back(t.get());
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it)
        Tools.Delete(*it);
}

void TTolvChartCore::DeleteToolByObject(const void* anObject)
{
    DeleteToolsIf([anObject](const TTolvTool& t) { return t.anObject == anObject; });
}

// Removes marked series, then marked tools, without a repaint. As in DeleteToolsIf, the pointers
// are gathered before anything is deleted.
void TTolvChartCore::DeleteBlackMarked()
{
    std::vector<TTolvSeries*> doomed;
    for (const auto& s : Series)
        if (s->BlackMarked)
            doomed.push_back(s.get());
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it)
        Series.Delete(*it);
    DeleteToolsIf([](const TTolvTool& t) { return t.BlackMarked; });
}

// Only the front entry of MouseControls counts; the result is null when a tool of another kind is
// there.
TTolvSelectTool* TTolvChartCore::ActiveSelectTool() const
{
    return MouseControls.empty() ? nullptr : dynamic_cast<TTolvSelectTool*>(MouseControls.front());
}

std::vector<float> TTolvChartCore::GetHorCursorPositions() const
{
    std::vector<float> v;
    for (const auto& t : Tools)
        if (const auto* c = dynamic_cast<const TTolvHorCursorTool*>(t.get()))
            v.push_back(c->XValue);
    return v;
}

QStringList TTolvChartCore::GetBandNames() const
{
    QStringList names;
    for (const auto& t : Tools)
        if (dynamic_cast<const TTolvBandTool*>(t.get()))
            names << t->Title();
    return names;
}

// Two values per band, in the tool order GetBandNames also uses: the band with name i has its ends
// at 2i and 2i + 1.
std::vector<float> TTolvChartCore::GetBandPositions() const
{
    std::vector<float> v;
    for (const auto& t : Tools)
        if (dynamic_cast<const TTolvBandTool*>(t.get())) {
            v.push_back(t->XLeft);
            v.push_back(t->XRight);
        }
    return v;
}

// Removes overlaps between neighbouring bands by dividing their joint span in proportion to their
// widths. Bands 0 to 6 and 4 to 8 have widths 6 and 4 and span 8, so both now meet at 8 * 0.6 =
// 4.8.
void TTolvChartCore::NormalizeBandTools()
{
    std::vector<TTolvTool*> bands;
    for (const auto& t : Tools)
        if (dynamic_cast<const TTolvBandTool*>(t.get()))
            bands.push_back(t.get());
    // The pairs below are neighbours only in order of XLeft. The sort moves the pointers alone, so
    // the order of Tools stays, and bands with equal starts keep their relative order.
    std::stable_sort(bands.begin(), bands.end(), [](const TTolvTool* a, const TTolvTool* b) { return a->XLeft < b->XLeft; });
    for (size_t i = 0; i + 1 < bands.size(); ++i) {
        TTolvTool& a = *bands[i];
        TTolvTool& b = *bands[i + 1];
        // Negated so that a NaN end skips the pair, as bands that merely touch do.
        if (!(a.XRight > b.XLeft))
            continue;
        const double S = (double(a.XRight) - a.XLeft) + (double(b.XRight) - b.XLeft);
        if (S == 0)
            continue;
        const double F = (double(a.XRight) - a.XLeft) / S;
        const double span = double(b.XRight) - a.XLeft;
        // The next pair starts from this shortened b, so a change carries on to the right.
        a.XRight = float(a.XLeft + span * F);
        b.XLeft = a.XRight;
    }
}

// One tool per object: when a tool already carries anObject, the call returns without touching its
// vertices or colour.
void TTolvChartCore::AddContour(const TSingleArray& xv, const TSingleArray& yv, void* anObject, TColor Color)
{
    if (Tools.IndexOfObject(anObject) >= 0)
        return;
    auto* tool = AddTool<TTolvSelectTool>();
    tool->SetColor(Color);
    tool->Sticky = false;
    tool->anObject = anObject;
    tool->AddVertices(xv, yv);
}

TPolygon TTolvChartCore::ContourToScreen(const TPolygon& p, QRectF& maxr) const
{
    TPolygon r;
    r.reserve(p.size());
    double l = 0, t = 0, rt = 0, b = 0;
    for (const QPointF& q : p) {
        const QPointF s = ValueToScreen(q);
        // The box starts at the first point; starting from zero would pull the origin into it. An
        // empty polygon leaves maxr at the origin without size.
        if (r.empty()) {
            l = rt = s.x();
            t = b = s.y();
        }
        l = std::min(l, s.x());
        rt = std::max(rt, s.x());
        t = std::min(t, s.y());
        b = std::max(b, s.y());
        r.push_back(s);
    }
    maxr = QRectF(QPointF(l, t), QPointF(rt, b));
    return r;
}

// On entry the size of maxr is the room available, on return maxr is the box of the contour. A
// contour of 200 by 50 in a room of 100 by 100 has F = 2 and becomes 100 by 25; a smaller one is
// never enlarged.
TPolygon TTolvChartCore::ContourToCircumscribedRectangle(const TPolygon& p, QRectF& maxr) const
{
    // Read before ContourToScreen overwrites maxr.
    const QSizeF room = maxr.size();
    TPolygon r = ContourToScreen(p, maxr);
    if (room.width() > 0 && room.height() > 0) {
        const double F = std::max(maxr.width() / room.width(), maxr.height() / room.height());
        if (F > 1) {
            maxr = QRectF(maxr.topLeft() / F, maxr.bottomRight() / F);
            for (QPointF& q : r)
                q /= F;
        }
    }
    // The points end up relative to the corner of the box, while maxr keeps its position.
    for (QPointF& q : r)
        q -= maxr.topLeft();
    return r;
}

// ---------------------------------------------------------------- pictures

namespace {

// Puts back what a picture changed, also when drawing it fails; the control
// draws itself anew on its next paint then (its Buffer has another size).
struct TPictureSettings {
    TTolvChartCore& c;
    QSize& pictureSize;
    // These initialisers read c, so c must stay declared above them; the braces at the point of
    // use then need only the chart and its size field.
    QFont font = c.Font;
    int markSize = c.MarkSize;
    ~TPictureSettings()
    {
        c.Font = font;
        c.MarkSize = markSize;
        c.ForCamera = false;
        pictureSize = QSize();
    }
};

} // namespace

// The inner block ends before the second Draw, so that the settings are restored when Buffer is
// drawn for the control again. The picture has to be a copy because that Draw follows.
QImage TTolvChartCore::DrawPicture(QSize Size)
{
    QImage picture;
    {
        TPictureSettings keep{*this, fPictureSize};
        fPictureSize = Size;
        Draw();
        picture = Buffer.copy();
    }
    Draw();
    return picture;
}

// The size of the bitmap passed in decides the size of the picture; an empty bitmap is left as it
// is.
void TTolvChartCore::CopyToBitmap(QImage& bmap)
{
    if (bmap.width() < 1 || bmap.height() < 1)
        return;
    bmap = DrawPicture(bmap.size());
}

void TTolvChartCore::CopyToClipboard(float Scale, bool Stretch)
{
    if (fWidth < 1 || fHeight < 1)
        return;
    // Bounded: a huge scale gives the largest picture allowed.
    double scale = std::isfinite(Scale) && Scale > 0 ? Scale : 1;
    // The first two quotients limit the sides and the root limits the area, which grows with the
    // square of the scale. A scale that is NaN, infinite, zero or negative has already become 1.
    scale = std::min({scale, double(kMaxPictureSide) / fWidth, double(kMaxPictureSide) / fHeight,
                      std::sqrt(double(kMaxPicturePixels) / (double(fWidth) * fHeight))});
    // Copied before the settings change and the chart is drawn larger, so it holds the plot as it
    // was for the screen.
    const QImage screenPlot = Stretch ? ToolBitmap.copy() : QImage();
    QImage picture;
    {
        TPictureSettings keep{*this, fPictureSize};
        MarkSize = RoundToInt(scale * MarkSize);
        // A font sized in points reports a pixel size of -1, so the unit in use is the one scaled.
        // The lower bound of 1 matters because Qt rejects sizes of zero.
        if (Font.pixelSize() > 0)
            Font.setPixelSize(std::max(1, RoundToInt(scale * Font.pixelSize())));
        else
            Font.setPointSizeF(std::max(1, RoundToInt(scale * Font.pointSizeF())));
        fPictureSize = QSize(std::max(1, RoundToInt(fWidth * scale)), std::max(1, RoundToInt(fHeight * scale)));
        Draw();
        picture = Buffer.copy();
        if (!screenPlot.isNull() && !fPanelRect.IsEmpty()) {
            QPainter p(&picture);
            // Drawing into a target rectangle stretches the copy over the plot area of the scaled
            // picture.
            p.drawImage(fPanelRect.ToQRect(), screenPlot);
        }
    }
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setImage(picture);
    Draw();
}

// Sets no picture size, only ForCamera, which the destructor of keep resets before the second
// Draw.
QImage TTolvChartCore::AsBitmap()
{
    QImage picture;
    {
        TPictureSettings keep{*this, fPictureSize};
        ForCamera = true;
        Draw();
        picture = Buffer.copy();
    }
    Draw();
    return picture;
}

// Draws first so that the file shows the current state; the status of the writer goes back to the
// caller.
TStatus TTolvChartCore::SaveToFile(const QString& FileName)
{
    Draw();
    return SaveBmp32(Buffer, FileName);
}
