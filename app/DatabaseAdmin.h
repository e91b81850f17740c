#pragma once
// The administrator's work on a MySQL server: users with their global
// privileges and database grants, the service database with its routines,
// schema updates of plate databases and the rebuild of missing colony
// thumbnails. The administration window only shows it.
//
// Every user name, password and database name is escaped or quoted here;
// database-level grants escape the wildcards "_" and "%".
#include "app/Updatetable.h"
#include "platedata/ServiceDatabase.h"
#include "platedata/StorageUi.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class TMysqlSabrevo;

// What the window and the work say when the root connection is gone.
inline constexpr char kNotConnected[] = "Not connected to MySQL server";

// How the thumbnail rebuild went in one database.
enum TThumbEnd { teFinished, teStopped, teEndedEarly, teNotStarted };
struct TThumbRun {
    QString Database;
    TThumbEnd End = teNotStarted;
    QString Reason;              // why it ended early or did not start
    int Missing = 0;             // colonies without a thumbnail at its start
    int Done = 0;                // colonies that got one
    QList<qlonglong> Unreadable; // colonies whose image could not be read
};
using TThumbReport = QList<TThumbRun>;

class TDatabaseAdmin {
public:
    explicit TDatabaseAdmin(const QByteArray& ServiceDb = kServiceDatabase);
    ~TDatabaseAdmin();
    TDatabaseAdmin(const TDatabaseAdmin&) = delete;
    TDatabaseAdmin& operator=(const TDatabaseAdmin&) = delete;

    // The private storage connection, created on first use; its progress
    // and questions go to ui.
    TMysqlSabrevo& Connection();
    void SetUi(TStorageUi& ui) { fUi = &ui; }
    bool HasConnection() const { return fConnection != nullptr; }
    void FreeConnection();
    QByteArray ServiceDb() const { return fServiceDb; }

    // Connects with the nickname "NOname".
    bool Connect(const QString& Host, int Port, const QString& User, const QString& Password);
    void Disconnect();
    bool Connected();

    // --- users ---
    // Account names, without root, mariadb.sys, mysql, roles and anonymous
    // accounts.
    QStringList Users();
    // The user's rows of the server's user table, one column per account:
    // Names holds the column names, Values[r] the values of account r with
    // the password columns masked as "*".
    struct TPrivilegeGrid {
        QStringList Names;
        QList<QStringList> Values;
    };
    TPrivilegeGrid GlobalPrivileges(const QString& User);
    // The databases (of Databases) the user may fully use and may read.
    // Grant rows naming a database that no longer exists are deleted, except
    // wildcard rows.
    struct TAccess {
        QStringList FullAccess;
        QStringList ReadOnly;
    };
    TAccess DatabaseAccess(const QString& User, const QStringList& Databases);

    // Empty when a user of that name may be created, else the refusal
    // "Cannot create User '<name>'"; when a character of the name or the
    // password is outside the connection's code page, the next line names
    // the field and that character.
    static QString CheckNewUser(const QString& Name, const QString& Password, const QStringList& Users);
    // Empty when Password reaches the server as typed, else why not.
    static QString CheckPassword(const QString& Password);
    // CREATE USER for any host, with "PASSWORD EXPIRE NEVER" where the
    // server knows it; the name must pass CheckNewUser. A name or password
    // the connection would send with "?" in place of a character is refused
    // before anything is sent (LastError as in CheckNewUser's second line).
    bool CreateUser(const QString& Name, const QString& Password);
    bool GrantServiceRights(const QString& User);
    // Every privilege at every level, grant option included, of the login at
    // '%'; a user without any grant is no failure.
    bool RevokeAll(const QString& User);
    // GrantReadOnly and GrantFullAccess change the user's login at '%' alone.
    // A user without one is refused before anything is sent, LastError
    // naming the logins that are not changed; a refused statement ends the
    // work with false and the server's reason in LastError. When the user
    // has other logins as well, Unchanged names them after the work.
    //
    // All rights revoked, then only SELECT on each database; a database the
    // server refuses does not stop the others, and LastError names each.
    bool GrantReadOnly(const QString& User, const QStringList& Databases);
    // All rights revoked, then service rights and full use of each database.
    bool GrantFullAccess(const QString& User, const QStringList& Databases);
    // Every login of the user; a password CheckPassword refuses is not sent.
    bool ChangePassword(const QString& User, const QString& Password);
    // Drops every login of the user, whatever its host, then the grant rows
    // of that name left without a login. Dropped gets each login dropped as
    // 'user'@'host', also when a later drop fails (false, LastError).
    bool DeleteUser(const QString& User, QStringList* Dropped = nullptr);

