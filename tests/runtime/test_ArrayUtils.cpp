#include "runtime/ArrayUtils.h"
#include "runtime/Exception.h"
#include "runtime/Sorting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

TEST(ArrayUtils, CumulativePositionAndScaling)
{
    EXPECT_DOUBLE_EQ(CumulativePosition({1, 1, 1, 1}, 0.5), 1.5);
    EXPECT_DOUBLE_EQ(CumulativePosition({0, 0, 0}, 0.5), 0.0);
    EXPECT_DOUBLE_EQ(CumulativePosition({0, 4, 0}, 0.25), 0.75);
    EXPECT_EQ(ScaleToTotal({1, 3}, 1), (TVector{0.25, 0.75}));
    EXPECT_EQ(ScaleToTotal({1, -1}, 1), (TVector{0, 0}));
    EXPECT_EQ(NormalizeL1({1, -3}), (TVector{0.5, -1.5}));
    EXPECT_EQ(NormalizeL1({2, -2}), (TVector{2, -2}));
    EXPECT_EQ(MaxOfArray({}), 0);
    EXPECT_EQ(MaxOfArray({-3, -1}), -1);
}

TEST(ArrayUtils, StandardizeColumns)
{
    TDoubleMatrix one = {{3, -2}};
    TVector means, factors;
    StandardizeColumns(one, means, factors);
    EXPECT_EQ(one, (TDoubleMatrix{{0, 0}}));
    EXPECT_EQ(means, (TVector{3, -2}));
    EXPECT_EQ(factors, (TVector{1, 1}));

    TDoubleMatrix m = {{1, 5}, {3, 5}};
    StandardizeColumns(m, means, factors);
    EXPECT_EQ(means, (TVector{2, 5}));
    EXPECT_DOUBLE_EQ(factors[0], 1 / std::sqrt(2.0));
    EXPECT_EQ(factors[1], 1); // constant column left as it is
    EXPECT_DOUBLE_EQ(m[0][0], -1 / std::sqrt(2.0));
    EXPECT_EQ(m[1][1], 5);

    TDoubleMatrix empty;
    means = {9};
    StandardizeColumns(empty, means, factors);
    EXPECT_EQ(means, (TVector{9}));
}

TEST(ArrayUtils, MinMaxScans)
{
    struct Case {
        TSingleArray v;
        bool ignoreZeros;
        float mn, mx;
    };
    const Case cases[] = {
        {{0, 3, -2, 0}, true, -2, 3}, {{0, 3, -2, 0}, false, -2, 3}, {{0, 0}, true, 0, 0},
        {{}, false, 0, 0},            {{0, 5, 7}, true, 5, 7},       {{0, 5, 7}, false, 0, 7},
    };
    for (const Case& c : cases) {
        float mn = 99, mx = 99;
        MinMaxSingle(c.v, mn, mx, c.ignoreZeros);
        EXPECT_EQ(mn, c.mn);
        EXPECT_EQ(mx, c.mx);
    }
    double mn = 99, mx = 99;
    MinMaxMatrix({{}, {0, 4}, {-1, 0}}, mn, mx, true);
    EXPECT_EQ(mn, -1);
    EXPECT_EQ(mx, 4);
    MinMaxMatrix({{}, {0, 4}}, mn, mx, false);
    EXPECT_EQ(mn, 0);
    MinMaxMatrix({{}, {}}, mn, mx, false);
    EXPECT_EQ(mn, 0);
    EXPECT_EQ(mx, 0);

    int rows = -1, cols = -1;
    EXPECT_EQ(MatrixDims({}, rows, cols), 0);
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(cols, 0); // always set
    EXPECT_EQ(MatrixDimsSingle({{1, 2, 3}, {4, 5, 6}}, rows, cols), 6);
    EXPECT_EQ(cols, 3);
}

TEST(ArrayUtils, Rescaling)
{
    TSingleArray c = {5, 5};
    double slope = 0, mn = 0;
    RescaleSingleArray(c, 0, 1, slope, mn);
    EXPECT_EQ(c, (TSingleArray{1, 1}));
    EXPECT_EQ(slope, 1);
    EXPECT_EQ(mn, 5);

    TSingleArray v = {2, 4, 6};
    RescaleSingleArray(v, 0, 10, slope, mn);
    EXPECT_EQ(v, (TSingleArray{0, 5, 10}));
    EXPECT_EQ(slope, 2.5);
    EXPECT_EQ(mn, 2);

    TDoubleMatrix m = {{-3, -3}};
    RescaleMatrix(m, 0, 1);
    EXPECT_EQ(m, (TDoubleMatrix{{0, 0}}));

    // 255 / 102 = 2.5, so 1 lands on 2.5 and rounds to the even 2; 3 on 7.5 -> 8.
    EXPECT_EQ(MatrixToByteMatrix({{0, 1, 3}, {102, 51, 0}}), (TByteMatrix{{0, 2, 8}, {255, 128, 0}}));
    EXPECT_TRUE(MatrixToByteMatrix({{}}).empty());
    EXPECT_THROW(MatrixToByteMatrix({{0, NAN}}), Exception);
}

