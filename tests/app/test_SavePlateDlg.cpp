/*
 * Checks how the save dialog turns a form of texts into a plate and back, how it makes barcodes,
 * folder names and durations, and how its buttons behave. The form tests mostly call the logic
 * directly: a conversion returns an empty message on success, or the text to show the user. The
 * dialog tests drive the real widgets, either through Execute with a timer callback queued
 * beforehand, or through Prepare followed by clicks on the hidden dialog. Settings go to an ini
 * file in a temporary folder, messages are caught by a scripted prompt, and the database object is
 * never connected.
 */
#include "app/SavePlateDlg.h"

#include "platedata/MysqlSabrevo.h"
#include "platedata/PlateExport.h"
#include "platedata/ZentaroClasses.h"
#include "runtime/IniFile.h"
#include "runtime/DateTime.h"
#include "runtime/Prompt.h"
#include "support/ScopedRuntime.h"
#include "support/TextRoom.h"
#include "support/Widgets.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

TDateTime At(int y, int mo, int d, int h, int mi) { return DateTimeFromQt(QDateTime(QDate(y, mo, d), QTime(h, mi))); }

// A form that passes every check.
TPlateForm GoodForm()
{
    TPlateForm f;
    // The blanks around barcode, name and user are deliberate: the conversion has to trim them,
    // while the trailing blank of the experiment has to survive.
    f.Barcode = QStringLiteral(" 100622144500000 ");
    f.DishName = QStringLiteral(" Plate 7 ");
    f.DeviceID = QStringLiteral("3");
    f.RobotID = QStringLiteral("4");
    f.UserName = QStringLiteral(" Anna ");
    f.Experiment = QStringLiteral("E1 ");
    f.Lab = QStringLiteral("Lab");
    f.Media = QStringLiteral("Agar");
    f.Source = QStringLiteral("Swab");
    f.CatalogNumber = QStringLiteral("C-1");
    // Two hours and 15 minutes become 2 * 60 + 15 = 135 stored minutes.
    f.incubationhours = QStringLiteral("2");
    f.incubationmins = QStringLiteral("15");
    f.Temperature = QStringLiteral("36.5");
    // The two dates lie exactly one day apart, so a duration counted from them (1440 minutes)
    // can't be confused with the 135 minutes typed above.
    f.DateAndTime = QStringLiteral("2010-06-23 14:45");
    f.PlatingDateTime = QStringLiteral("2010-06-22 14:45");
    f.colonyid = 12;
    return f;
}

} // namespace

