#include "platedata/PlateLists.h"

#include "runtime/AnsiCodec.h"

namespace {

QByteArray Num(int v) { return QByteArray::number(v); }

constexpr int kDuplicateEntry = 1062;

} // namespace

TResult<TIdNameList> ExperimentsOfUser(TMysqlSabrevo& db, int userId)
{
    const TRows rows = db.Select("SELECT DISTINCT experiment.id, experiment.name FROM plate LEFT JOIN experiment ON "
                                 "experimentid=experiment.id WHERE plate.userid=" +
                                 Num(userId) + " ORDER BY experiment.name");
    if (db.LastError != 0)
        return Failure(db.LastErrorStr);
    TIdNameList list;
    for (const TRow& row : rows)
        list.append(TIdName{row.value(0).toInt(), FromAnsi(row.value(1))});
    return list;
}

TResult<QList<TPlateEntry>> PlatesOf(TMysqlSabrevo& db, int userId, int experimentId)
{
    const TRows rows = db.Select("SELECT barcode, name FROM plate WHERE userid=" + Num(userId) +
                                 " AND experimentid=" + Num(experimentId) + " GROUP BY barcode, name");
    if (db.LastError != 0)
        return Failure(db.LastErrorStr);
    QList<TPlateEntry> plates;
    for (const TRow& row : rows)
        plates.append(TPlateEntry{FromAnsi(row.value(0)), FromAnsi(row.value(1))});
    return plates;
}

TResult<TRemoveOutcome> RemovePlannedPlate(TMysqlSabrevo& db, const QString& barcode, const QString& name,
                                           int userId, int experimentId)
{
    const QByteArray where = "barcode=" + db.Quote(ToAnsi(barcode)) + " AND name=" + db.Quote(ToAnsi(name)) +
                             " AND userid=" + Num(userId) + " AND experimentid=" + Num(experimentId);
    // Planned means no photograph and no colonies: the cascade would delete those.
    const TRows planned = db.Select("SELECT id, name FROM plate WHERE " + where +
                                    " AND image is NULL AND NOT EXISTS (SELECT 1 FROM colony WHERE "
                                    "colony.plateid=plate.id)");
    if (db.LastError != 0)
        return Failure(db.LastErrorStr);
    if (!planned.isEmpty()) {
        for (const TRow& r : planned)
            if (!db.MysqlQuery("DELETE FROM plate WHERE id=" + r.value(0)))
                return Failure(db.MayStillRun() ? db.LastErrorStr + QLatin1Char('\n') + TMysqlCustom::kMayStillRunText
                                                : db.LastErrorStr);
        return TRemoveOutcome::Removed;
    }
    const bool stored = !db.Select("SELECT id, name FROM plate WHERE " + where).isEmpty();
    if (db.LastError != 0)
        return Failure(db.LastErrorStr);
    return stored ? TRemoveOutcome::NotEmpty : TRemoveOutcome::Nothing;
}

TResult<std::optional<TPlateOwner>> PlateOwner(TMysqlSabrevo& db, const QString& barcode)
{
    const TRows rows =
        db.Select("SELECT experimentid, userid FROM plate WHERE plate.barcode=" + db.Quote(ToAnsi(barcode)));
    if (db.LastError != 0)
        return Failure(db.LastErrorStr);
    if (rows.isEmpty())
        return std::optional<TPlateOwner>();
    return std::optional<TPlateOwner>(TPlateOwner{rows[0].value(1).toInt(), rows[0].value(0).toInt()});
}

int PlateIdOfBarcode(TMysqlSabrevo& db, const QString& barcode)
{
    const TRows rows = db.Select("SELECT id FROM plate WHERE barcode=" + db.Quote(ToAnsi(barcode)));
    return rows.isEmpty() ? 0 : rows[0].value(0).toInt();
}

TStatus SaveCatalogNumber(TMysqlSabrevo& db, int id, const QString& name, const TLevelIds& levels)
{
    static const char* const columns[kLevelCount] = {",genusid=",     ",speciesid=",    ",subspeciesid=",
                                                     ",serotypeid=",  ",pathotypeid=",  ",resistanceid=",
                                                     ",pathogenicityid="};
    const QString trimmed = name.trimmed();
    if (const QString why = TMysqlCustom::UnstorableText(QStringLiteral("Catalog Number"), trimmed); !why.isEmpty())
        return Failure(why);
    QByteArray q = id < 0 ? "INSERT catalognumber SET name=" : "UPDATE catalognumber SET name=";
    q += db.Quote(ToAnsi(trimmed));
    for (size_t i = 0; i < levels.size(); ++i)
        q += columns[i] + Num(levels[i]);
    if (id >= 0)
        q += " WHERE id=" + Num(id);
    if (db.MysqlQuery(q))
        return {};
    if (db.LastError == kDuplicateEntry)
        return Failure(QStringLiteral("Catalog Number \"%1\" exists already").arg(trimmed));
    return Failure(QStringLiteral("Catalog Number \"%1\" was not saved").arg(trimmed));
}

std::optional<TCatalogNumber> LoadCatalogNumber(TMysqlSabrevo& db, int id)
{
    const TRows rows = db.Select(
        "SELECT catalognumber.name,genus.name,species.name,subspecies.name,serotype.name,pathotype.name,"
        "resistance.name,pathogenicity.name FROM catalognumber LEFT JOIN genus ON genusid=genus.id LEFT JOIN species "
        "ON speciesid=species.id LEFT JOIN subspecies ON subspeciesid=subspecies.id LEFT JOIN serotype ON "
        "serotypeid=serotype.id LEFT JOIN pathotype ON pathotypeid=pathotype.id LEFT JOIN resistance ON "
        "resistanceid=resistance.id LEFT JOIN pathogenicity ON pathogenicityid=pathogenicity.id WHERE "
        "catalognumber.id=" +
        Num(id));
    if (rows.isEmpty())
        return std::nullopt;
    const TRow& row = rows.first();
    TCatalogNumber c;
    c.Name = FromAnsi(row.value(0));
    for (int i = 0; i < kLevelCount; ++i)
        c.Levels[size_t(i)] = FromAnsi(row.value(i + 1));
    return c;
}
