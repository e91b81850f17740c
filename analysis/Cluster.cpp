/*
 * Joins feature rows into a binary merge tree, picks a cut from the merge distances and numbers
 * the clusters of a cut; a separate function bins all pairwise row distances. HGCluster makes one
 * leaf per row, Agglomerate joins the closest active pair until one node is left, and ElbowStep
 * reads the recorded distances. CutAtStep can then label the finished tree repeatedly, each call
 * replacing the labels before it. Nodes hold raw pointers into Samples and Nodes, so neither
 * vector may be resized while the tree is in use.
 */
#include "analysis/Cluster.h"

#include "numerics/Points.h"
#include "numerics/SimpleHisto.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace {
// v replaces best: strictly smaller, or a number where best is none.
bool Better(double v, double best) { return v < best || (std::isnan(best) && !std::isnan(v)); }

// Lower triangle of the distances among slots; a merged node takes over the
// slot of one of its arms.
class TSlotTriangle {
public:
    explicit TSlotTriangle(size_t n) : fCells(n * (n - 1) / 2) {}
    double& At(size_t a, size_t b)
    {
        // Either order of a and b reaches the same cell: slots 3 and 1 give 3 * 2 / 2 + 1 = 4.
        // They must differ, since a = b would address another pair's cell or run past the end.
        const size_t hi = std::max(a, b), lo = std::min(a, b);
        return fCells[hi * (hi - 1) / 2 + lo];
    }

private:
    std::vector<double> fCells;
};

// The active nodes in their order, with each one's smallest distance to an
// earlier one (the first such column among equals).
struct TActiveRows {
    std::vector<size_t> Order; // slots
    std::vector<double> RowMin;
    std::vector<size_t> RowArg; // slot of the column
    std::vector<THGSample*> Node;

    // Needs pos >= 1 for a real partner. A row with nothing but NaN keeps NaN and the first slot,
    // so it can still be merged.
    void Recompute(size_t pos, TSlotTriangle& d)
    {
        const size_t r = Order[pos];
        RowMin[r] = std::numeric_limits<double>::quiet_NaN();
        RowArg[r] = Order[0];
        for (size_t q = 0; q < pos; ++q) {
            const double v = d.At(r, Order[q]);
            if (q == 0 || Better(v, RowMin[r])) {
                RowMin[r] = v;
                RowArg[r] = Order[q];
            }
        }
    }
    // Position of the row of the closest pair.
    size_t Closest() const
    {
        // Position 0 has no earlier node, so the search starts at 1 and needs two active nodes. A
        // NaN row is taken only when no row holds a number.
        size_t best = 1;
        for (size_t p = 2; p < Order.size(); ++p)
            if (Better(RowMin[Order[p]], RowMin[Order[best]]))
                best = p;
        return best;
    }
};

// Weighting by members keeps a node's features the mean of its leaves: 0.5 from two rows and 5
// from one give (2 * 0.5 + 1 * 5) / 3 = 2. Features beyond the shorter row are dropped.
TVector WeightedMean(const THGSample& a, const THGSample& b)
{
    const size_t m = std::min(a.Features.size(), b.Features.size());
    const double na = a.MemberCount, nb = b.MemberCount;
    TVector f(m);
    for (size_t i = 0; i < m; ++i)
        f[i] = (na * a.Features[i] + nb * b.Features[i]) / (na + nb);
    return f;
}
} // namespace

double THgCluster::LeafDistance(const THGSample& a, const THGSample& b) const
{
    const double d = DistanceFunction(a.Features, b.Features);
    // Two single rows have n_a n_b / (n_a + n_b) = 1/2, so this agrees with the Ward case of
    // Linkage.
    if (ClusterMetric == cdWard)
        return d * d / 2;
    return ClusterMetric >= cdCentroid && ClusterMetric <= cdMean ? d : 0.0;
}

