#pragma once
// The organism dialog's work, without the dialog: the lists of each taxonomy
// level (the names linked under the level above first), a catalogue
// number's names, and storing the level names with their links.
#include "platedata/PlateLists.h"

class TMysqlSabrevo;

// The names of the levels, genus first, as the dialog labels them.
extern const char* const kLevelNames[kLevelCount];

// What the dialog stored: the catalogue number's name as typed (trimmed),
// the level texts and the ids of their names (0 for a level left empty),
// and, opened for an existing number, what it showed of it then.
struct TOrganism {
    QString CatalogNumber;
    TLevelIds Ids{};
    TLevelTexts Texts;
    std::optional<TCatalogNumber> Read;
};

class TOrganismLogic {
public:
    explicit TOrganismLogic(TMysqlSabrevo& db);

    // Names and ids of the catalogue numbers and of the genus table.
    void CatalogNumbers(TIdNameList& List);
    void Genera(TIdNameList& List);
    // The names of level rank linked under Master, then the unlinked ones.
    void LevelList(int rank, int Master, TIdNameList& List);
    // The name and level names of a catalogue number (empty for a level it
    // lacks); nothing when there is no such row.
    std::optional<TCatalogNumber> LoadCatalogNumber(int id);
    // Stores every level name and links each to the one above it; an empty
    // level stores nothing, gets id 0 and no link. Nothing is stored when a
    // name cannot be stored as typed; the error names the level and says why
    // (the connection is gone, the login may not write).
    TResult<TLevelIds> StoreLevels(const TLevelTexts& levels);

private:
    TMysqlSabrevo& fDB;
};
