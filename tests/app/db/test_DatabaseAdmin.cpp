// Database administration on the private MariaDB server: users and their
// grants, the service database and its access function, schema updates
// through the update worker and the colony thumbnail rebuild.
#include "app/DatabaseAdmin.h"
#include "app/Manager.h"
#include "app/QtUiDelegate.h"
#include "app/Updatetable.h"
#include "platedata/MysqlSabrevo.h"
#include "support/DbTestSupport.h"
#include "support/TextRoom.h"

#include "runtime/AnsiCodec.h"

#include <QBuffer>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <unistd.h>

// Readable failures.
static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
// Sits in the global namespace, not in the anonymous one below, so that gtest's unqualified
// PrintTo call finds it through the argument's own namespace. A 50 by 20 rectangle at 3,4 prints
// as "3,4 50x20".
static void PrintTo(const QRect& r, std::ostream* os)
{
    *os << r.x() << ',' << r.y() << ' ' << r.width() << 'x' << r.height();
}

namespace {

QByteArray First(const TRows& rows) { return rows.isEmpty() || rows[0].isEmpty() ? QByteArray("<none>") : rows[0][0]; }

// The process id goes into the names of users, roles and databases, so that two test processes on
// one server don't work on each other's objects.
QByteArray Pid() { return QByteArray::number(getpid()); }

// Two connections differ only in the case of their name. `Admin`, from DbTest, runs plain SQL to
// set up a situation and to check the outcome; `admin` is the TDatabaseAdmin under test. Checking
// through `Admin` keeps an error in the tested class from confirming itself. Whatever a test
// creates on the server goes into users, roles or dbs, because accounts and databases outlive the
// test's connections.
class AdminTest : public DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        // An ASSERT that fails in the base SetUp returns from that function alone, so without this
        // check the code below would go on with a fixture that is only half set up.
        if (HasFatalFailure())
            return;
        // A service database of this process's own. InitServiceDatabase builds over an old one of
        // the same name, so the tests hand TDatabaseAdmin a private name instead of letting it
        // work on the regular one.
        svc = "sbt_adm_info_" + Pid();
        admin = std::make_unique<TDatabaseAdmin>(svc);
        const TDbServer& s = DbServer();
        // A fatal failure in SetUp makes gtest skip the test body but still run TearDown, which is
        // why TearDown has to cope with members that were not filled.
        ASSERT_TRUE(admin->Connect(s.Host, s.Port, s.AdminUser, s.AdminPassword));
    }

    // Also runs after a failed SetUp or a test that left early at an ASSERT, so it can't assume
    // that a listed object exists. The drops use IF EXISTS and tolerate errors.
    void TearDown() override
    {
        if (Admin) {
            // Cleaning up tries combinations of names and hosts that a test may not have created.
            // A drop that fails must not count as an error of the test or keep the next drops from
            // running.
            Admin->IgnoreErrors = true;
            for (const QByteArray& u : users) {
                // A name can have one login per host, and each is an account of its own. The list
                // covers the hosts at which these tests create logins; a test that uses a further
                // host has to add it here, or its account stays on the server.
                for (const char* host : {"%", "localhost", "127.0.0.1", "sbt-nohost.invalid"})
                    Admin->MysqlQuery("DROP USER IF EXISTS " + Admin->Quote(u) + '@' + Admin->Quote(host));
                // Rows that a test put into mysql.db by hand can name a host without an account,
                // such as '10.%', and are removed here by user name. The empty name is skipped so
                // that the statement doesn't remove database rows of anonymous users that no test
                // made.
                if (!u.isEmpty())
                    Admin->MysqlQuery("DELETE FROM mysql.db WHERE User=" + Admin->Quote(u));
            }
            // Roles need a drop statement of their own, which is why they are kept apart from the
            // users.
            for (const QByteArray& r : roles)
                Admin->MysqlQuery("DROP ROLE IF EXISTS " + TMysqlCustom::QuoteIdentifier(r));
            for (const QByteArray& db : dbs)
                Admin->MysqlQuery("DROP DATABASE IF EXISTS " + TMysqlCustom::QuoteIdentifier(db));
            Admin->MysqlQuery("DROP DATABASE IF EXISTS " + TMysqlCustom::QuoteIdentifier(svc));
            // The DELETE above changes the grant table behind the server's back. Only after a
            // flush do the rights the server holds in memory match the table again.
            Admin->MysqlQuery("FLUSH PRIVILEGES");
        }
        // Releases the object under test, and with it the connection it owns, before the base
        // class takes down what it set up.
        admin.reset();
        DbTest::TearDown();
    }

    // Makes a name and books it for the cleanup, but creates no account. Tag "p" in process 4711
    // gives "sbt_au_p4711". Tags must be plain ASCII and differ within a test, since the tag is
    // the only part that varies in one process.
    QString User(const char* tag)
    {
        const QByteArray name = "sbt_au_" + QByteArray(tag) + Pid();
        users.append(name);
        return QString::fromLatin1(name);
    }

    // A database holding table t (one int column), dropped after the test.
    QByteArray Database(const QByteArray& name)
    {
        // Booked before it is created, so that a database whose table could not be made is still
        // dropped.
        dbs.append(name);
        const QByteArray q = TMysqlCustom::QuoteIdentifier(name);
        // EXPECT instead of ASSERT, because ASSERT can only be used in functions that return void.
        EXPECT_TRUE(Admin->MysqlQuery("CREATE DATABASE IF NOT EXISTS " + q));
        EXPECT_TRUE(Admin->MysqlQuery("CREATE TABLE IF NOT EXISTS " + q + ".t (v INT)"));
        return name;
    }

    // Opens a new connection for each call, so the server applies the password and rights as they
    // are at this moment. A refused login is an expected answer here: errors are ignored and the
    // caller gets a null pointer, which tests compare directly or check before use.
    std::unique_ptr<TMysqlCustom> LoginAs(const QString& user, const QString& password)
    {
        auto c = std::make_unique<TMysqlCustom>();
        c->IgnoreErrors = true;
        if (!c->Connect(QString(), DbServer().Host, user, password, DbServer().Port))
            return nullptr;
        return c;
    }

    // "insert" and "select" as the user may do them on table t of db.
    QString Rights(const QString& user, const QString& password, const QByteArray& db)
    {
        // Logs in anew for each question, since a session that was already open could still act
        // with older rights. "no login" means the server refused the login; an empty string means
        // the login worked but neither statement was allowed.
        auto c = LoginAs(user, password);
        if (!c)
            return QStringLiteral("no login");
        const QByteArray t = TMysqlCustom::QuoteIdentifier(db) + ".t";
        QStringList r;
        // Tries the right instead of reading the grant tables. The insert comes first, so the
        // answer for both rights is always "insert,select" in this order. Each permitted call
        // leaves one more row in t.
        if (c->MysqlQuery("INSERT INTO " + t + " VALUES (1)"))
            r.append(QStringLiteral("insert"));
        c->Select("SELECT count(*) FROM " + t);
        // The select is judged by the client's error number, not by the count it returns, so an
        // empty table still proves the right to read.
        if (c->ClientErrno() == 0)
            r.append(QStringLiteral("select"));
        return r.join(QLatin1Char(','));
    }

    // SHOW GRANTS of user@'%' without the USAGE line.
    QStringList Grants(const QString& user)
    {
        // The remaining lines are what the user may do beyond logging in. USAGE stands for "no
        // privileges", so an account without grants gives an empty list.
        QStringList lines;
        for (const TRow& row : Admin->Select("SHOW GRANTS FOR " + Admin->Quote(ToAnsi(user)) + "@'%'")) {
            QString line = FromAnsi(row.value(0));
            // The server appends the password hash to the line for *.*. Cutting it lets a line
            // such as "GRANT RELOAD, REFERENCES ON *.* TO ..." be compared as fixed text.
            line.remove(QRegularExpression(QStringLiteral(" IDENTIFIED BY PASSWORD '[^']*'")));
            if (!line.startsWith(QLatin1String("GRANT USAGE ON *.*")))
                lines.append(line);
        }
        // Sorted so that a comparison doesn't depend on the order in which the server lists
        // grants. The expected lists have to be sorted the same way.
        lines.sort();
        return lines;
    }

    // A plate database in the test's own database: plate and colony tables
    // of an older format, without the columns named in drop.
    void OldPlateTables(const QList<QByteArray>& drop)
    {
        // Table names are unqualified here and go to the database in use on Admin's connection,
        // the test's own. The tables start out complete, and the columns to be missed are dropped
        // afterwards, so each test states just its own gaps; an empty list gives a schema that
        // needs no update.
        ASSERT_TRUE(Admin->MysqlQuery(
            "CREATE TABLE plate (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, barcode CHAR(80), name CHAR(80), "
            "experimentid INT, update_time DATETIME, incubation_time INT, temperature INT, colonycount INT, "
            "deviceid INT, robotid INT, csr INT, camera_serial INT UNSIGNED, dpm DOUBLE, agarcompensation DOUBLE, "
            "maxdiameter DOUBLE, exposure DOUBLE, thumb BLOB, imageformat CHAR(4) DEFAULT 'BMP', image LONGBLOB) "
            "ENGINE=INNODB"));
        ASSERT_TRUE(Admin->MysqlQuery(
            "CREATE TABLE colony (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, name CHAR(8), checked INT, number "
            "INT, plateid INT, x DOUBLE, y DOUBLE, diameter DOUBLE, roundness DOUBLE, exposure DOUBLE, chain INT, "
            "color INT, thumb BLOB, imageformat CHAR(4) DEFAULT 'BMP', image LONGBLOB) ENGINE=INNODB"));
        // Belongs to the layout of a plate database but is left complete: the update test drops
        // columns from colony and plate and expects exactly two entries in the update list.
        ASSERT_TRUE(Admin->MysqlQuery(
            "CREATE TABLE catalognumber (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, name CHAR(80), genusid INT, "
            "speciesid INT, subspeciesid INT, serotypeid INT, pathotypeid INT, resistanceid INT, pathogenicityid "
            "INT) ENGINE=INNODB"));
        // Each entry is "table.column". For "colony.exposure" the dot is at 6, so left(6) gives
        // the table "colony" and mid(7) the column "exposure".
        for (const QByteArray& d : drop) {
            const int dot = d.indexOf('.');
            ASSERT_TRUE(Admin->MysqlQuery("ALTER TABLE " + d.left(dot) + " DROP COLUMN " + d.mid(dot + 1))) << d.constData();
        }
    }

    // Keeps the server's column order instead of sorting, so a comparison also proves that a
    // column added later landed at its proper position.
    QByteArray Columns(const char* table)
    {
        QByteArrayList names;
        for (const TRow& row : Admin->Select(QByteArray("SHOW COLUMNS FROM ") + table))
            names.append(row.value(0));
        return names.join(',');
    }

    // A user with a login at each of hosts, all with password pw.
    QString UserAt(const char* tag, const QStringList& hosts)
    {
        // Creates the logins by plain SQL because a test needs to choose the hosts. The name comes
        // from User, so the cleanup knows it; each host must be one that TearDown goes through.
        const QString user = User(tag);
        for (const QString& host : hosts)
            EXPECT_TRUE(Admin->MysqlQuery("CREATE USER " + Admin->Quote(ToAnsi(user)) + '@' +
                                          Admin->Quote(ToAnsi(host)) + " IDENTIFIED BY 'pw'"))
                << host.toStdString();
        return user;
    }

    // Rows naming user in the server's account and grant tables.
    int GrantRows(const QString& user)
    {
        // Zero means that nothing of the user is left, neither an account nor a grant at any
        // level. A fresh user with a single login and no grants counts 1, for its row in
        // global_priv.
        int n = 0;
        for (const char* table : {"global_priv", "db", "tables_priv", "columns_priv", "procs_priv", "proxies_priv",
                                  "roles_mapping"})
            n += First(Admin->Select(QByteArray("SELECT count(*) FROM mysql.") + table +
                                     " WHERE User=" + Admin->Quote(ToAnsi(user))))
                     .toInt();
        return n;
    }

    // The user's rows of the server's account and grant tables, as text.
    QByteArray GrantState(const QString& user)
    {
        // Used as a before and after picture: equal text means that a refused action changed
        // nothing. Each line starts with its table, the cells are joined by "|", and the fixed
        // ordering keeps two readings of the same state equal.
        QByteArray state;
        for (const char* table : {"global_priv", "db", "tables_priv", "columns_priv", "procs_priv", "proxies_priv",
                                  "roles_mapping"})
            for (const TRow& row : Admin->Select(QByteArray("SELECT * FROM mysql.") + table + " WHERE User=" +
                                                 Admin->Quote(ToAnsi(user)) + " ORDER BY 1,2,3"))
                state += QByteArray(table) + ": " + QByteArrayList(row.begin(), row.end()).join('|') + '\n';
        return state;
    }

    // The window after "Connect" as the administrator, shown at its
    // default size.
    std::unique_ptr<TManager> OpenManager(const TDbServer& s = DbServer())
    {
        // The fields have to be filled before ConnectAs, which gets just the user name as an
        // argument; host, port and password come from the window. The default server can be
        // replaced, as the test that stops its own server does.
        auto m = std::make_unique<TManager>();
        m->findChild<QComboBox*>(QStringLiteral("Host"))->setEditText(s.Host);
        m->findChild<QLineEdit*>(QStringLiteral("Port"))->setText(QString::number(s.Port));
        m->findChild<QLineEdit*>(QStringLiteral("RootPassword"))->setText(s.AdminPassword);
        m->show();
        // Waits for the window to be really on screen, so that sizes and positions measured by the
        // layout tests are final and mouse clicks arrive.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m.get()));
        m->ConnectAs(s.AdminUser);
        return m;
    }

    // Clicks user in the window's user list.
    static void Pick(TManager& m, const QString& user)
    {
        auto* users = m.findChild<QListWidget*>(QStringLiteral("UserList"));
        const auto found = users->findItems(user, Qt::MatchExactly);
        // The user must be in the list exactly once. A user created after the window connected is
        // missing until RefreshUsers has run.
        ASSERT_EQ(found.size(), 1) << user.toStdString();
        users->setCurrentItem(found[0]);
        // Selecting an item by code doesn't emit itemClicked, the signal a mouse click would give,
        // so it is sent by hand.
        emit users->itemClicked(found[0]);
    }

    // Read Only and Full Access clicked for user, with nothing ticked and
    // then with db ticked in both lists: the message of each click (all
    // its messages, counted, when it showed not exactly one).
    static QStringList GrantButtonMessages(TManager& m, const QString& user, const QByteArray& db)
    {
        // Gives four entries in a fixed order: Read Only and Full Access with db unticked, then
        // both again with db ticked. Callers rely on the count of four. The database must already
        // be listed in the window, as the lookup takes the first match.
        QStringList said;
        for (const bool ticked : {false, true})
            for (const char* button : {"ReadOnlyBtn", "FullAccessBtn"}) {
                // Picked again in each round, because both choosing a user and a grant button fill
                // the lists from the server. The ticks must therefore be set after the pick, or
                // they would be overwritten.
                Pick(m, user);
                for (const char* list : {"FullAccessList", "ReadOnlyList"})
                    m.findChild<QListWidget*>(QLatin1String(list))
                        ->findItems(QString::fromLatin1(db), Qt::MatchExactly)[0]
                        ->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
                // Cleared right before the click, so that a message from picking the user isn't
                // counted as the button's.
                Prompts().History.clear();
                m.findChild<QPushButton*>(QLatin1String(button))->click();
                const QStringList texts = Prompts().Texts();
                // Anything but one message becomes a text like "2 messages after ReadOnlyBtn,
                // ticked: a | b". It can't match an expected message, so the comparison fails and
                // shows what was said.
                said.append(texts.size() == 1 ? texts[0]
                                              : QStringLiteral("%1 messages after %2%3: ")
                                                        .arg(texts.size())
                                                        .arg(QLatin1String(button),
                                                             ticked ? QStringLiteral(", ticked") : QString()) +
                                                    texts.join(QLatin1String(" | ")));
            }
        return said;
    }

    // Reads the names as the window shows them, not the server's accounts, so an entry that should
    // have gone after a delete is noticed.
    static QStringList Listed(TManager& m)
    {
        QStringList names;
        auto* users = m.findChild<QListWidget*>(QStringLiteral("UserList"));
        for (int i = 0; i < users->count(); ++i)
            names.append(users->item(i)->text());
        return names;
    }

    QByteArray svc;
    std::unique_ptr<TDatabaseAdmin> admin;
    // The cleanup list of the test. An entry is needed for names a test creates by other means
    // than User and Database, for example through a routine of the service database, and is best
    // added before the creation.
    QList<QByteArray> users, roles, dbs;
};

