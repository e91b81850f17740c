/*
 * Checks hierarchical clustering against a slow reference written here, and then with small inputs
 * whose merges can be worked out by hand. HGCluster has to run first: it fills the nodes and the
 * merge distances in Elbow and returns the step to cut at, which CutAtStep turns into a cluster
 * number for each row. The radius and k-means methods are tried on the same three groups, and the
 * histogram of pair distances is checked by its total. Cluster numbers are arbitrary between
 * methods, so results are compared as partitions.
 */
#include "analysis/Cluster.h"
#include "analysis/Rclustering.h"
#include "numerics/Alglib.h"
#include "ClusterFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>

namespace {
// The agglomeration done the long way: every merge scans the whole lower
// triangle of the active nodes, and the linkage walks all member pairs.
struct TRefNode {
    // Row indices of the input, kept sorted; Features is the mean of these rows.
    std::vector<int> Members;
    TVector Features;
};

// Centroid and Ward need only the two means and sizes; the other linkages go back to the original
// rows.
double RefLinkage(TClusterDistance metric, const TRefNode& a, const TRefNode& b, const TDoubleMatrix& rows)
{
    const double d = EuclideanDistance(a.Features, b.Features);
    if (metric == cdCentroid)
        return d;
    if (metric == cdWard) {
        const double na = a.Members.size(), nb = b.Members.size();
        // Two single rows at distance 2 give 4 * 1 * 1 / 2 = 2, so Ward values are not plain
        // distances.
        return d * d * na * nb / (na + nb);
    }
    double lo = INFINITY, hi = -INFINITY, sum = 0;
    for (int i : a.Members)
        for (int j : b.Members) {
            const double v = EuclideanDistance(rows[i], rows[j]);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
            sum += v;
        }
    if (metric == cdMin)
        return lo;
    if (metric == cdMax)
        return hi;
    return sum / static_cast<double>(a.Members.size() * b.Members.size());
}

// Merge distances and the sorted members of every merged node.
void Reference(const TDoubleMatrix& rows, TClusterDistance metric, TVector& dist, std::vector<std::vector<int>>& members)
{
    std::vector<TRefNode> act;
    for (size_t i = 0; i < rows.size(); ++i)
        act.push_back({{static_cast<int>(i)}, rows[i]});
    while (act.size() > 1) {
        size_t bi = 1, bj = 0;
        // Starting with pair (1, 0) and replacing it only by a strictly smaller value keeps the
        // first of equal pairs in scan order.
        double best = RefLinkage(metric, act[1], act[0], rows);
        for (size_t i = 1; i < act.size(); ++i)
            for (size_t j = 0; j < i; ++j) {
                const double v = RefLinkage(metric, act[i], act[j], rows);
                if (v < best) {
                    best = v;
                    bi = i;
                    bj = j;
                }
            }
        TRefNode m;
        m.Members = act[bi].Members;
        m.Members.insert(m.Members.end(), act[bj].Members.begin(), act[bj].Members.end());
        std::sort(m.Members.begin(), m.Members.end());
        const double na = act[bi].Members.size(), nb = act[bj].Members.size();
        // Weighted by size, so the result is the mean of all member rows and not the midpoint of
        // the two means.
        for (size_t k = 0; k < act[bi].Features.size(); ++k)
            m.Features.push_back((na * act[bi].Features[k] + nb * act[bj].Features[k]) / (na + nb));
        dist.push_back(best);
        members.push_back(m.Members);
        // bi is always greater than bj, so erasing it first leaves position bj valid. The merged
        // node goes to the end, which settles its place in later scans and so which of equal pairs
        // wins.
        act.erase(act.begin() + static_cast<long>(bi));
        act.erase(act.begin() + static_cast<long>(bj));
        act.push_back(std::move(m));
    }
}

// Collects the row indices below a node. A node without arm1 is a single row; the sorting makes
// the result independent of which arm is which.
std::vector<int> Leaves(const THGSample& node)
{
    if (!node.arm1)
        return {node.Index};
    std::vector<int> a = Leaves(*node.arm1), b = Leaves(*node.arm2);
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end());
    return a;
}

