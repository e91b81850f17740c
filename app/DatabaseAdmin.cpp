#include "app/DatabaseAdmin.h"

#include "platedata/MysqlSabrevo.h"
#include "platedata/ServiceDatabase.h"
#include "platedata/UTolvBitmap.h"
#include "runtime/AnsiCodec.h"
#include "runtime/BitmapUtils.h"
#include "runtime/ErrorMessages.h"
#include "runtime/Prompt.h"
#include "runtime/Rounding.h"
#include "runtime/Syslogger.h"

#include <QElapsedTimer>
#include <QImage>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <exception>
#include <optional>
#include <tuple>
#include <vector>

namespace {

// Privileges the service routines give on a database; plain grants give
// the same set.
const QByteArray kFullAccessPrivileges =
    "SELECT, INSERT, UPDATE, DELETE, CREATE, DROP, ALTER, CREATE VIEW, REFERENCES";

bool IsYes(const QByteArray& v) { return v.trimmed().toUpper() == "Y"; }

// ADD clauses per table, in an order where each AFTER names a column that
// is there by then.
struct TColumnClause {
    const char* Table;
    const char* Field;
    const char* Clause;
};
const TColumnClause kColumnClauses[] = {
    {"plate", "agarcompensation", "add agarcompensation DOUBLE after dpm"},
    {"plate", "colonycount", "add colonycount INT after incubation_time"},
    {"plate", "camera_serial", "add camera_serial INT UNSIGNED after deviceid"},
    {"plate", "update_time", "add update_time DATETIME after experimentid"},
    {"plate", "exposure", "add exposure DOUBLE after maxdiameter"},
    {"plate", "barcode", "add barcode CHAR(80) after id"},
    {"plate", "temperature", "add temperature INT after incubation_time"},
    {"plate", "robotid", "add robotid INT after deviceid"},
    {"plate", "csr", "add csr INT after robotid"},
    {"colony", "exposure", "add exposure DOUBLE after roundness"},
    {"colony", "chain", "add chain INT after exposure"},
    {"colony", "color", "add color INT after chain"},
    {"colony", "checked", "add checked INT default 1 after name"},
    {"class", "experimentid", "add experimentid INT after name"},
    {"class", "update_time", "add update_time DATETIME after name"},
    {"model", "update_time", "add update_time DATETIME after data"},
    {"class_plate", "colonies", "add colonies LONGBLOB"},
};
const char* const kUpdateTables[] = {"plate", "colony", "class", "model", "class_plate"};

// The fields as the administration window names them.
const char* const kNameCaption = "New User Name";
const char* const kPasswordCaption = "Password";

constexpr int kUnknownThread = 1094; // ER_NO_SUCH_THREAD

char AsciiLowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether host (as a client's host name or address) matches a login's host
// pattern: "%" any run, "_" any one character, letter case ignored.
bool HostMatches(const QByteArray& pattern, const QByteArray& host)
{
    // reach[j]: the pattern so far matches the first j characters of host.
    std::vector<bool> reach(static_cast<size_t>(host.size()) + 1, false);
    reach[0] = true;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        char p = pattern[i];
        const bool literal = p == '\\' && i + 1 < pattern.size();
        if (literal)
            p = pattern[++i];
        std::vector<bool> next(reach.size(), false);
        for (size_t j = 0; j < reach.size(); ++j) {
            if (!reach[j])
                continue;
            if (p == '%' && !literal) {
                for (size_t k = j; k < reach.size(); ++k)
                    next[k] = true;
                break;
            }
            if (j < static_cast<size_t>(host.size()) &&
                ((p == '_' && !literal) || AsciiLowerChar(p) == AsciiLowerChar(host[static_cast<qsizetype>(j)])))
                next[j + 1] = true;
        }
        reach = std::move(next);
    }
    return reach.back();
}

// The host of the login a session came in through, as the server chooses
// it: a login whose host names the client exactly, else one whose pattern
// matches it, '%' last. Nothing when none matches as far as this can tell
// (a host with a net mask).
std::optional<QByteArray> SessionLogin(const QList<QByteArray>& Logins, const QByteArray& SessionHost)
{
    // The process list gives TCP clients as host:port.
    QByteArray client = SessionHost;
    const qsizetype colon = client.lastIndexOf(':');
    const auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
    if (colon > 0 && colon + 1 < client.size() && std::all_of(client.begin() + colon + 1, client.end(), digit))
        client.truncate(colon);
    const auto wild = [](const QByteArray& h) { return h.contains('%') || h.contains('_'); };
    for (const QByteArray& h : Logins)
        if (!wild(h) && HostMatches(h, client))
            return h;
    for (const QByteArray& h : Logins)
        if (wild(h) && h != "%" && HostMatches(h, client))
            return h;
    if (Logins.contains("%"))
        return QByteArray("%");
    return std::nullopt;
}

// The thumbnail run's connection waits and stops as the caller's delegate
// says; a database it cannot select goes into the run's report, not into
// a message of its own in the middle of the run.
class TThumbRunUi : public TStorageUi {
public:
    explicit TThumbRunUi(TUiDelegate& ui) : fUi(ui) {}
    bool StopRequested() override { return fUi.StopRequested(); }
    bool KeepWaiting() override { return fUi.KeepWaiting(); }
    void Waiting(const QString& What) override { fUi.Waiting(What); }
    void Inform(const QString& Text) override { LogLine(Text); }

private:
    TUiDelegate& fUi;
};

// A login as a message names it: 'user'@'host'.
QString LoginText(const QString& User, const QByteArray& Host)
{
    return QLatin1Char('\'') + User + QStringLiteral("'@'") + FromAnsi(Host) + QLatin1Char('\'');
}

} // namespace