// ---------------------------------------------------------------- grants

TEST_F(AdminTest, GrantSequencesGiveExactlyTheLastAccess)
{
    const QByteArray db = Database("sbt_adm_g_" + Pid());
    // Gets no grant at all. It shows that access to one database doesn't spill over to a
    // neighbour.
    const QByteArray other = Database("sbt_adm_o_" + Pid());
    // In a GRANT the database name is a pattern in which "_" matches any character, so the server
    // shows an escaped name: sbt_adm_g_4711 appears as sbt\_adm\_g\_4711.
    const QString escaped = QString::fromLatin1(db).replace(QLatin1String("_"), QLatin1String("\\_"));
    enum Step { Full, ReadOnly };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        const char* rights;
        // Whether the user ends with the service rights: EXECUTE on the service database and the
        // global RELOAD and REFERENCES. It also tells whether the Full Access list must show the
        // database.
        bool service;
    };
    // Pairs of cases end in the same step but come from different states. Equal results within a
    // pair prove that only the last step counts and that nothing of an earlier grant is left.
    const Case cases[] = {
        {"full access", {Full}, "insert,select", true},
        {"read only", {ReadOnly}, "select", false},
        {"full access, then read only", {Full, ReadOnly}, "select", false},
        {"read only, then full access", {ReadOnly, Full}, "insert,select", true},
    };
    int n = 0;
    for (const Case& k : cases) {
        // The users are g0 to g3 plus the process id. The pointer from constData stays valid
        // during the call, as the temporary byte array lives to the end of the full expression.
        const QString user = User(QByteArray::number(n++).prepend("g").constData());
        ASSERT_TRUE(admin->CreateUser(user, QStringLiteral("pw")));
        ASSERT_TRUE(admin->GrantServiceRights(user)); // as "Create Full Access User" does
        // Starts from a user who already has the service rights. Read only therefore has something
        // to take away even as the first step, and full access after read only has to give them
        // again itself.
        for (Step s : k.steps)
            ASSERT_TRUE(s == Full ? admin->GrantFullAccess(user, {QString::fromLatin1(db)})
                                  : admin->GrantReadOnly(user, {QString::fromLatin1(db)}))
                << k.what;
        EXPECT_EQ(Rights(user, QStringLiteral("pw"), db), QLatin1String(k.rights)) << k.what;
        // The empty string, not "no login": the user gets in but may do nothing on the other
        // database.
        EXPECT_EQ(Rights(user, QStringLiteral("pw"), other), QString()) << k.what;

        const QString account = QStringLiteral(" TO `%1`@`%`").arg(user);
        QStringList expected;
        // The complete grant lists, not single privileges, so a right too many fails the test as
        // well as a missing one.
        if (k.service) {
            expected = QStringList{
                QStringLiteral("GRANT EXECUTE ON `sbt\\_adm\\_info\\_%1`.*").arg(QString::fromLatin1(Pid())) + account,
                QStringLiteral("GRANT RELOAD, REFERENCES ON *.*") + account,
                QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE, CREATE, DROP, REFERENCES, ALTER, CREATE VIEW ON `") +
                    escaped + QStringLiteral("`.*") + account};
        } else {
            expected = QStringList{QStringLiteral("GRANT SELECT ON `") + escaped + QStringLiteral("`.*") + account};
        }
        // Grants returns its lines sorted, so the expected lines are put in the same order.
        expected.sort();
        EXPECT_EQ(Grants(user), expected) << k.what;

        // The window's lists show the same.
        const TDatabaseAdmin::TAccess a = admin->DatabaseAccess(user, {QString::fromLatin1(db), QString::fromLatin1(other)});
        // Full access includes reading: the ReadOnly list holds the database in all four cases,
        // the FullAccess list just where the last step was full access. The second database is
        // asked for too and must be in neither.
        EXPECT_EQ(a.ReadOnly, QStringList{QString::fromLatin1(db)}) << k.what;
        EXPECT_EQ(a.FullAccess, k.service ? QStringList{QString::fromLatin1(db)} : QStringList()) << k.what;
    }
}

// Proves by real statements that the names are escaped. As an unescaped pattern, sbt_adm_u_1_4711
// would also match sbt_adm_uX1X4711, since each "_" there stands where the other name has an "X".
TEST_F(AdminTest, UnderscoreInDatabaseNameCoversThatDatabaseOnly)
{
    const QByteArray db = Database("sbt_adm_u_1_" + Pid());
    const QByteArray sibling = Database("sbt_adm_uX1X" + Pid()); // matched by an unescaped "_"
    const QString user = User("u");
    ASSERT_TRUE(admin->CreateUser(user, QStringLiteral("pw")));
    ASSERT_TRUE(admin->GrantFullAccess(user, {QString::fromLatin1(db)}));
    EXPECT_EQ(Rights(user, QStringLiteral("pw"), db), QStringLiteral("insert,select"));
    EXPECT_EQ(Rights(user, QStringLiteral("pw"), sibling), QString());
    // Read only writes a grant of its own, so the escaping is checked for it too. It also has to
    // take away the earlier full access to the same database, or the insert would still work.
    ASSERT_TRUE(admin->GrantReadOnly(user, {QString::fromLatin1(db)}));
    EXPECT_EQ(Rights(user, QStringLiteral("pw"), db), QStringLiteral("select"));
    EXPECT_EQ(Rights(user, QStringLiteral("pw"), sibling), QString());
}

// DatabaseAccess does more than read: it deletes grant rows whose database no longer exists. This
// fixes the limit of that cleaning, which must not touch rows that are patterns.
TEST_F(AdminTest, GrantRowsOfVanishedDatabasesGoWildcardRowsStay)
{
    const QByteArray kept = Database("sbt_adm_k_" + Pid());
    const QString user = User("s");
    ASSERT_TRUE(admin->CreateUser(user, QStringLiteral("pw")));
    ASSERT_TRUE(admin->GrantFullAccess(user, {QString::fromLatin1(kept)}));
    const QByteArray u = Admin->Quote(ToAnsi(user));
    // The C++ literal holds single backslashes, which is the escaped form a grant on one database
    // has. No database of this name exists, so this is the row that has to go.
    const QByteArray gone = "sbt\\_adm\\_gone\\_" + Pid();
    // Three rows by hand: the escaped name of a missing database, a name with "%", and one whose
    // underscores are not escaped and so act as wildcards. The last two may match databases the
    // caller didn't list, so a missing match is no reason to delete them.
    ASSERT_TRUE(Admin->MysqlQuery("INSERT INTO mysql.db (Host,Db,User,Select_priv,Delete_priv) VALUES ('%'," +
                                  Admin->Quote(gone) + "," + u + ",'Y','Y'),('%','sbt\\\\_adm\\\\_w%'," + u +
                                  ",'Y','Y'),('%','sbt_adm_x_',"  + u + ",'Y','N')"));
    const TDatabaseAdmin::TAccess a = admin->DatabaseAccess(user, {QString::fromLatin1(kept)});
    EXPECT_EQ(a.FullAccess, QStringList{QString::fromLatin1(kept)});
    QByteArrayList left;
    for (const TRow& row : Admin->Select("SELECT Db FROM mysql.db WHERE User=" + u + " ORDER BY Db"))
        left.append(row.value(0));
    // The escaped names come first because a backslash sorts before an underscore. The row for the
    // missing database is absent, the other three are unchanged.
    EXPECT_EQ(left.join(' '), "sbt\\_adm\\_k\\_" + Pid() + " sbt\\_adm\\_w% sbt_adm_x_");
}

// ---------------------------------------------------------------- users

TEST_F(AdminTest, UserListLeavesOutRolesAnonymousAndRoot)
{
    // A quote in the name, and a quote and a trailing backslash in the password below, break the
    // statement if either is put into SQL without escaping.
    const QString user = User("l'q");
    const QByteArray role = "sbt_adm_role_" + Pid();
    roles.append(role);
    ASSERT_TRUE(admin->CreateUser(user, QStringLiteral("p'w\\")));
    ASSERT_TRUE(Admin->MysqlQuery("CREATE ROLE " + TMysqlCustom::QuoteIdentifier(role)));
    // An anonymous account matches any user name at its host. Bound to a host under the reserved
    // domain "invalid", it can't catch logins that other tests make in the meantime.
    ASSERT_TRUE(Admin->MysqlQuery("CREATE USER ''@'sbt-nohost.invalid'"));
    // The empty name has to be booked by hand, so that TearDown drops the anonymous account.
    users.append(QByteArray());
    const QStringList list = admin->Users();
    EXPECT_TRUE(list.contains(user));
    EXPECT_FALSE(list.contains(QString::fromLatin1(role)));
    EXPECT_FALSE(list.contains(QString()));
    EXPECT_FALSE(list.contains(QStringLiteral("PUBLIC")));
    EXPECT_FALSE(list.contains(QStringLiteral("root")));
    EXPECT_FALSE(list.contains(QStringLiteral("mariadb.sys")));
    // An ordinary account has to be listed, otherwise an empty list would pass the checks above.
    EXPECT_TRUE(list.contains(DbServer().User));

    // The grid masks every password column.
    const TDatabaseAdmin::TPrivilegeGrid grid = admin->GlobalPrivileges(user);
    // The grid has one row of values per login, and this user has a single one.
    ASSERT_EQ(grid.Values.size(), 1);
    // The position is asserted first, since a column that is missing gives -1 and would be used as
    // an index.
    for (const char* col : {"Password", "authentication_string"}) {
        const int i = static_cast<int>(grid.Names.indexOf(QLatin1String(col)));
        ASSERT_GE(i, 0) << col;
        EXPECT_EQ(grid.Values[0][i], QStringLiteral("*")) << col;
    }
    EXPECT_EQ(grid.Values[0][static_cast<int>(grid.Names.indexOf(QLatin1String("User")))], user);

    struct Case {
        const char* name;
        const char* password;
        bool ok;
    };
    // CheckNewUser returns the reason for a refusal, and an empty text when the name may be used.
    // The list passed in doesn't hold root, as checked above, so "root" and "Root" are refused for
    // the name itself in either case and not as duplicates. A name of blanks and an empty password
    // are refused too.
    const Case cases[] = {{"Root", "x", false}, {"root", "x", false}, {"  ", "x", false},
                          {"newone", "", false}, {"newone", "x", true}};
    for (const Case& k : cases)
        EXPECT_EQ(TDatabaseAdmin::CheckNewUser(QLatin1String(k.name), QLatin1String(k.password), list).isEmpty(), k.ok)
            << k.name;
    // The refusal of a duplicate: this name is refused because it is in the list, while "newone"
    // with the same password passed.
    EXPECT_EQ(TDatabaseAdmin::CheckNewUser(user, QStringLiteral("x"), list),
              QStringLiteral("Cannot create User '") + user + QLatin1Char('\''));

    EXPECT_TRUE(admin->DeleteUser(user));
    EXPECT_FALSE(admin->Users().contains(user));
}

