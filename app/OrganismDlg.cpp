/*
 * Lets the user enter or edit a catalogue number and its seven taxonomy levels in editable boxes.
 * Prepare loads the lists and the stored texts before the dialog shows; while it is open, a change
 * in one level's text refills the list of the level below; after OK, Store writes the level texts
 * and Execute returns them with their ids. The combos array ties a level's rank to its box, and
 * all the level code goes through it. Lists and texts set by the code fire no change signals, so
 * only the user's edits set off a refill.
 */
#include "app/OrganismDlg.h"

#include "app/Guard.h"
#include "runtime/Prompt.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

// The characters a level box shows without scrolling.
constexpr int kNameChars = 16;

} // namespace

TOrganismDlg::TOrganismDlg(TMysqlSabrevo& db, QWidget* parent) : QDialog(parent), fLogic(db)
{
    setObjectName(QStringLiteral("OrganismDlg"));
    setWindowTitle(QStringLiteral("Organism"));
    setWindowFlag(Qt::WindowStaysOnTopHint);

    auto combo = [this](const char* name, const QString& placeholder) {
        auto* c = new QComboBox(this);
        c->setObjectName(QLatin1String(name));
        c->setEditable(true);
        // Otherwise Return would add the typed text as an item without an id, and ItemId could no
        // longer tell stored names from new ones.
        c->setInsertPolicy(QComboBox::NoInsert);
        // Room for a long taxon name ("paratuberculosis") in the box's own
        // font, with or without items to size it by.
        c->setMinimumContentsLength(kNameChars);
        // The box's name is a hint, not a value: left untouched it is empty.
        c->lineEdit()->setPlaceholderText(placeholder);
        return c;
    };
    CatalogNumber = combo("CatalogNumber", QStringLiteral("CatalogNumber"));
    Genus = combo("Genus", QStringLiteral("Genus"));
    Species = combo("Species", QStringLiteral("Species"));
    Subspecies = combo("Subspecies", QStringLiteral("Subspecies"));
    Serotype = combo("Serotype", QStringLiteral("Serotype"));
    Pathotype = combo("Pathotype", QStringLiteral("Pathotype"));
    Resistance = combo("Resistance", QStringLiteral("Resistance"));
    Pathogenicity = combo("Pathogenicity", QStringLiteral("Pathogenicity"));
    OkBtn = new QPushButton(QStringLiteral("Ok"), this);
    OkBtn->setObjectName(QStringLiteral("OkBtn"));
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    // Must come after the boxes are made and before the rows and connections below, which go
    // through combos.
    FormCreate();

    auto* form = new QFormLayout;
    // The boxes widen with the dialog, whatever the style's default.
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->addRow(QStringLiteral("Catalog Number"), CatalogNumber);
    for (int i = 0; i < kLevelCount; ++i)
        form->addRow(QLatin1String(kLevelNames[i]), combos[size_t(i)]);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OkBtn);
    buttons->addWidget(CancelBtn);
    auto* top = new QVBoxLayout(this);
    top->addLayout(form);
    top->addLayout(buttons);

    connect(OkBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    // A pick from the list changes nothing when the text was typed before.
    for (QComboBox* c : combos) {
        connect(c, &QComboBox::editTextChanged, this, [this, c] { Guarded([&] { GenusChange(c); }); });
        connect(c, &QComboBox::activated, this, [this, c] { Guarded([&] { GenusChange(c); }); });
    }
}

TOrganismDlg::~TOrganismDlg() = default;

void TOrganismDlg::FormCreate()
{
    // The order is that of kLevelNames and of the ranks passed to the logic; a box out of place
    // would get another level's label, list and table.
    combos = {Genus, Species, Subspecies, Serotype, Pathotype, Resistance, Pathogenicity};
}

void TOrganismDlg::SetItems(QComboBox* box, const TIdNameList& list)
{
    // Clearing and filling would otherwise report text changes and start refills of the level
    // below.
    const QSignalBlocker block(box);
    const QString text = box->currentText();
    box->clear();
    for (const TIdName& item : list)
        box->addItem(item.Name, item.Id);
    // Adding to an empty box can select its first item, so the selection is dropped before the
    // typed text is put back.
    box->setCurrentIndex(-1);
    box->setEditText(text);
}

void TOrganismDlg::SetText(QComboBox* box, const QString& text)
{
    const QSignalBlocker block(box);
    box->setEditText(text);
}

int TOrganismDlg::ItemId(const QComboBox* box)
{
    // The match is exact, case included: a half-typed or new name gives 0, and FillLevel then asks
    // the database for nothing.
    const int i = box->findText(box->currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive);
    return i >= 0 ? box->itemData(i).toInt() : 0;
}

void TOrganismDlg::FillLevel(int rank)
{
    if (rank < 0 || rank >= kLevelCount)
        return;
    // Rank 0 has no level above. It loads the catalogue numbers and genera, then goes on as rank
    // 1, so the species list follows the genus now in its box.
    if (rank == 0) {
        TIdNameList list;
        fLogic.CatalogNumbers(list);
        SetItems(CatalogNumber, list);
        fLogic.Genera(list);
        SetItems(Genus, list);
        rank = 1;
    }
    const int master = ItemId(combos[size_t(rank - 1)]);
    // A name above that is not in its list has no id to look under; this level's list stays as it
    // was.
    if (master <= 0)
        return;
    TIdNameList list;
    fLogic.LevelList(rank, master, list);
    SetItems(combos[size_t(rank)], list);
}

void TOrganismDlg::GenusChange(QComboBox* changed)
{
    // Only the next level is refilled, not those further down. The last level is left out of the
    // search, as nothing lies below it.
    for (int i = 0; i < kLevelCount - 1; ++i)
        if (combos[size_t(i)] == changed) {
            FillLevel(i + 1);
            return;
        }
}

TLevelTexts TOrganismDlg::LevelTexts() const
{
    TLevelTexts t;
    for (int i = 0; i < kLevelCount; ++i)
        t[size_t(i)] = combos[size_t(i)]->currentText();
    return t;
}

void TOrganismDlg::Prepare(int id)
{
    FillLevel(0);
    fRead.reset();
    // A new entry clears only the catalogue number; the level boxes keep their texts. fRead stays
    // empty, which tells the caller that no stored number was opened.
    if (id < 0) {
        SetText(CatalogNumber, QString());
        return;
    }
    fRead = fLogic.LoadCatalogNumber(id);
    if (!fRead)
        return;
    SetText(CatalogNumber, fRead->Name);
    for (int i = 0; i < kLevelCount; ++i)
        SetText(combos[size_t(i)], fRead->Levels[size_t(i)]);
}

TResult<TLevelIds> TOrganismDlg::Store() { return fLogic.StoreLevels(LevelTexts()); }

void TOrganismDlg::setVisible(bool visible)
{
    fPlace.Follow(*this, visible);
    QDialog::setVisible(visible);
}

std::optional<TOrganism> TOrganismDlg::Execute(int id)
{
    Prepare(id);
    // Cancel, or closing the dialog in another way, returns before anything is stored.
    if (ExecAbove(*this) != QDialog::Accepted)
        return std::nullopt;
    const TResult<TLevelIds> stored = Store();
    // The dialog is already closed when storing fails: the message is shown and the caller gets
    // nothing, as after Cancel.
    if (!stored) {
        ShowMessage(stored.Error());
        return std::nullopt;
    }
    return TOrganism{CatalogNumber->currentText().trimmed(), *stored, LevelTexts(), fRead};
}
