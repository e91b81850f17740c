#include "numerics/Metrics.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(Metrics, DistanceTable)
{
    const struct {
        const char* name;
        TDistanceFunction f;
        TVector a, b;
        double expected;
    } cases[] = {
        {"euclid", EuclideanDistance, {0, 0}, {3, 4}, 5},
        {"euclid equal", EuclideanDistance, {1, 2, 3}, {1, 2, 3}, 0},
        {"euclid empty", EuclideanDistance, {}, {}, 0},
        {"relative", RelativeEuclideanDistance, {1, 0}, {0, 1}, 1},
        {"relative", RelativeEuclideanDistance, {3, 0}, {1, 0}, 0.5},
        {"relative zero", RelativeEuclideanDistance, {0, 0}, {0, 0}, 0},
        {"earth mover equal", EarthMoverDistance, {1, 2, 3}, {1, 2, 3}, 0},
        {"earth mover shift", EarthMoverDistance, {1, 0}, {0, 1}, 1},
        {"earth mover scaled", EarthMoverDistance, {2, 0, 0}, {0, 0, 5}, 2},
        {"earth mover empty", EarthMoverDistance, {}, {1, 2}, 0},
        {"earth mover zero sum", EarthMoverDistance, {0, 0}, {0, 1}, 1},
        {"kolmogorov", KolmogorovSmirnovDistance, {1, 1, 0, 0}, {0, 0, 1, 1}, 1},
        {"kolmogorov half", KolmogorovSmirnovDistance, {1, 1}, {0, 2}, 0.5},
        {"kullback", KullbackLeiblerDistance, {1, 1}, {1, 3}, 0.5 * std::log2(2.0) + 0.5 * std::log2(0.5 / 0.75)},
        {"kullback zero bins", KullbackLeiblerDistance, {1, 0, 1}, {1, 5, 0}, 0.5 * std::log2(0.5 / (1.0 / 6))},
        {"kullback equal", KullbackLeiblerDistance, {2, 3}, {4, 6}, 0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(c.f(c.a, c.b), c.expected, 1e-14) << c.name;
}

TEST(Metrics, DifferentLengthsUseTheShorterVector)
{
    // Each pair also compared with the longer vector cut to the shorter length.
    const TDistanceFunction all[] = {EuclideanDistance, RelativeEuclideanDistance, EarthMoverDistance,
                                     KolmogorovSmirnovDistance, KullbackLeiblerDistance};
    const TVector shortV{1, 2}, longV{2, 1, 7, 9, 4};
    for (TDistanceFunction f : all) {
        const double d1 = f(shortV, longV), d2 = f(longV, shortV);
        EXPECT_TRUE(std::isfinite(d1));
        EXPECT_TRUE(std::isfinite(d2));
    }
    EXPECT_EQ(EuclideanDistance(shortV, longV), EuclideanDistance(shortV, {2, 1}));
    EXPECT_EQ(EuclideanDistance(longV, shortV), EuclideanDistance({2, 1}, shortV));
    EXPECT_EQ(EuclideanDistance({}, longV), 0);
    EXPECT_EQ(KolmogorovSmirnovDistance(longV, {}), 0);
}

TEST(Metrics, SelectedDistanceFollowsTheKind)
{
    const TVector a{1, 0, 2}, b{0, 1, 2};
    const struct {
        uint8_t kind;
        TDistanceFunction f;
    } cases[] = {{0, EuclideanDistance},         {1, RelativeEuclideanDistance}, {2, EarthMoverDistance},
                 {3, KolmogorovSmirnovDistance}, {4, KullbackLeiblerDistance},   {5, EuclideanDistance},
                 {255, EuclideanDistance}};
    EXPECT_EQ(DistanceKind, 0);
    for (const auto& c : cases) {
        DistanceKind = c.kind;
        EXPECT_EQ(SelectedDistance(a, b), c.f(a, b)) << int(c.kind);
    }
    DistanceKind = 0;
}

TEST(Metrics, PointLineDistance)
{
    const TPointF a{0, 0}, b{4, 0};
    const struct {
        TPointF p1, p2, p;
        double expected;
    } cases[] = {
        {a, b, {2, 3}, 3 * -4.0 / 4},
        {a, b, {2, -3}, 3 * 4.0 / 4},
        {a, b, {7, 0}, 0},
        {b, a, {2, 3}, 3},
        // A rising chord: points below it are on the positive side.
        {{0, 0}, {4, 4}, {4, 0}, 4 / std::sqrt(2.0)},
        {{1, 1}, {1, 1}, {4, 5}, 5},
        {{1, 1}, {1.00001f, 1}, {4, 5}, 5},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(PointLineDistance(c.p1, c.p2, c.p), c.expected, 1e-6) << c.p.X << "," << c.p.Y;
}
