#pragma once
// Shared set-up of the database tests: a private runtime (folders, settings,
// log, error queue, scripted prompts) in a temporary home, the client library,
// and for server tests the private MariaDB server that scripts/db-server.sh
// started (its env file is named by SABREVO_DB_ENV, or the SABREVO_DB_*
// variables are set directly). A missing server is a failure, never a skip.
#include "database/MysqlCustom.h"
#include "platedata/MysqlSabrevo.h"
#include "support/StorageTestUi.h"
#include "runtime/Prompt.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

// The scripted prompt installed for every test.
TScriptedPrompt& Prompts();

// Lines written to the log while it lives.
class TLogCapture {
public:
    TLogCapture();
    ~TLogCapture();
    QStringList Lines;
    int Count(const QString& text) const; // lines holding text
    bool Contains(const QString& text) const;
};

// Clears the registry files of the temporary suite folder and gives the
// program a fresh global registry on them.
void ResetRegistryFiles();

struct TDbServer {
    QString Host;
    int Port = 0;
    QString AdminUser, AdminPassword;
    QString User, Password;
    QString RoUser, RoPassword;
    qint64 MaxPacket = 0;
    // The server's process id (0 when not known).
    qint64 Pid = 0;
    // Empty when the server is known; else what is missing.
    QString Problem;
};
const TDbServer& DbServer();

// A server of one test's own, made by scripts/db-server.sh in a temporary
// folder, for a test that takes the server away under a client and brings
// it back. Stopped and removed with the object.
class TOwnDbServer {
public:
    TOwnDbServer(); // Server().Problem says why it did not start
    ~TOwnDbServer();
    TOwnDbServer(const TOwnDbServer&) = delete;
    TOwnDbServer& operator=(const TOwnDbServer&) = delete;
    const TDbServer& Server() const { return fServer; }
    // Shuts the server down; its data, port and accounts stay.
    bool Stop();
    // Starts it again as it was.
    bool Start();
    // Stops its process (SIGSTOP): it still accepts connections and never
    // answers; Thaw (SIGCONT) lets it go on. The server is thawed before it
    // is removed.
    bool Freeze();
    bool Thaw();

private:
    QString Folder() const;
    bool Run(const char* command);
    QTemporaryDir fDir;
    TDbServer fServer;
    bool fFrozen = false;
};

// The service database with the routines that database creation calls;
// other test programs may have made it already. c is an administrator.
void EnsureServiceDatabase(TMysqlCustom& c);
// Drops the databases and every grant row naming one of them.
void DropDatabasesAndGrants(TMysqlCustom& admin, const QList<QByteArray>& names);

// A test with its own database on the test server (created before, dropped
// after), so tests can run in parallel.
class DbTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A new connection as the administrator, with the test database selected
    // unless selectDb is false.
    std::unique_ptr<TMysqlCustom> NewConnection(bool selectDb = true, const QString& nick = QString());
    // One value of a statement run as administrator on a connection of its own.
    QByteArray AdminValue(const QByteArray& query);
    // A session status counter of connection c.
    static qint64 Status(TMysqlCustom& c, const char* name);

    QByteArray Db;
    std::unique_ptr<TMysqlCustom> Admin;
};

// A plate database of the program's schema in the test's own database,
// registered in a fresh registry under nick. The connection db asks its
// questions and tells its messages through the scripted prompt.
class PlateDbTest : public DbTest {
protected:
    void SetUp() override;
    void TearDown() override;

    TTestStorageUi ui;
    std::unique_ptr<TMysqlSabrevo> db;
    QString nick;
};
