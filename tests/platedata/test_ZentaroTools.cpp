#include "platedata/ZentaroTools.h"

#include "runtime/Exception.h"
#include "runtime/Streamtools.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using G = TFeatureMapGroup;

QByteArray Written(const TFeatureMap& map)
{
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    WriteFeatureMap(b, map);
    return bytes;
}

QByteArray Ints(std::initializer_list<int32_t> values)
{
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    for (int32_t v : values)
        WriteInt32(b, v);
    return bytes;
}

TFeatureMap Read(QByteArray bytes, qint64* consumed = nullptr)
{
    QBuffer b(&bytes);
    b.open(QIODevice::ReadOnly);
    TFeatureMap map{{{7, 1}}}; // emptied by the reader
    ReadFeatureMap(b, map);
    if (consumed)
        *consumed = b.pos();
    return map;
}

// Rows of four features: 0 and 1 correlate at about 0.94, 2 and 3 at about
// 0.92 (Pearson times (n - 1) / n), the two pairs at about 0.3.
TDoubleMatrix TwoPairs()
{
    const double a[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    const double b[] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3, 2, 3, 8, 4};
    TDoubleMatrix rows;
    for (int k = 0; k < 20; ++k) {
        const double noise1 = ((k * 7) % 5 - 2) * 0.6;
        const double noise2 = ((k * 3) % 7 - 3) * 0.3;
        rows.push_back({a[k], a[k] + noise1, b[k], b[k] + noise2});
    }
    return rows;
}

} // namespace

TEST(FeatureMap, CorrelationIsPearsonTimesNMinusOneOverNAndZeroForConstants)
{
    const TDoubleMatrix rows = {{1, 2, 5, 4}, {2, 4, 5, 3}, {3, 6, 5, 1}};
    const TDoubleMatrix R = CorrelationMatrix(rows);
    ASSERT_EQ(R.size(), 4u);
    EXPECT_DOUBLE_EQ(R[0][1], 2.0 / 3.0); // perfectly correlated, n = 3
    EXPECT_DOUBLE_EQ(R[1][0], R[0][1]);
    EXPECT_EQ(R[0][2], 0.0); // column 2 is constant
    EXPECT_LT(R[0][3], -0.6);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(R[i][i], 0.0);
    EXPECT_TRUE(CorrelationMatrix({}).empty());
    EXPECT_THROW(CorrelationMatrix({{1, 2}, {3}}), Exception);
}

TEST(FeatureMap, TwoCorrelatedPairsGroupInOrderOfStrength)
{
    const TDoubleMatrix rows = TwoPairs();
    const TDoubleMatrix R = CorrelationMatrix(rows);
    ASSERT_GT(R[1][0], R[3][2]);
    ASSERT_GT(R[3][2], 0.9);
    for (auto [r, c] : {std::pair{2, 0}, {2, 1}, {3, 0}, {3, 1}})
        ASSERT_LT(R[r][c], 0.9);
    const TFeatureMap map = BuildCorrelationFeatureMap(rows, 0.9);
    EXPECT_EQ(map, (TFeatureMap{G{{0, 1}, {1, 1}}, G{{2, 1}, {3, 1}}}));
}

TEST(FeatureMap, CutOffAboveEveryCorrelationGivesTheIdentity)
{
    const TFeatureMap map = BuildCorrelationFeatureMap(TwoPairs(), 0.99);
    EXPECT_EQ(map, (TFeatureMap{G{{0, 1}}, G{{1, 1}}, G{{2, 1}}, G{{3, 1}}}));
}