    // The server reads a session's database rights when it starts and keeps
    // a dropped login's sessions, so Read Only and Full Access (once they
    // revoked) and Delete User (for the logins it dropped) end the open
    // sessions of the logins they changed, never this connection's own.
    // A program whose session was ended connects again with the new rights.
    // How many they ended, and why some could not be ended (empty when none
    // failed).
    int EndedSessions = 0;
    QString SessionsError;
    // What the window says of it: empty when there was nothing to end.
    QString SessionsText(const QString& User, bool Deleted) const;

    // Drops and recreates the service database with its table and routines
    // (only the table on a cloud server).
    bool InitServiceDatabase();

    // --- plate databases ---
    QStringList Databases(); // the server's plate-database candidates
    // The ADD clauses for the columns the selected database lacks, per
    // table, ordered so each clause refers only to existing columns.
    TUpdateList AlterClauses();
    // Brings each database up to date through Run; logs "The database "x"
    // is up to date" only on success and shows the first failing statement
    // with its error. Returns the number of databases that are up to date.
    using TUpdateRunner = std::function<TUpdateResult(TMysqlCustom&, const TUpdateList&)>;
    int ApplyUpdates(const QStringList& Databases, const TUpdateRunner& Run);

    // Builds the missing colony thumbnails of each database; a BMP image or
    // one wider than 512 pixels is normalised to 512 x 512 and stored as
    // PNG. Progress(j, rate) is called after each colony, every 32 colonies
    // with the rate in whole colonies a second, else with rate < 0;
    // returning false stops the whole run. A colony whose image cannot be
    // read is counted and skipped; a failed statement ends that database
    // and the run goes on with the next one. Returns how each database went.
    //
    // The run has a connection of its own, with the login of Connection():
    // whatever is done on that meanwhile, its writes go only to the database
    // it works in. Ui hears the waits of its statements (Waiting and
    // KeepWaiting; a stop there ends the statement on the server and the
    // whole run). A database it cannot use is told in the report only.
    using TThumbProgress = std::function<bool(int j, int rate)>;
    TThumbReport UpdateColonyThumbs(const QStringList& Databases, const TThumbProgress& Progress,
                                    TUiDelegate& Ui = TUiDelegate::Silent());
    // The report as the window says it: one paragraph per database.
    static QString ThumbReportText(const TThumbReport& Report);

    // 'user'@'%'
    QByteArray UserAtAnyHost(const QString& User);
    // A database name as a grant pattern matching only itself, in backticks.
    static QByteArray GrantDatabase(const QByteArray& Database);
    // The database a grant row names, or nothing when the row has wildcards.
    static bool GrantRowDatabase(const QByteArray& Pattern, QByteArray& Database);

    QString LastError;
    // The user's logins that Read Only and Full Access left alone, as a
    // message; empty when the login at '%' is the only one.
    QString Unchanged;

private:
    bool Run(const QByteArray& statement);
    QString ServerError(); // the last statement's error number and text
    // Empty when the name and the password reach the server as typed, else
    // why not, naming the field.
    static QString Unsendable(const QString& Name, const QString& Password);
    QByteArray Q(const QString& text); // quoted and escaped
    // The hosts of the user's logins (roles left out).
    QList<QByteArray> Hosts(const QString& User);
    // Whether the user has a login at '%'; else false with LastError saying
    // so and naming the logins it has. Unchanged names the other logins;
    // Logins gets the hosts of all of them.
    bool HasLoginAtAnyHost(const QString& User, QList<QByteArray>* Logins = nullptr);
    // Ends the sessions of the user that came in through a login at one of
    // Changed; Logins are the hosts of all its logins (as they were before
    // a drop), which tell which login a session used. Leaves LastError alone.
    void EndSessions(const QString& User, const QList<QByteArray>& Logins, const QList<QByteArray>& Changed);
    // Drops the grant rows of the user that no login of it uses any more.
    bool DeleteGrantRows(const QString& User);
    // Connected, else false with LastError saying so.
    bool RequireConnection();
    // Read Only and Full Access begin alike: the user's login at '%' (its
    // logins in logins) left without rights; false, saying why, when not.
    bool RevokeForGrant(const QString& User, QList<QByteArray>& logins);

    QByteArray fServiceDb;
    std::unique_ptr<TMysqlSabrevo> fConnection;
    TStorageUi* fUi = &TStorageUi::Silent();
};
