#include "app/Manager.h"

#include "app/Guard.h"
#include "app/QtUiDelegate.h"
#include "app/SQLMenuForm.h"

#include "database/MysqlCustom.h"
#include "platedata/MysqlSabrevo.h"
#include "runtime/GridUtils.h"
#include "runtime/Prompt.h"
#include "runtime/Utils.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

template <class T>
T* Named(QWidget* parent, const char* name, const QString& text = QString())
{
    T* w = new T(parent);
    w->setObjectName(QLatin1String(name));
    if constexpr (std::is_same_v<T, QPushButton> || std::is_same_v<T, QLabel>)
        w->setText(text);
    if constexpr (std::is_same_v<T, QPushButton>)
        w->setAutoDefault(false);
    return w;
}

// The global privileges: a column of names and one per login of the user.
// It asks for room for the names and three logins, each column as wide as
// the longest text a user row usually holds (the password plugin's name).
class TPrivilegeGrid : public QTableWidget {
public:
    using QTableWidget::QTableWidget;
    QSize sizeHint() const override
    {
        const int columns = 1 + 3;
        return {columns * GridColumnWidth(*this, QStringLiteral("mysql_native_password")) +
                    style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this) + 2 * frameWidth(),
                QTableWidget::sizeHint().height()};
    }
};

// A list of user or database names: room for a name of 24 characters,
// with its check box and a scroll bar.
class TNameList : public QListWidget {
public:
    using QListWidget::QListWidget;
    QSize sizeHint() const override
    {
        const int check = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this) +
                          2 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 4;
        return {fontMetrics().horizontalAdvance(QString(24, QLatin1Char('0'))) + check +
                    style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this) + 2 * frameWidth(),
                QListWidget::sizeHint().height()};
    }
    QSize minimumSizeHint() const override { return {sizeHint().width(), QListWidget::minimumSizeHint().height()}; }
};

// Restores the cursor however the work ends.
struct TBusyCursor {
    TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
};

} // namespace

