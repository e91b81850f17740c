/*
 * Builds the chart's picture from layers: title and axes go into Buffer and are kept in fAxesBmp,
 * the series go into SerBitmap, and the tools are painted over a copy of that in ToolBitmap, which
 * then goes into Buffer. Draw and DrawInteraction both scale the axes, then call Render, which
 * lays out the plot and reuses a layer when the state captured at its last painting still matches;
 * Draw repaints the series in any case. The mappings between values and pixels depend on the view
 * limits and on the size of SerBitmap, so they follow the last layout. While a TDispatch is alive,
 * interactive frames are merged into one and removed objects are parked in fRetired until the
 * outermost one ends.
 */
#include "components/TolvChartCore.h"

#include "components/ChartDrawing.h"
#include "runtime/GdiDrawing.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

namespace {

// The largest finite float: the start of a search for an extent, and the sign afterwards that
// nothing was found.
constexpr float kMaxSingle = 3.40282347e38f;

void Fill(QImage& img, TColor c)
{
    if (!img.isNull())
        img.fill(QColor(ColorToRgb(c)));
}

// A side below 1 gives a null image, which the drawing code tests for with isNull. The layers
// share one format, so CopyPixels can copy them as plain bytes.
QImage NewImage(int w, int h, TColor back)
{
    if (w < 1 || h < 1)
        return QImage();
    QImage img(w, h, QImage::Format_RGB32);
    Fill(img, back);
    return img;
}

// Copies src over dst of the same size without a painter.
void CopyPixels(QImage& dst, const QImage& src)
{
    // bits() detaches dst first, so another QImage sharing its pixels is not written through. The
    // other branch also serves the first copy, when dst is still null, and a change of size.
    if (dst.size() == src.size() && dst.format() == src.format() && !dst.isNull())
        std::memcpy(dst.bits(), src.constBits(), size_t(src.sizeInBytes()));
    else
        dst = src.copy();
}

} // namespace

bool TTolvAxesState::operator==(const TTolvAxesState& o) const
{
    // Two invalid states are unequal even when their fields agree, which forces a repaint. A field
    // added to the state belongs here and in CaptureAxesState, or a change of it would leave old
    // axes on screen.
    return Valid && o.Valid && MinX == o.MinX && MaxX == o.MaxX && MinY == o.MinY && MaxY == o.MaxY &&
           MaxXPlus == o.MaxXPlus && XProbe0 == o.XProbe0 && XProbe1 == o.XProbe1 && XProbe2 == o.XProbe2 &&
           YProbe0 == o.YProbe0 && YProbe1 == o.YProbe1 && YProbe2 == o.YProbe2 && BufWidth == o.BufWidth &&
           BufHeight == o.BufHeight && CtrlWidth == o.CtrlWidth && CtrlHeight == o.CtrlHeight &&
           ChartTitle == o.ChartTitle && XTitle == o.XTitle && YTitle == o.YTitle && FontName == o.FontName &&
           Categories == o.Categories && Legend == o.Legend && FontSize == o.FontSize && BackColor == o.BackColor &&
           TitleColor == o.TitleColor && MarkSize == o.MarkSize && SeriesCount == o.SeriesCount &&
           BarWidth == o.BarWidth && XLog == o.XLog && YLog == o.YLog && XVisible == o.XVisible &&
           YVisible == o.YVisible && Grid == o.Grid && Camera == o.Camera;
}

bool TTolvSeriesKey::TSeries::operator==(const TSeries& o) const
{
    // The arrays are compared by address and count, not by content. After values are changed in
    // place with the same extents, it takes Draw to show them, since it repaints the series
    // without asking this key.
    return Series == o.Series && X == o.X && Y == o.Y && Colors == o.Colors && Count == o.Count &&
           PointSize == o.PointSize && Visible == o.Visible && Points == o.Points && Lines == o.Lines &&
           Color == o.Color && Opacity == o.Opacity && Thickness == o.Thickness && MinX == o.MinX &&
           MaxX == o.MaxX && MinY == o.MinY && MaxY == o.MaxY;
}

bool TTolvSeriesKey::operator==(const TTolvSeriesKey& o) const
{
    // Comparing the lists also catches a series added, removed or moved to another place in the
    // order.
    return MinX == o.MinX && MaxX == o.MaxX && MinY == o.MinY && MaxY == o.MaxY && MaxXPlus == o.MaxXPlus &&
           Width == o.Width && Height == o.Height && BackColor == o.BackColor && Series == o.Series;
}

TTolvChartCore::TTolvChartCore()
    : Font(GdiCanvasFont()), XAxes(std::make_unique<TTolvHorAxes>(this)),
      YAxes(std::make_unique<TTolvVertAxes>(this))
{
    // The mouse pointers are raw, so they are dropped before the tools they point to go away.
    Tools.OnBeforeClear = [this](TTolvToolList&) {
        MouseCaptureControl = nullptr;
        MouseControls.clear();
    };
    // Both lists hand over ownership here, and Retire decides whether the object dies at once or
    // is parked.
    Tools.OnDispose = [this](std::unique_ptr<TTolvTool> t) { Retire(std::move(t)); };
    Series.OnDispose = [this](std::unique_ptr<TTolvSeries> s) { Retire(std::move(s)); };
}

