#pragma once
// The connection editor: one login of the server registry (host, optional
// host short name, port, user, password) with a connection test.
#include "database/MysqlCustom.h"

#include <QDialog>
#include <QString>

#include <optional>

class QCheckBox;
class QLineEdit;
class QPushButton;

using TLogin = TServers::TLogin;

// What "Test" found: the caption for the editor and the message to show.
struct TConnectionTestResult {
    bool Ok = false;
    QString Caption;
    QString Message;
};

// Connects a temporary connection with the login, without a nickname. A port
// text that is no integer is set to "0" and port 0 is used. A failure's
// message is "Test Failed" with the reason on the next line.
TConnectionTestResult TestConnection(const QString& Host, QString& Port, const QString& User,
                                     const QString& Password);

// The editor's result: the login as edited (a blank port is "0") and the
// host short name as typed.
struct TEditedLogin {
    TLogin Login;
    QString ShortName;
};

class TConnectionEditor : public QDialog {
    Q_OBJECT
public:
    explicit TConnectionEditor(QWidget* parent = nullptr);
    ~TConnectionEditor() override;

    // Shows the login (the short name from the host's nickname record);
    // the edited login on OK, nothing on Cancel.
    std::optional<TEditedLogin> Execute(const TLogin& login);

    void LoginButtonClick();
    void ShowPasswordClick();

private:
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
