/*
 * Moves a plate's data between the text fields of a form, the plate object, and a database or
 * plate files. FormToPlate checks the text and fills the plate, PlateToForm goes the other way,
 * and LoadScanned finds a stored plate by its barcode and shows it through PlateToForm. Database
 * work shares one connection, which ConnectedToDB tries to restore when it has dropped. The last
 * barcode made and the set of barcodes known to be this object's own link MakeTimeBarcode,
 * LoadScanned and SaveToDB: they decide whether a save must claim an unused barcode or may update
 * a stored plate. A plate with HDR twins is saved a second time with the twins swapped in.
 */
#include "app/SavePlateLogic.h"

#include "platedata/MysqlSabrevo.h"
#include "platedata/PlateExport.h"
#include "platedata/ZentaroClasses.h"
#include "runtime/AnsiCodec.h"
#include "runtime/IniFile.h"
#include "runtime/NumberText.h"
#include "runtime/Settings.h"
#include "runtime/Syslogger.h"
#include "runtime/Utils.h"

#include <QFileInfo>

#include <cstdlib>
#include <limits>

namespace {

// ReadPlateInfo and WritePlateInfo must use the same section, or saved values would not be found
// again.
const QString kSection = QStringLiteral("PlateInfo");
const QString kNotConnected = QStringLiteral("Not connected to Database");
// Shared by FormToPlate and ExportFolderName, so a bad plate name gets the same wording in both.
const QString kNameMessage =
    QStringLiteral("Plate Name contains forbidden characters or is empty.\rRename the Plate please");
// The robot number of this installation.
constexpr int kRobotNumber = 0;

// Ignores surrounding blanks. On failure, including a number too large for an int, value becomes
// 0, so callers must test the result and not the value.
bool ToInt(const QString& text, int& value)
{
    bool ok = false;
    value = text.trimmed().toInt(&ok);
    return ok;
}

// Empty text passes, so callers rule it out or replace it first. Used beside ToInt because each
// catches what the other lets through: "-5" and "+5" convert but are not all digits, while
// "99999999999" is all digits but overflows.
bool Digits(const QString& text)
{
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// Swaps the HDR twins in, and back out however we leave.
class THDRSwap {
public:
    explicit THDRSwap(TPlate& Plate) : fPlate(Plate) { fPlate.SwapHDR(); }
    ~THDRSwap() { fPlate.SwapHDR(); }
    // A copy would swap once more when destroyed and leave the plate with its twins the wrong way
    // round.
    THDRSwap(const THDRSwap&) = delete;
    THDRSwap& operator=(const THDRSwap&) = delete;

private:
    TPlate& fPlate;
};

// Each round adds the suffix to the name just tried instead of counting up, so the loop goes on
// until a name does not exist.
QString FreeFileName(QString name)
{
    while (QFileInfo::exists(name))
        name = AddFileNameSuffix(name, QStringLiteral("(1)"));
    return name;
}

// New barcodes tried when the one made is taken; each is made later than
// the one before, so another workstation's plan rarely takes two.
constexpr int kBarcodeTries = 5;

} // namespace

// ------------------------------------------------------------------ logic

TSavePlateLogic::TSavePlateLogic(TMysqlSabrevo& db) : fDB(db) {}

bool TSavePlateLogic::ValidFileNamePart(const QString& s) { return CharsAllowed(s, ForbiddenFileNameChars(), TCharSet()); }

// Returns empty text on success, otherwise the message to show. Fields go into the plate as they
// pass, so after a refusal the plate may already hold the earlier ones. The form is changed too:
// blank duration and temperature fields become "0".
QString TSavePlateLogic::FormToPlate(TPlateForm& f, TPlate& p)
{
    const QString barcode = f.Barcode.trimmed();
    // An empty barcode is accepted here; only a non-empty one has its characters checked.
    if (!barcode.isEmpty() && !ValidFileNamePart(barcode))
        return QStringLiteral("Barcodecontains forbidden characters or is empty.\rChange Barcode please");
    if (const QString why = TMysqlCustom::UnstorableText(QStringLiteral("Barcode"), barcode); !why.isEmpty())
        return why;
    p.Barcode = barcode;

    const QString name = f.DishName.trimmed();
    if (!ValidFileNamePart(name))
        return kNameMessage;
    if (const QString why = TMysqlCustom::UnstorableText(QStringLiteral("Plate Name"), name); !why.isEmpty())
        return why;
    p.PlateName = name;

    int device = 0;
    const QString deviceText = f.DeviceID.trimmed();
    if (deviceText.isEmpty() || !Digits(deviceText) || !ToInt(deviceText, device))
        return QStringLiteral("Device ID must be valid positive integer number");
    p.DeviceID = device;

    int robot = 0;
    QString robotText = f.RobotID.trimmed();
    if (robotText.isEmpty())
        robotText = QStringLiteral("0");
    if (!Digits(robotText) || !ToInt(robotText, robot))
        return QStringLiteral("Robot ID must be valid positive integer number");
    p.RobotID = robot;

    const QString user = f.UserName.trimmed();
    if (user.isEmpty())
        return QStringLiteral("Enter User Name please");
    // Text the database would change or cut is refused here, not lost there.
    using TField = std::pair<const char*, const QString*>;
    // All six texts are checked before any of them is assigned, so a refusal here leaves these
    // fields of the plate as they were.
    for (const auto& [caption, text] : {TField{"User", &user}, TField{"Media", &f.Media}, TField{"Source", &f.Source},
                                        TField{"Experiment", &f.Experiment}, TField{"Lab", &f.Lab},
                                        TField{"Catalog Number", &f.CatalogNumber}})
        if (const QString why = TMysqlCustom::UnstorableText(QLatin1String(caption), *text); !why.isEmpty())
            return why;
    p.UserName = user;

    p.Media = f.Media;
    p.Source = f.Source;
    p.Experiment = f.Experiment;
    p.Lab = f.Lab;
    p.CatalogNumber = f.CatalogNumber;
    p.Colonyid = f.colonyid;

    // Pointers, so that the zeros land in the form itself and the parsing below sees them.
    for (QString* t : {&f.incubationhours, &f.incubationmins, &f.Temperature})
        if (t->trimmed().isEmpty())
            *t = QStringLiteral("0");

    // The total is checked in 64 bits before the int multiplication below, which therefore cannot
    // overflow. For example, 35791394 hours and 7 minutes give exactly 2147483647 and pass; one
    // more minute is refused.
    int hours = 0, minutes = 0;
    // A negative duration would wrap round in the unsigned field.
    if (!ToInt(f.incubationhours, hours) || !ToInt(f.incubationmins, minutes) || hours < 0 || minutes < 0 ||
        static_cast<qint64>(hours) * 60 + minutes > std::numeric_limits<int32_t>::max())
        return QStringLiteral("Duration of Incubation Format is wrong");
    p.IncubationTime = static_cast<uint32_t>(hours * 60 + minutes);

    double t = 0;
    if (!ParseFloat(f.Temperature.trimmed(), TFormatSettings::User(), t))
        return QStringLiteral("Temperature Format is wrong");
    // The database keeps tenths of a degree in an INT; no incubator goes
    // beyond these (NaN fails the test too).
    if (!(t >= kMinTemperature && t <= kMaxTemperature))
        return QStringLiteral("Temperature must be between %1 and %2 \u00B0C").arg(kMinTemperature).arg(kMaxTemperature);
    p.Temperature = static_cast<float>(t);

    TDateTime dt = 0;
    if (!TextToDateTime(f.DateAndTime, dt))
        return QStringLiteral("Wrong time format");
    p.DateTime = dt;
    if (!TextToDateTime(f.PlatingDateTime, dt))
        return QStringLiteral("Wrong time format");
    p.PlatingDateTime = dt;
    return QString();
}

// Mostly overwrites only what the plate knows: an empty text in the plate leaves the form's
// present value standing as a default.
void TSavePlateLogic::PlateToForm(const TPlate& p, TPlateForm& f, bool protocolmode)
{
    const QString barcode = p.Barcode.trimmed();
    if (!barcode.isEmpty())
        f.Barcode = barcode;
    const QString name = p.PlateName.trimmed();
    if (!name.isEmpty())
        f.DishName = name;
    // A negative number means "not set" and is replaced by this workstation's own; LoadScanned
    // relies on that.
    f.DeviceID = QString::number(p.DeviceID < 0 ? RobotCode(RobotName()) : p.DeviceID);
    f.RobotID = QString::number(p.RobotID < 0 ? kRobotNumber : p.RobotID);
    // In protocol mode the form keeps its user and experiment. Otherwise a saved plate shows even
    // an empty user or experiment, since that is what was stored, while an unsaved one leaves the
    // form's default.
    if (!protocolmode) {
        const QString user = p.UserName.trimmed();
        if (!user.isEmpty() || p.Saved)
            f.UserName = user;
        const QString experiment = p.Experiment.trimmed();
        if (!experiment.isEmpty() || p.Saved)
            f.Experiment = experiment;
    }
    for (auto [from, to] : {std::pair{&p.Lab, &f.Lab}, std::pair{&p.Media, &f.Media}, std::pair{&p.Source, &f.Source},
                            std::pair{&p.CatalogNumber, &f.CatalogNumber}}) {
        const QString v = from->trimmed();
        if (!v.isEmpty())
            *to = v;
    }
    // Zero stands for no date. A missing plate date becomes the present, and a missing plating
    // date becomes one day before the date shown, as a TDateTime counts in days.
    const TDateTime shown = p.DateTime == 0 ? Now() : p.DateTime;
    f.DateAndTime = DateTimeText(shown);
    f.PlatingDateTime = DateTimeText(p.PlatingDateTime == 0 ? shown - 1 : p.PlatingDateTime);
    // Splits the minutes into the two fields: 135 becomes 2 hours and 15 minutes. Zero leaves both
    // fields as they are.
    if (p.IncubationTime != 0) {
        f.incubationhours = QString::number(p.IncubationTime / 60);
        f.incubationmins = QString::number(p.IncubationTime % 60);
    }
    f.colonyid = p.Colonyid;
    f.originated = ColonyText(p.Colonyid);
}

// Empty for id 0 or when no connection can be had; the test may itself try to reconnect.
QString TSavePlateLogic::ColonyText(int id) { return id != 0 && ConnectedToDB() ? fDB.ColonyDisplayName(id) : QString(); }

// Whole minutes between the two dates, whichever is the earlier; a started minute is dropped, so
// 90 seconds count as 1. When it returns false, minutes is untouched.
bool TSavePlateLogic::IncubationMinutes(const TPlateForm& f, int& minutes)
{
    TDateTime a = 0, b = 0;
    if (!TextToDateTime(f.DateAndTime, a) || !TextToDateTime(f.PlatingDateTime, b))
        return false;
    const qint64 span = std::abs(DateTimeToQt(b).msecsTo(DateTimeToQt(a))) / 60000;
    // Dates thousands of years apart, a mistyped year, give no count at all
    // rather than a wrapped one.
    if (span > kMostIncubationMinutes)
        return false;
    minutes = static_cast<int>(span);
    return true;
}

bool TSavePlateLogic::Connect(const QString& nick)
{
    // Kept even when connecting fails, so that Problem can name the database that was tried.
    fNick = nick;
    return !nick.isEmpty() && fDB.Connect(nick) && fDB.ConnectedToDB();
}

bool TSavePlateLogic::ConnectedToDB()
{
    if (fDB.ConnectedToDB())
        return true;
    // A connection the server dropped is made again: the dialog may stay
    // open across a server restart. What went wrong before is no reason now.
    fDB.LastError = 0;
    fDB.LastErrorStr.clear();
    return fDB.Reconnect() && fDB.ConnectedToDB();
}

QString TSavePlateLogic::Problem() const
{
    const QString nick = fNick.isEmpty() ? fDB.Nick() : fNick;
    return DatabaseProblem(nick, fDB.LastError, fDB.LastErrorStr);
}

QString TSavePlateLogic::NotConnectedText() const
{
    // Without a database chosen there is nothing to reach.
    if (fDB.LastErrorStr.isEmpty() || (fNick.isEmpty() && fDB.Nick().isEmpty()))
        return kNotConnected;
    return kNotConnected + u'\n' + Problem();
}

// Without a connection the lists keep their earlier contents.
void TSavePlateLogic::RefreshLists()
{
    if (!ConnectedToDB())
        return;
    fDB.GetList("user", Users);
    fDB.GetList("media", MediaList);
    fDB.GetList("source", Sources);
    fDB.GetList("lab", Labs);
    fDB.GetList("experiment", Experiments);
    RefreshCatalog();
}

void TSavePlateLogic::RefreshCatalog()
{
    if (!ConnectedToDB())
        return;
    fDB.GetList("catalognumber", Catalog);
    fDB.GetList("organism", OrganismHelper);
}

// The ids in OrganismHelper are matched against catalogue ids. When none matches, organism is left
// unchanged.
bool TSavePlateLogic::OrganismOf(int catalogId, QString& organism) const
{
    for (const TIdName& o : OrganismHelper)
        if (o.Id == catalogId) {
            organism = o.Name;
            return true;
        }
    return false;
}

// Success gives empty text, or a notice when the plate had to take a new barcode. The plate object
// carries that new barcode from then on, even if the save fails afterwards.
TResult<QString> TSavePlateLogic::SaveToDB(TPlate& Plate)
{
    if (!ConnectedToDB())
        return Failure(NotConnectedText());
    // A barcode made here for a new plate takes no stored plate's place:
    // one stored with it is another workstation's, planned at the same moment.
    const QString made = Plate.Barcode;
    // Only a barcode that was the last one made here and is not yet known as our own must be
    // unused. One typed by the user, loaded by a scan or saved before goes through the ordinary
    // save.
    const bool fresh = !made.isEmpty() && made == fMade && !fOwn.contains(made);
    TResult<int> id = fDB.SavePlate(Plate, false, fresh);
    // The first save is followed by at most kBarcodeTries new barcodes, so with 5 there are up to
    // six attempts. Any other failure makes id false and ends the loop at once.
    for (int tries = 0; id && *id == TMysqlSabrevo::kBarcodeTaken; ++tries) {
        if (tries == kBarcodeTries) {
            id = Failure(QStringLiteral("The plate was not saved\nNo free barcode was found"));
            break;
        }
        Plate.Barcode = MakeTimeBarcode(QDateTime::currentDateTime());
        id = fDB.SavePlate(Plate, false, true);
    }
    if (!id) {
        QString error = id.Error();
        // The save may still be carried out: the plate may be this dialog's.
        if (fDB.MayStillRun()) {
            // Without this, a repeated save would treat the barcode as fresh, could find it taken
            // by this very plate and would store the plate again under another one.
            fOwn.insert(Plate.Barcode);
            error += u'\n' + TMysqlCustom::kMayStillRunText;
        }
        // The plate has changed its barcode although nothing was confirmed as stored, so the user
        // is told before reading the error itself.
        if (Plate.Barcode != made)
            error = QStringLiteral("Barcode %1 belongs to another plate in the database. This plate now has the new "
                                   "barcode %2.")
                        .arg(made, Plate.Barcode) +
                    u'\n' + error;
        return Failure(error);
    }
    // From now on, saving this barcode again counts as an update of the same plate, and
    // MakeTimeBarcode will not hand it out.
    fOwn.insert(Plate.Barcode);
    Plate.Saved = true;
    SaveHDRToDB(Plate);
    if (Plate.Barcode == made)
        return QString();
    return QStringLiteral("Barcode %1 belongs to another plate in the database. This plate was stored with the new "
                          "barcode %2.")
        .arg(made, Plate.Barcode);
}

// Saves without claiming a fresh barcode and connects to nick only when there is no connection
// yet. Failure is logged or returned as false, with no text for the user.
bool TSavePlateLogic::SavePlateToDB(TPlate& Plate, const QString& nick)
{
    if (!fDB.ConnectedToDB() && !nick.isEmpty())
        fDB.Connect(nick);
    if (!fDB.ConnectedToDB()) {
        LogLine(QStringLiteral("Cannon connect to ") + nick);
        return false;
    }
    // A failed save counts as id 0, so Saved is also reset to false when the save did not succeed.
    const int id = fDB.SavePlate(Plate, false).ValueOr(0);
    Plate.Saved = id > 0;
    SaveHDRToDB(Plate);
    return id > 0;
}

// Stores the HDR twins as a plate of their own; a plate without them counts as success.
bool TSavePlateLogic::SaveHDRToDB(TPlate& Plate)
{
    if (!Plate.HasHDR())
        return true;
    const QString name = Plate.PlateName;
    const TDateTime dt = Plate.DateTime;
    int id = 0;
    {
        // The block sets the lifetime of the swap: the twins go back at its closing brace. Name
        // and date are changed on the caller's own plate and must be restored before then.
        THDRSwap swap(Plate);
        // One second as a fraction of a day, so a plate taken at 12:00:00 has its HDR plate at
        // 12:00:01.
        Plate.DateTime = dt + 1.0 / 86400;
        Plate.PlateName = name + QStringLiteral("_HDR");
        id = fDB.SavePlate(Plate, false).ValueOr(0);
        if (id <= 0)
            LogLine(QStringLiteral("Saving Plate ") + Plate.PlateName + QStringLiteral(" failed"));
        Plate.PlateName = name;
        Plate.DateTime = dt;
    }
    return id > 0;
}

// Never writes to a name that was found to exist. The HDR name is built from the free name chosen
// for the plate, so the two files belong together, and is then checked for being free itself.
bool TSavePlateLogic::SaveToPLT(TPlate& Plate, const QString& FileName)
{
    const QString name = FreeFileName(FileName);
    Plate.SaveToFile(name, false);
    Plate.Saved = true;
    if (Plate.HasHDR()) {
        THDRSwap swap(Plate);
        Plate.SaveToFile(FreeFileName(AddFileNameSuffix(name, QStringLiteral("_HDR"))), false);
    }
    return true;
}

// Unlike SaveToPLT, uses the given name as it stands, without looking for a free one.
void TSavePlateLogic::SaveToFile(TPlate& Plate, const QString& FileName)
{
    Plate.SaveToFile(FileName, false);
    Plate.Saved = true;
    if (Plate.HasHDR()) {
        THDRSwap swap(Plate);
        Plate.SaveToFile(AddFileNameSuffix(FileName, QStringLiteral("_HDR")), false);
    }
}

// True when a stored plate was loaded into the form, false when only the barcode was entered, and
// a failure with its text when the lookup or the loading went wrong.
TResult<bool> TSavePlateLogic::LoadScanned(const QString& code, TPlateForm& f, bool protocolmode)
{
    // The progress window lets a scan in while a plate is being stored; and
    // without a database chosen there is nothing to look the code up in.
    if (fDB.Busy() || (fNick.isEmpty() && fDB.DBName().isEmpty())) {
        f.Barcode = code;
        return false;
    }
    // An unknown code is free for a new plate; one that could not be looked
    // up may be a stored plate's, so the form keeps its barcode.
    const TResult<int> id = PlateIdOfBarcode(fDB, code);
    if (!id)
        return Failure(QStringLiteral("Barcode %1 could not be looked up.\n").arg(code) + Problem());
    f.Barcode = code;
    if (*id <= 0)
        return false;
    TPlate stored;
    if (const TStatus loaded = fDB.LoadPlate(*id, stored, false); !loaded)
        return Failure(loaded.Error());
    // The plate is already stored under this barcode, so saving it again must not be taken for a
    // clash.
    fOwn.insert(code);
    // These settings steer PlateToForm: Saved lets an empty stored user or experiment replace the
    // form's, and -1 makes it show this workstation's device and robot numbers instead of the
    // stored ones.
    stored.Saved = true;
    stored.DeviceID = -1;
    stored.RobotID = -1;
    PlateToForm(stored, f, protocolmode);
    return true;
}

TStatus TSavePlateLogic::SaveCatalogNumber(int id, const QString& name, const TLevelIds& ids)
{
    // The leading :: picks the free function; without it the name would refer to this method.
    const TStatus saved = ::SaveCatalogNumber(fDB, id, name, ids);
    if (!saved && fDB.MayStillRun())
        return Failure(saved.Error() + u'\n' + TMysqlCustom::kMayStillRunText);
    return saved;
}

// A negative id creates a new catalogue number. Otherwise the update is given both what was read
// and what is wanted now, so o.Read must hold the values the dialog started from.
TStatus TSavePlateLogic::SaveOrganism(int id, const TOrganism& o)
{
    if (id < 0)
        return SaveCatalogNumber(id, o.CatalogNumber, o.Ids);
    // What the dialog showed could not be read: it cannot tell what changed.
    if (!o.Read)
        return Failure(QStringLiteral("Catalog Number \"%1\" is no longer stored").arg(o.CatalogNumber));
    const TStatus saved = UpdateCatalogNumber(fDB, id, *o.Read, o.CatalogNumber, o.Texts, o.Ids);
    if (!saved && fDB.MayStillRun())
        return Failure(saved.Error() + u'\n' + TMysqlCustom::kMayStillRunText);
    return saved;
}

// Two digits each for year, month, day, hour, minute and second, then three for milliseconds:
// 14:07:09.123 ends the barcode with 140709123.
QString TSavePlateLogic::TimeBarcode(const QDateTime& t) { return t.toString(QStringLiteral("yyMMddHHmmsszzz")); }

// Steps forward by a millisecond until the barcode differs from the last one made and from all
// known as our own, so two calls within the same millisecond still give different barcodes.
QString TSavePlateLogic::MakeTimeBarcode(const QDateTime& now)
{
    QDateTime t = now;
    while (TimeBarcode(t) == fMade || fOwn.contains(TimeBarcode(t)))
        t = t.addMSecs(1);
    fMade = TimeBarcode(t);
    return fMade;
}

// Returns the folder name with message empty, or empty text with the reason in message.
QString TSavePlateLogic::ExportFolderName(const QString& plateName, QString& message)
{
    const QString sub = EscapeChars(plateName, ForbiddenFileNameChars(), TCharSet()).trimmed();
    message.clear();
    // Must come before the test for dots: an empty name has 0 dots and size 0, and would pass for
    // a name made only of dots. ".." has 2 of 2 and is refused, "a.b" has 1 of 3 and passes.
    if (sub.isEmpty())
        message = QStringLiteral("Plate Name is empty.\rName It please");
    // "." or ".." would put the files into the chosen folder or its parent.
    else if (sub.count(QLatin1Char('.')) == sub.size())
        message = kNameMessage;
    return message.isEmpty() ? sub : QString();
}

// Each value already in the form serves as the default, so a missing key changes nothing. Barcode,
// user and experiment are written by WritePlateInfo but not restored here, and the plate date is
// always now.
void TSavePlateLogic::ReadPlateInfo(const TIniFile& ini, TPlateForm& f, TDateTime now)
{
    for (auto [key, value] :
         {std::pair{"DishName", &f.DishName}, std::pair{"incubationhours", &f.incubationhours},
          std::pair{"incubationmins", &f.incubationmins}, std::pair{"Temperature", &f.Temperature},
          std::pair{"Media", &f.Media}, std::pair{"Source", &f.Source}, std::pair{"CatalogNumber", &f.CatalogNumber},
          std::pair{"Lab", &f.Lab}})
        *value = ini.ReadString(kSection, QLatin1String(key), *value);
    f.DateAndTime = DateTimeText(now);
    f.PlatingDateTime = ini.ReadString(kSection, QStringLiteral("platingdatetime"), DateTimeText(now));
}

// The plate date is left out because ReadPlateInfo sets it afresh. A new field needs the same key
// in both methods to survive closing the dialog.
void TSavePlateLogic::WritePlateInfo(TIniFile& ini, const TPlateForm& f)
{
    for (auto [key, value] :
         {std::pair{"Barcode", &f.Barcode}, std::pair{"DishName", &f.DishName}, std::pair{"UserName", &f.UserName},
          std::pair{"platingdatetime", &f.PlatingDateTime}, std::pair{"incubationhours", &f.incubationhours},
          std::pair{"incubationmins", &f.incubationmins}, std::pair{"Temperature", &f.Temperature},
          std::pair{"Media", &f.Media}, std::pair{"Source", &f.Source}, std::pair{"CatalogNumber", &f.CatalogNumber},
          std::pair{"Lab", &f.Lab}, std::pair{"Experiment", &f.Experiment}})
        ini.WriteString(kSection, QLatin1String(key), *value);
}
