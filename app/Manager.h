#pragma once
// The administrator's window onto a MySQL server: users, their privileges
// and database grants, the service database, schema updates and colony
// thumbnails. The work itself is TDatabaseAdmin's.
#include "app/DatabaseAdmin.h"
#include "runtime/WindowPlace.h"

#include <QDialog>
#include <QStringList>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTableWidget;

class TManager : public QDialog {
    Q_OBJECT
public:
    explicit TManager(QWidget* parent = nullptr);
    ~TManager() override;

    // Fills the host list from the registry, clears the lists, shows modally.
    int Execute();

    TDatabaseAdmin& Admin() { return fAdmin; }
    // "Connect" as the given account (the button uses root).
    void ConnectAs(const QString& User);

    bool StopUpdate = false;
    // Whether Update Colony Thumbs is running.
    bool Running() const { return fRunning; }

    void RefreshUsers();
    QString SelectedUser() const;
    static QStringList CheckedItems(const QListWidget* List);
    static void UncheckAll(QListWidget* List);

    // Every way of closing (Close, the close box, Escape): ends the run of
    // Update Colony Thumbs, the connection and empties both password fields.
    void done(int result) override;
    // Shown again, the window is where the user left it.
    void setVisible(bool visible) override;

private:
    // The thumbnail run's delegate: its waits in Speed, Stop Update ends them.
    class TRunUi;

    void ConnectBtnClick();
    void UserListClick();
    void CreateUserBtnClick();
    void CreateNewRWUserClick();
    bool CreateUser();
    void ReadOnlyBtnClick();
    void FullAccessBtnClick();
    void ChangePasswordClick();
    void DeleteUserClick();
    void InitBtnClick();
    void ApplyUpdatesClick();
    void UpdateColonyThumbsClick();
    void CloseBtnClick();
    void FillList(QListWidget* List, const QStringList& Items);
    // Whether the root connection is alive; says so when it is not.
    bool CheckConnected();
    // "Error", with the reason of the failed statement on the next line,
    // and More after it.
    void ShowFailure(const QString& More = QString());

    TDatabaseAdmin fAdmin;
    bool fRunning = false;
    // The run's last count and rate, shown again after a wait.
    QString fProgressText;
    TWindowPlace fPlace;

    QLineEdit* RootPassword = nullptr;
    QPushButton* ConnectBtn = nullptr;
    QLineEdit* NewUser = nullptr;
    QPushButton* CreateUserBtn = nullptr;
    QPushButton* InitBtn = nullptr;
    QListWidget* ReadOnlyList = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QPushButton* ReadOnlyBtn = nullptr;
    QPushButton* FullAccessBtn = nullptr;
    QPushButton* CloseBtn = nullptr;
    QListWidget* FullAccessList = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* Password = nullptr;
    QListWidget* UserList = nullptr;
    QTableWidget* GlobalPriv = nullptr;
    QLabel* Label4 = nullptr;
    QPushButton* ChangePassword = nullptr;
    QPushButton* DeleteUser = nullptr;
    QPushButton* UpdateColonyThumbs = nullptr;
    QLabel* Speed = nullptr;
    QPushButton* StopUpdateBtn = nullptr;
    QComboBox* Host = nullptr;
    QLineEdit* Port = nullptr;
    QFrame* Bevel1 = nullptr;
    QFrame* Bevel3 = nullptr;
    QPushButton* ApplyUpdates = nullptr;
    QPushButton* CreateNewRWUser = nullptr;
    QPushButton* Rehash = nullptr;
    QLabel* DBLabel = nullptr;
};