TTolvChartCore::~TTolvChartCore()
{
    // With the depth at 0, Retire frees objects instead of parking them. The lists are cleared
    // here, while the axes, the mouse pointers and fRetired, which their hooks may reach, still
    // exist.
    fDispatchDepth = 0;
    MouseCaptureControl = nullptr;
    Tools.Clear();
    Series.Clear();
    fRetired.clear();
}

void TTolvChartCore::ForgetObject(const TTolvCommon* Object)
{
    if (MouseCaptureControl == Object)
        MouseCaptureControl = nullptr;
    MouseControls.erase(std::remove(MouseControls.begin(), MouseControls.end(), Object), MouseControls.end());
}

// An object already taken out of its list but parked in fRetired still counts as kept, so a
// handler can ask whether the pointer it holds is still alive.
bool TTolvChartCore::Keeps(const TTolvCommon* Object) const
{
    // Compares addresses only: Object may have been freed.
    const auto is = [Object](const auto& p) { return static_cast<const TTolvCommon*>(p.get()) == Object; };
    return std::any_of(Series.begin(), Series.end(), is) || std::any_of(Tools.begin(), Tools.end(), is) ||
           std::any_of(fRetired.begin(), fRetired.end(), is) || Object == XAxes.get() || Object == YAxes.get();
}

// Takes ownership. Outside a dispatch nothing stores the pointer, and the object is destroyed when
// this returns; inside one it lives until the outermost TDispatch ends.
void TTolvChartCore::Retire(std::unique_ptr<TTolvCommon> Object)
{
    ForgetObject(Object.get());
    if (auto* tool = dynamic_cast<TTolvTool*>(Object.get()))
        tool->Detach();
    // An event handler up the stack may still hold it.
    if (fDispatchDepth > 0)
        fRetired.push_back(std::move(Object));
}

// Notes how many exceptions are in flight, so that the destructor can tell a normal exit from an
// unwinding one even when this guard was made during an earlier unwinding.
TTolvChartCore::TDispatch::TDispatch(TTolvChartCore& c) : c_(c), exceptions_(std::uncaught_exceptions())
{
    ++c_.fDispatchDepth;
}

// Declared noexcept(false) because the frame drawn here may throw. The local leave is destroyed
// last on each way out, so the depth drops and the parked objects are freed only after that frame.
TTolvChartCore::TDispatch::~TDispatch() noexcept(false)
{
    struct TLeave {
        TTolvChartCore& c;
        ~TLeave()
        {
            if (--c.fDispatchDepth == 0)
                c.fRetired.clear();
        }
    } leave{c_};
    // The depth still counts this guard, so 1 means the outermost. An inner guard leaves the flag
    // set: two nested handlers that each ask for a frame get one drawing between them.
    if (c_.fDispatchDepth != 1 || !c_.fFramePending)
        return;
    // Cleared before drawing, so a drawing that throws does not leave a request behind.
    c_.fFramePending = false;
    // During unwinding the frame is dropped, since a second exception leaving this destructor
    // would end the program.
    if (std::uncaught_exceptions() == exceptions_) {
        c_.DrawInteraction();
        c_.DoRepaint();
    }
}

// Only stores the size, with negative values as 0; the next Render makes Buffer to match.
void TTolvChartCore::SetSize(int aWidth, int aHeight)
{
    fWidth = std::max(aWidth, 0);
    fHeight = std::max(aHeight, 0);
}

void TTolvChartCore::EndUpdate()
{
    // UpdateOn is a flag, not a count, so one call ends the update however often it was begun. It
    // must be cleared first, because Draw returns at once while it is set.
    UpdateOn = false;
    DoDrawRepaint();
}

void TTolvChartCore::DoDrawRepaint()
{
    Draw();
    DoRepaint();
}

void TTolvChartCore::DoDrawInteraction()
{
    if (fDispatchDepth > 0) {
        fFramePending = true;
        return;
    }
    DrawInteraction();
    DoRepaint();
}

// ---------------------------------------------------------------- mappings

TTolvChartCore::TPixelMap TTolvChartCore::XPixelMap() const
{
    // The span is scaled to w - 1 so that the ends of the view fall on the first and last column.
    // The middle is w / 2 in whole pixels in both forms, 50 for a width of 101, while YPixelMap
    // passes 50.5 in its real form.
    const int w = SerBitmap.width();
    return {MinX, double(MaxX) + MaxXPlus - MinX, double(w) - 1, MinX == MaxX, false, w / 2, double(w / 2)};
}

TTolvChartCore::TPixelMap TTolvChartCore::YPixelMap() const
{
    const int h = SerBitmap.height();
    return {MinY, double(MaxY) - MinY, double(h) - 1, MinY == MaxY, true, h / 2, h / 2.0};
}