// Breaks one field of an otherwise valid form per case, so the message that comes back can come
// from that field alone. A new case must leave the other fields valid, or an earlier check may
// answer in its place.
TEST(SavePlateFormTest, EveryCheckHasItsMessage)
{
    const QString name = QStringLiteral("Plate Name contains forbidden characters or is empty.\rRename the Plate please");
    const QString device = QStringLiteral("Device ID must be valid positive integer number");
    const QString duration = QStringLiteral("Duration of Incubation Format is wrong");
    // The literal is split before the C because a hex escape takes in as many hex digits as follow
    // it, and C is one. Text such as 1e39, nan or inf has to give this message and not the format
    // one: it counts as a number, but one out of range.
    const QString temperature = QString::fromUtf8("Temperature must be between -100 and 200 \xC2\xB0""C");
    const struct {
        // Printed when a case fails, since the loop below gives no other hint of which row was
        // running.
        const char* what;
        // Alters the valid form in place, touching just the field under test.
        std::function<void(TPlateForm&)> change;
        QString message;
    } cases[] = {
        {"barcode with /", [](TPlateForm& f) { f.Barcode = QStringLiteral("a/b"); },
         QStringLiteral("Barcodecontains forbidden characters or is empty.\rChange Barcode please")},
        {"barcode with |", [](TPlateForm& f) { f.Barcode = QStringLiteral("a|b"); },
         QStringLiteral("Barcodecontains forbidden characters or is empty.\rChange Barcode please")},
        {"name of blanks", [](TPlateForm& f) { f.DishName = QStringLiteral("   "); }, name},
        {"name with colon", [](TPlateForm& f) { f.DishName = QStringLiteral("a:b"); }, name},
        {"name with quote", [](TPlateForm& f) { f.DishName = QStringLiteral("a\"b"); }, name},
        {"device empty", [](TPlateForm& f) { f.DeviceID = QStringLiteral(" "); }, device},
        {"device negative", [](TPlateForm& f) { f.DeviceID = QStringLiteral("-1"); }, device},
        {"device letters", [](TPlateForm& f) { f.DeviceID = QStringLiteral("1a"); }, device},
        {"device too large", [](TPlateForm& f) { f.DeviceID = QStringLiteral("99999999999"); }, device},
        {"robot letters", [](TPlateForm& f) { f.RobotID = QStringLiteral("x"); },
         QStringLiteral("Robot ID must be valid positive integer number")},
        {"user blank", [](TPlateForm& f) { f.UserName = QStringLiteral("  "); },
         QStringLiteral("Enter User Name please")},
        {"hours x", [](TPlateForm& f) { f.incubationhours = QStringLiteral("x"); }, duration},
        {"minutes 1.5", [](TPlateForm& f) { f.incubationmins = QStringLiteral("1.5"); }, duration},
        {"hours negative", [](TPlateForm& f) { f.incubationhours = QStringLiteral("-2"); }, duration},
        {"temperature text", [](TPlateForm& f) { f.Temperature = QStringLiteral("warm"); },
         QStringLiteral("Temperature Format is wrong")},
        // Beyond what an incubator has: the column holds tenths of a degree as an INT.
        {"temperature 3e8", [](TPlateForm& f) { f.Temperature = QStringLiteral("3e8"); }, temperature},
        {"temperature -3e9", [](TPlateForm& f) { f.Temperature = QStringLiteral("-3e9"); }, temperature},
        {"temperature above a float", [](TPlateForm& f) { f.Temperature = QStringLiteral("1e39"); }, temperature},
        {"temperature just above", [](TPlateForm& f) { f.Temperature = QStringLiteral("200.01"); }, temperature},
        {"temperature just below", [](TPlateForm& f) { f.Temperature = QStringLiteral("-100.01"); }, temperature},
        {"temperature nan", [](TPlateForm& f) { f.Temperature = QStringLiteral("nan"); }, temperature},
        {"temperature inf", [](TPlateForm& f) { f.Temperature = QStringLiteral("inf"); }, temperature},
        {"date", [](TPlateForm& f) { f.DateAndTime = QStringLiteral("2010-13-45"); },
         QStringLiteral("Wrong time format")},
        {"plating date", [](TPlateForm& f) { f.PlatingDateTime = QStringLiteral("yesterday"); },
         QStringLiteral("Wrong time format")},
        // What the database would cut or turn into "?" is refused, naming the field.
        {"long barcode", [](TPlateForm& f) { f.Barcode = QString(81, QLatin1Char('7')); },
         QStringLiteral("Barcode is longer than 80 characters")},
        {"long name", [](TPlateForm& f) { f.DishName = QString(81, QLatin1Char('n')); },
         QStringLiteral("Plate Name is longer than 80 characters")},
        {"name in Greek", [](TPlateForm& f) { f.DishName = QString::fromUtf8("\xCE\xB1-plate"); },
         QString::fromUtf8("Plate Name contains \"\xCE\xB1\", which the database cannot store")},
        {"barcode with a check mark", [](TPlateForm& f) { f.Barcode = QString::fromUtf8("12\xE2\x9C\x93"); },
         QString::fromUtf8("Barcode contains \"\xE2\x9C\x93\", which the database cannot store")},
        {"user with an emoji", [](TPlateForm& f) { f.UserName = QString::fromUtf8("Ann\xF0\x9F\x98\x80"); },
         QString::fromUtf8("User contains \"\xF0\x9F\x98\x80\", which the database cannot store")},
        {"long medium", [](TPlateForm& f) { f.Media = QString(90, QLatin1Char('m')); },
         QStringLiteral("Media is longer than 80 characters")},
        {"lab in Chinese", [](TPlateForm& f) { f.Lab = QString::fromUtf8("\xE4\xB8\xAD"); },
         QString::fromUtf8("Lab contains \"\xE4\xB8\xAD\", which the database cannot store")},
    };
    for (const auto& c : cases) {
        // A fresh form and plate for each case keep one row's damage out of the next.
        TPlateForm f = GoodForm();
        c.change(f);
        TPlate p;
        EXPECT_EQ(TSavePlateLogic::FormToPlate(f, p), c.message) << c.what;
    }
}

