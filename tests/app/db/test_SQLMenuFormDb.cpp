// Create New Database and the connection editor's Test against the private
// MariaDB test server.
#include "app/ConnectionEditor.h"
#include "app/SQLMenuForm.h"
#include "runtime/Settings.h"
#include "support/DbTestSupport.h"
#include "support/Widgets.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

QByteArray First(const TRows& rows) { return rows.isEmpty() || rows[0].isEmpty() ? QByteArray("<none>") : rows[0][0]; }

// Holds a menu form over a registry with one login in it that names no database. The tests act
// through the form and look at the server through Admin, so what the form believes and what the
// server has are checked separately.
class SQLMenuDb : public DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function. Without this check
        // the code below would go on to dereference Admin.
        if (HasFatalFailure())
            return;
        ResetRegistryFiles();
        const TDbServer& s = DbServer();
        Port = QString::number(s.Port);
        Servers->Add(s.Host, Port, s.AdminUser, s.AdminPassword);
        // The nickname of the bare login, its database part empty. The tests append '/' and a
        // database name to it to get the nickname expected for a database.
        Login = TServers::MakeNick(s.Host, Port, s.AdminUser, QString());
        EnsureServiceDatabase(*Admin);
        form = std::make_unique<TSQLMenuForm>();
        // Must follow Servers->Add(), so that the tree holds the login node the tests select
        // first.
        form->TreeLogic().Fill();
    }
    void TearDown() override
    {
        // The form goes before the base TearDown takes the connections and the registry from under
        // it. Admin is still needed after that for the drops, so the base comes last.
        form.reset();
        // With the grants the service routines made.
        if (Admin)
            DropDatabasesAndGrants(*Admin, QList<QByteArray>{Db} + Extra);
        DbTest::TearDown();
    }

    // Enters the name in Extra before anything creates the database, so TearDown drops it even
    // when the test stops halfway. The process id keeps parallel runs on one server apart: tag
    // "new" in process 4711 gives sbt_sqlmenu_new_4711.
    QByteArray ExtraName(const char* tag)
    {
        const QByteArray name = "sbt_sqlmenu_" + QByteArray(tag) + '_' + QByteArray::number(getpid());
        Extra.append(name);
        return name;
    }

    // Quote() makes the name a plain string literal, so names holding quotes or SQL can be looked
    // up too.
    bool ServerHas(const QByteArray& db)
    {
        return First(Admin->Select("SELECT count(*) FROM information_schema.schemata WHERE schema_name=" +
                                   Admin->Quote(db))) == "1";
    }
    // Gives 0 for an empty database and for one that does not exist. Pair it with ServerHas()
    // where the difference matters.
    int TableCount(const QByteArray& db)
    {
        return First(Admin->Select("SELECT count(*) FROM information_schema.tables WHERE table_schema=" +
                                   Admin->Quote(db)))
            .toInt();
    }
    // A nickname that resolves is not enough: the bare login resolves as well, with an empty
    // database part, and counts as not registered here.
    bool Registered(const QString& nick)
    {
        QString h, p, u, pw, d;
        return Servers->GetParameters(nick, h, p, u, pw, d) && !d.isEmpty();
    }

    QString Port, Login;
    QList<QByteArray> Extra;
    std::unique_ptr<TSQLMenuForm> form;
};

// Follows one creation through its four results: the database and its schema on the server, the
// registry entry, the tree's selection and the saved server file.
TEST_F(SQLMenuDb, NewDatabaseIsCreatedRegisteredAndSelected)
{
    const QByteArray name = ExtraName("new");
    EXPECT_EQ(form->StatusText(0), QStringLiteral("Client ") + TMysqlCustom::ClientInfo());
    // "Client " is 7 characters long, so anything longer proves that the version text is there.
    // The comparison above would also hold with an empty one.
    EXPECT_GT(form->StatusText(0).size(), 7);
    ASSERT_TRUE(form->SelectNick(Login));
    Child<QLineEdit>(*form, "newDB")->setText(QString::fromLatin1(name));
    // Enter in the name field is Create New Database.
    QTest::keyClick(Child<QLineEdit>(*form, "newDB"), Qt::Key_Return);

    EXPECT_TRUE(ServerHas(name));
    EXPECT_GT(TableCount(name), 10); // the plate schema
    const QString nick = Login + QLatin1Char('/') + QString::fromLatin1(name);
    EXPECT_TRUE(Registered(nick));
    EXPECT_EQ(form->TreeLogic().SelectedPath(), nick);
    // Another program reading the file finds it too.
    TServers reread(ServersFile);
    reread.LoadFromFile(ServersFile);
    EXPECT_TRUE(reread.GetNickList().contains(nick));
    EXPECT_TRUE(Prompts().History.empty()) << Prompts().Texts().join(QLatin1Char('\n')).toStdString();

    // A second one from the database node of the first: same login.
    const QByteArray second = ExtraName("second");
    // The first database's node is selected now, so the login has to be taken from it. The result
    // must be Login/second, a sibling of the first database and not a path below it.
    EXPECT_TRUE(form->TreeLogic().CreateDatabase(QString::fromLatin1(second)));
    EXPECT_EQ(form->TreeLogic().SelectedPath(), Login + QLatin1Char('/') + QString::fromLatin1(second));
    EXPECT_TRUE(Registered(nick));
}

