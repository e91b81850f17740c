#include "app/SavePlateDlg.h"

#include "app/Barcode.h"
#include "app/Guard.h"
#include "app/OrganismDlg.h"
#include "app/QtUiDelegate.h"
#include "app/SelectColonyDlg.h"
#include "platedata/MysqlSabrevo.h"
#include "platedata/PlateExport.h"
#include "platedata/ZentaroClasses.h"
#include "runtime/DefaultIniFile.h"
#include "runtime/IniFile.h"
#include "runtime/Prompt.h"
#include "runtime/Settings.h"
#include "runtime/Utils.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace {
const QString kSection = QStringLiteral("PlateInfo");

// A label that asks for the room of the widest text it usually shows,
// whatever it shows now, so that a new text never resizes the dialog.
class TRoomyLabel : public QLabel {
public:
    TRoomyLabel(const QString& text, QString widest, QWidget* parent)
        : QLabel(text, parent), fWidest(std::move(widest))
    {
    }
    QSize sizeHint() const override { return Roomy(QLabel::sizeHint()); }
    QSize minimumSizeHint() const override { return Roomy(QLabel::minimumSizeHint()); }

private:
    QSize Roomy(QSize s) const
    {
        // A blank's slack for the glyphs' overhang.
        const QFontMetrics fm = fontMetrics();
        const QMargins m = contentsMargins();
        s.setWidth(std::max(s.width(), fm.horizontalAdvance(fWidest + QLatin1Char(' ')) + m.left() + m.right() +
                                           2 * margin()));
        return s;
    }
    QString fWidest;
};
} // namespace

