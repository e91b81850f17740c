#include "app/ConnectionEditor.h"

#include "app/Guard.h"
#include "database/DNS.h"
#include "runtime/Prompt.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

TConnectionTestResult TestConnection(const QString& Host, QString& Port, const QString& User,
                                     const QString& Password)
{
    bool isInt = false;
    int port = Port.trimmed().toInt(&isInt);
    if (!isInt) {
        Port = QStringLiteral("0");
        port = 0;
    }
    TConnectionTestResult r;
    auto c = std::make_unique<TMysqlCustom>();
    // No nickname: a failed test must not reconnect by itself.
    if (c->Connect(QString(), Host, User, Password, port)) {
        r.Ok = true;
        r.Caption = Host + QStringLiteral(" Server Info: ") + c->GetServerInfo();
        r.Message = QStringLiteral("Connected");
    } else {
        r.Caption = QStringLiteral("Test Failed");
        // The server's or the client's reason: a refused login, a host that
        // does not resolve, a server that does not answer.
        r.Message = c->LastErrorStr.isEmpty() ? r.Caption : r.Caption + QLatin1Char('\n') + c->LastErrorStr;
    }
    return r;
}

TConnectionEditor::TConnectionEditor(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ConnectionEditor"));
    setWindowTitle(QStringLiteral("Connection Editor"));

    auto named = [this](auto* w, const char* name) {
        w->setObjectName(QLatin1String(name));
        return w;
    };
    HostShortName = named(new QLineEdit(this), "HostShortName");
    Host = named(new QLineEdit(this), "Host");
    User = named(new QLineEdit(this), "User");
    Port = named(new QLineEdit(QStringLiteral("0"), this), "Port");
    Password = named(new QLineEdit(this), "Password");
    Password->setEchoMode(QLineEdit::Password);
    ShowPassword = named(new QCheckBox(QStringLiteral("Show Password"), this), "ShowPassword");
    CancelButton = named(new QPushButton(QStringLiteral("Cancel"), this), "CancelButton");
    OkButton = named(new QPushButton(QStringLiteral("Ok"), this), "OkButton");
    LoginButton = named(new QPushButton(QStringLiteral("Test"), this), "LoginButton");
    OkButton->setDefault(true);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Host Short Name (Optional)"), HostShortName);
    form->addRow(QStringLiteral("Host"), Host);
    form->addRow(QStringLiteral("Port"), Port);
    form->addRow(QStringLiteral("User"), User);
    form->addRow(QStringLiteral("Password"), Password);
    form->addRow(QString(), ShowPassword);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(LoginButton);
    buttons->addStretch();
    buttons->addWidget(OkButton);
    buttons->addWidget(CancelButton);
    auto* top = new QVBoxLayout(this);
    top->addLayout(form);
    top->addLayout(buttons);

    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(LoginButton, &QPushButton::clicked, this, GuardedSlot(this, &TConnectionEditor::LoginButtonClick));
    connect(ShowPassword, &QCheckBox::clicked, this, GuardedSlot(this, &TConnectionEditor::ShowPasswordClick));
}

TConnectionEditor::~TConnectionEditor() = default;

std::optional<TEditedLogin> TConnectionEditor::Execute(const TLogin& login)
{
    Host->setText(login.Host);
    Port->setText(login.Port);
    User->setText(login.User);
    Password->setText(login.Password);
    try {
        HostShortName->setText(login.Host.isEmpty() ? QString() : TDNS::GetNick(login.Host));
    } catch (const std::exception&) {
        HostShortName->setText(login.Host);
    }
    if (ExecAbove(*this) != QDialog::Accepted)
        return std::nullopt;
    if (Port->text().trimmed().isEmpty())
        Port->setText(QStringLiteral("0"));
    return TEditedLogin{TLogin{Host->text(), Port->text(), User->text(), Password->text()}, HostShortName->text()};
}

void TConnectionEditor::LoginButtonClick()
{
    QString port = Port->text();
    const TConnectionTestResult r = TestConnection(Host->text(), port, User->text(), Password->text());
    Port->setText(port);
    setWindowTitle(r.Caption);
    ShowMessage(r.Message);
}

void TConnectionEditor::ShowPasswordClick()
{
    Password->setEchoMode(ShowPassword->isChecked() ? QLineEdit::Normal : QLineEdit::Password);
}