TDatabaseAdmin::TDatabaseAdmin(const QByteArray& ServiceDb) : fServiceDb(ServiceDb) {}

TDatabaseAdmin::~TDatabaseAdmin() = default;

TMysqlSabrevo& TDatabaseAdmin::Connection()
{
    if (!fConnection) {
        fConnection = std::make_unique<TMysqlSabrevo>();
        fConnection->SetUi(*fUi);
    }
    return *fConnection;
}

void TDatabaseAdmin::FreeConnection() { fConnection.reset(); }

bool TDatabaseAdmin::Connect(const QString& Host, int Port, const QString& User, const QString& Password)
{
    return Connection().Connect(QStringLiteral("NOname"), Host, User, Password, Port);
}

void TDatabaseAdmin::Disconnect()
{
    if (fConnection)
        fConnection->D_isconnect();
}

bool TDatabaseAdmin::Connected() { return fConnection && fConnection->Connected(); }

bool TDatabaseAdmin::RequireConnection()
{
    if (Connected())
        return true;
    LastError = QLatin1String(kNotConnected);
    return false;
}

QByteArray TDatabaseAdmin::Q(const QString& text) { return Connection().Quote(ToAnsi(text)); }

QByteArray TDatabaseAdmin::UserAtAnyHost(const QString& User) { return Q(User) + "@'%'"; }

QByteArray TDatabaseAdmin::GrantDatabase(const QByteArray& Database)
{
    return TMysqlCustom::QuoteIdentifier(GrantPattern(Database));
}

bool TDatabaseAdmin::GrantRowDatabase(const QByteArray& Pattern, QByteArray& Database)
{
    Database.clear();
    for (qsizetype i = 0; i < Pattern.size(); ++i) {
        const char c = Pattern[i];
        if (c == '\\' && i + 1 < Pattern.size()) {
            Database += Pattern[++i];
            continue;
        }
        if (c == '%' || c == '_')
            return false;
        Database += c;
    }
    return true;
}

bool TDatabaseAdmin::Run(const QByteArray& statement)
{
    TMysqlSabrevo& c = Connection();
    if (c.MysqlQuery(statement))
        return true;
    LastError = ServerError();
    return false;
}

QString TDatabaseAdmin::ServerError()
{
    const TMysqlSabrevo& c = Connection();
    return QStringLiteral("%1 %2").arg(c.LastError).arg(c.LastErrorStr);
}

// ---------------------------------------------------------------- users

