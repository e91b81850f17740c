#include "numerics/Metrics.h"

#include "runtime/ArrayUtils.h"

#include <algorithm>
#include <cmath>

uint8_t DistanceKind = 0;

namespace {
size_t Shorter(const TVector& a, const TVector& b) { return std::min(a.size(), b.size()); }

// Equal within the run-time library's default single-precision tolerance.
bool SameSingle(float a, float b)
{
    const double resolution = 1e-4;
    const double eps = std::max(std::min(std::fabs(double(a)), std::fabs(double(b))) * resolution, resolution);
    return std::fabs(double(a) - double(b)) <= eps;
}

TVector ScaledByAbsSum(const TVector& v)
{
    double s = 0;
    for (double x : v)
        s += std::fabs(x);
    TVector r(v);
    if (s != 0)
        for (double& x : r)
            x /= s;
    return r;
}
} // namespace

double EuclideanDistance(const TVector& a, const TVector& b)
{
    double s = 0;
    for (size_t i = 0, n = Shorter(a, b); i < n; ++i)
        s += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(s);
}

double RelativeEuclideanDistance(const TVector& a, const TVector& b)
{
    const double d = EuclideanDistance(a, b);
    if (d > 0) {
        double s = 0;
        for (size_t i = 0, n = Shorter(a, b); i < n; ++i)
            s += (a[i] + b[i]) * (a[i] + b[i]);
        return d / std::sqrt(s);
    }
    return d;
}

double EarthMoverDistance(const TVector& a, const TVector& b)
{
    if (a.empty())
        return 0;
    const TVector A = ScaledByAbsSum(a), B = ScaledByAbsSum(b);
    double sa = 0, sb = 0, r = 0;
    for (size_t i = 0, n = Shorter(A, B); i < n; ++i) {
        sa += A[i];
        sb += B[i];
        r += std::fabs(sa - sb);
    }
    return r;
}

double KolmogorovSmirnovDistance(const TVector& a, const TVector& b)
{
    const TVector A = NormalizeL1(a), B = NormalizeL1(b);
    double sa = 0, sb = 0, r = 0;
    for (size_t i = 0, n = Shorter(A, B); i < n; ++i) {
        sa += A[i];
        sb += B[i];
        r = std::max(r, std::fabs(sa - sb));
    }
    return r;
}

double KullbackLeiblerDistance(const TVector& a, const TVector& b)
{
    const TVector A = NormalizeL1(a), B = NormalizeL1(b);
    double r = 0;
    for (size_t i = 0, n = Shorter(A, B); i < n; ++i)
        if (A[i] > 0 && B[i] > 0)
            r += A[i] * std::log2(A[i] / B[i]);
    return r;
}

double SelectedDistance(const TVector& a, const TVector& b)
{
    switch (DistanceKind) {
    case 1:
        return RelativeEuclideanDistance(a, b);
    case 2:
        return EarthMoverDistance(a, b);
    case 3:
        return KolmogorovSmirnovDistance(a, b);
    case 4:
        return KullbackLeiblerDistance(a, b);
    default:
        return EuclideanDistance(a, b);
    }
}

double PointLineDistance(const TPointF& P1, const TPointF& P2, const TPointF& P)
{
    const double x1 = P1.X, y1 = P1.Y, x2 = P2.X, y2 = P2.Y, px = P.X, py = P.Y;
    if (SameSingle(P1.X, P2.X) && SameSingle(P1.Y, P2.Y))
        return std::hypot(px - x1, py - y1);
    return ((y2 - y1) * px - (x2 - x1) * py + x2 * y1 - y2 * x1) / std::sqrt((y2 - y1) * (y2 - y1) + (x2 - x1) * (x2 - x1));
}