int TTolvChartCore::XValueToBitmap(double X) const { return XPixelMap().I(X, THalfEvenRounding()); }
double TTolvChartCore::XValueToBitmapF(double X) const { return XPixelMap().F(X); }
int TTolvChartCore::YValueToBitmap(double Y) const { return YPixelMap().I(Y, THalfEvenRounding()); }
double TTolvChartCore::YValueToBitmapF(double Y) const { return YPixelMap().F(Y); }

double TTolvChartCore::XScreenToValueF(double X) const
{
    const int w = SerBitmap.width();
    if (w < 2)
        return 0;
    // With a plot 101 wide at Left 50 and a view of 0..10 without MaxXPlus, X = 100 gives 10 * 50
    // / 100 = 5. Below two pixels there is no distance to divide by, hence the 0 above.
    return MinX + (double(MaxX) + MaxXPlus - MinX) * (X - fPanelRect.Left) / (w - 1);
}

double TTolvChartCore::YScreenToValueF(double Y) const
{
    const int h = SerBitmap.height();
    if (h < 2)
        return 0;
    // Pixels grow downwards and values upwards, so the fraction is turned round: with Top 20, a
    // height of 101 and a view of 0..10, Y = 20 gives 10 and Y = 120 gives 0.
    return MinY + (double(MaxY) - MinY) * (1 - (Y - fPanelRect.Top) / (h - 1));
}

QPointF TTolvChartCore::ValueToScreen(QPointF p) const { return QPointF(XValueToScreen(p.x()), YValueToScreen(p.y())); }

QRectF TTolvChartCore::ValueRectToAbsolute(const QRectF& R) const
{
    // A value rectangle has its smaller Y on top: on screen that is the
    // lower edge.
    const QPointF tl = ClientToForm(QPointF(XValueToScreenF(R.left()), YValueToScreenF(R.bottom())));
    const QPointF br = ClientToForm(QPointF(XValueToScreenF(R.right()), YValueToScreenF(R.top())));
    return QRectF(tl, br);
}

QRectF TTolvChartCore::AbsoluteToValueRect(const QRectF& R) const
{
    // The lower screen edge holds the smaller value and becomes the top of the result, the reverse
    // of ValueRectToAbsolute.
    const QPointF tl = FormToClient(R.topLeft()), br = FormToClient(R.bottomRight());
    return QRectF(QPointF(XScreenToValueF(tl.x()), YScreenToValueF(br.y())),
                  QPointF(XScreenToValueF(br.x()), YScreenToValueF(tl.y())));
}

void TTolvChartCore::ZoomXScreen(int A, int B)
{
    // Both ends are converted before either limit is written, because XScreenToValue reads MinX
    // and MaxX. A and B may come in either order.
    const float lo = float(XScreenToValue(std::min(A, B))), hi = float(XScreenToValue(std::max(A, B)));
    MinX = lo;
    MaxX = hi;
}

void TTolvChartCore::ZoomYScreen(int A, int B)
{
    // The larger pixel lies lower on screen and so gives the smaller value.
    const float lo = float(YScreenToValue(std::max(A, B))), hi = float(YScreenToValue(std::min(A, B)));
    MinY = lo;
    MaxY = hi;
}

// ---------------------------------------------------------------- extents

namespace {

// One extent over the visible series with points and the scaling tools;
// with nothing to take it from, 0.
template <typename SeriesEnd, typename ToolEnd>
float Extent(const TTolvSeriesList& series, const TTolvToolList& tools, float start, bool lowest, bool toolHas(const TTolvTool&),
             SeriesEnd seriesEnd, ToolEnd toolEnd)
{
    float r = start;
    // r is the first argument on purpose: a NaN in v compares false and leaves r unchanged.
    const auto take = [&](float v) { r = lowest ? std::min(r, v) : std::max(r, v); };
    for (const auto& s : series)
        if (s->Visible && s->AutoScale && s->HasExtent())
            take(seriesEnd(*s));
    for (const auto& t : tools)
        if (toolHas(*t) && t->AutoScale)
            take(toolEnd(*t));
    return r == (lowest ? kMaxSingle : -kMaxSingle) ? 0.0f : r;
}

bool ToolHasX(const TTolvTool& t) { return t.HasX; }
bool ToolHasY(const TTolvTool& t) { return t.HasY; }

} // namespace

float TTolvChartCore::MaxXVal() const
{
    // Without series the search for the highest starts at 0, so tools alone give no maximum below
    // 0: a tool over -5..-2 yields -5 from MinXVal and 0 from here. MaxYVal works the same way.
    return Extent(Series, Tools, Series.Empty() ? 0.0f : -kMaxSingle, false, ToolHasX,
                  [](const TTolvSeries& s) { return s.MaxXVal; }, [](const TTolvTool& t) { return t.MaxXVal(); });
}

