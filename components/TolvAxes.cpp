/*
 * Builds the tick labels of a chart's two axes, measures the room they need and paints ticks,
 * numbers, captions and grid lines into the chart's Buffer. CreateLabels fills labels from the
 * chart's range; the measuring and painting methods then read that list, so it has to run before
 * them. Each label holds an axis position, which on a logarithmic axis is a decade, and the data
 * value shown for it; ValueToLabel and LabelToValue convert between the two. PlacedNumbers decides
 * which numbers are drawn, and both Paint and TextRects go by its answer.
 */
#include "components/TolvAxes.h"

#include "components/ChartDrawing.h"
#include "components/TolvChartCore.h"
#include "components/TolvChartTools.h"
#include "runtime/Exception.h"
#include "runtime/GdiDrawing.h"
#include "runtime/Rounding.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

namespace {

constexpr double kMaxSingleD = 3.4028234663852886e38;
constexpr double kMinSingleD = 1.4012984643248170709e-45; // the smallest positive Single

bool Finite(double x) { return std::isfinite(x); }

// Powers of ten of the linear steps, in single precision where a Single
// holds them.
double Pow10Single(int e)
{
    const double p = std::pow(10.0, e);
    const float f = float(p);
    // The Single is used for exponents -37 to 38. 1e39 overflows a Single and 1e-38 lies below
    // FLT_MIN, where digits are lost, so those keep the double.
    return std::isfinite(f) && f >= FLT_MIN ? double(f) : p;
}

// A label of the decade ladder at data value v.
TTolvLabel LadderLabel(double value, bool text, bool zero = false)
{
    TTolvLabel l;
    l.value = value;
    l.ShowText = text;
    l.Zero = zero;
    l.Precision = 1;
    return l;
}

} // namespace

// ---------------------------------------------------------------- mapping

double TTolvAxes::ValueToLabel(double x) const
{
    // A handler replaces the whole mapping; fLog is not consulted then.
    if (OnValueToLabel)
        return OnValueToLabel(x);
    if (!fLog)
        return x;
    const double v = std::pow(10.0, x);
    // Position 3 gives 1000. A finite position beyond about 308 would overflow the power, and
    // comes back unchanged instead of as infinity.
    return std::isinf(v) && std::isfinite(x) ? x : v;
}

double TTolvAxes::LabelToValue(double x) const
{
    if (OnLabelToValue)
        return OnLabelToValue(x);
    // On a logarithmic axis zero gives minus infinity and a negative value gives NaN;
    // CreateLogLabels relies on that NaN to recognise a mapping without negative values.
    return fLog ? std::log10(x) : x;
}

bool TTolvAxes::MouseIn(int x, int y) { return ClientRect().Contains(x, y); }

// Measures against Buffer when there is one, so that layout and painting agree on text sizes.
QFontMetrics TTolvAxes::Metrics() const
{
    if (!fChart)
        return QFontMetrics(QFont());
    return fChart->Buffer.isNull() ? QFontMetrics(fChart->Font) : QFontMetrics(fChart->Font, &fChart->Buffer);
}

// On true, p is open on Buffer with the chart's font and a contrasting pen, whose colour the Paint
// methods take as ink. The painter ends when the caller's p goes out of scope.
bool TTolvAxes::BeginPaint(QPainter& p) const
{
    if (!Visible || !fChart || fChart->Buffer.isNull())
        return false;
    p.begin(&fChart->Buffer);
    p.setFont(fChart->Font);
    p.setPen(ColorToQColor(ContrastColor(fChart->BackColor())));
    p.setBrush(Qt::NoBrush);
    return true;
}

// The pointer leads into labels and holds only until that list changes.
const TTolvLabel* TTolvAxes::ZeroLabel() const
{
    const auto zero = std::find_if(labels.begin(), labels.end(), [](const TTolvLabel& l) { return l.Zero; });
    return zero == labels.end() ? nullptr : &*zero;
}

void TTolvAxes::SetMarkers(const std::vector<double>* List)
{
    // Null drops the stored list; otherwise the values are copied, so the caller keeps its own.
    if (!List) {
        fMarkers.reset();
        return;
    }
    if (!fMarkers)
        fMarkers = std::make_unique<std::vector<double>>();
    *fMarkers = *List;
}