// Follows a password from the change to the next login, and checks that it isn't written to the
// log on the way.
TEST_F(AdminTest, ChangedPasswordLogsIn)
{
    const QString user = User("p");
    ASSERT_TRUE(admin->CreateUser(user, QStringLiteral("old")));
    // Shows that the old password did work, so that its refusal further down is the effect of the
    // change.
    ASSERT_NE(LoginAs(user, QStringLiteral("old")), nullptr);
    // Holds a single quote, a double quote and a backslash. If escaping went wrong, the statement
    // would fail or store another password, and the login with the typed text would be refused.
    const QString fresh = QStringLiteral("n'e\"w\\pw");
    TLogCapture log;
    ASSERT_TRUE(admin->ChangePassword(user, fresh)) << admin->LastError.toStdString();
    EXPECT_NE(LoginAs(user, fresh), nullptr);
    EXPECT_EQ(LoginAs(user, QStringLiteral("old")), nullptr);
    // The statement carries the password in plain text, so a logged statement would reveal it.
    EXPECT_FALSE(log.Contains(fresh));
    // A user who doesn't exist gives false, not a silent success.
    EXPECT_FALSE(admin->ChangePassword(QStringLiteral("sbt_nobody_") + QString::number(getpid()), fresh));
}

// One name can have several logins, each with grants at database, table and column level. The test
// builds all of these for each set of hosts and expects one DeleteUser call to remove every one of
// them.
TEST_F(AdminTest, DeleteUserDropsEveryLoginOfTheNameAndItsGrants)
{
    const QByteArray db = Database("sbt_adm_d_" + Pid());
    const QByteArray t = TMysqlCustom::QuoteIdentifier(db) + ".t";
    const struct {
        const char* tag;
        QStringList hosts;
    } cases[] = {
        {"d3", {QStringLiteral("%"), QStringLiteral("localhost"), QStringLiteral("127.0.0.1")}},
        {"dl", {QStringLiteral("localhost")}}, // no login at '%'
        {"dt", {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.tag);
        const QString user = UserAt(k.tag, k.hosts);
        const QByteArray u = Admin->Quote(ToAnsi(user));
        QStringList expected;
        for (const QString& host : k.hosts) {
            const QByteArray account = u + '@' + Admin->Quote(ToAnsi(host));
            // The three grants land in different tables: db, tables_priv and columns_priv.
            // GrantRows counts all of them later.
            ASSERT_TRUE(Admin->MysqlQuery("GRANT SELECT ON " + TMysqlCustom::QuoteIdentifier(db) + ".* TO " + account));
            ASSERT_TRUE(Admin->MysqlQuery("GRANT INSERT ON " + t + " TO " + account));
            ASSERT_TRUE(Admin->MysqlQuery("GRANT UPDATE (v) ON " + t + " TO " + account));
            // The form 'user'@'host' is the one in which DeleteUser reports what it dropped.
            expected.append(QLatin1Char('\'') + user + QStringLiteral("'@'") + host + QLatin1Char('\''));
        }
        // A row the service routines put in directly, for a host the user
        // has no login at.
        ASSERT_TRUE(Admin->MysqlQuery("INSERT INTO mysql.db (Host,Db,User,Select_priv) VALUES ('10.%'," +
                                      Admin->Quote(db) + "," + u + ",'Y')"));
        // The row inserted by hand isn't in the server's memory yet; the flush makes the server
        // read the grant tables again.
        ASSERT_TRUE(Admin->MysqlQuery("FLUSH PRIVILEGES"));
        // Rights connects over TCP, where a login at localhost alone doesn't let the user in. The
        // user "dl" can't log in even before the delete, and so is the case in which the name
        // exists without being reachable from here.
        const bool tcp = k.hosts.contains(QStringLiteral("%")) || k.hosts.contains(QStringLiteral("127.0.0.1"));
        EXPECT_EQ(Rights(user, QStringLiteral("pw"), db),
                  tcp ? QStringLiteral("insert,select") : QStringLiteral("no login"));
        ASSERT_TRUE(admin->Users().contains(user));

        QStringList dropped;
        // The second argument receives the dropped logins, which the window later shows to the
        // administrator. Both lists are sorted before comparing, as the order is not part of the
        // contract.
        ASSERT_TRUE(admin->DeleteUser(user, &dropped)) << admin->LastError.toStdString();
        dropped.sort();
        expected.sort();
        EXPECT_EQ(dropped, expected);
        EXPECT_FALSE(admin->Users().contains(user));
        // Covers the '10.%' row as well, which belongs to no login and so isn't reached by
        // dropping the accounts one by one.
        EXPECT_EQ(GrantRows(user), 0);
        EXPECT_EQ(Rights(user, QStringLiteral("pw"), db), QStringLiteral("no login"));
    }
    // A name without any login left.
    EXPECT_FALSE(admin->DeleteUser(QStringLiteral("sbt_nobody_") + QString::number(getpid())));
    // A delete that found nothing has to give a reason, since the caller shows LastError.
    EXPECT_FALSE(admin->LastError.isEmpty());
}

// The connection carries text in Windows-1252. A character outside it would arrive as "?" and
// create an account under another name, so such input has to be refused before a statement is
// made.
TEST_F(AdminTest, NamesAndPasswordsOutsideTheCodePageAreRefusedBeforeAnythingIsSent)
{
    const QString pid = QString::number(getpid());
    const struct {
        const char* name;     // UTF-8, as typed
        const char* password; // UTF-8, as typed
        const char* refusal;  // the line naming field and character; "" when created
    } cases[] = {
        {"José", "pw", ""},
        {"Jürgen", "pässwörd", ""},
        {"Šárka€", "Œuvre", ""}, // Windows-1252 beyond Latin-1
        {"李", "pw", "New User Name contains \"李\", which the database cannot store"},
        {"张", "pw", "New User Name contains \"张\", which the database cannot store"},
        {"Łukasz", "pw", "New User Name contains \"Ł\", which the database cannot store"},
        {"ab🙂c", "pw", "New User Name contains \"🙂\", which the database cannot store"},
        {"Ana", "密码", "Password contains \"密\", which the database cannot store"},
    };
    // The status counter is read on the connection of the object under test, as that is the one
    // that would send the CREATE USER.
    TMysqlSabrevo& c = admin->Connection();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const QString name = QStringLiteral("sbt_") + QString::fromUtf8(k.name) + pid;
        const QString password = QString::fromUtf8(k.password);
        const QString refusal = QString::fromUtf8(k.refusal);
        users.append(ToAnsi(name)); // with "?" for what the code page lacks
        // Looks for the name as the code page would turn it out: for a refused name this is the
        // spelling with "?", the account that must not come into being.
        const QByteArray accounts = "SELECT count(*) FROM mysql.user WHERE User=" + Admin->Quote(ToAnsi(name));
        // Read before the attempt, so that an unchanged value afterwards proves that no CREATE
        // USER reached the server, not even one that failed.
        const qint64 creates = Status(c, "Com_create_user");

        // The same rule is checked in two places. CheckNewUser puts "Cannot create User" and the
        // name above the reason; CreateUser refuses by itself, without a previous check, and
        // leaves just the reason in LastError.
        const QString check = TDatabaseAdmin::CheckNewUser(name, password, admin->Users());
        EXPECT_EQ(check, refusal.isEmpty() ? QString()
                                           : QStringLiteral("Cannot create User '") + name + QStringLiteral("'\n") +
                                                 refusal);
        EXPECT_EQ(admin->CreateUser(name, password), refusal.isEmpty()) << admin->LastError.toStdString();
        if (!refusal.isEmpty()) {
            EXPECT_EQ(admin->LastError, refusal);
            EXPECT_EQ(Status(c, "Com_create_user"), creates); // nothing was sent
            EXPECT_EQ(First(Admin->Select(accounts)), "0");
            continue;
        }
        // Stored as typed: the server's own (UTF-8) text of the name.
        EXPECT_EQ(QString::fromUtf8(QByteArray::fromHex(First(
                      Admin->Select("SELECT hex(convert(User using utf8mb4)) FROM mysql.user WHERE User=" +
                                    Admin->Quote(ToAnsi(name)))))),
                  name);
        EXPECT_TRUE(admin->Users().contains(name));
        EXPECT_NE(LoginAs(name, password), nullptr);
    }
    // A new password is held to the same.
    const QString user = User("cp");
    ASSERT_TRUE(admin->CreateUser(user, QStringLiteral("old")));
    EXPECT_FALSE(admin->ChangePassword(user, QStringLiteral("neu密")));
    EXPECT_EQ(admin->LastError, QStringLiteral("Password contains \"密\", which the database cannot store"));
    // The refused change left the old password in force.
    EXPECT_NE(LoginAs(user, QStringLiteral("old")), nullptr);
}

// ---------------------------------------------------------------- service database

TEST_F(AdminTest, InitBuildsServiceDatabaseAndItsRoutinesRefuseEscalation)
{
    ASSERT_TRUE(admin->InitServiceDatabase()) << admin->LastError.toStdString();
    ASSERT_TRUE(admin->InitServiceDatabase()) << admin->LastError.toStdString(); // again, over the old one
    const QByteArray s = Admin->Quote(svc);
    // Exactly these three routines, also after the second run: building over an old service
    // database neither fails on existing routines nor leaves further ones.
    EXPECT_EQ(First(Admin->Select("SELECT group_concat(routine_name ORDER BY routine_name) FROM "
                                  "information_schema.routines WHERE routine_schema=" + s)),
              "createdb,setaccess,showinnodbstatus");
    EXPECT_EQ(First(Admin->Select("SELECT count(*) FROM information_schema.columns WHERE table_schema=" + s +
                                  " AND table_name='db'")),
              "3");

    // Full access to a database of its own gives the user the right to execute the service
    // routines, so the refusals below come from the routines' own checks and not from a missing
    // EXECUTE right.
    const QByteArray own = Database("sbt_adm_e_" + Pid());
    const QByteArray foreign = Database("sbt_adm_f_" + Pid());
    const QString user = User("e");
    ASSERT_TRUE(admin->CreateUser(user, QStringLiteral("pw")));
    ASSERT_TRUE(admin->GrantFullAccess(user, {QString::fromLatin1(own)}));
    auto c = LoginAs(user, QStringLiteral("pw"));
    ASSERT_NE(c, nullptr);
    c->IgnoreErrors = false;
    const QByteArray newDb = "sbt_adm_n_" + Pid();
    // Doesn't exist while the user tries to claim it and is created only near the end of the test.
    const QByteArray later = "sbt_adm_l_" + Pid();
    // As a pattern this would cover the database `foreign`, whose name starts with sbt_adm_f.
    const QByteArray wild = "sbt_adm_f%";
    // These databases may come into being through the routines instead of Database(), so they are
    // booked here.
    dbs.append(newDb);
    dbs.append(later);
    const QByteArray q = TMysqlCustom::QuoteIdentifier(svc);
    const QByteArray f = "select " + q + ".setaccess('%',";
    const QByteArray call = "call " + q + ".createdb(";
    const QByteArray me = c->Quote(ToAnsi(user));
    struct Case {
        const char* what;
        QByteArray query;
        const char* answer; // "<none>" when refused with an error
    };
    const Case cases[] = {
        {"an existing database for itself", f + c->Quote(foreign) + "," + me + ")", "0"},
        {"a new database for itself", f + c->Quote(later) + "," + me + ")", "0"},
        {"a new database for another user", f + c->Quote(later) + ",'sabrevo_ro')", "0"},
        {"the server's own database", f + "'mysql'," + me + ")", "0"},
        {"the service database", f + c->Quote(svc) + "," + me + ")", "0"},
        {"a wildcard name", f + c->Quote(wild) + "," + me + ")", "0"},
        {"creating an existing database", call + c->Quote(foreign) + ")", "<none>"},
        {"creating the server's own database", call + "'mysql')", "<none>"},
        {"creating the service database", call + c->Quote(svc) + ")", "<none>"},
        {"creating a wildcard name", call + c->Quote(wild) + ")", "<none>"},
        {"creating a name with a backtick", call + "'x`y')", "<none>"},
    };
    // Several cases are meant to fail with a server error, so errors are tolerated for the loop
    // and reported again after it.
    c->IgnoreErrors = true;
    for (const Case& k : cases)
        EXPECT_EQ(First(c->Select(k.query)), k.answer) << k.what << ": " << c->LastErrorStr.toStdString();
    c->IgnoreErrors = false;
    // The refused calls must not have created anything on the way, neither the unclaimed name nor
    // the one with a backtick.
    EXPECT_EQ(First(Admin->Select("SELECT count(*) FROM information_schema.schemata WHERE schema_name IN (" +
                                  Admin->Quote(later) + ",'x`y')")),
              "0");
    // Creating the new database through the routine gives this user full use.
    ASSERT_TRUE(c->MysqlQuery(call + c->Quote(newDb) + ")")) << c->LastErrorStr.toStdString();
    // Works in the same session, right after the routine, without a new login. The table is also
    // what Rights needs for its two statements.
    ASSERT_TRUE(c->MysqlQuery("CREATE TABLE " + TMysqlCustom::QuoteIdentifier(newDb) + ".t (v INT)"));
    EXPECT_EQ(Rights(user, QStringLiteral("pw"), newDb), QStringLiteral("insert,select"));
    // Neither the refused calls nor the wildcard name reach the other database.
    EXPECT_EQ(Rights(user, QStringLiteral("pw"), foreign), QString());
    // A name the user tried to claim, created later by an administrator.
    Database(later);
    // If the refused call had left a grant row for the name, that row would come into force as
    // soon as a database of this name exists.
    EXPECT_EQ(Rights(user, QStringLiteral("pw"), later), QString());
    // An administrator may grant anyone an existing database.
    EXPECT_EQ(First(Admin->Select(f + Admin->Quote(foreign) + "," + me + ")")), "1");
    // The function writes its row into the grant table directly, so the right counts only after a
    // flush. The answer "1" alone doesn't open the database yet.
    Admin->MysqlQuery("FLUSH PRIVILEGES");
    EXPECT_EQ(Rights(user, QStringLiteral("pw"), foreign), QStringLiteral("insert,select"));
}

// ---------------------------------------------------------------- schema updates