TSavePlateDlg::TSavePlateDlg(TMysqlSabrevo& db, QWidget* parent) : QDialog(parent), fLogic(db)
{
    setObjectName(QStringLiteral("SavePlateDlg"));
    setWindowTitle(QStringLiteral("Plate Info"));
    setWindowFlag(Qt::WindowStaysOnTopHint);

    const TPlateForm initial;
    auto named = [this](auto* w, const char* name) {
        w->setObjectName(QLatin1String(name));
        return w;
    };
    auto edit = [&](const char* name, const QString& text) { return named(new QLineEdit(text, this), name); };
    auto combo = [&](const char* name, const QString& text) {
        auto* c = named(new QComboBox(this), name);
        c->setEditable(true);
        c->setInsertPolicy(QComboBox::NoInsert);
        c->setEditText(text);
        return c;
    };
    auto button = [&](const char* name, const QString& text) { return named(new QPushButton(text, this), name); };
    auto label = [&](const char* name, const QString& text) { return named(new QLabel(text, this), name); };

    DishName = edit("DishName", initial.DishName);
    UserName = combo("UserName", initial.UserName);
    DeviceID = edit("DeviceID", initial.DeviceID);
    PlatingDateTime = edit("PlatingDateTime", initial.PlatingDateTime);
    incubationhours = edit("incubationhours", initial.incubationhours);
    DateAndTime = edit("DateAndTime", QString());
    DateAndTime->setEnabled(false);
    Experiment = combo("Experiment", initial.Experiment);
    CatalogNumber = named(new QComboBox(this), "CatalogNumber");
    Lab = combo("Lab", initial.Lab);
    Media = combo("Media", initial.Media);
    Source = combo("Source", initial.Source);
    SetPlateInfoBtn = button("SetPlateInfoBtn", QStringLiteral("Set Plate Info"));
    SetPlateInfoBtn->hide();
    CloseBtn = button("CloseBtn", QStringLiteral("Close"));
    ProgressBar = named(new QProgressBar(this), "ProgressBar");
    ProgressBar->setValue(0);
    SaveBtn = button("SaveBtn", QStringLiteral("Save"));
    ExportBtn = button("ExportBtn", QStringLiteral("Export"));
    SaveToDBBtn = button("SaveToDBBtn", QStringLiteral("Save To Database"));
    // Entering the duration writes the plate's age into these two; a
    // mistyped year gives the most hours a count of minutes can.
    const QString mostHours(QString::number(TSavePlateLogic::kMostIncubationMinutes / 60).size(), QLatin1Char('9'));
    HoursLbl = named(new TRoomyLabel(QStringLiteral("Hours"), QStringLiteral("Hours(") + mostHours + QLatin1Char(')'), this),
                     "HoursLbl");
    MinutesLbl = named(new TRoomyLabel(QStringLiteral("Minutes"), QStringLiteral("Minutes(59)"), this), "MinutesLbl");
    incubationmins = edit("incubationmins", initial.incubationmins);
    NewButton = button("NewButton", QStringLiteral("New"));
    EditButton = button("EditButton", QStringLiteral("Edit"));
    Helper = label("Helper", QString());
    Helper->setAutoFillBackground(true);
    Helper->setStyleSheet(QStringLiteral("background-color: white"));
    originated1 = label("originated1", QStringLiteral("Originated from"));
    originated1->setCursor(Qt::PointingHandCursor);
    originated2 = label("originated2", QString());
    // An organism or an origin colony takes the row's width; a long one
    // does not widen the dialog.
    for (QLabel* l : {Helper, originated2})
        l->setSizePolicy(QSizePolicy::Ignored, l->sizePolicy().verticalPolicy());
    Barcode = edit("Barcode", QString());
    RobotID = edit("RobotID", QString());
    Temperature = edit("Temperature", QString());
    PlusBtn = button("PlusBtn", QStringLiteral("+"));
    QFont big = PlusBtn->font();
    big.setPointSize(big.pointSize() * 2);
    big.setBold(true);
    PlusBtn->setFont(big);

    auto* grid = new QGridLayout;
    int row = 0;
    auto addRow = [&](const QString& caption, QWidget* w, QWidget* extra = nullptr, QWidget* extra2 = nullptr) {
        auto* l = new QLabel(caption, this);
        l->setBuddy(w);
        grid->addWidget(l, row, 0);
        grid->addWidget(w, row, 1);
        if (extra)
            grid->addWidget(extra, row, 2);
        if (extra2)
            grid->addWidget(extra2, row, 3);
        ++row;
    };
    addRow(QStringLiteral("Barcode"), Barcode);
    addRow(QStringLiteral("Plate Name"), DishName);
    addRow(QStringLiteral("Device ID"), DeviceID);
    addRow(QStringLiteral("Robot ID"), RobotID);
    addRow(QStringLiteral("User"), UserName);
    addRow(QStringLiteral("Experiment"), Experiment);
    addRow(QStringLiteral("Lab"), Lab);
    addRow(QStringLiteral("Catalog Number"), CatalogNumber, NewButton, EditButton);
    grid->addWidget(Helper, row++, 1, 1, 3);
    addRow(QStringLiteral("Media"), Media);
    addRow(QStringLiteral("Source"), Source);
    addRow(QStringLiteral("Date and Time"), DateAndTime);
    addRow(QStringLiteral("Incubation date&&time"), PlatingDateTime);
    auto* duration = new QHBoxLayout;
    duration->addWidget(incubationhours);
    duration->addWidget(HoursLbl);
    duration->addWidget(incubationmins);
    duration->addWidget(MinutesLbl);
    auto* durationLabel = new QLabel(QStringLiteral("Duration of Incubation"), this);
    durationLabel->setBuddy(incubationhours);
    grid->addWidget(durationLabel, row, 0);
    grid->addLayout(duration, row++, 1, 1, 3);
    addRow(QStringLiteral("Temperature"), Temperature, new QLabel(QStringLiteral("\u00B0C"), this));
    grid->addWidget(originated1, row, 0);
    grid->addWidget(originated2, row++, 1, 1, 3);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(SetPlateInfoBtn);
    buttons->addWidget(SaveBtn);
    buttons->addWidget(ExportBtn);
    buttons->addWidget(SaveToDBBtn);
    buttons->addWidget(PlusBtn);
    buttons->addStretch();
    buttons->addWidget(CloseBtn);
    auto* top = new QVBoxLayout(this);
    top->addLayout(grid);
    top->addWidget(ProgressBar);
    top->addLayout(buttons);
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    connect(CloseBtn, &QPushButton::clicked, this, &QDialog::reject);
    auto guarded = [this](QPushButton* b, void (TSavePlateDlg::*handler)()) {
        connect(b, &QPushButton::clicked, this, GuardedSlot(this, handler));
    };
    guarded(SaveBtn, &TSavePlateDlg::SaveBtnClick);
    guarded(ExportBtn, &TSavePlateDlg::ExportBtnClick);
    guarded(SaveToDBBtn, &TSavePlateDlg::SaveToDBBtnClick);
    guarded(PlusBtn, &TSavePlateDlg::PlusBtnClick);
    guarded(SetPlateInfoBtn, &TSavePlateDlg::SetPlateInfoBtnClick);
    guarded(NewButton, &TSavePlateDlg::NewButtonClick);
    guarded(EditButton, &TSavePlateDlg::EditButtonClick);
    connect(CatalogNumber, &QComboBox::currentIndexChanged, this, GuardedSlot(this, &TSavePlateDlg::CatalogNumberChange));
    fOrganism = std::make_unique<TOrganismDlg>(db);
    incubationhours->installEventFilter(this);
    originated1->installEventFilter(this);

    ChooseSaveFile = [this](const QString& startName) {
        QString name = QFileDialog::getSaveFileName(this, QString(), startName, QStringLiteral("Plate Files(*.plt)"));
        if (!name.isEmpty() && QFileInfo(name).suffix().isEmpty())
            name += QStringLiteral(".plt");
        return name;
    };
    ChooseExportDir = [this](const QString& startDir) {
        return QFileDialog::getExistingDirectory(this, QString(), startDir, QFileDialog::ShowDirsOnly);
    };
}

