#include "analysis/New_Haralick.h"

#include "analysis/Imagination.h"
#include "analysis/ParValues.h"

#include <algorithm>
#include <cmath>

namespace {

const QStringList kLevelCounts = {QStringLiteral("2"),  QStringLiteral("4"),  QStringLiteral("8"),
                                  QStringLiteral("16"), QStringLiteral("32"), QStringLiteral("64")};

int LevelShiftOf(int32_t LevelCount) { return std::clamp(8 - IntLog2(LevelCount), 0, 8); }

// The matrix both extractors start from: corners cleared, not normalised.
TDoubleMatrix PreparedGLCM(const uint8_t* M, int Side, int d, int shift)
{
    TDoubleMatrix glcm = BuildGLCM(M, Side, Side, d, shift);
    const size_t L = glcm.size();
    glcm[0][0] = 0;
    glcm[L - 1][L - 1] = 0;
    return glcm;
}

// Sum of f(i, j) over the symmetric L x L matrix: the strict lower triangle
// doubled, plus the diagonal.
template <typename F>
double SymmetricSum(size_t L, F f)
{
    double lower = 0, diagonal = 0;
    for (size_t i = 0; i < L; ++i) {
        for (size_t j = 0; j < i; ++j)
            lower += f(i, j);
        diagonal += f(i, i);
    }
    return 2 * lower + diagonal;
}

double Normalize(TDoubleMatrix& M)
{
    double total = 0;
    for (const TVector& row : M)
        for (double v : row)
            total += v;
    if (total > 0)
        for (TVector& row : M)
            for (double& v : row)
                v /= total;
    return total;
}

double XLogX(double x) { return x > 0 ? x * std::log(x) : 0.0; }

} // namespace

TDoubleMatrix BuildGLCM(const uint8_t* Bytes, int w, int h, int d, int shift)
{
    shift = std::clamp(shift, 0, 8);
    d = std::max(d, 0);
    const int bits = 8 - shift;
    const size_t L = size_t{1} << bits;
    // Cell of a pair: first value's level in the high bits, second's in the low.
    const auto cell = [shift, bits](uint8_t a, uint8_t b) { return static_cast<uint32_t>(((a >> shift) << bits) | (b >> shift)); };
    // Four tables (right and lower pairs of even and of odd columns), so that
    // on flat image areas a count need not wait for the one before.
    const size_t cells = L * L;
    std::vector<uint32_t> tables(4 * cells, 0);
    uint32_t* const right0 = tables.data();
    uint32_t* const down0 = right0 + cells;
    uint32_t* const right1 = down0 + cells;
    uint32_t* const down1 = right1 + cells;
    const int pairedCols = std::max(w - d, 0);
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = Bytes + static_cast<size_t>(y) * static_cast<size_t>(w);
        const uint8_t* right = row + d;
        if (y < h - d) {
            const uint8_t* below = row + static_cast<size_t>(d) * static_cast<size_t>(w);
            int x = 0;
            for (; x + 1 < pairedCols; x += 2) {
                ++right0[cell(row[x], right[x])];
                ++down0[cell(row[x], below[x])];
                ++right1[cell(row[x + 1], right[x + 1])];
                ++down1[cell(row[x + 1], below[x + 1])];
            }
            for (; x < pairedCols; ++x) {
                ++right0[cell(row[x], right[x])];
                ++down0[cell(row[x], below[x])];
            }
            for (; x < w; ++x)
                ++down1[cell(row[x], below[x])];
        } else {
            for (int x = 0; x < pairedCols; ++x)
                ++right0[cell(row[x], right[x])];
        }
    }
    for (size_t k = 0; k < cells; ++k)
        right0[k] += down0[k] + right1[k] + down1[k];
    const uint32_t* const count = right0;

    TDoubleMatrix M(L, TVector(L, 0.0));
    for (size_t i = 0; i < L; ++i) {
        M[i][i] = 2.0 * count[i * L + i];
        for (size_t j = i + 1; j < L; ++j)
            M[i][j] = M[j][i] = static_cast<double>(count[i * L + j]) + count[j * L + i];
    }
    return M;
}