TManager::TManager(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Manager"));
    setWindowTitle(QStringLiteral("Manager"));
    // Its own taskbar button.
    setWindowFlag(Qt::Window);

    RootPassword = Named<QLineEdit>(this, "RootPassword");
    RootPassword->setEchoMode(QLineEdit::Password);
    RootPassword->setPlaceholderText(QStringLiteral("Root Password"));
    ConnectBtn = Named<QPushButton>(this, "ConnectBtn", QStringLiteral("Connect"));
    NewUser = Named<QLineEdit>(this, "NewUser");
    NewUser->setPlaceholderText(QStringLiteral("New User Name"));
    CreateUserBtn = Named<QPushButton>(this, "CreateUserBtn", QStringLiteral("Create Read Only User"));
    InitBtn = Named<QPushButton>(this, "InitBtn", QStringLiteral("Init"));
    InitBtn->setToolTip(QStringLiteral("Recreates Service Table. Does NOT erase data."));
    ReadOnlyList = Named<TNameList>(this, "ReadOnlyList");
    Label1 = Named<QLabel>(this, "Label1", QStringLiteral("Users"));
    Label2 = Named<QLabel>(this, "Label2", QStringLiteral("Databases Read Only"));
    ReadOnlyBtn = Named<QPushButton>(this, "ReadOnlyBtn", QStringLiteral("Read Only"));
    FullAccessBtn = Named<QPushButton>(this, "FullAccessBtn", QStringLiteral("Full Access"));
    CloseBtn = Named<QPushButton>(this, "CloseBtn", QStringLiteral("Close"));
    FullAccessList = Named<TNameList>(this, "FullAccessList");
    Label3 = Named<QLabel>(this, "Label3", QStringLiteral("Databases Full Access"));
    Password = Named<QLineEdit>(this, "Password");
    Password->setPlaceholderText(QStringLiteral("Password"));
    UserList = Named<TNameList>(this, "UserList");
    GlobalPriv = Named<TPrivilegeGrid>(this, "GlobalPriv");
    GlobalPriv->horizontalHeader()->hide();
    GlobalPriv->verticalHeader()->hide();
    GlobalPriv->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Label4 = Named<QLabel>(this, "Label4", QStringLiteral("Global Privileges"));
    ChangePassword = Named<QPushButton>(this, "ChangePassword", QStringLiteral("Change Password"));
    DeleteUser = Named<QPushButton>(this, "DeleteUser", QStringLiteral("Delete User"));
    UpdateColonyThumbs = Named<QPushButton>(this, "UpdateColonyThumbs", QStringLiteral("Update Colony Thumbs"));
    UpdateColonyThumbs->setToolTip(QStringLiteral("Creates thumbs in checked databases from Full Access List"));
    Speed = Named<QLabel>(this, "Speed");
    // The room the window leaves, at least that of the longest count and
    // rate, whatever it shows: Stop Update stays where it is. A wait for the
    // server is told here too, on two lines when it needs them.
    Speed->setMinimumWidth(Speed->fontMetrics().horizontalAdvance(QStringLiteral("0000000, rate=000000")));
    Speed->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    Speed->setWordWrap(true);
    Speed->setMinimumHeight(2 * Speed->fontMetrics().lineSpacing());
    StopUpdateBtn = Named<QPushButton>(this, "StopUpdateBtn", QStringLiteral("Stop Update"));
    Host = Named<QComboBox>(this, "Host");
    Host->setEditable(true);
    Host->setEditText(QStringLiteral("Host"));
    Port = Named<QLineEdit>(this, "Port");
    Port->setText(QStringLiteral("3306"));
    Bevel1 = Named<QFrame>(this, "Bevel1");
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel3 = Named<QFrame>(this, "Bevel3");
    Bevel3->setFrameShape(QFrame::HLine);
    ApplyUpdates = Named<QPushButton>(this, "ApplyUpdates", QStringLiteral("Apply Updates (Full Access List)"));
    ApplyUpdates->setToolTip(QStringLiteral("Use Full Access List to select databases"));
    CreateNewRWUser = Named<QPushButton>(this, "CreateNewRWUser", QStringLiteral("Create Full Access User"));
    Rehash = Named<QPushButton>(this, "Rehash", QStringLiteral("Update Plate Hashes in ->"));
    Rehash->setEnabled(false);
    DBLabel = Named<QLabel>(this, "DBLabel", QStringLiteral("Click to select database"));
    DBLabel->setToolTip(QStringLiteral("Click here to select Database"));
    DBLabel->setStyleSheet(QStringLiteral("background-color: yellow"));
    DBLabel->hide();
    FollowSelectedDatabase(DBLabel);
    fAdmin.SetUi(ProgramUi());

    // The user list with the user fields and buttons on the left; on the
    // right the two database lists side by side over the privileges grid,
    // which has their width. Lists and grid share what the window gains,
    // most of it going to the grid.
    auto* layout = new QVBoxLayout(this);
    auto* server = new QHBoxLayout;
    server->addWidget(Host, 2);
    server->addWidget(Port);
    server->addWidget(RootPassword);
    server->addWidget(ConnectBtn);
    server->addWidget(InitBtn);
    layout->addLayout(server);
    layout->addWidget(Bevel1);
    auto* users = new QVBoxLayout;
    users->addWidget(Label1);
    users->addWidget(UserList, 1);
    for (QWidget* w : {static_cast<QWidget*>(NewUser), static_cast<QWidget*>(Password),
                       static_cast<QWidget*>(CreateUserBtn), static_cast<QWidget*>(CreateNewRWUser),
                       static_cast<QWidget*>(ChangePassword), static_cast<QWidget*>(DeleteUser)})
        users->addWidget(w);
    auto* databases = new QGridLayout;
    databases->addWidget(Label2, 0, 0);
    databases->addWidget(Label3, 0, 1);
    databases->addWidget(ReadOnlyList, 1, 0);
    databases->addWidget(FullAccessList, 1, 1);
    databases->addWidget(ReadOnlyBtn, 2, 0);
    databases->addWidget(FullAccessBtn, 2, 1);
    auto* rights = new QVBoxLayout;
    rights->addLayout(databases, 2);
    rights->addWidget(Label4);
    rights->addWidget(GlobalPriv, 3);
    auto* middle = new QHBoxLayout;
    middle->addLayout(users, 2);
    middle->addLayout(rights, 7);
    layout->addLayout(middle, 1);
    layout->addWidget(Bevel3);
    auto* tools = new QHBoxLayout;
    tools->addWidget(ApplyUpdates);
    tools->addWidget(UpdateColonyThumbs);
    tools->addWidget(Speed, 1);
    for (QWidget* w : {static_cast<QWidget*>(StopUpdateBtn), static_cast<QWidget*>(Rehash),
                       static_cast<QWidget*>(DBLabel), static_cast<QWidget*>(CloseBtn)})
        tools->addWidget(w);
    layout->addLayout(tools);
    resize(sizeHint().width(), std::max(sizeHint().height(), 600));

    connect(ConnectBtn, &QPushButton::clicked, this, GuardedSlot(this, &TManager::ConnectBtnClick));
    connect(RootPassword, &QLineEdit::returnPressed, this, GuardedSlot(this, &TManager::ConnectBtnClick));
    connect(Password, &QLineEdit::returnPressed, this, [this] { CreateNewRWUser->setFocus(); });
    connect(UserList, &QListWidget::itemClicked, this, GuardedSlot(this, &TManager::UserListClick));
    connect(CreateUserBtn, &QPushButton::clicked, this, GuardedSlot(this, &TManager::CreateUserBtnClick));
    connect(CreateNewRWUser, &QPushButton::clicked, this, GuardedSlot(this, &TManager::CreateNewRWUserClick));
    connect(ReadOnlyBtn, &QPushButton::clicked, this, GuardedSlot(this, &TManager::ReadOnlyBtnClick));
    connect(FullAccessBtn, &QPushButton::clicked, this, GuardedSlot(this, &TManager::FullAccessBtnClick));
    connect(ChangePassword, &QPushButton::clicked, this, GuardedSlot(this, &TManager::ChangePasswordClick));
    connect(DeleteUser, &QPushButton::clicked, this, GuardedSlot(this, &TManager::DeleteUserClick));
    connect(InitBtn, &QPushButton::clicked, this, GuardedSlot(this, &TManager::InitBtnClick));
    connect(ApplyUpdates, &QPushButton::clicked, this, GuardedSlot(this, &TManager::ApplyUpdatesClick));
    connect(UpdateColonyThumbs, &QPushButton::clicked, this, GuardedSlot(this, &TManager::UpdateColonyThumbsClick));
    connect(StopUpdateBtn, &QPushButton::clicked, this, [this] { StopUpdate = true; });
    connect(CloseBtn, &QPushButton::clicked, this, GuardedSlot(this, &TManager::CloseBtnClick));
}

