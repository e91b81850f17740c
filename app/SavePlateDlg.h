#pragma once
// The plate-information dialog: edits the metadata of one plate and saves it
// to a plate file, exports it to a folder or stores it in the database. In
// planning mode (the main window's "+") it enters one planned plate after
// another, each with a barcode made from the current time, and announces
// every save with PlateSaved. TSavePlateLogic holds its work; the dialog
// shows it and owns the organism dialog it opens.
#include "app/SavePlateLogic.h"
#include "runtime/WindowPlace.h"

#include <QDateTime>
#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class TOrganismDlg;

class TSavePlateDlg : public QDialog {
    Q_OBJECT
public:
    explicit TSavePlateDlg(TMysqlSabrevo& db, QWidget* parent = nullptr);
    ~TSavePlateDlg() override;

    TSavePlateLogic& Logic() { return fLogic; }

    // Lays the dialog out for the mode, fills it, shows it modally and
    // writes the "PlateInfo" section when it closes, whatever the outcome.
    // In planning mode user and experiment are the caller's, and locked.
    void Execute(const QString& nick, TPlate* plate, TIniFile& ini, TDialogMode mode, const QString& user = {},
                 const QString& experiment = {});
    // Execute's steps before showing.
    void Prepare(const QString& nick, TPlate* plate, TIniFile& ini, TDialogMode mode, const QString& user = {},
                 const QString& experiment = {});

    bool PlateToForm(const TPlate& plate);
    bool FormToPlate(TPlate& plate);
    TPlateForm Form() const;
    void SetForm(const TPlateForm& f);

    // In planning mode, a barcode made at now (by default the present).
    void NewTimeBarcode(const QDateTime& now = QDateTime());
    void ReadPlateInfo();
    void WritePlateInfo();
    void RefreshLists();
    void RefreshCatalog();

    void SaveBtnClick();
    void ExportBtnClick();
    void SaveToDBBtnClick();
    void PlusBtnClick();
    void SetPlateInfoBtnClick();
    void NewButtonClick();
    void EditButtonClick();
    void CatalogNumberChange();
    void incubationhoursEnter();
    void originated1Click();
    void WMBarcode();

    // The file and folder choosers; empty text when cancelled. Replaceable.
    std::function<QString(const QString& startName)> ChooseSaveFile;
    std::function<QString(const QString& startDir)> ChooseExportDir;
    // The organism dialog "New" and "Edit" open.
    TOrganismDlg& Organism() { return *fOrganism; }

    bool protocolmode = false;
    int colonyid = 0;
    TPlate* aPlate = nullptr;
    TIniFile* fIniFile = nullptr;
    TDialogMode Mode = dmNormal;

    // Shown again, the dialog is where the user left it.
    void setVisible(bool visible) override;

signals:
    // After each successful database save.
    void PlateSaved();

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void FillCombo(QComboBox* box, const TIdNameList& list);
    void SelectCatalog(const QString& text);
    int SelectedCatalogId() const;
    void BringToFront();
    // The database save of "Save To Database" and "+"; true when stored.
    bool StoreInDB();
    // Runs the organism dialog for id (-1: new) and stores the catalogue number.
    void EditCatalogNumber(int id);

    TSavePlateLogic fLogic;
    std::unique_ptr<TOrganismDlg> fOrganism;
    // A catalogue number asked for before the list held it.
    QString fPendingCatalog;
    // Where the user last had the dialog; it opens there again.
    TWindowPlace fPlace;

    QLineEdit* DishName;
    QComboBox* UserName;
    QLineEdit* DeviceID;
    QLineEdit* PlatingDateTime;
    QLineEdit* incubationhours;
    QLineEdit* DateAndTime;
    QComboBox* Experiment;
    QComboBox* CatalogNumber;
    QComboBox* Lab;
    QComboBox* Media;
    QComboBox* Source;
    QPushButton* SetPlateInfoBtn;
    QPushButton* CloseBtn;
    QProgressBar* ProgressBar;
    QPushButton* SaveBtn;
    QPushButton* ExportBtn;
    QPushButton* SaveToDBBtn;
    QLabel* HoursLbl;
    QLabel* MinutesLbl;
    QLineEdit* incubationmins;
    QPushButton* NewButton;
    QPushButton* EditButton;
    QLabel* Helper;
    QLabel* originated1;
    QLabel* originated2;
    QLineEdit* Barcode;
    QLineEdit* RobotID;
    QLineEdit* Temperature;
    QPushButton* PlusBtn;
};
