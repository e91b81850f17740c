#pragma once
// The connection editor: one login of the server registry (host, optional
// host short name, port, user, password) with a connection test.
#include <QDialog>
#include <QString>

#include <memory>

class QCheckBox;
class QLineEdit;
class QPushButton;

// What "Test" found: the caption for the editor and the message to show.
struct TConnectionTestResult {
    bool Ok = false;
    QString Caption;
    QString Message;
};

// Connects a temporary connection with the login, without a nickname. A port
// text that is no integer is set to "0" and port 0 is used.
TConnectionTestResult TestConnection(const QString& Host, QString& Port, const QString& User,
                                     const QString& Password);

class TConnectionEditor : public QDialog {
    Q_OBJECT
public:
    explicit TConnectionEditor(QWidget* parent = nullptr);
    ~TConnectionEditor() override;

    // True on OK, with the edited values written back; the short name stays
    // in HostShortName for the caller.
    bool Execute(QString& host, QString& port, QString& user, QString& password);

    void LoginButtonClick();
    void ShowPasswordClick();

    QCheckBox* ShowPassword;
    QPushButton* CancelButton;
    QPushButton* OkButton;
    QPushButton* LoginButton;
    QLineEdit* HostShortName;
    QLineEdit* Host;
    QLineEdit* User;
    QLineEdit* Port;
    QLineEdit* Password;
};

// The program's editor, from InitializeConnectionEditor to FinalizeConnectionEditor.
extern std::unique_ptr<TConnectionEditor> ConnectionEditor;

// Needs the QApplication.
void InitializeConnectionEditor();
void FinalizeConnectionEditor();