// CreateDatabase() returns true for a database that is there already. Only the table count tells
// registering from creating, which is why it is taken before and after.
TEST_F(SQLMenuDb, ExistingDatabaseIsOnlyRegisteredAndSelected)
{
    ASSERT_TRUE(form->SelectNick(Login));
    ASSERT_EQ(TableCount(Db), 0);
    EXPECT_TRUE(form->TreeLogic().CreateDatabase(QString::fromLatin1(Db)));
    EXPECT_EQ(TableCount(Db), 0); // nothing created in it
    const QString nick = Login + QLatin1Char('/') + QString::fromLatin1(Db);
    EXPECT_TRUE(Registered(nick));
    EXPECT_EQ(form->TreeLogic().SelectedPath(), nick);
}

// A refused name must leave one message and no trace: no database, no registry entry, and the
// selection still on the login.
TEST_F(SQLMenuDb, InvalidNamesAreRefusedBeforeTheServer)
{
    ASSERT_TRUE(form->SelectNick(Login));
    const QByteArray pid = QByteArray::number(getpid());
    // The fourth name closes a backtick quote and would drop Db if it were pasted into a
    // statement. The last one is a character longer than the 64 that MariaDB allows for a database
    // name.
    const QString names[] = {
        QString::fromLatin1("sbt_sqlmenu_" + pid + "/x"),  // would break every nickname
        QString::fromLatin1("sbt_sqlmenu-" + pid),         // "-": the schema creation refuses it
        QString::fromLatin1("sbt_sqlmenu$" + pid),         // "$": refused here
        QString::fromLatin1("sbt`; DROP DATABASE " + Db + "; `"),
        QString(),
        QString(65, QLatin1Char('s')),
    };
    for (const QString& name : names) {
        Prompts().History.clear();
        Child<QLineEdit>(*form, "newDB")->setText(name);
        Child<QPushButton>(*form, "CreateDBbutton")->click();
        // An assertion and not an expectation, because History[0] is read next. The history is
        // cleared in each round, so the count belongs to this name alone.
        ASSERT_EQ(Prompts().History.size(), 1u) << name.toStdString();
        EXPECT_EQ(Prompts().History[0].text, QStringLiteral("You can not create database ") + name);
        EXPECT_FALSE(ServerHas(name.toLatin1())) << name.toStdString();
    }
    // Db survives, so the DROP DATABASE inside the fourth name was not run.
    EXPECT_TRUE(ServerHas(Db));
    // Empty although the login is registered: a login without a database does not appear in this
    // list.
    EXPECT_EQ(Servers->GetNickList(), QStringList());
    EXPECT_EQ(form->TreeLogic().SelectedPath(), Login);
}

// A server node carries no user to create a database with. The click is ignored silently, unlike
// an invalid name, which gets a message.
TEST_F(SQLMenuDb, CreateOnServerNodeDoesNothing)
{
    const QByteArray name = ExtraName("server");
    QString h, p, u, pw, d;
    ASSERT_TRUE(Servers->GetParameters(Login, h, p, u, pw, d));
    // Host and port without user and database name the node above the login.
    ASSERT_TRUE(form->SelectNick(TServers::MakeNick(h, p, QString(), QString())));
    Child<QLineEdit>(*form, "newDB")->setText(QString::fromLatin1(name));
    Child<QPushButton>(*form, "CreateDBbutton")->click();
    EXPECT_FALSE(ServerHas(name));
    EXPECT_TRUE(Prompts().History.empty());
    EXPECT_EQ(Servers->GetNickList(), QStringList());
}

