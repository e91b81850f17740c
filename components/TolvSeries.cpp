#include "components/TolvSeries.h"

#include "components/ChartDrawing.h"
#include "components/TolvChartCore.h"
#include "runtime/Exception.h"
#include "runtime/GdiDrawing.h"
#include "runtime/Rounding.h"

#include <QPainter>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

constexpr int kStep = 128;

bool Finite(float x, float y) { return std::isfinite(x) && std::isfinite(y); }

// The bitmap a series paints on: the chart's series bitmap, or below full
// opacity a copy of it that is blended back when the paint ends, also after
// an exception.
class TSeriesCanvas {
public:
    TSeriesCanvas(TTolvChartCore& chart, float opacity) : chart_(chart)
    {
        if (opacity < 1) {
            layer_ = chart.SerBitmap.copy();
            alpha_ = RoundToInt(std::clamp(double(opacity), 0.0, 1.0) * 255);
            blend_ = true;
        }
    }
    ~TSeriesCanvas()
    {
        if (blend_)
            AlphaBlendImage(chart_.SerBitmap, layer_, alpha_);
    }
    QImage& Image() { return blend_ ? layer_ : chart_.SerBitmap; }

private:
    TTolvChartCore& chart_;
    QImage layer_;
    int alpha_ = 255;
    bool blend_ = false;
};

// Squares of PointSize + 1 pixels, left/top at the point less PointSize
// div 2, painted in point order. Where many points share a pixel only the
// last one there can show, and the squares of one pixel all cover the same
// pixels: the others are skipped, which leaves the picture as it is.
template <typename Rgb>
void PaintSquares(QImage& img, const std::vector<QPoint>& pts, int pointSize, Rgb rgb, int kNoPixel)
{
    const int ps = std::max(pointSize, 0), h = ps / 2;
    TGdiRaster raster(img);
    const int w = raster.Width(), ht = raster.Height();
    const int n = int(pts.size());
    const auto visible = [&](const QPoint& p, int& left, int& top) {
        if (p.x() == kNoPixel)
            return false;
        left = p.x() - h;
        top = p.y() - h;
        return left >= -ps && left < w && top >= -ps && top < ht;
    };
    const qsizetype gw = qsizetype(w) + ps, gh = qsizetype(ht) + ps;
    int left, top;
    if (qsizetype(n) * 8 < gw * gh) {
        for (int i = 0; i < n; ++i)
            if (visible(pts[size_t(i)], left, top))
                raster.FillRect({left, top, left + ps + 1, top + ps + 1}, rgb(i));
        return;
    }
    std::vector<int32_t> last(size_t(gw * gh), -1);
    for (int i = 0; i < n; ++i)
        if (visible(pts[size_t(i)], left, top))
            last[size_t((top + ps) * gw + left + ps)] = i;
    for (int i = 0; i < n; ++i)
        if (visible(pts[size_t(i)], left, top) && last[size_t((top + ps) * gw + left + ps)] == i)
            raster.FillRect({left, top, left + ps + 1, top + ps + 1}, rgb(i));
}

// One-pixel lines by the GDI rules, each from a without b. Lines that stay
// in one pixel column join into one run while their colour stays the same:
// the pixels are the same, drawn once. A run covers the rows between its
// lines' starts, and reaches its last end (but for that end itself) when the
// end lies beyond every start.
class TThinLines {
public:
    explicit TThinLines(QImage& img) : raster_(img) {}

    void Segment(QPoint a, QPoint b, QRgb c)
    {
        if (a.x() == TTolvSeries::kNoPixelValue || b.x() == TTolvSeries::kNoPixelValue) {
            Finish();
            return;
        }
        if (a.x() != b.x()) {
            Finish();
            raster_.Line(a.x(), a.y(), b.x(), b.y(), c);
            return;
        }
        if (inRun_ && (x_ != a.x() || color_ != c))
            Finish();
        inRun_ = true;
        x_ = a.x();
        color_ = c;
        // A line of no length adds no start.
        const bool drawn = a.y() != b.y();
        min_ = std::min(min_, drawn ? a.y() : min_);
        max_ = std::max(max_, drawn ? a.y() : max_);
        end_ = b.y();
    }

