#include "numerics/optim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {
// Central differences: good enough for the smooth test functions.
void NumericGradient(const TFuncNVar& f, const TVector& x, int lb, int ub, TVector& g)
{
    TVector p(x);
    for (int i = lb; i <= ub; ++i) {
        const double h = 1e-6 * std::max(1.0, std::fabs(x[i]));
        p[i] = x[i] + h;
        const double up = f(p);
        p[i] = x[i] - h;
        const double down = f(p);
        p[i] = x[i];
        g[i] = (up - down) / (2 * h);
    }
}

double Rosenbrock(const TVector& x) { return 100 * std::pow(x[1] - x[0] * x[0], 2) + std::pow(1 - x[0], 2); }
} // namespace

TEST(GoldenSectionSearch, FindsKnownMinima)
{
    const struct {
        const char* name;
        TFunc1Var f;
        double a, b, xmin, ymin;
    } cases[] = {
        {"parabola", [](double x) { return (x - 2) * (x - 2) + 1; }, 0, 1, 2, 1},
        {"parabola to the left", [](double x) { return (x + 3) * (x + 3) - 5; }, 0, 1, -3, -5},
        {"cosine", [](double x) { return std::cos(x); }, 0, 1, std::numbers::pi, -1},
        {"quartic", [](double x) { return std::pow(x - 0.5, 4) + 2; }, 3, 10, 0.5, 2},
    };
    for (const auto& c : cases) {
        double x = 0, y = 0;
        EXPECT_EQ(GoldenSectionSearch(c.f, c.a, c.b, 200, 1e-8, x, y), OptimOk) << c.name;
        EXPECT_NEAR(x, c.xmin, c.name == std::string("quartic") ? 1e-3 : 1e-6) << c.name;
        EXPECT_NEAR(y, c.ymin, 1e-10) << c.name;
    }
}

TEST(GoldenSectionSearch, BracketIsOrderedAndHoldsTheMinimum)
{
    for (double start : {-10.0, 0.0, 10.0}) {
        auto f = [](double x) { return (x - 1) * (x - 1); };
        double a = start, b = start + 1, c, fa, fb, fc;
        BracketMinimum(f, a, b, c, fa, fb, fc);
        EXPECT_LT(a, b);
        EXPECT_LT(b, c);
        EXPECT_LE(a, 1.0);
        EXPECT_GE(c, 1.0);
        EXPECT_LT(fb, fa);
        EXPECT_LT(fb, fc);
        EXPECT_EQ(fa, f(a));
        EXPECT_EQ(fc, f(c));
    }
}

TEST(GoldenSectionSearch, IterationLimitIsReported)
{
    int calls = 0;
    auto f = [&](double x) {
        ++calls;
        return (x - 2) * (x - 2);
    };
    double x = -1, y = -1;
    EXPECT_EQ(GoldenSectionSearch(f, 0, 1, 0, 1e-8, x, y), OptimIterLimit);
    // The bracket, the second inner point and exactly one section step.
    int bracketCalls = 0;
    auto g = [&](double t) {
        ++bracketCalls;
        return (t - 2) * (t - 2);
    };
    double a = 0, b = 1, c, fa, fb, fc;
    BracketMinimum(g, a, b, c, fa, fb, fc);
    EXPECT_EQ(calls, bracketCalls + 2);
    EXPECT_EQ(y, f(x));
}

TEST(LinMin, MovesAlongTheDirectionAndReportsTheMinimum)
{
    auto f = [](const TVector& v) { return (v[0] - 3) * (v[0] - 3) + (v[1] + 1) * (v[1] + 1); };
    TVector x{0, 0};
    double fmin = -1;
    EXPECT_EQ(LinMin(f, x, {1, 0}, 0, 1, 100, 1e-8, fmin), OptimOk);
    EXPECT_NEAR(x[0], 3, 1e-6);
    EXPECT_EQ(x[1], 0);
    EXPECT_NEAR(fmin, 1, 1e-10);
}

TEST(LinMin, KeepsElementsBelowTheRange)
{
    // Only element 1 moves; the function still sees element 0 as it is.
    auto f = [](const TVector& v) { return (v[1] - v[0]) * (v[1] - v[0]); };
    TVector x{5, 0};
    double fmin = 0;
    EXPECT_EQ(LinMin(f, x, {0, 1}, 1, 1, 100, 1e-8, fmin), OptimOk);
    EXPECT_EQ(x[0], 5);
    EXPECT_NEAR(x[1], 5, 1e-6);
}