// Looks at the form before, during and after a refresh, since the refresh goes on after
// RefreshBtnClick() has returned.
TEST_F(SQLMenuDb, RefreshRefillsTheTreeKeepingExpansionThenShowsTheButtons)
{
    const QByteArray name = ExtraName("refresh");
    ASSERT_TRUE(form->SelectNick(Login));
    ASSERT_TRUE(form->TreeLogic().CreateDatabase(QString::fromLatin1(name)));
    // The login again without its list: only the refresh can find the database.
    const TDbServer& s = DbServer();
    Servers->Delete(s.Host, Port, s.AdminUser);
    Servers->Add(s.Host, Port, s.AdminUser, s.AdminPassword);
    form->RefillTree(Login);
    TSQLMenuTree::SetExpanded(form->TreeLogic().Selected(), true);
    const QString nick = Login + QLatin1Char('/') + QString::fromLatin1(name);
    // The precondition of the whole test: if the database could be selected here, finding it at
    // the end would prove nothing about the refresh.
    ASSERT_FALSE(form->SelectNick(nick));

    form->RefreshBtnClick();
    // isHidden() tells whether the button itself was hidden. The form is not shown in this test,
    // so isVisible() would be false for its children in either state.
    EXPECT_TRUE(Child<QPushButton>(*form, "RefreshBtn")->isHidden());
    EXPECT_TRUE(Child<QPushButton>(*form, "CreateDBbutton")->isHidden());
    // Runs the event loop until the refresh has ended. There is no deadline, so a refresh that
    // never finishes hangs the test here.
    while (Servers->Refreshing())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    for (const char* b : {"AddEditDB", "RemoveBtn", "RefreshBtn", "CreateDBbutton"})
        EXPECT_FALSE(Child<QPushButton>(*form, b)->isHidden()) << b;
    EXPECT_EQ(form->TreeLogic().SelectedPath(), Login);
    EXPECT_TRUE(TSQLMenuTree::Expanded(form->TreeLogic().Selected()));
    EXPECT_TRUE(form->SelectNick(nick));
}

// Return in a QDialog can also press a default button. The form is shown so that a wrongly
// accepted dialog would be seen to close.
TEST_F(SQLMenuDb, EnterInTheNameFieldOnlyCreates)
{
    ASSERT_TRUE(form->SelectNick(Login));
    Child<QLineEdit>(*form, "newDB")->setText(QString::fromLatin1(Db));
    form->show();
    Child<QLineEdit>(*form, "newDB")->setFocus();
    QTest::keyClick(Child<QLineEdit>(*form, "newDB"), Qt::Key_Return);
    // The new database is selected in the tree but not chosen: Ok is the user's.
    const QString nick = Login + QLatin1Char('/') + QString::fromLatin1(Db);
    EXPECT_EQ(form->TreeLogic().SelectedPath(), nick);
    EXPECT_TRUE(form->isVisible());
    EXPECT_NE(form->result(), QDialog::Accepted);
    EXPECT_TRUE(form->Nick.isEmpty());
}

// Execute() blocks in its own event loop, so the user's actions are queued beforehand and run
// inside it.
TEST_F(SQLMenuDb, EnterAfterRefreshChoosesTheHighlightedDatabaseAndCreatesNothing)
{
    const QString nick = Login + QLatin1Char('/') + QString::fromLatin1(Db);
    const TDbServer& s = DbServer();
    Servers->Add(s.Host, Port, s.AdminUser, s.AdminPassword, QString(), QString::fromLatin1(Db));
    const QByteArray name = ExtraName("refresh_enter");
    Child<QLineEdit>(*form, "newDB")->setText(QString::fromLatin1(name));
    QWidget* focused = nullptr;
    QTimer::singleShot(0, [&] {
        // focusWidget() finds a widget only in the active window, so the form has to be activated
        // before the focus is read.
        QApplication::setActiveWindow(form.get());
        // Refresh pressed with the mouse, as a user does, then Enter.
        QTest::mouseClick(Child<QPushButton>(*form, "RefreshBtn"), Qt::LeftButton);
        focused = QApplication::focusWidget();
        if (focused)
            QTest::keyClick(focused, Qt::Key_Return);
        // If Enter did not close the form, this does. Execute() then returns and the test fails
        // instead of waiting for ever.
        if (form->isVisible())
            form->reject();
    });
    EXPECT_EQ(form->Execute(nick, false), nick);
    // The focus explains the result: Enter went to the tree, where the chosen database is
    // highlighted, and not to the name field, which still held the name of a database to create.
    EXPECT_EQ(focused, Child<QTreeView>(*form, "TreeView"));
    // The refresh can outlast the dialog, so it is run to its end before the checks and before
    // TearDown destroys the form.
    while (Servers->Refreshing())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_FALSE(ServerHas(name));
    EXPECT_FALSE(Registered(Login + QLatin1Char('/') + QString::fromLatin1(name)));
    EXPECT_TRUE(Prompts().History.empty()) << Prompts().Texts().join(QLatin1Char('\n')).toStdString();
}

// Adds nothing to DbTest: these tests give the connection data straight to the editor or to
// TestConnection() and need no menu form.
class ConnectionTest : public DbTest {};