TEST_F(AdminTest, ApplyUpdatesAddsMissingColumnsInPlaceThroughTheWorker)
{
    // Seven columns are missing, four in colony and three in plate, among them ones at the start,
    // in the middle and near the end of their tables.
    OldPlateTables({"colony.exposure", "colony.chain", "colony.color", "colony.checked", "plate.robotid",
                    "plate.csr", "plate.barcode"});
    // Two rows, which the test meets again as the progress range of the dialog and as the number
    // of colonies with checked=1.
    ASSERT_TRUE(Admin->MysqlQuery("INSERT INTO colony (name) VALUES ('a'),('b')"));
    const QString db = QString::fromLatin1(Db);
    int runs = 0;
    TLogCapture log;
    // ApplyUpdates leaves running the updates to its caller and passes the connection and the
    // list. This caller uses the real dialog, counts its calls and hands the result back, which
    // decides whether the database counts as updated.
    auto dialogRun = [&](TMysqlCustom& c, const TUpdateList& list) {
        ++runs;
        // One entry per table, not per column: the seven missing columns are gathered into two
        // statements.
        EXPECT_EQ(list.size(), 2u);
        Tupdatetable dialog;
        const TUpdateResult r = dialog.Run(c, list);
        EXPECT_EQ(dialog.ProgressMaximum(), 2); // the colony rows
        return r;
    };
    // The return value counts the databases that are up to date afterwards, here 1; the failing
    // run in the next test gives 0.
    EXPECT_EQ(admin->ApplyUpdates({db}, dialogRun), 1);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(Prompts().History.empty()) << Prompts().Texts().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(log.Count(QStringLiteral("Info: The database \"") + db + QStringLiteral("\" is up to date")), 1);
    // Each column is back at its old position, for example "checked" between name and number, not
    // at the end of the table.
    EXPECT_EQ(Columns("colony"),
              "id,name,checked,number,plateid,x,y,diameter,roundness,exposure,chain,color,thumb,imageformat,image");
    EXPECT_EQ(Columns("plate"), "id,barcode,name,experimentid,update_time,incubation_time,temperature,colonycount,"
                                "deviceid,robotid,csr,camera_serial,dpm,agarcompensation,maxdiameter,exposure,thumb,"
                                "imageformat,image");
    // Rows that existed before the column was added get 1 in it, not 0 or NULL.
    EXPECT_EQ(First(Admin->Select("SELECT count(*) FROM colony WHERE checked=1")), "2");
    // Up to date now: no worker at all.
    EXPECT_EQ(admin->ApplyUpdates({db}, dialogRun), 1);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(log.Count(QStringLiteral("is up to date")), 2);
    EXPECT_TRUE(admin->AlterClauses().empty());
}

// A clause the server refuses must not end as a silent or half successful update. The user gets
// one message with the statement and the server's error, and the database isn't logged as up to
// date.
TEST_F(AdminTest, FailingClauseSurfacesStatementAndError)
{
    // The missing dpm is the trap: agarcompensation is to be added after it, and the server
    // answers 1054 because it knows no such column.
    OldPlateTables({"plate.dpm", "plate.agarcompensation", "colony.color"});
    const QString db = QString::fromLatin1(Db);
    TLogCapture log;
    EXPECT_EQ(admin->ApplyUpdates({db},
                                  [](TMysqlCustom& c, const TUpdateList& list) {
                                      Tupdatetable dialog;
                                      return dialog.Run(c, list);
                                  }),
              0);
    EXPECT_FALSE(log.Contains(QStringLiteral("is up to date")));
    // One message for the whole run, although colony would have needed an update as well.
    ASSERT_EQ(Prompts().History.size(), 1u);
    const QString text = Prompts().History[0].text;
    EXPECT_TRUE(text.contains(QStringLiteral("alter table `plate` add agarcompensation DOUBLE after dpm"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("1054"))) << text.toStdString();
    // The worker stopped at the first failure: colony was not altered.
    EXPECT_FALSE(Columns("colony").contains("color"));
}

// Uses the worker without the dialog first, to see its state after a failure, and then the dialog
// with an empty table and with a connection that has no database.
TEST_F(AdminTest, WorkerSetsDoneAfterAFailingStatementAndDialogNeedsADatabase)
{
    ASSERT_TRUE(Admin->MysqlQuery("CREATE TABLE e (v INT)"));
    const TDbServer& s = DbServer();
    // The first clause fails, the second is empty and the third would succeed. If the worker went
    // on after the failure, column z would appear.
    TUpdateList list{{"e", "add w INT after missing"}, {"e", ""}, {"e", "add z INT"}};
    {
        TUpdateThread worker(s.Host, s.Port, Db, s.AdminUser, s.AdminPassword, list, nullptr);
        // The result may be read only once the worker has finished, so the test waits first. Done
        // must be set after a failure too, or a dialog watching it would wait forever.
        worker.Wait();
        EXPECT_TRUE(worker.Done());
        const TUpdateResult r = worker.Result();
        EXPECT_FALSE(r.Ok);
        // The statement is put together from the table and the clause: "e" and "add w INT after
        // missing" give this text.
        EXPECT_EQ(r.Statement, "alter table `e` add w INT after missing");
        EXPECT_TRUE(r.Error.startsWith(QStringLiteral("1054"))) << r.Error.toStdString();
    }
    // Neither w nor z was added: nothing after the failed statement was run.
    EXPECT_EQ(Columns("e"), "v");

    // Tables without rows still give a progress range.
    auto c = NewConnection();
    Tupdatetable dialog;
    const TUpdateResult ok = dialog.Run(*c, {{"e", "add z INT"}});
    EXPECT_TRUE(ok.Ok) << ok.Error.toStdString();
    // The table has no rows, yet the range is 1: a maximum of 0 would make Qt show a busy
    // indicator instead of progress.
    EXPECT_EQ(dialog.ProgressMaximum(), 1);
    EXPECT_EQ(Columns("e"), "v,z");

    // A connection to the server without a database in use. Run has no place to apply the list to,
    // so it asks for a database and returns a failed result.
    auto none = NewConnection(false);
    Tupdatetable dialog2;
    EXPECT_FALSE(dialog2.Run(*none, {{"e", "add y INT"}}).Ok);
    EXPECT_EQ(Prompts().Texts(), QStringList{QStringLiteral("Select DATABASE")});
}

// ---------------------------------------------------------------- thumbnails

QByteArray Encoded(const QImage& image, const char* format)
{
    // Encodes into memory, giving the same bytes an image file of that format would have, as the
    // image column stores them.
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    image.save(&b, format);
    return b.data();
}

// A grey ramp gives each size a picture with real content. The value at x, y is (x + y) % 256, so
// the pixel at 300, 10 is 310 % 256 = 54.
QImage Gradient(int w, int h)
{
    QImage image(w, h, QImage::Format_Grayscale8);
    // Each row is fetched by scanLine, because Qt pads rows to a multiple of four bytes; a running
    // index over the whole image would drift for widths like 130.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.scanLine(y)[x] = static_cast<uchar>((x + y) % 256);
    return image;
}

// `count` colonies of one small PNG image and no thumbnail, in one statement.
bool InsertPngColonies(TMysqlCustom& storage, int count, const QByteArray& table = "colony")
{
    // Escaped once and used for all rows. The table name goes in as it is, which lets a caller
    // pass "plates_a.colony" to reach another database; count must be at least 1, as VALUES can't
    // be empty.
    const QByteArray png = storage.MakeBlob(Encoded(Gradient(64, 64), "PNG"));
    QByteArray values;
    for (int i = 0; i < count; ++i)
        values += QByteArray(i ? "," : "") + "('PNG','" + png + "')";
    return storage.MysqlQuery("INSERT INTO " + table + " (imageformat,image) VALUES " + values);
}

// Covers the three kinds of colony in one run: a BMP image, which is converted, a PNG image, which
// only gets a thumbnail, and a colony that already has one and is left alone.
TEST_F(AdminTest, ColonyThumbsRebuiltForBmpAndPngColonies)
{
    OldPlateTables({});
    const QByteArray png = Encoded(Gradient(512, 512), "PNG");
    const QByteArray bmp = Encoded(Gradient(600, 400), "BMP");
    ASSERT_TRUE(Admin->MysqlQuery("INSERT INTO colony (id,imageformat,image) VALUES (1,'BMP','" + Admin->MakeBlob(bmp) +
                                  "'),(2,'PNG','" + Admin->MakeBlob(png) + "'),(3,'PNG','" + Admin->MakeBlob(png) +
                                  "')"));
    // Not a real picture on purpose: if the run touched this colony, the text would be replaced.
    ASSERT_TRUE(Admin->MysqlQuery("UPDATE colony SET thumb='keep' WHERE id=3"));
    std::vector<int> seen;
    // Called after each colony with its index, counted from 0. Returning true lets the run go on,
    // false stops it.
    const TThumbReport report = admin->UpdateColonyThumbs({QString::fromLatin1(Db)}, [&](int j, int) {
        seen.push_back(j);
        return true;
    });
    ASSERT_EQ(report.size(), 1);
    EXPECT_EQ(report[0].End, teFinished);
    // Counts colonies without a thumbnail, so 2 of the 3.
    EXPECT_EQ(report[0].Missing, 2);
    EXPECT_EQ(report[0].Done, 2);
    EXPECT_TRUE(report[0].Unreadable.isEmpty());
    EXPECT_EQ(seen, (std::vector<int>{0, 1}));
    const TRows rows = Admin->Select("SELECT id,imageformat,image,thumb FROM colony ORDER BY id");
    ASSERT_EQ(rows.size(), 3);
    // The BMP colony: a 512 x 512 PNG image now, and a thumbnail.
    EXPECT_EQ(rows[0][1], "PNG");
    // The 600 x 400 BMP is replaced by a PNG of the fixed size 512 x 512, so the stored image
    // itself changes, not just its format label.
    const QImage converted = QImage::fromData(rows[0][2], "PNG");
    EXPECT_EQ(converted.size(), QSize(512, 512));
    // The PNG colony keeps its image.
    EXPECT_EQ(rows[1][1], "PNG");
    EXPECT_EQ(rows[1][2], png);
    for (int i : {0, 1}) {
        // Thumbnails are JPG pictures of 128 x 128, whatever the format of the image.
        const QImage thumb = QImage::fromData(rows[i][3], "JPG");
        EXPECT_EQ(thumb.size(), QSize(128, 128)) << i;
    }
    EXPECT_EQ(rows[2][3], "keep");
}

// Passes the same database twice, so the second entry surely has colonies left to do, and its
// absence from the work can only come from the stop.
TEST_F(AdminTest, StoppingTheThumbRunEndsEveryDatabase)
{
    OldPlateTables({});
    const QByteArray png = Admin->MakeBlob(Encoded(Gradient(64, 64), "PNG"));
    ASSERT_TRUE(Admin->MysqlQuery("INSERT INTO colony (imageformat,image) VALUES ('PNG','" + png + "'),('PNG','" +
                                  png + "')"));
    int calls = 0;
    // The first call makes calls 1, and 1 < 1 is false, so the run is stopped right after its
    // first colony. That colony is finished and counts as done.
    const TThumbReport report = admin->UpdateColonyThumbs({QString::fromLatin1(Db), QString::fromLatin1(Db)},
                                                          [&](int, int) { return ++calls < 1; });
    // A database the run didn't get to still has its entry, marked as not started, so the report
    // can name it.
    ASSERT_EQ(report.size(), 2);
    EXPECT_EQ(report[0].End, teStopped);
    EXPECT_EQ(report[0].Done, 1);
    EXPECT_EQ(report[1].End, teNotStarted);
    EXPECT_EQ(report[1].Done, 0);
    EXPECT_EQ(TDatabaseAdmin::ThumbReportText(report),
              QStringLiteral("\"%1\": stopped.\n1 of 2 colonies done, 0 could not be read.\n\n\"%1\": not started, the "
                             "run was stopped.")
                  .arg(QString::fromLatin1(Db)));
    // The callback isn't asked again for the second database; one refusal ends the whole run.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(First(Admin->Select("SELECT count(*) FROM colony WHERE thumb IS NULL")), "1");
}

// The window's run: its report names the colonies whose image cannot be
// read, which keep no thumbnail.
TEST_F(AdminTest, ThumbRunNamesTheColoniesWhoseImageCannotBeRead)
{
    OldPlateTables({});
    const QByteArray png = Encoded(Gradient(64, 64), "PNG");
    const QByteArray bmp = Encoded(Gradient(64, 64), "BMP");
    // The ids start at 11 so that they can't be mistaken for positions: a report that named the
    // index of a colony instead of its id would be noticed.
    const struct {
        int id;
        const char* format;
        QByteArray image;
    } colonies[] = {
        {11, "PNG", png},
        {12, "PNG", png.left(png.size() / 2)},                   // truncated
        {13, "PNG", QByteArray("Colony 13, no picture here")},  // text bytes
        {14, "BMP", bmp.left(60)},                               // a header without pixels
        {15, "BMP", bmp},
    };
    for (const auto& k : colonies)
        ASSERT_TRUE(Admin->MysqlQuery("INSERT INTO colony (id,imageformat,image) VALUES (" + QByteArray::number(k.id) +
                                      ",'" + k.format + "','" + Admin->MakeBlob(k.image) + "')"));
    // Opened after the tables exist, since the window fills its database lists when it connects.
    auto m = OpenManager();
    m->findChild<QListWidget*>(QStringLiteral("FullAccessList"))
        ->findItems(QString::fromLatin1(Db), Qt::MatchExactly)
        .value(0)
        ->setCheckState(Qt::Checked);
    TLogCapture log;
    Prompts().History.clear();
    // The answer must be queued before the click, because the button asks its question and does
    // the whole run before click() returns.
    Prompts().Answers.push_back(mbYes);
    m->findChild<QPushButton*>(QStringLiteral("UpdateColonyThumbs"))->click();
    const QStringList said = Prompts().Texts();
    // The question and the report. The three unreadable images give no messages of their own.
    ASSERT_EQ(said.size(), 2) << said.join(QLatin1String(" | ")).toStdString();
    EXPECT_EQ(said[1], QLatin1Char('"') + QString::fromLatin1(Db) +
                           QStringLiteral("\": finished.\n2 of 5 colonies done, 3 could not be read (colony id 12, 13, "
                                          "14)."));
    // Colonies that can't be read keep NULL and so count as missing again in the next run.
    EXPECT_EQ(First(Admin->Select("SELECT group_concat(id ORDER BY id) FROM colony WHERE thumb IS NULL")), "12,13,14");
    // The log names each of them once, so they can be found after the report is closed.
    for (const char* id : {"12", "13", "14"})
        EXPECT_EQ(log.Count(QStringLiteral("colony %1 in").arg(QLatin1String(id))), 1) << id;
}

// The server goes away in the middle of a run: the report says the run
// ended early, why, and how far it got; with the server back, every button
// and a click on a user say that the window's connection is gone until
// Connect is pressed again, and the user's rights are not guessed.
TEST_F(AdminTest, ThumbRunSaysItEndedEarlyWhenTheServerGoesAway)
{
    // The test stops its server in the middle, so it needs one of its own; the shared server has
    // to stay up for the other tests.
    TOwnDbServer own;
    const TDbServer& s = own.Server();
    ASSERT_TRUE(s.Problem.isEmpty()) << s.Problem.toStdString();
    const QStringList plates = {QStringLiteral("plates_a"), QStringLiteral("plates_b")};
    {
        // A connection just for the preparation. The inner block closes it before the window
        // opens, so only the window's connections are there when the server goes away.
        TMysqlSabrevo storage;
        ASSERT_TRUE(storage.Connect(QString(), s.Host, s.AdminUser, s.AdminPassword, s.Port));
        for (const QString& name : plates) {
            ASSERT_TRUE(storage.CreateDB(ToAnsi(name)));
            ASSERT_TRUE(InsertPngColonies(storage, 40, ToAnsi(name) + ".colony"));
        }
        ASSERT_TRUE(storage.MysqlQuery("CREATE USER 'sbt_reader'@'%' IDENTIFIED BY 'pw'"));
        // The underscore is escaped in the grant. Unescaped it would be a wildcard, not the plain
        // name that the window is expected to tick.
        ASSERT_TRUE(storage.MysqlQuery("GRANT SELECT ON `plates\\_a`.* TO 'sbt_reader'@'%'"));
    }
    auto m = OpenManager(s);
    auto* grid = m->findChild<QTableWidget*>(QStringLiteral("GlobalPriv"));
    auto* readOnly = m->findChild<QListWidget*>(QStringLiteral("ReadOnlyList"));
    const auto ticked = [&] { return TManager::CheckedItems(readOnly); };
    // Shows a user with rights before the server stops. Otherwise the empty grid and lists checked
    // at the end would prove nothing.
    Pick(*m, QStringLiteral("sbt_reader"));
    ASSERT_GT(grid->rowCount(), 0);
    ASSERT_EQ(ticked(), QStringList{QStringLiteral("plates_a")});
    auto* full = m->findChild<QListWidget*>(QStringLiteral("FullAccessList"));
    for (const QString& name : plates)
        full->findItems(name, Qt::MatchExactly).value(0)->setCheckState(Qt::Checked);
    Prompts().History.clear();
    Prompts().Answers.push_back(mbYes);
    // Stopped while the window runs its event loop after the first colony.
    bool stopped = false;
    // A timer of 0 ms fires as soon as events are handled. The click below blocks until the run is
    // over, but the run handles events in between, so the stop falls into the run and not before
    // it.
    QTimer::singleShot(0, [&] { stopped = own.Stop(); });
    m->findChild<QPushButton*>(QStringLiteral("UpdateColonyThumbs"))->click();
    ASSERT_TRUE(stopped);
    const QStringList said = Prompts().Texts();
    ASSERT_EQ(said.size(), 2) << said.join(QLatin1String(" | ")).toStdString();
    // The numbers 20xx are the MySQL client's own error codes, such as 2006 and 2013 for a lost
    // connection. The second database wasn't reached and must give a reason too, instead of
    // looking finished.
    const QRegularExpression report(QStringLiteral("^\"plates_a\": ended early: (20\\d\\d .+)\n(\\d+) of 40 colonies "
                                                   "done, 0 could not be read\\.\n\n\"plates_b\": not started: "
                                                   "20\\d\\d .+$"));
    const QRegularExpressionMatch match = report.match(said[1]);
    ASSERT_TRUE(match.hasMatch()) << said[1].toStdString();
    // How far the run came depends on timing, so the count is taken from the report and used again
    // for the second run.
    const int done = match.captured(2).toInt();
    EXPECT_LT(done, 40);

    // Back again: the window's connection stays gone and each button says so.
    ASSERT_TRUE(own.Start());
    // Fills in a valid new user, so that the create buttons have nothing to object to but the
    // missing connection.
    m->findChild<QLineEdit*>(QStringLiteral("NewUser"))->setText(QStringLiteral("sbt_new"));
    m->findChild<QLineEdit*>(QStringLiteral("Password"))->setText(QStringLiteral("pw"));
    // The server can be reached again at this point, so a button that connected anew by itself
    // would act or give another message. The same single text is required from all nine.
    for (const char* button : {"ApplyUpdates", "UpdateColonyThumbs", "InitBtn", "ReadOnlyBtn", "FullAccessBtn",
                               "ChangePassword", "DeleteUser", "CreateUserBtn", "CreateNewRWUser"}) {
        SCOPED_TRACE(button);
        Prompts().History.clear();
        m->findChild<QPushButton*>(QLatin1String(button))->click();
        EXPECT_EQ(Prompts().Texts(), QStringList{QLatin1String(kNotConnected)});
    }
    Prompts().History.clear();
    Pick(*m, QStringLiteral("sbt_reader"));
    EXPECT_EQ(Prompts().Texts(), QStringList{QLatin1String(kNotConnected)});
    EXPECT_EQ(grid->rowCount(), 0);
    EXPECT_EQ(ticked(), QStringList());
    // Connected again, a second run does the rest.
    m->ConnectAs(s.AdminUser);
    for (const QString& name : plates)
        full->findItems(name, Qt::MatchExactly).value(0)->setCheckState(Qt::Checked);
    Prompts().History.clear();
    Prompts().Answers.push_back(mbYes);
    m->findChild<QPushButton*>(QStringLiteral("UpdateColonyThumbs"))->click();
    // The second run takes only colonies that are still without a thumbnail. If 3 were done before
    // the stop, the first database reports 37 of 37; the second, not started then, reports 40 of
    // 40.
    EXPECT_EQ(Prompts().Texts().value(1),
              QStringLiteral("\"plates_a\": finished.\n%1 of %1 colonies done, 0 could not be read.\n\n\"plates_b\": "
                             "finished.\n40 of 40 colonies done, 0 could not be read.")
                  .arg(40 - done));
}

// The progress text keeps its room: Stop Update stays where it was while
// the rate changes, and a click there stops the run.
TEST_F(AdminTest, StopUpdateKeepsItsPlaceWhileTheRateChanges)
{
    OldPlateTables({});
    // Enough colonies for the rate text to change several times before the run could end by
    // itself.
    ASSERT_TRUE(InsertPngColonies(*Admin, 300));
    auto m = OpenManager();
    m->findChild<QListWidget*>(QStringLiteral("FullAccessList"))
        ->findItems(QString::fromLatin1(Db), Qt::MatchExactly)
        .value(0)
        ->setCheckState(Qt::Checked);
    auto* stop = m->findChild<QPushButton*>(QStringLiteral("StopUpdateBtn"));
    auto* speed = m->findChild<QLabel*>(QStringLiteral("Speed"));
    // The place of the button in window coordinates before the run starts; each later position is
    // compared with it.
    const QRect place(stop->mapTo(m.get(), QPoint(0, 0)), stop->size());
    const int width = m->width();
    QStringList texts;
    QList<QRect> places;
    QTimer watch;
    // With an interval of 0 the timer fires whenever the run handles events, so it sees the
    // progress texts as they come.
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const QString text = speed->text();
        // Each text is recorded once, so the list holds different texts and its length tells how
        // often the display changed.
        if (text.isEmpty() || texts.contains(text))
            return;
        texts.append(text);
        places.append(QRect(stop->mapTo(m.get(), QPoint(0, 0)), stop->size()));
        EXPECT_EQ(m->width(), width) << text.toStdString();
        // The click goes to the window at the old position and not to the button object. If the
        // button had moved, the click would miss it and the run would not be stopped.
        if (texts.size() == 4) // where the button was before the run
            QTest::mouseClick(m->windowHandle(), Qt::LeftButton, Qt::NoModifier, place.center());
    });
    watch.start();
    Prompts().History.clear();
    Prompts().Answers.push_back(mbYes);
    m->findChild<QPushButton*>(QStringLiteral("UpdateColonyThumbs"))->click();
    watch.stop();
    ASSERT_GE(texts.size(), 4) << texts.join(QLatin1String(" | ")).toStdString();
    for (int i = 0; i < texts.size(); ++i) {
        // The text is the number and the rate, for example "12, rate=5", and is different in
        // length as the numbers grow.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+, rate=\\d+$")).match(texts[i]).hasMatch())
            << texts[i].toStdString();
        EXPECT_EQ(places[i], place) << texts[i].toStdString();
    }
    ASSERT_EQ(Prompts().Texts().size(), 2);
    EXPECT_TRUE(Prompts().Texts()[1].startsWith(QLatin1Char('"') + QString::fromLatin1(Db) +
                                                QStringLiteral("\": stopped.\n")))
        << Prompts().Texts()[1].toStdString();
    // Some colonies are left, so the click did end the run before its natural end.
    EXPECT_NE(First(Admin->Select("SELECT count(*) FROM colony WHERE thumb IS NULL")), "0");
}

