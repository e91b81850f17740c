#pragma once
// The program's road to a MySQL server (TMysqlCustom) and the registry of
// servers, logins and databases that names databases by nickname (TServers).
//
// Statement text, names and values are 8-bit Windows-1252 byte strings; the
// connection's character set is latin1 so the server stores those bytes.
#include "database/DBField.h"
#include "database/ServersFile.h"
#include "runtime/UiDelegate.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QBuffer;
class QElapsedTimer;
class QIODevice;
class QImage;
class QStandardItemModel;
class QThreadPool;
struct st_mysql;
class TConnectionList;

// One result row: every column's bytes as the server sent them (NULL and ''
// both arrive empty).
using TRow = QList<QByteArray>;
using TRows = QList<TRow>;

// The rows of "DESCRIBE" for one table (Field, Type, Null, Key, Default, Extra).
class TTable {
public:
    bool FieldExists(const QByteArray& fieldname) const; // ASCII case ignored
    TRows Fields;
};

// Tables of the selected database, in server order, each with its structure.
class TTableList {
public:
    int Count() const { return static_cast<int>(Lines.size()); }
    QString Name(int n) const { return Lines[static_cast<size_t>(n)].Name; }
    QByteArray RawName(int n) const { return Lines[static_cast<size_t>(n)].Raw; }
    const TTable* Table(int n) const { return Lines[static_cast<size_t>(n)].Table.get(); }
    void Add(const QByteArray& rawName);
    void SetFieldList(int n, TRows rows);
    int IndexOf(const QString& table) const; // case-insensitive
    bool TableExists(const QString& table) const { return IndexOf(table) >= 0; }
    bool FieldExists(const QString& table, const QByteArray& field) const;

private:
    struct Line {
        QString Name;
        QByteArray Raw;
        std::unique_ptr<TTable> Table;
    };
    std::vector<Line> Lines;
};

// id and name of one row of a name-list table.
struct TIdName {
    int Id = 0;
    QString Name;
};
using TIdNameList = QList<TIdName>;

class TMysqlCustom {
public:
    // Seconds a connection gives a server to accept it, and to answer a read
    // or take a write: a server that stops answering (frozen, or cut off)
    // is given up within seconds.
    static constexpr unsigned kConnectTimeoutSeconds = 5;
    static constexpr unsigned kReadTimeoutSeconds = 10;
    // For work that is meant to take long: a schema change of a large table.
    static constexpr unsigned kLongWorkSeconds = 24 * 3600;
    // While the server answers, a statement waits this long for what another
    // client holds (or for the server's work) before it is ended there.
    static constexpr unsigned kHeldWaitSeconds = 600;
    // A statement that waits longer than this tells its delegate (Waiting).
    static constexpr int kMomentMs = 1000;
    // The error of a statement the user stopped while it waited (TLongWait).
    static const QString kStoppedText;
    // What a window adds when a change failed with MayStillRun.
    static const QString kMayStillRunText;

    TMysqlCustom();
    virtual ~TMysqlCustom();
    TMysqlCustom(const TMysqlCustom&) = delete;
    TMysqlCustom& operator=(const TMysqlCustom&) = delete;

    // Progress, questions and messages of the connection and its owner (a
    // database that cannot be selected is reported through Inform).
    void SetUi(TUiDelegate& ui) { fUi = &ui; }
    TUiDelegate& Ui() const { return *fUi; }

    // --- connection ---
    bool Connect(const QString& Nick, const QString& Host, const QString& User, const QString& Password, int Port);
    // The port as text; text that is no integer raises Exception.
    bool Connect(const QString& Nick, const QString& Host, const QString& Port, const QString& User,
                 const QString& Password);
    // By registry nickname ("/server/user/database").
    bool Connect(const QString& Nick);
    // Reconnects with the stored credentials and port when the server no
    // longer answers; never inside a transaction.
    bool Reconnect();
    // Closes the connection; credentials stay, so the next statement
    // reconnects by itself.
    void D_isconnect();
    bool Connected();
    bool ConnectedToDB();
    bool ConnectedToDBMessage(); // shows "Not connected to a database" when not