TEST(FeatureMap, TheCutOffIsSignedAndEachColumnPairsOnce)
{
    // 0-1 at 0.95, 1-2 at 0.97 (stronger: taken first), 0-2 at -0.99 (below
    // a signed cut-off), 3 alone.
    const TDoubleMatrix M = {{0, 0.95, -0.99, 0}, {0.95, 0, 0.97, 0}, {-0.99, 0.97, 0, 0}, {0, 0, 0, 0}};
    TMatrixElementList list(M, 0.9);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.CreateMap(), (TFeatureMap{G{{1, 1}, {2, 1}}, G{{0, 1}}, G{{3, 1}}}));
    // A cut-off below zero lets the negative pair in, with its sign.
    TMatrixElementList negative(M, -1.0);
    EXPECT_EQ(negative.CreateMap(), (TFeatureMap{G{{0, 1}, {2, -1}}, G{{1, 1}, {3, 0}}}));
    // NaN never reaches the cut-off.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(TMatrixElementList({{0, nan}, {nan, 0}}, -2.0).Count(), 0);
}

TEST(FeatureMap, ReductionAndComposition)
{
    const TFeatureMap map = {G{{0, 1}, {1, 1}}, G{{2, 1}}};
    EXPECT_EQ(ReduceVectorByFeatureMap({2, 4, 10}, map), (TVector{3, 10}));
    EXPECT_EQ(ReduceVectorByFeatureMap({2, 4, 10}, {}), (TVector{2, 4, 10}));
    EXPECT_EQ(ReduceMatrixByFeatureMap({{2, 4, 10}, {0, 2, -1}}, map), (TDoubleMatrix{{3, 10}, {1, -1}}));
    EXPECT_EQ(ReduceVectorByFeatureMap({1, -3}, {G{{0, 1}, {1, -1}}}), (TVector{2}));
    // Indices beyond the vector are refused, not read.
    EXPECT_THROW(ReduceVectorByFeatureMap({2, 4}, map), Exception);

    const TFeatureMap second = {G{{1, 1}, {0, -1}}};
    const TFeatureMap composed = ComposeFeatureMaps(map, second);
    EXPECT_EQ(composed, (TFeatureMap{G{{2, 1}, {0, -1}, {1, -1}}}));
    EXPECT_THROW(ComposeFeatureMaps(map, {G{{2, 1}}}), Exception);
}

TEST(FeatureMap, StreamLayoutAndRoundTrip)
{
    EXPECT_EQ(Written({G{{0, 1}, {1, 1}}}).size(), 24);
    const TFeatureMap map = {G{{0, 1}, {3, -1}}, G{}, G{{2, 1}}};
    EXPECT_EQ(Written(map), Ints({3, 2, 0, 1, 3, -1, 0, 1, 2, 1}));
    EXPECT_EQ(Read(Written(map)), map);
}

TEST(FeatureMap, ReaderEdgeCases)
{
    qint64 consumed = 0;
    EXPECT_TRUE(Read(Ints({0}), &consumed).empty());
    EXPECT_EQ(consumed, 4);
    EXPECT_TRUE(Read(QByteArray()).empty());
    // A group whose items are not all there ends the reading; it and the
    // later groups stay empty.
    EXPECT_EQ(Read(Ints({3, 1, 5, 1, 2, 0, 1})), (TFeatureMap{G{{5, 1}}, G{}, G{}}));
    EXPECT_EQ(Read(Ints({2, 1, 5, 1})), (TFeatureMap{G{{5, 1}}, G{}}));
    EXPECT_EQ(Read(Ints({1, 3, 0, -1, 1, 0, 2, 1})), (TFeatureMap{G{{0, -1}, {1, 0}, {2, 1}}}));
    // Refused: a negative count, more groups than bytes for their counts, a
    // negative item count, a negative column, a sign that is not -1, 0 or 1
    // (composing such maps would overflow their products).
    for (const QByteArray& bad : {Ints({-1}), Ints({0x7fffffff}), Ints({4, 0, 0}), Ints({1, -2}), Ints({1, 1, -1, 1}),
                                  Ints({1, 1, 0, 2}), Ints({1, 1, 0, -12124160})}) {
        SCOPED_TRACE(bad.toHex().toStdString());
        EXPECT_THROW(Read(bad), Exception);
    }
}