// Place decides for one label where its number goes and whether it is drawn, given the previous
// rectangle and the zero's. The result starts with the zero if that is drawn; the others follow in
// label order.
std::vector<TTolvAxes::TPlacedNumber> TTolvAxes::PlaceNumbers(const TRect& Last, const TPlace& Place) const
{
    std::vector<TPlacedNumber> placed;
    TRect avoid;
    // Zero is placed before the rest, with nothing to avoid, so it wins over neighbours that would
    // overlap it.
    if (const TTolvLabel* zero = ZeroLabel()) {
        const TNumberPlace z = Place(*zero, {}, {});
        avoid = z.Rect;
        if (z.Drawn)
            placed.push_back({Shown(*zero), zero->Precision, z.Rect});
    }
    TRect last = Last;
    for (const TTolvLabel& l : labels) {
        if (!l.ShowText)
            continue;
        if (l.Zero) {
            // Zero already has its place; the numbers after it are spaced from its rectangle.
            last = avoid;
            continue;
        }
        const TNumberPlace n = Place(l, last, avoid);
        last = n.Rect;
        if (n.Drawn)
            placed.push_back({Shown(l), l.Precision, n.Rect});
    }
    return placed;
}

std::vector<TRect> TTolvAxes::TextRects() const
{
    std::vector<TRect> rects;
    for (const TPlacedNumber& n : PlacedNumbers()) {
        TRect r = n.Rect;
        // A number's exponent reaches above its rectangle, so the top moves up by that rise.
        // Without a chart or buffer PlacedNumbers is empty, which is why fChart can be used here
        // unchecked.
        r.Top -= NumberRise(fChart->Font, &fChart->Buffer, n.Value, n.Precision);
        rects.push_back(r);
    }
    if (const TRect caption = CaptionRect(); !caption.IsEmpty())
        rects.push_back(caption);
    return rects;
}

// ---------------------------------------------------------------- ladders

void TTolvAxes::CreateLinearLabels(double Lo, double Hi, int Count)
{
    labels.clear();
    if (!Finite(Lo) || !Finite(Hi) || Hi <= Lo)
        return;
    // The raw step d is rounded up to 1, 2 or 5 times a power of ten. For 0 to 1 with Count 5, d
    // is 0.2, so e is -1 and m is 2, giving 0, 0.2 .. 1.
    const double d = (Hi - Lo) / std::max(Count, 1);
    int e = int(std::clamp(std::floor(std::log10(d)), -400.0, 400.0));
    const double c = d / Pow10Single(e);
    int m;
    // The small excess in these limits absorbs the rounding of the Single power of ten, so that a
    // ratio meant to be 2 does not become 5.
    if (c <= 1.000001)
        m = 1;
    else if (c <= 2.000001)
        m = 2;
    else if (c <= 5.000001)
        m = 5;
    else {
        // Above 5 the next decade's 1 is taken: 8 becomes 1 with e one higher.
        m = 1;
        ++e;
    }
    // Negative exponents divide by a positive power, since 2 / 10 is closer to 0.2 than 2 times a
    // rounded 0.1.
    const auto stepOf = [&] { return e >= 0 ? m * Pow10Single(e) : m / Pow10Single(-e); };
    double step = stepOf();
    // g counts whole steps. Labels are computed as g * step rather than by repeated addition, so
    // errors do not build up; the 1e-6 keeps a label that sits on Lo.
    double g = std::ceil(Lo / step - 1e-6);
    // Finer steps until one label falls inside.
    for (int round = 0; round < 64 && Hi + step * 1e-6 < g * step; ++round) {
        // Goes 5, 2, 1, then 5 of the decade below. For 1.1 to 1.9 with Count 1 the step is 1 and
        // the first label would be 2; step 0.5 then gives 1.5.
        if (m == 2)
            m = 1;
        else if (m == 5)
            m = 2;
        else {
            m = 5;
            --e;
        }
        step = stepOf();
        g = std::ceil(Lo / step - 1e-6);
    }
    if (!Finite(step) || step <= 0 || !Finite(g))
        return;
    while (Hi + step * 1e-6 >= g * step && int(labels.size()) < kMaxLabels) {
        TTolvLabel l;
        l.value = g * step + 0.0; // no negative zero
        l.linvalue = l.value;
        l.ShowText = true;
        l.Zero = l.value == 0;
        // Digits down to the step's decade: with step 0.2, the value 1 gets 2 digits and 0.2 gets
        // 1. Zero is set apart because its logarithm is infinite.
        l.Precision = l.Zero ? 1 : int(std::clamp(std::floor(std::log10(std::fabs(l.value))) - e + 1, 1.0, 15.0));
        labels.push_back(l);
        const double next = g + 1;
        // Beyond 2^53 adding 1 may no longer change g, and the loop would repeat the same label.
        if (next == g)
            break;
        g = next;
    }
}

