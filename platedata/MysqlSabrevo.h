#pragma once
// The plate-storage connection: creates a plate database with its fixed set
// of tables, checks and completes every database it selects, keeps the
// organism taxonomy links, and saves and loads plates with their colonies.
// Progress and questions go to its delegate (silent unless one is set).
#include "database/MysqlCustom.h"
#include "platedata/StorageUi.h"
#include "runtime/Result.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class TPlate;
class TThumbBitmap;

class TMysqlSabrevo : public QObject, public TMysqlCustom {
    Q_OBJECT
public:
    // Progress, questions and messages of this connection.
    void SetUi(TStorageUi& ui)
    {
        fStorageUi = &ui;
        TMysqlCustom::SetUi(ui);
    }
    TStorageUi& Ui() const { return *fStorageUi; }

    // Rank tables of the taxonomy, rank 0 first.
    static constexpr int kRankCount = 7;
    static const char* const RankTables[kRankCount];

    // Database names that CreateDB accepts: ASCII letters, digits, "_" and
    // "$", 1 to 64 characters.
    static bool ValidDatabaseName(const QByteArray& name);

    // Creates (or completes) the database on the connected server and leaves
    // the connection on it; the error says why when the name is refused or
    // creation fails. The service database's createdb
    // makes it and grants it to this user at once; a database that exists
    // already is completed only for a holder of the global grant option, or
    // where the service routine is missing, on the user's own rights.
    TStatus CreateDB(const QByteArray& newdbname);

    // False (with a warning) for a database without a plate table; creates
    // the taxonomy and appendix tables when missing. A failure to create the
    // appendix raises Exception.
    bool AfterConnectDB(const QByteArray& DBName) override;

    // Creates the taxonomy link table from the catalogue numbers when the
    // table cache does not list it.
    void CreateTaxonomyTable();
    // rank, master and slave must be integers; anything else is not sent.
    // An id below 1 (an empty level) makes no link.
    bool AddTaxonomyLink(const QByteArray& rank, const QByteArray& master, const QByteArray& slave);
    // The entries of rank table rank linked under Master, then those with no
    // link of that rank at all.
    void GetTaxonomyList(TIdNameList& List, int rank, int Master);
    // Removes experiments that no plate uses; "NA" stays.
    bool PurgeExperimentTable();
    // Renames row ID of a name-list table in a transaction; false when the
    // update fails (for example onto a name already present).
    bool Rename(const QByteArray& TableName, int ID, const QByteArray& NewName);

    // --- plates ---
    // Stores Plate in one transaction and returns its row id (the stored one
    // on a hash conflict that is not replaced: the delegate is asked, Ignore
    // keeps it without asking). Nothing stored: "Not connected to Database",
    // "The plate was not saved" with the reason on the next line, or
    // "Cannot Update the plate!" when replacing the stored plate's
    // information failed.
    // With NewBarcode the barcode was just made for this plate, so a stored
    // plate with that barcode or the same identity is another's: it is
    // neither replaced nor deleted (nor a planned row of that barcode),
    // nothing is stored, and the result is kBarcodeTaken, also when the
    // server refuses the identity as one stored meanwhile.
    static constexpr int kBarcodeTaken = -1;
    TResult<int> SavePlate(TPlate& Plate, bool Ignore, bool NewBarcode = false);
    // Appends plate PlateID's colonies to Plate and fills its metadata and
    // photograph; colony images only with LoadImages. Stop in the progress
    // window ends the colony loop early: then no colony is appended and the
    // plate is not loaded, with the reason ("... was not loaded: stopped
    // after k of n colonies"), so no caller takes a part for the plate.
    TStatus LoadPlate(int PlateID, TPlate& Plate, bool LoadImages);
    // Metadata of the newest plate with that barcode, else with that name.
    bool LoadProjectData(const QString& barcode, const QString& PlateName, TPlate& Plate);
    // Copies plate ID of this database into dst's; the id there, 0 when not
    // copied. Abort is set when the load was stopped, or when the user
    // declines to go on after a failure.
    int CopyPlate(TMysqlSabrevo& dst, int ID, bool& Abort);
    // Recomputes every stored plate hash; returns how many could not be
    // updated (also reported to the delegate). A stopped load ends it there.
    int Rehash();
    // The colony's thumbnail (from its JPEG thumbnail, else from its image)
    // and its name; null when not connected or nothing can be read.
    std::unique_ptr<TThumbBitmap> GetColonyThumb(int ColonyID, QString& colonyname);
    // The colony ids of a plate in their stored order.
    TRows PlateColonyIds(int PlateID);
    // id and name of the colonies of a plate, in their stored order.
    TIdNameList PlateColonies(int PlateID);
    // "plate name colony name" of a colony; empty for id 0, without a
    // database or when there is no such colony.
    QString ColonyDisplayName(int id);

    // --- busy guard ---
    // Held while a plate operation runs: the progress window pumps events, so
    // a scan or a click could otherwise reach the connection mid-transaction.
    class TBusyGuard {
    public:
        explicit TBusyGuard(TMysqlSabrevo& owner);
        ~TBusyGuard();
        TBusyGuard(const TBusyGuard&) = delete;
        TBusyGuard& operator=(const TBusyGuard&) = delete;

    private:
        TMysqlSabrevo& fOwner;
    };
    // Also while a statement is waited for: window events run meanwhile.
    bool Busy() const { return fBusy > 0 || Waiting(); }

signals:
    // Each time the last busy guard is released, and after a wait that let
    // window events run outside one.
    void Released();

protected:
    void WaitOver() override;

private:
    void CreateTables();
    // New rows for Plate in one transaction, after deleting plate replace
    // (only when it is still empty, with onlyWhenEmpty) and the planned row
    // of the plate (not for a new barcode); the error is why not.
    TResult<int> InsertPlate(TPlate& Plate, const QByteArray& h, int replace, bool onlyWhenEmpty, bool newBarcode);
    TStorageUi* fStorageUi = &TStorageUi::Silent();
    int fBusy = 0;
    // Set while CreateDB selects its half-made database, so it is not
    // reported as alien.
    bool fCreating = false;
};

// The shared storage connection of the laboratory windows, connected at
// start-up to the registry's selected database; its messages (a failed
// connection) go to ui.
extern std::unique_ptr<TMysqlSabrevo> Storage;

void InitializeStorage(TStorageUi& ui = TStorageUi::Silent());
void FinalizeStorage();
