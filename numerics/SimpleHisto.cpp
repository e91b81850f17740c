#include "numerics/SimpleHisto.h"

#include "runtime/Exception.h"
#include "runtime/Rounding.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numeric>
#include <string>

namespace {

constexpr int kMinBinCount = 64;

[[noreturn]] void ListIndexError(int64_t i)
{
    throw Exception("List index out of bounds (" + std::to_string(i) + ")");
}

int LengthOf(size_t n) { return static_cast<int>(std::min<size_t>(n, INT_MAX)); }

// Values to bin from an array of Len: all for size -1, else min(size, Len),
// none for other negative sizes.
int ValueCount(int Len, int size)
{
    if (size == -1)
        return Len;
    return std::clamp(size, 0, Len);
}

int SaturatedInt(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

// A histogram over the minimum..maximum of every element (0..0 without
// elements), each element added by the path of its type.
template <class T> TSimplehistogram FromWholeMatrix(const std::vector<std::vector<T>>& M, int maxpoints)
{
    bool any = false;
    T mn = 0, mx = 0;
    for (const auto& r : M)
        for (T v : r) {
            if (!any) {
                mn = mx = v;
                any = true;
            }
            mn = std::min(mn, v);
            mx = std::max(mx, v);
        }
    TSimplehistogram h;
    h.CreateXScale(mn, mx, maxpoints);
    for (const auto& r : M)
        for (T v : r)
            h.AddValue(v);
    h.EndUpdate();
    return h;
}

template <class T> std::vector<T> AveragedDown(const TVector& Y, int n, bool checkOverflow)
{
    if (n < 1)
        return {};
    const int c = LengthOf(Y.size());
    if (n == 1)
        return {static_cast<T>(c > 0 ? Y[0] : 0.0)};
    std::vector<T> r(n, 0);
    if (c == 0)
        return r;
    for (int a = 0; a < n; ++a) {
        const int lo = RoundToInt(static_cast<double>(a) * (c - 1) / (n - 1));
        const int hi = std::min(c - 1, RoundToInt(static_cast<double>(a + 1) * (c - 1) / (n - 1)));
        if (lo > hi)
            continue;
        double sum = 0;
        bool finite = true;
        for (int i = lo; i <= hi; ++i) {
            sum += Y[i];
            finite = finite && std::isfinite(Y[i]);
        }
        if (checkOverflow && finite && !std::isfinite(sum))
            throw Exception("Histo RescaleD overflow");
        r[a] = static_cast<T>(sum / (hi - lo + 1));
    }
    return r;
}

} // namespace

// ---- construction ---------------------------------------------------------

int TSimplehistogram::MinBinCount() { return kMinBinCount; }

TSimplehistogram TSimplehistogram::CreateFromSingles(const TSingleArray& V, int maxpoints, int size)
{
    TSimplehistogram h;
    const int len = LengthOf(V.size());
    const int n = ValueCount(len, size);
    if (h.ScaleFromSingles(V.data(), len, n, maxpoints))
        h.AddSingles(V.data(), n);
    h.EndUpdate();
    return h;
}

TSimplehistogram TSimplehistogram::CreateFromDoubles(const TVector& V, int maxpoints, int size)
{
    TSimplehistogram h;
    const int len = LengthOf(V.size());
    const int n = ValueCount(len, size);
    if (h.ScaleFromDoubles(V.data(), len, n, maxpoints))
        h.AddDoubles(V.data(), n);
    h.EndUpdate();
    return h;
}

TSimplehistogram TSimplehistogram::CreateFromSingleBuffer(const float* s, int size, int maxpoints)
{
    TSimplehistogram h;
    const int n = std::max(size, 0);
    if (h.ScaleFromSingles(s, n, n, maxpoints))
        h.AddSingles(s, n);
    h.EndUpdate();
    return h;
}

TSimplehistogram TSimplehistogram::CreateFromByteBuffer(const uint8_t* s, int size, int maxpoints)
{
    const TSingleArray v(s, s + std::max(size, 0));
    return CreateFromSingleBuffer(v.data(), LengthOf(v.size()), maxpoints);
}

TSimplehistogram TSimplehistogram::CreateFromIntegers(const TIntArray& V, int resolution)
{
    return FromSingleValues(TSingleArray(V.begin(), V.end()), resolution);
}

TSimplehistogram TSimplehistogram::CreateFromInt64s(const std::vector<int64_t>& V, int resolution)
{
    TSingleArray v(V.size());
    std::transform(V.begin(), V.end(), v.begin(), [](int64_t x) { return static_cast<float>(x); });
    return FromSingleValues(v, resolution);
}

TSimplehistogram TSimplehistogram::FromSingleValues(const TSingleArray& V, int resolution)
{
    TSimplehistogram h;
    const int n = LengthOf(V.size());
    if (h.ScaleFromSingles(V.data(), n, n, resolution))
        h.AddSingles(V.data(), n);
    return h;
}

TSimplehistogram TSimplehistogram::CreateFromMatrix(const TDoubleMatrix& M, int maxpoints)
{
    return FromWholeMatrix(M, maxpoints);
}

TSimplehistogram TSimplehistogram::CreateFromSingleMatrix(const TSingleMatrix& M, int maxpoints)
{
    return FromWholeMatrix(M, maxpoints);
}

TSimplehistogram TSimplehistogram::CreateAroundMean(const TDoubleMatrix& M, double Sigma, int maxpoints)
{
    size_t count = 0;
    double sum = 0;
    for (const auto& r : M) {
        count += r.size();
        for (double v : r)
            sum += v;
    }
    double mean = 0, sd = 1;
    if (count > 0) {
        mean = sum / static_cast<double>(count);
        double sq = 0;
        for (const auto& r : M)
            for (double v : r)
                sq += (v - mean) * (v - mean);
        sd = count > 1 ? std::sqrt(sq / static_cast<double>(count - 1)) : 0.0;
    }
    return CreateFromMatrixInRange(M, mean - Sigma * sd, mean + Sigma * sd, maxpoints);
}

TSimplehistogram TSimplehistogram::CreateFromMatrixInRange(const TDoubleMatrix& M, double Minx, double Maxx,
                                                           int maxpoints)
{
    TSimplehistogram h;
    h.CreateXScale(Minx, Maxx, maxpoints);
    for (const auto& r : M)
        for (double v : r)
            if (Minx <= v && v <= Maxx)
                h.AddValue(v);
    h.EndUpdate();
    return h;
}

TSimplehistogram TSimplehistogram::CreateFromDoublesInRange(const TVector& V, double Minx, double Maxx,
                                                            int maxpoints)
{
    return CreateFromMatrixInRange(TDoubleMatrix{V}, Minx, Maxx, maxpoints);
}

TSimplehistogram TSimplehistogram::CreateEmpty(float VMin, float VMax, int NPoints)
{
    TSimplehistogram h;
    h.CreateXScale(VMin, VMax, NPoints);
    return h;
}

TSimplehistogram TSimplehistogram::CreateGaussian(double Mean, double Sigma, double NSigma, int maxpoints)
{
    TSimplehistogram h;
    if (std::fabs(Sigma) <= 1e-12) {
        h.SetDegenerateBins({Mean - 1, Mean, Mean + 1}, {0, 1, 0}, 1, Mean - 1, Mean + 1);
        h.HistoPoints = maxpoints;
    } else {
        h.CreateXScale(Mean - NSigma * Sigma, Mean + NSigma * Sigma, maxpoints);
        for (int i = 0; i < h.Count(); ++i) {
            const double z = (h.Xvalue[i] - Mean) / Sigma;
            h.Yvalue[i] = std::exp(-0.5 * z * z);
        }
    }
    h.MaxY = 1;
    return h;
}

TSimplehistogram TSimplehistogram::CreateWithIndices(const TVector& V, int maxpoints)
{
    TSimplehistogram h;
    const int n = LengthOf(V.size());
    if (!h.ScaleFromDoubles(V.data(), n, n, maxpoints))
        return h;
    h.Indices.emplace();
    h.Indices->reserve(h.Xvalue.size());
    for (double x : h.Xvalue)
        h.Indices->emplace_back(x);
    for (int i = 0; i < n; ++i)
        h.AddValue(i, V[i]);
    return h;
}

TSimplehistogram TSimplehistogram::CreateWithIndices(const std::vector<uint16_t>& V, int maxpoints)
{
    return CreateWithIndices(TVector(V.begin(), V.end()), maxpoints);
}

// ---- scales ----------------------------------------------------------------

void TSimplehistogram::CreateXScale(double x_min, double x_max, int maxpoints)
{
    if (maxpoints < 1)
        throw Exception("Invalid number of histogram bins");
    HistoPoints = maxpoints;
    Yvalue.resize(maxpoints);
    Xvalue.resize(maxpoints);
    xmin = x_min;
    xmax = x_max;
    delta = x_max - x_min;
    fstep = delta / maxpoints;
    halfstep = fstep / 2;
    if (fstep != 0) {
        scale = 1 / fstep;
        for (int i = 0; i < maxpoints; ++i)
            Xvalue[i] = xmin + fstep * (i + 0.5);
    } else
        scale = 1;
}

void TSimplehistogram::CreateXScale(float x_min, float x_max, int maxpoints)
{
    CreateXScale(static_cast<double>(x_min), static_cast<double>(x_max), maxpoints);
}

bool TSimplehistogram::CreateXScale(const TSingleArray& V, int maxpoints, int size)
{
    const int len = LengthOf(V.size());
    return ScaleFromSingles(V.data(), len, ValueCount(len, size), maxpoints);
}

bool TSimplehistogram::CreateXScale(const TVector& V, int maxpoints, int size)
{
    const int len = LengthOf(V.size());
    return ScaleFromDoubles(V.data(), len, ValueCount(len, size), maxpoints);
}

void TSimplehistogram::SetDegenerateBins(TVector Centres, TVector Counts, double Step, double Min, double Max)
{
    Xvalue = std::move(Centres);
    Yvalue = std::move(Counts);
    fstep = Step;
    halfstep = Step / 2;
    scale = 1;
    xmin = Min;
    xmax = Max;
    delta = Max - Min;
}

bool TSimplehistogram::ScaleFromSingles(const float* V, int Len, int N, int maxpoints)
{
    HistoPoints = maxpoints;
    if (N == 0) {
        SetDegenerateBins({0, 1}, {0, 0}, 1, xmin, xmax);
        return false;
    }
    float mn = V[0], mx = V[0];
    for (int i = 1; i < Len; ++i) {
        mn = std::min(mn, V[i]);
        mx = std::max(mx, V[i]);
    }
    if (mn != mx) {
        CreateXScale(mn, mx, maxpoints);
        return true;
    }
    // The three bins are one apart, so Step is 1.
    SetDegenerateBins({mn - 1.0, mn, mx + 1.0}, {0, static_cast<double>(N), 0}, 1, mn - 1.0, mx + 1.0);
    return false;
}

bool TSimplehistogram::ScaleFromDoubles(const double* V, int Len, int N, int maxpoints)
{
    HistoPoints = maxpoints;
    double mn = 0, mx = 0;
    if (Len > 0) {
        mn = mx = V[0];
        for (int i = 1; i < Len; ++i) {
            mn = std::min(mn, V[i]);
            mx = std::max(mx, V[i]);
        }
    }
    if (mx - mn != 0) {
        CreateXScale(mn, mx, maxpoints);
        return true;
    }
    SetDegenerateBins({N > 0 ? V[0] : 0.0}, {static_cast<double>(N)}, 0, mn, mx);
    return false;
}

// ---- adding values ---------------------------------------------------------

int TSimplehistogram::BinOf(double p) const
{
    const int n = Count();
    if (n == 0)
        throw Exception("Histogram has no bins");
    if (std::isnan(p))
        throw Exception("Invalid floating point operation");
    // Compared before truncating, so that huge positions cannot overflow.
    if (p < 0)
        return 0;
    if (p >= n - 1)
        return n - 1;
    return static_cast<int>(p);
}

void TSimplehistogram::CountIn(int k, double X)
{
    Yvalue[k] += 1;
    MaxY = std::max(MaxY, Yvalue[k]);
    ++Total;
    SumX += X;
}

void TSimplehistogram::AddValue(float X)
{
    const float p = static_cast<float>((static_cast<double>(X) - xmin) * scale - 0.5);
    CountIn(BinOf(p), X);
}

void TSimplehistogram::AddValue(double X) { CountIn(BinOf((X - xmin) * scale - 0.5), X); }

void TSimplehistogram::AddValue(int Index, double X)
{
    const int k = BinOf((X - xmin) * scale - 0.5);
    if (!Indices || k >= static_cast<int>(Indices->size()))
        ListIndexError(k);
    CountIn(k, X);
    (*Indices)[k].push_back(Index);
}

void TSimplehistogram::AddSingles(const float* V, int N)
{
    for (int i = 0; i < N; ++i)
        AddValue(V[i]);
}

void TSimplehistogram::AddDoubles(const double* V, int N)
{
    for (int i = 0; i < N; ++i)
        AddValue(V[i]);
}

void TSimplehistogram::AddValues(const TSingleArray& X) { AddSingles(X.data(), LengthOf(X.size())); }

void TSimplehistogram::AddValues(const TVector& X) { AddDoubles(X.data(), LengthOf(X.size())); }

void TSimplehistogram::AddValues(const TSingleArray& X, int Start, int Stop)
{
    Start = std::max(Start, 0);
    Stop = std::min(Stop, LengthOf(X.size()) - 1);
    if (Start <= Stop)
        AddSingles(X.data() + Start, Stop - Start + 1);
}

void TSimplehistogram::AddValues(const TVector& X, int Start, int Stop)
{
    Start = std::max(Start, 0);
    Stop = std::min(Stop, LengthOf(X.size()) - 1);
    if (Start <= Stop)
        AddDoubles(X.data() + Start, Stop - Start + 1);
}

// ---- statistics ------------------------------------------------------------

void TSimplehistogram::EndUpdate()
{
    const int n = Count();
    YSigma = 0;
    if (n < 2)
        return;
    double s = 0;
    for (int i = 1; i < n; ++i)
        s += (Yvalue[i] - Yvalue[i - 1]) * (Yvalue[i] - Yvalue[i - 1]);
    YSigma = std::sqrt(0.5 * s / (n - 1));
}

void TSimplehistogram::GetStats()
{
    MaxY = 0;
    SumX = 0;
    double total = 0;
    for (int i = 0; i < Count(); ++i) {
        MaxY = std::max(MaxY, Yvalue[i]);
        SumX += Xvalue[i] * Yvalue[i];
        total += Yvalue[i];
    }
    Total = RoundToInt(total);
}

void TSimplehistogram::Reset()
{
    std::fill(Yvalue.begin(), Yvalue.end(), 0.0);
    Total = 0;
    SumX = 0;
    YSigma = 0;
    MaxY = 0;
}

double TSimplehistogram::XSigma()
{
    GetStats();
    if (Total < 2)
        return 0;
    const double mean = SumX / Total;
    double s = 0;
    for (int i = 0; i < Count(); ++i)
        s += (Xvalue[i] - mean) * (Xvalue[i] - mean) * Yvalue[i];
    return std::sqrt(s / (Total - 1));
}

void TSimplehistogram::ComputeDerivative()
{
    const int n = Count();
    Derivative.assign(n, 0.0);
    if (n < 3)
        return;
    for (int i = 1; i < n - 1; ++i)
        Derivative[i] = Yvalue[i + 1] - Yvalue[i - 1];
    Derivative[0] = Derivative[1];
    Derivative[n - 1] = Derivative[n - 2];
}

float TSimplehistogram::Average() const { return Total == 0 ? 0.0f : static_cast<float>(SumX / Total); }

// ---- lookups ---------------------------------------------------------------

float TSimplehistogram::GetBinLeft(int i) const
{
    if (i < 0 || i >= Count())
        ListIndexError(i);
    return static_cast<float>(Xvalue[i] - halfstep);
}

float TSimplehistogram::GetBinRight(int i) const
{
    if (i < 0 || i >= Count())
        ListIndexError(i);
    return static_cast<float>(Xvalue[i] + halfstep);
}

float TSimplehistogram::Value(float x) const
{
    const int n = Count();
    const double v = x;
    if (n == 0 || !(xmax > xmin) || !(xmin <= v && v <= xmax))
        return 0;
    const int i = static_cast<int>(std::floor((n - 1) * (v - xmin) / (xmax - xmin)));
    if (i < n - 1)
        return static_cast<float>(Yvalue[i] +
                                  (Yvalue[i + 1] - Yvalue[i]) * (v - Xvalue[i]) / (Xvalue[i + 1] - Xvalue[i]));
    return 0;
}

float TSimplehistogram::ValueX(float x) const
{
    const int n = Count();
    if (n == 0)
        return 0;
    double v = x;
    if (!(v >= 0)) // NaN too
        v = 0;
    if (v > n - 1)
        v = n - 1;
    const int i = static_cast<int>(std::floor(v));
    if (i < n - 1)
        return static_cast<float>(Xvalue[i] + (v - i) * (Xvalue[i + 1] - Xvalue[i]));
    return static_cast<float>(Xvalue[n - 1]);
}

int TSimplehistogram::Xindex(double val) const
{
    for (int i = 0; i < Count(); ++i)
        if (Xvalue[i] > val)
            return i;
    return Count() - 1;
}

// ---- intervals -------------------------------------------------------------

bool TSimplehistogram::IntervalBins(double x1, double x2, int& i1, int& i2) const
{
    const int n = Count();
    i1 = 0;
    while (i1 < n && !(x1 <= Xvalue[i1]))
        ++i1;
    i2 = i1 - 1;
    while (i2 + 1 < n && Xvalue[i2 + 1] <= x2)
        ++i2;
    return i1 < n && i2 >= i1;
}

double TSimplehistogram::IntervalMax(double x1, double x2, double& x0) const
{
    bool found = false;
    double best = 0;
    x0 = x1;
    for (int i = 0; i < Count(); ++i)
        if (x1 <= Xvalue[i] && Xvalue[i] <= x2 && (!found || Yvalue[i] > best)) {
            found = true;
            best = Yvalue[i];
            x0 = Xvalue[i];
        }
    return best;
}

double TSimplehistogram::IntervalAverage(double x1, double x2) const
{
    int i1, i2;
    if (!IntervalBins(x1, x2, i1, i2))
        return 0;
    double sxy = 0, sy = 0;
    for (int i = i1; i <= i2; ++i) {
        sxy += Xvalue[i] * Yvalue[i];
        sy += Yvalue[i];
    }
    return sy == 0 ? 0 : sxy / sy;
}

double TSimplehistogram::IntervalAverageAndSigma(double x1, double x2, double& Sigma) const
{
    if (x1 > x2)
        std::swap(x1, x2);
    int i1, i2;
    if (!IntervalBins(x1, x2, i1, i2)) {
        Sigma = 0;
        return 0;
    }
    return IntervalAverageAndSigma(i1, i2, Sigma);
}

double TSimplehistogram::IntervalAverageAndSigma(int n1, int n2, double& Sigma) const
{
    n1 = std::max(n1, 0);
    n2 = std::min(n2, Count() - 1);
    double W = 0, m = 0, S = 0;
    for (int i = n1; i <= n2; ++i) {
        const double w = Yvalue[i];
        if (!(w > 0))
            continue;
        const double x = Xvalue[i];
        W += w;
        const double m1 = m + w / W * (x - m);
        S += w * (x - m) * (x - m1);
        m = m1;
    }
    Sigma = W > 1 ? std::sqrt(S / (W - 1)) : 0.0;
    return m;
}

double TSimplehistogram::IntervalAverageAndSigma1(int n1, int n2, double& Sigma) const
{
    n1 = std::max(n1, 0);
    n2 = std::min(n2, Count() - 1);
    Sigma = 0;
    double W = 0, sxy = 0;
    for (int i = n1; i <= n2; ++i) {
        W += Yvalue[i];
        sxy += Xvalue[i] * Yvalue[i];
    }
    if (!(W > 1))
        return sxy;
    const double mean = sxy / W;
    double s = 0;
    for (int i = n1; i <= n2; ++i)
        s += (Xvalue[i] - mean) * (Xvalue[i] - mean) * Yvalue[i];
    Sigma = std::sqrt(s / (W - 1));
    return mean;
}

void TSimplehistogram::IntervalStats(double x1, double x2, double& aCount, double& Mean, double& Variance) const
{
    aCount = 0;
    Mean = 0;
    Variance = 0;
    int i1, i2;
    if (!IntervalBins(x1, x2, i1, i2))
        return;
    for (int i = i1; i <= i2; ++i) {
        aCount += Yvalue[i];
        Mean += Xvalue[i] * Yvalue[i];
    }
    if (!(aCount > 1))
        return;
    Mean /= aCount;
    for (int i = i1; i <= i2; ++i)
        Variance += (Xvalue[i] - Mean) * (Xvalue[i] - Mean) * Yvalue[i];
    Variance /= aCount - 1;
}

double TSimplehistogram::IntervalCount(double x1, double x2) const
{
    const int n = Count();
    if (n == 0 || Total == 0)
        return 0;
    const double first = Xvalue[0], last = Xvalue[n - 1];
    if (n == 1 || first == last)
        return Yvalue[0];
    // NaN limits stand for the ends; positions are limited before rounding.
    const double lo = x1 > first ? x1 : first;
    const double hi = x2 < last ? x2 : last;
    auto position = [&](double x) {
        const double p = (n - 1) * (x - first) / (last - first);
        return RoundToInt(std::clamp(p, -1.0, static_cast<double>(n)));
    };
    const int i1 = std::max(position(lo), 0);
    const int i2 = std::min(position(hi), n - 1);
    double s = 0;
    for (int i = i1; i <= i2; ++i)
        s += Yvalue[i];
    return s;
}

double TSimplehistogram::IntervalPercent(double x1, double x2) const
{
    return Total == 0 ? 0.0 : 100 * IntervalCount(x1, x2) / Total;
}

double TSimplehistogram::CV(double x1, double x2) const
{
    double sigma;
    const double mean = IntervalAverageAndSigma(x1, x2, sigma);
    return mean != 0 ? sigma / std::fabs(mean) : 0.0;
}

double TSimplehistogram::AutoCV(double percent, int& n1, int& n2) const
{
    const int n = Count();
    n1 = 1;
    n2 = n - 2;
    if (n < 3)
        return 0;
    const double cut = percent / 200 * (Total - Yvalue[0] - Yvalue[n - 1]);
    // The step back from the bin that crossed the cut may reach an end bin.
    double s = 0;
    for (; n1 < n; ++n1) {
        s += Yvalue[n1];
        if (s >= cut) {
            if (n1 > 0 && s - cut > cut - s + Yvalue[n1 - 1])
                --n1;
            break;
        }
    }
    s = 0;
    for (; n2 >= 0; --n2) {
        s += Yvalue[n2];
        if (s >= cut) {
            if (n2 < n - 1 && s - cut > cut - s + Yvalue[n2 + 1])
                ++n2;
            break;
        }
    }
    if (n2 <= n1)
        return 0;
    double sigma;
    const double mean = IntervalAverageAndSigma(n1, n2, sigma);
    return mean > 0 ? sigma / mean : mean;
}

double TSimplehistogram::AutoCV(double percent, double& x1, double& x2) const
{
    int n1, n2;
    const double r = AutoCV(percent, n1, n2);
    if (n1 < n2) {
        x1 = Xvalue[n1];
        x2 = Xvalue[n2];
    }
    return r;
}

double TSimplehistogram::AutoCVSimm(double percent, double& x1, double& x2) const
{
    const int n = Count();
    if (n < 3)
        return 0;
    const double cut = percent / 100 * (Total - Yvalue[0] - Yvalue[n - 1]);
    int n1 = 1, n2 = n - 2;
    double s = 0;
    while (n1 < n2) {
        if (Yvalue[n2] > Yvalue[n1]) {
            s += Yvalue[n1];
            if (s >= cut)
                break;
            ++n1;
        } else {
            s += Yvalue[n2];
            if (s >= cut)
                break;
            --n2;
        }
    }
    double sigma;
    const double mean = IntervalAverageAndSigma(n1, n2, sigma);
    x1 = Xvalue[n1];
    x2 = Xvalue[n2];
    return mean > 0 ? sigma / mean : mean;
}

void TSimplehistogram::GetInterval(double x1, double x2, TVector& x0, TVector& y0) const
{
    x0.clear();
    y0.clear();
    int i1, i2;
    if (!IntervalBins(x1, x2, i1, i2))
        return;
    x0.assign(Xvalue.begin() + i1, Xvalue.begin() + i2 + 1);
    y0.assign(Yvalue.begin() + i1, Yvalue.begin() + i2 + 1);
}

TVector TSimplehistogram::GetSortedValues(double x1, double x2) const
{
    TVector r{0.0};
    int i1, i2;
    if (!IntervalBins(x1, x2, i1, i2))
        return r;
    std::vector<int64_t> times(i2 - i1 + 1);
    int64_t m = 0;
    for (int i = i1; i <= i2; ++i) {
        times[i - i1] = std::max<int64_t>(RoundHalfEven(Yvalue[i]), 0);
        m += times[i - i1];
    }
    r.reserve(static_cast<size_t>(m) + 1);
    for (int i = i1; i <= i2; ++i)
        r.insert(r.end(), static_cast<size_t>(times[i - i1]), Xvalue[i]);
    return r;
}

double TSimplehistogram::OutcastLocation(double fraction) const
{
    if (!Indices || Indices->empty())
        return 0;
    const auto& lists = *Indices;
    std::vector<size_t> order(lists.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return lists[a].XValue < lists[b].XValue; });
    const int64_t target = RoundHalfEven(fraction * Total);
    size_t b = 0;
    int64_t running = 0;
    for (size_t t = 0; t < order.size(); ++t) {
        running += static_cast<int64_t>(lists[order[t]].size());
        if (running >= target) {
            b = t;
            break;
        }
    }
    double num = 0, den = 0;
    for (size_t t = 0; t <= b; ++t) {
        const TIndexList& l = lists[order[t]];
        double sum = 0;
        for (int32_t i : l)
            sum += i;
        num += l.XValue * sum;
        den += l.XValue * static_cast<double>(l.size());
    }
    return den != 0 ? num / den : num;
}

