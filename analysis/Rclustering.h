#pragma once
// Radius clustering: the clusters of a radius r are the connected groups of
// rows linked by distances not above r; the radius is chosen from the
// cluster counts of 254 radii spread over the range of the distances.
#include "numerics/Metrics.h"
#include "runtime/matrices.h"

#include <cstdint>
#include <vector>

// Symmetric distances of n samples with a zero diagonal, kept as the lower
// triangle in single precision (n(n - 1)/2 values). Writing the diagonal is
// ignored.
class TLowTriangleMatrix {
public:
    explicit TLowTriangleMatrix(int n);

    int Rows() const { return fRows; }
    int Cols() const { return fRows; }
    float Cell(int i, int j) const;
    void SetCell(int i, int j, float v);

private:
    size_t Offset(int i, int j) const;

    int fRows = 0;
    std::vector<float> fMat;
};

// One list of member row numbers per cluster.
class TClusterList {
public:
    std::vector<TIntArray> Items;

    int Count() const { return static_cast<int>(Items.size()); }
    // 0 without clusters, else the members per cluster rounded (halves to even).
    int AverageMemberCount() const;
    int ClustersWithAtleast(int members) const;
};

// Clusters of all rows at radius r: rows are taken in order, each row not
// yet in a cluster starts one, and rows within r of a member join it; each
// cluster lists its members in the order they were found.
TClusterList ClustersWithinRadius(const TLowTriangleMatrix& matrix, double r);

// Radius clustering of rows: XYC the cluster number of every row (its
// cluster's position in ClustersWithinRadius), kn the cluster count; with
// fewer than two rows kn is 0 and every row 0. The radius: of
// r(j) = lo + j (hi - lo) / 255 over the smallest and largest distance lo
// and hi, the counts of clusters are taken for j = 1, 2, ... up to the first
// that gives one cluster (at most j = 254; the others stay 0), and the
// radius after the largest drop of the count is chosen (r(2) when no later
// drop is larger than the first). Counts, when given, receives the 256
// counts for the elbow plot.
void RadiusClustering(TIntArray& XYC, const TDoubleMatrix& rows, TDistanceFunction distance, int& kn,
                      TVector* Counts = nullptr);
