#include "components/TolvSeries.h"

#include "components/ChartDrawing.h"
#include "components/TolvChartCore.h"
#include "runtime/Exception.h"
#include "runtime/GdiDrawing.h"
#include "runtime/Rounding.h"

#include <QPainter>

#include <algorithm>
#include <bit>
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
    // Freed by the chart it left, the caller's series would dangle.
    if (!aChart && fChart)
        throw Exception("A series leaves its chart through TakeOffChart");
    if (fChart && aChart != fChart)
        fChart->ForgetObject(this);
    MoveToChart(this, fChart, aChart, [](TTolvChartCore& c) -> TTolvSeriesList& { return c.Series; });
}

std::unique_ptr<TTolvSeries> TTolvSeries::TakeOffChart()
{
    TTolvChartCore* chart = std::exchange(fChart, nullptr);
    if (!chart)
        return nullptr;
    chart->ForgetObject(this);
    return chart->Series.Extract(this);
}

void TTolvSeries::SetColor(TColor Value)
{
    TTolvCommon::SetColor(Value);
    std::fill(fColors.begin(), fColors.begin() + std::min<qsizetype>(FCount, fColors.size()), Value);
}

bool TTolvSeries::MouseIn(int, int) { return false; }

void TTolvSeries::SetCount(int n)
{
    BeforeValuesChange();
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
    BeforeValuesChange();
    fXValues[size_t(i)] = v;
    Widen(v, fYValues[size_t(i)]);
}