// Follows a valid form into the plate, then the fields that may be left empty, the limits of the
// temperature, and what remains in the plate after a refusal.
TEST(SavePlateFormTest, AGoodFormFillsThePlate)
{
    TPlateForm f = GoodForm();
    TPlate p;
    // An empty string means that no check failed; going on with a half-filled plate would only add
    // misleading failures, hence the assertion.
    ASSERT_EQ(TSavePlateLogic::FormToPlate(f, p), QString());
    EXPECT_EQ(p.Barcode, QStringLiteral("100622144500000"));
    EXPECT_EQ(p.PlateName, QStringLiteral("Plate 7"));
    EXPECT_EQ(p.DeviceID, 3);
    EXPECT_EQ(p.RobotID, 4);
    EXPECT_EQ(p.UserName, QStringLiteral("Anna"));
    EXPECT_EQ(p.Experiment, QStringLiteral("E1 ")); // taken as it stands
    EXPECT_EQ(p.CatalogNumber, QStringLiteral("C-1"));
    EXPECT_EQ(p.IncubationTime, 135u);
    EXPECT_FLOAT_EQ(p.Temperature, 36.5f);
    EXPECT_DOUBLE_EQ(p.DateTime, At(2010, 6, 23, 14, 45));
    EXPECT_DOUBLE_EQ(p.PlatingDateTime, At(2010, 6, 22, 14, 45));
    EXPECT_EQ(p.Colonyid, 12);

    // Empty robot id, hours and temperature count as 0; an empty barcode passes.
    f = GoodForm();
    // Here blank input is accepted, unlike a blank plate name, device ID or user, which are
    // refused. Blank hours with 30 minutes give 0 * 60 + 30 = 30.
    f.Barcode.clear();
    f.RobotID.clear();
    f.incubationhours = QStringLiteral(" ");
    f.incubationmins = QStringLiteral("30");
    f.Temperature.clear();
    ASSERT_EQ(TSavePlateLogic::FormToPlate(f, p), QString());
    EXPECT_EQ(p.Barcode, QString());
    EXPECT_EQ(p.RobotID, 0);
    EXPECT_EQ(p.IncubationTime, 30u);
    EXPECT_EQ(p.Temperature, 0.0f);
    // The conversion also writes to the form it is given: blank hours and temperature come back as
    // "0". Callers that need the typed text must keep a copy.
    EXPECT_EQ(f.incubationhours, QStringLiteral("0"));
    EXPECT_EQ(f.Temperature, QStringLiteral("0"));

    // The bounds of the temperature are temperatures.
    for (const auto& [text, value] : {std::pair{"-100", -100.0f}, std::pair{"200", 200.0f}, std::pair{"4", 4.0f}}) {
        // The form is rebuilt for each value because the conversion may change it. Both -100 and
        // 200 are accepted, whereas -100.01 and 200.01 are refused in the test above.
        f = GoodForm();
        f.Temperature = QLatin1String(text);
        EXPECT_EQ(TSavePlateLogic::FormToPlate(f, p), QString()) << text;
        EXPECT_EQ(p.Temperature, value);
    }

    // A failure keeps what was stored before it.
    f = GoodForm();
    // The name is checked and stored before the user, so it is already in the plate when the blank
    // user stops the conversion. A refused plate is therefore partly filled, not untouched.
    f.UserName.clear();
    TPlate q;
    EXPECT_FALSE(TSavePlateLogic::FormToPlate(f, q).isEmpty());
    EXPECT_EQ(q.PlateName, QStringLiteral("Plate 7"));
    EXPECT_EQ(q.UserName, QString());
}