QStringList TDatabaseAdmin::Users()
{
    QStringList list;
    if (!Connected())
        return list;
    TMysqlSabrevo& c = Connection();
    // Roles (PUBLIC among them) have an empty host; is_role exists on MariaDB only.
    c.IgnoreErrors = true;
    TRows rows =
        c.Select("SELECT User FROM mysql.user WHERE User<>'' AND Host<>'' AND is_role<>'Y' GROUP BY User");
    c.IgnoreErrors = false;
    if (rows.isEmpty() && c.ClientErrno() != 0)
        rows = c.Select("SELECT User FROM mysql.user WHERE User<>'' AND Host<>'' GROUP BY User");
    for (const TRow& row : rows) {
        const QString name = FromAnsi(row.value(0));
        if (name.isEmpty())
            continue;
        bool hidden = false;
        for (const char* h : {"root", "mariadb.sys", "mysql"})
            hidden = hidden || name.compare(QLatin1String(h), Qt::CaseInsensitive) == 0;
        if (!hidden)
            list.append(name);
    }
    return list;
}

TDatabaseAdmin::TPrivilegeGrid TDatabaseAdmin::GlobalPrivileges(const QString& User)
{
    TPrivilegeGrid grid;
    if (!Connected())
        return grid;
    TMysqlSabrevo& c = Connection();
    TFieldList fields;
    c.IgnoreErrors = true;
    const TRows rows = c.Select("SELECT * FROM mysql.user WHERE User=" + Q(User), &fields);
    c.IgnoreErrors = false;
    if (rows.isEmpty())
        return grid;
    QList<bool> masked;
    for (int i = 0; i < fields.Count(); ++i) {
        grid.Names.append(fields[i].FieldName);
        masked.append(fields[i].FieldName.compare(QLatin1String("Password"), Qt::CaseInsensitive) == 0 ||
                      fields[i].FieldName.compare(QLatin1String("authentication_string"), Qt::CaseInsensitive) ==
                          0);
    }
    for (const TRow& row : rows) {
        QStringList values;
        for (int i = 0; i < grid.Names.size(); ++i)
            values.append(masked[i] ? QStringLiteral("*") : FromAnsi(row.value(i)));
        grid.Values.append(values);
    }
    return grid;
}

TDatabaseAdmin::TAccess TDatabaseAdmin::DatabaseAccess(const QString& User, const QStringList& Databases)
{
    TAccess access;
    if (!Connected())
        return access;
    TMysqlSabrevo& c = Connection();
    QSet<QByteArray> existing;
    for (const TRow& row : c.Select(QByteArrayLiteral("SELECT schema_name FROM information_schema.schemata")))
        existing.insert(row.value(0));
    if (existing.isEmpty())
        return access; // the list could not be read: delete nothing
    bool deleted = false;
    const TRows rows = c.Select("SELECT Host,Db,Select_priv,Delete_priv FROM mysql.db WHERE User=" + Q(User));
    for (const TRow& row : rows) {
        QByteArray db;
        if (row.size() < 4 || !GrantRowDatabase(row[1], db))
            continue; // wildcard grants are the administrator's own
        if (!existing.contains(db)) {
            deleted = c.MysqlQuery("DELETE FROM mysql.db WHERE Host=" + c.Quote(row[0]) + " AND Db=" +
                                   c.Quote(row[1]) + " AND User=" + Q(User)) ||
                      deleted;
            continue;
        }
        const QString name = FromAnsi(db);
        if (!Databases.contains(name))
            continue;
        if (IsYes(row[3]) && !access.FullAccess.contains(name))
            access.FullAccess.append(name);
        if (IsYes(row[2]) && !access.ReadOnly.contains(name))
            access.ReadOnly.append(name);
    }
    if (deleted)
        c.MysqlQuery(QByteArrayLiteral("FLUSH PRIVILEGES"));
    return access;
}

QString TDatabaseAdmin::CheckNewUser(const QString& Name, const QString& Password, const QStringList& Users)
{
    const QString name = Name.trimmed();
    const QString refusal = QStringLiteral("Cannot create User '") + name + QLatin1Char('\'');
    if (name.isEmpty() || Users.contains(name) || name.compare(QLatin1String("root"), Qt::CaseInsensitive) == 0 ||
        Password.isEmpty())
        return refusal;
    const QString why = Unsendable(name, Password);
    return why.isEmpty() ? QString() : refusal + QLatin1Char('\n') + why;
}