// The run has a connection of its own: Apply Updates of another plate
// database on the window's connection in the middle of the run, which
// leaves that database in use on the server, moves none of the run's
// statements there, though its colonies have the same ids.
TEST_F(AdminTest, ThumbRunWritesOnlyToItsOwnDatabaseWhateverIsDoneOnTheWindowsConnection)
{
    OldPlateTables({});
    const QByteArray other = Database("sbt_adm_tb_" + Pid());
    const QByteArray q = TMysqlCustom::QuoteIdentifier(other);
    // LIKE copies the structure of the tables just made, so the other database is complete as well
    // and needs no update.
    for (const char* table : {"plate", "colony", "catalognumber"})
        ASSERT_TRUE(Admin->MysqlQuery("CREATE TABLE " + q + '.' + table + " LIKE " + table));
    const QByteArray png = Admin->MakeBlob(Encoded(Gradient(64, 64), "PNG"));
    const QByteArray bmp = Admin->MakeBlob(Encoded(Gradient(600, 400), "BMP"));
    QByteArray values, otherValues;
    // The ids 1 to 8 exist in both databases, so a statement sent to the wrong one would find a
    // row and change it without an error. Colony 5 of the other database is a BMP, to show a wrong
    // conversion as well as a wrong thumbnail.
    for (int id = 1; id <= 8; ++id) {
        const QByteArray sep = id > 1 ? "," : "";
        values += sep + "(" + QByteArray::number(id) + ",'PNG','" + png + "')";
        otherValues += sep + "(" + QByteArray::number(id) + (id == 5 ? ",'BMP','" + bmp : ",'PNG','" + png) + "')";
    }
    ASSERT_TRUE(Admin->MysqlQuery("INSERT INTO colony (id,imageformat,image) VALUES " + values));
    ASSERT_TRUE(Admin->MysqlQuery("INSERT INTO " + q + ".colony (id,imageformat,image) VALUES " + otherValues));

    int applied = 0;
    const TThumbReport report = admin->UpdateColonyThumbs({QString::fromLatin1(Db)}, [&](int j, int) {
        // The second colony is done at this point and six are still to come, so a run that
        // followed the other connection's database would write there.
        if (j == 1) {
            ++applied;
            // Up to date already: no worker.
            EXPECT_EQ(admin->ApplyUpdates({QString::fromLatin1(other)},
                                          [](TMysqlCustom&, const TUpdateList&) {
                                              // Would be called only if the other database lacked
                                              // a column; both were made from the same complete
                                              // tables.
                                              ADD_FAILURE() << "no update is needed";
                                              return TUpdateResult{};
                                          }),
                      1);
        }
        return true;
    });
    // Proves that the disturbance took place, and once only.
    EXPECT_EQ(applied, 1);
    ASSERT_EQ(report.size(), 1);
    EXPECT_EQ(TDatabaseAdmin::ThumbReportText(report),
              QLatin1Char('"') + QString::fromLatin1(Db) +
                  QStringLiteral("\": finished.\n8 of 8 colonies done, 0 could not be read."));
    // Own colonies all done, no thumbnail in the other database, and its BMP still a BMP: together
    // these show where the updates went.
    EXPECT_EQ(First(Admin->Select("SELECT count(*) FROM colony WHERE thumb IS NULL")), "0");
    EXPECT_EQ(First(Admin->Select("SELECT count(*) FROM " + q + ".colony WHERE thumb IS NOT NULL")), "0");
    EXPECT_EQ(First(Admin->Select("SELECT imageformat FROM " + q + ".colony WHERE id=5")), "BMP");
}

