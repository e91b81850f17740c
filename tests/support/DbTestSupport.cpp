#include "support/DbTestSupport.h"

#include "database/MysqlClient.h"
#include "platedata/ServiceDatabase.h"
#include "runtime/AnsiCodec.h"
#include "runtime/DefaultIniFile.h"
#include "runtime/ErrorMessages.h"
#include "runtime/Settings.h"
#include "runtime/Syslogger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <unistd.h>

namespace {

TScriptedPrompt* ScriptedPrompt = nullptr;
TLogCapture* ActiveCapture = nullptr;

class TRuntimeEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        home_ = std::make_unique<QTemporaryDir>();
        const QString root = home_->path();
        QDir().mkpath(root + QStringLiteral("/bin"));
        QDir().mkpath(root + QStringLiteral("/docs"));
        InitializeDefaultIniFile(root + QStringLiteral("/bin/SabrevoTest"), root + QStringLiteral("/home"),
                                 root + QStringLiteral("/docs"));
        InitializeSyslogger();
        InitializeErrorMessages();
        InitializeSettings();
        auto prompt = std::make_unique<TScriptedPrompt>();
        ScriptedPrompt = prompt.get();
        SetPrompt(std::move(prompt));
        Syslog->OnLog = [](const QString& line) {
            if (ActiveCapture)
                ActiveCapture->Lines.append(line);
        };
        ASSERT_TRUE(LoadMysqlLibrary()) << "libmariadb.so.3 could not be loaded";
    }

    void TearDown() override
    {
        Servers.reset();
        UnloadMysqlLibrary();
        FinalizeSettings();
        FinalizeErrorMessages();
        FinalizeSyslogger();
        FinalizeDefaultIniFile();
        home_.reset();
    }

private:
    std::unique_ptr<QTemporaryDir> home_;
};

[[maybe_unused]] ::testing::Environment* const RuntimeEnvironment =
    ::testing::AddGlobalTestEnvironment(new TRuntimeEnvironment);

// The server of an env file written by scripts/db-server.sh, else of the
// SABREVO_DB_* variables.
TDbServer ReadServer(const QString& file)
{
    TDbServer s;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!file.isEmpty()) {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) {
            s.Problem = QStringLiteral("cannot read %1").arg(file);
            return s;
        }
        for (const QByteArray& line : f.readAll().split('\n')) {
            const int eq = line.indexOf('=');
            if (eq > 0)
                env.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)).trimmed());
        }
    }
    s.Host = env.value(QStringLiteral("SABREVO_DB_HOST"));
    s.Port = env.value(QStringLiteral("SABREVO_DB_PORT")).toInt();
    s.AdminUser = env.value(QStringLiteral("SABREVO_DB_ADMIN_USER"));
    s.AdminPassword = env.value(QStringLiteral("SABREVO_DB_ADMIN_PASSWORD"));
    s.User = env.value(QStringLiteral("SABREVO_DB_USER"));
    s.Password = env.value(QStringLiteral("SABREVO_DB_PASSWORD"));
    s.RoUser = env.value(QStringLiteral("SABREVO_DB_RO_USER"));
    s.RoPassword = env.value(QStringLiteral("SABREVO_DB_RO_PASSWORD"));
    s.MaxPacket = env.value(QStringLiteral("SABREVO_DB_MAX_PACKET")).toLongLong();
    s.Pid = env.value(QStringLiteral("SABREVO_DB_PID")).toLongLong();
    if (s.Host.isEmpty() || s.Port <= 0 || s.AdminUser.isEmpty())
        s.Problem = QStringLiteral("no test server: start one with scripts/db-server.sh and set SABREVO_DB_ENV");
    return s;
}

} // namespace

TScriptedPrompt& Prompts() { return *ScriptedPrompt; }

TLogCapture::TLogCapture() { ActiveCapture = this; }

TLogCapture::~TLogCapture() { ActiveCapture = nullptr; }

int TLogCapture::Count(const QString& text) const
{
    int n = 0;
    for (const QString& line : Lines)
        if (line.contains(text))
            ++n;
    return n;
}

bool TLogCapture::Contains(const QString& text) const
{
    for (const QString& line : Lines)
        if (line.contains(text))
            return true;
    return false;
}

void ResetRegistryFiles()
{
    Servers.reset();
    for (const QString& f : {ServersFile, HostsFile, ServersFile + QStringLiteral(".lock"),
                             HostsFile + QStringLiteral(".lock")})
        QFile::remove(f);
    // The copies kept of damaged files.
    const QDir suite(SuiteDir);
    for (const QString& f : suite.entryList({QStringLiteral("*-damaged-*")}, QDir::Files))
        QFile::remove(suite.filePath(f));
    Servers = std::make_unique<TServers>(ServersFile);
}

const TDbServer& DbServer()
{
    static const TDbServer server =
        ReadServer(QProcessEnvironment::systemEnvironment().value(QStringLiteral("SABREVO_DB_ENV")));
    return server;
}

void DbTest::SetUp()
{
    const TDbServer& s = DbServer();
    ASSERT_TRUE(s.Problem.isEmpty()) << s.Problem.toStdString();
    Prompts().History.clear();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    QString name = QStringLiteral("sbt_%1_%2_%3")
                       .arg(QString::fromLatin1(info->test_suite_name()), QString::fromLatin1(info->name()))
                       .arg(getpid());
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_]")), QStringLiteral("_"));
    Db = name.left(64).toLatin1();
    Admin = std::make_unique<TMysqlCustom>();
    ASSERT_TRUE(Admin->Connect(QString(), s.Host, s.AdminUser, s.AdminPassword, s.Port))
        << Admin->LastErrorStr.toStdString();
    ASSERT_TRUE(Admin->MysqlQuery("CREATE DATABASE " + TMysqlCustom::QuoteIdentifier(Db)));
    Admin->SetDBName(Db);
    ASSERT_TRUE(Admin->ConnectedToDB());
}