TSavePlateDlg::~TSavePlateDlg() = default;

TPlateForm TSavePlateDlg::Form() const
{
    TPlateForm f;
    f.Barcode = Barcode->text();
    f.DishName = DishName->text();
    f.UserName = UserName->currentText();
    f.DeviceID = DeviceID->text();
    f.PlatingDateTime = PlatingDateTime->text();
    f.incubationhours = incubationhours->text();
    f.DateAndTime = DateAndTime->text();
    f.Experiment = Experiment->currentText();
    f.CatalogNumber = CatalogNumber->currentIndex() >= 0 ? CatalogNumber->currentText() : QString();
    f.Lab = Lab->currentText();
    f.Media = Media->currentText();
    f.Source = Source->currentText();
    f.incubationmins = incubationmins->text();
    f.RobotID = RobotID->text();
    f.Temperature = Temperature->text();
    f.colonyid = colonyid;
    f.originated = originated2->text();
    return f;
}

void TSavePlateDlg::SetForm(const TPlateForm& f)
{
    Barcode->setText(f.Barcode);
    DishName->setText(f.DishName);
    UserName->setEditText(f.UserName);
    DeviceID->setText(f.DeviceID);
    PlatingDateTime->setText(f.PlatingDateTime);
    incubationhours->setText(f.incubationhours);
    DateAndTime->setText(f.DateAndTime);
    Experiment->setEditText(f.Experiment);
    SelectCatalog(f.CatalogNumber);
    Lab->setEditText(f.Lab);
    Media->setEditText(f.Media);
    Source->setEditText(f.Source);
    incubationmins->setText(f.incubationmins);
    RobotID->setText(f.RobotID);
    Temperature->setText(f.Temperature);
    colonyid = f.colonyid;
    originated2->setText(f.originated);
}

void TSavePlateDlg::SelectCatalog(const QString& text)
{
    const int i = text.isEmpty() ? -1 : CatalogNumber->findText(text, Qt::MatchExactly);
    fPendingCatalog = i < 0 ? text : QString();
    CatalogNumber->setCurrentIndex(i);
}

