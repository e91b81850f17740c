#include "platedata/PlateLists.h"

#include "runtime/AnsiCodec.h"

namespace {

QByteArray Num(int v) { return QByteArray::number(v); }

constexpr int kDuplicateEntry = 1062;

// The column of catalognumber that holds level i's id.
QByteArray LevelColumn(int i) { return QByteArray(TMysqlSabrevo::RankTables[i]) + "id"; }

// A level's name as the user reads it: "Genus".
QString LevelCaption(int i)
{
    QString caption = QLatin1String(TMysqlSabrevo::RankTables[i]);
    caption[0] = caption[0].toUpper();
    return caption;
}

// Why the last statement did not store catalogue number name.
TError NotSaved(TMysqlSabrevo& db, const QString& name)
{
    if (db.LastError == kDuplicateEntry)
        return Failure(QStringLiteral("Catalog Number \"%1\" exists already").arg(name));
    QString text = QStringLiteral("Catalog Number \"%1\" was not saved").arg(name);
    if (!db.LastErrorStr.isEmpty())
        text += QStringLiteral(":\n") + db.LastErrorStr;
    return Failure(text);
}

// A value as a message shows it.
QString Shown(const QString& text) { return text.isEmpty() ? QStringLiteral("empty") : u'"' + text + u'"'; }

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

TResult<int> PlateIdOfBarcode(TMysqlSabrevo& db, const QString& barcode)
{
    const TRows rows = db.Select("SELECT id FROM plate WHERE barcode=" + db.Quote(ToAnsi(barcode)));
    if (db.LastError != 0)
        return Failure(db.LastErrorStr);
    return rows.isEmpty() ? 0 : rows[0].value(0).toInt();
}

TStatus SaveCatalogNumber(TMysqlSabrevo& db, int id, const QString& name, const TLevelIds& levels)
{
    const QString trimmed = name.trimmed();
    if (const QString why = TMysqlCustom::UnstorableText(QStringLiteral("Catalog Number"), trimmed); !why.isEmpty())
        return Failure(why);
    QByteArray q = id < 0 ? "INSERT catalognumber SET name=" : "UPDATE catalognumber SET name=";
    q += db.Quote(ToAnsi(trimmed));
    for (size_t i = 0; i < levels.size(); ++i)
        q += ',' + LevelColumn(int(i)) + '=' + Num(levels[i]);
    if (id >= 0)
        q += " WHERE id=" + Num(id);
    if (db.MysqlQuery(q))
        return {};
    return NotSaved(db, trimmed);
}

std::optional<TCatalogNumber> LoadCatalogNumber(TMysqlSabrevo& db, int id)
{
    const TRows rows = db.Select(
        "SELECT catalognumber.name,genus.name,species.name,subspecies.name,serotype.name,pathotype.name,"
        "resistance.name,pathogenicity.name,genusid,speciesid,subspeciesid,serotypeid,pathotypeid,resistanceid,"
        "pathogenicityid FROM catalognumber LEFT JOIN genus ON genusid=genus.id LEFT JOIN species "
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
    for (int i = 0; i < kLevelCount; ++i) {
        c.Levels[size_t(i)] = FromAnsi(row.value(i + 1));
        c.Ids[size_t(i)] = row.value(i + 1 + kLevelCount).toInt();
    }
    return c;
}

TStatus UpdateCatalogNumber(TMysqlSabrevo& db, int id, const TCatalogNumber& Read, const QString& name,
                            const TLevelTexts& texts, const TLevelIds& levels)
{
    const QString trimmed = name.trimmed();
    if (const QString why = TMysqlCustom::UnstorableText(QStringLiteral("Catalog Number"), trimmed); !why.isEmpty())
        return Failure(why);
    const bool nameChanged = trimmed != Read.Name;
    std::array<bool, kLevelCount> changed{};
    for (int i = 0; i < kLevelCount; ++i)
        changed[size_t(i)] = texts[size_t(i)].trimmed() != Read.Levels[size_t(i)].trimmed();

    QByteArray columns = "name";
    for (int i = 0; i < kLevelCount; ++i)
        columns += ',' + LevelColumn(i);
    if (!db.StartTransaction()) {
        const TError error = NotSaved(db, Read.Name);
        db.Rollback();
        return error;
    }
    // Held until the change is written, so no other edit comes between.
    const TRows rows = db.Select("SELECT " + columns + " FROM catalognumber WHERE id=" + Num(id) + " FOR UPDATE");
    if (db.LastError != 0) {
        const TError error = NotSaved(db, Read.Name);
        db.Rollback();
        return error;
    }
    if (rows.isEmpty()) {
        db.Rollback();
        return Failure(QStringLiteral("Catalog Number \"%1\" is no longer stored").arg(Read.Name));
    }
    const TRow& stored = rows.first();
    const QString storedName = FromAnsi(stored.value(0));
    TLevelIds storedIds{};
    for (int i = 0; i < kLevelCount; ++i)
        storedIds[size_t(i)] = stored.value(i + 1).toInt();

    // Another workstation changed what was changed here too: its value is
    // not overwritten unseen. The same change made there is no conflict.
    const bool nameConflict = nameChanged && storedName != Read.Name && storedName != trimmed;
    std::array<bool, kLevelCount> conflict{};
    bool any = nameConflict;
    for (int i = 0; i < kLevelCount; ++i) {
        const size_t k = size_t(i);
        conflict[k] = changed[k] && storedIds[k] != Read.Ids[k] && storedIds[k] != levels[k];
        any = any || conflict[k];
    }
    if (any) {
        db.Rollback();
        const std::optional<TCatalogNumber> now = LoadCatalogNumber(db, id);
        QStringList shown;
        if (nameConflict)
            shown << QStringLiteral("Catalog Number ") + Shown(storedName);
        for (int i = 0; i < kLevelCount; ++i)
            if (conflict[size_t(i)])
                shown << LevelCaption(i) + u' ' + Shown(now ? now->Levels[size_t(i)] : QString());
        return Failure(QStringLiteral("Catalog Number \"%1\" was changed on another workstation while it was open "
                                      "here, and your change was not saved.\nStored now: %2.")
                           .arg(Read.Name, shown.join(QStringLiteral(", "))));
    }

    QByteArray set;
    if (nameChanged && storedName != trimmed)
        set += "name=" + db.Quote(ToAnsi(trimmed));
    TLevelIds result = storedIds;
    for (int i = 0; i < kLevelCount; ++i) {
        const size_t k = size_t(i);
        if (!changed[k] || storedIds[k] == levels[k])
            continue;
        set += (set.isEmpty() ? "" : ",") + LevelColumn(i) + '=' + Num(levels[k]);
        result[k] = levels[k];
    }
    if (!set.isEmpty() && !db.MysqlQuery("UPDATE catalognumber SET " + set + " WHERE id=" + Num(id))) {
        const TError error = NotSaved(db, trimmed);
        db.Rollback();
        return error;
    }
    if (!db.Commit())
        return NotSaved(db, trimmed);
    // The levels now side by side, whoever changed them, come under each other.
    for (int i = 1; i < kLevelCount; ++i)
        db.AddTaxonomyLink(Num(i), Num(result[size_t(i - 1)]), Num(result[size_t(i)]));
    return {};
}

QString DatabaseProblem(const QString& nick, int error, const QString& reason)
{
    const QString text = (error == 0 || TMysqlCustom::ClientError(error)
                              ? QStringLiteral("The database \"%1\" cannot be reached")
                              : QStringLiteral("The database \"%1\" cannot be read"))
                             .arg(nick);
    return reason.isEmpty() ? text + QLatin1Char('.') : text + QStringLiteral(":\n") + reason;
}