void DbTest::TearDown()
{
    if (Admin && !Db.isEmpty()) {
        Admin->IgnoreErrors = true;
        if (Admin->TransactionCount() > 0)
            Admin->Rollback();
        Admin->MysqlQuery("DROP DATABASE IF EXISTS " + TMysqlCustom::QuoteIdentifier(Db));
    }
    Admin.reset();
}

std::unique_ptr<TMysqlCustom> DbTest::NewConnection(bool selectDb, const QString& nick)
{
    const TDbServer& s = DbServer();
    auto c = std::make_unique<TMysqlCustom>();
    EXPECT_TRUE(c->Connect(nick, s.Host, s.AdminUser, s.AdminPassword, s.Port)) << c->LastErrorStr.toStdString();
    if (selectDb)
        c->SetDBName(Db);
    return c;
}

QByteArray DbTest::AdminValue(const QByteArray& query)
{
    auto c = NewConnection();
    const TRows rows = c->Select(query);
    return rows.isEmpty() || rows[0].isEmpty() ? QByteArray() : rows[0][0];
}

qint64 DbTest::Status(TMysqlCustom& c, const char* name)
{
    const TRows rows = c.Select(QByteArray("SHOW SESSION STATUS LIKE '") + name + "'");
    return rows.isEmpty() ? -1 : rows[0].value(1).toLongLong();
}

TOwnDbServer::TOwnDbServer()
{
    if (!fDir.isValid())
        fServer.Problem = QStringLiteral("no temporary folder");
    else if (!Run("start"))
        fServer.Problem = QStringLiteral("scripts/db-server.sh start failed");
    else
        fServer = ReadServer(Folder() + QStringLiteral("/db.env"));
}

TOwnDbServer::~TOwnDbServer()
{
    Thaw();
    Run("stop");
}

bool TOwnDbServer::Stop() { return Run("pause"); }

bool TOwnDbServer::Start()
{
    if (!Run("resume"))
        return false;
    // A new process.
    fServer.Pid = ReadServer(Folder() + QStringLiteral("/db.env")).Pid;
    return true;
}

namespace {

// Every thread of process pid is stopped: the signal reaches them a moment
// after kill returns, and one still running could answer.
bool AllThreadsStopped(qint64 pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    const QStringList ids = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (ids.isEmpty())
        return false;
    for (const QString& id : ids) {
        QFile stat(tasks.filePath(id + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        // "pid (name) state ...": the name may hold blanks, the state follows its ")".
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        if (close < 0 || close + 2 >= line.size() || (line[close + 2] != 'T' && line[close + 2] != 't'))
            return false;
    }
    return true;
}

} // namespace

bool TOwnDbServer::Freeze()
{
    if (fServer.Pid <= 0 || kill(static_cast<pid_t>(fServer.Pid), SIGSTOP) != 0)
        return false;
    fFrozen = true;
    for (int i = 0; i < 1000; ++i) {
        if (AllThreadsStopped(fServer.Pid))
            return true;
        usleep(10000);
    }
    return false;
}

bool TOwnDbServer::Thaw()
{
    if (!fFrozen)
        return true;
    fFrozen = false;
    return kill(static_cast<pid_t>(fServer.Pid), SIGCONT) == 0;
}

QString TOwnDbServer::Folder() const { return fDir.filePath(QStringLiteral("server")); }

bool TOwnDbServer::Run(const char* command)
{
    QProcess script;
    script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    script.setStandardOutputFile(QProcess::nullDevice());
    script.start(QStringLiteral(SABREVO_DB_SERVER_SCRIPT), {QLatin1String(command), Folder()});
    return script.waitForFinished(180000) && script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0;
}

void EnsureServiceDatabase(TMysqlCustom& c) { ASSERT_TRUE(EnsureServiceRoutines(c)); }

void DropDatabasesAndGrants(TMysqlCustom& admin, const QList<QByteArray>& names)
{
    admin.IgnoreErrors = true;
    QByteArray rows;
    for (const QByteArray& name : names) {
        admin.MysqlQuery("DROP DATABASE IF EXISTS " + TMysqlCustom::QuoteIdentifier(name));
        rows += (rows.isEmpty() ? "" : ",") + admin.Quote(name) + ',' + admin.Quote(GrantPattern(name));
    }
    if (!rows.isEmpty())
        admin.MysqlQuery("DELETE FROM mysql.db WHERE Db IN (" + rows + ")");
    admin.MysqlQuery("FLUSH PRIVILEGES");
    admin.IgnoreErrors = false;
}

void PlateDbTest::SetUp()
{
    DbTest::SetUp();
    if (HasFatalFailure())
        return;
    EnsureServiceDatabase(*Admin);
    const TDbServer& s = DbServer();
    db = std::make_unique<TMysqlSabrevo>();
    db->SetUi(ui);
    ASSERT_TRUE(db->Connect(QString(), s.Host, s.AdminUser, s.AdminPassword, s.Port));
    ASSERT_TRUE(db->CreateDB(Db));
    ResetRegistryFiles();
    const QString port = QString::number(s.Port);
    Servers->Add(s.Host, port, s.AdminUser, s.AdminPassword, QString(), QString::fromLatin1(Db));
    nick = TServers::MakeNick(s.Host, port, s.AdminUser, QString::fromLatin1(Db));
}

void PlateDbTest::TearDown()
{
    db.reset();
    DbTest::TearDown();
}
