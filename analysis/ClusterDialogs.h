#pragma once
// The program's side of clustering into new classes: the unsaved-model
// question as a prompt, the dendrogram-cut dialog, the external-clustering
// dialog and the quick-view windows of the curves. Main thread only.
#include "analysis/ClusterForm.h"
#include "analysis/ExternalCluster.h"
#include "analysis/ZentaroClasses.h"

#include <QPointer>

#include <map>
#include <memory>

class TQuickview;

class TClusterDialogs : public TClusterUi {
public:
    TClusterDialogs();
    ~TClusterDialogs() override;

    bool ContinueUnsaved() override;
    std::optional<int> ChooseCut(THgCluster& Tree) override;
    std::optional<TExternalClusters> ClusterExternally(const TDoubleMatrix& rows) override;
    // One quick-view window per caption, reused while it exists.
    void ShowCurve(const TVector& Curve, const QString& Caption) override;

    TClusterForm& CutForm() { return *fCutForm; }
    TExternalCluster& ExternalForm() { return *fExternalForm; }
    // The window of Caption; null before its first curve or once closed.
    TQuickview* CurveWindow(const QString& Caption) const;

private:
    std::unique_ptr<TClusterForm> fCutForm;
    std::unique_ptr<TExternalCluster> fExternalForm;
    std::map<QString, QPointer<TQuickview>> fCurves;
};