    QString Nick() const { return fNick; }
    QByteArray Host() const { return fHost; }
    QByteArray User() const { return fUser; }
    QByteArray Password() const { return fPassword; }
    int Port() const { return fPort; }
    QByteArray DBName() const { return fDBName; }
    // Selects a database, rebuilds the structure cache and runs AfterConnectDB.
    void SetDBName(const QByteArray& name);

    // --- statements ---
    // Logs a failure (unless IgnoreErrors) and sends once more after checking
    // the connection; inside a transaction it never reconnects or resends.
    bool MysqlQuery(const QByteArray& query);
    bool MysqlQuery(const char* query, qint64 len);
    TRows Select(const QByteArray& query, TFieldList* FieldList = nullptr);
    TRows Select(const QByteArray& Table, const QByteArray& Fields, const QByteArray& Where);
    int SelectCount(const QByteArray& Table, const QByteArray& where);
    // Id of the last insert; 0 unless the last statement succeeded.
    int LastInsertId();
    // The server's max_allowed_packet in bytes, read now; 0 when it cannot
    // be read. A statement needs one byte less than the packet.
    qint64 ServerMaxPacket();

    // --- transactions (nested by a depth counter) ---
    // A lost connection or a deadlock inside a transaction breaks it: the
    // server has rolled it back, so every statement fails until Rollback and
    // the outermost Commit reports failure.
    bool StartTransaction();
    bool Commit();
    bool Rollback();
    int TransactionCount() const { return fTransactionCount; }
    bool TransactionBroken() const { return fTransactionBroken; }

    // --- escaping and blobs ---
    QByteArray Quote(const QByteArray& str);
    QByteArray EscapeString(const QByteArray& str);
    QByteArray MakeBlob(const char* src, qint64 size);
    QByteArray MakeBlob(const QByteArray& src) { return MakeBlob(src.constData(), src.size()); }
    // The same bytes as EscapeString and MakeBlob give on a connection (its
    // character set is latin1, one byte a character) whose session reads
    // backslash escapes, made without the connection, so worker threads may
    // escape while it sends.
    static QByteArray EscapeDetached(const QByteArray& src);
    // Whether EscapeDetached escapes as this connection does now: not while
    // its session takes backslashes literally (NO_BACKSLASH_ESCAPES set
    // after connecting), where only quotes are doubled.
    bool EscapesAsDetached() const;
    QByteArray ImageToString(const QImage& src);    // as BMP, escaped
    QByteArray ImageToPNGString(const QImage& src); // as PNG, escaped
    static std::unique_ptr<QBuffer> BlobToStream(const QByteArray& src);
    // kind "BMP", "PNG" or "JPG"; no image for empty data, an empty image
    // for any other kind.
    static std::unique_ptr<QImage> BlobToBitmap(const QByteArray& kind, const QByteArray& data);

    // The server's sql_mode (its text as the server reports it) without what
    // would break the statements' literals: NO_BACKSLASH_ESCAPES, ANSI_QUOTES
    // and the combined modes that set it. Every connection's session uses it.
    static QByteArray SessionSqlMode(const QByteArray& serverMode);

    // Identifiers (database and user names) that may be put between backticks.
    static bool ValidIdentifier(const QByteArray& name);
    static QByteArray QuoteIdentifier(const QByteArray& name);

    // --- hash tables: a blob per 32-digit content hash ---
    bool HashCreate(const QByteArray& TableName, const QByteArray& AdditionalFields = QByteArray());
    int HashIndexOf(const QByteArray& TableName, const QByteArray& Hash);
    int HashSaveItem(const QByteArray& TableName, const QByteArray& name, const QByteArray& Hash,
                     const QByteArray& data, const QByteArray& AdditionalFields = QByteArray());
    int HashIndexAndNamesOf(const QByteArray& TableName, const QByteArray& Hash, QStringList& List);
    QByteArray HashOfIndex(const QByteArray& TableName, int ID);
    // The blob, cut to size bytes when size > 0.
    QByteArray HashGetData(const QByteArray& TableName, int ID, qint64 size = 0);