// ---- transforms ------------------------------------------------------------

TVector TSimplehistogram::Equalized() const { return Equalized(Yvalue); }

TVector TSimplehistogram::Equalized(const TVector& yValue)
{
    const size_t n = yValue.size();
    TVector c(n);
    std::partial_sum(yValue.begin(), yValue.end(), c.begin());
    if (n == 0)
        return c;
    const double first = c[0], range = c[n - 1] - c[0];
    for (double& v : c)
        v = range != 0 ? (v - first) / range * static_cast<double>(n - 1) : 0.0;
    return c;
}

TSingleArray TSimplehistogram::Rescale(int n) const { return AveragedDown<float>(Yvalue, n, false); }

TVector TSimplehistogram::RescaleD(int n) const { return AveragedDown<double>(Yvalue, n, true); }

TSingleArray TSimplehistogram::Map(float, float, int) const { return {}; }

void TSimplehistogram::Shift(int n)
{
    const int c = Count();
    if (c < 2)
        return;
    if (static_cast<int>(Shadow.size()) != c) {
        Shadow = Yvalue;
        fFullShift = 0;
    }
    fFullShift = SaturatedInt(static_cast<int64_t>(fFullShift) + n);
    std::fill(Yvalue.begin(), Yvalue.end(), 0.0);
    for (int i = 0; i < c; ++i) {
        const int64_t j = static_cast<int64_t>(i) + fFullShift;
        if (j >= 0 && j < c)
            Yvalue[j] = Shadow[i];
    }
    GetStats();
    EndUpdate();
}