// Goes the other way, from plate to form, with and without protocol mode, and shows which values
// replace the form's defaults and which leave them alone.
TEST(SavePlateFormTest, APlateFillsTheForm)
{
    // Declared first so that it is destroyed last, after the objects that are used while this
    // runtime is in place.
    ScopedRuntime rt;
    TMysqlSabrevo unconnected;
    TSavePlateLogic logic(unconnected);
    TPlate p;
    p.Barcode = QStringLiteral(" 123 ");
    p.PlateName = QStringLiteral("Stored");
    // Negative IDs are not shown as they are: the device falls back to the robot code, the robot
    // to 0.
    p.DeviceID = -1;
    p.RobotID = -1;
    p.UserName = QStringLiteral("Ben");
    p.Experiment = QStringLiteral("E2");
    p.Lab = QStringLiteral("  ");
    p.Media = QStringLiteral("Blood");
    p.CatalogNumber = QStringLiteral("C-9");
    p.DateTime = At(2011, 1, 2, 3, 4);
    // Split for the two boxes as 125 / 60 = 2 hours with 5 minutes left over.
    p.IncubationTime = 125;
    p.Temperature = 30;
    p.Colonyid = 5;

    const struct {
        bool protocolmode;
        bool saved;
        QString user, experiment;
    } cases[] = {
        {false, false, QStringLiteral("Ben"), QStringLiteral("E2")},
        {true, false, QStringLiteral("Incognito"), QStringLiteral("NA")},
    };
    for (const auto& c : cases) {
        TPlateForm f;
        // In protocol mode the plate's user and experiment are passed over, so the defaults of the
        // new form, "Incognito" and "NA", stay.
        logic.PlateToForm(p, f, c.protocolmode);
        EXPECT_EQ(f.Barcode, QStringLiteral("123"));
        EXPECT_EQ(f.DishName, QStringLiteral("Stored"));
        EXPECT_EQ(f.DeviceID, QStringLiteral("2")); // the installation's robot code
        EXPECT_EQ(f.RobotID, QStringLiteral("0"));
        EXPECT_EQ(f.UserName, c.user);
        EXPECT_EQ(f.Experiment, c.experiment);
        EXPECT_EQ(f.Lab, QStringLiteral("Incognito")); // blank values leave the form alone
        EXPECT_EQ(f.Media, QStringLiteral("Blood"));
        EXPECT_EQ(f.CatalogNumber, QStringLiteral("C-9"));
        EXPECT_EQ(f.DateAndTime, DateTimeText(p.DateTime));
        // The date type counts in days, so subtracting 1 puts the proposed plating time exactly 24
        // hours before the plate's own time.
        EXPECT_EQ(f.PlatingDateTime, DateTimeText(p.DateTime - 1));
        EXPECT_EQ(f.incubationhours, QStringLiteral("2"));
        EXPECT_EQ(f.incubationmins, QStringLiteral("5"));
        EXPECT_EQ(f.Temperature, QString()); // never shown from the plate
        EXPECT_EQ(f.colonyid, 5);
        EXPECT_EQ(f.originated, QString()); // no database
    }

    // A saved plate without user clears the box; no incubation leaves it.
    TPlate empty;
    // The saved flag makes the difference for the user: an empty one is then copied and replaces
    // the default, while a blank lab in the unsaved plate above left its default standing.
    empty.Saved = true;
    TPlateForm f;
    logic.PlateToForm(empty, f, false);
    EXPECT_EQ(f.UserName, QString());
    EXPECT_EQ(f.DishName, QStringLiteral("Noname"));
    EXPECT_EQ(f.incubationhours, QStringLiteral("24"));
    TDateTime shown = 0;
    ASSERT_TRUE(TextToDateTime(f.DateAndTime, shown));
    // The form must show the current time. The tolerance is two seconds, written as a fraction of
    // a day of 86400 seconds.
    EXPECT_NEAR(shown, Now(), 2.0 / 86400);
}

