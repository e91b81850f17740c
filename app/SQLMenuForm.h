#pragma once
// The database selection window: the server registry as a tree of servers,
// their logins and each login's databases (TSQLMenuTree holds it), and the
// buttons that choose, add, change, forget, refresh and create.
#include "app/SQLMenuTree.h"
#include "runtime/WindowPlace.h"

#include <QDialog>
#include <QEvent>
#include <QString>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStatusBar;
class QTreeView;
class TConnectionEditor;

class TSQLMenuForm : public QDialog {
    Q_OBJECT
public:
    // The messages the registry's refresh callbacks send.
    static constexpr QEvent::Type WM_REFILLTREE = QEvent::User;                         // WM_USER
    static constexpr QEvent::Type WM_SHOWBUTTONS = static_cast<QEvent::Type>(QEvent::User + 1); // WM_USER+1

    explicit TSQLMenuForm(QWidget* parent = nullptr);
    ~TSQLMenuForm() override;

    // Shows the window modally on the database of nickname current; the
    // nickname chosen with OK (also made the registry's selection with
    // selectGlobally), nothing when closed otherwise.
    std::optional<QString> Execute(const QString& current, bool selectGlobally);
    // Execute shows the window with its client area's top-left corner at the
    // pointer, every time alike.
    void setVisible(bool visible) override;
    void RefillTree(const QString& nick) { fTreeLogic->RefillTree(nick); }
    bool SelectNick(const QString& nick) { return fTreeLogic->SelectNick(nick); }
    void ShowButtons(bool visible);
    TSQLMenuTree& TreeLogic() { return *fTreeLogic; }
    QString StatusText(int panel) const;

    void OkButtonClick();
    void AddEditDBClick();
    void RemoveBtnClick();
    void RefreshBtnClick();
    void CreateDBbuttonClick();

    bool SetSelected = false;
    QString Nick;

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
    void ShowSelected(QStandardItem* node);
    void ShowExpansion();

    std::unique_ptr<TSQLMenuTree> fTreeLogic;
    TWindowPlace fPlace;
    std::unique_ptr<TConnectionEditor> fEditor;
    QStatusBar* StatusBar;
    QScrollArea* ScrollBox1;
    QTreeView* TreeView;
    QWidget* Panel1;
    QPushButton* AddEditDB;
    QPushButton* CreateDBbutton;
    QPushButton* RemoveBtn;
    QPushButton* OkBtn;
    QPushButton* CloseBtn;
    QPushButton* RefreshBtn;
    QLineEdit* newDB;
    QLabel* fPanels[2] = {nullptr, nullptr};
};

// A label of the database in use: shows the registry's selection and follows
// it (a window's database label).
void FollowSelectedDatabase(QLabel* label);
// Puts a chosen nickname in a label ("Click to select database" for none),
// and as its hint.
void ShowNickname(QLabel* label, const QString& nick);
