/*
 * Builds and runs the modal dialog in which a database is picked from a tree. The tree's content,
 * selection and login changes belong to fTreeLogic; the click handlers pass the request on and
 * show a returned status in the second status panel. Execute fills the tree, runs the dialog and
 * returns Nick, which OkButtonClick has Choose set before it accepts. A refresh goes through
 * Servers, whose callbacks send two custom events back to the dialog to refill the tree and show
 * the buttons again. Two free functions at the end put a database nickname into a label.
 */
#include "app/SQLMenuForm.h"

#include "app/ConnectionEditor.h"
#include "app/Guard.h"
#include "database/MysqlCustom.h"
#include "runtime/Prompt.h"
#include "runtime/Rounding.h"

#include <QCoreApplication>
#include <QCursor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStatusBar>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <iterator>

TSQLMenuForm::TSQLMenuForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("SQLMenuForm"));
    setWindowTitle(QStringLiteral("Database Connection"));
    setWindowFlag(Qt::WindowStaysOnTopHint);

    auto named = [](auto* w, const char* name) {
        w->setObjectName(QLatin1String(name));
        return w;
    };
    // Made before the view, which takes its model from it.
    fTreeLogic = std::make_unique<TSQLMenuTree>();
    TreeView = named(new QTreeView, "TreeView");
    TreeView->setModel(&fTreeLogic->Model());
    TreeView->setHeaderHidden(true);
    TreeView->setIndentation(19);
    TreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TreeView->setSelectionMode(QAbstractItemView::SingleSelection);
    TreeView->header()->setStretchLastSection(true);
    ScrollBox1 = named(new QScrollArea(this), "ScrollBox1");
    ScrollBox1->setWidgetResizable(true);
    // The scroll area becomes the owner of the tree, which was made without a parent.
    ScrollBox1->setWidget(TreeView);

    Panel1 = named(new QWidget(this), "Panel1");
    AddEditDB = named(new QPushButton(QStringLiteral("Add/Change "), Panel1), "AddEditDB");
    CreateDBbutton = named(new QPushButton(QStringLiteral("Create New Database"), Panel1), "CreateDBbutton");
    RemoveBtn = named(new QPushButton(QStringLiteral("Remove"), Panel1), "RemoveBtn");
    OkBtn = named(new QPushButton(QStringLiteral("Ok"), Panel1), "OkBtn");
    CloseBtn = named(new QPushButton(QStringLiteral("Close"), Panel1), "CloseBtn");
    RefreshBtn = named(new QPushButton(QStringLiteral("Refresh"), Panel1), "RefreshBtn");
    newDB = named(new QLineEdit(QStringLiteral("sabrevo"), Panel1), "newDB");
    auto* panel = new QHBoxLayout(Panel1);
    for (QWidget* w : {static_cast<QWidget*>(AddEditDB), static_cast<QWidget*>(RemoveBtn),
                       static_cast<QWidget*>(RefreshBtn), static_cast<QWidget*>(newDB),
                       static_cast<QWidget*>(CreateDBbutton)})
        panel->addWidget(w);
    panel->addStretch();
    panel->addWidget(OkBtn);
    panel->addWidget(CloseBtn);
    // Enter chooses the selected database; no other button may take it.
    for (QPushButton* b : {AddEditDB, CreateDBbutton, RemoveBtn, CloseBtn, RefreshBtn})
        b->setAutoDefault(false);
    OkBtn->setDefault(true);
    newDB->setMinimumWidth(140);

    StatusBar = named(new QStatusBar(this), "StatusBar");
    StatusBar->setSizeGripEnabled(false);
    for (int i = 0; i < 2; ++i) {
        fPanels[i] = new QLabel(StatusBar);
        fPanels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        fPanels[i]->setMinimumWidth(i == 0 ? 150 : 300);
        // The index serves as the stretch factor: panel 0 gets 0 and keeps its width, panel 1 gets
        // 1 and takes the rest.
        StatusBar->addWidget(fPanels[i], i);
    }

    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(0, 0, 0, 0);
    top->addWidget(ScrollBox1, 1);
    top->addWidget(Panel1);
    top->addWidget(StatusBar);
    resize(680, 420);

    fEditor = std::make_unique<TConnectionEditor>();

    connect(OkBtn, &QPushButton::clicked, this, GuardedSlot(this, &TSQLMenuForm::OkButtonClick));
    connect(CloseBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(AddEditDB, &QPushButton::clicked, this, GuardedSlot(this, &TSQLMenuForm::AddEditDBClick));
    connect(RemoveBtn, &QPushButton::clicked, this, GuardedSlot(this, &TSQLMenuForm::RemoveBtnClick));
    connect(RefreshBtn, &QPushButton::clicked, this, GuardedSlot(this, &TSQLMenuForm::RefreshBtnClick));
    connect(CreateDBbutton, &QPushButton::clicked, this, GuardedSlot(this, &TSQLMenuForm::CreateDBbuttonClick));
    // The view and the logic keep each other's selection and open nodes.
    connect(fTreeLogic.get(), &TSQLMenuTree::NodeSelected, this, &TSQLMenuForm::ShowSelected);
    connect(fTreeLogic.get(), &TSQLMenuTree::Refilled, this, &TSQLMenuForm::ShowExpansion);
    // A selection made by the logic comes back through here once and stops, as Qt emits
    // currentChanged only when the current index really changes.
    connect(TreeView->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { fTreeLogic->SetSelected(current); });
    connect(TreeView, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        TSQLMenuTree::SetExpanded(fTreeLogic->Model().itemFromIndex(index), true);
    });
    connect(TreeView, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        TSQLMenuTree::SetExpanded(fTreeLogic->Model().itemFromIndex(index), false);
    });
    // Enter in the name field creates the database and nothing more.
    newDB->installEventFilter(this);
    connect(TreeView, &QTreeView::clicked, this, GuardedSlot(this, &TSQLMenuForm::TreeViewClick));
    // The filter sits on the viewport because a scrolling view gets its mouse events there, not on
    // the view itself.
    TreeView->viewport()->installEventFilter(this);

    // Comes last, since it writes to the status panels made above.
    FormCreate();
}

