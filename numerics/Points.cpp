#include "numerics/Points.h"

#include "numerics/optim.h"
#include "runtime/Rounding.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
// Zero within the run-time library's default double tolerance.
bool IsZeroDefault(double v) { return std::fabs(v) <= 1e-12; }
} // namespace

QPoint TPointDouble::Round() const { return QPoint(RoundToInt(X), RoundToInt(Y)); }

double TPointDouble::Dist(const TPointDouble& p) const
{
    double dx = std::fabs(X - p.X);
    double dy = std::fabs(Y - p.Y);
    if (dx < dy)
        std::swap(dx, dy);
    if (dx == 0)
        return 0;
    const double r = dy / dx;
    return dx * std::sqrt(1 + r * r);
}

TPointDouble TPointDouble::Shift(double NewOX, double NewOY) const { return PointDouble(X - NewOX, Y - NewOY); }

double PositiveAngle(double Y, double X)
{
    double phi = std::atan2(Y, X);
    if (phi < 0)
        phi += 2 * std::numbers::pi;
    // A tiny negative angle rounds up to 2 pi itself.
    if (phi >= 2 * std::numbers::pi)
        phi = 0;
    return phi;
}

TPointDouble TPointDouble::Polar() const
{
    return PointDouble(PointDouble(0, 0).Dist(*this), PositiveAngle(Y, X));
}

TPointDouble TPointDouble::Turn(double alfa) const
{
    const double c = std::cos(alfa), s = std::sin(alfa);
    return PointDouble(X * c - Y * s, X * s + Y * c);
}

TPointDouble PointDouble(double X, double Y) { return TPointDouble(0, X, Y); }

TPointDouble operator+(const TPointDouble& a, const TPointDouble& b) { return PointDouble(a.X + b.X, a.Y + b.Y); }
TPointDouble operator-(const TPointDouble& a, const TPointDouble& b) { return PointDouble(a.X - b.X, a.Y - b.Y); }

TPointF operator+(const TPointDouble& a, const TPointF& b)
{
    return {static_cast<float>(a.X + b.X), static_cast<float>(a.Y + b.Y)};
}
TPointF operator+(const TPointF& a, const TPointDouble& b)
{
    return {static_cast<float>(a.X + b.X), static_cast<float>(a.Y + b.Y)};
}
TPointF operator-(const TPointDouble& a, const TPointF& b)
{
    return {static_cast<float>(a.X - b.X), static_cast<float>(a.Y - b.Y)};
}
TPointF operator-(const TPointF& a, const TPointDouble& b)
{
    return {static_cast<float>(a.X - b.X), static_cast<float>(a.Y - b.Y)};
}

TPointDouble operator*(double d, const TPointDouble& p) { return PointDouble(d * p.X, d * p.Y); }
TPointDouble operator/(const TPointDouble& p, double d) { return PointDouble(p.X / d, p.Y / d); }
bool operator==(const TPointDouble& a, const TPointDouble& b) { return a.X == b.X && a.Y == b.Y; }

int TPointDoubleList::Add(double x, double y) { return Add(x, y, 0); }

int TPointDoubleList::Add(double x, double y, int32_t index)
{
    push_back(TPointDouble(index, x, y));
    return static_cast<int>(size()) - 1;
}

int TPointDoubleList::AddPolar(double R, double PHI) { return Add(R * std::cos(PHI), R * std::sin(PHI)); }

double TPointDoubleList::MinX() const
{
    if (empty())
        return 0;
    double m = front().X;
    for (const auto& p : *this)
        m = std::min(m, p.X);
    return m;
}

double TPointDoubleList::MinY() const
{
    if (empty())
        return 0;
    double m = front().Y;
    for (const auto& p : *this)
        m = std::min(m, p.Y);
    return m;
}

TVector TPointDoubleList::XAsVector() const
{
    TVector v;
    v.reserve(size());
    for (const auto& p : *this)
        v.push_back(p.X);
    return v;
}

TVector TPointDoubleList::YAsVector() const
{
    TVector v;
    v.reserve(size());
    for (const auto& p : *this)
        v.push_back(p.Y);
    return v;
}