float TTolvChartCore::MinXVal() const
{
    return Extent(Series, Tools, kMaxSingle, true, ToolHasX, [](const TTolvSeries& s) { return s.MinXVal; },
                  [](const TTolvTool& t) { return t.MinXVal(); });
}

float TTolvChartCore::MaxYVal() const
{
    return Extent(Series, Tools, Series.Empty() ? 0.0f : -kMaxSingle, false, ToolHasY,
                  [](const TTolvSeries& s) { return s.MaxYVal; }, [](const TTolvTool& t) { return t.MaxYVal(); });
}

float TTolvChartCore::MinYVal() const
{
    return Extent(Series, Tools, kMaxSingle, true, ToolHasY, [](const TTolvSeries& s) { return s.MinYVal; },
                  [](const TTolvTool& t) { return t.MinYVal(); });
}

namespace {

// The view of one axis from its data extents; one value is widened to
// reach 0, and 0 alone to AtZero..1.
void ResetAxis(float& lo, float& hi, float dataLo, float dataHi, float AtZero)
{
    lo = dataLo;
    hi = dataHi;
    if (lo != hi)
        return;
    // For example 5..5 becomes 0..5, and -3..-3 becomes -3..0.
    if (hi > 0)
        lo = 0;
    else if (lo < 0)
        hi = 0;
    else {
        lo = AtZero;
        hi = 1;
    }
}

} // namespace

// Sets the limits without drawing. An axis that scales automatically is scaled again by the next
// Draw, so the result lasts only where autoscaling is off.
void TTolvChartCore::Reset()
{
    ResetAxis(MinX, MaxX, MinXVal(), MaxXVal(), 0.1f);
    ResetAxis(MinY, MaxY, MinYVal(), MaxYVal(), 0);
}

// The next autoscale with the super range on then starts a new range from the limits of that
// moment.
void TTolvChartCore::ResetSuperMaxMin()
{
    fSuperXValid = false;
    fSuperYValid = false;
}

// ---------------------------------------------------------- automatic scaling

struct TTolvChartCore::TAutoAxis {
    // SetXAutoScale and SetYAutoScale fill this by position, so the order of the members must
    // match both initialisers. The references lead to the chart's own fields: AutoScaleAxis writes
    // straight into the view, the stored super range and the drag anchor.
    bool On, Vertical;
    float &Min, &Max;
    bool MinMan, MaxMan;
    float MinManValue, MaxManValue, DataMin, DataMax;
    bool SuperOn;
    float &SuperMin, &SuperMax;
    bool& SuperValid;
    bool Dragging;
    const TScale& Scale;
    TTolvScaleAnchor& Anchor;
};

void TTolvChartCore::AutoScaleAxis(TAutoAxis& a)
{
    // Even with autoscaling off, a view without extent is scaled anew. A reversed X view counts as
    // such, while a reversed Y view such as 10..0 is left alone.
    const bool rescale = a.On || (a.Vertical ? a.Min == a.Max : a.Min >= a.Max);
    if (rescale) {
        // While a scale's slider is dragged, the data range of the drag's
        // start stays in view: its anchors, in data units, through the scale.
        const auto T = [&a](double v) { return float(a.Scale.Transform(v)); };
        // A limit set by hand takes the place of the data's: with a manual minimum of 2 and data
        // from 5, lo is 2.
        float lo = a.MinMan ? (a.Dragging ? T(a.Anchor.ManMin) : a.MinManValue)
                            : (a.Dragging ? T(a.Anchor.DataMin) : a.DataMin);
        float hi = a.MaxMan ? (a.Dragging ? T(a.Anchor.ManMax) : a.MaxManValue)
                            : (a.Dragging ? T(a.Anchor.DataMax) : a.DataMax);
        if (a.SuperOn) {
            // The super range only grows: after 0..10, data over 2..12 gives 0..12.
            if (a.SuperValid) {
                const bool anchored = a.Dragging && a.Anchor.SuperValid;
                lo = std::min(lo, anchored ? T(a.Anchor.SuperMin) : a.SuperMin);
                hi = std::max(hi, anchored ? T(a.Anchor.SuperMax) : a.SuperMax);
            }
            a.SuperMin = lo;
            a.SuperMax = hi;
            a.SuperValid = true;
            // The first pass of a drag keeps the super range in data units, so that later passes
            // can put it through the scale again as its parameter changes. The clamp keeps an
            // infinite limit out of InvTransform.
            if (a.Dragging && !a.Anchor.SuperValid) {
                a.Anchor.SuperMin = a.Scale.InvTransform(std::clamp(double(lo), -MaxSingle, MaxSingle));
                a.Anchor.SuperMax = a.Scale.InvTransform(std::clamp(double(hi), -MaxSingle, MaxSingle));
                a.Anchor.SuperValid = true;
            }
        }
        a.Min = lo;
        a.Max = hi;
    }
    // A single value gets room on both sides: 7..7 becomes 6..8.
    if (a.Min == a.Max) {
        a.Min -= 1;
        a.Max += 1;
        // Near 1e10 neighbouring floats are 1024 apart, so adding 1 changes nothing; one step to
        // the next float on each side opens the view. An infinite limit has no such room and is
        // left as it is.
        if (a.Min == a.Max && std::isfinite(a.Min)) {
            // Values so large that 1 is lost in them.
            a.Min = std::nextafter(a.Min, -INFINITY);
            a.Max = std::nextafter(a.Max, INFINITY);
        }
    }
}