// Works in data values and stores axis positions. It also corrects the chart's own range, then
// builds a ladder of decades, trims it to the range and falls back to linear steps if no text is
// left. False means that nothing usable was built.
bool TTolvAxes::CreateLogLabels()
{
    if (!fLog || !Visible || !fChart)
        return false;
    TTolvChartCore& c = *fChart;
    labels.clear();
    labels.Log = true;

    // The span the mapping can take; a plain logarithm takes no negative
    // values, so its span starts at the smallest positive Single.
    float lo = float(LabelToValue(-kMaxSingleD));
    const float hi = float(LabelToValue(kMaxSingleD));
    if (std::isnan(lo))
        lo = float(LabelToValue(kMinSingleD));
    // These are references: the assignments below change the chart's visible range, not a copy.
    float& Min = VertAxes ? c.MinY : c.MinX;
    float& Max = VertAxes ? c.MaxY : c.MaxX;
    const double margin = 0.01 * std::fabs(double(hi) - lo);
    // A range that is empty, NaN or more than 1% of the span outside it is replaced by the chart's
    // default values; smaller overshoots are just clamped below.
    if (double(Min) < lo - margin || double(Max) > hi + margin || !(Max > Min)) {
        Min = VertAxes ? c.MinYVal() : c.MinXVal();
        Max = VertAxes ? c.MaxYVal() : c.MaxXVal();
    }
    // std::clamp needs ordered limits; the test also fails when either limit is NaN.
    if (lo <= hi) {
        Min = std::clamp(Min, lo, hi);
        Max = std::clamp(Max, lo, hi);
    }
    if (!(Max > Min)) {
        Min = lo;
        Max = hi;
    }

    const QFontMetrics fm = Metrics();
    const TRect& plot = c.PanelRect();
    // Half as many labels as texts fit along the axis, used only for the linear fallback.
    const double count = VertAxes ? double(plot.Height()) / std::max(fm.height(), 1) / 2
                                  : double(plot.Width()) / std::max(fm.horizontalAdvance(QStringLiteral("1000")), 1) / 2;
    const int linearCount = std::max(RoundToInt(std::clamp(count, 0.0, 1e6)), 1);

    if (!Finite(Min) || !Finite(Max))
        return false;
    const double dmin = ValueToLabel(Min), dmax = ValueToLabel(Max);
    if (!Finite(dmin) || !Finite(dmax))
        throw Exception("Outrageous Log Scale");
    // Data values this close to zero are snapped to exactly 0 after the trip through the mapping
    // and back.
    const double t = std::min(0.1, (dmax - dmin) * 1e-6);

    const auto full = [this] { return int(labels.size()) >= kMaxLabels; };
    const auto add = [this](double v, bool text, bool zero = false) {
        labels.push_back(LadderLabel(LabelToValue(v), text, zero));
    };
    // Every value of the ladders is a whole multiple k of its decade's
    // power of ten, so each power of ten is met exactly.
    if (dmin <= 0) {
        // With dmin -1000 this adds -1000, -900 .. -100, -90 .. -10 and -9 .. -1. With dmin -0.5
        // only -0.1 is added before the zero.
        if (dmin < 0) {
            // Downwards from the decade of dmin: -1000, -900 .. -100, ...,
            // -9 .. -1, with texts at the powers of ten.
            int n = int(std::floor(std::log10(-dmin)));
            add(-std::pow(10.0, n), true);
            while (--n >= 0 && !full()) {
                const double step = std::pow(10.0, n);
                for (int k = 9; k >= 1 && !full(); --k)
                    add(-k * step, k == 1);
            }
        }
        add(0, true, true);
        // Upwards: 1 .. 10, 20 .. 100, ... to the first value at dmax.
        double v = 0;
        for (int n = 0; n <= 308 && !full(); ++n) {
            const double step = std::pow(10.0, n);
            // Later decades start at 2, because their power of ten was already added as the 10 of
            // the decade before.
            for (int k = n == 0 ? 1 : 2; k <= 10 && dmax > v && !full(); ++k) {
                v = k * step;
                add(v, k == 1 || k == 10);
            }
            if (v >= dmax)
                break;
        }
    } else {
        // For 25 to 1500 this adds 10, then 30 .. 100, 200 .. 1000 and 2000. The first and last
        // lie outside the range and are removed below.
        int n = int(std::floor(std::log10(dmin)));
        double step = std::pow(10.0, n);
        double v = step;
        add(v, true);
        while (!full()) {
            for (int k = 2; k <= 10 && dmax > v && !full(); ++k) {
                v = k * step;
                if (v >= dmin)
                    add(v, k == 10);
            }
            // Stops before the next power of ten could overflow to infinity.
            if (step >= DBL_MAX / 10)
                break;
            step = std::pow(10.0, ++n);
            if (v >= dmax)
                break;
        }
    }
    for (TTolvLabel& l : labels) {
        l.linvalue = ValueToLabel(l.value);
        if (std::fabs(l.linvalue) <= t)
            l.linvalue = 0;
    }
    const double m = (double(Max) - Min) * 1e-6;
    // The margin keeps labels that rounding pushed just past an end. The negated test also removes
    // NaN positions.
    labels.erase(std::remove_if(labels.begin(), labels.end(),
                                [&](const TTolvLabel& l) { return !(l.value >= Min - m && l.value <= Max + m); }),
                 labels.end());
    // A range within one decade, such as 2 to 8, holds no power of ten and so no text. Linear
    // steps over the data values take over, and their positions are mapped back to the axis.
    if (std::none_of(labels.begin(), labels.end(), [](const TTolvLabel& l) { return l.ShowText; })) {
        CreateLinearLabels(dmin, dmax, linearCount);
        for (TTolvLabel& l : labels)
            l.value = LabelToValue(l.linvalue);
    }
    return true;
}

