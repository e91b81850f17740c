/*
 * Lets the user try cuts of a merge tree and returns the step confirmed. Execute calls Prepare,
 * which ties a fresh logic object to the tree, and then runs the dialog; the slots pass each
 * change of a control to that object and redraw through FillGrid. The logic object exists only
 * from Prepare to the end of Execute, so slots and event filter do nothing while it is null.
 */
#include "analysis/ClusterForm.h"

#include "runtime/Guard.h"
#include "runtime/Prompt.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

TClusterForm::TClusterForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ClusterForm"));
    setWindowTitle(QStringLiteral("ClusterForm"));
    resize(640, 480);

    SpinEdit1 = new QSpinBox(this);
    SpinEdit1->setObjectName(QStringLiteral("SpinEdit1"));
    DrawGrid1 = new QTableWidget(this);
    DrawGrid1->setObjectName(QStringLiteral("DrawGrid1"));
    DrawGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DrawGrid1->horizontalHeader()->hide();
    DrawGrid1->verticalHeader()->hide();
    DrawGrid1->viewport()->installEventFilter(this);
    ScrollBar1 = new QScrollBar(Qt::Horizontal, this);
    ScrollBar1->setObjectName(QStringLiteral("ScrollBar1"));
    ScrollBar1->setRange(TClusterFormLogic::kMinCell, TClusterFormLogic::kMaxCell);
    ScrollBar1->setValue(TClusterFormLogic::kDefaultCell);
    ShowD = new QCheckBox(QStringLiteral("ShowD"), this);
    ShowD->setObjectName(QStringLiteral("ShowD"));
    auto* ok = new QPushButton(QStringLiteral("Ok"), this);
    ok->setObjectName(QStringLiteral("Ok"));
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("Cancel"));

    auto* bar = new QHBoxLayout;
    bar->addWidget(SpinEdit1);
    bar->addWidget(ScrollBar1, 1);
    bar->addWidget(ShowD);
    bar->addWidget(ok);
    bar->addWidget(cancel);
    auto* top = new QVBoxLayout(this);
    top->addWidget(DrawGrid1, 1);
    top->addLayout(bar);

    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(SpinEdit1, &QSpinBox::valueChanged, this, GuardedSlot(this, &TClusterForm::StepChanged));
    connect(ScrollBar1, &QScrollBar::valueChanged, this, GuardedSlot(this, &TClusterForm::CellSizeChanged));
    connect(ShowD, &QCheckBox::toggled, this, GuardedSlot(this, &TClusterForm::FillGrid));
}

TClusterForm::~TClusterForm() = default;

void TClusterForm::Prepare(THgCluster& Tree)
{
    fLogic = std::make_unique<TClusterFormLogic>(Tree);
    fLogic->SetCellSize(ScrollBar1->value());
    // Without the block, setRange could clamp an old value and run StepChanged before the start
    // step is read. With 9 left from an earlier tree, and a new one of 5 merges cut at step 2, the
    // range 0..4 would force the value to 4 and recut the tree there.
    const QSignalBlocker block(SpinEdit1);
    SpinEdit1->setRange(0, std::max(0, fLogic->StepCount() - 1));
    SpinEdit1->setValue(std::max(0, fLogic->Step()));
    FillGrid();
}

std::optional<int> TClusterForm::Execute(THgCluster& Tree)
{
    if (Tree.StepCount() == 0)
        return std::nullopt;
    Prepare(Tree);
    const bool ok = ExecAbove(*this) == QDialog::Accepted;
    // The step is read before the logic object goes. Dropping it ends its reference to Tree, which
    // need not outlive this call.
    const int step = fLogic->Step();
    fLogic.reset();
    return ok ? std::optional<int>(step) : std::nullopt;
}

void TClusterForm::StepChanged()
{
    if (!fLogic)
        return;
    fLogic->SetStep(SpinEdit1->value());
    FillGrid();
}

void TClusterForm::CellSizeChanged()
{
    if (!fLogic)
        return;
    fLogic->SetCellSize(ScrollBar1->value());
    FillGrid();
}

// The cells follow the grid's own width: on first show the grid is laid out
// only after the dialog's resize, and a scroll bar coming or going changes it
// too.
bool TClusterForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == DrawGrid1->viewport() && event->type() == QEvent::Resize)
        Guarded([this] {
            // FillGrid can itself bring a scroll bar and so resize the viewport; comparing column
            // counts avoids needless refills. With 64-pixel cells, going from 640 to 620 turns 10
            // columns into 9 and refills, while 620 to 600 stays at 9.
            if (fLogic && fLogic->ColumnsFor(DrawGrid1->viewport()->width()) != DrawGrid1->columnCount())
                FillGrid();
        });
    return QDialog::eventFilter(watched, event);
}

void TClusterForm::FillGrid()
{
    if (!fLogic)
        return;
    // The logic object has its own ShowD, which CellText reads, so it is copied before any caption
    // is made.
    fLogic->ShowD = ShowD->isChecked();
    const int size = fLogic->CellSize();
    const int cols = fLogic->ColumnsFor(DrawGrid1->viewport()->width());
    const int count = fLogic->ClusterCount();
    DrawGrid1->clear();
    DrawGrid1->setColumnCount(cols);
    // Rounds up so that a part-filled last row is kept: 23 clusters in 10 columns give (23 + 9) /
    // 10 = 3 rows. ColumnsFor returns at least 1, so the division is defined.
    DrawGrid1->setRowCount((count + cols - 1) / cols);
    for (int c = 0; c < cols; ++c)
        DrawGrid1->setColumnWidth(c, size);
    for (int r = 0; r < DrawGrid1->rowCount(); ++r)
        DrawGrid1->setRowHeight(r, size);
    for (int i = 0; i < count; ++i) {
        auto* item = new QTableWidgetItem(fLogic->CellText(i));
        item->setTextAlignment(Qt::AlignCenter);
        // The table takes ownership of the item and deletes it at the next clear(). Cells fill row
        // by row: with 10 columns, cluster 12 goes to row 1, column 2.
        DrawGrid1->setItem(i / cols, i % cols, item);
    }
}

bool ClusterFormExecute(TClusterForm& Form, THgCluster& Tree, int& Step)
{
    // Step keeps its old value when nothing was chosen.
    const std::optional<int> chosen = Form.Execute(Tree);
    if (chosen)
        Step = *chosen;
    return chosen.has_value();
}