QString TDatabaseAdmin::Unsendable(const QString& Name, const QString& Password)
{
    // The connection would send "?" in place of the character: another name,
    // or another password, than the one typed.
    const QString why = TMysqlCustom::UnmappableText(QLatin1String(kNameCaption), Name);
    return why.isEmpty() ? CheckPassword(Password) : why;
}

QString TDatabaseAdmin::CheckPassword(const QString& Password)
{
    return TMysqlCustom::UnmappableText(QLatin1String(kPasswordCaption), Password);
}

bool TDatabaseAdmin::CreateUser(const QString& Name, const QString& Password)
{
    LastError = Unsendable(Name.trimmed(), Password);
    if (!LastError.isEmpty() || !RequireConnection())
        return false;
    TMysqlSabrevo& c = Connection();
    int v1 = 0, v2 = 0, v3 = 0;
    if (!c.GetVersion(v1, v2, v3)) {
        LastError = QStringLiteral("Cannot read the server version");
        return false;
    }
    // MySQL knows the clause from 5.7.4, MariaDB from 10.4.3.
    const auto version = std::make_tuple(v1, v2, v3);
    const bool mariadb = c.GetServerInfo().contains(QLatin1String("MariaDB"), Qt::CaseInsensitive);
    const bool expireClause = mariadb ? version >= std::make_tuple(10, 4, 3) : version >= std::make_tuple(5, 7, 4);
    return Run("CREATE USER " + UserAtAnyHost(Name.trimmed()) + " IDENTIFIED BY " + Q(Password) +
               (expireClause ? QByteArray(" PASSWORD EXPIRE NEVER") : QByteArray()));
}

bool TDatabaseAdmin::GrantServiceRights(const QString& User)
{
    const QByteArray account = UserAtAnyHost(User);
    bool ok = Run("GRANT EXECUTE ON " + GrantDatabase(fServiceDb) + ".* TO " + account);
    ok = Run("GRANT RELOAD ON *.* TO " + account) && ok;
    ok = Run("GRANT REFERENCES ON *.* TO " + account) && ok;
    return Run(QByteArrayLiteral("FLUSH PRIVILEGES")) && ok;
}

bool TDatabaseAdmin::RevokeAll(const QString& User)
{
    // This form takes a user without any grant as it is; it fails (1269)
    // only for a user without the login at '%'. The 1141 "no such grant"
    // belongs to REVOKE ... ON db.*, which is not used here.
    return Run("REVOKE ALL PRIVILEGES, GRANT OPTION FROM " + UserAtAnyHost(User));
}

bool TDatabaseAdmin::HasLoginAtAnyHost(const QString& User, QList<QByteArray>* Logins)
{
    const QList<QByteArray> hosts = Hosts(User);
    if (Logins)
        *Logins = hosts;
    if (hosts.isEmpty())
        return false;
    QStringList others;
    for (const QByteArray& host : hosts)
        if (host != "%")
            others.append(LoginText(User, host));
    const QString notChanged = QStringLiteral("Not changed: ") + others.join(QStringLiteral(", "));
    if (others.size() == hosts.size()) {
        LastError = QStringLiteral("The user '") + User +
                    QStringLiteral("' has no login at host '%'; Read Only and Full Access change only that "
                                   "login.\n") +
                    notChanged;
        return false;
    }
    // The other logins keep their rights: the lists may still show them.
    if (!others.isEmpty())
        Unchanged = QStringLiteral("Read Only and Full Access change only the login ") + LoginText(User, "%") +
                    QStringLiteral(".\n") + notChanged;
    return true;
}

bool TDatabaseAdmin::RevokeForGrant(const QString& User, QList<QByteArray>& logins)
{
    LastError.clear();
    Unchanged.clear();
    EndedSessions = 0;
    SessionsError.clear();
    return RequireConnection() && HasLoginAtAnyHost(User, &logins) && RevokeAll(User);
}