int TTolvAxes::WidestLabel() const
{
    if (!fChart)
        return 0;
    // Without a buffer the numbers are measured with no device.
    const QPaintDevice* device = fChart->Buffer.isNull() ? nullptr : &fChart->Buffer;
    int w = 0;
    for (const TTolvLabel& l : labels)
        if (l.ShowText)
            w = std::max(w, NumberExtent(fChart->Font, device, Shown(l), l.Precision).width());
    return w;
}

void TTolvAxes::PaintGridLines(bool vertical) const
{
    if (!Visible || !fChart || !fChart->ShowGrid() || fChart->Buffer.isNull())
        return;
    TTolvChartCore& c = *fChart;
    const TRect& plot = c.PanelRect();
    const TColor color = ContrastColor(c.BackColor());
    int previous = 0;
    for (const TTolvLabel& l : labels) {
        if (!l.ShowText)
            continue;
        const int pos = vertical ? c.XValueToScreen(l.value) : c.YValueToScreen(l.value);
        const bool inside = vertical ? pos >= plot.Left && pos < plot.Right : pos >= plot.Top && pos < plot.Bottom;
        // Lines need more than 10 pixels from the previous text label, even if that one got no
        // line: at 100, 108 and 116 the last two are skipped. The 64-bit difference cannot
        // overflow for extreme positions.
        if (std::abs(int64_t(pos) - previous) > 10 && inside) {
            if (vertical)
                AlphaLine(c.Buffer, pos, plot.Top, pos, plot.Bottom - 1, color, 64);
            else
                AlphaLine(c.Buffer, plot.Left, pos, plot.Right - 1, pos, color, 64);
        }
        previous = pos;
    }
}