int TSavePlateDlg::SelectedCatalogId() const
{
    return CatalogNumber->currentIndex() >= 0 ? CatalogNumber->currentData().toInt() : 0;
}

void TSavePlateDlg::FillCombo(QComboBox* box, const TIdNameList& list)
{
    const QString text = box->currentText();
    box->clear();
    for (const TIdName& item : list)
        box->addItem(item.Name, item.Id);
    box->setCurrentIndex(-1);
    box->setEditText(text);
}

void TSavePlateDlg::Prepare(const QString& nick, TPlate* plate, TIniFile& ini, TDialogMode mode, const QString& user,
                            const QString& experiment)
{
    Mode = mode;
    protocolmode = mode == dmProtocol;
    fIniFile = &ini;
    ProgressBar->setValue(0);
    aPlate = plate;
    switch (mode) {
    case dmNormal:
        ExportBtn->show();
        SaveBtn->show();
        SaveToDBBtn->show();
        PlusBtn->hide();
        Experiment->setEnabled(true);
        UserName->setEnabled(true);
        if (plate)
            PlateToForm(*plate);
        SaveToDBBtn->setEnabled(fLogic.Connect(nick));
        break;
    case dmProtocol:
        SetPlateInfoBtn->hide();
        ExportBtn->hide();
        SaveBtn->hide();
        SaveToDBBtn->hide();
        PlusBtn->show();
        // The main window's user and experiment.
        UserName->setEditText(user);
        Experiment->setEditText(experiment);
        Experiment->setEnabled(false);
        UserName->setEnabled(false);
        ReadPlateInfo();
        SaveToDBBtn->setEnabled(fLogic.Connect(nick));
        break;
    case dmTest:
        SetPlateInfoBtn->show();
        ExportBtn->hide();
        SaveBtn->hide();
        SaveToDBBtn->hide();
        PlusBtn->hide();
        Experiment->setEnabled(true);
        UserName->setEnabled(true);
        if (plate)
            PlateToForm(*plate);
        break;
    }
    NewButton->setEnabled(SaveToDBBtn->isEnabled());
    EditButton->setEnabled(SaveToDBBtn->isEnabled());
    RefreshLists();
}

void TSavePlateDlg::Execute(const QString& nick, TPlate* plate, TIniFile& ini, TDialogMode mode, const QString& user,
                            const QString& experiment)
{
    Guarded([&] {
        Prepare(nick, plate, ini, mode, user, experiment);
        ExecAbove(*this);
    });
    WritePlateInfo();
}

bool TSavePlateDlg::PlateToForm(const TPlate& plate)
{
    TPlateForm f = Form();
    fLogic.PlateToForm(plate, f, protocolmode);
    SetForm(f);
    return true;
}

bool TSavePlateDlg::FormToPlate(TPlate& plate)
{
    TPlateForm f = Form();
    const QString message = TSavePlateLogic::FormToPlate(f, plate);
    incubationhours->setText(f.incubationhours);
    incubationmins->setText(f.incubationmins);
    Temperature->setText(f.Temperature);
    if (message.isEmpty())
        return true;
    ShowMessage(message);
    return false;
}

void TSavePlateDlg::NewTimeBarcode(const QDateTime& now)
{
    if (protocolmode)
        Barcode->setText(fLogic.MakeTimeBarcode(now.isValid() ? now : QDateTime::currentDateTime()));
}

void TSavePlateDlg::ReadPlateInfo()
{
    if (!fIniFile)
        return;
    TPlateForm f = Form();
    TSavePlateLogic::ReadPlateInfo(*fIniFile, f, Now());
    SetForm(f);
}

void TSavePlateDlg::WritePlateInfo()
{
    if (fIniFile)
        TSavePlateLogic::WritePlateInfo(*fIniFile, Form());
}