bool TDatabaseAdmin::GrantReadOnly(const QString& User, const QStringList& Databases)
{
    QList<QByteArray> logins;
    if (!RevokeForGrant(User, logins))
        return false;
    // The rights have changed from here on, whatever follows.
    const auto endSessions = qScopeGuard([&] { EndSessions(User, logins, {"%"}); });
    QStringList refused;
    for (const QString& db : Databases)
        if (!Run("GRANT SELECT ON " + GrantDatabase(ToAnsi(db)) + ".* TO " + UserAtAnyHost(User)))
            refused.append(QStringLiteral("Read Only refused for \"") + db + QStringLiteral("\": ") + LastError);
    if (!Run(QByteArrayLiteral("FLUSH PRIVILEGES")))
        refused.append(LastError);
    LastError = refused.join(QLatin1Char('\n'));
    return refused.isEmpty();
}

bool TDatabaseAdmin::GrantFullAccess(const QString& User, const QStringList& Databases)
{
    QList<QByteArray> logins;
    if (!RevokeForGrant(User, logins))
        return false;
    // The rights have changed from here on, whatever follows.
    const auto endSessions = qScopeGuard([&] { EndSessions(User, logins, {"%"}); });
    if (!GrantServiceRights(User))
        return false;
    const QByteArray privileges = Connection().Amazon() ? QByteArray("ALL PRIVILEGES") : kFullAccessPrivileges;
    for (const QString& db : Databases)
        if (!Run("GRANT " + privileges + " ON " + GrantDatabase(ToAnsi(db)) + ".* TO " + UserAtAnyHost(User)))
            return false;
    return Run(QByteArrayLiteral("FLUSH PRIVILEGES"));
}

QList<QByteArray> TDatabaseAdmin::Hosts(const QString& User)
{
    TMysqlSabrevo& c = Connection();
    QList<QByteArray> hosts;
    for (const TRow& row : c.Select("SELECT Host FROM mysql.user WHERE Host<>'' AND User=" + Q(User)))
        hosts.append(row.value(0));
    if (hosts.isEmpty())
        LastError = c.LastError != 0 ? ServerError() : QStringLiteral("Unknown user '") + User + QLatin1Char('\'');
    return hosts;
}

bool TDatabaseAdmin::ChangePassword(const QString& User, const QString& Password)
{
    LastError = CheckPassword(Password);
    if (!LastError.isEmpty() || !RequireConnection())
        return false;
    TMysqlSabrevo& c = Connection();
    const QList<QByteArray> hosts = Hosts(User);
    for (const QByteArray& host : hosts)
        if (!Run("ALTER USER " + Q(User) + '@' + c.Quote(host) + " IDENTIFIED BY " + Q(Password)))
            return false;
    return !hosts.isEmpty();
}

bool TDatabaseAdmin::DeleteUser(const QString& User, QStringList* Dropped)
{
    LastError.clear();
    EndedSessions = 0;
    SessionsError.clear();
    if (Dropped)
        Dropped->clear();
    if (!RequireConnection())
        return false;
    TMysqlSabrevo& c = Connection();
    const QList<QByteArray> hosts = Hosts(User);
    if (hosts.isEmpty())
        return false;
    QList<QByteArray> gone;
    bool ok = true;
    for (const QByteArray& host : hosts) {
        if (!Run("DROP USER " + Q(User) + '@' + c.Quote(host))) {
            ok = false;
            break;
        }
        gone.append(host);
        if (Dropped)
            Dropped->append(LoginText(User, host));
    }
    ok = ok && DeleteGrantRows(User);
    EndSessions(User, hosts, gone);
    return ok;
}