// Also the scaling step of each frame: Draw and DrawInteraction pass the current flag back in.
// OnXAutoscale therefore runs with each frame, with autoscaling off too, and a handler that called
// Draw outside an update would come straight back here.
void TTolvChartCore::SetXAutoScale(bool Value)
{
    fXAutoscale = Value;
    TAutoAxis a{fXAutoscale, false, MinX, MaxX, XMinMan, XMaxMan, MinXMan, MaxXMan, MinXVal(), MaxXVal(),
                fXSuperMax, fSuperMinX, fSuperMaxX, fSuperXValid, fScaleDragging[saX] && fXScaleSet, fXScale,
                fDragAnchor[saX]};
    AutoScaleAxis(a);
    if (OnXAutoscale)
        OnXAutoscale(*this);
}

void TTolvChartCore::SetYAutoScale(bool Value)
{
    fYAutoscale = Value;
    TAutoAxis a{fYAutoscale, true, MinY, MaxY, YMinMan, YMaxMan, MinYMan, MaxYMan, MinYVal(), MaxYVal(),
                fYSuperMax, fSuperMinY, fSuperMaxY, fSuperYValid, fScaleDragging[saY] && fYScaleSet, fYScale,
                fDragAnchor[saY]};
    AutoScaleAxis(a);
    // Areas reach down to zero: zero stays in view.
    for (const auto& s : Series)
        if (s->Visible && dynamic_cast<const TTolvAreaSeries*>(s.get())) {
            // This holds with autoscaling off too: with a visible area series, a view of 5..8
            // becomes 0..8.
            MinY = std::min(0.0f, MinY);
            MaxY = std::max(0.0f, MaxY);
        }
    if (OnYAutoscale)
        OnYAutoscale(*this);
}

// ---------------------------------------------------------------- properties

void TTolvChartCore::SetBackColor(TColor Value)
{
    // SerBitmap is filled with the new colour below, which wipes out the painted series.
    fSeriesPainted = false;
    fBackColor = Value & 0xFFFFFF;
    // A title colour equal to the new background is inverted within its 24 bits, so 0xFFFFFF
    // becomes 0.
    if (fBackColor == fTitleColor)
        fTitleColor = ~fTitleColor & 0xFFFFFF;
    Fill(Buffer, fBackColor);
    Fill(SerBitmap, fBackColor);
    DoDrawRepaint();
}

void TTolvChartCore::SetTitleColor(TColor Value)
{
    fTitleColor = Value;
    DoDrawRepaint();
}

void TTolvChartCore::SetShowLegend(bool Value)
{
    fShowLegend = Value;
    if (!UpdateOn)
        DoDrawRepaint();
}

void TTolvChartCore::SetShowGrid(bool Value)
{
    fShowGrid = Value;
    DoDrawRepaint();
}

void TTolvChartCore::SetXSuperMax(bool Value)
{
    if (Value == fXSuperMax)
        return;
    fXSuperMax = Value;
    // Switching in either direction forgets the collected range; setting the same value again
    // keeps it.
    fSuperXValid = false;
}

void TTolvChartCore::SetYSuperMax(bool Value)
{
    if (Value == fYSuperMax)
        return;
    fYSuperMax = Value;
    fSuperYValid = false;
}

void TTolvChartCore::SetDotSize(int Value)
{
    // Makes the size positive and odd: 4 gives 5, -6 gives 7 and 0 gives 1. The absolute value is
    // taken in 64 bits because that of the lowest int does not fit an int.
    const int n = int(std::min<int64_t>(std::abs(int64_t(Value)), INT32_MAX) | 1);
    if (n == fDotSize)
        return;
    fDotSize = n;
    // Nothing is drawn here, but PointSize is part of the series key, so the next frame repaints
    // the series.
    for (const auto& s : Series)
        s->PointSize = n;
}

void TTolvChartCore::SetPanelRect(const TRect& Value)
{
    // The edges may come in any order. Both bitmaps are made anew and blank, which is why both
    // layers are marked as not painted; a rectangle without area leaves them null.
    fPanelRect = {std::min(Value.Left, Value.Right), std::min(Value.Top, Value.Bottom),
                  std::max(Value.Left, Value.Right), std::max(Value.Top, Value.Bottom)};
    fAxesPainted = false;
    fSeriesPainted = false;
    SerBitmap = NewImage(fPanelRect.Width(), fPanelRect.Height(), fBackColor);
    ToolBitmap = NewImage(fPanelRect.Width(), fPanelRect.Height(), fBackColor);
}