TEST(SavePlateFormTest, TextsOfBarcodesFoldersAndDurations)
{
    // Two digits each for year, month, day, hour, minute and second, then three for milliseconds:
    // 24 03 05 07 08 09 045. The zero padding keeps the length at 15.
    const QString code = TSavePlateLogic::TimeBarcode(QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9, 45)));
    EXPECT_EQ(code, QStringLiteral("240305070809045"));

    QString message;
    // The name is trimmed, and the slash, which would split the path, is replaced by its decimal
    // character code 47. So " a/b " becomes "a47b".
    EXPECT_EQ(TSavePlateLogic::ExportFolderName(QStringLiteral(" a/b "), message), QStringLiteral("a47b"));
    EXPECT_EQ(message, QString());
    // A refusal is an empty name together with a message; the message is empty again after a
    // success.
    EXPECT_EQ(TSavePlateLogic::ExportFolderName(QStringLiteral("   "), message), QString());
    EXPECT_EQ(message, QStringLiteral("Plate Name is empty.\rName It please"));
    // Dots alone would name the export folder itself or its parent.
    for (const char* dots : {".", "..", " ... "}) {
        EXPECT_EQ(TSavePlateLogic::ExportFolderName(QLatin1String(dots), message), QString()) << dots;
        EXPECT_EQ(message,
                  QStringLiteral("Plate Name contains forbidden characters or is empty.\rRename the Plate please"));
    }
    // Dots are refused only when the name has nothing else in it.
    EXPECT_EQ(TSavePlateLogic::ExportFolderName(QStringLiteral("a..b"), message), QStringLiteral("a..b"));

    TPlateForm f = GoodForm();
    int minutes = 0;
    ASSERT_TRUE(TSavePlateLogic::IncubationMinutes(f, minutes));
    // The result comes from the two dates, one day apart, and not from the 2 hours and 15 minutes
    // typed in the duration fields.
    EXPECT_EQ(minutes, 24 * 60);
    // The span is a count either way round; one an int cannot hold is
    // refused, not wrapped.
    const struct {
        // The first row has the plating a day and a half hour after the plate and still counts
        // 1470 minutes, without a sign. The second is 4000 years, or 1460970 days * 1440 =
        // 2103796800, just under the int limit of 2147483647. The third comes to over five billion
        // minutes and is refused.
        const char *plating, *plate;
        bool counted;
        int minutes;
    } spans[] = {
        {"2026-12-15 10:30:00", "2026-12-14 10:00:00", true, 24 * 60 + 30},
        {"6026-01-01 00:00:00", "2026-01-01 00:00:00", true, 2103796800},
        {"9999-12-31 23:59:00", "0001-01-01 00:00:00", false, 0},
    };
    for (const auto& span : spans) {
        f.PlatingDateTime = QLatin1String(span.plating);
        f.DateAndTime = QLatin1String(span.plate);
        // Set to a value that no span can give, so a result left over from the previous row can't
        // pass for a new one.
        minutes = -1;
        EXPECT_EQ(TSavePlateLogic::IncubationMinutes(f, minutes), span.counted) << span.plating;
        if (span.counted) {
            EXPECT_EQ(minutes, span.minutes) << span.plating;
        }
    }
    // A date that can't be read makes the count fail as well.
    f.PlatingDateTime = QStringLiteral("?");
    EXPECT_FALSE(TSavePlateLogic::IncubationMinutes(f, minutes));
}

namespace {

// Puts a scripted prompt in place of the program's own for the length of a test, so messages are
// recorded and can be compared instead of waiting for a user.
class SavePlateDlgTest : public ::testing::Test {
protected:
    // SetPrompt takes ownership and hands back the previous prompt, which is kept for TearDown.
    // The raw pointer stays behind just for reading the recorded texts.
    void SetUp() override { old = SetPrompt(std::unique_ptr<TPrompt>(prompt = new TScriptedPrompt)); }
    // Runs before the members are destroyed, so the former prompt is back while the runtime still
    // exists. The raw pointer must not be used after this.
    void TearDown() override { SetPrompt(std::move(old)); }

    ScopedRuntime rt;
    TScriptedPrompt* prompt = nullptr;
    std::unique_ptr<TPrompt> old;
    TMysqlSabrevo unconnected;
};

} // namespace