TEST(ArrayUtils, BilinearByte)
{
    const uint8_t img[9] = {0, 10, 20, 30, 40, 50, 60, 70, 80}; // 3 x 3
    struct Case {
        double x, y, expected;
    };
    const Case cases[] = {
        {2, 2, 80},   {0, 0, 0},       {1, 0, 10},       {0.5, 0, 5},   {0, 0.5, 15},   {0.5, 0.5, 20},
        {2, 1.5, 65}, {-0.001, 1, -1}, {1, 2.0001, -1},  {NAN, 1, -1},  {1, NAN, -1},   {INFINITY, 0, -1},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(BilinearByte(img, 3, c.x, c.y, -1), c.expected) << c.x << "," << c.y;
    EXPECT_EQ(BilinearByte(img, 0, 0, 0, -1), -1);
}

TEST(ArrayUtils, NegativePercentile)
{
    EXPECT_EQ(NegativePercentile({-3, -1, 2, -2}, 50), -2);
    EXPECT_EQ(NegativePercentile({-3, -1, 2, -2}, 0), -3);
    EXPECT_EQ(NegativePercentile({-3, -1, 2, -2}, 100), -1);
    EXPECT_EQ(NegativePercentile({1, 2}, 50), 0);
    // 4 negatives at 50: index 1.5 rounds to the even 2.
    EXPECT_EQ(NegativePercentile({-4, -3, -2, -1}, 50), -2);
    for (float p : {-1.0f, 100.5f, NAN, INFINITY})
        EXPECT_EQ(NegativePercentile({-3, -1, -2}, p), 0) << p;
}

TEST(Sorting, QuickSortSingle)
{
    TSingleArray same(50, 2.5f);
    QuickSortSingle(same, 0, 49);
    EXPECT_EQ(same, TSingleArray(50, 2.5f));

    TSingleArray part = {9, 5, 3, 1, 0};
    QuickSortSingle(part, 1, 3);
    EXPECT_EQ(part, (TSingleArray{9, 1, 3, 5, 0}));
    QuickSortSingle(part, 3, 1); // empty range
    TSingleArray empty;
    QuickSortSingle(empty, 0, -1);

    std::mt19937 gen(7);
    std::uniform_int_distribution<int> d(-20, 20);
    for (int round = 0; round < 50; ++round) {
        TSingleArray v(static_cast<size_t>(1 + round * 3));
        for (float& x : v)
            x = static_cast<float>(d(gen));
        TSingleArray expected = v;
        std::sort(expected.begin(), expected.end());
        QuickSortSingle(v, 0, static_cast<int>(v.size()) - 1);
        EXPECT_EQ(v, expected);
    }
}

// NaNs make every comparison false; the sort must still stay inside the
// range, terminate and keep the values.
TEST(Sorting, QuickSortSingleWithNaN)
{
    std::mt19937 gen(11);
    std::uniform_int_distribution<int> d(-5, 5);
    for (int round = 0; round < 200; ++round) {
        TSingleArray v(static_cast<size_t>(2 + round % 40));
        int nans = 0;
        for (float& x : v) {
            const int r = d(gen);
            x = r == 5 || r == -5 ? NAN : static_cast<float>(r);
            nans += std::isnan(x);
        }
        if (round % 10 == 0)
            v.assign(v.size(), NAN), nans = static_cast<int>(v.size());
        TSingleArray padded = v;
        padded.insert(padded.begin(), -1000.0f);
        padded.push_back(1000.0f);
        QuickSortSingle(padded, 1, static_cast<int>(padded.size()) - 2);
        EXPECT_EQ(padded.front(), -1000.0f);
        EXPECT_EQ(padded.back(), 1000.0f);
        TSingleArray got(padded.begin() + 1, padded.end() - 1);
        EXPECT_EQ(std::count_if(got.begin(), got.end(), [](float x) { return std::isnan(x); }), nans);
        TSingleArray a, b;
        std::copy_if(v.begin(), v.end(), std::back_inserter(a), [](float x) { return !std::isnan(x); });
        std::copy_if(got.begin(), got.end(), std::back_inserter(b), [](float x) { return !std::isnan(x); });
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        EXPECT_EQ(a, b);
    }
    TSingleArray noNanBetween = {3, NAN, 1, 2};
    QuickSortSingle(noNanBetween, 0, 3);
    EXPECT_EQ(std::count_if(noNanBetween.begin(), noNanBetween.end(), [](float x) { return std::isnan(x); }), 1);
}

} // namespace