TSQLMenuForm::~TSQLMenuForm() = default;

void TSQLMenuForm::FormCreate()
{
    try {
        SetStatus(0, QStringLiteral("Client ") + TMysqlCustom::ClientInfo());
    } catch (...) {
        // Only informative.
    }
}

// panel must be 0 or 1, as it indexes the array directly; StatusText returns an empty text for
// other values.
void TSQLMenuForm::SetStatus(int panel, const QString& text) { fPanels[panel]->setText(text); }

QString TSQLMenuForm::StatusText(int panel) const
{
    return panel == 0 || panel == 1 ? fPanels[panel]->text() : QString();
}

// Returns the chosen nickname, or nothing when the dialog is closed in another way than by a
// successful choice. An exception while the tree is filled does not keep the dialog from opening.
std::optional<QString> TSQLMenuForm::Execute(const QString& current, bool selectGlobally)
{
    // Kept for OkButtonClick, which hands it to Choose.
    SetSelected = selectGlobally;
    // Must come before the dialog is shown, because setVisible lets fPlace act at that moment.
    fPlace.PutAt(QCursor::pos());
    SetStatus(1, QString());
    // A running refresh keeps them hidden until its done callback.
    if (!Servers || !Servers->Refreshing())
        ShowButtons(true);
    try {
        fTreeLogic->Fill();
        ShowExpansion();
        // A missing name is reported only when it starts with a slash; an empty or other text is
        // passed over in silence.
        if (!SelectNick(current) && current.startsWith(QLatin1Char('/')))
            SetStatus(1, QStringLiteral("Not in the list: ") + current);
    } catch (...) {
        // The window opens all the same.
    }
    if (ExecAbove(*this) != QDialog::Accepted)
        return std::nullopt;
    return Nick;
}

// Showing and hiding both pass through this virtual method, so fPlace learns of each before
// QDialog carries it out.
void TSQLMenuForm::setVisible(bool visible)
{
    fPlace.Follow(*this, visible);
    QDialog::setVisible(visible);
}

// Opens every ancestor first, so that the node has a visible row to scroll to. Each opening is
// also reported by the view's expanded signal and thereby recorded in the logic. A null node
// leaves the view's selection as it is.
void TSQLMenuForm::ShowSelected(QStandardItem* node)
{
    if (!node)
        return;
    for (QStandardItem* p = node->parent(); p; p = p->parent())
        TreeView->expand(p->index());
    TreeView->setCurrentIndex(node->index());
    TreeView->scrollTo(node->index());
}

// Copies the open state stored in the model to the view, parent before child. Closed nodes are
// walked too, so a branch opened later shows its inner nodes as they were.
void TSQLMenuForm::ShowExpansion()
{
    std::function<void(QStandardItem*)> apply = [&](QStandardItem* parent) {
        for (int r = 0; r < parent->rowCount(); ++r) {
            QStandardItem* child = parent->child(r);
            TreeView->setExpanded(child->index(), TSQLMenuTree::Expanded(child));
            apply(child);
        }
    };
    apply(fTreeLogic->Model().invisibleRootItem());
}

// The name field, Ok and Close are not among these buttons, so a database can still be chosen
// while they are hidden.
void TSQLMenuForm::ShowButtons(bool visible)
{
    QWidget* const buttons[] = {AddEditDB, RemoveBtn, RefreshBtn, CreateDBbutton};
    // A hidden button would hand the focus on to the name field, where Enter
    // creates a database: it goes back to the tree, where Enter chooses.
    if (!visible && std::find(std::begin(buttons), std::end(buttons), focusWidget()) != std::end(buttons))
        TreeView->setFocus();
    for (QWidget* w : buttons)
        w->setVisible(visible);
}

