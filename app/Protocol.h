#pragma once
// The main window: the database in use, the chosen user and experiment, the
// plates of that pair, planned plates added and removed, labels printed and
// scanned barcodes followed. TProtocolLogic holds its state; the window shows
// it and owns the dialogs it opens.
#include "app/PlateLabels.h"
#include "app/ProtocolLogic.h"

#include <QEvent>
#include <QMainWindow>
#include <QMimeData>
#include <QPixmap>
#include <QPoint>
#include <QStringList>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPrinter;
class QPushButton;
class QTableWidget;
class TManager;
class TMysqlSabrevo;
class TSavePlateDlg;
class TSQLMenuForm;

// A dragged grid row: the plate's name and barcode. No window of the
// program accepts the drop.
class TPlateDragObj : public QMimeData {
    Q_OBJECT
public:
    TPlateDragObj(const QString& plateName, const QString& barcode);
    QString PlateName, Barcode;
    // The drag image: the plate name as text.
    QPixmap GetDragImages() const;
};

// Posted to the active window by a double click in the plate grid; no
// window handles it.
class TGridDblClickEvent : public QEvent {
public:
    static constexpr QEvent::Type kType = static_cast<QEvent::Type>(QEvent::User + 23);
    TGridDblClickEvent(int row, int column) : QEvent(kType), Row(row), Column(column) {}
    const int Row, Column;
};

class TProtocol : public QMainWindow {
    Q_OBJECT
public:
    explicit TProtocol(TMysqlSabrevo& db, QWidget* parent = nullptr);
    ~TProtocol() override;

    TProtocolLogic& Logic() { return fLogic; }

    // Reads the label-printer settings (done when first shown).
    void FormShow();
    void FillUsers();
    void UserChange();
    void ExperimentChange();
    void AddbtnClick();
    void MinusBtnClick();
    void btnPrintClick();
    void PrintAllbtnClick();
    // Prints labels on the chosen printer; false (after a message) on failure.
    bool PrintLabels(const QStringList& barcodes, const QStringList& names);
    // Called by the plate dialog after each save of "+".
    void PlateSaved();
    TLabelSettings LabelSettings() const;
    QPrinter& Printer() { return *fPrinter; }

    QString SelectedName() const;
    QString SelectedBarcode() const;
    QString CurrentBarcode() const { return fCurrentBarcode; }
    void SetCurrentBarcode(const QString& code);
    // The background colour of a grid row.
    QColor RowColor(int row) const;

    QString CurrentBarcode1, CurrentName, CurrentName1;

    // Database selection (the label's click); true when one was chosen.
    bool DBLabelClick();
    void DataBasebtnClick();

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    // The window's database, user and experiment texts into the logic.
    void TakeTexts();
    // The database label: the whole nickname as its text and tooltip.
    void ShowDatabase(const QString& nick);
    // Why the logic's last action could not use the database, in a box.
    void ShowProblem();
    // A label field left with a value no label printer can use shows the
    // stored value again, and the user is told why.
    void LabelFieldFinished(int field);
    void ShowLists();
    void ShowPlates();
    // The user (0) or experiment (1) selector.
    QComboBox* Selector(int box) const;
    // A text change of the user (0) or experiment (1) selector: typed, or a
    // choice.
    void SelectorChange(int box);
    // The typing in a selector is over: a look-up that failed during it is said.
    void TypingFinished();
    void btnPrinterSetupClick();
    // A new printer object on the same printer.
    void ResetPrinter();
    void BarcodeScanned(const QString& code);
    void platesStartDrag();
    void WMBarcode();

    TProtocolLogic fLogic;
    std::unique_ptr<TSavePlateDlg> fPlateDlg;
    std::unique_ptr<TSQLMenuForm> fDatabaseForm;
    std::unique_ptr<TManager> fManager;
    QPoint fDragStart{-1, -1};
    std::unique_ptr<QPrinter> fPrinter;
    QString fCurrentBarcode;
    // The last code scanned and why it could not be looked up.
    QString fScanned, fScanProblem;
    bool fShown = false;
    bool fFilling = false;
    // The input in progress in the user (0) and experiment (1) selectors.
    struct TInput {
        // Its text changes come from a key typed (or its completion).
        bool Typed = false;
        // The lists were read for it: a choice that follows reads nothing more.
        bool Read = false;
    } fInput[2];

    QTableWidget* plates;
    QWidget* pnlSettings;
    QPushButton* btnPrinterSetup;
    QPushButton* CloseSettingsbtn;
    QCheckBox* twoD;
    QWidget* BottomPanel;
    QPushButton* Settingbtn;
    QPushButton* btnPrint;
    QPushButton* PrintAllbtn;
    QPushButton* AddBtn;
    QPushButton* MinusBtn;
    QPushButton* DataBasebtn;
    // VShiftEdit, HShiftEdit, FontHeightEdit, CodeHeightEdit: the fields of
    // kLabelFields in their order.
    QLineEdit* LabelEdits[kLabelFieldCount];
    QWidget* Panel1;
    QLabel* DBLabel;
    QComboBox* User;
    QComboBox* Experiment;
    QPushButton* HelpBtn;
};

// The program's main window, from the program block's start to its end.
extern std::unique_ptr<TProtocol> Protocol;