// Opens the dialog in planning mode over stored settings, edits one field and cancels. Stored name
// and temperature must appear, the caller's user must win over the stored one, and the edit must
// reach the settings although nothing was saved.
TEST_F(SavePlateDlgTest, SettingsAreWrittenWhenTheDialogIsCancelledAndReadInPlanning)
{
    TIniFile ini(rt.tmp.file(QStringLiteral("plate.ini")));
    ini.WriteString(QStringLiteral("PlateInfo"), QStringLiteral("Barcode"), QStringLiteral("old"));
    ini.WriteString(QStringLiteral("PlateInfo"), QStringLiteral("UserName"), QStringLiteral("Somebody"));
    ini.WriteString(QStringLiteral("PlateInfo"), QStringLiteral("DishName"), QStringLiteral("Remembered"));
    ini.WriteString(QStringLiteral("PlateInfo"), QStringLiteral("Temperature"), QStringLiteral("37"));
    TSavePlateDlg dlg(unconnected);
    TPlate plate;
    // Queued before Execute because that call blocks until the dialog closes; the callback runs
    // from its event loop, with the widgets on screen. The visibility checks depend on this, as
    // children of a hidden dialog don't count as visible.
    QTimer::singleShot(0, &dlg, [&] {
        // Showing made a 15-digit time barcode.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{15}$")).match(Child<QLineEdit>(dlg, "Barcode")->text()).hasMatch());
        EXPECT_FALSE(Child<QComboBox>(dlg, "UserName")->isEnabled());
        EXPECT_FALSE(Child<QComboBox>(dlg, "Experiment")->isEnabled());
        EXPECT_TRUE(Child<QPushButton>(dlg, "PlusBtn")->isVisible());
        EXPECT_FALSE(Child<QPushButton>(dlg, "SaveToDBBtn")->isVisible());
        Child<QLineEdit>(dlg, "incubationmins")->setText(QStringLiteral("45"));
        // Without this click Execute would not return and the test would hang.
        Child<QPushButton>(dlg, "CloseBtn")->click();
    });
    dlg.Execute(QString(), &plate, ini, dmProtocol, QStringLiteral("Anna"), QStringLiteral("E1"));

    EXPECT_EQ(Child<QLineEdit>(dlg, "DishName")->text(), QStringLiteral("Remembered"));
    EXPECT_EQ(Child<QLineEdit>(dlg, "Temperature")->text(), QStringLiteral("37"));
    EXPECT_EQ(Child<QComboBox>(dlg, "UserName")->currentText(), QStringLiteral("Anna")); // planning keeps the caller's user
    // The default can't be mistaken for a stored value, so a key that was never written differs
    // from one written empty.
    const auto read = [&](const char* key) {
        return ini.ReadString(QStringLiteral("PlateInfo"), QLatin1String(key), QStringLiteral("<none>"));
    };
    EXPECT_EQ(read("incubationmins"), QStringLiteral("45"));
    EXPECT_EQ(read("UserName"), QStringLiteral("Anna"));
    EXPECT_EQ(read("Experiment"), QStringLiteral("E1"));
    EXPECT_EQ(read("Barcode"), Child<QLineEdit>(dlg, "Barcode")->text());
    EXPECT_NE(read("platingdatetime"), QStringLiteral("<none>"));
}

TEST_F(SavePlateDlgTest, PlanningWithoutADatabaseSaysSoAndKeepsTheForm)
{
    TIniFile ini(rt.tmp.file(QStringLiteral("plate.ini")));
    TSavePlateDlg dlg(unconnected);
    int saves = 0;
    QObject::connect(&dlg, &TSavePlateDlg::PlateSaved, [&] { ++saves; });
    TPlate plate;
    // Prepare fills the dialog without showing it or entering an event loop, so the clicks can
    // follow directly.
    dlg.Prepare(QStringLiteral("/nowhere/nobody/nodb"), &plate, ini, dmProtocol);
    Child<QLineEdit>(dlg, "Barcode")->setText(QStringLiteral("240101120000000"));
    Child<QPushButton>(dlg, "PlusBtn")->click();
    EXPECT_EQ(prompt->Texts(), QStringList{"Not connected to Database"});
    // After the refusal the typed barcode is still there, and the saved signal, counted above, was
    // not sent.
    EXPECT_EQ(Child<QLineEdit>(dlg, "Barcode")->text(), QStringLiteral("240101120000000"));
    EXPECT_EQ(saves, 0);
    EXPECT_FALSE(Child<QPushButton>(dlg, "NewButton")->isEnabled());
}

TEST_F(SavePlateDlgTest, SaveWritesThePlateFileAndAnInvalidFormSavesNothing)
{
    TIniFile ini(rt.tmp.file(QStringLiteral("plate.ini")));
    TSavePlateDlg dlg(unconnected);
    TPlate plate;
    plate.PlateName = QStringLiteral("Dish");
    plate.UserName = QStringLiteral("Anna");
    dlg.Prepare(QString(), &plate, ini, dmNormal);
    QString offered;
    const QString target = rt.tmp.file(QStringLiteral("out/Dish.plt"));
    QDir().mkpath(rt.tmp.file(QStringLiteral("out")));
    // Stands in for the file dialog. It records the proposed path, so an empty record proves that
    // the user was never asked for a file.
    dlg.ChooseSaveFile = [&](const QString& start) {
        offered = start;
        return target;
    };
    // The form is checked before a file is chosen: with no device ID the message appears and the
    // hook isn't called.
    Child<QLineEdit>(dlg, "DeviceID")->setText(QString());
    Child<QPushButton>(dlg, "SaveBtn")->click();
    EXPECT_EQ(prompt->Texts(), QStringList{"Device ID must be valid positive integer number"});
    EXPECT_TRUE(offered.isEmpty());

    Child<QLineEdit>(dlg, "DeviceID")->setText(QStringLiteral("1"));
    // Cleared so that the check for true below can only be met by the save itself.
    plate.Saved = false;
    Child<QPushButton>(dlg, "SaveBtn")->click();
    EXPECT_TRUE(offered.endsWith(QStringLiteral("/Dish.plt")));
    ASSERT_TRUE(QFileInfo(target).isFile());
    EXPECT_TRUE(plate.Saved);
    // The folder of the chosen file is remembered for next time, with its trailing slash.
    EXPECT_EQ(ini.ReadString(QStringLiteral("PlateInfo"), QStringLiteral("SavePlateDir"), QString()),
              rt.tmp.file(QStringLiteral("out/")));
    TPlate back;
    back.LoadFromFile(target);
    EXPECT_EQ(back.PlateName, QStringLiteral("Dish"));

    // The file save never overwrites.
    EXPECT_TRUE(TSavePlateLogic::SaveToPLT(plate, target));
    EXPECT_TRUE(QFileInfo(rt.tmp.file(QStringLiteral("out/Dish(1).plt"))).isFile());
}

