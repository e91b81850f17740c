#pragma once
// The database selection window: the server registry as a tree of servers,
// their logins and each login's databases. A database is addressed by its
// nickname, the path of its node ("/server/user/database").
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QString>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStatusBar;
class QTreeWidget;
class QTreeWidgetItem;

// The tree's logic over a tree widget it does not own, on the registry
// Servers; every question goes through Prompt(). Registry changes raise
// Exception when the registry file cannot be locked or written.
class TSQLMenuTree {
public:
    explicit TSQLMenuTree(QTreeWidget* tree);

    // Levels: 0 server, 1 user, 2 database; -1 for no node.
    static int Level(const QTreeWidgetItem* node);
    static QString Path(const QTreeWidgetItem* node);
    // The first eight children's texts joined by ", ", then " and N more";
    // "none" without children.
    static QString ChildList(const QTreeWidgetItem* node);
    // The question of Remove; a database node asks about its user.
    static QString ForgetQuestion(const QTreeWidgetItem* node);
    // Names Create New Database accepts: 1 to 64 ASCII letters, digits and "_"
    // ("/" would break nicknames; "-" and "$" are refused by one side or the other).
    static bool ValidNewDatabaseName(const QString& name);

    QTreeWidget* Tree() const { return fTree; }
    QTreeWidgetItem* Selected() const;
    QString SelectedPath() const { return Path(Selected()); }

    void Fill();
    // Refills keeping expanded nodes expanded; selects the nickname's node,
    // or the previously selected one when the nickname is empty.
    void RefillTree(const QString& nick);
    // Selects the node of the nickname in its canonical form; true when found.
    bool SelectNick(const QString& nick);

    // OK: true with Nick set (and the registry's selection when setSelected)
    // on a database node; otherwise Nick is cleared and status says why.
    bool Choose(bool setSelected, QString& Nick, QString& status);
    // Remove with its question; Nick is cleared when it no longer resolves.
    // False when nothing was removed.
    bool Remove(QString& Nick, QString& status);

    struct TLogin {
        QString Host, Port, User, Password;
    };
    // The login of the selected node, to prefill the editor; false without one.
    bool SelectedLogin(TLogin& login) const;
    // Adds or updates the login (after the editor); returns the nickname
    // selected afterwards. before: the selected node's path and login, if any.
    QString SaveLogin(const QString& beforePath, const TLogin& before, const TLogin& edited,
                      const QString& shortName);
    // Create New Database under the selected user or database node: refuses
    // a bad name, creates the plate database when missing, registers it under
    // the login and selects it. True when it exists afterwards.
    bool CreateDatabase(const QString& name);

private:
    QTreeWidget* fTree;
};

class TSQLMenuForm : public QDialog {
    Q_OBJECT
public:
    // The messages the registry's refresh callbacks send.
    static constexpr QEvent::Type WM_REFILLTREE = QEvent::User;                         // WM_USER
    static constexpr QEvent::Type WM_SHOWBUTTONS = static_cast<QEvent::Type>(QEvent::User + 1); // WM_USER+1

    explicit TSQLMenuForm(QWidget* parent = nullptr);
    ~TSQLMenuForm() override;

    // Shows the window modally for the caller's label; true when a database
    // was chosen, the label's text then being its nickname.
    bool Execute(QLabel* label, bool selectGlobally);
    void RefillTree(const QString& nick) { fTreeLogic->RefillTree(nick); }
    bool SelectNick(const QString& nick) { return fTreeLogic->SelectNick(nick); }
    void ShowButtons(bool visible);
    QString ForgetQuestion(const QTreeWidgetItem* node) const { return TSQLMenuTree::ForgetQuestion(node); }
    QString ChildList(const QTreeWidgetItem* node) const { return TSQLMenuTree::ChildList(node); }
    TSQLMenuTree& TreeLogic() { return *fTreeLogic; }
    QString StatusText(int panel) const;

    void OkButtonClick();
    void AddEditDBClick();
    void RemoveBtnClick();
    void RefreshBtnClick();
    void CreateDBbuttonClick();

    bool SetSelected = false;
    QPointer<QLabel> CurrentLabel;
    QString Nick;

    QStatusBar* StatusBar;
    QScrollArea* ScrollBox1;
    QTreeWidget* TreeView;
    QWidget* Panel1;
    QPushButton* AddEditDB;
    QPushButton* CreateDBbutton;
    QPushButton* RemoveBtn;
    QPushButton* OkBtn;
    QPushButton* CloseBtn;
    QPushButton* RefreshBtn;
    QLineEdit* newDB;

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void FormCreate();
    void TreeViewClick();
    void WMRefillTree();
    void WMShowButtons();
    void SetStatus(int panel, const QString& text);

    std::unique_ptr<TSQLMenuTree> fTreeLogic;
    QLabel* fPanels[2] = {nullptr, nullptr};
};

// The program's window, from InitializeSQLMenuForm to FinalizeSQLMenuForm;
// the main window calls SQLMenuForm->Execute with its database label.
extern std::unique_ptr<TSQLMenuForm> SQLMenuForm;

// Needs the QApplication and the registry.
void InitializeSQLMenuForm();
void FinalizeSQLMenuForm();