bool TDatabaseAdmin::DeleteGrantRows(const QString& User)
{
    // The service routines write grant rows themselves, also for a host the
    // user has no login at; a login of that name made later would get them.
    // The grant tables that name an account by user and host, beside the
    // account table itself; some servers lack the later ones.
    TMysqlSabrevo& c = Connection();
    const TRows present = c.Select("SELECT table_name FROM information_schema.tables WHERE table_schema='mysql' "
                                   "AND table_name IN ('db','tables_priv','columns_priv','procs_priv',"
                                   "'proxies_priv','roles_mapping')");
    if (c.LastError != 0) {
        LastError = ServerError();
        return false;
    }
    for (const TRow& row : present)
        if (!Run("DELETE FROM mysql.`" + row.value(0) + "` WHERE Host<>'' AND User=" + Q(User)))
            return false;
    return Run(QByteArrayLiteral("FLUSH PRIVILEGES"));
}

void TDatabaseAdmin::EndSessions(const QString& User, const QList<QByteArray>& Logins,
                                 const QList<QByteArray>& Changed)
{
    if (Changed.isEmpty())
        return;
    TMysqlSabrevo& c = Connection();
    const TRows sessions = c.Select("SELECT ID,HOST FROM information_schema.PROCESSLIST WHERE USER=" + Q(User) +
                                    " AND ID<>CONNECTION_ID()");
    if (c.LastError != 0)
        SessionsError = ServerError();
    for (const TRow& row : sessions) {
        bool ok = false;
        const qulonglong id = row.value(0).toULongLong(&ok);
        const std::optional<QByteArray> login = SessionLogin(Logins, row.value(1));
        // A session whose login cannot be told may have come in through a changed one.
        if (!ok || (login && !Changed.contains(*login)))
            continue;
        if (c.MysqlQuery("KILL CONNECTION " + QByteArray::number(id)))
            ++EndedSessions;
        else if (c.LastError != kUnknownThread) // else it ended by itself meanwhile
            SessionsError = ServerError();
    }
}

QString TDatabaseAdmin::SessionsText(const QString& User, bool Deleted) const
{
    QStringList lines;
    if (EndedSessions > 0)
        lines.append((EndedSessions == 1
                          ? QStringLiteral("1 open session of '%1' was ended").arg(User)
                          : QStringLiteral("%1 open sessions of '%2' were ended").arg(EndedSessions).arg(User)) +
                     (Deleted ? QStringLiteral(".")
                              : QStringLiteral("; the workstations connect again by themselves, with the new "
                                               "rights.")));
    if (!SessionsError.isEmpty())
        lines.append(QStringLiteral("Open sessions of '%1' could not be ended (%2); they keep the old rights until "
                                    "they connect again.")
                         .arg(User, SessionsError));
    return lines.join(QLatin1Char('\n'));
}

bool TDatabaseAdmin::InitServiceDatabase()
{
    LastError.clear();
    if (!RequireConnection())
        return false;
    TMysqlSabrevo& c = Connection();
    const QByteArray svc = TMysqlCustom::QuoteIdentifier(fServiceDb);
    bool ok = Run("drop database if exists " + svc) && Run("create database " + svc) &&
              Run("create table " + svc + ".db (host char(60), name char(64) not null, user char(16) not null)");
    if (ok && !c.Amazon()) {
        const QList<QByteArray> routines = ServiceRoutines(fServiceDb);
        ok = !routines.isEmpty();
        for (const QByteArray& r : routines)
            ok = ok && Run(r);
    }
    return ok;
}

// ---------------------------------------------------------------- plate databases

QStringList TDatabaseAdmin::Databases()
{
    QStringList list;
    if (Connected())
        Connection().GetDbList(list);
    return list;
}

TUpdateList TDatabaseAdmin::AlterClauses()
{
    TUpdateList list;
    TMysqlSabrevo& c = Connection();
    if (!c.ConnectedToDB())
        return list;
    for (const char* table : kUpdateTables) {
        const QString t = QLatin1String(table);
        if (!c.TableExists(t))
            continue;
        QByteArray clauses;
        for (const TColumnClause& k : kColumnClauses) {
            if (qstrcmp(k.Table, table) != 0 || c.FieldExists(t, k.Field))
                continue;
            if (!clauses.isEmpty())
                clauses += ',';
            clauses += k.Clause;
        }
        if (!clauses.isEmpty())
            list.push_back({QByteArray(table), clauses});
    }
    return list;
}