TEST(LinMin, FailedSearchLeavesPointAndValueUnchanged)
{
    auto f = [](const TVector& v) { return (v[0] - 3) * (v[0] - 3); };
    TVector x{0};
    double fmin = 123;
    EXPECT_EQ(LinMin(f, x, {1}, 0, 0, 0, 1e-8, fmin), OptimIterLimit);
    EXPECT_EQ(x[0], 0);
    EXPECT_EQ(fmin, 123);
}

TEST(MinimizeBFGS, FindsKnownMinima)
{
    const struct {
        const char* name;
        TFuncNVar f;
        TVector start, expected;
        double fmin;
    } cases[] = {
        {"bowl", [](const TVector& v) { return std::pow(v[0] - 1, 2) + 10 * std::pow(v[1] + 2, 2) + std::pow(v[2], 2) + 4; },
         {5, 5, 5}, {1, -2, 0}, 4},
        {"rosenbrock", Rosenbrock, {-1.2, 1}, {1, 1}, 0},
        {"tilted", [](const TVector& v) { return v[0] * v[0] + v[0] * v[1] + v[1] * v[1] - 3 * v[0]; },
         {0, 0}, {2, -1}, -3},
    };
    for (const auto& c : cases) {
        TVector x = c.start;
        TDoubleMatrix H;
        double fmin = 0;
        const int ub = static_cast<int>(x.size()) - 1;
        EXPECT_EQ(MinimizeBFGS(c.f, NumericGradient, x, 0, ub, 500, 1e-9, fmin, H), OptimOk) << c.name;
        for (size_t i = 0; i < x.size(); ++i)
            EXPECT_NEAR(x[i], c.expected[i], 1e-4) << c.name << " " << i;
        EXPECT_NEAR(fmin, c.fmin, 1e-7) << c.name;
        EXPECT_EQ(fmin, c.f(x)) << c.name;
    }
}

TEST(MinimizeBFGS, ZeroGradientReturnsAtOnce)
{
    int calls = 0;
    auto f = [&](const TVector& v) {
        ++calls;
        return v[0] * v[0] + v[1] * v[1] + 7;
    };
    TVector x{0, 0};
    TDoubleMatrix H{{5, 5}, {5, 5}};
    double fmin = 0;
    EXPECT_EQ(MinimizeBFGS(f, NumericGradient, x, 0, 1, 100, 1e-6, fmin, H), OptimOk);
    EXPECT_EQ(x, (TVector{0, 0}));
    EXPECT_EQ(H, (TDoubleMatrix{{1, 0}, {0, 1}}));
    EXPECT_EQ(fmin, 7);
}

TEST(MinimizeBFGS, IterationLimitIsReported)
{
    for (int maxIter : {-1, 0, 1}) {
        TVector x{-1.2, 1};
        TDoubleMatrix H;
        double fmin = 0;
        EXPECT_EQ(MinimizeBFGS(Rosenbrock, NumericGradient, x, 0, 1, maxIter, 1e-9, fmin, H), OptimIterLimit)
            << maxIter;
        EXPECT_EQ(fmin, Rosenbrock(x));
    }
}

TEST(MinimizeBFGS, FirstStepHasNoComponentLongerThanOne)
{
    std::vector<TVector> seen;
    auto f = [&](const TVector& v) {
        seen.push_back(v);
        return 100 * (v[0] * v[0] + v[1] * v[1]);
    };
    auto exact = [](const TFuncNVar&, const TVector& v, int, int, TVector& g) {
        g[0] = 200 * v[0];
        g[1] = 200 * v[1];
    };
    TVector x{3, 4};
    TDoubleMatrix H;
    double fmin = 0;
    MinimizeBFGS(f, exact, x, 0, 1, 1, 1e-9, fmin, H);
    // Calls: the start value, then the line search at R = 0 and R = 1.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_DOUBLE_EQ(seen[2][0] - 3, -0.75);
    EXPECT_DOUBLE_EQ(seen[2][1] - 4, -1.0);
}

TEST(MinimizeBFGS, StopsWhereTheLineSearchCannotNarrow)
{
    // Near the minimum the line searches fail; the value must stay that of X.
    auto f = [](const TVector& v) { return std::fabs(v[0] - 1e-30) + v[1] * v[1] + 1; };
    TVector x{0.5, 0.5};
    TDoubleMatrix H;
    double fmin = 0;
    EXPECT_EQ(MinimizeBFGS(f, NumericGradient, x, 0, 1, 1000, 1e-12, fmin, H), OptimOk);
    EXPECT_NEAR(x[0], 0, 1e-6);
    EXPECT_NEAR(x[1], 0, 1e-6);
    EXPECT_EQ(fmin, f(x));
}
