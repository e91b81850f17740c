#pragma once
// The work of the dendrogram-cut dialog without the dialog: the cut step
// chosen on a merge tree, the clusters of that cut, and the grid of square
// cells, one per cluster, that shows them.
#include "analysis/Cluster.h"

#include <QString>

class TClusterFormLogic {
public:
    static constexpr int kMinCell = 16;
    static constexpr int kMaxCell = 512;
    static constexpr int kDefaultCell = 64;

    // Starts at the tree's CutStep. The tree must outlive the logic; its
    // cluster numbers follow the step shown.
    explicit TClusterFormLogic(THgCluster& Tree);

    int StepCount() const { return fTree.StepCount(); }
    int Step() const { return fStep; }
    // Clamped to 0..StepCount - 1 (-1 without merges); cuts the tree there.
    void SetStep(int s);

    int CellSize() const { return fCellSize; }
    // Clamped to 16..512.
    void SetCellSize(int size);
    bool ShowD = false;

    int ClusterCount() const { return static_cast<int>(fClusters.size()); }
    // Whole cells across Width, at least one.
    int ColumnsFor(int Width) const;
    // The caption of cluster c: its number and size, and with ShowD the
    // distance of its last merge to four significant digits in the user's
    // number text (0 for a single colony). Empty beyond the clusters.
    QString CellText(int c) const;

private:
    THgCluster& fTree;
    int fStep = -1;
    int fCellSize = kDefaultCell;
    std::vector<TIntArray> fClusters;
    TVector fMergeDistance; // of each cluster's top node
};