// The first series alone decides, and CaptureAxesState takes the categories from it too.
bool TTolvChartCore::Categorical() const { return !Series.Empty() && Series[0]->XLabelCount() >= 1; }

const QImage& TTolvChartCore::CameraGlyph()
{
    static const QImage glyph = MakeCameraGlyph();
    return glyph;
}

const QImage& TTolvChartCore::CornerGlyph()
{
    static const QImage glyph = MakeCornerGlyph();
    return glyph;
}

// ---------------------------------------------------------------- axes cache

TTolvAxesState TTolvChartCore::CaptureAxesState() const
{
    TTolvAxesState s;
    s.MinX = MinX;
    s.MaxX = MaxX;
    s.MinY = MinY;
    s.MaxY = MaxY;
    s.MaxXPlus = MaxXPlus;
    // A label mapping that fails makes the state invalid: the axes are then
    // drawn anew every time.
    const auto probe = [](const TTolvAxes& axis, double v) {
        try {
            return axis.ValueToLabel(v);
        } catch (...) {
            return std::nan("");
        }
    };
    // The label mapping is compared by what it returns at both ends and the middle of the view,
    // which reveals a changed scale even when the limits stay the same. Adding in double keeps the
    // sum of two large floats from overflowing.
    s.XProbe0 = probe(*XAxes, MinX);
    s.XProbe1 = probe(*XAxes, (double(MinX) + MaxX) / 2);
    s.XProbe2 = probe(*XAxes, MaxX);
    s.YProbe0 = probe(*YAxes, MinY);
    s.YProbe1 = probe(*YAxes, (double(MinY) + MaxY) / 2);
    s.YProbe2 = probe(*YAxes, MaxY);
    s.Valid = std::isfinite(s.XProbe0) && std::isfinite(s.XProbe1) && std::isfinite(s.XProbe2) &&
              std::isfinite(s.YProbe0) && std::isfinite(s.YProbe1) && std::isfinite(s.YProbe2);
    s.BufWidth = Buffer.width();
    s.BufHeight = Buffer.height();
    s.CtrlWidth = fWidth;
    s.CtrlHeight = fHeight;
    s.ChartTitle = fTitle;
    s.XTitle = XAxes->Title();
    s.YTitle = YAxes->Title();
    // The whole description, so that a bold or italic font counts too.
    s.FontName = Font.toString();
    // Qt returns -1 as the pixel size of a font that was set in points.
    s.FontSize = Font.pixelSize() > 0 ? Font.pixelSize() : Font.pointSizeF();
    s.BackColor = fBackColor;
    s.TitleColor = fTitleColor;
    s.MarkSize = MarkSize;
    s.SeriesCount = Series.Count();
    s.XLog = XAxes->Log();
    s.YLog = YAxes->Log();
    s.XVisible = XAxes->Visible;
    s.YVisible = YAxes->Visible;
    s.Grid = fShowGrid;
    s.Camera = ForCamera;
    if (Categorical()) {
        const TTolvSeries& first = *Series[0];
        // The separator keeps different lists apart: without it "ab", "c" and "a", "bc" would give
        // the same text.
        for (int i = 0; i < first.XLabelCount(); ++i)
            s.Categories += first.XLabel(i) + QChar(1);
        s.BarWidth = first.BarWidth();
    }
    if (fShowLegend)
        for (const auto& ser : Series)
            s.Legend += ser->Title() + QChar(1);
    return s;
}

bool TTolvChartCore::AxesUpToDate() const
{
    // Cheap tests come first, since the capture calls the label mapping six times and joins the
    // texts.
    return fAxesPainted && !Buffer.isNull() && CaptureAxesState() == fAxesState;
}

TTolvSeriesKey TTolvChartCore::CaptureSeriesKey() const
{
    TTolvSeriesKey k;
    k.MinX = MinX;
    k.MaxX = MaxX;
    k.MinY = MinY;
    k.MaxY = MaxY;
    k.MaxXPlus = MaxXPlus;
    k.Width = SerBitmap.width();
    k.Height = SerBitmap.height();
    k.BackColor = fBackColor;
    k.Series.reserve(size_t(Series.Count()));
    for (const auto& s : Series) {
        // A cast that does not fit gives null, and the flag in the key is then false.
        const auto* points = dynamic_cast<const TTolvPointSeries*>(s.get());
        const auto* lines = dynamic_cast<const TTolvLineSeries*>(s.get());
        k.Series.push_back({s.get(), s->XValues().data(), s->YValues().data(), s->ColorArray().data(), s->Count(),
                            s->PointSize, s->Visible, points && points->ShowPoints, lines && lines->ShowLines,
                            s->Color(), s->Opacity(), s->Thickness, s->MinXVal, s->MaxXVal, s->MinYVal,
                            s->MaxYVal});
    }
    return k;
}

bool TTolvChartCore::SeriesLayerUpToDate() const
{
    return fSeriesPainted && !SerBitmap.isNull() && CaptureSeriesKey() == fSeriesKey;
}

