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

// The id of a plate with that barcode; 0 when there is none.
int PlateIdOfBarcode(TMysqlSabrevo& db, const QString& barcode);

// The taxonomy levels of a catalogue number, genus first.
constexpr int kLevelCount = TMysqlSabrevo::kRankCount;
using TLevelIds = std::array<int, kLevelCount>;
using TLevelTexts = std::array<QString, kLevelCount>;

// Inserts (id < 0) or updates catalogue number id with its name (trimmed)
// and level ids. Errors: the name cannot be stored, "Catalog Number "…"
// exists already", or "… was not saved".
TStatus SaveCatalogNumber(TMysqlSabrevo& db, int id, const QString& name, const TLevelIds& levels);

// The name and the level names of catalogue number id (empty for a level it
// lacks); nothing when there is no such catalogue number.
struct TCatalogNumber {
    QString Name;
    TLevelTexts Levels;
};
std::optional<TCatalogNumber> LoadCatalogNumber(TMysqlSabrevo& db, int id);