// ---------------------------------------------------------------- vertical

void TTolvVertAxes::CreateLabels()
{
    if (!Visible || !fChart)
        return;
    if (Log()) {
        CreateLogLabels();
        return;
    }
    labels.Log = false;
    double lo = fChart->MinY, hi = fChart->MaxY;
    // An empty range is labelled as 0 to 1; the chart's own range stays as it is.
    if (lo >= hi) {
        lo = 0;
        hi = 1;
    }
    const int h = std::max(Metrics().height(), 1);
    // A plot 300 high with text 15 high asks for 10 labels, which leaves about a text's height
    // free between them.
    CreateLinearLabels(lo, hi, (fChart->PanelRect().Height() / h) / 2);
}

TRect TTolvVertAxes::ClientRect() const
{
    if (!fChart)
        return {};
    const TRect& plot = fChart->PanelRect();
    return {fChart->ScaleBarStrip(saY), plot.Top, plot.Left, plot.Bottom};
}

int TTolvVertAxes::GetWidth() const
{
    if (!fChart)
        return 0;
    int w = 0;
    if (Visible) {
        const QFontMetrics fm = Metrics();
        w = WidestLabel() + (Title().isEmpty() ? 2 * fm.horizontalAdvance(QLatin1Char('0')) : 2 * fm.height()) +
            fChart->MarkSize;
    }
    // Turned category texts may stick out left of the plot by -labels.Left, so that room is needed
    // even when this axis is hidden. The horizontal axis must have built its labels for the figure
    // to be current.
    return std::max(w, std::abs(fChart->XAxes->labels.Left));
}

std::vector<TTolvAxes::TPlacedNumber> TTolvVertAxes::PlacedNumbers() const
{
    if (!Visible || !fChart || fChart->Buffer.isNull())
        return {};
    const TTolvChartCore& c = *fChart;
    const int x = NumbersRight();
    const TRect client = ClientRect();
    return PlaceNumbers({client.Left, client.Bottom, client.Left, client.Bottom},
                        [&](const TTolvLabel& l, const TRect& last, const TRect& avoid) {
                            return PlaceVertNumberLabel(c.Font, &c.Buffer, x, c.YValueToScreen(l.value), 2, 1,
                                                        Shown(l), l.Precision, last, avoid);
                        });
}

// Half a mark beyond the outer end of the long ticks: with the plot at 60 and MarkSize 4, x is 54.
int TTolvVertAxes::NumbersRight() const { return RoundToInt(fChart->PanelRect().Left - fChart->MarkSize * 3 / 2.0); }

TRect TTolvVertAxes::NumberBand() const
{
    if (!Visible || !fChart || fChart->Buffer.isNull())
        return {};
    const TTolvChartCore& c = *fChart;
    const TRect& plot = c.PanelRect();
    const int x = NumbersRight();
    const int h = Metrics().height();
    // Numbers centred on the plot's ends overhang by half a height. h - h / 2 takes the odd pixel:
    // 15 splits into 7 above and 8 below.
    return {x - WidestLabel(), plot.Top - h / 2 - ExponentRise(c.Font, &c.Buffer), x, plot.Bottom + h - h / 2};
}

// Callers check fChart first. As the text runs upwards, its origin lies half its length below the
// plot's middle: for a plot from 20 to 220 and a title 80 long, y is 160.
QPoint TTolvVertAxes::CaptionOrigin() const
{
    const TTolvChartCore& c = *fChart;
    const QFontMetrics fm = Metrics();
    const TRect& plot = c.PanelRect();
    return {c.ScaleBarStrip(saY) + c.GlyphRoom() + fm.height() / 2,
            (plot.Top + plot.Bottom) / 2 + fm.horizontalAdvance(Title()) / 2};
}