// While a run goes, the buttons that would start other work are disabled:
// a second Update Colony Thumbs starts no second run, and Connect (its
// button or Enter in Root Password) cannot end the run; Stop Update and
// Close stay. A ticked database another client dropped is told once, in
// the report.
TEST_F(AdminTest, WhileAThumbRunGoesOnlyStopUpdateAndCloseAct)
{
    OldPlateTables({});
    ASSERT_TRUE(InsertPngColonies(*Admin, 40));
    const QByteArray gone = Database("sbt_adm_tg_" + Pid());
    // The window's connection tells through the prompt, as in the program.
    QtUi = std::make_unique<TQtUiDelegate>();
    // Resets the global delegate however the test ends, also when an ASSERT leaves early. Declared
    // before the window, it runs after the window is destroyed, so the window never outlives the
    // delegate.
    const auto noUi = qScopeGuard([] { QtUi.reset(); });
    auto m = OpenManager();
    auto* full = m->findChild<QListWidget*>(QStringLiteral("FullAccessList"));
    for (const QByteArray& db : {Db, gone})
        full->findItems(QString::fromLatin1(db), Qt::MatchExactly).value(0)->setCheckState(Qt::Checked);
    // Dropped after it was listed and ticked, so the window still offers a database that the
    // server no longer has.
    ASSERT_TRUE(Admin->MysqlQuery("DROP DATABASE " + TMysqlCustom::QuoteIdentifier(gone)));

    const char* const others[] = {"ConnectBtn",  "InitBtn",       "CreateUserBtn",  "CreateNewRWUser",
                                  "ReadOnlyBtn", "FullAccessBtn", "ChangePassword", "DeleteUser",
                                  "ApplyUpdates", "UpdateColonyThumbs"};
    const auto button = [&](const char* name) { return m->findChild<QPushButton*>(QLatin1String(name)); };
    QStringList wrong;
    bool tried = false;
    QTimer during;
    during.setInterval(0);
    QObject::connect(&during, &QTimer::timeout, [&] {
        // The order of the two conditions matters: as long as no run is going, the exchange isn't
        // evaluated and tried stays false. The first call during the run sets it, and later calls
        // return.
        if (!m->Running() || std::exchange(tried, true))
            return;
        for (const char* name : others)
            if (button(name)->isEnabled())
                wrong << QStringLiteral("%1 enabled").arg(QLatin1String(name));
        for (const char* name : {"StopUpdateBtn", "CloseBtn"})
            if (!button(name)->isEnabled())
                wrong << QStringLiteral("%1 disabled").arg(QLatin1String(name));
        // Clicks at disabled buttons must do nothing. Enter in the password field is tried too, as
        // it is a second way to connect that doesn't go through the button.
        for (const char* name : {"UpdateColonyThumbs", "ConnectBtn", "ApplyUpdates"})
            QTest::mouseClick(button(name), Qt::LeftButton);
        QTest::keyClick(m->findChild<QLineEdit*>(QStringLiteral("RootPassword")), Qt::Key_Return);
    });
    during.start();
    Prompts().History.clear();
    // One Yes is for the question of the run. The second is there in case a second run starts
    // after all: it would be confirmed and show up as additional messages.
    Prompts().Answers = {mbYes, mbYes};
    button("UpdateColonyThumbs")->click();
    during.stop();
    ASSERT_TRUE(tried);
    EXPECT_EQ(wrong, QStringList());
    const QStringList said = Prompts().Texts();
    ASSERT_EQ(said.size(), 2) << said.join(QLatin1String(" | ")).toStdString(); // the question and the report
    EXPECT_TRUE(said[1].contains(QLatin1Char('"') + QString::fromLatin1(Db) +
                                 QStringLiteral("\": finished.\n40 of 40 colonies done, 0 could not be read.")))
        << said[1].toStdString();
    EXPECT_TRUE(said[1].contains(QLatin1Char('"') + QString::fromLatin1(gone) +
                                 QStringLiteral("\": not started: 1049 Unknown database")))
        << said[1].toStdString();
    EXPECT_EQ(said[1].count(QStringLiteral("Unknown database")), 1) << said[1].toStdString();
    EXPECT_EQ(First(Admin->Select("SELECT count(*) FROM colony WHERE thumb IS NULL")), "0");
    // The buttons come back after the run, also when one of its databases could not be started.
    for (const char* name : others)
        EXPECT_TRUE(button(name)->isEnabled()) << name;
}

// Another client holds a colony row: the run's update of it waits, the
// wait is told in the progress text, and Stop Update ends the update on
// the server. The report says the run was stopped, the row is as it was
// once the other client lets go, and the window's connection goes on.
TEST_F(AdminTest, StopUpdateEndsAThumbRunWaitingForARowAnotherClientHolds)
{
    OldPlateTables({});
    const QByteArray png = Admin->MakeBlob(Encoded(Gradient(64, 64), "PNG"));
    ASSERT_TRUE(Admin->MysqlQuery("INSERT INTO colony (id,imageformat,image) VALUES (1,'PNG','" + png +
                                  "'),(2,'PNG','" + png + "'),(3,'PNG','" + png + "')"));
    // Puts the format, a checksum of the image and the thumbnail into one text to compare. The
    // ifnull is needed because concat_ws leaves out NULL values, which would hide that there is no
    // thumbnail.
    const QByteArray row2 =
        "SELECT concat_ws('|',imageformat,md5(image),ifnull(thumb,'no thumb')) FROM colony WHERE id=2";
    const QByteArray before = First(Admin->Select(row2));
    // A second client whose transaction stays open. FOR UPDATE locks the row of colony 2 until the
    // commit; others can still read it, but an update of it has to wait.
    auto blocker = NewConnection();
    ASSERT_TRUE(blocker->StartTransaction());
    ASSERT_EQ(blocker->Select("SELECT id FROM colony WHERE id=2 FOR UPDATE").size(), 1);

    auto m = OpenManager();
    m->findChild<QListWidget*>(QStringLiteral("FullAccessList"))
        ->findItems(QString::fromLatin1(Db), Qt::MatchExactly)
        .value(0)
        ->setCheckState(Qt::Checked);
    auto* speed = m->findChild<QLabel*>(QStringLiteral("Speed"));
    auto* stop = m->findChild<QPushButton*>(QStringLiteral("StopUpdateBtn"));
    // The usual progress text. Anything else that appears in the label during the run is taken as
    // the message about the wait.
    const QRegularExpression rate(QStringLiteral("^\\d+, rate=\\d+$"));
    QString wait;
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const QString text = speed->text();
        // Reacts once, to the first text that isn't a rate. At that moment the update is hanging
        // on the server, so Stop Update has to work without the statement having returned.
        if (wait.isEmpty() && !text.isEmpty() && !rate.match(text).hasMatch()) {
            wait = text;
            QTest::mouseClick(stop, Qt::LeftButton);
        }
    });
    watch.start();
    Prompts().History.clear();
    Prompts().Answers.push_back(mbYes);
    m->findChild<QPushButton*>(QStringLiteral("UpdateColonyThumbs"))->click();
    watch.stop();
    EXPECT_FALSE(wait.isEmpty()) << "the wait was not told";
    EXPECT_NE(speed->text(), wait) << "still told after the run";
    const QStringList said = Prompts().Texts();
    ASSERT_EQ(said.size(), 2) << said.join(QLatin1String(" | ")).toStdString();
    // Colony 1 was done, colony 2 was waiting and colony 3 wasn't reached. The interrupted update
    // counts neither as done nor as unreadable.
    EXPECT_EQ(said[1], QLatin1Char('"') + QString::fromLatin1(Db) +
                           QStringLiteral("\": stopped.\n1 of 3 colonies done, 0 could not be read."));
    // Releases the row only after the report. An update still queued on the server would now go
    // through and change the row.
    ASSERT_TRUE(blocker->Commit());
    // Nothing of the stopped update is left to run.
    const QByteArray waiting = "SELECT count(*) FROM information_schema.processlist WHERE info LIKE 'UPDATE colony%'";
    // Polls for up to 100 times 0.1 s, ten seconds, until no such statement is listed. The query
    // doesn't find itself, as its own text starts with SELECT.
    for (int i = 0; i < 100 && First(Admin->Select(waiting)) != "0"; ++i)
        usleep(100000);
    EXPECT_EQ(First(Admin->Select(row2)), before);

    // The window's connection: the users, and a second run that does the rest.
    ASSERT_TRUE(m->Admin().Connected());
    // Stopping a statement on the server must hit the run's connection and not this one, so the
    // window can still ask for the users.
    EXPECT_TRUE(m->Admin().Users().contains(DbServer().User));
    Prompts().History.clear();
    Prompts().Answers.push_back(mbYes);
    m->findChild<QPushButton*>(QStringLiteral("UpdateColonyThumbs"))->click();
    EXPECT_EQ(Prompts().Texts().value(1),
              QLatin1Char('"') + QString::fromLatin1(Db) +
                  QStringLiteral("\": finished.\n2 of 2 colonies done, 0 could not be read."));
}

// Close, the close box and Escape end the connection and leave no password
// behind for the next person at the workstation.
TEST_F(AdminTest, ClosingTheWindowEmptiesBothPasswordFields)
{
    // A new window for each way, as each way ends its connection.
    for (const char* way : {"Close", "close box", "Escape"}) {
        SCOPED_TRACE(way);
        auto m = OpenManager();
        ASSERT_TRUE(m->Admin().Connected());
        // The root password is still in its field from OpenManager; with this one both fields hold
        // text, so finding them empty afterwards means they were cleared.
        m->findChild<QLineEdit*>(QStringLiteral("Password"))->setText(QStringLiteral("new user's"));
        if (qstrcmp(way, "Close") == 0)
            m->findChild<QPushButton*>(QStringLiteral("CloseBtn"))->click();
        else if (qstrcmp(way, "close box") == 0)
            m->close();
        else
            QTest::keyClick(m.get(), Qt::Key_Escape);
        EXPECT_FALSE(m->isVisible());
        for (const char* field : {"RootPassword", "Password"})
            EXPECT_EQ(m->findChild<QLineEdit*>(QLatin1String(field))->text(), QString()) << field;
        EXPECT_FALSE(m->Admin().Connected());
    }
}

// ---------------------------------------------------------------- the window