    void Finish()
    {
        if (inRun_) {
            const int lo = end_ < min_ ? end_ + 1 : min_, hi = end_ > max_ ? end_ - 1 : max_;
            if (lo <= hi)
                raster_.Column(x_, lo, hi, color_);
        }
        inRun_ = false;
        min_ = INT_MAX;
        max_ = INT_MIN;
    }

private:
    TGdiRaster raster_;
    bool inRun_ = false;
    int x_ = 0, min_ = INT_MAX, max_ = INT_MIN, end_ = 0;
    QRgb color_ = 0;
};

} // namespace

TTolvSeries::TTolvSeries(TTolvChartCore* aChart) : TTolvCommon(aChart)
{
    FColor = clRed;
    PointSize = aChart ? aChart->DotSize() : 1;
}

void TTolvSeries::SetChart(TTolvChartCore* aChart)
{
    MoveToChart(this, fChart, aChart, [](TTolvChartCore& c) -> TTolvSeriesList& { return c.Series; });
}

void TTolvSeries::SetColor(TColor Value)
{
    TTolvCommon::SetColor(Value);
    std::fill(fColors.begin(), fColors.begin() + std::min<qsizetype>(FCount, fColors.size()), Value);
}

bool TTolvSeries::MouseIn(int, int) { return false; }

void TTolvSeries::SetCount(int n)
{
    FCount = std::max(n, 0);
    fXValues.resize(size_t(FCount));
    fYValues.resize(size_t(FCount));
    fObjects.resize(size_t(FCount));
    fColors.resize(size_t(FCount));
    if (FCount == 0)
        ResetExtent();
}

TColor TTolvSeries::Colors(int i) const
{
    return i < 0 || i >= std::min<qsizetype>(fColors.size(), FCount) ? FColor : fColors[size_t(i)];
}

void TTolvSeries::SetColors(int i, TColor c)
{
    if (i < 0)
        return;
    if (size_t(i) >= fColors.size())
        fColors.resize(size_t(i) + kStep);
    fColors[size_t(i)] = c;
}

float TTolvSeries::XValue(int i) const { return i >= 0 && i < FCount ? fXValues[size_t(i)] : 0.0f; }
float TTolvSeries::YValue(int i) const { return i >= 0 && i < FCount ? fYValues[size_t(i)] : 0.0f; }

void TTolvSeries::SetXValue(int i, float v)
{
    if (i < 0 || i >= FCount)
        return;
    if (v == INFINITY)
        v = 0;
    fXValues[size_t(i)] = v;
    Widen(v, fYValues[size_t(i)]);
}

void TTolvSeries::SetYValue(int i, float v)
{
    if (i < 0 || i >= FCount)
        return;
    fYValues[size_t(i)] = v;
    Widen(fXValues[size_t(i)], v);
}

void* TTolvSeries::Objects(int i) const { return i >= 0 && size_t(i) < fObjects.size() ? fObjects[size_t(i)] : nullptr; }

void TTolvSeries::SetObjects(int i, void* o)
{
    if (i >= 0 && size_t(i) < fObjects.size())
        fObjects[size_t(i)] = o;
}

QString TTolvSeries::XLabel(int i) const
{
    if (i < 0 || i > fXLabelCount || size_t(i) >= fXLabels.size())
        return QString();
    return fXLabels[size_t(i)];
}

void TTolvSeries::SetXLabel(int i, const QString& Lab)
{
    if (i < 0)
        return;
    if (size_t(i) >= fXLabels.size())
        fXLabels.resize(size_t(i) + kStep);
    fXLabelCount = std::max(fXLabelCount, i + 1);
    fXLabels[size_t(i)] = Lab;
}