void TTolvSeries::SetYValue(int i, float v)
{
    if (i < 0 || i >= FCount)
        return;
    BeforeValuesChange();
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
    BeforeValuesChange();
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

TTolvSeries::TColorSource TTolvSeries::PointColors() const
{
    return {fColors.data(), size_t(std::min<qsizetype>(fColors.size(), FCount)), FColor};
}

QRgb TTolvSeries::PointRgb(int i) const { return ColorToRgb(Colors(i)); }

namespace {

using TPixelMap = TTolvChartCore::TPixelMap;
constexpr int kNoPixel = TTolvSeries::kNoPixelValue;

// Point colours as pixels, converted once per change of colour.
class TRgbCache {
public:
    explicit TRgbCache(const TTolvSeries::TColorSource& colors) : colors_(colors) {}
    QRgb operator()(int i)
    {
        const TColor c = colors_[size_t(i)];
        if (c != color_) {
            color_ = c;
            rgb_ = ColorToRgb(c);
        }
        return rgb_;
    }

private:
    TTolvSeries::TColorSource colors_;
    TColor color_ = 0;
    QRgb rgb_ = ColorToRgb(0);
};

// The pixels of points under one view.
class TPointMapper {
public:
    TPointMapper(const TPixelMap& mx, const TPixelMap& my) : x_(mx), y_(my) {}
    int X(float v) const { return x_(v, round_); }
    int Y(float v) const { return y_(v, round_); }
    QPoint operator()(float x, float y) const
    {
        return Finite(x, y) ? QPoint(X(x), Y(y)) : QPoint(kNoPixel, kNoPixel);
    }
    // Every point's pixel.
    void All(const float* x, const float* y, int n, std::vector<QPoint>& pts) const
    {
        pts.resize(size_t(std::max(n, 0)));
        for (int i = 0; i < n; ++i)
            pts[size_t(i)] = (*this)(x[i], y[i]);
    }

private:
    THalfEvenRounding round_;
    TFastPixelMap<TPixelMap> x_, y_;
};

// The first index in [lo, hi) where a predicate that is false and then true
// over the range turns true; hi when it never does.
template <typename Pred>
int FirstWhere(int lo, int hi, Pred pred)
{
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (pred(mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// The loops over every point below are written without early exits and
// with integer reductions, which the compiler can vectorise.
bool FiniteAndSorted(const float* x, int n)
{
    if (n == 0 || !std::isfinite(x[0]) || !std::isfinite(x[n - 1]))
        return false;
    int unsorted = 0;
    for (int i = 1; i < n && !unsorted; i += 4096) {
        const int end = std::min(n, i + 4096);
        for (int k = i; k < end; ++k)
            unsorted |= !(x[k - 1] <= x[k]);
    }
    return !unsorted;
}

// Floats as integers in the same order (-0 just before +0), NaN beyond the
// infinities; the mapping is its own inverse.
int32_t OrderKey(int32_t bits) { return bits ^ ((bits >> 31) & 0x7FFFFFFF); }
int32_t OrderKey(float v) { return OrderKey(std::bit_cast<int32_t>(v)); }
float FromOrderKey(int32_t k) { return std::bit_cast<float>(OrderKey(k)); }

// The lowest and highest of y[first, end) (not empty); false when either
// is not finite, so also when any value is NaN or infinite.
bool FiniteRange(const float* y, int first, int end, float& lo, float& hi)
{
    int32_t l = OrderKey(y[first]), h = l;
    for (int i = first + 1; i < end; ++i) {
        const int32_t k = OrderKey(y[i]);
        l = k < l ? k : l;
        h = k > h ? k : h;
    }
    lo = FromOrderKey(l);
    hi = FromOrderKey(h);
    return std::isfinite(lo) && std::isfinite(hi);
}

// Whether the points [first, end) all have colour c.
bool OneColor(const TTolvSeries::TColorSource& colors, int first, int end, TColor c)
{
    if (size_t(end) > colors.N) {
        for (int i = first; i < end; ++i)
            if (colors[size_t(i)] != c)
                return false;
        return true;
    }
    TColor differ = 0;
    for (int i = first; i < end; ++i)
        differ |= colors.Colors[i] ^ c;
    return differ == 0;
}

// The points of a series in order as each(i, pixel) for a chain of lines
// (one pixel wide) or of bands down to one row: pixel is kNoPixel for a
// point that is not drawn, i names the point whose colour the pixel
// carries. Points sorted by X and denser than the pixel columns come
// reduced, and points whose lines lie wholly beside the bitmap are left
// out; the chain through what is handed over covers the same pixels in the
// same colours in the same order as the chain through every point:
//  - the pixel columns of sorted points follow their order, so each
//    column's points are found by bisection;
//  - in a column whose points are all finite and of one colour, the lines
//    between them cover the rows between the lowest and the highest of
//    their starts, and reach towards the last point without its row; the
//    points at the end on the last point's row start no line there. The
//    column's first point, its lowest and highest value before those
//    trailing points (rows are monotonic in values), the point before them
//    and the last point make a chain with the same starts and end. The
//    bands of a column reach from the same rows down to one row.
// Anything else in a column is handed over point by point.
class TPixelWalk {
public:
    TPixelWalk(const float* x, const float* y, int n, const TTolvSeries::TColorSource& colors, const TPointMapper& map,
               int columns)
        : x_(x), y_(y), n_(n), colors_(colors), map_(map), columns_(columns)
    {
    }

    template <typename Each>
    void Run(Each&& each) const
    {
        // Columns of a few points each gain nothing from bisection.
        if (columns_ < 1 || n_ <= 2 * columns_ || !FiniteAndSorted(x_, n_)) {
            for (int i = 0; i < n_; ++i)
                each(i, map_(x_[i], y_[i]));
            return;
        }
        const auto px = [&](int i) { return map_.X(x_[i]); };
        // Columns rise with the index or fall with it.
        const bool up = px(0) <= px(n_ - 1);
        const int first = FirstWhere(0, n_, [&](int i) { return up ? px(i) >= 0 : px(i) < columns_; });
        const int past = FirstWhere(first, n_, [&](int i) { return up ? px(i) >= columns_ : px(i) < 0; });
        const int from = std::max(first - 1, 0), to = std::min(past, n_ - 1);
        for (int i = from; i <= to;) {
            const int p = px(i);
            const int last = LastInColumn(i, to, p, px);
            Column(i, last, p, each);
            i = last + 1;
        }
    }

private:
    // The last index up to to whose column is p, from i whose column is p.
    template <typename Px>
    static int LastInColumn(int i, int to, int p, Px&& px)
    {
        int lo = i, hi = to + 1;
        for (int step = 1; lo + step <= to; step *= 2) {
            if (px(lo + step) != p) {
                hi = lo + step;
                break;
            }
            lo += step;
        }
        while (hi - lo > 1) {
            const int mid = lo + (hi - lo) / 2;
            (px(mid) == p ? lo : hi) = mid;
        }
        return lo;
    }

    template <typename Each>
    void Column(int first, int last, int p, Each&& each) const
    {
        if (last - first < 5 || !Reduce(first, last, p, each))
            for (int i = first; i <= last; ++i)
                each(i, std::isfinite(y_[i]) ? QPoint(p, map_.Y(y_[i])) : QPoint(kNoPixel, kNoPixel));
    }

    // Hands over the reduced chain of a column; false (nothing handed over)
    // when its points are not all finite and of one colour.
    template <typename Each>
    bool Reduce(int first, int last, int p, Each&& each) const
    {
        const TColor c = colors_[size_t(first)];
        if (!std::isfinite(y_[last]) || colors_[size_t(last)] != c)
            return false;
        const int end = map_.Y(y_[last]);
        int trail = last; // the first of the points on the last point's row
        for (; trail > first; --trail) {
            const float v = y_[trail - 1];
            if (!std::isfinite(v) || colors_[size_t(trail - 1)] != c)
                return false;
            if (map_.Y(v) != end)
                break;
        }
        float lo = 0, hi = 0;
        if (trail > first && (!FiniteRange(y_, first, trail, lo, hi) || !OneColor(colors_, first, trail, c)))
            return false;
        each(first, QPoint(p, map_.Y(y_[first])));
        if (trail > first) {
            each(first, QPoint(p, map_.Y(lo)));
            each(first, QPoint(p, map_.Y(hi)));
            each(first, QPoint(p, map_.Y(y_[trail - 1])));
        }
        each(last, QPoint(p, end));
        return true;
    }

    const float* x_;
    const float* y_;
    int n_;
    TTolvSeries::TColorSource colors_;
    const TPointMapper& map_;
    int columns_;
};

} // namespace

// ------------------------------------------------------------------ kinds

struct TTolvPointSeries::TPaintedView {
    TPixelMap X, Y;
    int Count;
};

// The painted points sorted into square cells of the bitmap and a margin
// around it, each cell's points in ascending order; points beyond the margin
// in a list of their own. A hit test then reads the few cells within reach
// of the mouse instead of every point.
class TTolvPointSeries::THitGrid {
public:
    THitGrid(const std::vector<QPoint>& pts, int n, int width, int height)
        : x0_(-kMargin), y0_(-kMargin), nx_((width + 2 * kMargin) / kCell + 1), ny_((height + 2 * kMargin) / kCell + 1)
    {
        std::vector<int> cellOf(size_t(n), -1);
        start_.assign(size_t(nx_) * size_t(ny_) + 1, 0);
        for (int i = 0; i < n; ++i) {
            const QPoint& p = pts[size_t(i)];
            if (p.x() == kNoPixel)
                continue;
            const int64_t cx = (int64_t(p.x()) - x0_) / kCell, cy = (int64_t(p.y()) - y0_) / kCell;
            if (p.x() < x0_ || p.y() < y0_ || cx >= nx_ || cy >= ny_) {
                far_.push_back(i);
                continue;
            }
            cellOf[size_t(i)] = int(cy * nx_ + cx);
            ++start_[size_t(cellOf[size_t(i)]) + 1];
        }
        for (size_t c = 1; c < start_.size(); ++c)
            start_[c] += start_[c - 1];
        items_.resize(size_t(start_.back()));
        std::vector<int> fill(start_.begin(), start_.end() - 1);
        for (int i = 0; i < n; ++i)
            if (cellOf[size_t(i)] >= 0)
                items_[size_t(fill[size_t(cellOf[size_t(i)])]++)] = i;
    }

    // The lowest index whose point lies less than reach from (X, Y) in both
    // directions; -1 when none does.
    int First(const std::vector<QPoint>& pts, int64_t X, int64_t Y, int64_t reach) const
    {
        int best = INT_MAX;
        const auto scan = [&](const int* from, const int* to) {
            for (const int* it = from; it != to && *it < best; ++it) {
                const QPoint& p = pts[size_t(*it)];
                if (std::abs(p.x() - X) < reach && std::abs(p.y() - Y) < reach) {
                    best = *it;
                    return;
                }
            }
        };
        const int64_t lx = X - reach + 1 - x0_, hx = X + reach - 1 - x0_;
        const int64_t ly = Y - reach + 1 - y0_, hy = Y + reach - 1 - y0_;
        if (lx < 0 || ly < 0 || hx >= int64_t(nx_) * kCell || hy >= int64_t(ny_) * kCell)
            scan(far_.data(), far_.data() + far_.size());
        const int64_t cx0 = std::max<int64_t>(lx, 0) / kCell, cx1 = std::min<int64_t>(hx / kCell, nx_ - 1);
        const int64_t cy0 = std::max<int64_t>(ly, 0) / kCell, cy1 = std::min<int64_t>(hy / kCell, ny_ - 1);
        for (int64_t cy = cy0; cy <= cy1 && hx >= 0 && hy >= 0; ++cy)
            for (int64_t cx = cx0; cx <= cx1; ++cx) {
                const size_t c = size_t(cy * nx_ + cx);
                scan(items_.data() + start_[c], items_.data() + start_[c + 1]);
            }
        return best == INT_MAX ? -1 : best;
    }

private:
    static constexpr int kCell = 16;
    static constexpr int kMargin = 512;
    int x0_, y0_, nx_, ny_;
    std::vector<int> start_, items_, far_;
};

TTolvPointSeries::TTolvPointSeries(TTolvChartCore* aChart, bool aShowPoints)
    : TTolvSeries(aChart), ShowPoints(aShowPoints)
{
}

TTolvPointSeries::~TTolvPointSeries() = default;

const std::vector<QPoint>& TTolvPointSeries::Points() const
{
    if (fView && !fPointsMade) {
        // Values change only after these are made: the first Count are those painted.
        TPointMapper(fView->X, fView->Y)
            .All(XValues().data(), YValues().data(), std::min(fView->Count, Count()), fPoints);
        fPointsMade = true;
        fWatchValues = false;
    }
    return fPoints;
}

void TTolvPointSeries::EndPaint(bool PixelsMade)
{
    fView = std::make_unique<TPaintedView>(TPaintedView{fChart->XPixelMap(), fChart->YPixelMap(), Count()});
    fHitGrid.reset();
    fPointsMade = PixelsMade;
    fWatchValues = !PixelsMade;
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
        EndPaint(false);
        return;
    }
    TSeriesCanvas canvas(*fChart, Opacity());
    TPointMapper(fChart->XPixelMap(), fChart->YPixelMap()).All(XValues().data(), YValues().data(), Count(), fPoints);
    EndPaint(true);
    PaintSquares(canvas.Image(), fPoints, PointSize, TRgbCache(PointColors()), kNoPixel);
}

bool TTolvPointSeries::MouseIn(int x, int y)
{
    if (!fView || fView->Count != Count() || !fChart)
        return false;
    const int64_t reach = 2 * int64_t(PointSize);
    if (reach <= 0 || Count() == 0)
        return false;
    const std::vector<QPoint>& pts = Points();
    if (!fHitGrid)
        fHitGrid = std::make_unique<THitGrid>(pts, Count(), fChart->SerBitmap.width(), fChart->SerBitmap.height());
    const int i =
        fHitGrid->First(pts, int64_t(x) - fChart->PanelRect().Left, int64_t(y) - fChart->PanelRect().Top, reach);
    if (i < 0)
        return false;
    if (i != Highlighted() && fChart->OnSerPoint) {
        TTolvChartCore& chart = *fChart;
        chart.OnSerPoint(*this, i);
        // The handler may have taken this series off the chart and freed it.
        if (chart.Series.IndexOf(this) < 0)
            return true;
    }
    SetHighlighted(i);
    return true;
}

void TTolvLineSeries::Paint()
{
    if (Count() == 0 || !fChart)
        return;
    if (!ShowPoints && !ShowLines) {
        EndPaint(false);
        return;
    }
    TSeriesCanvas canvas(*fChart, Opacity());
    const int width = std::isfinite(Thickness) ? std::max(RoundToInt(std::clamp(Thickness, 0.0f, 1000.0f)), 1) : 1;
    const TPointMapper map(fChart->XPixelMap(), fChart->YPixelMap());
    if (ShowLines && !ShowPoints && width == 1) {
        // Lines drawn as the points are walked; Points are made when asked.
        TThinLines lines(canvas.Image());
        TRgbCache rgb(PointColors());
        QPoint last;
        bool started = false;
        TPixelWalk(XValues().data(), YValues().data(), Count(), PointColors(), map, fChart->SerBitmap.width())
            .Run([&](int i, QPoint p) {
                if (started)
                    lines.Segment(last, p, rgb(i));
                last = p;
                started = true;
            });
        lines.Finish();
        EndPaint(false);
        return;
    }
    std::vector<QPoint>& pts = PaintedPixels();
    map.All(XValues().data(), YValues().data(), Count(), pts);
    EndPaint(true);
    if (ShowPoints)
        PaintSquares(canvas.Image(), pts, PointSize, TRgbCache(PointColors()), kNoPixel);
    if (!ShowLines)
        return;
    if (width == 1) {
        TThinLines lines(canvas.Image());
        TRgbCache rgb(PointColors());
        for (int i = 1; i < Count(); ++i)
            lines.Segment(pts[size_t(i - 1)], pts[size_t(i)], rgb(i));
        lines.Finish();
        return;
    }
    QPainter p(&canvas.Image());
    for (int i = 1; i < Count(); ++i) {
        const QPoint& a = pts[size_t(i - 1)];
        const QPoint& b = pts[size_t(i)];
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
    TRgbCache rgb(PointColors());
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
    // The band from a (colour of point ia) to b.
    QPoint a;
    int ia = -1;
    const TPointMapper map(fChart->XPixelMap(), fChart->YPixelMap());
    TPixelWalk(XValues().data(), YValues().data(), Count(), PointColors(), map, w).Run([&](int ib, QPoint b) {
        const bool drawn = ia >= 0 && a.x() != kNoPixel && b.x() != kNoPixel;
        const int i = ia;
        const QPoint from = a;
        a = b;
        ia = ib;
        if (!drawn)
            return;
        const QRgb c = rgb(i);
        if (c != runColor)
            flush();
        runColor = c;
        if (from.x() == b.x()) {
            // A band in one column: from the higher of its ends to y0.
            if (from.x() >= 0 && from.x() < w)
                widen(from.x(), std::min({from.y(), b.y(), y0}), std::max({from.y(), b.y(), y0}));
            return;
        }
        const TGdiBandColumns band(from.x(), from.y(), b.x(), b.y(), y0);
        int l, h;
        for (int x = std::max(band.First(), 0); x <= std::min(band.Last(), w - 1); ++x)
            if (band.Column(x, l, h))
                widen(x, l, h);
    });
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
