#pragma once
// The external-clustering dialog ("External Cluster"): the feature rows are
// saved to a file the user names, the dialog waits while an outside program
// clusters them, and the cluster numbers are read back from the file the
// user names then. The files are those of ExternalClusterLogic.
#include "analysis/ExternalClusterLogic.h"

#include <QDialog>

#include <functional>
#include <optional>

class TExternalCluster : public QDialog {
    Q_OBJECT
public:
    explicit TExternalCluster(QWidget* parent = nullptr);
    ~TExternalCluster() override;

    // The clusters of rows, or nothing when a file dialog or the dialog is
    // cancelled or a file fails (the failure is shown).
    std::optional<TExternalClusters> Execute(const TDoubleMatrix& rows);

    // The file dialogs; an empty name cancels. Tests replace them.
    std::function<QString()> AskExportName;
    std::function<QString()> AskResultName;
};

// Whether clusters were read: XYC one per row (0 for rows beyond the file)
// and kn their count; else XYC all 0 and kn 0.
bool ExternalClusterExecute(TExternalCluster& Form, const TDoubleMatrix& rows, TIntArray& XYC, int& kn);