int32_t TTolvSeries::Tags(int i) const { return i < 0 || size_t(i) >= fTags.size() ? -1 : fTags[size_t(i)]; }

void TTolvSeries::SetTags(int i, int32_t t)
{
    if (i < 0 || i >= FCount)
        return;
    if (fTags.size() < size_t(FCount))
        fTags.resize(size_t(FCount) + kStep);
    fTags[size_t(i)] = t;
}

TSimplehistogram* TTolvSeries::ZValue(int n) const
{
    if (!fZValues || n < 0 || size_t(n) >= fZValues->size())
        return nullptr;
    return (*fZValues)[size_t(n)].get();
}

void TTolvSeries::AddZValue(std::unique_ptr<TSimplehistogram> h)
{
    if (!fZValues)
        fZValues = std::make_unique<std::vector<std::unique_ptr<TSimplehistogram>>>();
    fZValues->push_back(std::move(h));
}

void TTolvSeries::PushColors()
{
    ShadowColor = FColor;
    ShadowColors = fColors;
}

void TTolvSeries::PopColors()
{
    SetColor(ShadowColor);
    if (fColors.size() == ShadowColors.size())
        fColors = ShadowColors;
}

void TTolvSeries::ResetExtent()
{
    fHasExtent = false;
    MinXVal = MaxXVal = MinYVal = MaxYVal = 0;
}

void TTolvSeries::Widen(float X, float Y)
{
    if (!Finite(X, Y))
        return;
    if (!fHasExtent) {
        MinXVal = MaxXVal = X;
        MinYVal = MaxYVal = Y;
        fHasExtent = true;
        return;
    }
    MinXVal = std::min(MinXVal, X);
    MaxXVal = std::max(MaxXVal, X);
    MinYVal = std::min(MinYVal, Y);
    MaxYVal = std::max(MaxYVal, Y);
}

void TTolvSeries::Grow()
{
    // The arrays' lengths step by 128; their storage grows geometrically
    // underneath, so filling point by point stays linear.
    const size_t n = size_t(FCount) + kStep;
    fXValues.resize(n);
    fYValues.resize(n);
    fColors.resize(std::max(fColors.size(), n));
    fObjects.resize(n);
}

void TTolvSeries::AddXY(float X, float Y, TColor aColor)
{
    if (X == INFINITY)
        X = 0;
    if (Y == INFINITY)
        Y = 0;
    if (size_t(FCount) >= fXValues.size())
        Grow();
    const size_t i = size_t(FCount);
    fXValues[i] = X;
    fYValues[i] = Y;
    fColors[i] = aColor;
    if (!fHasExtent && Finite(X, Y)) {
        // The first point may bring 0 into the extents.
        Widen(IncludeXZero ? 0.0f : X, IncludeYZero ? 0.0f : Y);
    }
    Widen(X, Y);
    ++FCount;
}

void TTolvSeries::AddXY(float X, float Y) { AddXY(X, Y, FColor); }

void TTolvSeries::AddXY(float X, float Y, void* anobject)
{
    AddXY(X, Y, FColor);
    fObjects[size_t(FCount - 1)] = anobject;
}

void TTolvSeries::AddY(float Y) { AddXY(float(FCount), Y, FColor); }

void TTolvSeries::AddXY(const QString& Lab, float Y)
{
    AddY(Y);
    SetXLabel(FCount - 1, Lab);
}

void TTolvSeries::AddY(const TVector& Y)
{
    for (double y : Y)
        AddY(float(y));
}

void TTolvSeries::AddY(const TSingleArray& Y)
{
    for (float y : Y)
        AddY(y);
}