    // --- name-list tables: id and unique name, always holding "NA" ---
    static constexpr int kListNameLength = 80;
    bool CreateListTable(const QByteArray& TableName, const QByteArray& AdditionalFields = QByteArray());
    // Why text cannot be stored as a name (over kListNameLength characters, or
    // a character outside the code page that would become "?"), naming the
    // field by caption; empty when it can.
    static QString UnstorableText(const QString& caption, const QString& text);
    // The first character of text outside the code page, which the
    // connection would send as "?", named with the field's caption; empty
    // when there is none.
    static QString UnmappableText(const QString& caption, const QString& text);
    // Id of the trimmed name, inserted when new; 1 for a blank name, 0 on failure.
    int SaveListItem(const QByteArray& TableName, const QByteArray& Item);
    int GetListId(const QByteArray& TableName, const QByteArray& fname);
    void GetList(const QByteArray& TableName, TIdNameList& List, const QByteArray& where = QByteArray());
    void GetListWithAll(const QByteArray& TableName, TIdNameList& List, const QByteArray& where = QByteArray());
    QByteArray GetName(const QByteArray& TableName, int id);
    QByteArray GetId(const QByteArray& TableName, const QByteArray& aName);

    // --- information ---
    void GetDbList(QStringList& List); // raises Exception when the listing fails
    void GetTableList(QStringList& List);
    bool DBExists(const QByteArray& dbname);
    bool GetVersion(int& v1, int& v2, int& v3);
    QString GetServerInfo();
    static QString ClientInfo();
    bool Amazon() const;
    bool TableExists(const QString& tablename) const;
    bool FieldExists(const QString& tablename, const QByteArray& fieldname);
    const TTableList* Tables() const { return fTables.get(); }
    // The client's error number of the connection; 2006 without one.
    unsigned ClientErrno() const;
    // The client library's own errors: the server was not reached or
    // stopped answering.
    static bool ClientError(int error) { return error >= 2000 && error <= 2999; }

    // Runs after every successful database selection.
    virtual bool AfterConnectDB(const QByteArray& DBName);
    // Whether a statement is being waited for (window events may run meanwhile).
    bool Waiting() const { return fWaiting; }

    bool AfterConnectDBResult = false;
    int LastError = 0;
    QString LastErrorStr;
    // Whether the last statement that failed was given up without being
    // ended on the server (the server did not answer): it may still be
    // carried out there once the server answers again.
    bool MayStillRun() const { return fMayStillRun; }
    bool IgnoreErrors = false;
    // Seconds a read or write on the connection may take, and a connect;
    // 0 waits as long as the server takes. Apply from the next Connect.
    unsigned ReadTimeout = kReadTimeoutSeconds;
    unsigned ConnectTimeout = kConnectTimeoutSeconds;
    // While the server answers, a statement waits past the read timeout for
    // what another client holds. Off (for the short connections that look
    // after another's statement), it is given up at the read timeout.
    bool WaitWhileAnswering = true;

    // While it lives, each statement of the connection may wait up to
    // Seconds for the server's answer (another client's lock, a long
    // change) rather than the read timeout. Meanwhile the delegate keeps
    // its windows answering (KeepWaiting); when the user stops there, the
    // statement is ended on the server and fails with kStoppedText.
    class TLongWait {
    public:
        TLongWait(TMysqlCustom& c, unsigned Seconds);
        ~TLongWait();
        TLongWait(const TLongWait&) = delete;
        TLongWait& operator=(const TLongWait&) = delete;

