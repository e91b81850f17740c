/*
 * Carries the user's side of clustering: a yes/no question, two modal dialogs and the curve
 * windows. The two forms are made once and reused for every call, while curve windows are looked
 * up by caption. A dialog that is not confirmed comes back as an empty optional.
 */
#include "analysis/ClusterDialogs.h"

#include "components/qview.h"
#include "runtime/Prompt.h"

// No parent: the dialogs are owned here, and ExecAbove stacks them above
// the window in front when they are shown.
TClusterDialogs::TClusterDialogs()
    : fCutForm(std::make_unique<TClusterForm>()), fExternalForm(std::make_unique<TExternalCluster>())
{
}

TClusterDialogs::~TClusterDialogs() = default;

bool TClusterDialogs::ContinueUnsaved()
{
    return Prompt().Message(TMsgType::Warning, QStringLiteral("Warning"),
                            QStringLiteral("The Model is not saved. Continue?"), mbYes | mbNo | mbCancel,
                            mbYes) == mbYes;
}

std::optional<int> TClusterDialogs::ChooseCut(THgCluster& Tree)
{
    int step = 0;
    if (!ClusterFormExecute(*fCutForm, Tree, step))
        return std::nullopt;
    return step;
}

std::optional<TExternalClusters> TClusterDialogs::ClusterExternally(const TDoubleMatrix& rows)
{
    TExternalClusters r;
    if (!ExternalClusterExecute(*fExternalForm, rows, r.XYC, r.kn))
        return std::nullopt;
    return r;
}

void TClusterDialogs::ShowCurve(const TVector& Curve, const QString& Caption)
{
    // A reference into the map, so the window returned below is remembered for the next call. A
    // new caption starts with a null pointer, and QPointer turns null again when its window is
    // destroyed.
    QPointer<TQuickview>& w = fCurves[Caption];
    w = QuickShowVector(Curve, Caption, w);
}

TQuickview* TClusterDialogs::CurveWindow(const QString& Caption) const
{
    const auto it = fCurves.find(Caption);
    return it == fCurves.end() ? nullptr : it->second.data();
}
