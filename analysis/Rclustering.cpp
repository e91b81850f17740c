#include "analysis/Rclustering.h"

#include "runtime/Rounding.h"

#include <algorithm>
#include <limits>

TLowTriangleMatrix::TLowTriangleMatrix(int n)
    : fRows(std::max(n, 0)), fMat(fRows > 1 ? static_cast<size_t>(fRows) * static_cast<size_t>(fRows - 1) / 2 : 0)
{
}

size_t TLowTriangleMatrix::Offset(int i, int j) const
{
    const size_t hi = static_cast<size_t>(std::max(i, j)), lo = static_cast<size_t>(std::min(i, j));
    return hi * (hi - 1) / 2 + lo;
}

float TLowTriangleMatrix::Cell(int i, int j) const { return i == j ? 0.0f : fMat[Offset(i, j)]; }

void TLowTriangleMatrix::SetCell(int i, int j, float v)
{
    if (i != j)
        fMat[Offset(i, j)] = v;
}

int TClusterList::AverageMemberCount() const
{
    if (Items.empty())
        return 0;
    size_t total = 0;
    for (const auto& c : Items)
        total += c.size();
    return RoundToInt(static_cast<double>(total) / static_cast<double>(Items.size()));
}

int TClusterList::ClustersWithAtleast(int members) const
{
    return static_cast<int>(
        std::count_if(Items.begin(), Items.end(), [&](const TIntArray& c) { return static_cast<int>(c.size()) >= members; }));
}

TClusterList ClustersWithinRadius(const TLowTriangleMatrix& matrix, double r)
{
    const int n = matrix.Rows();
    TClusterList list;
    std::vector<bool> taken(static_cast<size_t>(n), false);
    for (int start = 0; start < n; ++start) {
        if (taken[static_cast<size_t>(start)])
            continue;
        TIntArray members{start};
        taken[static_cast<size_t>(start)] = true;
        for (size_t k = 0; k < members.size(); ++k)
            for (int j = 0; j < n; ++j)
                if (!taken[static_cast<size_t>(j)] && matrix.Cell(members[k], j) <= r) {
                    taken[static_cast<size_t>(j)] = true;
                    members.push_back(j);
                }
        list.Items.push_back(std::move(members));
    }
    return list;
}

namespace {
// Edge lengths of a minimum spanning tree (Prim), ascending: the groups
// linked by distances not above r are n minus the edges not above r.
std::vector<float> SpanningTreeEdges(const TLowTriangleMatrix& m)
{
    const int n = m.Rows();
    std::vector<float> best(static_cast<size_t>(n), std::numeric_limits<float>::infinity());
    std::vector<bool> in(static_cast<size_t>(n), false);
    std::vector<float> edges;
    int next = 0;
    for (int step = 0; step < n; ++step) {
        const int u = next;
        in[static_cast<size_t>(u)] = true;
        if (step > 0)
            edges.push_back(best[static_cast<size_t>(u)]);
        next = -1;
        for (int v = 0; v < n; ++v) {
            if (in[static_cast<size_t>(v)])
                continue;
            best[static_cast<size_t>(v)] = std::min(best[static_cast<size_t>(v)], m.Cell(u, v));
            if (next < 0 || best[static_cast<size_t>(v)] < best[static_cast<size_t>(next)])
                next = v;
        }
    }
    std::sort(edges.begin(), edges.end());
    return edges;
}
} // namespace

void RadiusClustering(TIntArray& XYC, const TDoubleMatrix& rows, TDistanceFunction distance, int& kn, TVector* Counts)
{
    kn = 0;
    XYC.assign(rows.size(), 0);
    if (Counts)
        Counts->clear();
    if (rows.size() < 2)
        return;
    const int n = static_cast<int>(rows.size());
    TLowTriangleMatrix m(n);
    float lo = std::numeric_limits<float>::infinity(), hi = -lo;
    for (int i = 1; i < n; ++i)
        for (int j = 0; j < i; ++j) {
            const float d = static_cast<float>(distance(rows[static_cast<size_t>(i)], rows[static_cast<size_t>(j)]));
            m.SetCell(i, j, d);
            lo = std::min(lo, d);
            hi = std::max(hi, d);
        }
    const auto radius = [&](int j) { return lo + j * (static_cast<double>(hi) - lo) / 255; };

    const std::vector<float> edges = SpanningTreeEdges(m);
    TVector counts(256, 0.0);
    for (int j = 1; j <= 254; ++j) {
        const double r = radius(j);
        const auto linked = std::upper_bound(edges.begin(), edges.end(), r,
                                             [](double x, float e) { return x < e; }) - edges.begin();
        counts[static_cast<size_t>(j)] = static_cast<double>(n - linked);
        if (counts[static_cast<size_t>(j)] == 1)
            break;
    }
    int chosen = 2;
    double drop = counts[1] - counts[2];
    for (int j = 2; j <= 253; ++j)
        if (counts[static_cast<size_t>(j)] - counts[static_cast<size_t>(j) + 1] > drop) {
            drop = counts[static_cast<size_t>(j)] - counts[static_cast<size_t>(j) + 1];
            chosen = j + 1;
        }

    const TClusterList clusters = ClustersWithinRadius(m, radius(chosen));
    kn = clusters.Count();
    for (int c = 0; c < kn; ++c)
        for (int row : clusters.Items[static_cast<size_t>(c)])
            XYC[static_cast<size_t>(row)] = c;
    if (Counts)
        *Counts = std::move(counts);
}