// The dialog opens again with the size and at the place it had, whatever
// the plate's age it wrote beside the duration: clicks aimed at a field
// land in it.
TEST_F(SavePlateDlgTest, ReopensWithItsSizeAndPlaceWhateverTheDurationCaptionsSay)
{
    TIniFile ini(rt.tmp.file(QStringLiteral("plate.ini")));
    // One dialog object serves all the rounds, as its size and place have to last from one Execute
    // to the next.
    TSavePlateDlg dlg(unconnected);
    TPlate plate;
    // Null until the first round has moved the dialog; after that it holds the geometry the later
    // rounds must find again.
    QRect left;
    QStringList captions;
    // Hours of a day, of years, and of a mistyped year: a century back and
    // four thousand years ahead, nearly the most minutes an int holds.
    for (const double days : {1.0 / 24, 1000.5, 36525.0, -4000 * 365.25}) {
        SCOPED_TRACE(days);
        // A negative number of days puts the plating in the future. 4000 * 365.25 = 1461000 days
        // are 2103840000 minutes, which an int still holds.
        ini.WriteString(QStringLiteral("PlateInfo"), QStringLiteral("platingdatetime"), DateTimeText(Now() - days));
        QTimer::singleShot(0, &dlg, [&] {
            // Entering the duration writes the age into the captions.
            QFocusEvent enter(QEvent::FocusIn);
            // The event is sent straight to the field, so the test doesn't depend on the window
            // system giving the dialog the focus.
            QCoreApplication::sendEvent(Child<QLineEdit>(dlg, "incubationhours"), &enter);
            QCoreApplication::processEvents();
            captions << Child<QLabel>(dlg, "HoursLbl")->text() + Child<QLabel>(dlg, "MinutesLbl")->text();
            const QStringList clipped = ClippedTexts(dlg);
            EXPECT_TRUE(clipped.isEmpty()) << clipped.join(QLatin1Char('\n')).toStdString();
            if (left.isNull()) {
                dlg.move(dlg.pos() + QPoint(37, 23)); // the user puts it aside
                QCoreApplication::processEvents();
                left = dlg.geometry();
            } else {
                // Compared after the captions have changed, so a long caption that widened the
                // dialog would show up here.
                EXPECT_EQ(dlg.geometry(), left);
            }
            Child<QPushButton>(dlg, "CloseBtn")->click();
        });
        dlg.Execute(QString(), &plate, ini, dmProtocol, QStringLiteral("Anna"), QStringLiteral("E1"));
    }
    // Each round adds one entry, so this proves that all four callbacks ran and makes the indexing
    // below valid.
    ASSERT_EQ(captions.size(), 4);
    // 1000.5 days * 24 = 24012 hours, and 36525 * 24 = 876600 in the next line. For the last span
    // just the length of the text is compared, not its digits.
    EXPECT_EQ(captions[1], QStringLiteral("Hours(24012)Minutes(0)"));
    EXPECT_EQ(captions[2], QStringLiteral("Hours(876600)Minutes(0)"));
    EXPECT_EQ(captions[3].size(), QStringLiteral("Hours(35064000)Minutes(0)").size()) << captions[3].toStdString();
    EXPECT_NE(captions[0], captions[1]);
}