TEST_F(AdminTest, WindowGrantsWhatItsListsShow)
{
    const QByteArray db = Database("sbt_adm_w_" + Pid());
    const QString user = User("w");
    ASSERT_TRUE(admin->CreateUser(user, QStringLiteral("pw")));
    const TDbServer& s = DbServer();
    TManager m;
    // The class name comes from Qt's meta object, which only a class with its own Q_OBJECT has;
    // without it the name of the base class would be returned.
    EXPECT_STREQ(m.metaObject()->className(), "TManager");
    auto* host = m.findChild<QWidget*>(QStringLiteral("Host"));
    ASSERT_NE(host, nullptr);
    auto* rootPassword = m.findChild<QLineEdit*>(QStringLiteral("RootPassword"));
    // A new window offers no password, neither a stored nor a default one.
    EXPECT_TRUE(rootPassword->text().isEmpty());
    static_cast<QComboBox*>(host)->setEditText(s.Host);
    m.findChild<QLineEdit*>(QStringLiteral("Port"))->setText(QString::number(s.Port));
    rootPassword->setText(s.AdminPassword);
    m.ConnectAs(s.AdminUser);
    auto* users = m.findChild<QListWidget*>(QStringLiteral("UserList"));
    auto* full = m.findChild<QListWidget*>(QStringLiteral("FullAccessList"));
    auto* ro = m.findChild<QListWidget*>(QStringLiteral("ReadOnlyList"));
    const auto found = users->findItems(user, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    users->setCurrentItem(found[0]);
    emit users->itemClicked(found[0]);
    const auto dbItem = full->findItems(QString::fromLatin1(db), Qt::MatchExactly);
    ASSERT_EQ(dbItem.size(), 1);
    // The new user has no rights yet, so the ticks found after the click come from the grant and
    // not from an earlier state.
    EXPECT_EQ(dbItem[0]->checkState(), Qt::Unchecked);
    dbItem[0]->setCheckState(Qt::Checked);
    m.findChild<QPushButton*>(QStringLiteral("FullAccessBtn"))->click();
    EXPECT_EQ(Rights(user, QStringLiteral("pw"), db), QStringLiteral("insert,select"));
    // The click refreshed the lists from the server.
    EXPECT_EQ(full->findItems(QString::fromLatin1(db), Qt::MatchExactly)[0]->checkState(), Qt::Checked);
    // Full access includes reading, so the database is ticked in both lists, though only the Full
    // Access list was touched.
    EXPECT_EQ(ro->findItems(QString::fromLatin1(db), Qt::MatchExactly)[0]->checkState(), Qt::Checked);
    auto* grid = m.findChild<QTableWidget*>(QStringLiteral("GlobalPriv"));
    // The grid is turned on its side: the privileges are rows, and there is one column for their
    // names plus one per login, so 2 for this user.
    EXPECT_GE(grid->rowCount(), 10);
    EXPECT_EQ(grid->columnCount(), 2);
    EXPECT_FALSE(m.findChild<QPushButton*>(QStringLiteral("Rehash"))->isEnabled());

    // Declining the thumbnail rebuild leaves everything alone.
    Prompts().History.clear();
    Prompts().Answers.push_back(mbNo);
    m.findChild<QPushButton*>(QStringLiteral("UpdateColonyThumbs"))->click();
    // One question and no report, so nothing was started after the No.
    ASSERT_EQ(Prompts().History.size(), 1u);
    EXPECT_EQ(Prompts().History[0].type, TMsgType::Confirmation);

    // Questions before deleting a user or dropping the service database
    // default to No: Enter keeps everything.
    Prompts().History.clear();
    // No answers are queued here. What counts is the button each question offers as its default,
    // as that is what Enter would press.
    m.findChild<QPushButton*>(QStringLiteral("DeleteUser"))->click();
    m.findChild<QPushButton*>(QStringLiteral("InitBtn"))->click();
    ASSERT_EQ(Prompts().History.size(), 2u);
    for (const auto& shown : Prompts().History)
        EXPECT_EQ(shown.defaultButton, mbNo) << shown.text.toStdString();
    EXPECT_EQ(First(Admin->Select("SELECT count(*) FROM mysql.user WHERE User=" + Admin->Quote(user.toLatin1()))),
              "1");
}

// The report after a delete has to name each login that went, since the list shows a user just
// once whatever number of logins the name has.
TEST_F(AdminTest, WindowDeletesEveryLoginAndSaysWhich)
{
    const QString user = UserAt("wd", {QStringLiteral("%"), QStringLiteral("localhost"), QStringLiteral("127.0.0.1")});
    // A second user who must stay, so that the delete is seen to be limited to the chosen name.
    const QString other = UserAt("wk", {QStringLiteral("%")});
    auto m = OpenManager();
    Pick(*m, user);
    Prompts().History.clear();
    Prompts().Answers.push_back(mbYes);
    m->findChild<QPushButton*>(QStringLiteral("DeleteUser"))->click();
    // The question, answered with Yes, and the report that is examined below.
    ASSERT_EQ(Prompts().History.size(), 2u) << Prompts().Texts().join(QLatin1Char('\n')).toStdString();
    const QString said = Prompts().History[1].text;
    for (const char* host : {"%", "localhost", "127.0.0.1"})
        EXPECT_TRUE(said.contains(QLatin1Char('\'') + user + QStringLiteral("'@'") + QLatin1String(host) +
                                  QLatin1Char('\'')))
            << said.toStdString();
    EXPECT_FALSE(Listed(*m).contains(user));
    EXPECT_TRUE(Listed(*m).contains(other));
    EXPECT_EQ(GrantRows(user), 0);
    // Nothing of the deleted user is left on show.
    EXPECT_EQ(m->findChild<QTableWidget*>(QStringLiteral("GlobalPriv"))->columnCount(), 0);
}

// The server reads a session's database rights when it starts: Read Only,
// Full Access and Delete User end the open sessions of the logins they
// change and say how many. Such a session's next statement connects again
// with the new rights, or fails for a deleted user; a session that came in
// through a login the button left alone goes on as it was.
TEST_F(AdminTest, GrantButtonsAndDeleteUserEndTheSessionsOfTheLoginsTheyChange)
{
    const QByteArray db = Database("sbt_adm_ss_" + Pid());
    const QByteArray t = TMysqlCustom::QuoteIdentifier(db) + ".t";
    const struct {
        const char* tag;
        QStringList hosts;  // the user's logins
        const char* before; // the privileges each login has on db
        const char* button;
        int sessions;       // open sessions of the user (over TCP from 127.0.0.1)
        const char* after;  // what each session may do on its next statements
        const char* said;   // the line on its sessions, "%1" the user; none when nothing was ended
    } cases[] = {
        {"sr", {QStringLiteral("%")}, "SELECT, INSERT", "ReadOnlyBtn", 2, "select",
         "2 open sessions of '%1' were ended; the workstations connect again by themselves, with the new rights."},
        {"sf", {QStringLiteral("%")}, "SELECT", "FullAccessBtn", 1, "insert,select",
         "1 open session of '%1' was ended; the workstations connect again by themselves, with the new rights."},
        {"sd", {QStringLiteral("%")}, "SELECT, INSERT", "DeleteUser", 1, "", "1 open session of '%1' was ended."},
        // The session comes in through the login at 127.0.0.1, which Read Only leaves alone.
        {"sk", {QStringLiteral("%"), QStringLiteral("127.0.0.1")}, "SELECT, INSERT", "ReadOnlyBtn", 1,
         "insert,select", nullptr},
    };
    // Unlike Rights, this asks on a session that is already open. That is the point here: the same
    // connection object has to show the new rights after the button ended its session. If both
    // statements fail, as for a deleted user, the result is empty.
    const auto rights = [&](TMysqlCustom& c) {
        QStringList r;
        if (c.MysqlQuery("INSERT INTO " + t + " VALUES (1)"))
            r.append(QStringLiteral("insert"));
        // A count always gives one row when it is allowed, even for an empty table, so no row
        // means that the select was refused.
        if (!c.Select("SELECT count(*) FROM " + t).isEmpty())
            r.append(QStringLiteral("select"));
        return r.join(QLatin1Char(','));
    };
    auto m = OpenManager();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.tag);
        const QString user = UserAt(k.tag, k.hosts);
        for (const QString& host : k.hosts)
            ASSERT_TRUE(Admin->MysqlQuery(QByteArray("GRANT ") + k.before + " ON " + TMysqlCustom::QuoteIdentifier(db) +
                                          ".* TO " + Admin->Quote(ToAnsi(user)) + '@' + Admin->Quote(ToAnsi(host))));
        std::vector<std::unique_ptr<TMysqlCustom>> sessions;
        for (int i = 0; i < k.sessions; ++i) {
            // With a nickname, so that it connects again by itself.
            auto c = std::make_unique<TMysqlCustom>();
            ASSERT_TRUE(c->Connect(QStringLiteral("/session"), DbServer().Host, user, QStringLiteral("pw"),
                                   DbServer().Port));
            // The session has the database in use, and the select below makes sure that it really
            // works with the old rights before the button is pressed.
            c->SetDBName(db);
            ASSERT_TRUE(c->ConnectedToDB());
            ASSERT_FALSE(c->Select("SELECT count(*) FROM " + t).isEmpty());
            sessions.push_back(std::move(c));
        }
        // The user was created after the window connected, so the list has to be read again before
        // the name can be picked.
        m->RefreshUsers();
        Pick(*m, user);
        // Ticked in both lists, so the same steps serve Read Only and Full Access; Delete User
        // doesn't need a tick.
        for (const char* list : {"ReadOnlyList", "FullAccessList"})
            m->findChild<QListWidget*>(QLatin1String(list))
                ->findItems(QString::fromLatin1(db), Qt::MatchExactly)
                .value(0)
                ->setCheckState(Qt::Checked);
        Prompts().History.clear();
        Prompts().Answers = {mbYes}; // Delete User's question
        m->findChild<QPushButton*>(QLatin1String(k.button))->click();
        const QString said = Prompts().Texts().join(QLatin1String(" | "));
        // The expected line is searched for within all messages, since a question or a note on
        // other logins may come with it. Where no session was ended, no message may speak of open
        // sessions.
        if (k.said)
            EXPECT_TRUE(said.contains(QString::fromLatin1(k.said).arg(user))) << said.toStdString();
        else
            EXPECT_FALSE(said.contains(QStringLiteral("open session"))) << said.toStdString();
        EXPECT_FALSE(said.startsWith(QStringLiteral("Error"))) << said.toStdString();
        for (auto& c : sessions)
            EXPECT_EQ(rights(*c), QLatin1String(k.after));
    }
}