// ---------------------------------------------------------------- drawing

int TTolvChartCore::TextHeight(const QString& s) const
{
    // Before Buffer exists the height is that of the text's own bounds; afterwards it is the
    // font's line height at Buffer's resolution, whatever the text.
    return Buffer.isNull() ? QFontMetrics(Font).boundingRect(s).height()
                           : QFontMetrics(Font, &Buffer).height();
}

void TTolvChartCore::Layout()
{
    const int plotW = SerBitmap.width(), plotH = SerBitmap.height();
    // With the axes kept, the plot and its bitmaps must stay as they are, as the kept layers were
    // painted for them.
    if (Buffer.isNull() || fKeepAxes)
        return;
    int LW = 0;
    if (fShowLegend && !Series.Empty()) {
        const TTolvLegend::TMeasure m = TTolvLegend::Measure(QFontMetrics(Font, &Buffer), Series);
        fLegend.Box = m.Box;
        fLegend.RowH = m.RowH;
        // The legend gets at most a third of the width, so that the plot keeps the larger part.
        LW = std::min(m.Width, Buffer.width() / 3);
    }
    const int F = LW < 1 ? 0 : LW + 10;
    fGlyphRoom = 0;
    LayoutPlot(LW, F);
    // The camera glyph keeps its corner: where an axis would write under
    // it, the Y axis' band moves right until nothing does.
    for (int round = 0; round < 4 && !ForCamera; ++round) {
        // Moving the axis can bring other text under the glyph, so the cover is measured again
        // after each layout. The room adds up over the rounds, and their limit ends a search that
        // does not settle.
        const int cover = GlyphCover();
        if (cover <= 0)
            break;
        fGlyphRoom += cover;
        LayoutPlot(LW, F);
    }
    PlaceScaleBars();
    // SetPanelRect has replaced SerBitmap by now, so its size shows whether the plot has changed.
    // The handler runs inside Render, before any layer of this frame is painted.
    if ((SerBitmap.width() != plotW || SerBitmap.height() != plotH) && OnZoom)
        OnZoom(*this);
}

void TTolvChartCore::LayoutPlot(int LW, int F)
{
    const int bw = Buffer.width(), bh = Buffer.height();
    const int C = ScaleBarStrip(saX), E = ScaleBarStrip(saY) + fGlyphRoom;
    TRect r = fPanelRect;
    // Without a title the top number stands at the chart's edge: room for
    // an exponent above it, whether the numbers now in view have one or
    // not, so that a pan does not move the plot.
    r.Top = fTitle.isEmpty() ? TextHeight(QStringLiteral("0")) / 2 + ExponentRise(Font, &Buffer)
                             : 2 * TextHeight(fTitle);
    // Provisional: the Y labels need a height before the X axis' own height is known.
    r.Bottom = std::max(bh, r.Top + 10);
    fPanelRect = r;
    YAxes->CreateLabels();
    XAxes->labels.Left = 0;
    for (int round = 0; round < 3; ++round) {
        // The left edge depends on the width the Y axis asks for, which may change once the X
        // labels are made. The edge is tried up to three times, until it leaves enough room.
        fPanelRect.Left = YAxes->GetWidth() + E;
        // The plot keeps at least 10 pixels even where the chart is too narrow: with bw 60, F 0
        // and Left 80, Right is 90, beyond Buffer.
        fPanelRect.Right = std::max(bw - F - 5, fPanelRect.Left + 10);
        XAxes->CreateLabels();
        if (fPanelRect.Left >= YAxes->GetWidth() + E)
            break;
    }
    fPanelRect.Bottom = std::max(bh - XAxes->GetHeight() - C, fPanelRect.Top + 10);
    // The Y labels are made again because the plot now ends above the X axis.
    YAxes->CreateLabels();
    fLegend.Place(LW, fPanelRect.Top, Buffer.size(), Series.Count());
    // Until here only the fields of fPanelRect were changed; this makes the bitmaps for the final
    // size.
    SetPanelRect(fPanelRect);
}

std::vector<TRect> TTolvChartCore::AxisTextRects() const
{
    std::vector<TRect> rects = YAxes->TextRects();
    const std::vector<TRect> x = XAxes->TextRects();
    rects.insert(rects.end(), x.begin(), x.end());
    return rects;
}

int TTolvChartCore::GlyphCover() const
{
    const TRect glyph = TopLeftRect();
    int cover = 0;
    // The Y axis' numbers move up and down as the view pans: their band
    // clears the glyph wherever they stand, so the plot stays where it is.
    std::vector<TRect> rects = AxisTextRects();
    rects.push_back(YAxes->NumberBand());
    // A text starting at 12 under a glyph that ends at 20 needs 8 more pixels; the largest such
    // need counts.
    for (const TRect& r : rects)
        if (RectsMeet(r, glyph))
            cover = std::max(cover, glyph.Right - r.Left);
    return cover;
}