    private:
        TMysqlCustom& fC;
        unsigned fBefore;
    };

protected:
    // Sends a statement without logging or retry; sets LastError on failure.
    bool SendDirect(const QByteArray& query);
    // Runs when a wait that the delegate was told of is over.
    virtual void WaitOver() {}

private:
    bool Execute(const char* query, qint64 len);
    bool Send(const char* query, qint64 len);
    // The statement goes out without blocking and is waited for here: at
    // each read timeout a second connection asks whether the server still
    // answers. One that does not is given up (the statement may still run
    // there); while it does, the statement waits until the user stops or
    // the held limit passes, and is then ended on the server (KILL QUERY).
    bool SendWaiting(const char* query, qint64 len);
    // True (with the error set) while a statement is waited for.
    bool RefusedWhileWaiting();
    // Seconds a statement waits while the server answers: a long wait's,
    // else kHeldWaitSeconds or the read timeout when that is longer (0: no
    // limit).
    unsigned HeldLimit() const;
    void TakeError();
    void LogFailure(const char* query, qint64 len);
    void DrainResults();
    void BreakTransaction(int error, const QString& text);
    void CloseHandle();
    void BuildTableCache();
    QByteArray Escape(const char* src, qint64 size);
    // The first value of a query sent without logging or retry; nothing
    // when it fails.
    std::optional<QByteArray> DirectValue(const QByteArray& query);
    bool UseSessionSqlMode();

    TUiDelegate* fUi = &TUiDelegate::Silent();
    st_mysql* fHandle = nullptr;
    bool fHandleConnected = false;
    bool fConnectedToDB = false;
    QString fNick;
    QByteArray fHost, fUser, fPassword;
    int fPort = 0;
    QByteArray fDBName;
    std::unique_ptr<TTableList> fTables;
    int fTransactionCount = 0;
    bool fTransactionBroken = false;
    int fBrokenError = 0;
    QString fBrokenText;
    bool fLastOk = false;
    // Seconds of TLongWait, 0 outside one; whether the handle sends without
    // blocking; whether a statement is being waited for; whether the user
    // stopped the last one.
    unsigned fLongWait = 0;
    bool fNonblocking = false;
    bool fWaiting = false;
    bool fStopped = false;
    // How the last statement was given up; whether it was left running on
    // the server; what the server last said it was doing.
    enum class TGaveUp { No, Stopped, Limit, NoAnswer };
    TGaveUp fGaveUp = TGaveUp::No;
    bool fUnended = false;
    QString fWaitFound;
    bool fMayStillRun = false;
};

// The registry of servers (host=port), their logins (user=scrambled
// password) and each login's databases, kept in "Servers.dat" and shared by
// the suite's programs. Every change reloads the file when another program
// rewrote it, then saves, under a lock file; a file that cannot be locked or
// written raises Exception to the caller. A file that could not be read
// whole is kept as a copy before a change writes over it, and the user is
// told (through the delegate) once the lock is released.
class TServers : public QObject {
    Q_OBJECT
public:
    // One login handed to a background task (password in plain text).
    struct TLogin {
        QString Host, Port, User, Password;
    };
    using TUserLine = TServerUser;
    using THostLine = TServerHost;

    explicit TServers(const QString& fileName);
    TServers(); // on ServersFile
    ~TServers();

    QString FileName() const { return fFileName; }
    // A file that cannot be read whole is reported to the delegate ("Error
    // reading "Servers.dat""); the servers read before the damage stay, but
    // nothing of it becomes the selection.
    void LoadFromFile(const QString& fname);
    void SaveToFile(const QString& fname);
    void LoadFromStream(QIODevice& st); // raises Exception on damaged data
    void SaveToStream(QIODevice& st) const;

    void Add(const QString& Host, const QString& Port, const QString& User, const QString& Password,
             const QString& HostShortName = QString(), const QString& Database = QString());
    void Add(const QString& Host, int Port, const QString& User, const QString& Password,
             const QString& HostShortName = QString());
    void Delete(const QString& Host, const QString& Port, const QString& User = QString());
    // Takes over the server list of a file another program rewrote.
    void ReloadIfChanged();

    QString Selected() const { return fData.Selected; }
    // Saves the selection and announces it with SelectedChanged.
    void SetSelected(const QString& nick);
    // What a label of the selection shows: the nickname, or
    // "Click to select database" without one.
    static QString SelectionText(const QString& nick);

    bool GetParameters(const QString& Nick, QString& Host, QString& Port, QString& User, QString& Password,
                       QString& Database) const;
    static QString MakeNick(const QString& Host, const QString& Port, const QString& User, const QString& Database);
    static QString HostPort(const QString& Host, const QString& Port);
    static QString HostPortFull(const QString& Host, const QString& Port);
    QString HostPortFull(int i) const;