// Distance of the merged node a to node j, da and db being those of its
// arms to j: the member-pair minimum, maximum and mean follow from them.
double THgCluster::Linkage(const THGSample& a, const THGSample& j, double da, double db) const
{
    // Node a must already have its arms, member count and features, which the cases below read.
    switch (ClusterMetric) {
    case cdCentroid:
        return DistanceFunction(a.Features, j.Features);
    case cdMin:
        return std::isnan(da) ? db : (std::isnan(db) ? da : std::min(da, db));
    case cdMax:
        return std::isnan(da) ? db : (std::isnan(db) ? da : std::max(da, db));
    case cdMean: {
        // Arms of 1 and 3 members at distances 2 and 6 give (1 * 2 + 3 * 6) / 4 = 5.
        const double n1 = a.arm1->MemberCount, n2 = a.arm2->MemberCount;
        return (n1 * da + n2 * db) / (n1 + n2);
    }
    case cdWard: {
        const double d = DistanceFunction(a.Features, j.Features);
        const double na = a.MemberCount, nj = j.MemberCount;
        return d * d * na * nj / (na + nj);
    }
    }
    return 0;
}

int THgCluster::HGCluster(const TDoubleMatrix& Mat)
{
    SampleCount = static_cast<int32_t>(Mat.size());
    Samples.assign(Mat.size(), THGSample{});
    Nodes.assign(Mat.size() > 1 ? Mat.size() - 1 : 0, THGSample{});
    for (size_t i = 0; i < Mat.size(); ++i) {
        Samples[i].Index = static_cast<int32_t>(i);
        Samples[i].Features = Mat[i];
    }
    Tip = Samples.empty() ? nullptr : &Samples[0];
    Elbow.clear();
    CutStep = -1;
    if (Mat.size() < 2)
        return CutStep;
    Agglomerate();
    Tip = &Nodes.back();
    Elbow.reserve(Nodes.size());
    for (const auto& node : Nodes)
        Elbow.push_back(node.Distance);
    CutStep = ElbowStep();
    return CutStep;
}

void THgCluster::Agglomerate()
{
    const size_t n = Samples.size();
    TSlotTriangle d(n);
    TActiveRows act;
    act.Order.resize(n);
    std::iota(act.Order.begin(), act.Order.end(), size_t{0});
    act.RowMin.assign(n, 0.0);
    act.RowArg.assign(n, 0);
    act.Node.resize(n);
    for (size_t p = 0; p < n; ++p) {
        act.Node[p] = &Samples[p];
        for (size_t q = 0; q < p; ++q)
            d.At(p, q) = LeafDistance(Samples[p], Samples[q]);
    }
    for (size_t p = 1; p < n; ++p)
        act.Recompute(p, d);

    // Rows 0, 1 and 5 under cdCentroid with the absolute difference as distance: step 0 joins 0
    // and 1 at distance 1 into mean 0.5, leaving row 5 and then the node. Step 1 joins these at
    // 4.5, with row 5 as arm1 because it now comes first.
    for (size_t step = 0; step + 1 < n; ++step) {
        const size_t pos = act.Closest();
        const size_t r = act.Order[pos], c = act.RowArg[r];
        THGSample& node = Nodes[step];
        node.arm1 = act.Node[c];
        node.arm2 = act.Node[r];
        node.MemberCount = node.arm1->MemberCount + node.arm2->MemberCount;
        node.Features = WeightedMean(*node.arm1, *node.arm2);
        node.Distance = act.RowMin[r];
        node.Step = static_cast<int32_t>(step);
        node.Index = -1;

        // Both arms leave before the distances are rewritten, so j is never c, a pair for which At
        // has no cell. Slot c then serves the merged node, and slot r is not used after this step.
        std::erase_if(act.Order, [&](size_t s) { return s == r || s == c; });
        for (size_t j : act.Order)
            d.At(c, j) = Linkage(node, *act.Node[j], d.At(c, j), d.At(r, j));
        act.Node[c] = &node;
        act.Order.push_back(c);
        // The merged node stands last and so is a column of no other row. Only its own row and
        // rows whose minimum sat in r or c need a new search; the other minima still hold.
        for (size_t p = 1; p < act.Order.size(); ++p) {
            const size_t s = act.Order[p];
            if (p + 1 == act.Order.size() || act.RowArg[s] == r || act.RowArg[s] == c)
                act.Recompute(p, d);
        }
    }
}