double GLCMCorrelation(TDoubleMatrix& M)
{
    Normalize(M);
    const size_t L = M.size();
    TVector r(L, 0.0), c(L, 0.0);
    for (size_t i = 0; i < L; ++i)
        for (size_t j = 0; j < M[i].size() && j < L; ++j) {
            r[i] += M[i][j];
            c[j] += M[i][j];
        }
    double mx = 0, my = 0;
    for (size_t i = 0; i < L; ++i) {
        mx += i * r[i];
        my += i * c[i];
    }
    double vx = 0, vy = 0;
    for (size_t i = 0; i < L; ++i) {
        vx += (i - mx) * (i - mx) * r[i];
        vy += (i - my) * (i - my) * c[i];
    }
    double R = 0;
    for (size_t i = 0; i < L; ++i)
        for (size_t j = 0; j < M[i].size() && j < L; ++j)
            R += (i - mx) * (j - my) * M[i][j];
    const double s = std::sqrt(vx) * std::sqrt(vy);
    return s != 0 ? R / s : R;
}

std::vector<double> HaralickFeatures(TDoubleMatrix p)
{
    Normalize(p);
    const size_t L = p.size();
    TVector px(L, 0.0), s(2 * L - 1, 0.0), t(L, 0.0);
    for (size_t i = 0; i < L; ++i) {
        for (size_t j = 0; j < L; ++j)
            px[i] += p[i][j];
        for (size_t j = 0; j < i; ++j) {
            s[i + j] += 2 * p[i][j];
            t[i - j] += 2 * p[i][j];
        }
        s[2 * i] += p[i][i];
        t[0] += p[i][i];
    }

    double mu = 0, var = 0, hxn = 0;
    for (size_t i = 0; i < L; ++i)
        mu += i * px[i];
    for (size_t i = 0; i < L; ++i)
        if (px[i] > 0) {
            var += (i - mu) * (i - mu) * px[i];
            hxn += px[i] * std::log(px[i]);
        }

    const auto P = [&p](size_t i, size_t j) { return p[i][j]; };
    const double asm_ = SymmetricSum(L, [&](size_t i, size_t j) { return P(i, j) * P(i, j); });
    const double ij = SymmetricSum(L, [&](size_t i, size_t j) { return static_cast<double>(i * j) * P(i, j); });
    const double idm = SymmetricSum(L, [&](size_t i, size_t j) {
        const double k = static_cast<double>(i) - static_cast<double>(j);
        return P(i, j) / (1 + k * k);
    });
    const double hxy = -SymmetricSum(L, [&](size_t i, size_t j) { return XLogX(P(i, j)); });
    const double hxy1 = -SymmetricSum(L, [&](size_t i, size_t j) {
        return P(i, j) > 0 ? P(i, j) * std::log(px[i] * px[j]) : 0.0;
    });
    double hxy2 = 0;
    for (size_t i = 0; i < L; ++i)
        for (size_t j = 0; j < L; ++j)
            if (px[i] > 0 && px[j] > 0)
                hxy2 -= XLogX(px[i] * px[j]);

    double contrast = 0, diffAverage = 0, diffEntropy = 0;
    for (size_t k = 0; k < t.size(); ++k) {
        contrast += static_cast<double>(k * k) * t[k];
        diffAverage += k * t[k];
        diffEntropy -= XLogX(t[k]);
    }
    double diffVariance = 0;
    for (size_t k = 0; k < t.size(); ++k)
        diffVariance += (k - diffAverage) * (k - diffAverage) * t[k];

    double sumAverage = 0, sumEntropy = 0;
    for (size_t k = 0; k < s.size(); ++k) {
        sumAverage += k * s[k];
        sumEntropy -= XLogX(s[k]);
    }
    double sumVariance = 0;
    for (size_t k = 0; k < s.size(); ++k)
        sumVariance += (k - sumAverage) * (k - sumAverage) * s[k];

    return {
        asm_,
        contrast,
        var > 0 ? (ij - mu * mu) / var : ij,
        var,
        idm,
        sumAverage,
        sumVariance,
        sumEntropy,
        hxy,
        diffVariance,
        diffEntropy,
        hxn != 0 ? (hxy - hxy1) / hxn : 0.0,
        std::sqrt(1 - std::exp(-2 * std::abs(hxy2 - hxy))),
    };
}