    int Count() const { return static_cast<int>(fData.Hosts.size()); }
    const std::vector<THostLine>& Hosts() const { return fData.Hosts; }
    // Logins of server n with plain passwords.
    std::vector<TLogin> Logins(int n) const;

    // The servers as top rows of Tree, their logins below them and each
    // login's databases below that.
    void FillTree(QStandardItemModel& Tree) const;
    QStringList GetHostNickList(int n) const;
    QStringList GetNickList() const;
    std::unique_ptr<TServers> CreateCopy() const;

    // --- the database lists of the logins, rebuilt from their servers ---
    using TCallback = std::function<void()>;
    // Scans every server that has logins, one task per server on the
    // registry's own threads, each with its own connection. On the main
    // thread, after each server: its lists are stored and saved, then
    // OnUpdate; after the last one OnDone. A login that cannot be scanned
    // keeps its list. While a scan runs this only shows "Working on it".
    void Refresh(TCallback OnUpdate = {}, TCallback OnDone = {});
    bool Refreshing() const { return fRefreshing > 0; }
    // The same scan for server n's logins, here and now; nothing is saved.
    void GetDBLists(int n);

    // Seeds an empty registry from the legacy list: every login, and the
    // selected entry's database, which becomes the selection. Saves once.
    void Migrate(const TConnectionList& legacy);

    // Messages of the registry ("Working on it") go to ui.
    void SetUi(TUiDelegate& ui) { fUi = &ui; }

signals:
    void SelectedChanged(const QString& nick);

private:
    // Per login: the plate databases found, or nothing when the scan failed.
    using TDBLists = std::vector<std::optional<QStringList>>;
    static TDBLists ScanLogins(const std::vector<TLogin>& logins);
    void StoreDBLists(const std::vector<TLogin>& logins, const TDBLists& lists);
    void RefreshDone(const std::vector<TLogin>& logins, const TDBLists& lists);

    struct TFileStamp {
        qint64 mtimeNs = 0;
        quint64 inode = 0;
        qint64 size = -1;
        bool operator==(const TFileStamp&) const = default;
    };
    static std::optional<TFileStamp> StampOf(const QString& fname);
    void Record();
    void ReloadUnlocked();
    // Reload, change, and save when change returns true, under the lock;
    // then tells of a damaged file kept.
    void Change(const std::function<bool()>& change);
    void TellKept();
    void AddUnsaved(const QString& Host, const QString& Port, const QString& User, const QString& Password,
                    const QString& Database);
    THostLine* FindHost(const QString& Host, const QString& Port);
    bool Match(const THostLine& h, const QString& form, const QString& Nick, QString& Host, QString& Port,
               QString& User, QString& Password, QString& Database) const;

    QString fFileName;
    TServersData fData; // selection and server tree
    std::optional<TFileStamp> fFileTime;
    // The file as it was when it could not be read whole; copied before it
    // is written over.
    std::optional<TFileStamp> fDamaged;
    // What to tell of copies kept, once the lock is released.
    QStringList fKept;
    TUiDelegate* fUi = &TUiDelegate::Silent();

    int fRefreshing = 0;
    TCallback fOnUpdate, fOnDone;
    // Receives the tasks' results on the main thread; queued results die with it.
    std::unique_ptr<QObject> fMainThread;
    // Waited for before anything else of the registry goes.
    std::unique_ptr<QThreadPool> fPool;
};

// The registry of the program, from InitializeMysqlCustom to FinalizeMysqlCustom.
extern std::unique_ptr<TServers> Servers;

// Start-up: loads the client library (reporting, not raising, when it is
// missing), creates Servers and loads "Servers.dat", or migrates
// "ServerCache.bin" once. Needs the folders, settings, logger and error queue.
// The registry reports to ui.
void InitializeMysqlCustom(TUiDelegate& ui = TUiDelegate::Silent());
void FinalizeMysqlCustom();
