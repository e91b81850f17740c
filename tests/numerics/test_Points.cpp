#include "numerics/Points.h"

#include "runtime/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

using std::numbers::pi;

TEST(PointDouble, Arithmetic)
{
    const TPointDouble a(7, 1.5, -2), b(9, 0.25, 4);
    const TPointDouble sum = a + b, diff = a - b, scaled = 2.0 * a, divided = a / 4;
    EXPECT_EQ(sum.X, 1.75);
    EXPECT_EQ(sum.Y, 2);
    EXPECT_EQ(diff.X, 1.25);
    EXPECT_EQ(diff.Y, -6);
    EXPECT_EQ(scaled.X, 3);
    EXPECT_EQ(scaled.Y, -4);
    EXPECT_EQ(divided.X, 0.375);
    EXPECT_EQ(divided.Y, -0.5);
    // Equality ignores the index.
    EXPECT_TRUE(a == TPointDouble(0, 1.5, -2));
    EXPECT_FALSE(a == b);

    const TPointF f = a + TPointF{0.1f, 0.2f};
    EXPECT_EQ(f.X, static_cast<float>(1.5 + 0.1f));
    EXPECT_EQ(f.Y, static_cast<float>(-2 + 0.2f));
    const TPointF g = TPointF{1, 1} - a;
    EXPECT_EQ(g.X, -0.5f);
    EXPECT_EQ(g.Y, 3.0f);

    TPointDouble c{};
    c.Assign(3, 4, 5);
    EXPECT_EQ(c.Index, 3);
    EXPECT_EQ(c.Shift(1, 10).X, 3);
    EXPECT_EQ(c.Shift(1, 10).Y, -5);
}

TEST(PointDouble, RoundsHalvesToEven)
{
    const QPoint p = PointDouble(2.5, -3.5);
    EXPECT_EQ(p, QPoint(2, -4));
    EXPECT_EQ(PointDouble(0.5, 1.5).Round(), QPoint(0, 2));
    EXPECT_THROW(PointDouble(std::numeric_limits<double>::quiet_NaN(), 0).Round(), Exception);
}

TEST(PointDouble, ComplexBothWays)
{
    const std::complex<double> z = PointDouble(1, -2);
    EXPECT_EQ(z, std::complex<double>(1, -2));
    const TPointDouble p = std::complex<double>(3, 4);
    EXPECT_EQ(p.X, 3);
    EXPECT_EQ(p.Y, 4);
}

TEST(PointDouble, DistanceWithoutOverflow)
{
    EXPECT_EQ(PointDouble(0, 0).Dist(PointDouble(3, 4)), 5);
    EXPECT_EQ(PointDouble(1, 1).Dist(PointDouble(1, 1)), 0);
    EXPECT_DOUBLE_EQ(PointDouble(-1e300, 0).Dist(PointDouble(1e300, 1e300)), std::sqrt(5.0) * 1e300);
}

TEST(PointDouble, PolarAnglesLieInZeroToTwoPi)
{
    const struct {
        double x, y, r, phi;
    } cases[] = {{1, 0, 1, 0}, {0, 1, 1, pi / 2}, {-2, 0, 2, pi}, {0, -1, 1, 3 * pi / 2}, {1, -1, std::sqrt(2.0), 7 * pi / 4}};
    for (const auto& c : cases) {
        const TPointDouble p = PointDouble(c.x, c.y).Polar();
        EXPECT_DOUBLE_EQ(p.X, c.r) << c.x << "," << c.y;
        EXPECT_DOUBLE_EQ(p.Y, c.phi) << c.x << "," << c.y;
    }
}

TEST(PointDouble, TurnBackUndoesTurn)
{
    const TPointDouble p = PointDouble(3, -1);
    const TPointDouble q = p.Turn(0.7).TurnBack(0.7);
    EXPECT_NEAR(q.X, 3, 1e-14);
    EXPECT_NEAR(q.Y, -1, 1e-14);
    EXPECT_NEAR(PointDouble(1, 0).Turn(pi / 2).Y, 1, 1e-15);
}

