#include "app/OrganismLogic.h"

#include "platedata/MysqlSabrevo.h"
#include "runtime/AnsiCodec.h"

const char* const kLevelNames[kLevelCount] = {"Genus",     "Species",    "Subspecies",   "Serotype",
                                              "Pathotype", "Resistance", "Pathogenicity"};

TOrganismLogic::TOrganismLogic(TMysqlSabrevo& db) : fDB(db) {}

void TOrganismLogic::CatalogNumbers(TIdNameList& List) { fDB.GetList("catalognumber", List); }

void TOrganismLogic::Genera(TIdNameList& List) { fDB.GetList("genus", List); }

void TOrganismLogic::LevelList(int rank, int Master, TIdNameList& List) { fDB.GetTaxonomyList(List, rank, Master); }

std::optional<TCatalogNumber> TOrganismLogic::LoadCatalogNumber(int id) { return ::LoadCatalogNumber(fDB, id); }

TResult<TLevelIds> TOrganismLogic::StoreLevels(const TLevelTexts& levels)
{
    if (!fDB.ConnectedToDB())
        return Failure(QStringLiteral("Not connected to Database"));
    // Nothing is stored when one name cannot be stored as typed.
    for (int i = 0; i < kLevelCount; ++i)
        if (const QString why = TMysqlCustom::UnstorableText(QLatin1String(kLevelNames[i]), levels[size_t(i)]);
            !why.isEmpty())
            return Failure(why);
    // A level left empty is no taxon: it keeps id 0, and no link leads to or
    // from it (the level below it stays among the unlinked names, offered
    // under every name of the level above).
    TLevelIds ids{};
    for (int i = 0; i < kLevelCount; ++i) {
        if (levels[size_t(i)].trimmed().isEmpty())
            continue;
        fDB.LastErrorStr.clear();
        ids[size_t(i)] = fDB.SaveListItem(TMysqlSabrevo::RankTables[i], ToAnsi(levels[size_t(i)]));
        // A name that was not stored has no id: a link to it would point nowhere.
        if (ids[size_t(i)] <= 0) {
            QString error =
                QStringLiteral("%1 \"%2\" was not saved").arg(QLatin1String(kLevelNames[i]), levels[size_t(i)].trimmed());
            if (!fDB.LastErrorStr.isEmpty())
                error += QStringLiteral(": ") + fDB.LastErrorStr;
            return Failure(error);
        }
    }
    for (int i = 1; i < kLevelCount; ++i)
        fDB.AddTaxonomyLink(QByteArray::number(i), QByteArray::number(ids[size_t(i - 1)]),
                            QByteArray::number(ids[size_t(i)]));
    return ids;
}