void TSavePlateDlg::RefreshLists()
{
    if (!fLogic.ConnectedToDB())
        return;
    fLogic.RefreshLists();
    FillCombo(UserName, fLogic.Users);
    FillCombo(Media, fLogic.MediaList);
    FillCombo(Source, fLogic.Sources);
    FillCombo(Lab, fLogic.Labs);
    FillCombo(Experiment, fLogic.Experiments);
    RefreshCatalog();
}

void TSavePlateDlg::RefreshCatalog()
{
    if (!fLogic.ConnectedToDB())
        return;
    // Selected again by its id, which a new entry does not move and a new
    // name (given elsewhere) does not change; else by the text asked for.
    const int selectedId = SelectedCatalogId();
    const QString selected = CatalogNumber->currentIndex() >= 0 ? CatalogNumber->currentText() : fPendingCatalog;
    fLogic.RefreshCatalog();
    {
        const QSignalBlocker block(CatalogNumber);
        CatalogNumber->clear();
        for (const TIdName& item : fLogic.Catalog)
            CatalogNumber->addItem(item.Name, item.Id);
        const int i = selectedId > 0 ? CatalogNumber->findData(selectedId) : -1;
        if (i >= 0) {
            CatalogNumber->setCurrentIndex(i);
            fPendingCatalog.clear();
        } else {
            SelectCatalog(selected);
        }
    }
    CatalogNumberChange();
}

void TSavePlateDlg::BringToFront()
{
    raise();
    activateWindow();
}

bool TSavePlateDlg::StoreInDB()
{
    if (!aPlate)
        return false;
    // Without a database nothing can be saved; the user must know, and why.
    if (!fLogic.ConnectedToDB()) {
        ShowMessage(fLogic.NotConnectedText());
        return false;
    }
    if (!FormToPlate(*aPlate))
        return false;
    const TResult<QString> saved = fLogic.SaveToDB(*aPlate);
    // A barcode taken meanwhile was replaced by a new one, stored or not.
    Barcode->setText(aPlate->Barcode);
    if (!saved) {
        ShowMessage(saved.Error());
        return false;
    }
    emit PlateSaved();
    if (!saved->isEmpty())
        ShowMessage(*saved);
    return true;
}

void TSavePlateDlg::SaveToDBBtnClick()
{
    if (StoreInDB() && !protocolmode)
        accept();
}

void TSavePlateDlg::PlusBtnClick()
{
    // The form stays as it is until the plate is stored, so nothing typed is lost.
    if (!StoreInDB())
        return;
    NewTimeBarcode();
    DateAndTime->setText(DateTimeText(Now()));
}

void TSavePlateDlg::SetPlateInfoBtnClick()
{
    if (!aPlate || !FormToPlate(*aPlate))
        return;
    WritePlateInfo();
    accept();
}

void TSavePlateDlg::SaveBtnClick()
{
    if (!aPlate || !FormToPlate(*aPlate) || !fIniFile)
        return;
    const QString folder = TrimWithBackslash(fIniFile->ReadString(kSection, QStringLiteral("SavePlateDir"), AppDataDir));
    const QString fileName = ChooseSaveFile(folder + aPlate->PlateName + QStringLiteral(".plt"));
    if (fileName.isEmpty()) {
        BringToFront();
        return;
    }
    fIniFile->WriteString(kSection, QStringLiteral("SavePlateDir"), QFileInfo(fileName).absolutePath() + QLatin1Char('/'));
    try {
        TSavePlateLogic::SaveToFile(*aPlate, fileName);
        accept();
    } catch (const std::exception&) {
        ShowMessage(QStringLiteral("Error Saving Plate"));
        aPlate->Saved = false;
        BringToFront();
    }
}