void TTolvSeries::AddXY(const TSingleArray& X, const TSingleArray& Y, int Size)
{
    Size = int(std::min({qsizetype(std::max(Size, 0)), qsizetype(X.size()), qsizetype(Y.size())}));
    SetCount(Size);
    ResetExtent();
    if (Size <= 0)
        return;
    std::copy_n(X.begin(), Size, fXValues.begin());
    std::copy_n(Y.begin(), Size, fYValues.begin());
    for (int i = 0; i < Size; ++i)
        Widen(X[size_t(i)], Y[size_t(i)]);
    std::fill(fColors.begin(), fColors.end(), FColor);
}

void TTolvSeries::AddXY(const TSingleArray& X, const TSingleArray& Y)
{
    AddXY(X, Y, int(std::min(X.size(), Y.size())));
}

void TTolvSeries::AddXY(const TIntArray& X, const TIntArray& Y)
{
    const size_t n = std::min(X.size(), Y.size());
    AddXY(TSingleArray(X.begin(), X.begin() + qsizetype(n)), TSingleArray(Y.begin(), Y.begin() + qsizetype(n)));
    if (fChart)
        fChart->DoDrawRepaint();
}

void TTolvSeries::AddXY(const TIntArray& Y)
{
    TIntArray X(Y.size());
    for (size_t i = 0; i < X.size(); ++i)
        X[i] = int32_t(i);
    AddXY(X, Y);
}

void TTolvSeries::AddXYarray(const TVector& X, const TVector& Y)
{
    const size_t n = std::min(X.size(), Y.size());
    AddXY(DoubleToSingleArray(TVector(X.begin(), X.begin() + qsizetype(n))),
          DoubleToSingleArray(TVector(Y.begin(), Y.begin() + qsizetype(n))));
}

void TTolvSeries::AddColors(const std::vector<TColor>& aColors, int Size)
{
    if (aColors.empty() || Size != FCount || FCount <= 0 || aColors.size() < size_t(FCount))
        return;
    if (fColors.size() < size_t(FCount))
        fColors.resize(size_t(FCount));
    std::copy_n(aColors.begin(), FCount, fColors.begin());
}

void TTolvSeries::AddColors(const std::vector<TColor>& aColors) { AddColors(aColors, int(aColors.size())); }

std::vector<TTolvDataPoint> TTolvSeries::AsDataPointArray()
{
    const size_t n = size_t(FCount);
    if (fZValues && fZValues->size() < n)
        fZValues.reset();
    std::vector<TTolvDataPoint> points(n);
    for (size_t i = 0; i < n; ++i) {
        TTolvDataPoint& p = points[i];
        p.XValue = fXValues[i];
        p.YValue = fYValues[i];
        if (fXLabelCount >= FCount)
            p.XLabel = XLabel(int(i));
        if (fColors.size() >= n)
            p.Color = fColors[i];
        if (ShadowColors.size() >= n)
            p.ShadowColor = ShadowColors[i];
        if (fObjects.size() >= n)
            p.anObject = fObjects[i];
        if (fZValues)
            p.ZValue = (*fZValues)[i].get();
        if (fDatas.size() >= n)
            p.Data = fDatas[i];
        if (fTags.size() >= n)
            p.Tag = fTags[i];
    }
    return points;
}

void TTolvSeries::FromDataPointArray(const std::vector<TTolvDataPoint>& DataPoints)
{
    const size_t n = size_t(FCount);
    if (DataPoints.size() < n)
        throw Exception("Too few data points");
    if (fZValues && fZValues->size() < n)
        fZValues.reset();
    const bool labels = fXLabels.size() >= n;
    ResetExtent();
    for (size_t i = 0; i < n; ++i) {
        const TTolvDataPoint& p = DataPoints[i];
        fXValues[i] = p.XValue;
        fYValues[i] = p.YValue;
        Widen(p.XValue, p.YValue);
        if (labels)
            SetXLabel(int(i), p.XLabel);
        if (fColors.size() >= n)
            fColors[i] = p.Color;
        if (ShadowColors.size() >= n)
            ShadowColors[i] = p.ShadowColor;
        if (fObjects.size() >= n)
            fObjects[i] = p.anObject;
        if (fDatas.size() >= n)
            fDatas[i] = p.Data;
        if (fTags.size() >= n)
            fTags[i] = p.Tag;
    }
    if (!fZValues)
        return;
    // Each of the series' own histograms goes to the first record that
    // names it; the rest keep their old order behind.
    std::vector<std::unique_ptr<TSimplehistogram>> old = std::move(*fZValues);
    std::vector<std::unique_ptr<TSimplehistogram>> sorted(n);
    for (size_t i = 0; i < n; ++i) {
        const auto it = std::find_if(old.begin(), old.end(),
                                     [&](const auto& h) { return h && h.get() == DataPoints[i].ZValue; });
        if (it != old.end())
            sorted[i] = std::move(*it);
    }
    for (auto& h : old)
        if (h)
            sorted.push_back(std::move(h));
    *fZValues = std::move(sorted);
}