// ---------------------------------------------------------------------------
// THaralick

uint64_t THaralick::FeatureID() const { return FeatureIDFromText(QStringLiteral("Haralick")); }

QString THaralick::ParName(int n) const
{
    if (n == 0)
        return QStringLiteral("Distance");
    if (n == 1)
        return QStringLiteral("Number of Levels");
    return TFeatureExtractor::ParName(n);
}

std::optional<QStringList> THaralick::ParValueList(int n) const
{
    if (n == 1)
        return kLevelCounts;
    return std::nullopt;
}

QVariant THaralick::GetParValue(int n) const
{
    if (n == 0)
        return Dist;
    if (n == 1)
        return LevelCount;
    return QVariant();
}

void THaralick::StoreParValue(int n, const QVariant& Value)
{
    if (n == 0)
        Dist = ParToInt(Value);
    else if (n == 1)
        LevelCount = ParToInt(Value);
}

bool THaralick::Init(int Side)
{
    const bool ok = TFeatureExtractor::Init(Side);
    if (ok)
        LevelShift = LevelShiftOf(LevelCount);
    return ok;
}

void THaralick::Extraction(const uint8_t* M, TFeatureData& Data) const
{
    Data.Data = HaralickFeatures(PreparedGLCM(M, Width(), Dist, LevelShift));
}

// ---------------------------------------------------------------------------
// TPixelCorrelation

uint64_t TPixelCorrelation::FeatureID() const { return FeatureIDFromText(QStringLiteral("GLCMCorr")); }
QString TPixelCorrelation::FeatureName() const { return QStringLiteral("Pixel Correlation"); }

QString TPixelCorrelation::ParName(int n) const
{
    switch (n) {
    case 0:
        return QStringLiteral("Max distance");
    case 1:
        return QStringLiteral("Distance Step");
    case 2:
        return QStringLiteral("Grey levels");
    }
    return TFeatureExtractor::ParName(n);
}

std::optional<QStringList> TPixelCorrelation::ParValueList(int n) const
{
    if (n == 2)
        return kLevelCounts;
    return std::nullopt;
}

QVariant TPixelCorrelation::GetParValue(int n) const
{
    switch (n) {
    case 0:
        return Dist;
    case 1:
        return Step;
    case 2:
        return LevelCount;
    }
    return QVariant();
}

QString TPixelCorrelation::ParRefusal(int n, const QVariant& Value) const
{
    // One matrix and one stored value per distance: beyond the bound the
    // vector alone could take gigabytes, and every distance beyond the image
    // side gives an empty matrix anyway.
    if (n != 0)
        return QString();
    const int32_t d = ParToInt(Value);
    if (d <= MaxDist)
        return QString();
    return QStringLiteral("\"%1\" of %2 is %3; at most %4 is allowed")
        .arg(ParName(0), GetFeatureName())
        .arg(d)
        .arg(MaxDist);
}

void TPixelCorrelation::StoreParValue(int n, const QVariant& Value)
{
    switch (n) {
    case 0:
        Dist = ParToInt(Value);
        break;
    case 1:
        Step = ParToInt(Value);
        break;
    case 2:
        LevelCount = ParToInt(Value);
        break;
    }
}

int TPixelCorrelation::ExpectedSize() const
{
    if (Step <= 0)
        return 0;
    const int64_t dist = std::max(Dist, 0);
    return static_cast<int>((Step + dist - 1) / Step);
}

bool TPixelCorrelation::Init(int Side)
{
    const bool ok = TFeatureExtractor::Init(Side);
    if (ok)
        LevelShift = LevelShiftOf(LevelCount);
    return ok;
}

void TPixelCorrelation::Extraction(const uint8_t* M, TFeatureData& Data) const
{
    if (Step == 0)
        return;
    Data.Data.assign(static_cast<size_t>(ExpectedSize()), 0.0);
    int64_t d = 1;
    for (double& value : Data.Data) {
        if (d > Dist)
            break;
        TDoubleMatrix glcm = PreparedGLCM(M, Width(), static_cast<int>(d), LevelShift);
        value = GLCMCorrelation(glcm);
        d += Step;
    }
}