// On failure the dialog stays open and shows the reason, so the user can select something else.
void TSQLMenuForm::OkButtonClick()
{
    QString status;
    if (fTreeLogic->Choose(SetSelected, Nick, status))
        accept();
    else
        SetStatus(1, status);
}

void TSQLMenuForm::TreeViewClick() { SetStatus(1, fTreeLogic->SelectedPath()); }

void TSQLMenuForm::AddEditDBClick()
{
    // With no login selected, the editor starts from a default TLogin and SaveLogin gets an empty
    // path. A cancelled edit saves nothing.
    TLogin before;
    QString beforePath;
    if (fTreeLogic->SelectedLogin(before))
        beforePath = fTreeLogic->SelectedPath();
    if (const std::optional<TEditedLogin> edited = fEditor->Execute(before))
        fTreeLogic->SaveLogin(beforePath, before, *edited);
}

void TSQLMenuForm::RemoveBtnClick()
{
    QString status;
    // A removal that did not happen and gives no reason leaves the status panel unchanged.
    if (!fTreeLogic->Remove(Nick, status) && !status.isEmpty())
        SetStatus(1, status);
}

void TSQLMenuForm::RefreshBtnClick()
{
    {
        ShowButtons(false);
        // The callbacks can outlive the dialog; the guarded pointer is null by then, and the event
        // is dropped.
        const QPointer<TSQLMenuForm> self(this);
        auto send = [self](QEvent::Type type) {
            if (!self)
                return;
            // sendEvent delivers at once and takes no ownership, so the event can live on the
            // stack. Qt allows it only in the receiver's own thread, so the callbacks have to run
            // there.
            QEvent e(type);
            QCoreApplication::sendEvent(self.data(), &e);
        };
        // Without a registry no callback would come, so the buttons are brought back here.
        if (!Servers) {
            send(WM_SHOWBUTTONS);
            return;
        }
        Servers->Refresh([send] { send(WM_REFILLTREE); }, [send] { send(WM_SHOWBUTTONS); });
    }
}

void TSQLMenuForm::CreateDBbuttonClick() { fTreeLogic->CreateDatabase(newDB->text()); }

void TSQLMenuForm::WMRefillTree() { RefillTree(QString()); }

void TSQLMenuForm::WMShowButtons() { ShowButtons(true); }

// Types other than the two custom ones must reach QDialog::event, which does the dialog's ordinary
// work.
bool TSQLMenuForm::event(QEvent* e)
{
    if (e->type() == WM_REFILLTREE) {
        Guarded([this] { WMRefillTree(); });
        return true;
    }
    if (e->type() == WM_SHOWBUTTONS) {
        WMShowButtons();
        return true;
    }
    return QDialog::event(e);
}

bool TSQLMenuForm::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == newDB && e->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            Guarded([this] { CreateDBbuttonClick(); });
            return true; // the dialog's default button must not see it
        }
    }
    // TreeViewMouseDown: a double click on a database node chooses it.
    if (watched == TreeView->viewport() && e->type() == QEvent::MouseButtonDblClick) {
        const auto* me = static_cast<QMouseEvent*>(e);
        const QPointF at = me->position();
        const QModelIndex index = TreeView->indexAt(QPoint(RoundToInt(at.x()), RoundToInt(at.y())));
        // Null for a click on empty space, which then goes on to the base class. Nodes of a level
        // other than 2 do too, so the tree still opens and closes them.
        QStandardItem* item = fTreeLogic->Model().itemFromIndex(index);
        if (me->button() == Qt::LeftButton && item && TSQLMenuTree::Level(item) == 2) {
            // Makes the logic's selection follow through currentChanged before OkButtonClick asks
            // it to choose.
            TreeView->setCurrentIndex(index);
            Guarded([this] { OkButtonClick(); });
            return true;
        }
    }
    return QDialog::eventFilter(watched, e);
}

void TSQLMenuForm::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    // With the focus in the tree, Enter chooses right away; in the name field it would create a
    // database.
    TreeView->setFocus();
}

// Shows the present selection, then follows each change. The label is the connection's context
// object, so Qt drops the connection when the label is destroyed and the lambda never meets a dead
// pointer. Call it once per label, as each call adds a connection.
void FollowSelectedDatabase(QLabel* label)
{
    if (!label || !Servers)
        return;
    label->setText(TServers::SelectionText(Servers->Selected()));
    QObject::connect(Servers.get(), &TServers::SelectedChanged, label,
                     [label](const QString& nick) { label->setText(TServers::SelectionText(nick)); });
}

// The label must not be null here. The tooltip repeats the text made by SelectionText, not the raw
// nickname.
void ShowNickname(QLabel* label, const QString& nick)
{
    label->setText(TServers::SelectionText(nick));
    label->setToolTip(label->text());
}