template <typename F>
void TTolvSeries::ToPixels(std::vector<QPoint>& pts, F&& each) const
{
    pts.resize(static_cast<size_t>(FCount));
    if (!fChart)
        return;
    const TTolvChartCore::TPixelMap mx = fChart->XPixelMap(), my = fChart->YPixelMap();
    const THalfEvenRounding round;
    for (size_t i = 0; i < pts.size(); ++i) {
        const float x = fXValues[i], y = fYValues[i];
        const QPoint p = Finite(x, y) ? QPoint(mx.I(x, round), my.I(y, round)) : QPoint(kNoPixel, kNoPixel);
        pts[i] = p;
        each(int(i), p);
    }
}

void TTolvSeries::ToPixels(std::vector<QPoint>& pts) const
{
    ToPixels(pts, [](int, QPoint) {});
}

QRgb TTolvSeries::PointRgb(int i) const { return ColorToRgb(Colors(i)); }

// ------------------------------------------------------------------ kinds

void TTolvPointSeries::UpdatePoints()
{
    ToPixels(Points);
    WidenFlatView();
}

void TTolvPointSeries::WidenFlatView()
{
    // A view of no width is widened for the next paint.
    TTolvChartCore& chart = *fChart;
    if (chart.MinX == chart.MaxX) {
        chart.MinX -= 0.5f;
        chart.MaxX += 0.5f;
    }
    if (chart.MinX == chart.MaxX || chart.MinY == chart.MaxY) {
        chart.MinY -= 0.5f;
        chart.MaxY += 0.5f;
    }
}

void TTolvPointSeries::Paint()
{
    if (Count() == 0 || !fChart)
        return;
    if (!ShowPoints) {
        UpdatePoints();
        return;
    }
    TSeriesCanvas canvas(*fChart, Opacity());
    UpdatePoints();
    PaintSquares(canvas.Image(), Points, PointSize, TRgbCache(*this), kNoPixel);
}

bool TTolvPointSeries::MouseIn(int x, int y)
{
    if (int(Points.size()) != Count() || !fChart)
        return false;
    const int64_t X = int64_t(x) - fChart->PanelRect().Left, Y = int64_t(y) - fChart->PanelRect().Top;
    const int64_t reach = 2 * int64_t(PointSize);
    for (int i = 0; i < Count(); ++i) {
        const QPoint& p = Points[size_t(i)];
        if (p.x() == kNoPixel || std::abs(p.x() - X) >= reach || std::abs(p.y() - Y) >= reach)
            continue;
        if (i != Highlighted() && fChart->OnSerPoint)
            fChart->OnSerPoint(*this, i);
        SetHighlighted(i);
        return true;
    }
    return false;
}

