#include "analysis/ClusterFormLogic.h"

#include "runtime/NumberText.h"
#include "runtime/Rounding.h"

#include <algorithm>
#include <cmath>

namespace {
// Enough to tell merges apart and short enough for a default cell; the full
// precision runs over the cell and breaks at the decimal point.
constexpr int kDistanceDigits = 4;

QString DistanceText(double d)
{
    if (d != 0 && std::isfinite(d)) {
        const int first = static_cast<int>(std::floor(std::log10(std::fabs(d))));
        d = RoundTo(d, first - (kDistanceDigits - 1));
    }
    return GeneralFloatText(d, TFormatSettings::User());
}
} // namespace

TClusterFormLogic::TClusterFormLogic(THgCluster& Tree) : fTree(Tree) { SetStep(Tree.CutStep); }

void TClusterFormLogic::SetStep(int s)
{
    fStep = StepCount() > 0 ? std::clamp(s, 0, StepCount() - 1) : -1;
    int kn = 0;
    const TIntArray xyc = fTree.CutAtStep(fStep, kn);
    fClusters = THgCluster::VectorToMatrix(xyc, kn);
    fMergeDistance.assign(static_cast<size_t>(kn), 0.0);
    // Nodes come in merge order: the last one of a cluster is its top.
    for (const THGSample& node : fTree.Nodes)
        if (node.Kluster >= 0 && node.Kluster < kn)
            fMergeDistance[static_cast<size_t>(node.Kluster)] = node.Distance;
}

void TClusterFormLogic::SetCellSize(int size) { fCellSize = std::clamp(size, kMinCell, kMaxCell); }

int TClusterFormLogic::ColumnsFor(int Width) const { return std::max(1, Width / fCellSize); }

QString TClusterFormLogic::CellText(int c) const
{
    if (c < 0 || c >= ClusterCount())
        return {};
    QString text = QStringLiteral("%1\n%2").arg(c).arg(fClusters[static_cast<size_t>(c)].size());
    if (ShowD)
        text += QLatin1Char('\n') + DistanceText(fMergeDistance[static_cast<size_t>(c)]);
    return text;
}
