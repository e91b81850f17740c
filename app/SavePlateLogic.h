#pragma once
// The plate-information dialog's work, without the dialog: the form's texts
// and the plate, the checks of every field, the lists the form offers,
// storing in the database and in files, scanned barcodes, and the
// "PlateInfo" settings.
#include "app/OrganismLogic.h"
#include "database/MysqlCustom.h"
#include "platedata/PlateLists.h"
#include "runtime/DateTime.h"
#include "runtime/Result.h"

#include <QDateTime>
#include <QSet>
#include <QString>

#include <limits>

class TIniFile;
class TMysqlSabrevo;
class TPlate;

enum TDialogMode { dmNormal = 0, dmProtocol = 1, dmTest = 2 };

// The texts of the form, one per control, and the origin colony.
struct TPlateForm {
    QString Barcode;
    QString DishName = QStringLiteral("Noname");
    QString UserName = QStringLiteral("Incognito");
    QString DeviceID = QStringLiteral("1");
    QString PlatingDateTime = QStringLiteral("2010-06-22 14:45");
    QString incubationhours = QStringLiteral("24");
    QString DateAndTime;
    QString Experiment = QStringLiteral("NA");
    QString CatalogNumber;
    QString Lab = QStringLiteral("Incognito");
    QString Media = QStringLiteral("Incognito");
    QString Source = QStringLiteral("Incognito");
    QString incubationmins = QStringLiteral("00");
    QString RobotID;
    QString Temperature;
    int colonyid = 0;
    QString originated;
};

class TSavePlateLogic {
public:
    // The temperatures the form takes, degrees Celsius.
    static constexpr int kMinTemperature = -100;
    static constexpr int kMaxTemperature = 200;

    explicit TSavePlateLogic(TMysqlSabrevo& db);

    TMysqlSabrevo& DB() { return fDB; }

    // --- form and plate ---
    // Form into Plate in order; the first failing check's message (and the
    // fields stored before it), or empty when everything was stored. Empty
    // duration and temperature texts become "0" in Form.
    static QString FormToPlate(TPlateForm& Form, TPlate& Plate);
    // The plate's values into Form; user and experiment only outside
    // planning mode.
    void PlateToForm(const TPlate& Plate, TPlateForm& Form, bool protocolmode);
    // "plate name colony name" of a colony; empty for 0 or without a database.
    QString ColonyText(int id);
    // Whole minutes from PlatingDateTime to DateAndTime; false when either
    // text is no date-time or the count is over kMostIncubationMinutes.
    static bool IncubationMinutes(const TPlateForm& Form, int& minutes);
    static constexpr int kMostIncubationMinutes = std::numeric_limits<int>::max();

    // --- connection and lists ---
    bool Connect(const QString& nick);
    // True with a database, after making a dropped connection again.
    bool ConnectedToDB();
    // "Not connected to Database", with why the database cannot be reached
    // when the connection told.
    QString NotConnectedText() const;
    // Users, media, sources, labs, experiments, then the catalogue.
    void RefreshLists();
    void RefreshCatalog();
    TIdNameList Users, MediaList, Sources, Labs, Experiments, Catalog, OrganismHelper;
    // The organism of a catalogue-number id; empty when none is listed.
    bool OrganismOf(int catalogId, QString& organism) const;

    // --- storing ---
    // The plate save (a hash conflict is asked about), then the HDR twin;
    // the error is the message for the user. A barcode made here
    // (MakeTimeBarcode) that another plate has meanwhile is not taken from
    // it: the plate gets a new one, and the value says so (empty when there
    // is nothing to tell).
    TResult<QString> SaveToDB(TPlate& Plate);
    // Connects by nickname when needed; false (and a log line) without a
    // connection.
    bool SavePlateToDB(TPlate& Plate, const QString& nick);
    bool SaveHDRToDB(TPlate& Plate);
    // Never overwrites: "(1)" goes before the extension while the name exists.
    static bool SaveToPLT(TPlate& Plate, const QString& FileName);
    // Saves to FileName (and the HDR twin beside it); throws on failure.
    static void SaveToFile(TPlate& Plate, const QString& FileName);

    // --- scanned barcodes ---
    // Loads the stored plate with that barcode (without images) into Form:
    // true when loaded, false when the code is unknown or storage is busy;
    // the error says why a stored plate could not be loaded.
    TResult<bool> LoadScanned(const QString& code, TPlateForm& Form, bool protocolmode);

    // --- catalogue numbers ---
    // Inserts (id < 0) or updates the catalogue number with its seven level
    // ids; the error is the message of a failure or a duplicate name.
    TStatus SaveCatalogNumber(int id, const QString& name, const TLevelIds& ids);
    // Stores what the organism dialog gave: a new catalogue number (id < 0),
    // or only what was changed in catalogue number id since the dialog read
    // it (another workstation's change of the same field is told, and
    // nothing is written).
    TStatus SaveOrganism(int id, const TOrganism& organism);

    // --- texts ---
    // "yymmddhhnnsszzz": 15 digits.
    static QString TimeBarcode(const QDateTime& t);
    // The barcode of a new plate made at now, never one this dialog had:
    // a plate saved with it replaces no stored plate.
    QString MakeTimeBarcode(const QDateTime& now);
    // The export sub-folder of a plate name (forbidden characters as their
    // codes); empty, with message set, when nothing usable is left.
    static QString ExportFolderName(const QString& plateName, QString& message);
    static bool ValidFileNamePart(const QString& s);

    // --- settings, section "PlateInfo" ---
    static void ReadPlateInfo(const TIniFile& ini, TPlateForm& Form, TDateTime now);
    static void WritePlateInfo(TIniFile& ini, const TPlateForm& Form);

private:
    // Why the database could not be used: reached or read, with the reason.
    QString Problem() const;

    TMysqlSabrevo& fDB;
    QString fNick;
    // The last barcode made for a new plate, and the barcodes of plates
    // this dialog stored (or may have: the server did not answer) or
    // loaded, whose stored plate it may replace.
    QString fMade;
    QSet<QString> fOwn;
};
