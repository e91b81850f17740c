#include "analysis/Rclustering.h"
#include "ClusterFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

TEST(LowTriangleMatrix, CellsAreSymmetricWithAZeroDiagonal)
{
    TLowTriangleMatrix m(4);
    EXPECT_EQ(m.Rows(), 4);
    EXPECT_EQ(m.Cols(), 4);
    int k = 1;
    for (int i = 1; i < 4; ++i)
        for (int j = 0; j < i; ++j)
            m.SetCell(j, i, static_cast<float>(k++));
    k = 1;
    for (int i = 1; i < 4; ++i)
        for (int j = 0; j < i; ++j) {
            EXPECT_EQ(m.Cell(i, j), k);
            EXPECT_EQ(m.Cell(j, i), k++);
        }
    m.SetCell(2, 2, 7);
    EXPECT_EQ(m.Cell(2, 2), 0);
    EXPECT_EQ(m.Cell(2, 1), 3);
}

TEST(ClusterList, AverageAndCountsOfLargeClusters)
{
    TClusterList l;
    EXPECT_EQ(l.AverageMemberCount(), 0);
    l.Items = {{0, 1, 2, 3}, {4}};
    EXPECT_EQ(l.AverageMemberCount(), 2); // 2.5 goes to the even neighbour
    l.Items.push_back({5, 6, 7, 8});
    EXPECT_EQ(l.AverageMemberCount(), 3);
    EXPECT_EQ(l.ClustersWithAtleast(4), 2);
    EXPECT_EQ(l.ClustersWithAtleast(1), 3);
    EXPECT_EQ(l.ClustersWithAtleast(5), 0);
}

TEST(ClustersWithinRadius, LinksChainsAndListsMembersInDiscoveryOrder)
{
    // One-dimensional points 0, 10, 1, 2, 20: 0-1-2 is a chain of steps of 1.
    const double x[] = {0, 10, 1, 2, 20};
    TLowTriangleMatrix m(5);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < i; ++j)
            m.SetCell(i, j, static_cast<float>(std::abs(x[i] - x[j])));
    EXPECT_EQ(ClustersWithinRadius(m, 1).Items, (std::vector<TIntArray>{{0, 2, 3}, {1}, {4}}));
    EXPECT_EQ(ClustersWithinRadius(m, 0.5).Count(), 5);
    EXPECT_EQ(ClustersWithinRadius(m, 10).Items, (std::vector<TIntArray>{{0, 1, 2, 3, 4}}));
}

TEST(RadiusClustering, CountsAgreeWithClustersAtEveryRadius)
{
    const TDoubleMatrix rows = RandomRows(60, 2, 3);
    TIntArray xyc;
    int kn = 0;
    TVector counts;
    RadiusClustering(xyc, rows, EuclideanDistance, kn, &counts);
    ASSERT_EQ(counts.size(), 256u);
    EXPECT_EQ(counts[0], 0);

    TLowTriangleMatrix m(60);
    float lo = INFINITY, hi = 0;
    for (int i = 0; i < 60; ++i)
        for (int j = 0; j < i; ++j) {
            const float d = static_cast<float>(EuclideanDistance(rows[i], rows[j]));
            m.SetCell(i, j, d);
            lo = std::min(lo, d);
            hi = std::max(hi, d);
        }
    bool ended = false;
    for (int j = 1; j <= 254; ++j) {
        const double r = lo + j * (static_cast<double>(hi) - lo) / 255;
        EXPECT_EQ(counts[j], ended ? 0 : ClustersWithinRadius(m, r).Count()) << "radius " << j;
        ended = ended || counts[j] == 1;
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(counts[255], 0);
    // The rows of one cluster are numbered by its position in the list.
    std::set<int> used(xyc.begin(), xyc.end());
    EXPECT_EQ(static_cast<int>(used.size()), kn);
}

TEST(RadiusClustering, SeparatedGroupsEqualDistancesAndSingleRows)
{
    TIntArray xyc;
    int kn = 0;
    // Two groups whose spread is far below their distance.
    RadiusClustering(xyc, {{0}, {0.1}, {1000}, {0.05}, {1000.1}}, EuclideanDistance, kn);
    EXPECT_EQ(kn, 2);
    EXPECT_EQ(xyc, (TIntArray{0, 0, 1, 0, 1}));

    // All pairs at the same distance: the first radius already joins all.
    TVector counts;
    RadiusClustering(xyc, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, EuclideanDistance, kn, &counts);
    EXPECT_EQ(counts[1], 1);
    EXPECT_EQ(kn, 1);
    EXPECT_EQ(xyc, (TIntArray{0, 0, 0}));

    for (const TDoubleMatrix& rows : {TDoubleMatrix{{1, 2}}, TDoubleMatrix{}}) {
        RadiusClustering(xyc, rows, EuclideanDistance, kn, &counts);
        EXPECT_EQ(kn, 0);
        EXPECT_EQ(xyc, TIntArray(rows.size(), 0));
        EXPECT_TRUE(counts.empty());
    }
}