TManager::~TManager() = default;

int TManager::Execute()
{
    if (Servers)
        for (const TServers::THostLine& h : Servers->Hosts())
            if (Host->findText(h.Host) < 0)
                Host->addItem(h.Host);
    UserList->clear();
    ReadOnlyList->clear();
    FullAccessList->clear();
    fAdmin.Connection();
    return ExecAbove(*this);
}

void TManager::setVisible(bool visible)
{
    fPlace.Follow(*this, visible);
    QDialog::setVisible(visible);
}

void TManager::done(int result)
{
    // Whoever comes to the workstation next must type the password again.
    StopUpdate = true;
    fAdmin.Disconnect();
    RootPassword->clear();
    Password->clear();
    QDialog::done(result);
}

void TManager::CloseBtnClick() { accept(); }

bool TManager::CheckConnected()
{
    if (fAdmin.Connected())
        return true;
    ShowMessage(QLatin1String(kNotConnected));
    return false;
}

void TManager::FillList(QListWidget* List, const QStringList& Items)
{
    List->clear();
    for (const QString& s : Items) {
        auto* item = new QListWidgetItem(s, List);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
}

QStringList TManager::CheckedItems(const QListWidget* List)
{
    QStringList list;
    for (int i = 0; i < List->count(); ++i)
        if (List->item(i)->checkState() == Qt::Checked)
            list.append(List->item(i)->text());
    return list;
}

void TManager::UncheckAll(QListWidget* List)
{
    for (int i = 0; i < List->count(); ++i)
        List->item(i)->setCheckState(Qt::Unchecked);
}

void TManager::ConnectBtnClick()
{
    // Enter in Root Password does nothing while the button is off for a run.
    if (!fRunning)
        ConnectAs(QStringLiteral("root"));
}

void TManager::ConnectAs(const QString& User)
{
    bool ok = false;
    const int port = Port->text().trimmed().toInt(&ok);
    if (!ok || !fAdmin.Connect(Host->currentText().trimmed(), port, User, RootPassword->text())) {
        ShowMessage(QStringLiteral("Cannot connect to server"));
        return;
    }
    RefreshUsers();
    const QStringList dbs = fAdmin.Databases();
    FillList(ReadOnlyList, dbs);
    FillList(FullAccessList, dbs);
}

void TManager::RefreshUsers()
{
    UserList->clear();
    UserList->addItems(fAdmin.Users());
}

QString TManager::SelectedUser() const
{
    const QListWidgetItem* item = UserList->currentItem();
    return item && item->isSelected() ? item->text() : QString();
}

void TManager::UserListClick()
{
    const QString user = SelectedUser();
    if (user.isEmpty())
        return;
    // A user whose rights cannot be read shows none, never the last one's.
    GlobalPriv->setRowCount(0);
    GlobalPriv->setColumnCount(0);
    UncheckAll(FullAccessList);
    UncheckAll(ReadOnlyList);
    if (!CheckConnected())
        return;
    const TDatabaseAdmin::TPrivilegeGrid grid = fAdmin.GlobalPrivileges(user);
    if (!grid.Names.isEmpty()) {
        GlobalPriv->setRowCount(static_cast<int>(grid.Names.size()));
        GlobalPriv->setColumnCount(static_cast<int>(grid.Values.size()) + 1);
        for (int r = 0; r < grid.Names.size(); ++r) {
            GlobalPriv->setItem(r, 0, new QTableWidgetItem(grid.Names[r]));
            for (int c = 0; c < grid.Values.size(); ++c)
                GlobalPriv->setItem(r, c + 1, new QTableWidgetItem(grid.Values[c].value(r)));
        }
        AutoSizeGridColumns(GlobalPriv, 0, 0);
    }
    QStringList all;
    for (int i = 0; i < FullAccessList->count(); ++i)
        all.append(FullAccessList->item(i)->text());
    const TDatabaseAdmin::TAccess access = fAdmin.DatabaseAccess(user, all);
    for (int i = 0; i < FullAccessList->count(); ++i)
        if (access.FullAccess.contains(FullAccessList->item(i)->text()))
            FullAccessList->item(i)->setCheckState(Qt::Checked);
    for (int i = 0; i < ReadOnlyList->count(); ++i)
        if (access.ReadOnly.contains(ReadOnlyList->item(i)->text()))
            ReadOnlyList->item(i)->setCheckState(Qt::Checked);
}

bool TManager::CreateUser()
{
    const QString name = NewUser->text().trimmed();
    const QString refusal = TDatabaseAdmin::CheckNewUser(name, Password->text(), fAdmin.Users());
    if (!refusal.isEmpty()) {
        ShowMessage(refusal);
        return false;
    }
    if (!CheckConnected())
        return false;
    const bool ok = fAdmin.CreateUser(name, Password->text());
    if (!ok)
        ShowMessage(fAdmin.LastError);
    RefreshUsers();
    return ok;
}

void TManager::CreateUserBtnClick() { CreateUser(); }

void TManager::CreateNewRWUserClick()
{
    const QString name = NewUser->text().trimmed();
    if (CreateUser() && !fAdmin.GrantServiceRights(name))
        ShowFailure();
}

void TManager::ShowFailure(const QString& More)
{
    // The server's reason on the line after the word.
    QString text = QStringLiteral("Error");
    for (const QString& line : {fAdmin.LastError, More})
        if (!line.isEmpty())
            text += QLatin1Char('\n') + line;
    ShowMessage(text);
}

namespace {

// The lines of a message that are not empty.
QString Lines(const QStringList& lines)
{
    QStringList kept;
    for (const QString& line : lines)
        if (!line.isEmpty())
            kept.append(line);
    return kept.join(QLatin1Char('\n'));
}

} // namespace

void TManager::ReadOnlyBtnClick()
{
    const QString user = SelectedUser();
    if (!CheckConnected() || user.isEmpty())
        return;
    const bool ok = fAdmin.GrantReadOnly(user, CheckedItems(ReadOnlyList));
    const QString more = Lines({fAdmin.Unchanged, fAdmin.SessionsText(user, false)});
    if (!ok)
        ShowFailure(more);
    else if (!more.isEmpty())
        ShowMessage(more);
    UserListClick();
}

void TManager::FullAccessBtnClick()
{
    const QString user = SelectedUser();
    if (!CheckConnected() || user.isEmpty())
        return;
    const bool ok = fAdmin.GrantFullAccess(user, CheckedItems(FullAccessList));
    const QString more = Lines({fAdmin.Unchanged, fAdmin.SessionsText(user, false)});
    if (!ok) {
        ShowFailure(more);
        return;
    }
    if (!more.isEmpty())
        ShowMessage(more);
    UserListClick();
}

void TManager::ChangePasswordClick()
{
    const QString user = SelectedUser();
    if (!CheckConnected() || user.isEmpty() || Password->text().trimmed().isEmpty())
        return;
    if (const QString refusal = TDatabaseAdmin::CheckPassword(Password->text()); !refusal.isEmpty()) {
        ShowMessage(refusal);
        return;
    }
    if (!AreYouSure())
        return;
    if (fAdmin.ChangePassword(user, Password->text()))
        ShowMessage(QStringLiteral("The password of '") + user + QStringLiteral("' has been changed"));
    else
        ShowMessage(fAdmin.LastError);
}

void TManager::DeleteUserClick()
{
    const QString user = SelectedUser();
    if (!CheckConnected() || user.isEmpty() || !AreYouSure(true))
        return;
    QStringList dropped;
    const bool ok = fAdmin.DeleteUser(user, &dropped);
    // The name goes from the list, its rights from view.
    RefreshUsers();
    GlobalPriv->setRowCount(0);
    GlobalPriv->setColumnCount(0);
    UncheckAll(ReadOnlyList);
    UncheckAll(FullAccessList);
    const QString logins = dropped.join(QLatin1Char('\n'));
    const QString sessions = fAdmin.SessionsText(user, true);
    if (ok)
        ShowMessage(Lines({QStringLiteral("The user '") + user +
                               QStringLiteral("' has been deleted with its logins:\n") + logins,
                           sessions}));
    else
        ShowFailure(Lines({logins.isEmpty() ? QString() : QStringLiteral("Deleted before the error:\n") + logins,
                           sessions}));
}

void TManager::InitBtnClick()
{
    // Init drops the service database before making it again.
    if (!CheckConnected() || !AreYouSure(true))
        return;
    if (!fAdmin.InitServiceDatabase())
        ShowMessage(fAdmin.LastError);
}

void TManager::ApplyUpdatesClick()
{
    if (!CheckConnected())
        return;
    TBusyCursor busy;
    fAdmin.ApplyUpdates(CheckedItems(FullAccessList), [this](TMysqlCustom& c, const TUpdateList& list) {
        Tupdatetable dialog(this);
        return dialog.Run(c, list);
    });
}

class TManager::TRunUi : public TUiDelegate {
public:
    explicit TRunUi(TManager& m) : fM(m) {}
    bool StopRequested() override { return fM.StopUpdate; }
    bool KeepWaiting() override
    {
        QCoreApplication::processEvents();
        return !fM.StopUpdate;
    }
    void Waiting(const QString& What) override { fM.Speed->setText(What.isEmpty() ? fM.fProgressText : What); }

private:
    TManager& fM;
};

void TManager::UpdateColonyThumbsClick()
{
    if (fRunning || !CheckConnected())
        return;
    const QStringList databases = CheckedItems(FullAccessList);
    if (databases.isEmpty()) {
        ShowMessage(QStringLiteral("No database is checked in Databases Full Access"));
        return;
    }
    // Images stored as BMP or wider than 512 pixels are replaced in place.
    if (!Confirm(QStringLiteral("Update Colony Thumbs"),
                 QStringLiteral("Colony images stored as BMP or wider than 512 pixels will be replaced by "
                                "512 x 512 PNG images. Continue?")))
        return;
    // The window answers while the run goes; only Stop Update and Close
    // act then.
    const QList<QPushButton*> others = {ConnectBtn,  InitBtn,       CreateUserBtn,  CreateNewRWUser,
                                        ReadOnlyBtn, FullAccessBtn, ChangePassword, DeleteUser,
                                        ApplyUpdates, UpdateColonyThumbs};
    fRunning = true;
    for (QPushButton* b : others)
        b->setEnabled(false);
    StopUpdate = false;
    fProgressText.clear();
    Speed->clear();
    TThumbReport report;
    {
        const auto running = qScopeGuard([&] {
            fRunning = false;
            for (QPushButton* b : others)
                b->setEnabled(true);
        });
        TRunUi ui(*this);
        report = fAdmin.UpdateColonyThumbs(
            databases,
            [this](int j, int rate) {
                if (rate >= 0) {
                    fProgressText = QString::number(j) + QStringLiteral(", rate=") + QString::number(rate);
                    Speed->setText(fProgressText);
                }
                QCoreApplication::processEvents();
                return !StopUpdate;
            },
            ui);
    }
    // Not a wait of a run that has ended.
    Speed->setText(fProgressText);
    StopUpdate = false;
    ShowMessage(TDatabaseAdmin::ThumbReportText(report));
}
