#pragma once
// The dendrogram-cut dialog ("ClusterForm"): a spin edit chooses the merge
// step at which the tree is cut, a grid shows one square cell per cluster of
// that cut (its number, size and, with "ShowD", its merge distance), and a
// scroll bar sizes the cells. TClusterFormLogic holds its work.
#include "analysis/ClusterFormLogic.h"

#include <QDialog>

#include <memory>
#include <optional>

class QCheckBox;
class QScrollBar;
class QSpinBox;
class QTableWidget;

class TClusterForm : public QDialog {
    Q_OBJECT
public:
    explicit TClusterForm(QWidget* parent = nullptr);
    ~TClusterForm() override;

    // Shows Tree's cuts, starting at its CutStep; closed with "Ok", the step
    // chosen. Nothing without a merge to cut. The tree's cluster numbers are
    // those of the last step shown.
    std::optional<int> Execute(THgCluster& Tree);
    // Execute's steps before showing.
    void Prepare(THgCluster& Tree);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void StepChanged();
    void CellSizeChanged();
    void FillGrid();

    std::unique_ptr<TClusterFormLogic> fLogic;
    QSpinBox* SpinEdit1;
    QTableWidget* DrawGrid1;
    QScrollBar* ScrollBar1;
    QCheckBox* ShowD;
};

// Whether the dialog closed with "Ok"; Step then holds the step chosen.
bool ClusterFormExecute(TClusterForm& Form, THgCluster& Tree, int& Step);