TRect TTolvVertAxes::CaptionRect() const
{
    if (!Visible || !fChart || fChart->Buffer.isNull() || Title().isEmpty())
        return {};
    // Turned upwards from its origin: the text's height runs right.
    const QFontMetrics fm = Metrics();
    const QPoint o = CaptionOrigin();
    return {o.x(), o.y() - fm.horizontalAdvance(Title()), o.x() + fm.height(), o.y()};
}

void TTolvVertAxes::Paint()
{
    QPainter p;
    if (!BeginPaint(p))
        return;
    TTolvChartCore& c = *fChart;
    const QColor ink = p.pen().color();
    const TRect& plot = c.PanelRect();
    const int L = plot.Left, mark = c.MarkSize;
    for (const TPlacedNumber& n : PlacedNumbers())
        NumberOut(p, n.Value, n.Precision, n.Rect.Left, n.Rect.Top);
    for (const TTolvLabel& l : labels) {
        const int y = c.YValueToScreen(l.value);
        GdiLine(p, l.ShowText ? L - mark : L - mark / 2, y, L - 1, y, ink);
    }
    GdiLine(p, L - 1, plot.Top, L - 1, plot.Bottom, ink);
    if (!Title().isEmpty()) {
        const QPoint o = CaptionOrigin();
        // The turn is about the caption's origin; restoring the painter keeps it from affecting
        // later drawing.
        p.save();
        p.translate(o.x(), o.y());
        p.rotate(-90);
        GdiTextOut(p, 0, 0, Title());
        p.restore();
    }
}

void TTolvVertAxes::PaintGrid() { PaintGridLines(false); }

// ---------------------------------------------------------------- horizontal

TRect TTolvHorAxes::ClientRect() const
{
    if (!fChart)
        return {};
    const TRect& plot = fChart->PanelRect();
    return {plot.Left, plot.Bottom, plot.Right, fChart->Buffer.height() - fChart->ScaleBarStrip(saX)};
}

int TTolvHorAxes::GetHeight() const
{
    if (!Visible || !fChart)
        return 0;
    if (Title().isEmpty())
        return labels.Height;
    return labels.Height + Metrics().height() + fChart->MarkSize;
}

void TTolvHorAxes::CreateLabels()
{
    if (!Visible || !fChart)
        return;
    TTolvChartCore& c = *fChart;
    // Clears the overhang of an earlier category layout, which would otherwise still widen the
    // vertical axis.
    labels.Left = 0;
    if (!c.Series.Empty() && c.Categorical()) {
        CreateCategoryLabels();
        return;
    }
    double lo = c.MinX, hi = c.MaxX;
    // A range that is not finite leaves the previous labels standing.
    if (!Finite(lo) || !Finite(hi))
        return;
    if (lo == hi) {
        lo = 0;
        hi = 1;
    }
    const QPaintDevice* device = c.Buffer.isNull() ? nullptr : &c.Buffer;
    // The end with the larger magnitude stands in for the widest number, as no labels exist yet.
    // The height has to be set before the logarithmic branch returns.
    const QSize widest = NumberExtent(c.Font, device, std::max(std::fabs(lo), std::fabs(hi)), 3);
    labels.Height = widest.height() + c.MarkSize;
    labels.clear();
    if (Log()) {
        CreateLogLabels();
        return;
    }
    labels.Log = false;
    // As many labels as fit at twice the widest one's width.
    const double plotW = c.PanelRect().Width();
    int w = std::max(widest.width(), 1), previous = INT_MAX;
    // The label count depends on their width and the width on the labels, so this repeats while
    // the count falls. Plot width 400 and text width 40 give 5; if the labels turn out 50 wide the
    // next pass gives 4, and an unchanged 4 ends it.
    for (;;) {
        const int n = std::max(RoundToInt(std::clamp(plotW / w / 2, 0.0, 1e6)), 1);
        if (n >= previous)
            break;
        CreateLinearLabels(lo, hi, n + 1);
        w = std::max(WidestLabel(), 1);
        previous = n;
    }
}

