#pragma once
#include <memory>
// The plate-storage connection: creates a plate database with its fixed set
// of tables, checks and completes every database it selects, and keeps the
// organism taxonomy links.
#include "database/MysqlCustom.h"

#include <QByteArray>

class TMysqlSabrevo : public TMysqlCustom {
public:
    // Rank tables of the taxonomy, rank 0 first.
    static constexpr int kRankCount = 7;
    static const char* const RankTables[kRankCount];

    // Database names that CreateDB accepts: ASCII letters, digits, "_" and
    // "$", 1 to 64 characters.
    static bool ValidDatabaseName(const QByteArray& name);

    // Creates (or completes) the database on the connected server, leaves
    // the connection on it and returns true; false with a message when the
    // name is refused or creation fails.
    bool CreateDB(const QByteArray& newdbname);

    // False (with a warning) for a database without a plate table; creates
    // the taxonomy and appendix tables when missing. A failure to create the
    // appendix raises Exception.
    bool AfterConnectDB(const QByteArray& DBName) override;

    // Creates the taxonomy link table from the catalogue numbers when the
    // table cache does not list it.
    void CreateTaxonomyTable();
    // rank, master and slave must be integers; anything else is not sent.
    bool AddTaxonomyLink(const QByteArray& rank, const QByteArray& master, const QByteArray& slave);
    // The entries of rank table rank linked under Master, then those with no
    // link of that rank at all.
    void GetTaxonomyList(TIdNameList& List, int rank, int Master);
    // Removes experiments that no plate uses; "NA" stays.
    bool PurgeExperimentTable();
    // Renames row ID of a name-list table in a transaction; false when the
    // update fails (for example onto a name already present).
    bool Rename(const QByteArray& TableName, int ID, const QByteArray& NewName);

private:
    void CreateTables();
    // Set while CreateDB selects its half-made database, so it is not
    // reported as alien.
    bool fCreating = false;
};

// The shared storage connection of the laboratory windows, connected at
// start-up to the registry's selected database.
extern std::unique_ptr<TMysqlSabrevo> Storage;

void InitializeStorage();
void FinalizeStorage();