TEST_F(ConnectionTest, TestButtonReportsTheServerOrTheFailure)
{
    const TDbServer& s = DbServer();
    TConnectionEditor editor;
    Child<QLineEdit>(editor, "Host")->setText(s.Host);
    Child<QLineEdit>(editor, "Port")->setText(QString::number(s.Port));
    Child<QLineEdit>(editor, "User")->setText(s.User);
    Child<QLineEdit>(editor, "Password")->setText(s.Password);
    Child<QPushButton>(editor, "LoginButton")->click();
    EXPECT_TRUE(editor.windowTitle().startsWith(s.Host + QStringLiteral(" Server Info: ")))
        << editor.windowTitle().toStdString();
    EXPECT_TRUE(editor.windowTitle().contains(QStringLiteral("MariaDB"))) << editor.windowTitle().toStdString();
    ASSERT_FALSE(Prompts().History.empty());
    EXPECT_EQ(Prompts().History.back().text, QStringLiteral("Connected"));

    // The process id makes the password a string that nothing else would write, so finding it in
    // the log or in a prompt can only mean a leak.
    const QString secret = QStringLiteral("wrong-%1-Secret").arg(getpid());
    Child<QLineEdit>(editor, "Password")->setText(secret);
    Prompts().History.clear();
    TLogCapture log;
    Child<QPushButton>(editor, "LoginButton")->click();
    EXPECT_EQ(editor.windowTitle(), QStringLiteral("Test Failed"));
    ASSERT_FALSE(Prompts().History.empty());
    // The server's reason under the title's words.
    const QString shown = Prompts().History.back().text;
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Test Failed\nAccess denied for user '") + s.User + QLatin1Char('\'')))
        << shown.toStdString();
    // Shows that the capture works; with no lines at all the next check would pass without testing
    // anything.
    EXPECT_FALSE(log.Lines.isEmpty());
    EXPECT_FALSE(log.Contains(secret)) << log.Lines.join(QLatin1Char('\n')).toStdString();
    for (const auto& shown : Prompts().History)
        EXPECT_FALSE(shown.text.contains(secret));
}

TEST_F(ConnectionTest, EveryFailedTestSaysWhy)
{
    const TDbServer& s = DbServer();
    const QString nobody = QStringLiteral("sbt_nobody_%1").arg(getpid());
    // The top-level domain .invalid is reserved and never resolves, so this fails the same way on
    // any network.
    const QString nowhere = QStringLiteral("sbt-no-such-host-%1.invalid").arg(getpid());
    struct Case {
        const char* what;
        QString host, user, password, reason;
    };
    const Case cases[] = {
        {"a login the server does not know", s.Host, nobody, QStringLiteral("x"),
         QStringLiteral("Access denied for user '%1'").arg(nobody)},
        {"a host that does not resolve", nowhere, s.User, s.Password,
         QStringLiteral("Unknown server host '%1'").arg(nowhere)},
        {"no user", s.Host, QString(), QString(), QStringLiteral("Host and User Name are to be")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // TestConnection() takes the port by reference and may rewrite it, so each case gets a
        // fresh copy.
        QString port = QString::number(s.Port);
        const TConnectionTestResult r = TestConnection(c.host, port, c.user, c.password);
        EXPECT_FALSE(r.Ok);
        EXPECT_EQ(r.Caption, QStringLiteral("Test Failed"));
        EXPECT_TRUE(r.Message.startsWith(QStringLiteral("Test Failed\n") + c.reason)) << r.Message.toStdString();
    }
}

// Checks the correction twice: in the caller's string, then in the editor's Port field, which must
// show the port that was really tried.
TEST_F(ConnectionTest, PortThatIsNoIntegerBecomesZero)
{
    const TDbServer& s = DbServer();
    QString port = QStringLiteral("abc");
    // Port 0 is the client's default port, where no such login exists.
    const TConnectionTestResult r =
        TestConnection(s.Host, port, QStringLiteral("sbt_nobody_%1").arg(getpid()), QStringLiteral("x"));
    EXPECT_EQ(port, QStringLiteral("0"));
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Caption, QStringLiteral("Test Failed"));

    TConnectionEditor editor;
    Child<QLineEdit>(editor, "Port")->setText(QStringLiteral("abc"));
    Child<QLineEdit>(editor, "Host")->setText(s.Host);
    Child<QLineEdit>(editor, "User")->setText(QStringLiteral("sbt_nobody_%1").arg(getpid()));
    Child<QPushButton>(editor, "LoginButton")->click();
    EXPECT_EQ(Child<QLineEdit>(editor, "Port")->text(), QStringLiteral("0"));
}

} // namespace
