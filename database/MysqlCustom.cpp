/*
 * Runs SQL over one client connection per TMysqlCustom object and keeps the registry of servers,
 * logins and databases. MysqlQuery and Select go through Execute, which reconnects when it may and
 * guards transactions; Send and SendWaiting below it watch the statement without blocking and use
 * short second connections to look at it or end it. The list, hash and table helpers build on
 * these calls. TServers turns a nickname into the login that Connect uses, changes its file under
 * a lock shared with other programs, and scans servers on pool threads. InitializeMysqlCustom has
 * to run first, as it creates the global registry.
 */
#include "database/MysqlCustom.h"

#include "database/ConnectionList.h"
#include "database/DNS.h"
#include "database/MysqlClient.h"
#include "runtime/AnsiCodec.h"
#include "runtime/DefaultIniFile.h"
#include "runtime/ErrorMessages.h"
#include "runtime/Exception.h"
#include "runtime/Settings.h"
#include "runtime/Streamtools.h"
#include "runtime/Syslogger.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLockFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThreadPool>
#include <QStandardItemModel>
#include <QElapsedTimer>

#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

// Null until InitializeMysqlCustom and again after FinalizeMysqlCustom; Connect by nickname tests
// for that and returns false.
std::unique_ptr<TServers> Servers;

namespace {

// Client and server error numbers the layer reacts to.
constexpr int kServerGone = 2006;     // CR_SERVER_GONE_ERROR
constexpr int kServerLost = 2013;     // CR_SERVER_LOST
constexpr int kServerLostExt = 2055;  // CR_SERVER_LOST_EXTENDED
constexpr int kPacketTooLarge = 1153; // ER_NET_PACKET_TOO_LARGE
constexpr int kDeadlock = 1213;       // ER_LOCK_DEADLOCK
constexpr int kKilled = 1927;         // ER_CONNECTION_KILLED
constexpr int kOutOfSync = 2014;      // CR_COMMANDS_OUT_OF_SYNC

// Milliseconds between two looks at the user while a statement waits.
constexpr int kWaitSliceMs = 100;
constexpr int kLoggedStatementChars = 300;
// Bytes of a statement that the password patterns look at. Statements can carry whole blobs, and
// searching those would be slow for a text that is cut to a few hundred characters anyway.
constexpr qint64 kRedactWindow = 4096;
// Above this size a failure inside a transaction gets a hint about max_allowed_packet. Execute
// does not ask the server for the real limit there, because it does not reconnect inside a
// transaction.
constexpr qint64 kLargeStatement = 1024 * 1024;

// A killed connection counts as lost too. The resend logic in Execute, BreaksTransaction and
// BreakTransaction all decide by this list, so a code added here also ends transactions and closes
// the handle.
bool ConnectionLost(int error)
{
    return error == kServerGone || error == kServerLost || error == kServerLostExt || error == kKilled;
}

// Errors after which the server has rolled the whole transaction back.
bool BreaksTransaction(int error) { return ConnectionLost(error) || error == kDeadlock; }

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameAscii(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    return true;
}

// A statement as it may appear in the log: up to its first zero byte,
// passwords replaced, cut to a few hundred characters, on one line.
QString StatementForLog(const char* query, qint64 len)
{
    // len may cover binary data; strnlen stops at the first zero byte and does not read past len,
    // so the statement needs no terminator.
    const qint64 n = static_cast<qint64>(strnlen(query, static_cast<size_t>(len)));
    const qint64 window = std::min(n, kRedactWindow);
    QString s = FromAnsi(query, window);
    // Catches a complete literal, with backslash escapes and doubled apostrophes inside it:
    // IDENTIFIED BY 'a''b' becomes IDENTIFIED BY '***'.
    static const QRegularExpression quoted(
        QStringLiteral(R"(((?:IDENTIFIED\b|PASSWORD\s*\()[^']*)'(?:[^'\\]|\\.|'')*')"),
        QRegularExpression::CaseInsensitiveOption);
    s.replace(quoted, QStringLiteral("\\1'***'"));
    // A password literal that runs past the window is not shown at all.
    static const QRegularExpression open(QStringLiteral(R"((?:IDENTIFIED\b|PASSWORD\b)[^']*'(?!\*\*\*'))"),
                                         QRegularExpression::CaseInsensitiveOption);
    // This also catches forms that the first pattern leaves alone. In SET PASSWORD='abc' no
    // parenthesis follows PASSWORD, so the text is cut at the apostrophe and logged as SET
    // PASSWORD='*** with the dots behind it; what followed the password is missing from the log
    // too.
    const QRegularExpressionMatch m = open.match(s);
    bool cut = n > window;
    if (m.hasMatch()) {
        s.truncate(m.capturedEnd() - 1);
        s += QStringLiteral("'***");
        cut = true;
    }
    if (s.size() > kLoggedStatementChars) {
        s.truncate(kLoggedStatementChars);
        cut = true;
    }
    for (QChar& c : s)
        if (c.unicode() < 0x20)
            c = QLatin1Char(' ');
    if (cut)
        s += QStringLiteral(" ...");
    return s;
}

// Gives 0 for NULL, empty or non-numeric text, so a caller that must tell a missing row from a
// zero has to look at the rows first, as GetListId does.
int ToInt(const QByteArray& text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? v : 0;
}

QByteArray FirstValue(const TRows& rows) { return rows.isEmpty() || rows[0].isEmpty() ? QByteArray() : rows[0][0]; }

} // namespace

// ---------------------------------------------------------------- TTable

bool TTable::FieldExists(const QByteArray& fieldname) const
{
    for (const TRow& row : Fields)
        if (!row.isEmpty() && SameAscii(row[0], fieldname))
            return true;
    return false;
}

// Keeps the raw bytes beside the decoded name: IndexOf compares the decoded one, while DESCRIBE
// needs the bytes the server sent. Table stays null until SetFieldList.
void TTableList::Add(const QByteArray& rawName) { Lines.push_back(Line{FromAnsi(rawName), rawName, nullptr}); }

void TTableList::SetFieldList(int n, TRows rows)
{
    auto table = std::make_unique<TTable>();
    table->Fields = std::move(rows);
    Lines[static_cast<size_t>(n)].Table = std::move(table);
}