const TClusterDistance kLinkages[] = {cdCentroid, cdMin, cdMax, cdMean, cdWard};
} // namespace

TEST(HgCluster, MergesAsTheFullScanDoesForEveryLinkage)
{
    const TDoubleMatrix rows = RandomRows(40, 3, 7);
    for (TClusterDistance metric : kLinkages) {
        SCOPED_TRACE(metric);
        TVector dist;
        std::vector<std::vector<int>> members;
        Reference(rows, metric, dist, members);
        THgCluster hg;
        hg.ClusterMetric = metric;
        hg.HGCluster(rows);
        // Each merge lowers the number of nodes by one, so 40 rows take 39.
        ASSERT_EQ(hg.StepCount(), 39);
        ASSERT_EQ(hg.Elbow.size(), dist.size());
        for (size_t k = 0; k < dist.size(); ++k) {
            // The tolerance grows with the distance, as rounding errors do; the members must agree
            // exactly.
            EXPECT_NEAR(hg.Elbow[k], dist[k], 1e-9 * (1 + dist[k])) << "merge " << k;
            EXPECT_EQ(Leaves(hg.Nodes[k]), members[k]) << "merge " << k;
            EXPECT_EQ(hg.Nodes[k].MemberCount, static_cast<int>(members[k].size()));
        }
        EXPECT_EQ(hg.Tip, &hg.Nodes.back());
    }
}

TEST(HgCluster, EqualDistancesMergeTheFirstPairOfTheScan)
{
    // d(1,0) = d(2,1) = 1: row 1's pair comes first in the scan and wins.
    THgCluster hg;
    hg.HGCluster({{0}, {1}, {2}});
    EXPECT_EQ(Leaves(hg.Nodes[0]), (std::vector<int>{0, 1}));
}

TEST(HgCluster, FourPointsWithSingleLinkageCutAtTheElbow)
{
    THgCluster hg;
    hg.ClusterMetric = cdMin;
    // The pairs 0-1 and 10-11 merge at 1 each, then the nearest ends 1 and 10 at 9. The jump comes
    // after step 1, so the cut keeps merges 0 and 1 and leaves two clusters.
    EXPECT_EQ(hg.HGCluster({{0}, {1}, {10}, {11}}), 1);
    EXPECT_EQ(hg.Elbow, (TVector{1, 1, 9}));
    EXPECT_EQ(hg.CutStep, 1);
    int kn = 0;
    const TIntArray xyc = hg.CutAtStep(1, kn);
    EXPECT_EQ(kn, 2);
    EXPECT_TRUE(SamePartition(xyc, {0, 0, 1, 1}));
}

TEST(HgCluster, CutsAtTheEndsAndClusterZeroIsLargest)
{
    const TDoubleMatrix rows = ThreeGroups();
    THgCluster hg;
    hg.HGCluster(rows);
    int kn = 0;
    const TIntArray all = hg.CutAtStep(hg.StepCount() - 1, kn);
    EXPECT_EQ(kn, 1);
    EXPECT_EQ(all, TIntArray(rows.size(), 0));
    EXPECT_EQ(hg.ClusterCount, 1);

    const TIntArray first = hg.CutAtStep(0, kn);
    EXPECT_EQ(kn, static_cast<int>(rows.size()) - 1);
    const std::vector<int> pair = Leaves(hg.Nodes[0]);
    // After one merge the pair is the only cluster with more than one row, so it must get number
    // 0.
    EXPECT_EQ(first[pair[0]], 0);
    EXPECT_EQ(first[pair[1]], 0);
    EXPECT_EQ(std::count(first.begin(), first.end(), 0), 2);

    for (int s = 0; s < hg.StepCount(); ++s) {
        const TIntArray xyc = hg.CutAtStep(s, kn);
        std::vector<int> sizes(static_cast<size_t>(kn), 0);
        for (int c : xyc)
            ++sizes[static_cast<size_t>(c)];
        EXPECT_EQ(sizes[0], *std::max_element(sizes.begin(), sizes.end())) << "step " << s;
        // Step s has done s + 1 merges, each of which took away one cluster.
        EXPECT_EQ(kn, static_cast<int>(rows.size()) - 1 - s) << "step " << s;
    }
}