void TTolvChartCore::DrawTitle(QPainter& p)
{
    if (fTitle.isEmpty())
        return;
    fTitleColor = ContrastColor(fBackColor);
    p.setPen(ColorToQColor(fTitleColor));
    const QSize ext = GdiTextExtent(p, fTitle);
    // Top is twice the title's height when there is a title, so a quarter of it leaves half a line
    // above: a height of 16 gives Top 32 and a start at 8.
    GdiTextOut(p, (Buffer.width() - ext.width()) / 2, fPanelRect.Top / 4, fTitle);
}

void TTolvChartCore::PaintTools()
{
    // Inside a dispatch the request becomes a whole interactive frame, drawn when the outermost
    // TDispatch ends.
    if (fDispatchDepth > 0) {
        fFramePending = true;
        return;
    }
    PaintToolsNow();
}

void TTolvChartCore::PaintToolsNow()
{
    if (UpdateOn || Buffer.isNull())
        return;
    // Starting from the series layer removes the tools of the previous frame, while SerBitmap
    // itself stays free of tools and can be used again.
    CopyPixels(ToolBitmap, SerBitmap);
    for (const auto& t : Tools)
        t->Paint();
    QPainter p(&Buffer);
    p.drawImage(fPanelRect.Left, fPanelRect.Top, ToolBitmap);
}

void TTolvChartCore::Draw()
{
    if (UpdateOn)
        return;
    // Comes before scaling, because the extents count only visible series.
    ApplyHiddenSeries();
    SetYAutoScale(fYAutoscale);
    SetXAutoScale(fXAutoscale);
    Render(false);
}

void TTolvChartCore::DrawInteraction()
{
    if (UpdateOn)
        return;
    ApplyHiddenSeries();
    SetYAutoScale(fYAutoscale);
    SetXAutoScale(fXAutoscale);
    Render(true);
}

void TTolvChartCore::Render(bool KeepSeries)
{
    // Clears fKeepAxes on each way out, exceptions included, so that a later Layout is not skipped
    // by mistake.
    struct TKeepReset {
        bool& keep;
        ~TKeepReset() { keep = false; }
    } keepReset{fKeepAxes};
    // The control's size, or a picture's.
    const QSize size = fPictureSize.isEmpty() ? QSize(fWidth, fHeight) : fPictureSize;
    // A control shrunk to nothing keeps its old Buffer.
    if (size.width() >= 1 && size.height() >= 1 && size != Buffer.size())
        Buffer = NewImage(size.width(), size.height(), fBackColor);
    // Asked after Buffer has its size, which is part of the state, and before Layout, which does
    // nothing when the axes are kept.
    fKeepAxes = AxesUpToDate();
    Layout();
    if (Buffer.isNull())
        return;
    // The series layer stays when nothing it was painted from changed; the
    // layout did not run then, so the plot is where it was.
    KeepSeries = KeepSeries && fKeepAxes && SeriesLayerUpToDate();
    if (!KeepSeries)
        Fill(SerBitmap, fBackColor);
    if (fKeepAxes) {
        // This also wipes the grid, glyphs and legend of the previous frame out of Buffer.
        CopyPixels(Buffer, fAxesBmp);
    } else {
        Fill(Buffer, fBackColor);
        {
            // An image takes one painter at a time, so this one is closed before the axes paint.
            QPainter p(&Buffer);
            p.setFont(Font);
            DrawTitle(p);
        }
        YAxes->Paint();
        XAxes->Paint();
        // Copied before tools, grid and legend are added, so that the kept layer holds only title
        // and axes.
        CopyPixels(fAxesBmp, Buffer);
        // Captured after painting because DrawTitle may change fTitleColor; an earlier capture
        // would not match at the next frame.
        fAxesState = CaptureAxesState();
        fAxesPainted = true;
    }
    if (!KeepSeries) {
        // The key is taken before painting: a series may widen a view of
        // no width for the next paint.
        fSeriesPainted = false;
        fSeriesKey = CaptureSeriesKey();
        for (const auto& s : Series)
            if (s->Visible)
                s->Paint();
        // Set only when each visible series has been painted: if one throws, the flag stays false
        // and the next frame paints the layer again.
        fSeriesPainted = true;
    }
    // PaintTools would not do here: in the frame drawn by TDispatch the depth is still 1, and it
    // would only ask for another frame.
    PaintToolsNow();
    // The grid is drawn straight into Buffer over series and tools, so it is painted again in each
    // frame.
    YAxes->PaintGrid();
    XAxes->PaintGrid();
    {
        QPainter p(&Buffer);
        if (!ForCamera)
            p.drawImage(0, TopLeftRect().Top, CameraGlyph());
    }
    if (fShowLegend)
        DrawLegendBitmap();
    if (OnXYCornerClick && !ForCamera) {
        QPainter p(&Buffer);
        p.drawImage(0, Buffer.height() - CornerGlyph().height(), CornerGlyph());
    }
}
