#include "analysis/Imagination.h"

#include "analysis/ParValues.h"
#include "runtime/ArrayUtils.h"
#include "runtime/Rounding.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

uint8_t ToByte(double v) { return static_cast<uint8_t>(std::clamp<int64_t>(RoundHalfEven(v), 0, 255)); }

// Lower neighbour, upper neighbour and the coordinate itself, kept inside 0 .. size - 1.
void Neighbours(double& v, int size, int& lo, int& hi)
{
    lo = static_cast<int>(std::floor(v));
    if (lo < 0) {
        lo = 0;
        hi = std::min(1, size - 1);
        v = 0;
    } else if (lo >= size - 1) {
        lo = hi = size - 1;
        v = size - 1;
    } else {
        hi = lo + 1;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// TCircleToRect

TCircleToRect::TCircleToRect(int Circlewidth, int CircleHeight, int SqrWidth, int SqrHeight, bool TimesR)
    : fCWidth(Circlewidth), fCHeight(CircleHeight), fSWidth(SqrWidth), fSHeight(SqrHeight)
{
    if (fCWidth <= 0 || fCHeight <= 0 || fSWidth <= 0 || fSHeight <= 0) {
        fSWidth = fSHeight = 0;
        return;
    }
    const double cx = (Circlewidth - 1) / 2.0, cy = (CircleHeight - 1) / 2.0;
    const double g = std::min(cx, cy);
    fMap.resize(static_cast<size_t>(SqrWidth) * static_cast<size_t>(SqrHeight));
    fRadius.resize(static_cast<size_t>(SqrHeight));
    for (int i = 0; i < SqrHeight; ++i) {
        // One row has no radius step: it is the centre.
        const double rho = SqrHeight > 1 ? static_cast<double>(i) / (SqrHeight - 1) : 0.0;
        fRadius[static_cast<size_t>(i)] = rho;
        const double v = TimesR ? rho : 1.0;
        for (int j = 0; j < SqrWidth; ++j) {
            const double theta = 2 * std::numbers::pi * j / SqrWidth;
            double x = cx + g * rho * std::cos(theta);
            double y = cy - g * rho * std::sin(theta);
            int k, k1, l, l1;
            Neighbours(x, Circlewidth, k, k1);
            Neighbours(y, CircleHeight, l, l1);
            const double fx = x - k, fy = y - l;
            TInterpolationNode& node = fMap[static_cast<size_t>(i) * static_cast<size_t>(SqrWidth) + static_cast<size_t>(j)];
            node.LT = k + Circlewidth * l;
            node.RT = k1 + Circlewidth * l;
            node.LB = k + Circlewidth * l1;
            node.RB = k1 + Circlewidth * l1;
            node.Clt = (1 - fx) * (1 - fy) * v;
            node.Crt = fx * (1 - fy) * v;
            node.Clb = (1 - fx) * fy * v;
            node.Crb = fx * fy * v;
        }
    }
}

namespace {
inline double Sample(const TInterpolationNode& n, const uint8_t* src)
{
    return n.Clt * src[n.LT] + n.Crt * src[n.RT] + n.Clb * src[n.LB] + n.Crb * src[n.RB];
}
} // namespace

void TCircleToRect::CircleToRect(const uint8_t* src, uint8_t* dst) const
{
    for (size_t k = 0; k < fMap.size(); ++k)
        dst[k] = ToByte(Sample(fMap[k], src));
}

void TCircleToRect::CircleToRect(uint8_t* srcdst) const
{
    const std::vector<uint8_t> src(srcdst, srcdst + fMap.size());
    CircleToRect(src.data(), srcdst);
}

TDoubleMatrix TCircleToRect::CircleToRectM(const uint8_t* src) const
{
    TDoubleMatrix m(static_cast<size_t>(fSHeight), TVector(static_cast<size_t>(fSWidth)));
    const TInterpolationNode* node = fMap.data();
    for (TVector& row : m)
        for (double& v : row)
            v = Sample(*node++, src);
    return m;
}

// ---------------------------------------------------------------------------
// Profiles

double CumulativeCut(const std::vector<int32_t>& Profile, double fraction)
{
    const int n = static_cast<int>(Profile.size());
    double total = 0;
    for (int32_t p : Profile)
        total += p;
    const double c = total * (1 - fraction) / 2;

    int j = 0;
    double s = 0;
    while (j < n && c > s)
        s += Profile[static_cast<size_t>(j++)];
    double left = 0;
    if (!(j < 2 || j > n - 1 || Profile[static_cast<size_t>(j - 1)] < 1))
        left = j - 1 - (s - c) / Profile[static_cast<size_t>(j - 1)];

    int i = n - 1;
    s = 0;
    while (i > 0 && c > s)
        s += Profile[static_cast<size_t>(i--)];
    double right = n - 1;
    if (!(i < 0 || i > n - 2 || Profile[static_cast<size_t>(i + 1)] < 1))
        right = i + 1 + (s - c) / Profile[static_cast<size_t>(i + 1)];

    return (left + right) / 2;
}

void ProfileSums(const uint8_t* Bytes, int Side, std::vector<int32_t>& Columns, std::vector<int32_t>& Rows,
                 int threshold)
{
    const size_t side = static_cast<size_t>(std::max(Side, 0));
    Columns.assign(side, 0);
    Rows.assign(side, 0);
    for (size_t y = 0; y < side; ++y) {
        const uint8_t* row = Bytes + y * side;
        for (size_t x = 0; x < side; ++x)
            if (row[x] >= threshold) {
                Columns[x] += row[x];
                Rows[y] += row[x];
            }
    }
}

int IntLog2(int32_t x) { return std::bit_width(static_cast<uint32_t>(x)) - 1; }

// ---------------------------------------------------------------------------
// TStandardImage

uint64_t TStandardImage::FeatureID() const { return FeatureIDFromText(QStringLiteral("STANDARD")); }
QString TStandardImage::FeatureName() const { return QStringLiteral("Size Equalizer"); }

QString TStandardImage::ParName(int n) const
{
    switch (n) {
    case 0:
        return QStringLiteral("Percent of total intensity");
    case 1:
        return QStringLiteral("Threshold");
    case 2:
        return QStringLiteral("Keep Center");
    }
    return TFeatureExtractor::ParName(n);
}

TParType TStandardImage::ParType(int n) const { return n == 2 ? ptBoolean : ptInteger; }

QVariant TStandardImage::ParMin(int n) const { return n == 0 || n == 1 ? QVariant(1) : QVariant(); }

QVariant TStandardImage::ParMax(int n) const
{
    if (n == 0)
        return 100;
    if (n == 1)
        return 255;
    return QVariant();
}

QVariant TStandardImage::ParDefault(int n) const
{
    switch (n) {
    case 0:
        return 95;
    case 1:
        return 1;
    case 2:
        return true;
    }
    return QVariant();
}

QVariant TStandardImage::GetParValue(int n) const
{
    switch (n) {
    case 0:
        return RoundToInt(std::clamp(fraction * 100, double(INT_MIN), double(INT_MAX)));
    case 1:
        return thresh;
    case 2:
        return Centered;
    }
    return QVariant();
}

void TStandardImage::StoreParValue(int n, const QVariant& Value)
{
    switch (n) {
    case 0:
        fraction = ParToDouble(Value) / 100;
        break;
    case 1:
        thresh = ParToInt(Value);
        break;
    case 2:
        Centered = ParToBool(Value);
        break;
    }
}

void TStandardImage::Filter(uint8_t* M) const
{
    const int S = Width();
    if (S <= 0 || !std::isfinite(fraction))
        return;
    std::vector<int32_t> columns, rows;
    ProfileSums(M, S, columns, rows, thresh);
    double cx, cy;
    if (Centered) {
        cx = cy = S / 2.0;
    } else {
        cx = CumulativeCut(columns, fraction);
        cy = CumulativeCut(rows, fraction);
    }

    // Intensity by whole distance from the centre.
    std::vector<int64_t> radial(static_cast<size_t>(RoundToInt(std::sqrt(2.0) * S + 1)), 0);
    int64_t total = 0;
    for (int y = 0; y < S; ++y) {
        const uint8_t* row = M + static_cast<size_t>(y) * static_cast<size_t>(S);
        for (int x = 0; x < S; ++x) {
            if (row[x] < thresh)
                continue;
            const size_t bin = static_cast<size_t>(RoundHalfEven(std::sqrt((y - cy) * (y - cy) + (x - cx) * (x - cx))));
            if (bin < radial.size())
                radial[bin] += row[x];
            total += row[x];
        }
    }

    const int64_t target = RoundHalfEven(static_cast<double>(total) * fraction);
    int64_t sum = 0;
    size_t r = 0;
    while (sum < target && r < radial.size())
        sum += radial[r++];
    if (r == 0 || r >= static_cast<size_t>(S / 2))
        return;

    const double k = 2.0 * static_cast<double>(r) / S, m = (S - 1) / 2.0;
    std::vector<uint8_t> zoomed(static_cast<size_t>(S) * static_cast<size_t>(S));
    for (int y = 0; y < S; ++y)
        for (int x = 0; x < S; ++x)
            zoomed[static_cast<size_t>(y) * static_cast<size_t>(S) + static_cast<size_t>(x)] =
                ToByte(BilinearByte(M, S, cx + (x - m) * k, cy + (y - m) * k, 0));
    std::memcpy(M, zoomed.data(), zoomed.size());
}

// ---------------------------------------------------------------------------
// TRoundToSquare

uint64_t TRoundToSquare::FeatureID() const { return FeatureIDFromText(QStringLiteral("ROUNDSQR")); }
QString TRoundToSquare::FeatureName() const { return QStringLiteral("Round To SQR"); }

bool TRoundToSquare::Init(int Side)
{
    const bool ok = TFeatureExtractor::Init(Side);
    sc = std::make_unique<TCircleToRect>(Side, Side, Side, Side, false);
    return ok;
}

void TRoundToSquare::Filter(uint8_t* M) const
{
    if (sc)
        sc->CircleToRect(M);
}