int TDatabaseAdmin::ApplyUpdates(const QStringList& Databases, const TUpdateRunner& Run)
{
    int upToDate = 0;
    if (!Connected())
        return 0;
    TMysqlSabrevo& c = Connection();
    c.SetDBName(QByteArray());
    for (const QString& db : Databases) {
        const QString quoted = QLatin1Char('"') + db + QLatin1Char('"');
        try {
            c.SetDBName(QByteArray());
            c.SetDBName(ToAnsi(db));
            if (!c.AfterConnectDBResult || !c.ConnectedToDB())
                continue;
            const TUpdateList list = AlterClauses();
            TUpdateResult result;
            if (!list.empty())
                result = Run(c, list);
            if (result.Ok) {
                ShowInfo(QStringLiteral("The database ") + quoted + QStringLiteral(" is up to date"));
                ++upToDate;
            } else {
                const QString text = QStringLiteral("The database ") + quoted +
                                     QStringLiteral(" could not be updated:\n") + FromAnsi(result.Statement) +
                                     QLatin1Char('\n') + result.Error;
                ShowError(text);
                ShowMessage(text);
            }
        } catch (const std::exception& e) {
            ShowMessage(QString::fromStdString(e.what()));
        }
    }
    c.SetDBName(QByteArray());
    return upToDate;
}

TThumbReport TDatabaseAdmin::UpdateColonyThumbs(const QStringList& Databases, const TThumbProgress& Progress,
                                                TUiDelegate& Ui)
{
    TThumbReport report;
    for (const QString& db : Databases) {
        TThumbRun run;
        run.Database = db;
        report.append(run);
    }
    if (!Connected()) {
        for (TThumbRun& run : report)
            run.Reason = QLatin1String(kNotConnected);
        return report;
    }
    // The run's own connection: the window's may select another database
    // meanwhile, and a statement stopped or given up here leaves that one
    // as it was.
    TThumbRunUi runUi(Ui);
    TMysqlSabrevo c;
    c.SetUi(runUi);
    const TMysqlSabrevo& own = Connection();
    c.ReadTimeout = own.ReadTimeout;
    c.ConnectTimeout = own.ConnectTimeout;
    const auto serverReason = [&] {
        return c.LastError != 0 ? QStringLiteral("%1 %2").arg(c.LastError).arg(c.LastErrorStr)
                                : QString::fromLatin1(kNotConnected);
    };
    if (!c.Connect(own.Nick(), FromAnsi(own.Host()), FromAnsi(own.User()), FromAnsi(own.Password()), own.Port())) {
        for (TThumbRun& run : report)
            run.Reason = serverReason();
        return report;
    }
    const auto fail = [&](TThumbRun& run, TThumbEnd end, const QString& reason) {
        run.End = end;
        run.Reason = reason;
        ShowError(QStringLiteral("Update Colony Thumbs in \"") + run.Database + QStringLiteral("\": ") + reason);
    };
    // A statement the user stopped while it waited ends the whole run, as
    // Stop Update does between colonies.
    const auto stopped = [&](TThumbRun& run) {
        if (c.LastErrorStr != TMysqlCustom::kStoppedText)
            return false;
        if (run.End == teFinished)
            run.End = teStopped;
        return true;
    };
    for (TThumbRun& run : report) {
        try {
            c.SetDBName(QByteArray());
            c.SetDBName(ToAnsi(run.Database));
            if (!c.ConnectedToDB()) {
                if (stopped(run))
                    return report;
                fail(run, teNotStarted, serverReason());
                continue;
            }
            if (!c.AfterConnectDBResult) {
                fail(run, teNotStarted, QStringLiteral("it has no plate table"));
                continue;
            }
            const TRows ids = c.Select(QByteArrayLiteral("SELECT id FROM colony where thumb is NULL"));
            if (c.LastError != 0) {
                if (stopped(run))
                    return report;
                fail(run, teEndedEarly, serverReason());
                continue;
            }
            run.Missing = static_cast<int>(ids.size());
            run.End = teFinished;
            QElapsedTimer clock;
            clock.start();
            for (int j = 0; j < ids.size(); ++j) {
                bool ok = false;
                const qlonglong id = ids[j].value(0).toLongLong(&ok);
                if (!ok)
                    continue;
                const QByteArray idText = QByteArray::number(id);
                const TRows rows = c.Select("select imageformat,image from colony where id=" + idText);
                if (c.LastError != 0) {
                    if (stopped(run))
                        return report;
                    fail(run, teEndedEarly, serverReason());
                    break;
                }
                if (!rows.isEmpty() && rows[0].size() >= 2) { // else deleted meanwhile
                    const QByteArray format = rows[0][0].trimmed().toUpper();
                    std::unique_ptr<QImage> image = TMysqlCustom::BlobToBitmap(format, rows[0][1]);
                    if (!image || image->isNull()) {
                        // Left without a thumbnail; named so it can be looked at.
                        run.Unreadable.append(id);
                        ShowWarning(QStringLiteral("The image of colony %1 in \"%2\" could not be read")
                                        .arg(id)
                                        .arg(run.Database));
                    } else {
                        const bool convert = format == "BMP" || image->width() > 512;
                        if (convert) {
                            TSampleBitmap sample(*image);
                            sample.NormalizeTo512();
                            *image = sample.AsBitmap();
                        }
                        const QByteArray thumb = c.MakeBlob(JpegThumbnail(*image, 128));
                        const QByteArray update =
                            convert ? "UPDATE colony SET thumb='" + thumb + "',imageformat='PNG',image='" +
                                          c.ImageToPNGString(*image) + "' where id=" + idText
                                    : "UPDATE colony SET thumb='" + thumb + "' where id=" + idText;
                        if (!c.MysqlQuery(update)) {
                            if (stopped(run))
                                return report;
                            fail(run, teEndedEarly,
                                 c.MayStillRun() ? serverReason() + QLatin1Char('\n') + TMysqlCustom::kMayStillRunText
                                                 : serverReason());
                            break;
                        }
                        ++run.Done;
                    }
                }
                const qint64 elapsed = clock.elapsed();
                const int rate =
                    j % 32 == 0 && elapsed > 0 ? RoundToInt(j * 1000.0 / static_cast<double>(elapsed)) : -1;
                if (Progress && !Progress(j, rate)) {
                    if (j + 1 < ids.size())
                        run.End = teStopped;
                    return report; // the databases after it stay not started
                }
            }
        } catch (const std::exception& e) {
            fail(run, teEndedEarly, QString::fromStdString(e.what()));
        }
    }
    return report;
}