void TTolvHorAxes::CreateCategoryLabels()
{
    TTolvChartCore& c = *fChart;
    const TTolvSeries& first = *c.Series[0];
    labels.clear();
    labels.Log = false;
    const QFontMetrics fm = Metrics();
    // Positions are category indexes, limited to those both visible and present in the first
    // series. The caller has made sure that a series exists.
    const double from = std::max(0.0, std::ceil(double(c.MinX)));
    const double to = std::min(double(first.XLabelCount() - 1), std::floor(double(c.MaxX)));
    int W = 0, H = 0;
    for (double i = from; i <= to && int(labels.size()) < kMaxLabels; ++i) {
        TTolvLabel l;
        l.value = l.linvalue = i;
        l.Text = first.XLabel(int(i));
        l.ShowText = true;
        l.ts = QSize(fm.horizontalAdvance(l.Text), fm.height());
        W = std::max(W, l.ts.width());
        H = std::max(H, l.ts.height());
        labels.push_back(l);
    }
    const double span = double(c.MaxX) + c.MaxXPlus - c.MinX;
    // Pixels per category: a plot width of 401 and a span of 10 give 40. An empty span gives 0,
    // which leads to upright texts.
    const double a = c.MinX == c.MaxX || span == 0 ? 0 : (c.PanelRect().Width() - 1) / span;
    const int h0 = fm.height();
    const bool caption = !Title().isEmpty();
    if (W <= a) {
        labels.Height = (caption ? 3 * h0 : h0 * 3 / 2) + c.MarkSize;
        return;
    }
    // Too wide: the texts are turned, upright when the spacing is no more
    // than a text's height.
    const int angle = a > H ? RoundToInt(std::asin(H / a) * 57.29577951308232) * 10 : 900;
    const double theta = angle / 10.0 * M_PI / 180;
    int left = 0;
    for (TTolvLabel& l : labels) {
        l.Orientation = angle;
        const double x = a * (l.value - c.MinX);
        // Each turned text ends near its tick and extends down to the left; the smallest start, if
        // negative, is the overhang that GetWidth makes room for. Clamping keeps the rounding
        // within int range.
        left = std::min<int>(left, RoundToInt(std::clamp(x - l.ts.width() * std::cos(theta) -
                                                               l.ts.height() * std::sin(theta),
                                                           -1e9, 1e9)));
    }
    labels.Left = left;
    // The height of the turned texts' bounding box, taken from the widest and the tallest, plus
    // the mark and the caption's share.
    labels.Height = RoundToInt(H * std::cos(theta) + W * std::sin(theta) + 1 + c.MarkSize + (caption ? 1.5 * H : H / 2.0));
}

std::vector<TTolvAxes::TPlacedNumber> TTolvHorAxes::PlacedNumbers() const
{
    if (!Visible || !fChart || fChart->Buffer.isNull())
        return {};
    const TTolvChartCore& c = *fChart;
    // Category texts are written by Paint itself, so TextRects reports only the caption for such a
    // chart.
    if (!c.Series.Empty() && c.Categorical())
        return {};
    const int y = c.PanelRect().Bottom + c.MarkSize;
    const TRect clip{0, 0, c.PlotRightLimit(), c.Buffer.height()};
    return PlaceNumbers({}, [&](const TTolvLabel& l, const TRect& last, const TRect& avoid) {
        return PlaceHorNumberLabel(c.Font, &c.Buffer, c.XValueToScreen(l.value), y, 1, 0, Shown(l), l.Precision, clip,
                                   last, avoid);
    });
}

TRect TTolvHorAxes::CaptionRect() const
{
    if (!Visible || !fChart || fChart->Buffer.isNull() || Title().isEmpty())
        return {};
    const TTolvChartCore& c = *fChart;
    const QFontMetrics fm = Metrics();
    const QSize ext(fm.horizontalAdvance(Title()), fm.height());
    const QPoint o = AlignedOrigin((c.PanelRect().Left + c.PanelRect().Right) / 2,
                                   c.Buffer.height() - c.ScaleBarStrip(saX) - fm.height() / 2, 1, 2, ext);
    return {o.x(), o.y(), o.x() + ext.width(), o.y() + ext.height()};
}