void TTolvLineSeries::Paint()
{
    if (Count() == 0 || !fChart)
        return;
    if (!ShowPoints && !ShowLines) {
        UpdatePoints();
        return;
    }
    TSeriesCanvas canvas(*fChart, Opacity());
    const int width = std::isfinite(Thickness) ? std::max(RoundToInt(std::clamp(Thickness, 0.0f, 1000.0f)), 1) : 1;
    if (ShowLines && !ShowPoints && width == 1) {
        // Lines drawn while the points are made: the points are read once.
        TThinLines lines(canvas.Image());
        TRgbCache rgb(*this);
        QPoint last;
        ToPixels(Points, [&](int i, QPoint p) {
            if (i > 0)
                lines.Segment(last, p, rgb(i));
            last = p;
        });
        lines.Finish();
        WidenFlatView();
        return;
    }
    UpdatePoints();
    if (ShowPoints)
        PaintSquares(canvas.Image(), Points, PointSize, TRgbCache(*this), kNoPixel);
    if (!ShowLines)
        return;
    if (width == 1) {
        TThinLines lines(canvas.Image());
        TRgbCache rgb(*this);
        for (int i = 1; i < Count(); ++i)
            lines.Segment(Points[size_t(i - 1)], Points[size_t(i)], rgb(i));
        lines.Finish();
        return;
    }
    QPainter p(&canvas.Image());
    for (int i = 1; i < Count(); ++i) {
        const QPoint& a = Points[size_t(i - 1)];
        const QPoint& b = Points[size_t(i)];
        if (a.x() == kNoPixel || b.x() == kNoPixel)
            continue;
        p.setPen(QPen(QColor(PointRgb(i)), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawLine(a, b);
    }
}

void TTolvAreaSeries::Paint()
{
    if (!Visible || Count() == 0 || !fChart || fChart->MinX == fChart->MaxX || fChart->MinY == fChart->MaxY)
        return;
    TSeriesCanvas canvas(*fChart, Opacity());
    TGdiRaster raster(canvas.Image());
    std::vector<QPoint>& pts = fPixels;
    ToPixels(pts);
    TRgbCache rgb(*this);
    const int y0 = fChart->YValueToBitmap(0);
    const int w = raster.Width();
    // Every band of a column reaches row y0, so the bands of one colour in
    // one column join into one run: each column is drawn once per colour.
    std::vector<int> lo(size_t(std::max(w, 0)), INT_MAX), hi(size_t(std::max(w, 0)), INT_MIN);
    std::vector<int> touched;
    QRgb runColor = 0;
    const auto widen = [&](int x, int l, int h) {
        if (lo[size_t(x)] == INT_MAX)
            touched.push_back(x);
        lo[size_t(x)] = std::min(lo[size_t(x)], l);
        hi[size_t(x)] = std::max(hi[size_t(x)], h);
    };
    const auto flush = [&] {
        for (int x : touched) {
            raster.Column(x, lo[size_t(x)], hi[size_t(x)], runColor);
            lo[size_t(x)] = INT_MAX;
            hi[size_t(x)] = INT_MIN;
        }
        touched.clear();
    };
    for (int i = 0; i + 1 < Count(); ++i) {
        const QPoint& a = pts[size_t(i)];
        const QPoint& b = pts[size_t(i + 1)];
        if (a.x() == kNoPixel || b.x() == kNoPixel)
            continue;
        const QRgb c = rgb(i);
        if (c != runColor)
            flush();
        runColor = c;
        if (a.x() == b.x()) {
            // A band in one column: from the higher of its ends to y0.
            if (a.x() >= 0 && a.x() < w)
                widen(a.x(), std::min({a.y(), b.y(), y0}), std::max({a.y(), b.y(), y0}));
            continue;
        }
        const TGdiBandColumns band(a.x(), a.y(), b.x(), b.y(), y0);
        int l, h;
        for (int x = std::max(band.First(), 0); x <= std::min(band.Last(), w - 1); ++x)
            if (band.Column(x, l, h))
                widen(x, l, h);
    }
    flush();
}

// ------------------------------------------------------------------ list

int TTolvSeriesList::MaxCount() const
{
    int n = 0;
    for (const auto& s : items_)
        n = std::max(n, s->Count());
    return n;
}