TEST(HgCluster, SingleRowOrNoneHasNoMergeAndNoElbow)
{
    for (const TDoubleMatrix& rows : {TDoubleMatrix{{3, 4}}, TDoubleMatrix{}}) {
        THgCluster hg;
        // With nothing to merge the returned step is -1. Cutting there, or at a step that does not
        // exist such as 3, still gives each row cluster 0, and kn is the row count: 1 or 0.
        EXPECT_EQ(hg.HGCluster(rows), -1);
        EXPECT_TRUE(hg.Elbow.empty());
        EXPECT_EQ(hg.StepCount(), 0);
        int kn = -5;
        EXPECT_EQ(hg.CutAtStep(hg.CutStep, kn), TIntArray(rows.size(), 0));
        EXPECT_EQ(kn, static_cast<int>(rows.size()));
        EXPECT_EQ(hg.CutAtStep(3, kn), TIntArray(rows.size(), 0));
    }
}

TEST(HgCluster, VectorToMatrixListsEachClusterInOrder)
{
    // Rows 1 and 4 carry number 0, rows 0 and 2 number 1 and row 3 number 2.
    EXPECT_EQ(THgCluster::VectorToMatrix({1, 0, 1, 2, 0}, 3), (std::vector<TIntArray>{{1, 4}, {0, 2}, {3}}));
    // Numbers outside 0..kn - 1 are in no list; an empty cluster is an empty list.
    EXPECT_EQ(THgCluster::VectorToMatrix({-1, 3, 0}, 2), (std::vector<TIntArray>{{2}, {}}));
    EXPECT_TRUE(THgCluster::VectorToMatrix({0, 1}, 0).empty());
}

TEST(Clustering, EveryMethodRecoversThreeSeparatedGroups)
{
    const TDoubleMatrix rows = ThreeGroups();
    for (TClusterDistance metric : kLinkages) {
        SCOPED_TRACE(metric);
        THgCluster hg;
        hg.ClusterMetric = metric;
        int kn = 0;
        // The cut step comes straight from HGCluster, so this also tests that the elbow finds
        // three groups without being told the number.
        const TIntArray xyc = hg.CutAtStep(hg.HGCluster(rows), kn);
        EXPECT_EQ(kn, 3);
        EXPECT_TRUE(SamePartition(xyc, ThreeGroupLabels()));
    }
    {
        SCOPED_TRACE("radius");
        TIntArray xyc;
        int kn = 0;
        RadiusClustering(xyc, rows, EuclideanDistance, kn);
        EXPECT_EQ(kn, 3);
        EXPECT_TRUE(SamePartition(xyc, ThreeGroupLabels()));
    }
    // K-means is given the number of clusters but starts from the seed, so several seeds guard
    // against one lucky start.
    for (int seed : {1, 2, 3}) {
        SCOPED_TRACE(seed);
        const auto xyc = KMeansClusters(rows, 3, 5, seed);
        ASSERT_TRUE(xyc);
        EXPECT_TRUE(SamePartition(*xyc, ThreeGroupLabels()));
    }
}

TEST(PairwiseDistanceHistogram, CountsEveryPairOnce)
{
    const TDoubleMatrix rows = ThreeGroups();
    const TVector h = PairwiseDistanceHistogram(rows, EuclideanDistance);
    ASSERT_EQ(h.size(), 256u);
    // 18 rows make 153 pairs. A total of twice that would mean pairs counted in both directions,
    // and a smaller one distances lost at the edges.
    EXPECT_EQ(std::accumulate(h.begin(), h.end(), 0.0), 18.0 * 17 / 2);
    EXPECT_GT(h.front(), 0);
    EXPECT_GT(h.back(), 0);
    EXPECT_TRUE(PairwiseDistanceHistogram({{1, 2}}, EuclideanDistance).empty());
}
