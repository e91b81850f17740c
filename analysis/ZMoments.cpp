#include "analysis/ZMoments.h"

#include "analysis/ParValues.h"
#include "analysis/fft.h"

#include <algorithm>
#include <cmath>

TDoubleMatrix ZernikeRadialTable(double rho, int N)
{
    if (N < 0)
        return {};
    // F[n][m] for every m = 0 .. N + 1; zero where n - m is odd or m > n.
    const size_t width = static_cast<size_t>(N) + 2;
    std::vector<double> F((static_cast<size_t>(N) + 1) * width, 0.0);
    const auto at = [&F, width](int n, int m) -> double& { return F[static_cast<size_t>(n) * width + static_cast<size_t>(m)]; };
    at(0, 0) = 1;
    for (int n = 1; n <= N; ++n)
        for (int m = n % 2; m <= n; m += 2)
            at(n, m) = rho * (at(n - 1, std::abs(m - 1)) + at(n - 1, m + 1)) - (n >= 2 ? at(n - 2, m) : 0.0);

    TDoubleMatrix table(static_cast<size_t>(N) + 1);
    for (int n = 0; n <= N; ++n)
        for (int m = n % 2; m <= n; m += 2)
            table[static_cast<size_t>(n)].push_back(at(n, m));
    return table;
}

// ---------------------------------------------------------------------------
// TMomentExtractor

void TMomentExtractor::NtoPQ(int n, int& p, int& q)
{
    // Integer square root of 8n + 9, so large n are not at the mercy of rounding.
    const int64_t x = 8 * static_cast<int64_t>(n) + 9;
    int64_t r = static_cast<int64_t>(std::sqrt(static_cast<double>(x)));
    while (r * r > x)
        --r;
    while ((r + 1) * (r + 1) <= x)
        ++r;
    p = static_cast<int>((r - 1) / 2);
    q = static_cast<int>(n - static_cast<int64_t>(p) * (p + 1) / 2 + 1);
}

QString TMomentExtractor::ParName(int n) const
{
    return n == 0 ? QStringLiteral("Order") : TFeatureExtractor::ParName(n);
}

QVariant TMomentExtractor::ParMin(int n) const { return n == 0 ? QVariant(1) : QVariant(); }
QVariant TMomentExtractor::ParMax(int n) const { return n == 0 ? QVariant(100) : QVariant(); }
QVariant TMomentExtractor::ParDefault(int n) const { return n == 0 ? QVariant(1) : QVariant(); }

QVariant TMomentExtractor::GetParValue(int n) const { return n == 0 ? QVariant(frank) : QVariant(); }

void TMomentExtractor::StoreParValue(int n, const QVariant& Value)
{
    if (n != 0)
        return;
    const int32_t v = ParToInt(Value);
    if (v != frank) {
        frank = v;
        fWidth = 0;
    }
}

std::vector<TMomentExtractor::TPair> TMomentExtractor::Pairs(int N) const
{
    std::vector<TPair> pairs;
    for (int n = 1; n <= N; ++n) {
        int k = 0;
        for (int m = fPseudo ? 0 : n % 2; m <= n; m += fPseudo ? 1 : 2)
            pairs.push_back({n, m, k++});
    }
    return pairs;
}

int TMomentExtractor::UsableOrder() const { return std::max(0, std::min(frank, Width() / 2 - 1)); }

int TMomentExtractor::ExpectedSize() const
{
    // 100 is the largest order the parameter allows.
    const int N = Width() > 0 ? UsableOrder() : std::clamp(frank, 0, 100);
    const int64_t triangle = static_cast<int64_t>(N + 1) * (N + 2) / 2;
    if (fPseudo)
        return static_cast<int>(triangle - 1);
    return static_cast<int>(N / 2 + (triangle - N / 2 - 1) / 2);
}

bool TMomentExtractor::Init(int Side)
{
    const bool ok = TFeatureExtractor::Init(Side);
    // Checking the order may have cleared the width.
    fWidth = Side;
    if (ok && (Side != fTableWidth || frank != fTableOrder))
        BuildTables();
    return ok;
}

void TMomentExtractor::BuildTables()
{
    const int W = Width();
    CToR = std::make_unique<TCircleToRect>(W, W, W, W / 2, true);
    const int radii = std::max(W / 2 - 1, 0);
    const int N = UsableOrder();
    const std::vector<TPair> pairs = Pairs(N);
    Rtab.assign(pairs.size() * static_cast<size_t>(radii), 0.0);
    for (int i = 1; i <= radii; ++i) {
        const TDoubleMatrix table = RadialTable(CToR->Radius()[static_cast<size_t>(i)], N);
        for (size_t k = 0; k < pairs.size(); ++k)
            Rtab[k * static_cast<size_t>(radii) + static_cast<size_t>(i - 1)] =
                table[static_cast<size_t>(pairs[k].n)][static_cast<size_t>(pairs[k].k)];
    }
    fTableWidth = W;
    fTableOrder = frank;
}

void TMomentExtractor::Extraction(const uint8_t* M, TFeatureData& Data) const
{
    const int W = Width();
    if (frank <= 0 || !CToR || W <= 0 || W != fTableWidth || frank != fTableOrder)
        return;
    const TDoubleMatrix P = CToR->CircleToRectM(M);
    double total = 0;
    for (const TVector& row : P)
        for (double v : row)
            total += v;

    // Angular frequencies 0 .. N of every radius but the centre, by frequency.
    const int N = UsableOrder();
    const size_t radii = static_cast<size_t>(std::max(W / 2 - 1, 0));
    const int e = IntLog2(W);
    std::vector<double> re(static_cast<size_t>(N + 1) * radii), im(re.size());
    TVector rowRe, rowIm;
    for (size_t i = 1; i <= radii; ++i) {
        rowRe = P[i];
        rowIm.assign(rowRe.size(), 0.0);
        ComplexFFT(rowRe.data(), rowIm.data(), e, true);
        for (int m = 0; m <= N; ++m) {
            re[static_cast<size_t>(m) * radii + i - 1] = rowRe[static_cast<size_t>(m)];
            im[static_cast<size_t>(m) * radii + i - 1] = rowIm[static_cast<size_t>(m)];
        }
    }

    const std::vector<TPair> pairs = Pairs(N);
    Data.Data.assign(pairs.size(), 0.0);
    for (size_t k = 0; k < pairs.size(); ++k) {
        const double* r = Rtab.data() + k * radii;
        const double* xr = re.data() + static_cast<size_t>(pairs[k].m) * radii;
        const double* xi = im.data() + static_cast<size_t>(pairs[k].m) * radii;
        double A = 0, B = 0;
        for (size_t i = 0; i < radii; ++i) {
            A += r[i] * xr[i];
            B += r[i] * xi[i];
        }
        const double n1 = pairs[k].n + 1;
        double v;
        if (fPseudo)
            v = n1 * std::sqrt(A * A + B * B);
        else
            v = pairs[k].m != 0 ? 2 * n1 * std::sqrt(A * A + B * B) : n1 * std::abs(A);
        Data.Data[k] = total != 0 ? v / total : v;
    }
}

// ---------------------------------------------------------------------------
// TZernike

uint64_t TZernike::FeatureID() const { return FeatureIDFromText(QStringLiteral("Zernike ")); }
QString TZernike::FeatureName() const { return QStringLiteral("Zernike Moments"); }