void TTolvHorAxes::Paint()
{
    QPainter p;
    if (!BeginPaint(p))
        return;
    TTolvChartCore& c = *fChart;
    const QColor ink = p.pen().color();
    const TRect& plot = c.PanelRect();
    const int B = plot.Bottom, mark = c.MarkSize;
    const bool category = !c.Series.Empty() && c.Categorical();
    for (const TPlacedNumber& n : PlacedNumbers())
        NumberOut(p, n.Value, n.Precision, n.Rect.Left, n.Rect.Top);
    const int barWidth = c.Series.Empty() ? 0 : c.Series[0]->BarWidth();
    for (const TTolvLabel& l : labels) {
        const int x = c.XValueToScreen(l.value);
        if (category && l.Orientation != 0) {
            const double theta = l.Orientation / 10.0 * M_PI / 180;
            const double cx = l.ts.width(), cy = l.ts.height();
            p.save();
            // The origin is the text's lower left start, shifted so that after the turn the text
            // rises towards the tick.
            p.translate(x + barWidth - RoundToInt(cy * std::sin(theta) + cx * std::cos(theta)),
                        B + mark + RoundToInt(cx * std::sin(theta)));
            p.rotate(-l.Orientation / 10.0);
            GdiTextOut(p, 0, 0, l.Text);
            p.restore();
        } else if (category) {
            GdiTextOut(p, x, B + mark, l.Text);
        }
        GdiLine(p, x, B + (l.ShowText ? mark : mark / 2), x, B, ink);
    }
    GdiLine(p, plot.Left, B, plot.Right, B, ink);
    if (const TRect caption = CaptionRect(); !caption.IsEmpty())
        GdiTextOut(p, caption.Left, caption.Top, Title());
}

void TTolvHorAxes::PaintGrid() { PaintGridLines(true); }

// ---------------------------------------------------------------- markers

void TTolvHorAxes::SetMarkers(const std::vector<double>* List)
{
    TTolvAxes::SetMarkers(List);
    if (!fChart)
        return;
    TTolvChartCore& c = *fChart;
    const std::vector<double> values = List ? *List : std::vector<double>();
    std::vector<TTolvHorCursorTool*> markers;
    for (const auto& t : c.Tools)
        if (auto* cursor = dynamic_cast<TTolvHorCursorTool*>(t.get()); cursor && cursor->Marker)
            markers.push_back(cursor);
    // With an equal count the existing tools are only moved, in order, and keep their other
    // settings. The list holds data values and XValue a position: on a plain logarithmic axis 1000
    // is stored as 3.
    if (markers.size() == values.size()) {
        for (size_t i = 0; i < values.size(); ++i)
            markers[i]->XValue = float(LabelToValue(values[i]));
        return;
    }
    // The tools were collected first because deleting them while walking c.Tools would disturb
    // that loop.
    for (TTolvHorCursorTool* t : markers)
        c.Tools.Delete(t);
    for (double v : values) {
        auto* t = c.AddTool<TTolvHorCursorTool>();
        t->AutoScale = false;
        t->DrawFlag = false;
        t->Marker = true;
        t->SetColor(clGreen);
        t->XValue = float(LabelToValue(v));
    }
}

// Rebuilds the list from the marker tools at each call, so positions changed on the tools are
// seen. The reference is to fMarkers, which the next call overwrites and SetMarkers with null
// frees. Values passed through a Single and can differ slightly from those set.
const std::vector<double>& TTolvHorAxes::GetMarkers()
{
    if (!fMarkers)
        fMarkers = std::make_unique<std::vector<double>>();
    fMarkers->clear();
    if (fChart)
        for (const auto& t : fChart->Tools)
            if (auto* cursor = dynamic_cast<const TTolvHorCursorTool*>(t.get()); cursor && cursor->Marker)
                fMarkers->push_back(ValueToLabel(cursor->XValue));
    return *fMarkers;
}

QStringList TTolvHorAxes::XLabelArray() const
{
    QStringList list;
    if (!fChart || fChart->Series.Empty())
        return list;
    const TTolvSeries& first = *fChart->Series[0];
    // Takes every category of the first series, not just those in the visible range.
    for (int i = 0; i < first.XLabelCount(); ++i)
        list << first.XLabel(i);
    return list;
}