TEST(PointDoubleList, ListOperations)
{
    TPointDoubleList l;
    EXPECT_EQ(l.MinX(), 0);
    EXPECT_EQ(l.MinY(), 0);
    EXPECT_EQ(l.FindByIndex(0).Index, -1);

    EXPECT_EQ(l.Add(3, 4, 12), 0);
    EXPECT_EQ(l.Add(-1, 8, 5), 1);
    EXPECT_EQ(l.AddPolar(2, pi), 2);
    EXPECT_NEAR(l[2].X, -2, 1e-15);
    EXPECT_NEAR(l[2].Y, 0, 1e-15);
    EXPECT_EQ(l.MinX(), -2);
    EXPECT_EQ(l.MinY(), l[2].Y);
    EXPECT_EQ(l.XAsVector(), (TVector{3, -1, l[2].X}));
    EXPECT_EQ(l.YAsVector(), (TVector{4, 8, l[2].Y}));
    const TVector phi = l.PhiAsVector();
    EXPECT_DOUBLE_EQ(phi[0], std::atan2(4.0, 3.0));
    EXPECT_DOUBLE_EQ(phi[1], std::atan2(8.0, -1.0));

    EXPECT_EQ(l.FindByIndex(5).X, -1);
    EXPECT_EQ(l.FindByIndex(99).Index, -1);
    l.SortByIndex();
    EXPECT_EQ(l[0].Index, 0);
    EXPECT_EQ(l[1].Index, 5);
    EXPECT_EQ(l[2].Index, 12);

    const std::vector<TPointF> f = l.AsPointFList();
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[2].X, 3.0f);
    EXPECT_EQ(f[2].Y, 4.0f);
}

TEST(PointDoubleList, GradientMatchesTheObjective)
{
    TPointDoubleList l;
    l.Add(1, 2);
    l.Add(4, -1);
    l.Add(0.5, 3);
    l.Add(-2, 1);
    const TVector x{0.3, 0.7, 5};
    TVector g(3);
    l.Derivative(nullptr, x, 0, 2, g);
    for (int i = 0; i < 3; ++i) {
        TVector up(x), down(x);
        up[i] += 1e-6;
        down[i] -= 1e-6;
        EXPECT_NEAR(g[i], (l.FuncNVar(up) - l.FuncNVar(down)) / 2e-6, 1e-4 * std::max(1.0, std::fabs(g[i]))) << i;
    }
}

TEST(PointDoubleList, CircleFitOnExactPoints)
{
    TPointDoubleList l;
    for (int k = 0; k < 12; ++k)
        l.Add(40 + 7 * std::cos(k * 0.5), -15 + 7 * std::sin(k * 0.5));
    TPointDouble centre = PointDouble(38, -13);
    centre.Index = 4;
    EXPECT_NEAR(l.Radius(centre), 7, 1e-6);
    EXPECT_NEAR(centre.X, 40, 1e-6);
    EXPECT_NEAR(centre.Y, -15, 1e-6);
    EXPECT_EQ(centre.Index, 4);
}

TEST(PointDoubleList, CircleFitOnNoisyPoints)
{
    std::mt19937 gen(17);
    std::normal_distribution<double> noise(0, 0.05);
    TPointDoubleList l;
    for (int k = 0; k < 200; ++k)
        l.AddPolar(10 + noise(gen), k * 2 * pi / 200);
    for (auto& p : l) {
        p.X += 3;
        p.Y += 5;
    }
    TPointDouble centre = PointDouble(0, 0);
    EXPECT_NEAR(l.Radius(centre), 10, 0.02);
    EXPECT_NEAR(centre.X, 3, 0.02);
    EXPECT_NEAR(centre.Y, 5, 0.02);
}

TEST(PointDoubleList, CircleFitOfTooFewOrCollinearPoints)
{
    TPointDoubleList l;
    l.Add(0, 0);
    l.Add(1, 1);
    TPointDouble p = PointDouble(9, 9);
    EXPECT_EQ(l.Radius(p), 0);
    EXPECT_EQ(p, PointDouble(9, 9));
    l.Add(2, 2);
    EXPECT_EQ(l.Radius(p), 0);
    EXPECT_EQ(p, PointDouble(9, 9));

    TPointDoubleList t;
    t.Add(1, 0);
    t.Add(-1, 0);
    t.Add(0, 1);
    EXPECT_DOUBLE_EQ(t.Radius(p), 1);
    EXPECT_NEAR(p.X, 0, 1e-15);
    EXPECT_NEAR(p.Y, 0, 1e-15);
}
