#pragma once
// Agglomerative hierarchical clustering of feature rows: the merge tree, its
// merge distances (the elbow curve), the elbow-chosen cut and the clusters of
// a cut; and the histogram of all pairwise distances of the rows.
//
// Merging takes the closest pair of active nodes: the smallest distance of
// the lower triangle of the active nodes in their order, scanned row by row
// and in each row column by column, a later pair winning only when strictly
// smaller. The two leave the active list (the others keep their order) and
// the merged node joins it last. The distance of two nodes is the linkage:
//   cdCentroid  DistanceFunction of their features (member-weighted means)
//   cdMin       the smallest distance of a member of one to one of the other
//   cdMax       the largest such distance
//   cdMean      the mean over all member pairs
//   cdWard      d^2 n_a n_b / (n_a + n_b), d the centroid distance
// Leaves are compared with the same linkage (for cdWard, d^2 / 2).
//
// Only the lower triangle of the active distances is kept (n(n - 1)/2
// doubles); a merge costs the row minima it invalidates, not a scan of the
// whole triangle.
#include "numerics/Metrics.h"
#include "runtime/matrices.h"

#include <cstdint>
#include <vector>

enum TClusterDistance : int32_t { cdCentroid = 0, cdMin = 1, cdMax = 2, cdMean = 3, cdWard = 4 };

// One node of the merge tree; a leaf is one input row.
struct THGSample {
    int32_t Index = 0;       // leaf: the row number
    int32_t MemberCount = 1; // leaves under the node
    int32_t Step = 0;        // merge step that made the node; 0 for a leaf
    int32_t Kluster = -1;    // cluster number of the last cut, -1 none
    TVector Features;        // leaf: the row; node: member-weighted mean
    THGSample* arm1 = nullptr;
    THGSample* arm2 = nullptr;
    double Distance = 0; // merge distance; 0 for a leaf
};

class THgCluster {
public:
    THgCluster() = default;
    // The tree points into itself: not copied.
    THgCluster(const THgCluster&) = delete;
    THgCluster& operator=(const THgCluster&) = delete;

    TDistanceFunction DistanceFunction = EuclideanDistance;
    TClusterDistance ClusterMetric = cdCentroid;

    // Builds the merge tree of the rows of Mat (the columns of each row are
    // its own; distances of rows of unequal length follow DistanceFunction)
    // and the elbow curve; returns the elbow step, also kept in CutStep.
    // Elbow step: of the merge distances E, the first step k whose point
    // (k, E[k]) lies farthest below the chord from the first to the last
    // point (single precision, positive below a rising chord); the last step
    // when those distances do not sum above 0. With fewer than two rows there
    // is no merge and no elbow curve; the step is then -1.
    int HGCluster(const TDoubleMatrix& Mat);

    // Cluster number of every row for a cut after merge step s (clamped to
    // the merges made; below 0 every row is alone): the largest subtrees made
    // within the first s + 1 merges, then every row left alone as its own
    // cluster in row order; numbered by size, largest first (equal sizes in
    // order of discovery). kn receives the cluster count.
    TIntArray CutAtStep(int s, int& kn);
    int StepCount() const { return static_cast<int>(Nodes.size()); }

    // kn lists: list c holds, in order, the indices i with v[i] = c; values
    // outside 0..kn - 1 are in no list.
    static std::vector<TIntArray> VectorToMatrix(const TIntArray& v, int kn);

    THGSample* Tip = nullptr;       // root of the merge tree
    std::vector<THGSample> Samples; // one leaf per row
    std::vector<THGSample> Nodes;   // one node per merge, in merge order
    int32_t SampleCount = 0;
    int32_t CutStep = -1;
    int32_t ClusterCount = 0; // clusters of the last cut
    TVector Elbow;            // merge distance of every merge step

private:
    double Linkage(const THGSample& a, const THGSample& j, double da, double db) const;
    double LeafDistance(const THGSample& a, const THGSample& b) const;
    void Agglomerate();
    int ElbowStep() const;
};

// Counts of the 256-bin histogram of the distances of all pairs of rows
// (from the smallest to the largest distance); empty for fewer than two rows.
TVector PairwiseDistanceHistogram(const TDoubleMatrix& rows, TDistanceFunction distance);