TVector TPointDoubleList::PhiAsVector() const
{
    TVector v;
    v.reserve(size());
    for (const auto& p : *this)
        v.push_back(PositiveAngle(p.Y, p.X));
    return v;
}

void TPointDoubleList::SortByIndex()
{
    std::stable_sort(begin(), end(), [](const TPointDouble& a, const TPointDouble& b) { return a.Index < b.Index; });
}

TPointDouble TPointDoubleList::FindByIndex(int32_t n) const
{
    for (const auto& p : *this)
        if (p.Index == n)
            return p;
    return TPointDouble(-1, 0, 0);
}

std::vector<TPointF> TPointDoubleList::AsPointFList() const
{
    std::vector<TPointF> r;
    r.reserve(size());
    for (const auto& p : *this)
        r.push_back({static_cast<float>(p.X), static_cast<float>(p.Y)});
    return r;
}

double TPointDoubleList::FuncNVar(const TVector& x) const
{
    double sum = 0;
    for (const auto& p : *this) {
        const double r = (p.X - x[0]) * (p.X - x[0]) + (p.Y - x[1]) * (p.Y - x[1]) - x[2];
        sum += r * r;
    }
    return sum;
}

void TPointDoubleList::Derivative(const TFuncNVar&, const TVector& X, int, int, TVector& G) const
{
    if (G.size() < 3)
        G.resize(3);
    G[0] = G[1] = G[2] = 0;
    for (const auto& p : *this) {
        const double r = (p.X - X[0]) * (p.X - X[0]) + (p.Y - X[1]) * (p.Y - X[1]) - X[2];
        G[0] += 4 * r * (X[0] - p.X);
        G[1] += 4 * r * (X[1] - p.Y);
        G[2] -= 2 * r;
    }
}

double Circumradius(const TPointDouble& P0, const TPointDouble& P1, const TPointDouble& P2, TPointDouble& Centre)
{
    const double x0 = P0.X, y0 = P0.Y, x1 = P1.X, y1 = P1.Y, x2 = P2.X, y2 = P2.Y;
    const double detF = 2 * ((y2 - y0) * (x0 - x1) - (y1 - y0) * (x0 - x2));
    const double detG = 2 * ((x2 - x0) * (y0 - y1) - (x1 - x0) * (y0 - y2));
    if (IsZeroDefault(detF) || IsZeroDefault(detG))
        return 0;
    // Circle x^2 + y^2 + 2gx + 2fy + c = 0 through the three points.
    const double sx02 = x0 * x0 - x2 * x2, sy02 = y0 * y0 - y2 * y2;
    const double sx10 = x1 * x1 - x0 * x0, sy10 = y1 * y1 - y0 * y0;
    const double f = ((sx02 + sy02) * (x0 - x1) + (sx10 + sy10) * (x0 - x2)) / detF;
    const double g = ((sx02 + sy02) * (y0 - y1) + (sx10 + sy10) * (y0 - y2)) / detG;
    const double c = -x0 * x0 - y0 * y0 - 2 * g * x0 - 2 * f * y0;
    const double r2 = g * g + f * f - c;
    if (r2 < 0)
        return 0;
    Centre = PointDouble(-g, -f);
    return std::sqrt(r2);
}

double TPointDoubleList::Radius(TPointDouble& p0) const
{
    if (size() < 3)
        return 0;
    TPointDouble centre = p0;
    const double r3 = Circumradius((*this)[0], (*this)[1], (*this)[2], centre);
    if (size() == 3) {
        if (r3 > 0) {
            p0.X = centre.X;
            p0.Y = centre.Y;
        }
        return r3;
    }
    // The third parameter is the squared radius.
    TVector x{p0.X, p0.Y, r3 * r3};
    TDoubleMatrix H;
    double fmin = 0;
    const TFuncNVar func = [this](const TVector& v) { return FuncNVar(v); };
    const TGradient grad = [this](const TFuncNVar& f, const TVector& v, int lb, int ub, TVector& g) {
        Derivative(f, v, lb, ub, g);
    };
    if (MinimizeBFGS(func, grad, x, 0, 2, 100, 1e-6, fmin, H) != OptimOk || !(x[2] >= 0))
        return 0;
    p0.X = x[0];
    p0.Y = x[1];
    return std::sqrt(x[2]);
}