void TSimplehistogram::SetFullShift(int v) { Shift(SaturatedInt(static_cast<int64_t>(v) - fFullShift)); }

// ---- copies ----------------------------------------------------------------

std::unique_ptr<TSimplehistogram> TSimplehistogram::NewEmpty() const { return std::make_unique<TSimplehistogram>(); }

std::unique_ptr<TSimplehistogram> TSimplehistogram::Clone() const
{
    auto r = NewEmpty();
    r->AssignFrom(*this);
    return r;
}

void TSimplehistogram::AssignFrom(const TSimplehistogram& Source)
{
    scale = Source.scale;
    fstep = Source.fstep;
    halfstep = Source.halfstep;
    delta = Source.delta;
    HistoPoints = Source.HistoPoints;
    Shadow = Source.Shadow;
    fFullShift = Source.fFullShift;
    Indices = Source.Indices; // deep copy: each list has one owner
    xmax = Source.xmax;
    xmin = Source.xmin;
    SumX = Source.SumX;
    Total = Source.Total;
    YSigma = Source.YSigma;
    MaxY = Source.MaxY;
    Xvalue = Source.Xvalue;
    Yvalue = Source.Yvalue;
    Derivative = Source.Derivative;
    ProbMaxInd = Source.ProbMaxInd;
    LeftSigma = Source.LeftSigma;
    RightSigma = Source.RightSigma;
    Tag = Source.Tag;
    col = Source.col;
    row = Source.row;
}