QString TDatabaseAdmin::ThumbReportText(const TThumbReport& Report)
{
    // Enough ids to find the damaged images; the log names every one.
    constexpr int kNamedColonies = 20;
    QStringList parts;
    for (const TThumbRun& run : Report) {
        QString text = QLatin1Char('"') + run.Database + QStringLiteral("\": ");
        switch (run.End) {
        case teFinished:
            text += QStringLiteral("finished.");
            break;
        case teStopped:
            text += QStringLiteral("stopped.");
            break;
        case teEndedEarly:
            text += QStringLiteral("ended early: ") + run.Reason;
            break;
        case teNotStarted:
            text += run.Reason.isEmpty() ? QStringLiteral("not started, the run was stopped.")
                                         : QStringLiteral("not started: ") + run.Reason;
            break;
        }
        if (run.End != teNotStarted) {
            text += QStringLiteral("\n%1 of %2 colonies done, %3 could not be read")
                        .arg(run.Done)
                        .arg(run.Missing)
                        .arg(run.Unreadable.size());
            QStringList ids;
            for (qsizetype i = 0; i < run.Unreadable.size() && i < kNamedColonies; ++i)
                ids.append(QString::number(run.Unreadable[i]));
            if (!ids.isEmpty())
                text += QStringLiteral(" (colony id ") + ids.join(QStringLiteral(", ")) +
                        (run.Unreadable.size() > kNamedColonies
                             ? QStringLiteral(" and %1 more, named in the log")
                                   .arg(run.Unreadable.size() - kNamedColonies)
                             : QString()) +
                        QLatin1Char(')');
            text += QLatin1Char('.');
        }
        parts.append(text);
    }
    return parts.join(QStringLiteral("\n\n"));
}