void TSavePlateDlg::ExportBtnClick()
{
    if (!aPlate || !FormToPlate(*aPlate) || !fIniFile)
        return;
    QString message;
    const QString sub = TSavePlateLogic::ExportFolderName(aPlate->PlateName, message);
    if (!message.isEmpty()) {
        ShowMessage(message);
        return;
    }
    QString folder = fIniFile->ReadString(kSection, QStringLiteral("PlateExportDir"), AppDataDir);
    if (!QFileInfo(folder).isDir())
        folder.clear();
    const QString chosen = ChooseExportDir(folder);
    if (chosen.isEmpty()) {
        BringToFront();
        return;
    }
    try {
        if (!ExportToDir(*aPlate, TrimWithBackslash(chosen) + sub, false, false, false, 0, false, false, false,
                         ProgramUi())) {
            BringToFront();
            return;
        }
        fIniFile->WriteString(kSection, QStringLiteral("PlateExportDir"), chosen);
        accept();
    } catch (const std::exception& e) {
        ShowMessage(QString::fromLocal8Bit(e.what()));
        BringToFront();
    }
}

void TSavePlateDlg::EditCatalogNumber(int id)
{
    const std::optional<TOrganism> organism = fOrganism->Execute(id);
    if (!organism)
        return;
    const TStatus saved = fLogic.SaveOrganism(id, *organism);
    // The list shows what is stored now, also when it was not this: a
    // number that exists already can be chosen, another's change is seen.
    RefreshCatalog();
    if (!saved) {
        ShowMessage(saved.Error());
        return;
    }
    if (id < 0) {
        SelectCatalog(organism->CatalogNumber);
        CatalogNumberChange();
    }
}

void TSavePlateDlg::NewButtonClick()
{
    if (fLogic.ConnectedToDB())
        EditCatalogNumber(-1);
}

void TSavePlateDlg::EditButtonClick()
{
    if (fLogic.ConnectedToDB() && CatalogNumber->currentIndex() >= 0)
        EditCatalogNumber(SelectedCatalogId());
}

void TSavePlateDlg::CatalogNumberChange()
{
    QString organism;
    if (CatalogNumber->currentIndex() >= 0 && fLogic.OrganismOf(SelectedCatalogId(), organism))
        Helper->setText(organism);
}

void TSavePlateDlg::incubationhoursEnter()
{
    int minutes = 0;
    if (!TSavePlateLogic::IncubationMinutes(Form(), minutes))
        return;
    HoursLbl->setText(QStringLiteral("Hours(") + QString::number(minutes / 60) + QLatin1Char(')'));
    MinutesLbl->setText(QStringLiteral("Minutes(") + QString::number(minutes % 60) + QLatin1Char(')'));
}

void TSavePlateDlg::originated1Click()
{
    if (const std::optional<TColonyPick> pick = SelectColonyDlgExecute(fLogic.DB())) {
        colonyid = pick->Id;
        originated2->setText(pick->Text);
    }
}

void TSavePlateDlg::WMBarcode()
{
    if (!::Barcode)
        return;
    TPlateForm f = Form();
    const TResult<bool> loaded = fLogic.LoadScanned(::Barcode->Code, f, protocolmode);
    if (loaded.ValueOr(false))
        SetForm(f);
    else
        Barcode->setText(f.Barcode); // as it was when the code could not be looked up
    if (!loaded)
        ShowMessage(loaded.Error());
}

bool TSavePlateDlg::event(QEvent* e)
{
    if (e->type() == TBarcode::kBarcodeEvent) {
        Guarded([this] { WMBarcode(); });
        return true;
    }
    return QDialog::event(e);
}

bool TSavePlateDlg::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == incubationhours && e->type() == QEvent::FocusIn)
        Guarded([this] { incubationhoursEnter(); });
    else if (watched == originated1 && e->type() == QEvent::MouseButtonRelease) {
        Guarded([this] { originated1Click(); });
        return true;
    }
    return QDialog::eventFilter(watched, e);
}

void TSavePlateDlg::setVisible(bool visible)
{
    fPlace.Follow(*this, visible);
    QDialog::setVisible(visible);
}

void TSavePlateDlg::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    NewTimeBarcode();
}