int THgCluster::ElbowStep() const
{
    const size_t n = Elbow.size();
    const TPointF a{0.0f, static_cast<float>(Elbow[0])};
    const TPointF b{static_cast<float>(n - 1), static_cast<float>(Elbow[n - 1])};
    double sum = 0, best = 0;
    int step = -1;
    for (size_t k = 0; k < n; ++k) {
        const double dk = PointLineDistance(a, b, TPointF{static_cast<float>(k), static_cast<float>(Elbow[k])});
        sum += dk;
        // Strictly greater, so the first of equal distances wins. Merge distances 1, 1, 1, 9 put
        // step 2 farthest below the chord, the last merge before the jump.
        if (dk > best) {
            best = dk;
            step = static_cast<int>(k);
        }
    }
    // Written as !(sum > 0) so that a NaN distance, which makes the sum NaN, also leads to the
    // last step.
    return !(sum > 0) || step < 0 ? static_cast<int>(n - 1) : step;
}

TIntArray THgCluster::CutAtStep(int s, int& kn)
{
    for (auto& leaf : Samples)
        leaf.Kluster = -1;
    for (auto& node : Nodes)
        node.Kluster = -1;
    CutStep = s;
    kn = 0;
    std::vector<THGSample*> stack;
    // Walking down from the cut meets each top before its parts: a node's parent was made later,
    // so it either lies beyond the cut or has already labelled the node. An unlabelled node
    // therefore starts a new cluster.
    for (int k = std::min(s, StepCount() - 1); k >= 0; --k) {
        if (Nodes[static_cast<size_t>(k)].Kluster != -1)
            continue;
        stack.push_back(&Nodes[static_cast<size_t>(k)]);
        while (!stack.empty()) {
            THGSample* x = stack.back();
            stack.pop_back();
            x->Kluster = kn;
            if (x->arm1)
                stack.push_back(x->arm1);
            if (x->arm2)
                stack.push_back(x->arm2);
        }
        ++kn;
    }
    for (auto& leaf : Samples)
        if (leaf.Kluster == -1)
            leaf.Kluster = kn++;
    ClusterCount = kn;

    // Rank by size, largest first; equal sizes keep their discovery order.
    std::vector<int> sizes(static_cast<size_t>(kn), 0);
    for (const auto& leaf : Samples)
        ++sizes[static_cast<size_t>(leaf.Kluster)];
    std::vector<int> order(static_cast<size_t>(kn));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return sizes[x] > sizes[y]; });
    // rank is the inverse of order: sizes 1, 3, 2 give order 1, 2, 0 and rank 2, 0, 1.
    std::vector<int32_t> rank(static_cast<size_t>(kn));
    for (size_t i = 0; i < order.size(); ++i)
        rank[static_cast<size_t>(order[i])] = static_cast<int32_t>(i);
    // Nodes beyond the cut still hold -1, which must not index rank.
    for (auto& node : Nodes)
        if (node.Kluster >= 0)
            node.Kluster = rank[static_cast<size_t>(node.Kluster)];
    TIntArray result(Samples.size());
    for (size_t i = 0; i < Samples.size(); ++i)
        result[i] = Samples[i].Kluster = rank[static_cast<size_t>(Samples[i].Kluster)];
    return result;
}

std::vector<TIntArray> THgCluster::VectorToMatrix(const TIntArray& v, int kn)
{
    std::vector<TIntArray> lists(static_cast<size_t>(std::max(kn, 0)));
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] >= 0 && v[i] < kn)
            lists[static_cast<size_t>(v[i])].push_back(static_cast<int32_t>(i));
    return lists;
}

TVector PairwiseDistanceHistogram(const TDoubleMatrix& rows, TDistanceFunction distance)
{
    if (rows.size() < 2)
        return {};
    // Two passes instead of a list of n(n - 1)/2 distances.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (size_t i = 0; i < rows.size(); ++i)
        for (size_t j = i + 1; j < rows.size(); ++j) {
            const double v = distance(rows[i], rows[j]);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    TSimplehistogram h;
    h.CreateXScale(lo, hi, 256);
    // The bins need both ends before the first value is added, so each distance is computed twice,
    // and the function must give the same value both times.
    for (size_t i = 0; i < rows.size(); ++i)
        for (size_t j = i + 1; j < rows.size(); ++j)
            h.AddValue(distance(rows[i], rows[j]));
    h.EndUpdate();
    return h.Yvalue;
}