// Two kinds of refusal: the server denies the grant because the administrator lacks the right, or
// the program denies a new user because of its name. Both must reach the user as a message and
// leave the server unchanged.
TEST_F(AdminTest, WindowSaysWhyAGrantOrANewUserIsRefused)
{
    // An administrator who may read the grant tables but not change them.
    const QByteArray db = Database("sbt_adm_r_" + Pid());
    const QString weak = UserAt("wa", {QStringLiteral("%")});
    const QByteArray weakAccount = Admin->Quote(ToAnsi(weak)) + "@'%'";
    // Reading the grant tables and the database is enough for the window to list the user and the
    // database, so the buttons can be tried at all.
    ASSERT_TRUE(Admin->MysqlQuery("GRANT SELECT ON mysql.* TO " + weakAccount));
    ASSERT_TRUE(Admin->MysqlQuery("GRANT SELECT ON " + TMysqlCustom::QuoteIdentifier(db) + ".* TO " + weakAccount));
    const QString target = UserAt("wr", {QStringLiteral("%")});
    const QByteArray before = GrantState(target);
    auto m = OpenManager();
    // ConnectAs takes the password from this field, so it has to be replaced before the window
    // connects again as the weaker user.
    m->findChild<QLineEdit*>(QStringLiteral("RootPassword"))->setText(QStringLiteral("pw"));
    m->ConnectAs(weak);
    const QStringList said = GrantButtonMessages(*m, target, db);
    ASSERT_EQ(said.size(), 4);
    for (const QString& text : said) {
        EXPECT_TRUE(text.startsWith(QStringLiteral("Error\n"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("1227"))) << text.toStdString(); // no right to revoke
    }
    // Compares whole rows of the grant tables, so a grant that was taken away before the error
    // came would show here.
    EXPECT_EQ(GrantState(target), before);
    // Back to the full administrator, so that the refusals below can't be due to missing rights.
    m->findChild<QLineEdit*>(QStringLiteral("RootPassword"))->setText(DbServer().AdminPassword);
    m->ConnectAs(DbServer().AdminUser);

    // A name the connection cannot carry is refused before anything is sent.
    users.append("?"); // what the name would become
    m->findChild<QLineEdit*>(QStringLiteral("NewUser"))->setText(QStringLiteral("李"));
    m->findChild<QLineEdit*>(QStringLiteral("Password"))->setText(QStringLiteral("pw"));
    for (const char* button : {"CreateUserBtn", "CreateNewRWUser"}) {
        SCOPED_TRACE(button);
        Prompts().History.clear();
        m->findChild<QPushButton*>(QLatin1String(button))->click();
        EXPECT_EQ(Prompts().Texts(),
                  QStringList{QStringLiteral("Cannot create User '李'\nNew User Name contains \"李\", which the "
                                             "database cannot store")});
    }
    EXPECT_FALSE(Listed(*m).contains(QStringLiteral("?")));
    // No account under the replaced name either, which is what a lossy conversion would have
    // created.
    EXPECT_EQ(First(Admin->Select("SELECT count(*) FROM mysql.user WHERE User='?'")), "0");
}

// Read Only grants every ticked database it may: each one the server
// refuses is reported, the others are granted all the same, and the lists
// then show what the user has.
TEST_F(AdminTest, ReadOnlyReportsEachRefusedDatabaseAndGrantsTheOthers)
{
    // The digits in the names put the permitted database between two refused ones in the list. A
    // run that stopped at the first error, or reported just one of them, would therefore be
    // noticed.
    const QByteArray refused = Database("sbt_adm_p1_" + Pid());
    const QByteArray allowed = Database("sbt_adm_p2_" + Pid());
    const QByteArray refusedToo = Database("sbt_adm_p3_" + Pid());
    // An administrator who may grant on the second database only.
    const QString weak = UserAt("wp", {QStringLiteral("%")});
    const QByteArray weakAccount = Admin->Quote(ToAnsi(weak)) + "@'%'";
    // These global rights let the weaker administrator revoke a user's grants, which the button
    // does first. They don't include the right to pass on access to any database.
    ASSERT_TRUE(Admin->MysqlQuery("GRANT CREATE USER, RELOAD ON *.* TO " + weakAccount));
    ASSERT_TRUE(Admin->MysqlQuery("GRANT SELECT ON mysql.* TO " + weakAccount));
    for (const QByteArray& db : {refused, refusedToo})
        ASSERT_TRUE(Admin->MysqlQuery("GRANT SELECT ON " + TMysqlCustom::QuoteIdentifier(db) + ".* TO " + weakAccount));
    // Only the holder of GRANT OPTION may give a right to somebody else; the other two databases
    // can be read by this administrator but not granted.
    ASSERT_TRUE(Admin->MysqlQuery("GRANT SELECT ON " + TMysqlCustom::QuoteIdentifier(allowed) + ".* TO " + weakAccount +
                                  " WITH GRANT OPTION"));
    const QString target = UserAt("rp", {QStringLiteral("%")});
    auto m = OpenManager();
    m->findChild<QLineEdit*>(QStringLiteral("RootPassword"))->setText(QStringLiteral("pw"));
    m->ConnectAs(weak);
    Pick(*m, target);
    auto* ro = m->findChild<QListWidget*>(QStringLiteral("ReadOnlyList"));
    // Looks the item up anew on each use, because the button fills the lists again and an item
    // kept from before may be gone. A null pointer stands for a database that isn't listed exactly
    // once.
    const auto tick = [&](const QByteArray& db) {
        const auto found = ro->findItems(QString::fromLatin1(db), Qt::MatchExactly);
        return found.size() == 1 ? found[0] : nullptr;
    };
    for (const QByteArray& db : {refused, allowed, refusedToo}) {
        ASSERT_NE(tick(db), nullptr);
        tick(db)->setCheckState(Qt::Checked);
    }
    // The test depends on this order, so it is checked instead of assumed.
    ASSERT_LT(ro->row(tick(refused)), ro->row(tick(allowed))) << "a refused database comes first";
    ASSERT_LT(ro->row(tick(allowed)), ro->row(tick(refusedToo))) << "and another one last";
    Prompts().History.clear();
    m->findChild<QPushButton*>(QStringLiteral("ReadOnlyBtn"))->click();

    const QStringList said = Prompts().Texts();
    ASSERT_EQ(said.size(), 1) << said.join(QLatin1String(" | ")).toStdString();
    EXPECT_TRUE(said[0].startsWith(QStringLiteral("Error\n"))) << said[0].toStdString();
    // Both refusals are in one message, one server error for each, instead of a message box per
    // database.
    EXPECT_EQ(said[0].count(QStringLiteral("1044 Access denied")), 2) << said[0].toStdString();
    for (const QByteArray& db : {refused, refusedToo}) {
        EXPECT_TRUE(said[0].contains(QString::fromLatin1(db))) << said[0].toStdString();
        EXPECT_EQ(Rights(target, QStringLiteral("pw"), db), QString());
        // The tick set by hand is gone: the lists show the rights the user really has, not what
        // was asked for.
        EXPECT_EQ(tick(db)->checkState(), Qt::Unchecked);
    }
    EXPECT_FALSE(said[0].contains(QString::fromLatin1(allowed))) << said[0].toStdString();
    EXPECT_EQ(Rights(target, QStringLiteral("pw"), allowed), QStringLiteral("select"));
    EXPECT_EQ(tick(allowed)->checkState(), Qt::Checked);
}

// Read Only and Full Access change a user's login at any host ('%') only:
// for a user another client made with logins at single hosts they change
// nothing and say so, with and without a database ticked.
TEST_F(AdminTest, GrantButtonsSayWhichLoginsTheyLeaveAloneForAUserWithoutALoginAtAnyHost)
{
    const QByteArray db = Database("sbt_adm_h_" + Pid());
    const QString user = UserAt("nh", {QStringLiteral("localhost"), QStringLiteral("127.0.0.1")});
    // A grant at one of the single hosts gives the buttons something they could wrongly take away.
    ASSERT_TRUE(Admin->MysqlQuery("GRANT SELECT ON " + TMysqlCustom::QuoteIdentifier(db) + ".* TO " +
                                  Admin->Quote(ToAnsi(user)) + "@'127.0.0.1'"));
    const QByteArray before = GrantState(user);
    // Makes sure that there is something to compare; two empty texts would also be equal.
    ASSERT_FALSE(before.isEmpty());
    auto m = OpenManager();
    const QStringList said = GrantButtonMessages(*m, user, db);
    ASSERT_EQ(said.size(), 4);
    for (const QString& text : said) {
        EXPECT_TRUE(text.startsWith(QStringLiteral("Error\n"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("no login at host '%'"))) << text.toStdString();
        for (const char* host : {"localhost", "127.0.0.1"})
            EXPECT_TRUE(text.contains(QLatin1Char('\'') + user + QStringLiteral("'@'") + QLatin1String(host) +
                                      QLatin1Char('\'')))
                << text.toStdString();
    }
    EXPECT_EQ(GrantState(user), before);
    // The buttons must not help themselves by creating the missing login at '%', which would open
    // the account to any host.
    EXPECT_EQ(First(Admin->Select("SELECT count(*) FROM mysql.user WHERE Host='%' AND User=" +
                                  Admin->Quote(ToAnsi(user)))),
              "0");
}

// For a user with a login at '%' and others, the buttons still change the
// login at '%' alone, and then say which logins they left as they were: the
// lists go on showing what those logins may do.
TEST_F(AdminTest, GrantButtonsNameTheOtherLoginsOfAUserWithALoginAtAnyHost)
{
    const QByteArray db = Database("sbt_adm_m_" + Pid());
    const QString user = UserAt("mx", {QStringLiteral("%"), QStringLiteral("localhost")});
    // The same grant at both logins, so that a change to one and not to the other becomes visible.
    for (const char* host : {"%", "localhost"})
        ASSERT_TRUE(Admin->MysqlQuery("GRANT SELECT ON " + TMysqlCustom::QuoteIdentifier(db) + ".* TO " +
                                      Admin->Quote(ToAnsi(user)) + '@' + Admin->Quote(host)));
    // Like Grants, but for a chosen host. The password needs no cutting here, as it stands on the
    // USAGE line that is left out.
    const auto grantsAt = [&](const char* host) {
        QStringList lines;
        for (const TRow& row : Admin->Select("SHOW GRANTS FOR " + Admin->Quote(ToAnsi(user)) + '@' + Admin->Quote(host)))
            if (!row.value(0).startsWith("GRANT USAGE ON *.*"))
                lines.append(FromAnsi(row.value(0)));
        return lines;
    };
    const QStringList local = grantsAt("localhost");
    ASSERT_EQ(local.size(), 1);
    auto m = OpenManager();
    const QString note = QStringLiteral("Read Only and Full Access change only the login '") + user +
                         QStringLiteral("'@'%'.\nNot changed: '") + user + QStringLiteral("'@'localhost'");
    const QStringList said = GrantButtonMessages(*m, user, db);
    // Read Only and Full Access with nothing ticked, then with db ticked.
    EXPECT_EQ(said, QStringList(4, note));
    // After four clicks the login at localhost has exactly the grant it started with.
    EXPECT_EQ(grantsAt("localhost"), local);
    // The last of the four clicks was Full Access with the database ticked, so this is the state
    // that the login at '%' must end in.
    EXPECT_EQ(Grants(user).filter(QStringLiteral(" ON `sbt\\_adm\\_m\\_")).value(0),
              QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE, CREATE, DROP, REFERENCES, ALTER, CREATE VIEW ON `") +
                  QString::fromLatin1(GrantPattern(db)) + QStringLiteral("`.* TO `") + user + QStringLiteral("`@`%`"));
}

// Full Access gives no database when the service rights it gives first are
// refused: an administrator with every right on the ticked database, none
// on the service database.
TEST_F(AdminTest, FullAccessSaysErrorWhenTheServiceRightsAreRefused)
{
    const QByteArray db = Database("sbt_adm_sr_" + Pid());
    const QString weak = UserAt("ws", {QStringLiteral("%")});
    const QByteArray weakAccount = Admin->Quote(ToAnsi(weak)) + "@'%'";
    // Enough to revoke and to give the global part of the service rights. What is missing is any
    // right on the service database, so the refusal comes there and not at the ticked database.
    ASSERT_TRUE(Admin->MysqlQuery("GRANT CREATE USER, RELOAD, REFERENCES ON *.* TO " + weakAccount +
                                  " WITH GRANT OPTION"));
    ASSERT_TRUE(Admin->MysqlQuery("GRANT SELECT ON mysql.* TO " + weakAccount));
    ASSERT_TRUE(Admin->MysqlQuery("GRANT ALL PRIVILEGES ON " + TMysqlCustom::QuoteIdentifier(db) + ".* TO " +
                                  weakAccount + " WITH GRANT OPTION"));
    const QString target = UserAt("st", {QStringLiteral("%")});
    auto m = OpenManager();
    m->findChild<QLineEdit*>(QStringLiteral("RootPassword"))->setText(QStringLiteral("pw"));
    m->ConnectAs(weak);
    Pick(*m, target);
    m->findChild<QListWidget*>(QStringLiteral("FullAccessList"))
        ->findItems(QString::fromLatin1(db), Qt::MatchExactly)
        .value(0)
        ->setCheckState(Qt::Checked);
    Prompts().History.clear();
    m->findChild<QPushButton*>(QStringLiteral("FullAccessBtn"))->click();
    const QStringList said = Prompts().Texts();
    ASSERT_EQ(said.size(), 1) << said.join(QLatin1String(" | ")).toStdString();
    EXPECT_TRUE(said[0].startsWith(QStringLiteral("Error\n1044 "))) << said[0].toStdString();
    // The message names the service database in its escaped form. The window works with the fixed
    // name kServiceDatabase, not with the private one the fixture uses.
    EXPECT_TRUE(said[0].contains(QString::fromLatin1(GrantPattern(kServiceDatabase)))) << said[0].toStdString();
    // The service rights come first, and their failure ends the action. Otherwise the user would
    // have a database without the rights that full access needs.
    EXPECT_EQ(Rights(target, QStringLiteral("pw"), db), QString());
}

// The revoke before each grant takes a user without any grant; only a user
// without the login at '%' is refused.
TEST_F(AdminTest, RevokeAllTakesAUserWithoutGrants)
{
    const QByteArray db = Database("sbt_adm_ra_" + Pid());
    const QString bare = UserAt("rb", {QStringLiteral("%")});
    const QString granted = UserAt("rg", {QStringLiteral("%")});
    // Granted WITH GRANT OPTION, because that has to be revoked as well for the user to end up
    // with no grant lines.
    ASSERT_TRUE(Admin->MysqlQuery("GRANT SELECT ON " + TMysqlCustom::QuoteIdentifier(db) + ".* TO " +
                                  Admin->Quote(ToAnsi(granted)) + "@'%' WITH GRANT OPTION"));
    const QString local = UserAt("rl", {QStringLiteral("localhost")});
    // Three starting points: no grants, some grants, and no login at '%'. Having nothing to revoke
    // is a success; only the missing login gives an error, which the server numbers 1269.
    const struct {
        QString user;
        const char* error; // the start of LastError; none when revoked
    } cases[] = {{bare, nullptr}, {granted, nullptr}, {local, "1269 "}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.user.toStdString());
        // LastError is emptied first, so that the check for an empty text speaks about this call
        // and not about the one before.
        admin->LastError.clear();
        EXPECT_EQ(admin->RevokeAll(k.user), k.error == nullptr);
        if (k.error) {
            EXPECT_TRUE(admin->LastError.startsWith(QLatin1String(k.error))) << admin->LastError.toStdString();
        } else {
            EXPECT_EQ(admin->LastError, QString());
            EXPECT_EQ(Grants(k.user), QStringList());
        }
    }
}

// Each login adds a column to the grid, so users with several logins are the hard case for its
// width. Afterwards the window is widened to see whether the grid makes use of the room.
TEST_F(AdminTest, PrivilegesGridShowsEveryLoginWholeAndGrowsWithTheWindow)
{
    const QString two = UserAt("g2", {QStringLiteral("%"), QStringLiteral("127.0.0.1")});
    const QString three = UserAt("g3", {QStringLiteral("%"), QStringLiteral("localhost"), QStringLiteral("127.0.0.1")});
    auto m = OpenManager();
    auto* grid = m->findChild<QTableWidget*>(QStringLiteral("GlobalPriv"));
    for (const QString& user : {two, three}) {
        SCOPED_TRACE(user.toStdString());
        Pick(*m, user);
        // The layout is brought up to date only when events are handled; measured earlier, the
        // cells would still have their old sizes.
        QCoreApplication::processEvents();
        // One column for the names of the privileges and one for each login: 3 for two logins, 4
        // for three.
        EXPECT_EQ(grid->columnCount(), user == two ? 3 : 4);
        const QStringList clipped = ClippedCells(*grid);
        EXPECT_TRUE(clipped.isEmpty()) << clipped.join(QLatin1Char('\n')).toStdString();
    }
    const int before = grid->width();
    m->resize(m->width() + 300, m->height());
    QCoreApplication::processEvents();
    // Of the 300 pixels gained, at least 250 have to go to the grid, with some left for rounding
    // and margins.
    EXPECT_GE(grid->width() - before, 250);
    const QStringList clipped = ClippedTexts(*m);
    EXPECT_TRUE(clipped.isEmpty()) << clipped.join(QLatin1Char('\n')).toStdString();
}

// Database Setup at its default size fits a 1024 x 768 screen and shows a
// user name and a database name of 24 characters whole, and so the values
// of a user with three logins; the lists and the grid share what the window
// gains. A user that another client dropped leaves nothing of the previous
// user on show.
TEST_F(AdminTest, ListsAndGridShowLongNamesWholeAndShareTheWindowsWidth)
{
    // Fills a name up to exactly 24 characters. In process 4711, "microbiology_pl" becomes
    // "microbiology_pl4711" with 19 characters, and the letters t to x complete it. The process id
    // keeps it unique as long as the head leaves room for it.
    const auto name24 = [](const QString& head) {
        QString n = head + Pid();
        while (n.size() < 24)
            n += QLatin1Char('a' + n.size() % 26);
        return n.left(24);
    };
    const QString longUser = name24(QStringLiteral("technician.anna.s"));
    // This name isn't made by User, so it is booked for the cleanup by hand.
    users.append(ToAnsi(longUser));
    ASSERT_TRUE(Admin->MysqlQuery("CREATE USER " + Admin->Quote(ToAnsi(longUser)) + "@'%' IDENTIFIED BY 'pw'"));
    const QString longDb = QString::fromLatin1(Database(ToAnsi(name24(QStringLiteral("microbiology_pl")))));
    const QString three = UserAt("l3", {QStringLiteral("%"), QStringLiteral("localhost"), QStringLiteral("127.0.0.1")});
    ASSERT_EQ(longUser.size(), 24);
    ASSERT_EQ(longDb.size(), 24);

    auto m = OpenManager();
    EXPECT_LE(m->width(), 1000) << "room for the frame on a 1024-pixel screen";
    EXPECT_LE(m->height(), 700) << "room for the frame and a panel on a 768-pixel screen";
    auto* grid = m->findChild<QTableWidget*>(QStringLiteral("GlobalPriv"));
    // The order matters: the end of the test takes entries 1 and 2 as the two lists with ticks,
    // while the user list has none.
    const QList<QListWidget*> lists = {m->findChild<QListWidget*>(QStringLiteral("UserList")),
                                       m->findChild<QListWidget*>(QStringLiteral("ReadOnlyList")),
                                       m->findChild<QListWidget*>(QStringLiteral("FullAccessList"))};
    // Runs the same measurements at each window size; the text passed in appears in a failure and
    // tells which size it was.
    const auto shown = [&](const char* when) {
        SCOPED_TRACE(when);
        QCoreApplication::processEvents();
        for (const QListWidget* list : lists) {
            // Other tests' databases on the server may have longer names.
            const QStringList clipped = ClippedItems(*list).filter(
                QRegularExpression(QStringLiteral("^\\d+: (%1|%2) ").arg(longUser, longDb)));
            EXPECT_TRUE(clipped.isEmpty()) << list->objectName().toStdString() << ": "
                                           << clipped.join(QLatin1Char('\n')).toStdString();
        }
        const QStringList cells = ClippedCells(*grid);
        EXPECT_TRUE(cells.isEmpty()) << cells.join(QLatin1Char('\n')).toStdString();
        const QStringList texts = ClippedTexts(*m);
        EXPECT_TRUE(texts.isEmpty()) << texts.join(QLatin1Char('\n')).toStdString();
    };
    EXPECT_TRUE(Listed(*m).contains(longUser));
    Pick(*m, three);
    ASSERT_EQ(grid->columnCount(), 4);
    shown("at the default size");

    QList<int> before;
    for (const QListWidget* list : lists)
        before.append(list->width());
    const int gridBefore = grid->width();
    m->resize(m->width() + 400, m->height());
    shown("wider");
    // Each of the three lists has to gain at least 40 of the 400 pixels and the grid at least 100.
    // That fixes that all of them grow without fixing the exact shares.
    for (int i = 0; i < lists.size(); ++i)
        EXPECT_GE(lists[i]->width() - before[i], 40) << lists[i]->objectName().toStdString();
    EXPECT_GE(grid->width() - gridBefore, 100);

    // Dropped by another client while the window lists it.
    const QString gone = UserAt("lg", {QStringLiteral("%")});
    // Brings the new user into the list, so that the name is still shown there after the account
    // has been dropped behind the window's back.
    m->RefreshUsers();
    Pick(*m, three);
    // Ticked by hand on top of the shown user, so there is a tick in the lists that could wrongly
    // be left standing.
    m->findChild<QListWidget*>(QStringLiteral("FullAccessList"))
        ->findItems(longDb, Qt::MatchExactly)[0]
        ->setCheckState(Qt::Checked);
    ASSERT_TRUE(Admin->MysqlQuery("DROP USER " + Admin->Quote(ToAnsi(gone)) + "@'%'"));
    Pick(*m, gone);
    // No columns at all, since the user has no login left, instead of the four of the user shown
    // before.
    EXPECT_EQ(grid->columnCount(), 0);
    for (const QListWidget* list : {lists[1], lists[2]})
        for (int i = 0; i < list->count(); ++i)
            EXPECT_EQ(list->item(i)->checkState(), Qt::Unchecked) << list->item(i)->text().toStdString();
}

} // namespace
