#pragma once
// The plate lists of the laboratory windows as named queries: what the
// windows need to know of the schema lives here.
#include "platedata/MysqlSabrevo.h"
#include "runtime/Result.h"

#include <QList>
#include <QString>

#include <array>
#include <optional>

// The experiments a user has plates in, by name (an experiment without
// plates of the user is not offered). The lists here fail with the server's
// reason when it cannot be asked (the connection's LastError tells which).
TResult<TIdNameList> ExperimentsOfUser(TMysqlSabrevo& db, int userId);

struct TPlateEntry {
    QString Barcode, Name;
};
// The plates of a user in an experiment, one per barcode and name.
TResult<QList<TPlateEntry>> PlatesOf(TMysqlSabrevo& db, int userId, int experimentId);

enum class TRemoveOutcome { Nothing, Removed, NotEmpty };
// Deletes the planned plate (no photograph, no colony rows) of that barcode
// and name in the user's experiment. NotEmpty when such a plate exists but
// was photographed or has colonies; Nothing when there is none; the
// server's refusal as the error.
TResult<TRemoveOutcome> RemovePlannedPlate(TMysqlSabrevo& db, const QString& barcode, const QString& name,
                                           int userId, int experimentId);

struct TPlateOwner {
    int User = 0, Experiment = 0;
};
// The user and experiment of a plate with that barcode; nothing when there
// is none.
TResult<std::optional<TPlateOwner>> PlateOwner(TMysqlSabrevo& db, const QString& barcode);

// The id of a plate with that barcode; 0 when there is none; the server's
// reason when it cannot be asked.
TResult<int> PlateIdOfBarcode(TMysqlSabrevo& db, const QString& barcode);

// The taxonomy levels of a catalogue number, genus first.
constexpr int kLevelCount = TMysqlSabrevo::kRankCount;
using TLevelIds = std::array<int, kLevelCount>;
using TLevelTexts = std::array<QString, kLevelCount>;

// Inserts (id < 0) or updates catalogue number id with its name (trimmed)
// and level ids. Errors: the name cannot be stored, "Catalog Number "…"
// exists already", or "… was not saved" with the server's reason.
TStatus SaveCatalogNumber(TMysqlSabrevo& db, int id, const QString& name, const TLevelIds& levels);

// The name, the level names (empty for a level it lacks) and the level ids
// of catalogue number id; nothing when there is no such catalogue number.
struct TCatalogNumber {
    QString Name;
    TLevelTexts Levels;
    TLevelIds Ids{};
};
std::optional<TCatalogNumber> LoadCatalogNumber(TMysqlSabrevo& db, int id);

// Writes into catalogue number id what an editor that read it as Read
// changed: the name (trimmed) when it differs from Read's, and each level
// whose text differs from Read's, with its id from levels; the rest stays
// as stored, also another workstation's change. When the stored row has
// changed a field that the editor changed too, nothing is written and the
// error says so with the values stored now. Errors also as
// SaveCatalogNumber's, and when the row is no longer stored.
TStatus UpdateCatalogNumber(TMysqlSabrevo& db, int id, const TCatalogNumber& Read, const QString& name,
                            const TLevelTexts& texts, const TLevelIds& levels);

// Why the database nick could not be used, as the windows say it: "cannot
// be reached" after the client library's own errors (the server was not
// reached or stopped answering) or without an error, else "cannot be
// read"; the reason on the next line.
QString DatabaseProblem(const QString& nick, int error, const QString& reason);