int TTableList::IndexOf(const QString& table) const
{
    for (size_t i = 0; i < Lines.size(); ++i)
        if (Lines[i].Name.compare(table, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return -1;
}

bool TTableList::FieldExists(const QString& table, const QByteArray& field) const
{
    const int i = IndexOf(table);
    return i >= 0 && Lines[static_cast<size_t>(i)].Table && Lines[static_cast<size_t>(i)].Table->FieldExists(field);
}

// ---------------------------------------------------------------- connection

TMysqlCustom::TMysqlCustom() = default;

TMysqlCustom::~TMysqlCustom() { D_isconnect(); }

const QString TMysqlCustom::kStoppedText = QStringLiteral("Stopped while waiting for the server");
const QString TMysqlCustom::kMayStillRunText =
    QStringLiteral("The change may still be carried out when the server answers again.");

// Leaves the object without a handle, ready for a new init. fNonblocking goes with the handle
// because the option is set per handle, and SendWaiting must set it again on the next one. When
// the library is already unloaded the pointer is dropped without a call, as no close function is
// bound any more.
void TMysqlCustom::CloseHandle()
{
    if (fHandle && MysqlLibraryLoaded())
        MysqlApi().close(fHandle);
    fHandle = nullptr;
    fHandleConnected = false;
    fNonblocking = false;
}

bool TMysqlCustom::RefusedWhileWaiting()
{
    // A call from a window event that the wait lets through: the handle is
    // in the middle of the statement waited for.
    if (!fWaiting)
        return false;
    LastError = kOutOfSync;
    LastErrorStr = QStringLiteral("The connection is waiting for the server");
    return true;
}

// Opens a fresh connection and drops the one before it. The login data are stored first, so
// Reconnect can repeat the call from the members even after a failure. fHandleConnected becomes
// true at the very end, once the session's sql mode is settled; until then Escape uses the
// detached function. No database is selected here.
bool TMysqlCustom::Connect(const QString& Nick, const QString& Host, const QString& User, const QString& Password,
                           int Port)
{
    if (RefusedWhileWaiting())
        return false;
    fNick = Nick;
    fHost = ToAnsi(Host);
    fUser = ToAnsi(User);
    fPassword = ToAnsi(Password);
    fPort = Port;
    fConnectedToDB = false;
    const TMysqlApi& api = MysqlApi();
    CloseHandle();
    fHandle = api.init(nullptr);
    // The reason stays in LastErrorStr, as the client's would.
    if (!fHandle) {
        LastErrorStr = QStringLiteral("Init LibmySQL failed");
        ShowError(LastErrorStr);
        return false;
    }
    if (Host.trimmed().isEmpty() || User.trimmed().isEmpty()) {
        LastErrorStr = QStringLiteral("Host and User Name are to be");
        ShowError(LastErrorStr);
        return false;
    }
    // The client library takes the name localhost as a request for the Unix socket; the address
    // makes it use TCP and the given port.
    const QByteArray host =
        Host.trimmed().compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0 ? QByteArray("127.0.0.1") : fHost;
    // Connector/C would default to utf8mb4, which refuses the Windows-1252
    // bytes the program sends.
    api.options(fHandle, MYSQL_SET_CHARSET_NAME, "latin1");
    // Without them a server that accepts and never answers holds the
    // program for as long as it stays so.
    if (ConnectTimeout > 0)
        api.options(fHandle, MYSQL_OPT_CONNECT_TIMEOUT, &ConnectTimeout);
    if (ReadTimeout > 0) {
        api.options(fHandle, MYSQL_OPT_READ_TIMEOUT, &ReadTimeout);
        api.options(fHandle, MYSQL_OPT_WRITE_TIMEOUT, &ReadTimeout);
    }
    if (!api.real_connect(fHandle, host.constData(), fUser.constData(), fPassword.constData(), nullptr,
                          static_cast<unsigned>(Port), nullptr, 0)) {
        TakeError();
        ShowError(LastErrorStr);
        CloseHandle();
        return false;
    }
    if (!UseSessionSqlMode()) {
        TakeError();
        ShowError(LastErrorStr);
        CloseHandle();
        return false;
    }
    fHandleConnected = true;
    return true;
}

bool TMysqlCustom::Connect(const QString& Nick, const QString& Host, const QString& Port, const QString& User,
                           const QString& Password)
{
    bool ok = false;
    const int port = Port.trimmed().toInt(&ok);
    if (!ok)
        throw Exception(QStringLiteral("'%1' is not a valid integer value").arg(Port).toStdString());
    return Connect(Nick, Host, User, Password, port);
}

// Resolves the nickname through the registry, connects and selects the database it names. An
// unknown nickname returns false and leaves the present connection alone. A nickname without a
// database part ends with a connection and no database, which still counts as success.
bool TMysqlCustom::Connect(const QString& Nick)
{
    if (!Servers)
        return false;
    QString host, port, user, password, database;
    if (!Servers->GetParameters(Nick, host, port, user, password, database))
        return false;
    // Reused when the nickname is the same and ConnectedToDB, which pings the server, holds. A
    // nickname that names no database connects again unless one was selected since.
    if (fNick == Nick && ConnectedToDB())
        return true;
    if (!Connect(Nick, host, port, user, password))
        return false;
    if (!database.isEmpty()) {
        SetDBName(ToAnsi(database));
        return ConnectedToDB();
    }
    return true;
}

// Restores the connection with the stored login and selects the earlier database again. It returns
// true at once when the connection still answers, which is how Execute gets its second try on a
// live connection. An empty nickname keeps it from opening a new one; TServerProbe and ScanLogins
// connect that way.
bool TMysqlCustom::Reconnect()
{
    // Inside a transaction a new connection would run the rest of it in
    // autocommit: the server has already rolled the first part back.
    if (fWaiting || Connected() || fNick.isEmpty() || fTransactionCount > 0)
        return !fWaiting && Connected();
    const QByteArray db = fDBName;
    // While the server is away the database is kept: the attempt after it
    // is back must select it again.
    if (!Connect(fNick, FromAnsi(fHost), FromAnsi(fUser), FromAnsi(fPassword), fPort))
        return false;
    fDBName.clear();
    if (!db.isEmpty()) {
        const TMysqlApi& api = MysqlApi();
        if (api.select_db(fHandle, db.constData()) != 0) {
            TakeError();
            ShowError(QStringLiteral("%1 %2").arg(LastError).arg(LastErrorStr));
            return false;
        }
        fDBName = db;
        fConnectedToDB = true;
        // A cache dropped with the old connection would make every table look missing.
        if (!fTables)
            BuildTableCache();
    }
    return true;
}

// Keeps fDBName and the login data, so a later statement can bring the connection and its database
// back through Reconnect.
void TMysqlCustom::D_isconnect()
{
    fConnectedToDB = false;
    CloseHandle();
    fTables.reset();
}

bool TMysqlCustom::Connected()
{
    if (!fHandle || !fHandleConnected)
        return false;
    // A ping now would go out in the middle of the statement waited for.
    if (fWaiting)
        return true;
    return MysqlApi().ping(fHandle) == 0;
}

bool TMysqlCustom::ConnectedToDB() { return Connected() && fConnectedToDB; }

bool TMysqlCustom::ConnectedToDBMessage()
{
    const bool ok = ConnectedToDB();
    if (!ok)
        ShowError(QStringLiteral("Not connected to a database"));
    return ok;
}

// Selects a database, rebuilds the table cache and calls AfterConnectDB. On failure the name ends
// up empty and ConnectedToDB false, which is how Connect learns the result. An empty name just
// forgets the present database.
void TMysqlCustom::SetDBName(const QByteArray& name)
{
    if (ConnectedToDB() && name == fDBName)
        return;
    fTables.reset();
    fDBName = name;
    fConnectedToDB = false;
    if (name.isEmpty())
        return;
    // fDBName is set already, so Reconnect selects this database itself; the select_db below then
    // repeats that, and it is the one that counts for a connection that was alive.
    if (!Connected())
        Reconnect();
    if (!fHandle) {
        fDBName.clear();
        return;
    }
    const TMysqlApi& api = MysqlApi();
    if (api.select_db(fHandle, name.constData()) != 0) {
        TakeError();
        fUi->Inform(LastErrorStr);
        fDBName.clear();
        return;
    }
    fDBName = name;
    fConnectedToDB = true;
    BuildTableCache();
    AfterConnectDBResult = AfterConnectDB(name);
}

// Reads the table names and then sends one DESCRIBE for each, so TableExists and FieldExists can
// answer from memory. Tables created afterwards are missing from the cache until it is built
// again.
void TMysqlCustom::BuildTableCache()
{
    fTables = std::make_unique<TTableList>();
    const TRows tables = Select(QByteArrayLiteral("show tables"));
    for (const TRow& row : tables)
        if (!row.isEmpty())
            fTables->Add(row[0]);
    // A table that cannot be described (a broken view) keeps no structure;
    // the others are still described.
    for (int n = 0; n < fTables->Count(); ++n) {
        TRows rows = Select("DESCRIBE " + QuoteIdentifier(fTables->RawName(n)));
        if (!rows.isEmpty())
            fTables->SetFieldList(n, std::move(rows));
    }
}

bool TMysqlCustom::AfterConnectDB(const QByteArray& DBName)
{
    Q_UNUSED(DBName);
    return true;
}

// ---------------------------------------------------------------- statements

void TMysqlCustom::TakeError()
{
    // With no handle the error stays as it was; Execute relies on this after a failed Reconnect,
    // whose reason would otherwise be lost.
    if (!fHandle)
        return;
    const TMysqlApi& api = MysqlApi();
    LastError = static_cast<int>(api.errno_(fHandle));
    LastErrorStr = FromAnsi(QByteArray(api.error(fHandle)));
}

// Reads the code from the handle, so it also works when IgnoreErrors kept Execute from filling
// LastError. No handle reads as a lost server.
unsigned TMysqlCustom::ClientErrno() const { return fHandle ? MysqlApi().errno_(fHandle) : kServerGone; }

void TMysqlCustom::LogFailure(const char* query, qint64 len)
{
    LogLine(QStringLiteral("%1 %2: %3").arg(LastError).arg(LastErrorStr, StatementForLog(query, len)));
}

// Clears the outcome of the wait before each statement. SendWaiting sets it, and Execute reads it
// to word the error and to decide on a second try.
bool TMysqlCustom::Send(const char* query, qint64 len)
{
    fStopped = false;
    fGaveUp = TGaveUp::No;
    fUnended = false;
    return SendWaiting(query, len);
}

// Sets the wait limit for its lifetime and then puts back the value it found, so scopes can be
// nested. 0 seconds becomes 1, because 0 in fLongWait means that no long wait is set.
TMysqlCustom::TLongWait::TLongWait(TMysqlCustom& c, unsigned Seconds) : fC(c), fBefore(c.fLongWait)
{
    fC.fLongWait = std::max(Seconds, 1u);
}

TMysqlCustom::TLongWait::~TLongWait() { fC.fLongWait = fBefore; }

namespace {

// A second, short connection to the server of a statement that another
// connection (thread id) waits for, on a thread of its own so the windows
// keep answering meanwhile. Kill ends that statement (KILL QUERY); else it
// asks whether the server answers and what the statement is doing there.
class TServerProbe {
public:
    struct TFinding {
        bool Answered = false; // the server answered, if only with a refusal
        bool Listed = true;    // the statement's connection is still there
        bool Killed = false;   // Kill: the server took the KILL QUERY
        bool Held = false;     // it waits for what another client holds
        QByteArray State;      // what the server says it is doing
    };

    TServerProbe(const QByteArray& host, const QByteArray& user, const QByteArray& password, int port,
                 unsigned long thread, unsigned timeout, bool kill)
    {
        // The thread gets copies of what it needs and shares just TState with the object, so it
        // may outlive the probe and the connection that started it.
        fThread = std::thread([=, state = fState] {
            TFinding f;
            {
                // Declared before c, so the connection is closed while the library is still held.
                TMysqlLibraryHold hold;
                TMysqlCustom c;
                c.IgnoreErrors = true;
                c.ConnectTimeout = timeout;
                c.ReadTimeout = timeout;
                // Off: a wait in here then starts no probe of its own and gives up after
                // ReadTimeout.
                c.WaitWhileAnswering = false;
                const QByteArray id = QByteArray::number(static_cast<qulonglong>(thread));
                if (hold.Held() &&
                    c.Connect(QString(), FromAnsi(host), FromAnsi(user), FromAnsi(password), port)) {
                    f.Answered = true;
                    if (kill) {
                        f.Killed = c.MysqlQuery("KILL QUERY " + id);
                    } else {
                        const TRows rows =
                            c.Select("SELECT STATE FROM information_schema.PROCESSLIST WHERE ID=" + id);
                        f.Listed = c.LastError != 0 || !rows.isEmpty();
                        f.State = rows.value(0).value(0);
                        // Row locks show only here, and only to a login that may see the process list.
                        const TRows trx = c.Select("SELECT trx_state FROM information_schema.INNODB_TRX WHERE "
                                                   "trx_mysql_thread_id=" +
                                                   id);
                        f.Held = f.State.toLower().contains("lock") ||
                                 trx.value(0).value(0).toUpper() == "LOCK WAIT";
                    }
                } else {
                    // A refusal of the server's own (too many connections, a
                    // login refused) is an answer too.
                    f.Answered = c.LastError > 0 && c.LastError < 2000;
                }
            }
            // Published after the inner block, when the probe's connection is closed. SendWaiting
            // takes Done of a kill as the sign that it can no longer hit the next statement.
            std::lock_guard<std::mutex> g(state->Lock);
            state->Found = f;
            state->Done = true;
        });
    }
    ~TServerProbe()
    {
        // A kill is waited for, so it goes no further than its statement; a
        // look that is no longer needed ends on its own.
        if (fThread.joinable())
            fThread.detach();
    }
    TServerProbe(const TServerProbe&) = delete;
    TServerProbe& operator=(const TServerProbe&) = delete;

    bool Done() const
    {
        std::lock_guard<std::mutex> g(fState->Lock);
        return fState->Done;
    }
    TFinding Found() const
    {
        std::lock_guard<std::mutex> g(fState->Lock);
        return fState->Found;
    }
    void Join()
    {
        if (fThread.joinable())
            fThread.join();
    }

private:
    struct TState {
        std::mutex Lock;
        bool Done = false;
        TFinding Found;
    };
    std::shared_ptr<TState> fState = std::make_shared<TState>();
    std::thread fThread;
};

// What the delegate is told while a statement waits.
QString WaitText(const std::optional<TServerProbe::TFinding>& f)
{
    if (!f)
        return QStringLiteral("Waiting for the server");
    const QString state = FromAnsi(f->State).trimmed();
    if (f->Held)
        return state.isEmpty() ? QStringLiteral("Another client holds the data")
                               : QStringLiteral("Another client holds the data: %1").arg(state);
    return state.isEmpty() ? QStringLiteral("The server is still working on it")
                           : QStringLiteral("The server is still working on it: %1").arg(state);
}

// What the client library waits for, as poll events.
constexpr std::pair<int, short> kWaitEvents[] = {
    {MYSQL_WAIT_READ, POLLIN}, {MYSQL_WAIT_WRITE, POLLOUT}, {MYSQL_WAIT_EXCEPT, POLLPRI}};

short PollEvents(int status)
{
    short events = 0;
    for (const auto& [wait, event] : kWaitEvents)
        if (status & wait)
            events |= event;
    return events;
}

// Turns what poll reported back into the bits that real_query_cont expects. With POLLHUP alone, a
// statement waiting to read gets MYSQL_WAIT_READ, and the library's own read then meets the lost
// connection. 0 means that nothing happened in this slice.
int WaitEvents(int status, short revents)
{
    int ready = 0;
    for (const auto& [wait, event] : kWaitEvents)
        if (revents & event)
            ready |= wait;
    // A closed or broken socket: the library finds out by trying.
    if (revents & (POLLERR | POLLHUP | POLLNVAL))
        ready |= status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE);
    return ready;
}

} // namespace

// Seconds a statement may wait before it is ended, 0 for no limit. A connection that does not look
// after its statement, such as a probe's, uses plain ReadTimeout; an open TLongWait comes next;
// otherwise the larger of ReadTimeout and kHeldWaitSeconds holds, so a short ReadTimeout does not
// cut off a statement on a server that still answers.
unsigned TMysqlCustom::HeldLimit() const
{
    if (!WaitWhileAnswering)
        return ReadTimeout;
    if (fLongWait > 0)
        return fLongWait;
    return ReadTimeout == 0 ? 0 : std::max(ReadTimeout, kHeldWaitSeconds);
}

// Starts the statement without blocking and drives it in slices: poll the socket, feed the
// library, and in a slice without traffic check on the server and the user. A stop or the limit
// sends a KILL QUERY through a second connection and keeps polling for the statement's end; a
// server that does not answer, or a kill that fails, makes the library drop the connection. True
// means that the statement succeeded; otherwise fStopped, fGaveUp and fUnended say how the wait
// ended.
bool TMysqlCustom::SendWaiting(const char* query, qint64 len)
{
    const TMysqlApi& api = MysqlApi();
    if (!fNonblocking) {
        // When the option cannot be set, the statement is sent in the blocking way, and neither a
        // stop nor a probe takes part.
        if (api.options(fHandle, MYSQL_OPT_NONBLOCK, nullptr) != 0)
            return api.real_query(fHandle, query, static_cast<unsigned long>(len)) == 0;
        fNonblocking = true;
    }
    // Marks the connection as busy and clears the mark on every way out, exceptions included.
    // RefusedWhileWaiting reads it to turn away calls that arrive meanwhile.
    struct TWaiting {
        bool& flag;
        explicit TWaiting(bool& f) : flag(f) { flag = true; }
        ~TWaiting() { flag = false; }
    } waiting(fWaiting);
    QElapsedTimer clock;
    clock.start();
    const qint64 limit = qint64{HeldLimit()} * 1000;
    // Whether the server still answers is asked every read timeout; the first
    // time early enough that a server which does not answer is known by then.
    const qint64 lookEvery = qint64{ReadTimeout} * 1000;
    // With ReadTimeout 30 and ConnectTimeout 10 the first look starts after 20 s; its connection
    // attempt may take 10 s, so a silent server is known at about 30 s. The lower bound applies
    // when the two timeouts are close together, and -1 means no looks at all.
    qint64 nextLook = lookEvery > 0 && WaitWhileAnswering
                          ? std::max(lookEvery - qint64{ConnectTimeout} * 1000, qint64{kMomentMs} / 2)
                          : -1;
    const unsigned probeTimeout = std::max(ConnectTimeout, 1u);
    const unsigned long thread = api.thread_id(fHandle);
    const auto newProbe = [&](bool kill) {
        return std::make_unique<TServerProbe>(fHost, fUser, fPassword, fPort, thread, probeTimeout, kill);
    };
    std::unique_ptr<TServerProbe> look, kill;
    std::optional<TServerProbe::TFinding> found;
    QElapsedTimer sinceKill;
    QString told;
    fWaitFound.clear();

    int result = 0;
    int status = api.real_query_start(&result, fHandle, query, static_cast<unsigned long>(len));
    while (status != 0) {
        pollfd p{api.get_socket(fHandle), PollEvents(status), 0};
        const int n = ::poll(&p, 1, kWaitSliceMs);
        if (n < 0 && errno == EINTR)
            continue;
        // A slice that ran out and a poll error both give 0 and lead to the checks below; while
        // data flow, the checks are skipped.
        int ready = n > 0 ? WaitEvents(status, p.revents) : 0;
        if (ready == 0) {
            const qint64 t = clock.elapsed();
            bool giveUp = false;
            if (look && look->Done()) {
                const TServerProbe::TFinding f = look->Found();
                look.reset();
                if (!f.Answered || !f.Listed) {
                    // Nothing answers for the statement: the library drops the connection.
                    fGaveUp = TGaveUp::NoAnswer;
                    // No answer leaves Listed at its default true, so the statement may still run
                    // there. When the connection is no longer listed, nothing is left that could
                    // run.
                    fUnended = f.Listed;
                    giveUp = true;
                } else {
                    found = f;
                    nextLook = t + lookEvery;
                }
            }
            // One look at a time, and none once a kill is on its way. The next one is due
            // lookEvery after the last finding came in, so looks do not pile up on a slow server.
            if (!look && !kill && nextLook >= 0 && t >= nextLook)
                look = newProbe(false);
            // A short statement ends without a message; from kMomentMs on the delegate hears of
            // each change of the text, not of each slice.
            if (t >= kMomentMs || !told.isEmpty()) {
                const QString text = WaitText(found);
                if (text != told)
                    fUi->Waiting(told = text);
            }
            if (giveUp) {
                // Nothing answers: neither a stop nor a kill would reach it.
            } else if (!kill) {
                if (!fUi->KeepWaiting()) {
                    fStopped = true;
                    fGaveUp = TGaveUp::Stopped;
                } else if (limit > 0 && t >= limit) {
                    if (!WaitWhileAnswering) {
                        // Given up unasked: it may still be carried out there.
                        fGaveUp = TGaveUp::NoAnswer;
                        fUnended = true;
                        giveUp = true;
                    } else {
                        fGaveUp = TGaveUp::Limit;
                    }
                }
                if (fGaveUp == TGaveUp::Stopped || fGaveUp == TGaveUp::Limit) {
                    // Ended on the server before it is reported: what the
                    // window then says is what the server holds.
                    look.reset();
                    kill = newProbe(true);
                    sinceKill.start();
                }
            } else {
                fUi->KeepWaiting();
                // A kill that could not reach the server, or that the
                // statement did not heed in time: the library drops the
                // connection, and the statement may still be carried out.
                if (kill->Done() && (!kill->Found().Killed || sinceKill.elapsed() >= qint64{probeTimeout} * 1000)) {
                    fUnended = true;
                    giveUp = true;
                }
            }
            if (!giveUp)
                continue;
            // Tells the library that its wait has timed out; it then fails the statement, and the
            // loop comes to its end.
            ready = MYSQL_WAIT_TIMEOUT;
        }
        status = api.real_query_cont(&result, fHandle, ready);
    }
    // The kill goes no further than this statement: the next one must not
    // meet it.
    if (kill) {
        while (!kill->Done()) {
            fUi->KeepWaiting();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill->Join();
    }
    if (found)
        fWaitFound = WaitText(found);
    if (!told.isEmpty())
        fUi->Waiting(QString());
    if (result == 0) {
        // Done after all: a stop or a limit that came too late changed nothing.
        fStopped = false;
        fGaveUp = TGaveUp::No;
        fUnended = false;
    }
    if (!told.isEmpty())
        WaitOver();
    return result == 0;
}

// Reads off the results left over from a statement; without this the library refuses the next one
// as out of sync. next_result gives 0 while there is another result, -1 at the end and a positive
// value on an error, so the loop ends on both.
void TMysqlCustom::DrainResults()
{
    if (!fHandle)
        return;
    const TMysqlApi& api = MysqlApi();
    while (api.next_result(fHandle) == 0)
        if (MYSQL_RES* r = api.store_result(fHandle))
            api.free_result(r);
}

// Marks the transaction as lost and keeps the reason, so that Execute refuses later statements
// with it until the outermost level ends. Rollback passes error 0 when an inner level gave up, and
// the outermost Rollback knows that case by it.
void TMysqlCustom::BreakTransaction(int error, const QString& text)
{
    fTransactionBroken = true;
    fBrokenError = error;
    fBrokenText = text;
    // A dead connection is dropped now; after Rollback the next statement
    // connects afresh.
    if (ConnectionLost(error))
        CloseHandle();
}

// Goes past Execute: no reconnect, no second try, no change to LastError. Connect and Execute need
// that, since they use it while setting up or repairing a connection. No value means that the
// query failed or gave no row; a SQL NULL gives an empty value.
std::optional<QByteArray> TMysqlCustom::DirectValue(const QByteArray& query)
{
    if (!fHandle || !Send(query.constData(), query.size()))
        return std::nullopt;
    const TMysqlApi& api = MysqlApi();
    std::optional<QByteArray> value;
    if (MYSQL_RES* r = api.store_result(fHandle)) {
        if (MYSQL_ROW row = api.fetch_row(r))
            value = row[0] ? QByteArray(row[0]) : QByteArray();
        api.free_result(r);
    }
    DrainResults();
    return value;
}

qint64 TMysqlCustom::ServerMaxPacket()
{
    return DirectValue(QByteArrayLiteral("SELECT @@max_allowed_packet")).value_or(QByteArray()).toLongLong();
}

// Drops the modes that change what quotes and backslashes mean and keeps the rest:
// "STRICT_TRANS_TABLES,ANSI_QUOTES" becomes "STRICT_TRANS_TABLES". ANSI and the modes named after
// other databases are combinations that include ANSI_QUOTES.
QByteArray TMysqlCustom::SessionSqlMode(const QByteArray& serverMode)
{
    static const QList<QByteArray> kRefused = {"NO_BACKSLASH_ESCAPES", "ANSI_QUOTES", "ANSI",   "DB2",
                                               "MAXDB",                "MSSQL",       "ORACLE", "POSTGRESQL"};
    QList<QByteArray> kept;
    for (const QByteArray& mode : serverMode.split(',')) {
        const QByteArray m = mode.trimmed().toUpper();
        if (!m.isEmpty() && !kRefused.contains(m))
            kept.append(m);
    }
    return kept.join(',');
}

bool TMysqlCustom::UseSessionSqlMode()
{
    // Literals go out in apostrophes with backslash escapes; a session that
    // read them otherwise would let quotes in data end them.
    const std::optional<QByteArray> mode = DirectValue(QByteArrayLiteral("SELECT @@SESSION.sql_mode"));
    if (!mode)
        return false;
    const QByteArray wanted = SessionSqlMode(*mode);
    if (wanted == *mode)
        return true;
    const QByteArray set = "SET SESSION sql_mode='" + wanted + '\'';
    return Send(set.constData(), set.size());
}

// The common path of MysqlQuery and Select, which fetch the result afterwards. Outside a
// transaction a failed statement is sent a second time, after Reconnect has checked or renewed the
// connection, unless the wait for it was given up. Inside one the failure is just reported, and a
// lost connection or a deadlock breaks the transaction. With IgnoreErrors the first failure of a
// sent statement returns false at once, without a second try and without filling LastError.
bool TMysqlCustom::Execute(const char* query, qint64 len)
{
    LastError = 0;
    LastErrorStr.clear();
    fLastOk = false;
    // Called for its exception: without the library the statement ends here, with fLastOk already
    // false.
    MysqlApi();
    if (RefusedWhileWaiting()) {
        if (!IgnoreErrors)
            LogFailure(query, len);
        return false;
    }
    // A stop goes with the statement it ended, also one that lost its
    // connection and left none to send the next one on.
    fStopped = false;
    const bool inTransaction = fTransactionCount > 0;
    // Sent now, the statement would run outside the transaction it belongs to and be committed by
    // itself.
    if (inTransaction && fTransactionBroken) {
        LastError = fBrokenError;
        LastErrorStr =
            QStringLiteral("Transaction broken (%1 %2); statement not sent").arg(fBrokenError).arg(fBrokenText);
        if (!IgnoreErrors)
            LogFailure(query, len);
        return false;
    }
    if (!fHandle) {
        if (inTransaction) {
            LastError = kServerGone;
            LastErrorStr = QStringLiteral("No connection inside a transaction");
            BreakTransaction(LastError, LastErrorStr);
            if (!IgnoreErrors)
                LogFailure(query, len);
            return false;
        }
        if (!Reconnect() || !fHandle) {
            if (LastError == 0) {
                LastError = kServerGone;
                LastErrorStr = QStringLiteral("Not connected");
            }
            return false;
        }
    }
    fMayStillRun = false;
    if (Send(query, len))
        return fLastOk = true;

    const TMysqlApi& api = MysqlApi();
    // Read before BreakTransaction, which may close the handle and lose the error with it.
    const int error = static_cast<int>(api.errno_(fHandle));
    // Inside a transaction only its COMMIT can still take effect: the
    // server rolls the rest back with the lost connection.
    fMayStillRun = fUnended && !inTransaction;
    if (inTransaction && BreaksTransaction(error))
        BreakTransaction(error, fStopped ? kStoppedText : FromAnsi(QByteArray(api.error(fHandle))));
    if (IgnoreErrors)
        return false;
    if (fHandle)
        TakeError();
    else {
        LastError = error;
        LastErrorStr = fBrokenText;
    }
    // To the library, a wait that was given up looks like a lost connection or an interrupted
    // query, so the texts here replace or extend its message with the cause.
    switch (fGaveUp) {
    case TGaveUp::Stopped:
        LastErrorStr = kStoppedText;
        break;
    case TGaveUp::Limit:
        LastErrorStr = QStringLiteral("Given up after %1 s.").arg(HeldLimit()) + QLatin1Char(' ') +
                       (fWaitFound.isEmpty() ? QStringLiteral("Waiting for the server") : fWaitFound);
        break;
    case TGaveUp::NoAnswer:
        LastErrorStr += QStringLiteral(" (no answer within %1 s)").arg(ReadTimeout);
        break;
    case TGaveUp::No:
        break;
    }
    if (inTransaction) {
        if (fGaveUp == TGaveUp::No && (ConnectionLost(error) || error == kPacketTooLarge) && len > kLargeStatement)
            LastErrorStr += QStringLiteral(" (a statement of %1 bytes may be larger than the server's "
                                           "max_allowed_packet)")
                                .arg(len);
        LogFailure(query, len);
        return false;
    }
    LogFailure(query, len);
    // What was given up (stopped, waited for too long, or the server did not
    // answer) is not sent again: it has been ended there, or may still be
    // carried out, and would be done twice.
    if (fGaveUp != TGaveUp::No)
        return false;
    const bool lost = ConnectionLost(error) || error == kPacketTooLarge;
    // Also true when the old connection still answers, so other errors get their second try
    // without a new connection.
    if (Reconnect()) {
        if (lost) {
            // An oversized statement drops the connection instead of
            // failing clearly; sending it again would drop it again.
            const qint64 maxPacket = ServerMaxPacket();
            // A statement of 20000000 bytes against a limit of 16777216 ends here. A maxPacket of
            // 0 means unknown and leads on to the second try.
            if (maxPacket > 0 && len >= maxPacket) {
                // Set again because Reconnect may have run statements of its own, and Execute
                // clears LastError for each.
                LastError = error;
                LastErrorStr = QStringLiteral("The statement of %1 bytes is larger than the server accepts "
                                              "(max_allowed_packet = %2 bytes)")
                                   .arg(len)
                                   .arg(maxPacket);
                LogFailure(query, len);
                return false;
            }
        }
        if (Send(query, len))
            return fLastOk = true;
        fMayStillRun = fUnended;
    }
    TakeError();
    LogFailure(query, len);
    return false;
}

// Sends once, with no reconnect, no second try and no test for a broken transaction, and writes no
// log line; the reason for a failure is left in LastError and LastErrorStr. CreateListTable turns
// it into an exception.
bool TMysqlCustom::SendDirect(const QByteArray& query)
{
    LastError = 0;
    LastErrorStr.clear();
    fLastOk = false;
    MysqlApi();
    if (RefusedWhileWaiting())
        return false;
    fStopped = false;
    fMayStillRun = false;
    if (!fHandle || !Send(query.constData(), query.size())) {
        if (fHandle)
            TakeError();
        else {
            LastError = kServerGone;
            LastErrorStr = QStringLiteral("Not connected");
        }
        if (fStopped)
            LastErrorStr = kStoppedText;
        fMayStillRun = fUnended;
        return false;
    }
    if (MYSQL_RES* r = MysqlApi().store_result(fHandle))
        MysqlApi().free_result(r);
    DrainResults();
    return fLastOk = true;
}

bool TMysqlCustom::MysqlQuery(const QByteArray& query) { return MysqlQuery(query.constData(), query.size()); }

bool TMysqlCustom::MysqlQuery(const char* query, qint64 len)
{
    if (!Execute(query, len))
        return false;
    // A statement that returns rows would leave the connection out of step.
    const TMysqlApi& api = MysqlApi();
    if (MYSQL_RES* r = api.store_result(fHandle))
        api.free_result(r);
    DrainResults();
    return true;
}

// Runs the query and copies all rows into memory. An empty result may mean no rows or a failure;
// fLastOk tells them apart. Values keep their bytes, zero bytes included, and a SQL NULL becomes a
// null QByteArray. With no rows FieldList is left as the caller passed it.
TRows TMysqlCustom::Select(const QByteArray& query, TFieldList* FieldList)
{
    TRows result;
    if (!Execute(query.constData(), query.size()))
        return result;
    const TMysqlApi& api = MysqlApi();
    // Frees the result and then drains the rest on every way out. TakeError below runs before
    // that, because the calls made in draining may overwrite the error on the handle.
    struct TResultGuard {
        TMysqlCustom* self;
        MYSQL_RES* res;
        ~TResultGuard()
        {
            if (res)
                MysqlApi().free_result(res);
            self->DrainResults();
        }
    } guard{this, api.store_result(fHandle)};
    if (!guard.res) {
        // store_result gives null both for a statement without a result set and for a failure
        // while reading; the error number decides.
        if (api.errno_(fHandle) != 0) {
            fLastOk = false;
            TakeError();
            if (!IgnoreErrors)
                LogFailure(query.constData(), query.size());
        }
        return result;
    }
    const auto rows = api.num_rows(guard.res);
    const unsigned fields = api.num_fields(guard.res);
    if (rows == 0)
        return result;
    if (FieldList) {
        FieldList->Clear();
        for (unsigned i = 0; i < fields; ++i) {
            const MYSQL_FIELD* f = api.fetch_field_direct(guard.res, i);
            FieldList->Add(FromAnsi(f->name, f->name_length), FieldTypeOf(f->type));
        }
    }
    result.reserve(static_cast<qsizetype>(rows));
    while (MYSQL_ROW row = api.fetch_row(guard.res)) {
        // The lengths belong to the row fetched last, so they are read again for each one. A blob
        // may hold zero bytes, so its length cannot be found from the data.
        const unsigned long* lengths = api.fetch_lengths(guard.res);
        TRow r;
        r.reserve(fields);
        for (unsigned i = 0; i < fields; ++i)
            r.append(row[i] ? QByteArray(row[i], static_cast<qsizetype>(lengths[i])) : QByteArray());
        result.append(std::move(r));
    }
    return result;
}

TRows TMysqlCustom::Select(const QByteArray& Table, const QByteArray& Fields, const QByteArray& Where)
{
    QByteArray q = "SELECT " + Fields + " FROM " + Table;
    if (!Where.isEmpty())
        q += " WHERE " + Where;
    return Select(q);
}

int TMysqlCustom::SelectCount(const QByteArray& Table, const QByteArray& where)
{
    return ToInt(FirstValue(Select(Table, "count(*)", where)));
}

// 0 when the last statement failed or made no new id. A Select or MysqlQuery in between changes
// the answer, so it has to be read right after the INSERT.
int TMysqlCustom::LastInsertId()
{
    if (!fHandle || !fLastOk)
        return 0;
    return static_cast<int>(MysqlApi().insert_id(fHandle));
}

// ---------------------------------------------------------------- transactions

bool TMysqlCustom::StartTransaction()
{
    // Nested calls just count: after two starts the first Commit lowers the counter from 2 to 1,
    // and the second sends COMMIT. The level is counted even when the start failed, so the caller
    // owes a Commit or Rollback in either case.
    bool ok = !fTransactionBroken;
    if (fTransactionCount <= 0) {
        fTransactionCount = 0;
        fTransactionBroken = false;
        ok = MysqlQuery(QByteArrayLiteral("START TRANSACTION"));
        // Without a transaction the statements would commit one by one while
        // the caller believes they can still be rolled back.
        if (!ok)
            BreakTransaction(LastError != 0 ? LastError : static_cast<int>(ClientErrno()), LastErrorStr);
    }
    ++fTransactionCount;
    return ok;
}

bool TMysqlCustom::Commit()
{
    if (fTransactionCount <= 0)
        return true;
    if (fTransactionCount > 1) {
        --fTransactionCount;
        return !fTransactionBroken;
    }
    // The reason is copied first, because Rollback may send a statement, which clears LastError;
    // the caller should get the error that broke the transaction.
    if (fTransactionBroken) {
        const int error = fBrokenError;
        const QString text = fBrokenText;
        Rollback();
        LastError = error;
        LastErrorStr = QStringLiteral("Transaction broken (%1 %2); nothing committed").arg(error).arg(text);
        if (!IgnoreErrors)
            LogLine(QStringLiteral("%1 %2").arg(LastError).arg(LastErrorStr));
        return false;
    }
    const bool ok = MysqlQuery(QByteArrayLiteral("COMMIT"));
    // A COMMIT given up on a server that did not answer may still be
    // carried out there.
    fMayStillRun = !ok && fUnended;
    // The level ends even when COMMIT failed, so no Rollback is owed after it.
    fTransactionCount = 0;
    fTransactionBroken = false;
    return ok;
}

bool TMysqlCustom::Rollback()
{
    if (fTransactionCount <= 0)
        return true;
    if (fTransactionCount > 1) {
        // An inner level gave up: the whole transaction is gone, and the outer
        // levels must not go on in autocommit nor commit as if nothing happened.
        bool ok = true;
        if (!fTransactionBroken) {
            ok = fHandle ? MysqlQuery(QByteArrayLiteral("ROLLBACK")) : true;
            BreakTransaction(0, QStringLiteral("rolled back by an inner level"));
        }
        --fTransactionCount;
        return ok;
    }
    const bool wasBroken = fTransactionBroken;
    // Cleared before ROLLBACK is sent, because Execute refuses statements while the flag is set.
    fTransactionBroken = false;
    if (wasBroken && fBrokenError == 0) {
        // Rolled back already by an inner level.
        fTransactionCount = 0;
        return true;
    }
    // Without a connection the server has rolled back already.
    const bool ok = fHandle ? MysqlQuery(QByteArrayLiteral("ROLLBACK")) : true;
    fTransactionCount = 0;
    fTransactionBroken = false;
    return ok;
}

// ---------------------------------------------------------------- escaping

namespace {

// out, written by an escape function that returned n, cut to its length.
QByteArray EscapedPart(QByteArray out, unsigned long n)
{
    // The escape functions report a failure as -1 in an unsigned long; that becomes an empty value
    // instead of a huge length.
    out.truncate(n == static_cast<unsigned long>(-1) ? 0 : static_cast<qsizetype>(n));
    return out;
}

} // namespace

// Escapes for use between apostrophes but adds none itself; Quote does. With a connection it goes
// by that connection's character set and status, without one EscapeDetached does the work.
QByteArray TMysqlCustom::Escape(const char* src, qint64 size)
{
    const TMysqlApi& api = MysqlApi();
    if (size <= 0)
        return QByteArray();
    if (!fHandleConnected)
        return EscapeDetached(QByteArray::fromRawData(src, size));
    // Each byte can become two, and the function writes a zero at the end: 3 bytes need up to 7.
    QByteArray out(2 * size + 1, Qt::Uninitialized);
    const unsigned long n = api.real_escape_string(fHandle, out.data(), src, static_cast<unsigned long>(size));
    return EscapedPart(std::move(out), n);
}

// Needs the loaded library but no connection. Its backslash escapes fit the sessions opened here
// because UseSessionSqlMode drops NO_BACKSLASH_ESCAPES.
QByteArray TMysqlCustom::EscapeDetached(const QByteArray& src)
{
    const TMysqlApi& api = MysqlApi();
    if (src.isEmpty())
        return QByteArray();
    QByteArray out(2 * src.size() + 1, Qt::Uninitialized);
    const unsigned long n = api.escape_string(out.data(), src.constData(), static_cast<unsigned long>(src.size()));
    return EscapedPart(std::move(out), n);
}

// False just when the connected server reports that backslashes are plain characters, since Escape
// then doubles apostrophes instead of writing backslashes as EscapeDetached does.
bool TMysqlCustom::EscapesAsDetached() const
{
    return !fHandleConnected || !(fHandle->server_status & SERVER_STATUS_NO_BACKSLASH_ESCAPES);
}

QByteArray TMysqlCustom::Quote(const QByteArray& str) { return '\'' + EscapeString(str) + '\''; }

QByteArray TMysqlCustom::EscapeString(const QByteArray& str) { return Escape(str.constData(), str.size()); }

QByteArray TMysqlCustom::MakeBlob(const char* src, qint64 size) { return Escape(src, size); }

QByteArray TMysqlCustom::ImageToString(const QImage& src)
{
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    if (!src.isNull())
        src.save(&b, "BMP");
    return MakeBlob(b.data());
}

QByteArray TMysqlCustom::ImageToPNGString(const QImage& src)
{
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    if (!src.isNull())
        src.save(&b, "PNG");
    return MakeBlob(b.data());
}

std::unique_ptr<QBuffer> TMysqlCustom::BlobToStream(const QByteArray& src)
{
    auto b = std::make_unique<QBuffer>();
    b->setData(src);
    b->open(QIODevice::ReadOnly);
    return b;
}

// Three results to tell apart: a null pointer for no data, a null image for a kind other than BMP,
// PNG or JPG or for data that cannot be decoded, and otherwise the picture. The kind may have
// spaces around it or be in lower case.
std::unique_ptr<QImage> TMysqlCustom::BlobToBitmap(const QByteArray& kind, const QByteArray& data)
{
    if (data.isEmpty())
        return nullptr;
    const QByteArray k = kind.trimmed().toUpper();
    const char* format = k == "BMP" ? "BMP" : k == "PNG" ? "PNG" : k == "JPG" ? "JPG" : nullptr;
    auto image = std::make_unique<QImage>();
    if (format)
        image->loadFromData(data, format);
    return image;
}

// Accepts 1 to 80 bytes without control characters and without a space at the end. The cast
// matters for letters above 0x7F: as signed char they would be negative and count as control
// characters.
bool TMysqlCustom::ValidIdentifier(const QByteArray& name)
{
    if (name.isEmpty() || name.size() > 80 || name.endsWith(' '))
        return false;
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20)
            return false;
    return true;
}

// Doubling keeps a backtick part of the name: a`b goes out as `a``b`.
QByteArray TMysqlCustom::QuoteIdentifier(const QByteArray& name)
{
    QByteArray q = name;
    q.replace('`', "``");
    return '`' + q + '`';
}

// ---------------------------------------------------------------- hash tables

bool TMysqlCustom::HashCreate(const QByteArray& TableName, const QByteArray& AdditionalFields)
{
    QByteArray q = "create table if not exists " + TableName +
                   "(id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, name CHAR(80), hash CHAR(32), UNIQUE(hash), "
                   "data LONGBLOB";
    if (!AdditionalFields.isEmpty())
        q += ',' + AdditionalFields;
    q += ")ENGINE = INNODB;";
    return MysqlQuery(q);
}

int TMysqlCustom::HashIndexOf(const QByteArray& TableName, const QByteArray& Hash)
{
    if (Hash.isEmpty())
        return 0;
    return ToInt(FirstValue(Select("SELECT id FROM " + TableName + " WHERE hash=" + Quote(Hash))));
}

// Stores data once per hash: a row that exists already is returned as it is, with its name and
// data unchanged. Otherwise the new id comes back, or 0 when the INSERT failed, since LastInsertId
// looks at fLastOk.
int TMysqlCustom::HashSaveItem(const QByteArray& TableName, const QByteArray& name, const QByteArray& Hash,
                               const QByteArray& data, const QByteArray& AdditionalFields)
{
    if (const int id = HashIndexOf(TableName, Hash); id != 0)
        return id;
    QByteArray q = "INSERT INTO " + TableName + " SET name=" + Quote(name) + ",hash=" + Quote(Hash) + ",data='" +
                   MakeBlob(data) + '\'';
    if (!AdditionalFields.isEmpty())
        q += ',' + AdditionalFields;
    MysqlQuery(q);
    return LastInsertId();
}

int TMysqlCustom::HashIndexAndNamesOf(const QByteArray& TableName, const QByteArray& Hash, QStringList& List)
{
    if (Hash.isEmpty())
        return 0;
    const TRows rows = Select("SELECT id,name FROM " + TableName + " WHERE hash=" + Quote(Hash));
    List.clear();
    for (const TRow& row : rows)
        List.append(FromAnsi(row.value(1)));
    return ToInt(FirstValue(rows));
}

QByteArray TMysqlCustom::HashOfIndex(const QByteArray& TableName, int ID)
{
    return FirstValue(Select("SELECT hash FROM " + TableName + " WHERE id=" + QByteArray::number(ID)));
}

// The whole value is fetched and then cut, so size limits what is returned, not what is
// transferred; 0 or less returns all of it.
QByteArray TMysqlCustom::HashGetData(const QByteArray& TableName, int ID, qint64 size)
{
    QByteArray data = FirstValue(Select("SELECT data FROM " + TableName + " WHERE id=" + QByteArray::number(ID)));
    if (size > 0 && data.size() > size)
        data.truncate(size);
    return data;
}

// ---------------------------------------------------------------- name-list tables

bool TMysqlCustom::CreateListTable(const QByteArray& TableName, const QByteArray& AdditionalFields)
{
    if (!fHandle)
        return false;
    QByteArray q = "create table if not exists " + TableName +
                   "(id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, name CHAR(80) NOT NULL UNIQUE";
    if (!AdditionalFields.isEmpty())
        q += ',' + AdditionalFields;
    q += ")ENGINE = INNODB;";
    if (!SendDirect(q))
        throw Exception(LastErrorStr.toStdString());
    // In a new table this row normally gets id 1, the id that SaveListItem returns for an empty
    // name.
    SaveListItem(TableName, "NA");
    return true;
}

QString TMysqlCustom::UnmappableText(const QString& caption, const QString& text)
{
    const QString c = FirstUnmappable(text);
    if (c.isEmpty())
        return QString();
    return QStringLiteral("%1 contains \"%2\", which the database cannot store").arg(caption, c);
}

QString TMysqlCustom::UnstorableText(const QString& caption, const QString& text)
{
    if (QString why = UnmappableText(caption, text); !why.isEmpty())
        return why;
    if (text.trimmed().size() > kListNameLength)
        return QStringLiteral("%1 is longer than %2 characters").arg(caption).arg(kListNameLength);
    return QString();
}

// Returns the id of the name, storing it when it is new. INSERT IGNORE lets the unique key decide
// between new and known, so two clients can add the same name at once. 0 means not stored, -1 that
// no row was found.
int TMysqlCustom::SaveListItem(const QByteArray& TableName, const QByteArray& Item)
{
    if (!ConnectedToDB())
        return 0;
    const QByteArray name = Item.trimmed();
    if (name.isEmpty())
        return 1;
    // The server would cut the name to fit and file it under another name's id.
    if (name.size() > kListNameLength) {
        LastError = 0;
        LastErrorStr = QStringLiteral("Name longer than %1 characters refused for %2: %3")
                           .arg(kListNameLength)
                           .arg(FromAnsi(TableName), FromAnsi(name.left(kListNameLength)) + QStringLiteral("..."));
        if (!IgnoreErrors)
            ShowError(LastErrorStr);
        return 0;
    }
    if (!MysqlQuery("INSERT IGNORE INTO " + TableName + " SET name=" + Quote(name))) {
        // What the user stopped goes no further.
        if (fStopped)
            return 0;
        // A login that may only read still finds a name stored before; for
        // a new one the refusal is what the caller reports.
        const int error = LastError;
        const QString text = LastErrorStr;
        const int id = GetListId(TableName, name);
        if (id <= 0) {
            LastError = error;
            LastErrorStr = text;
        }
        return id;
    }
    // An INSERT IGNORE that added no row leaves the id at 0, which leads on to the lookup.
    if (const int id = LastInsertId(); id != 0)
        return id;
    // Stored already, perhaps by another client while this transaction
    // waited for its lock: a locking read sees that row, the transaction's
    // snapshot does not.
    const TRows rows = Select("SELECT id FROM " + TableName + " WHERE name=" + Quote(name) + " LOCK IN SHARE MODE");
    return rows.isEmpty() ? -1 : ToInt(FirstValue(rows));
}

// -1 stands for a missing name and for a failed query alike.
int TMysqlCustom::GetListId(const QByteArray& TableName, const QByteArray& fname)
{
    const TRows rows = Select(TableName, "id", "name=" + Quote(fname));
    if (rows.isEmpty())
        return -1;
    return ToInt(FirstValue(rows));
}

void TMysqlCustom::GetList(const QByteArray& TableName, TIdNameList& List, const QByteArray& where)
{
    QByteArray q = "SELECT id, name FROM " + TableName;
    if (!where.isEmpty())
        q += " WHERE " + where;
    q += " ORDER BY name";
    const TRows rows = Select(q);
    List.clear();
    for (const TRow& row : rows)
        List.append(TIdName{ToInt(row.value(0)), FromAnsi(row.value(1))});
}

void TMysqlCustom::GetListWithAll(const QByteArray& TableName, TIdNameList& List, const QByteArray& where)
{
    GetList(TableName, List, where);
    List.prepend(TIdName{0, QStringLiteral("All")});
}

QByteArray TMysqlCustom::GetName(const QByteArray& TableName, int id)
{
    const TRows rows = Select(TableName, "name", "id=" + QByteArray::number(id));
    return rows.isEmpty() ? QByteArray("NA") : FirstValue(rows);
}

QByteArray TMysqlCustom::GetId(const QByteArray& TableName, const QByteArray& aName)
{
    const TRows rows = Select(TableName, "id", "name=" + Quote(aName));
    return rows.isEmpty() ? QByteArray("-1") : FirstValue(rows);
}

// ---------------------------------------------------------------- information

void TMysqlCustom::GetDbList(QStringList& List)
{
    List.clear();
    if (!Connected())
        return;
    const TMysqlApi& api = MysqlApi();
    // Calls the library directly instead of using Select, so that a failure raises here and does
    // not look like an empty list.
    MYSQL_RES* r = api.list_dbs(fHandle, nullptr);
    if (!r) {
        TakeError();
        throw Exception(LastErrorStr.toStdString());
    }
    static const QByteArray hidden[] = {"mysql", "information_schema", "performance_schema", "sys", "sabrevo_info"};
    while (MYSQL_ROW row = api.fetch_row(r)) {
        const unsigned long* lengths = api.fetch_lengths(r);
        const QByteArray name = row[0] ? QByteArray(row[0], static_cast<qsizetype>(lengths[0])) : QByteArray();
        if (std::none_of(std::begin(hidden), std::end(hidden), [&](const QByteArray& h) { return SameAscii(h, name); }))
            List.append(FromAnsi(name));
    }
    api.free_result(r);
}

void TMysqlCustom::GetTableList(QStringList& List)
{
    List.clear();
    if (!ConnectedToDB())
        return;
    for (const TRow& row : Select(QByteArrayLiteral("show tables")))
        List.append(FromAnsi(row.value(0)));
}

// Compares here instead of in SQL, so a % or _ in the name is not taken as a LIKE pattern. ASCII
// case is ignored.
bool TMysqlCustom::DBExists(const QByteArray& dbname)
{
    if (!Connected())
        return false;
    const TRows rows = Select(QByteArrayLiteral("SHOW DATABASES"));
    return std::any_of(rows.begin(), rows.end(), [&](const TRow& r) { return SameAscii(r.value(0), dbname); });
}

// "1.2.3-log" gives 1, 2 and 3. Without a match the three values stay as the caller set them.
bool TMysqlCustom::GetVersion(int& v1, int& v2, int& v3)
{
    if (!Connected())
        return false;
    static const QRegularExpression re(QStringLiteral(R"((\d+)\.(\d+)\.(\d+))"));
    const QRegularExpressionMatch m = re.match(FromAnsi(FirstValue(Select(QByteArrayLiteral("SELECT VERSION()")))));
    if (!m.hasMatch())
        return false;
    v1 = m.captured(1).toInt();
    v2 = m.captured(2).toInt();
    v3 = m.captured(3).toInt();
    return true;
}

QString TMysqlCustom::GetServerInfo()
{
    if (!Connected())
        return QString();
    return QString::fromLatin1(MysqlApi().get_server_info(fHandle));
}

QString TMysqlCustom::ClientInfo() { return QString::fromLatin1(MysqlApi().get_client_info()); }

bool TMysqlCustom::Amazon() const { return FromAnsi(fHost).contains(QStringLiteral("amazon"), Qt::CaseInsensitive); }

bool TMysqlCustom::TableExists(const QString& tablename) const { return fTables && fTables->TableExists(tablename); }

bool TMysqlCustom::FieldExists(const QString& tablename, const QByteArray& fieldname)
{
    return ConnectedToDB() && fTables && fTables->FieldExists(tablename, fieldname);
}

// ================================================================ TServers

namespace {

bool SameCI(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

const QString kNoSelection = QStringLiteral("Click to select database");

// Serialises reload-change-save cycles of the programs sharing the file.
class TRegistryLock {
public:
    // Waits up to 10 s for the lock file beside the registry and raises when another program keeps
    // it. QLockFile frees it at the end of the scope.
    explicit TRegistryLock(const QString& fileName) : lock_(fileName + QStringLiteral(".lock"))
    {
        if (!lock_.tryLock(10000))
            throw Exception("Cannot lock \"" + QFileInfo(fileName).fileName().toStdString() + "\"");
    }

private:
    QLockFile lock_;
};

} // namespace

TServers::TServers(const QString& fileName) : fFileName(fileName) {}

TServers::TServers() : TServers(ServersFile) {}

// Waits for running scans, as they hold a pointer to this object. Results still queued for
// fMainThread are dropped when that object is destroyed, so RefreshDone is not called on a dead
// registry.
TServers::~TServers()
{
    // The tasks hand their results to this object.
    if (fPool)
        fPool->waitForDone();
}

// Identifies a version of the file by its time in nanoseconds, inode and size. A save through
// QSaveFile puts a new file in place, so the inode normally changes even when time and size do
// not. No value means an empty name or a file that stat cannot reach.
std::optional<TServers::TFileStamp> TServers::StampOf(const QString& fname)
{
    struct stat st {};
    if (fname.isEmpty() || ::stat(QFile::encodeName(fname).constData(), &st) != 0)
        return std::nullopt;
    return TFileStamp{static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                      static_cast<quint64>(st.st_ino), static_cast<qint64>(st.st_size)};
}

void TServers::Record() { fFileTime = StampOf(fFileName); }

void TServers::LoadFromStream(QIODevice& st)
{
    // What was read before damaged data stays, as the file's reader left it.
    TServersData data;
    struct TTakeOver {
        TServersData& from;
        TServersData& to;
        ~TTakeOver() { to = std::move(from); }
    } takeOver{data, fData};
    ReadServersStream(st, data);
}

void TServers::SaveToStream(QIODevice& st) const { WriteServersStream(st, fData); }

// A missing file is no error and leaves the data as they were. A damaged one is reported, keeps
// the entries read up to the damage and is remembered in fDamaged, so that the next save sets a
// copy aside first.
void TServers::LoadFromFile(const QString& fname)
{
    fFileName = fname;
    fDamaged.reset();
    if (!QFileInfo::exists(fname))
        return;
    try {
        QFile f(fname);
        if (!f.open(QIODevice::ReadOnly))
            throw Exception("Stream Read Error");
        LoadFromStream(f);
    } catch (const std::exception&) {
        // A selection read from damaged bytes may be any text.
        fData.Selected.clear();
        // Records the damaged version as seen, so ReloadUnlocked does not read the same bytes
        // again.
        Record();
        fDamaged = fFileTime;
        const QString text = QStringLiteral("Error reading \"%1\"").arg(QFileInfo(fname).fileName());
        ShowError(text);
        fUi->Inform(text);
        return;
    }
    Record();
}

// Writes through QSaveFile, which replaces the old file at commit, so a failure on the way leaves
// that one whole. The caller should hold the TRegistryLock, as Change and Migrate do.
void TServers::SaveToFile(const QString& fname)
{
    // True just while the file on disk is the damaged version seen earlier; another program may
    // have replaced it since.
    if (fDamaged && fname == fFileName && StampOf(fname) == fDamaged)
        if (const QString copy = KeepDamagedCopy(fname); !copy.isEmpty())
            fKept.append(KeptCopyText(fname, copy));
    fDamaged.reset();
    fFileName = fname;
    QSaveFile f(fname);
    const std::string error = "Cannot write \"" + QFileInfo(fname).fileName().toStdString() + "\"";
    if (!f.open(QIODevice::WriteOnly))
        throw Exception(error);
    // It holds passwords.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    SaveToStream(f);
    if (!f.commit())
        throw Exception(error);
    Record();
}

void TServers::ReloadIfChanged()
{
    TRegistryLock lock(fFileName);
    ReloadUnlocked();
}

// Takes over the hosts when another program has saved the file since. The selection stays this
// program's own, and nothing changes when the file is missing or has the known stamp. The caller
// holds the lock.
void TServers::ReloadUnlocked()
{
    const auto stamp = StampOf(fFileName);
    if (!stamp || stamp == fFileTime)
        return;
    TServers other(fFileName);
    try {
        QFile f(fFileName);
        if (!f.open(QIODevice::ReadOnly))
            throw Exception("Stream Read Error");
        other.LoadFromStream(f);
    } catch (const std::exception&) {
        // This object stays as it was; the next change tries again, and a
        // save keeps the file first.
        fDamaged = stamp;
        return;
    }
    fDamaged.reset();
    fData.Hosts = std::move(other.fData.Hosts);
    fFileTime = stamp;
}

// Brings a change to the file: lock, take in what others saved, change, and save when the callback
// returns true. Pointers and indexes into fData.Hosts from before the call may be void, since the
// reload can replace the list; look hosts up inside the callback, as Delete and StoreDBLists do.
void TServers::Change(const std::function<bool()>& change)
{
    {
        TRegistryLock lock(fFileName);
        ReloadUnlocked();
        if (change())
            SaveToFile(fFileName);
    }
    // Outside the block, so that messages to the user do not keep other programs from the file.
    TellKept();
}

void TServers::TellKept()
{
    const QStringList kept = std::exchange(fKept, QStringList());
    for (const QString& text : kept) {
        ShowWarning(text);
        fUi->Inform(text);
    }
}

TServers::THostLine* TServers::FindHost(const QString& Host, const QString& Port)
{
    const QString line = Host + QLatin1Char('=') + Port;
    for (THostLine& h : fData.Hosts)
        if (SameCI(h.Line(), line))
            return &h;
    return nullptr;
}

// Merges one login into the list without saving. A known user gets the new password, and the
// database is added when it is not there yet; a new host is accepted without a user. Host and port
// together identify a server, and names are compared without regard to case.
void TServers::AddUnsaved(const QString& Host, const QString& Port, const QString& User, const QString& Password,
                          const QString& Database)
{
    const QString host = Host.trimmed();
    const QString port = Port.trimmed();
    const QString user = User.trimmed();
    const QString db = Database.trimmed();
    if (host.isEmpty())
        return;
    const QString scrambled = ScramblePassword(Password);
    THostLine* h = FindHost(host, port);
    if (!h) {
        THostLine line{host, port, std::vector<TUserLine>{}};
        if (!user.isEmpty())
            line.Users->push_back(TUserLine{user, scrambled, db.isEmpty() ? QStringList() : QStringList{db}});
        fData.Hosts.push_back(std::move(line));
        SortServers(fData.Hosts);
        return;
    }
    if (!h->Users)
        h->Users.emplace();
    auto& users = *h->Users;
    auto u = std::find_if(users.begin(), users.end(), [&](const TUserLine& l) { return SameCI(l.User, user); });
    if (u == users.end()) {
        if (user.isEmpty())
            return;
        users.push_back(TUserLine{user, scrambled, QStringList()});
        // push_back may have moved the vector's contents, so the iterator is taken anew.
        u = users.end() - 1;
    } else {
        u->Scrambled = scrambled;
    }
    if (!db.isEmpty()) {
        if (!u->Databases)
            u->Databases.emplace();
        if (!u->Databases->contains(db, Qt::CaseInsensitive))
            u->Databases->append(db);
    }
    SortServers(fData.Hosts);
}

void TServers::Add(const QString& Host, const QString& Port, const QString& User, const QString& Password,
                   const QString& HostShortName, const QString& Database)
{
    Change([&] {
        if (!HostShortName.trimmed().isEmpty())
            if (const QString copy = TDNS::AddRecord(Host, HostShortName); !copy.isEmpty())
                fKept.append(KeptCopyText(HostsFile, copy));
        AddUnsaved(Host, Port, User, Password, Database);
        return true;
    });
}

void TServers::Add(const QString& Host, int Port, const QString& User, const QString& Password,
                   const QString& HostShortName)
{
    Add(Host, QString::number(Port), User, Password, HostShortName, QString());
}

// An empty User removes the host with all its logins; otherwise just that login goes, and the host
// stays even when none is left. The file is saved also when nothing matched.
void TServers::Delete(const QString& Host, const QString& Port, const QString& User)
{
    Change([&] {
        if (THostLine* h = FindHost(Host.trimmed(), Port.trimmed())) {
            if (User.isEmpty()) {
                fData.Hosts.erase(fData.Hosts.begin() + (h - fData.Hosts.data()));
            } else if (h->Users) {
                auto& users = *h->Users;
                users.erase(std::remove_if(users.begin(), users.end(),
                                           [&](const TUserLine& l) { return SameCI(l.User, User.trimmed()); }),
                            users.end());
            }
        }
        return true;
    });
}

void TServers::SetSelected(const QString& nick)
{
    Change([&] {
        fData.Selected = nick;
        return true;
    });
    emit SelectedChanged(fData.Selected);
}

QString TServers::SelectionText(const QString& nick) { return nick.isEmpty() ? kNoSelection : nick; }

// Port 0 stands for no explicit port and is left out: a host with the nickname lab gives lab:3307
// for port 3307 and just lab for port 0.
QString TServers::HostPort(const QString& Host, const QString& Port)
{
    const QString nick = TDNS::GetNick(Host);
    return Port == QLatin1String("0") ? nick : nick + QLatin1Char(':') + Port;
}

QString TServers::HostPortFull(const QString& Host, const QString& Port)
{
    return Port == QLatin1String("0") ? Host : Host + QLatin1Char(':') + Port;
}

QString TServers::HostPortFull(int i) const
{
    if (i < 0 || i >= Count())
        return QString();
    const THostLine& h = fData.Hosts[static_cast<size_t>(i)];
    return HostPortFull(h.Host, h.Port);
}

// Builds the text that GetParameters resolves: user reader and database plates on lab:3307 give
// /lab:3307/reader/plates. A database without a user is left out.
QString TServers::MakeNick(const QString& Host, const QString& Port, const QString& User, const QString& Database)
{
    QString nick = QLatin1Char('/') + HostPort(Host, Port);
    if (!User.isEmpty()) {
        nick += QLatin1Char('/') + User;
        if (!Database.isEmpty())
            nick += QLatin1Char('/') + Database;
    }
    return nick;
}

// Compares the nickname with each text this host can produce instead of splitting it at the
// slashes, so a slash inside a user or database name does no harm. The outputs are written on a
// match and untouched otherwise. A database matches just when it is recorded for the login.
bool TServers::Match(const THostLine& h, const QString& form, const QString& Nick, QString& Host, QString& Port,
                     QString& User, QString& Password, QString& Database) const
{
    const QString server = QLatin1Char('/') + form;
    if (Nick == server) {
        Host = h.Host;
        Port = h.Port;
        User.clear();
        Password.clear();
        Database.clear();
        return true;
    }
    if (!h.Users || !Nick.startsWith(server + QLatin1Char('/')))
        return false;
    for (const TUserLine& u : *h.Users) {
        const QString login = server + QLatin1Char('/') + u.User;
        if (Nick == login) {
            Host = h.Host;
            Port = h.Port;
            User = u.User;
            Password = UnscramblePassword(u.Scrambled);
            Database.clear();
            return true;
        }
        if (!u.Databases)
            continue;
        for (const QString& db : *u.Databases)
            if (Nick == login + QLatin1Char('/') + db) {
                Host = h.Host;
                Port = h.Port;
                User = u.User;
                Password = UnscramblePassword(u.Scrambled);
                Database = db;
                return true;
            }
    }
    return false;
}

// Tries the present nickname and the full host name of every server first; a host's other names
// come second, so an old name cannot hide a present one. Unlike FindHost, the comparison minds
// case.
bool TServers::GetParameters(const QString& Nick, QString& Host, QString& Port, QString& User, QString& Password,
                             QString& Database) const
{
    if (!Nick.startsWith(QLatin1Char('/')))
        return false;
    for (const THostLine& h : fData.Hosts)
        if (Match(h, HostPort(h.Host, h.Port), Nick, Host, Port, User, Password, Database) ||
            Match(h, HostPortFull(h.Host, h.Port), Nick, Host, Port, User, Password, Database))
            return true;
    // Older nicknames of a host still resolve.
    for (const THostLine& h : fData.Hosts)
        for (const QString& name : TDNS::GetNames(h.Host)) {
            const QString form = h.Port == QLatin1String("0") ? name : name + QLatin1Char(':') + h.Port;
            if (Match(h, form, Nick, Host, Port, User, Password, Database))
                return true;
        }
    return false;
}

std::vector<TServers::TLogin> TServers::Logins(int n) const
{
    std::vector<TLogin> logins;
    if (n < 0 || n >= Count())
        return logins;
    const THostLine& h = fData.Hosts[static_cast<size_t>(n)];
    if (h.Users)
        for (const TUserLine& u : *h.Users)
            logins.push_back(TLogin{h.Host, h.Port, u.User, UnscramblePassword(u.Scrambled)});
    return logins;
}

void TServers::FillTree(QStandardItemModel& Tree) const
{
    Tree.clear();
    for (const THostLine& h : fData.Hosts) {
        auto* server = new QStandardItem(HostPort(h.Host, h.Port));
        Tree.appendRow(server);
        if (!h.Users)
            continue;
        for (const TUserLine& u : *h.Users) {
            auto* login = new QStandardItem(u.User);
            server->appendRow(login);
            if (u.Databases)
                for (const QString& db : *u.Databases)
                    login->appendRow(new QStandardItem(db));
        }
    }
}

QStringList TServers::GetHostNickList(int n) const
{
    QStringList nicks;
    if (n < 0 || n >= Count())
        return nicks;
    const THostLine& h = fData.Hosts[static_cast<size_t>(n)];
    if (h.Users)
        for (const TUserLine& u : *h.Users)
            if (u.Databases)
                for (const QString& db : *u.Databases)
                    nicks.append(MakeNick(h.Host, h.Port, u.User, db));
    return nicks;
}

QStringList TServers::GetNickList() const
{
    QStringList nicks;
    for (int i = 0; i < Count(); ++i)
        nicks += GetHostNickList(i);
    return nicks;
}

// Copies by writing and reading the file format in memory. The file stamp is not taken along, so
// the copy's first reload reads the file.
std::unique_ptr<TServers> TServers::CreateCopy() const
{
    QBuffer b;
    b.open(QIODevice::ReadWrite);
    SaveToStream(b);
    b.seek(0);
    auto copy = std::make_unique<TServers>(fFileName);
    copy->LoadFromStream(b);
    return copy;
}

// Turns the older connection list into the registry file. The lock is held from the test for the
// file to the save, so of two programs starting together one migrates and the other loads the
// result.
void TServers::Migrate(const TConnectionList& legacy)
{
    TRegistryLock lock(fFileName);
    // Another program may have migrated in the meantime.
    if (QFileInfo::exists(fFileName)) {
        LoadFromFile(fFileName);
        return;
    }
    // Entries cut by damage to the file would bring empty or wrong parts.
    const int complete = legacy.CompleteCount();
    const int selected = legacy.ItemIndex() < complete ? legacy.ItemIndex() : -1;
    for (int i = 0; i < complete; ++i)
        AddUnsaved(legacy.Host(i), QString::number(legacy.Port(i)), legacy.User(i), legacy.Password(i),
                   i == selected ? legacy.DataBase(i) : QString());
    // The selection must resolve, so its database was registered above.
    if (selected >= 0 && !legacy.Host(selected).trimmed().isEmpty() && !legacy.User(selected).trimmed().isEmpty() &&
        !legacy.DataBase(selected).trimmed().isEmpty())
        fData.Selected = MakeNick(legacy.Host(selected).trimmed(), QString::number(legacy.Port(selected)),
                             legacy.User(selected).trimmed(), legacy.DataBase(selected).trimmed());
    SaveToFile(fFileName);
}

// ---------------------------------------------------------------- database lists

namespace {

// A server that stops answering must not keep a refresh (or the shut-down
// that waits for it) hanging.
constexpr unsigned kScanReadTimeoutSeconds = 30;

// 2013, a lost connection, is one of these; 1146, a missing table, comes from the server and is
// not.
bool ClientError(unsigned error) { return error >= 2000 && error <= 2999; }

} // namespace

// Asks each login for its databases and keeps those whose table pathogenicity has at least two
// fields. It touches no member, so it can run on a pool thread. An entry without a value means
// that nothing was learned; an empty list means that the login was scanned and has no such
// database.
TServers::TDBLists TServers::ScanLogins(const std::vector<TLogin>& logins)
{
    TDBLists lists(logins.size());
    // Outlives c and makes UnloadMysqlLibrary wait until the scan is over.
    const TMysqlLibraryHold hold;
    if (!hold.Held())
        return lists;
    try {
        TMysqlCustom c;
        c.IgnoreErrors = true;
        c.ReadTimeout = kScanReadTimeoutSeconds;
        for (size_t i = 0; i < logins.size(); ++i) {
            const TLogin& l = logins[i];
            // No nickname: a lost connection is not silently reopened.
            if (!c.Connect(QString(), l.Host, l.Port, l.User, l.Password))
                continue;
            const TRows dbs = c.Select(QByteArrayLiteral("SHOW DATABASES"));
            if (dbs.isEmpty())
                continue;
            QStringList found;
            bool complete = true;
            for (const TRow& row : dbs) {
                const QByteArray name = row.value(0);
                if (c.Select("describe " + TMysqlCustom::QuoteIdentifier(name) + ".pathogenicity").size() >= 2) {
                    found.append(FromAnsi(name));
                    continue;
                }
                // A lost connection would leave the list cut short; an
                // unknown table only means this is no plate database.
                if (ClientError(c.ClientErrno())) {
                    complete = false;
                    break;
                }
            }
            if (complete)
                lists[i] = std::move(found);
        }
    } catch (...) {
        // Ends the scan; what was learned so far still counts.
    }
    return lists;
}

// Stores what a scan found. Servers and logins are found by name, since the registry may have been
// changed, sorted or reloaded since the scan began.
void TServers::StoreDBLists(const std::vector<TLogin>& logins, const TDBLists& lists)
{
    if (std::none_of(lists.begin(), lists.end(), [](const auto& l) { return l.has_value(); }))
        return;
    Change([&] {
        bool changed = false;
        for (size_t i = 0; i < logins.size() && i < lists.size(); ++i) {
            if (!lists[i])
                continue;
            // Removed in the meantime: nothing to store.
            THostLine* h = FindHost(logins[i].Host, logins[i].Port);
            if (!h || !h->Users)
                continue;
            auto u = std::find_if(h->Users->begin(), h->Users->end(),
                                  [&](const TUserLine& l) { return SameCI(l.User, logins[i].User); });
            if (u == h->Users->end())
                continue;
            // Replaces the old list, so databases that are gone disappear; logins that could not
            // be scanned keep theirs.
            u->Databases = *lists[i];
            changed = true;
        }
        if (changed)
            SortServers(fData.Hosts);
        return changed;
    });
}

// Runs once per server in the thread that owns fMainThread. The counter goes down even when
// storing raises an error, or Refresh would go on refusing new calls.
void TServers::RefreshDone(const std::vector<TLogin>& logins, const TDBLists& lists)
{
    try {
        StoreDBLists(logins, lists);
    } catch (const std::exception& e) {
        ShowError(QString::fromStdString(e.what()));
    }
    --fRefreshing;
    // Copies: a callback may start the next refresh, which replaces them.
    const TCallback update = fOnUpdate;
    TCallback done;
    if (fRefreshing == 0) {
        done = std::move(fOnDone);
        fOnDone = nullptr;
        fOnUpdate = nullptr;
    }
    try {
        if (update)
            update();
        if (done)
            done();
    } catch (const std::exception& e) {
        ShowError(QString::fromStdString(e.what()));
    }
}

// Scans the servers in the background, one task each, and returns at once. Each result comes back
// as a queued call on fMainThread, so the registry is changed in that one thread, whose event loop
// must run. OnUpdate follows each server and OnDone the last; with no logins to scan OnDone is
// called right here. A call while a refresh is running is refused with a message.
void TServers::Refresh(TCallback OnUpdate, TCallback OnDone)
{
    if (fRefreshing > 0) {
        fUi->Inform(QStringLiteral("Working on it"));
        return;
    }
    std::vector<std::vector<TLogin>> tasks;
    for (int n = 0; n < Count(); ++n)
        if (std::vector<TLogin> logins = Logins(n); !logins.empty())
            tasks.push_back(std::move(logins));
    if (tasks.empty()) {
        if (OnDone)
            OnDone();
        return;
    }
    // Created here, so it belongs to the thread that calls Refresh first, and the results are
    // handed over there.
    if (!fMainThread)
        fMainThread = std::make_unique<QObject>();
    if (!fPool)
        fPool = std::make_unique<QThreadPool>();
    // One thread per server, so a slow server delays only its own list.
    fPool->setMaxThreadCount(std::max(fPool->maxThreadCount(), static_cast<int>(tasks.size())));
    fOnUpdate = std::move(OnUpdate);
    fOnDone = std::move(OnDone);
    fRefreshing = static_cast<int>(tasks.size());
    QObject* target = fMainThread.get();
    for (std::vector<TLogin>& logins : tasks)
        fPool->start([this, target, logins = std::move(logins)]() {
            TDBLists lists = ScanLogins(logins);
            QMetaObject::invokeMethod(
                target, [this, logins, lists = std::move(lists)]() { RefreshDone(logins, lists); },
                Qt::QueuedConnection);
        });
}

// The same scan for one server, blocking until it is over. The lists go into memory and are not
// saved here.
void TServers::GetDBLists(int n)
{
    if (n < 0 || n >= Count())
        return;
    const std::vector<TLogin> logins = Logins(n);
    const TDBLists lists = ScanLogins(logins);
    THostLine& h = fData.Hosts[static_cast<size_t>(n)];
    if (!h.Users)
        return;
    // Logins() lists the login lines in order.
    for (size_t i = 0; i < lists.size() && i < h.Users->size(); ++i)
        if (lists[i])
            (*h.Users)[i].Databases = *lists[i];
    SortServers(fData.Hosts);
}

// ================================================================ start-up

void InitializeMysqlCustom(TUiDelegate& ui)
{
    // A failure does not stop the start: the registry still loads, and database calls raise later.
    LoadMysqlLibrary();
    Servers = std::make_unique<TServers>(ServersFile);
    Servers->SetUi(ui);
    try {
        if (QFileInfo::exists(ServersFile)) {
            Servers->LoadFromFile(ServersFile);
        } else {
            for (const QString& dir : {DataDir, ExeDir}) {
                const QString legacy = dir + QStringLiteral("ServerCache.bin");
                if (dir.isEmpty() || !QFileInfo::exists(legacy))
                    continue;
                TConnectionList list;
                list.LoadFromFile(legacy);
                Servers->Migrate(list);
                break;
            }
        }
    } catch (const std::exception& e) {
        ShowError(QString::fromStdString(e.what()));
    }
    // Without its nicknames a server shows under its host name, and a
    // selection made with a nickname no longer resolves.
    if (const QString damaged = TDNS::Damage(); !damaged.isEmpty()) {
        ShowError(damaged);
        ui.Inform(damaged);
    }
}

// The registry goes first, as its destructor waits for the scans that use the library. Unloading
// then waits for probes that still hold it on threads of their own.
void FinalizeMysqlCustom()
{
    Servers.reset();
    UnloadMysqlLibrary();
}
