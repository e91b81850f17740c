#pragma once
// The organism dialog: the taxonomy behind one catalogue number, seven
// levels from genus to pathogenicity. Each level offers the names linked
// under the name chosen one level up, so the taxonomy grows as a tree of
// links. TOrganismLogic holds its work; the dialog shows it.
#include "app/OrganismLogic.h"
#include "runtime/WindowPlace.h"

#include <QDialog>
#include <QString>

#include <array>
#include <optional>

class QComboBox;
class QPushButton;
class TMysqlSabrevo;

class TOrganismDlg : public QDialog {
    Q_OBJECT
public:
    explicit TOrganismDlg(TMysqlSabrevo& db, QWidget* parent = nullptr);
    ~TOrganismDlg() override;

    // For a new entry (id < 0) or an existing catalogue number: closed with
    // OK and the level names and links stored, what was stored; a failure to
    // store is shown and gives nothing.
    std::optional<TOrganism> Execute(int id);
    // Shown again, the dialog is where the user left it.
    void setVisible(bool visible) override;
    // Execute's steps before showing.
    void Prepare(int id);
    // Execute's steps after OK.
    TResult<TLevelIds> Store();

    // Refills level rank's list from the level above.
    void FillLevel(int rank);
    void GenusChange(QComboBox* changed);

private:
    void FormCreate();
    TLevelTexts LevelTexts() const;
    // Replaces the list and keeps the typed text, without firing changes.
    static void SetItems(QComboBox* box, const TIdNameList& list);
    static void SetText(QComboBox* box, const QString& text);
    // The id of the item whose text equals the box's text; 0 when none.
    static int ItemId(const QComboBox* box);

    TOrganismLogic fLogic;
    // The catalogue number as it was stored when the dialog opened for it.
    std::optional<TCatalogNumber> fRead;
    TWindowPlace fPlace;
    QComboBox* CatalogNumber;
    QComboBox* Genus;
    QComboBox* Species;
    QComboBox* Subspecies;
    QComboBox* Serotype;
    QComboBox* Pathotype;
    QComboBox* Resistance;
    QComboBox* Pathogenicity;
    QPushButton* OkBtn;
    QPushButton* CancelBtn;
    std::array<QComboBox*, kLevelCount> combos{};
};
