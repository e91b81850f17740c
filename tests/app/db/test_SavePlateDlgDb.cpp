/*
 * Drives the plate dialog and its organism dialog through their widgets against a live database,
 * then checks the stored rows, the messages and what the form still shows. The two fixtures build
 * on each other: the first supplies a settings file and ready-made dialogs, the second adds a
 * small taxonomy. Results are mostly read through the separate Admin connection, so they show what
 * was really committed. Modal dialogs are answered by zero-delay timers that must be queued before
 * the click that opens them. Prompts() is shared by everything in a test, so its history is
 * cleared before a step whose messages are counted.
 */
#include "app/Barcode.h"
#include "app/OrganismDlg.h"
#include "app/SavePlateDlg.h"
#include "platedata/MysqlSabrevo.h"
#include "platedata/ZentaroClasses.h"
#include "runtime/AnsiCodec.h"
#include "runtime/IniFile.h"
#include "support/DbTestSupport.h"
#include "support/Widgets.h"
#include "support/TempDir.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// A plate database registered under a nickname, with a user and an experiment.
class PlateDialogTest : public PlateDbTest {
protected:
    // Gives the test an empty settings file of its own, so no value remembered by another test
    // fills the form, and drops the messages that the base SetUp may have caused.
    void SetUp() override
    {
        PlateDbTest::SetUp();
        if (HasFatalFailure())
            return;
        ini = std::make_unique<TIniFile>(tmp.file(QStringLiteral("plate.ini")));
        Prompts().History.clear();
    }
    // QList::value() returns an empty value when there is no such row, so a missing row reads as
    // an empty string, which differs from a stored "0".
    QByteArray Value(const QByteArray& q) { return Admin->Select(q).value(0).value(0); }
    // A dialog in planning mode as the main window's "+" opens it.
    std::unique_ptr<TSavePlateDlg> Planning(TPlate& plate)
    {
        auto dlg = std::make_unique<TSavePlateDlg>(*db);
        dlg->Prepare(nick, &plate, *ini, dmProtocol, QStringLiteral("Anna"), QStringLiteral("E1"));
        Child<QLineEdit>(*dlg, "DishName")->setText(QStringLiteral("Planned"));
        return dlg;
    }
    // A dialog as it opens for a plate of Anna's, its catalogue buttons usable.
    std::unique_ptr<TSavePlateDlg> ForAnna(TPlate& plate)
    {
        plate.UserName = QStringLiteral("Anna");
        auto dlg = std::make_unique<TSavePlateDlg>(*db);
        dlg->Prepare(nick, &plate, *ini, dmNormal);
        EXPECT_TRUE(Child<QPushButton>(*dlg, "NewButton")->isEnabled());
        return dlg;
    }

    // A dialog for Anna's plate "Mine", in front when a code is scanned.
    std::unique_ptr<TSavePlateDlg> Mine(TPlate& own)
    {
        own.PlateName = QStringLiteral("Mine");
        own.UserName = QStringLiteral("Anna");
        auto dlg = std::make_unique<TSavePlateDlg>(*db);
        dlg->Prepare(nick, &own, *ini, dmNormal);
        return dlg;
    }
    // The event carries no data; the dialog reads the code from the global Barcode object. That
    // object must exist, so InitializeBarcode() comes first. sendEvent() delivers at once, so the
    // form can be checked as soon as this returns.
    static void Scan(TSavePlateDlg& dlg, const char* code)
    {
        Barcode->Code = QLatin1String(code);
        QEvent e(TBarcode::kBarcodeEvent);
        QCoreApplication::sendEvent(&dlg, &e);
    }

    // Declared before ini and therefore destroyed after it: the directory is still there when the
    // settings object goes.
    TempDir tmp;
    std::unique_ptr<TIniFile> ini;
};

} // namespace

// Stores two plates through one dialog, because the second round shows that the form is ready
// again after a save.
TEST_F(PlateDialogTest, PlusStoresAPlannedPlateAndOffersTheNext)
{
    TPlate plate;
    auto dlg = Planning(plate);
    int saves = 0;
    QObject::connect(dlg.get(), &TSavePlateDlg::PlateSaved, [&] { ++saves; });
    // The shape of a barcode made from the time: fifteen digits and nothing else.
    const QRegularExpression fifteen(QStringLiteral("^\\d{15}$"));

    for (int round = 1; round <= 2; ++round) {
        dlg->NewTimeBarcode();
        const QString code = Child<QLineEdit>(*dlg, "Barcode")->text();
        ASSERT_TRUE(fifteen.match(code).hasMatch()) << code.toStdString();
        Child<QPushButton>(*dlg, "PlusBtn")->click();
        EXPECT_TRUE(Prompts().Texts().isEmpty()) << Prompts().Texts().join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(saves, round);
        // The total equals the round number, so the second save added a row and did not overwrite
        // the first.
        EXPECT_EQ(Value("SELECT count(*) FROM plate"), QByteArray::number(round));
        // The left joins keep the plate's row even when its user or experiment is missing, so a
        // lost link shows up as a differing value. The "1" expected in the second column means
        // that there is no image: the plate is only planned.
        const TRow row = Admin->Select("SELECT plate.name, image IS NULL, user.name, experiment.name FROM plate "
                                       "LEFT JOIN user ON userid=user.id LEFT JOIN experiment ON "
                                       "experimentid=experiment.id WHERE barcode=" +
                                       Admin->Quote(code.toLatin1()))
                             .value(0);
        EXPECT_EQ(row, (TRow{"Planned", "1", "Anna", "E1"}));
        // The next plate gets a barcode of its own; the user stays locked.
        EXPECT_TRUE(fifteen.match(Child<QLineEdit>(*dlg, "Barcode")->text()).hasMatch());
        EXPECT_NE(Child<QLineEdit>(*dlg, "Barcode")->text(), code);
        EXPECT_FALSE(Child<QComboBox>(*dlg, "UserName")->isEnabled());
        EXPECT_TRUE(dlg->isHidden() || dlg->result() != QDialog::Accepted);
    }
}

// The two rounds lose the connection in different ways. In the first, the save itself runs into
// the dead connection; in the second, the storage object knows of the loss before the save starts.
TEST_F(PlateDialogTest, SavingGoesOnAfterTheConnectionWasLost)
{
    TPlate plate;
    auto dlg = Planning(plate);
    for (int round = 1; round <= 2; ++round) {
        // The server drops the dialog's connection between two plates.
        const QByteArray id = db->Select("SELECT CONNECTION_ID()").value(0).value(0);
        // The id is read anew in each round because the reconnect gives the dialog's storage a new
        // session. KILL goes through Admin, whose own session stays alive.
        ASSERT_TRUE(Admin->MysqlQuery("KILL " + id));
        if (round == 2) {
            EXPECT_FALSE(db->ConnectedToDB()); // the loss is noticed before the click
        }
        Child<QPushButton>(*dlg, "PlusBtn")->click();
        EXPECT_TRUE(Prompts().Texts().isEmpty()) << Prompts().Texts().join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(Value("SELECT count(*) FROM plate"), QByteArray::number(round));
    }
}

// A plate database "plates" on a server of the test's own, registered, with
// a storage connection on it: the test can take the server away under a dialog.
struct TOwnPlates {
    // The ASSERT macros only leave this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    // The database is created on a connection without one and is then registered, which gives the
    // nickname that the dialogs are prepared with.
    void Open(TStorageUi& ui)
    {
        const TDbServer& s = own.Server();
        ASSERT_TRUE(s.Problem.isEmpty()) << s.Problem.toStdString();
        storage.SetUi(ui);
        ASSERT_TRUE(storage.Connect(QString(), s.Host, s.AdminUser, s.AdminPassword, s.Port));
        ASSERT_TRUE(storage.CreateDB("plates"));
        const QString port = QString::number(s.Port);
        Servers->Add(s.Host, port, s.AdminUser, s.AdminPassword, QString(), QStringLiteral("plates"));
        nick = TServers::MakeNick(s.Host, port, s.AdminUser, QStringLiteral("plates"));
    }
    // Declared first and so destroyed last: the storage connection is closed before its server
    // goes away.
    TOwnDbServer own;
    TMysqlSabrevo storage;
    QString nick;
};

// The same dialog stays open across a stop and a start of the server. The first click must fail
// with a reason and keep the input, and the second must save exactly that input.
TEST_F(PlateDialogTest, AnOpenDialogSavesAgainOnceTheServerIsBack)
{
    TOwnPlates o;
    ASSERT_NO_FATAL_FAILURE(o.Open(ui));
    // Binds by position, so the names here depend on the order in which TOwnPlates declares its
    // members. Moving a member there changes what these names mean.
    auto& [own, storage, ownNick] = o;

    TPlate plate;
    TSavePlateDlg dlg(storage);
    int saves = 0;
    QObject::connect(&dlg, &TSavePlateDlg::PlateSaved, [&] { ++saves; });
    dlg.Prepare(ownNick, &plate, *ini, dmProtocol, QStringLiteral("Anna"), QStringLiteral("E1"));
    dlg.show();
    Child<QLineEdit>(dlg, "DishName")->setText(QStringLiteral("Typed"));
    Child<QComboBox>(dlg, "Lab")->setEditText(QStringLiteral("Typed lab"));
    const QString code = Child<QLineEdit>(dlg, "Barcode")->text();

    // The server goes away under the open dialog: nothing is saved, nothing typed is lost.
    ASSERT_TRUE(own.Stop());
    Prompts().History.clear();
    Child<QPushButton>(dlg, "PlusBtn")->click();
    // Why, as the main window says it.
    const QString why = QStringLiteral("Not connected to Database\nThe database \"%1\" cannot be reached:\n").arg(ownNick);
    // value() with the index -1 gives an empty string, so a missing message fails the next check
    // and does not index out of range.
    const QString told = Prompts().Texts().value(Prompts().Texts().size() - 1);
    // The text must begin with the dialog's own words and go on after them. The reason that
    // follows comes from the client library, so its wording is left open.
    EXPECT_TRUE(told.startsWith(why) && told.size() > why.size()) << told.toStdString();
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(Child<QLineEdit>(dlg, "DishName")->text(), QStringLiteral("Typed"));
    // A failed save uses up no barcode: the one shown before is still the plate's.
    EXPECT_EQ(Child<QLineEdit>(dlg, "Barcode")->text(), code);

    // Back again: the next "+" reconnects and saves what was typed.
    ASSERT_TRUE(own.Start());
    Prompts().History.clear();
    Child<QPushButton>(dlg, "PlusBtn")->click();
    EXPECT_TRUE(Prompts().Texts().isEmpty()) << Prompts().Texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(saves, 1);
    const TDbServer& s = own.Server();
    // Admin is connected to the shared test server, so the rows on this test's own server need a
    // connection of their own.
    TMysqlCustom check;
    ASSERT_TRUE(check.Connect(QString(), s.Host, s.AdminUser, s.AdminPassword, s.Port));
    check.SetDBName("plates");
    // Compares the whole result: one row means that the failed first click left nothing behind,
    // and the lab name shows that the typed lab was stored and linked.
    EXPECT_EQ(check.Select("SELECT plate.name, lab.name FROM plate LEFT JOIN lab ON labid=lab.id WHERE barcode=" +
                           check.Quote(code.toLatin1())),
              (TRows{TRow{"Typed", "Typed lab"}}));
}

// A barcode that cannot be looked up might belong to a stored plate, so taking it over unchecked
// could give two plates one code. The scan is therefore dropped with a message and has to be
// repeated.
TEST_F(PlateDialogTest, AScanWhileTheServerIsAwayLeavesTheBarcodeAndSaysWhy)
{
    TOwnPlates o;
    ASSERT_NO_FATAL_FAILURE(o.Open(ui));
    auto& [own, storage, ownNick] = o;
    TPlate known;
    known.Barcode = QStringLiteral("777");
    known.PlateName = QStringLiteral("Known");
    known.UserName = QStringLiteral("Ben");
    // ValueOr(0) turns a failed save into 0, which is no valid id, so this one check covers errors
    // as well.
    ASSERT_GT(storage.SavePlate(known, true).ValueOr(0), 0);

    // The dialog lives in the inner block so that it is gone before FinalizeBarcode() runs below.
    InitializeBarcode();
    {
        TPlate plate;
        TSavePlateDlg dlg(storage);
        dlg.Prepare(ownNick, &plate, *ini, dmProtocol, QStringLiteral("Anna"), QStringLiteral("E1"));
        dlg.NewTimeBarcode();
        const QString code = Child<QLineEdit>(dlg, "Barcode")->text();

        // The code may be a stored plate's: it does not become this plan's.
        ASSERT_TRUE(own.Stop());
        Prompts().History.clear();
        Scan(dlg, "777");
        EXPECT_EQ(Child<QLineEdit>(dlg, "Barcode")->text(), code);
        // "Noname" is what the form shows when no name was typed, so nothing of the stored plate
        // has reached it.
        EXPECT_EQ(Child<QLineEdit>(dlg, "DishName")->text(), QStringLiteral("Noname"));
        const QString why =
            QStringLiteral("Barcode 777 could not be looked up.\nThe database \"%1\" cannot be reached:\n").arg(ownNick);
        // One message for the scan, which also makes reading History[0] below valid.
        ASSERT_EQ(Prompts().History.size(), 1u);
        const QString told = Prompts().History[0].text;
        EXPECT_TRUE(told.startsWith(why) && told.size() > why.size()) << told.toStdString();

        // Back again, the same scan brings the stored plate.
        ASSERT_TRUE(own.Start());
        Prompts().History.clear();
        Scan(dlg, "777");
        EXPECT_TRUE(Prompts().Texts().isEmpty()) << Prompts().Texts().join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(Child<QLineEdit>(dlg, "Barcode")->text(), QStringLiteral("777"));
        EXPECT_EQ(Child<QLineEdit>(dlg, "DishName")->text(), QStringLiteral("Known"));
    }
    FinalizeBarcode();
}

// Both plans start with the same barcode, and the one stored second has to give way. The loser
// gets a new code and a message, and neither plate is lost or overwritten.
TEST_F(PlateDialogTest, ASecondPlanWithTheSameNewBarcodeLeavesTheFirstPlateStored)
{
    // Two workstations open Plate Info in the same millisecond, with the
    // default device: the same barcode and the same plate identity.
    TTestStorageUi otherUi;
    TMysqlSabrevo other;
    other.SetUi(otherUi);
    // The expected code is this time written as digits: 24 01 01 for the date, 12 00 00 for the
    // time and 123 for the milliseconds give 240101120000123.
    const QDateTime opened(QDate(2024, 1, 1), QTime(12, 0, 0, 123));
    const QString code = QStringLiteral("240101120000123");
    const struct {
        const char* name;
        bool duringTheSave; // the first plan is stored while the second is being saved
    } cases[] = {{"the first stored before", false}, {"the first stored while the second saves", true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Both cases use the same barcode, so the plates of the first case must be gone before the
        // second one starts.
        ASSERT_TRUE(Admin->MysqlQuery("DELETE FROM plate"));
        TPlate theirPlate, ourPlate;
        TSavePlateDlg theirs(other);
        theirs.Prepare(nick, &theirPlate, *ini, dmProtocol, QStringLiteral("Anna"), QStringLiteral("E1"));
        Child<QLineEdit>(theirs, "DishName")->setText(QStringLiteral("Theirs"));
        const auto ours = Planning(ourPlate);
        int saves = 0;
        QObject::connect(ours.get(), &TSavePlateDlg::PlateSaved, [&] { ++saves; });
        // NewTimeBarcode(opened) settles the barcode only, so the date is copied to make the two
        // plans agree there as well.
        Child<QLineEdit>(theirs, "DateAndTime")->setText(Child<QLineEdit>(*ours, "DateAndTime")->text());
        theirs.NewTimeBarcode(opened);
        ours->NewTimeBarcode(opened);
        ASSERT_EQ(Child<QLineEdit>(*ours, "Barcode")->text(), code);
        ASSERT_EQ(Child<QLineEdit>(theirs, "Barcode")->text(), code);

        bool theirsStored = false;
        // Progress can be reported several times during one save. The flag is set before the
        // click, so only the first report stores their plate.
        const auto storeTheirs = [&] {
            if (theirsStored)
                return;
            theirsStored = true;
            Child<QPushButton>(theirs, "PlusBtn")->click();
        };
        // Run from our storage's progress callback, their complete save falls between the start
        // and the end of ours. A check made only before our save would miss it. Their storage
        // reports to otherUi, so their save does not trigger this callback.
        if (k.duringTheSave)
            ui.OnProgress = [&](int, int, int) { storeTheirs(); };
        else
            storeTheirs();
        Prompts().History.clear();
        Child<QPushButton>(*ours, "PlusBtn")->click();
        // The callback refers to variables of this round by reference and must not stay installed
        // after they are gone.
        ui.OnProgress = nullptr;
        // Makes sure that the collision took place; in the second case it depends on our save
        // reporting progress at all.
        ASSERT_TRUE(theirsStored);

        // Their plan, whose label may be printed already, stays theirs.
        EXPECT_EQ(Admin->Select("SELECT name FROM plate WHERE barcode=" + Admin->Quote(code.toLatin1())),
                  (TRows{TRow{"Theirs"}}));
        // Ours is stored under a new barcode, and the message says which.
        const QByteArray stored = Value("SELECT barcode FROM plate WHERE name='Planned'");
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{15}$")).match(QString::fromLatin1(stored)).hasMatch())
            << stored.toStdString();
        EXPECT_NE(stored, code.toLatin1());
        // The whole list is compared: nothing besides this message may appear, and it has to name
        // the old and the new code, since a label with the old one may exist.
        EXPECT_EQ(Prompts().Texts(),
                  QStringList{QStringLiteral("Barcode %1 belongs to another plate in the database. This plate was "
                                             "stored with the new barcode %2.")
                                  .arg(code, QString::fromLatin1(stored))});
        EXPECT_EQ(saves, 1);
        EXPECT_EQ(Value("SELECT count(*) FROM plate"), "2");
        // The next plate gets a barcode of its own.
        const QString next = Child<QLineEdit>(*ours, "Barcode")->text();
        EXPECT_NE(next, code);
        EXPECT_NE(next.toLatin1(), stored);
    }
}

// Saves a plate once with full rights, then tries to replace it as a login that may only read. The
// refusal must not count as a save anywhere: not in the signal, the plate's flag, the form or the
// table.
TEST_F(PlateDialogTest, ARefusedReplaceOfPlateInfoIsNotASave)
{
    TPlate plate;
    plate.UserName = QStringLiteral("Anna");
    plate.Barcode = QStringLiteral("555");
    {
        TSavePlateDlg dlg(*db);
        dlg.Prepare(nick, &plate, *ini, dmNormal);
        Child<QLineEdit>(dlg, "DishName")->setText(QStringLiteral("Stored"));
        Child<QPushButton>(dlg, "SaveToDBBtn")->click();
        ASSERT_EQ(Value("SELECT name FROM plate WHERE barcode='555'"), "Stored");
        // Photographed since: a second save asks what to replace.
        ASSERT_TRUE(Admin->MysqlQuery("UPDATE plate SET image='png' WHERE barcode='555'"));
    }
    // The same plate again, as a login that may only read.
    const TDbServer& s = DbServer();
    const QString port = QString::number(s.Port);
    Servers->Add(s.Host, port, s.RoUser, s.RoPassword, QString(), QString::fromLatin1(Db));
    const QString readOnly = TServers::MakeNick(s.Host, port, s.RoUser, QString::fromLatin1(Db));
    // The first save marked the plate as saved. Clearing the flag makes the check further down
    // meaningful, where it must still be false.
    plate.Saved = false;
    TSavePlateDlg dlg(*db);
    int saves = 0;
    QObject::connect(&dlg, &TSavePlateDlg::PlateSaved, [&] { ++saves; });
    dlg.Prepare(readOnly, &plate, *ini, dmNormal);
    Child<QLineEdit>(dlg, "DishName")->setText(QStringLiteral("Renamed"));
    dlg.show();
    Prompts().History.clear();
    // The answer has to be waiting before the click, because the question comes up while the click
    // is being handled. 0 is the index of the button chosen.
    Prompts().Answers.push_back(0); // "Replace Plate Info"
    Child<QPushButton>(dlg, "SaveToDBBtn")->click();
    // contains() and not equality, since the question about replacing is in the history too.
    EXPECT_TRUE(Prompts().Texts().contains(QStringLiteral("Cannot Update the plate!")))
        << Prompts().Texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(saves, 0);
    EXPECT_FALSE(plate.Saved);
    EXPECT_TRUE(dlg.isVisible()); // the form stays as it was
    EXPECT_EQ(Child<QLineEdit>(dlg, "DishName")->text(), QStringLiteral("Renamed"));
    EXPECT_EQ(Value("SELECT name FROM plate WHERE barcode='555'"), "Stored");
}

// Puts each text into each field, 13 texts in 14 fields and so 182 clicks on save. A text must
// come back from the database unchanged or be refused with one message and no new row; nothing in
// between is allowed.
TEST_F(PlateDialogTest, HostileTextInEveryFieldIsStoredAsTypedOrRefused)
{
    // kName: refused in the barcode and the plate name (forbidden in file
    // names); kAll: refused in every field (the database would change it).
    enum { kNone = 0, kName = 1, kAll = 2 };
    // The two rows of w's mark the length limit: 80 characters are stored, 81 are refused. The
    // accented text fits the database's ANSI character set and survives, while the check mark has
    // no place in it.
    const struct {
        QString text;
        // Tested bit by bit. kAll does not include kName, so the refusal rule below has to ask for
        // both.
        int refused;
    } hostile[] = {
        {QStringLiteral("O'Brien"), kNone},
        {QStringLiteral("a\"b"), kName},
        {QStringLiteral("back\\slash"), kName},
        {QStringLiteral("'); DROP TABLE plate; --"), kNone},
        {QStringLiteral("\" OR \"1\"=\"1"), kName},
        {QStringLiteral("50%_off `x` /*c*/"), kName},
        {QStringLiteral("NULL"), kNone},
        {QStringLiteral("line\nbreak\ttab"), kNone},
        {QString::fromUtf8("caf\xC3\xA9 \xE2\x82\xAC"), kNone},
        {QStringLiteral("nul") + QChar(0) + QStringLiteral("byte") + QChar(0x1A), kNone},
        {QString(80, QLatin1Char('w')), kNone},
        {QString(81, QLatin1Char('w')), kAll},
        {QString::fromUtf8("\xE2\x9C\x93 ok"), kAll},
    };
    // Every text field of the form and the column its value lands in.
    const struct {
        // The widget's object name, used to find it and to name the field in a failure.
        const char* control;
        const char* column; // empty: a number or date, refusing every text above
        // True for the barcode and the plate name, which also end up in file names and so refuse
        // the kName texts as well.
        bool nameLike;
    } fields[] = {
        {"Barcode", "plate.barcode", true},   {"DishName", "plate.name", true},
        {"UserName", "user.name", false},     {"Experiment", "experiment.name", false},
        {"Lab", "lab.name", false},           {"Media", "media.name", false},
        {"Source", "source.name", false},     {"DeviceID", "", false},
        {"RobotID", "", false},               {"incubationhours", "", false},
        {"incubationmins", "", false},        {"Temperature", "", false},
        {"DateAndTime", "", false},           {"PlatingDateTime", "", false},
    };
    // Compared again at the end. A text that was run as SQL, such as the DROP TABLE one, would
    // lower the count.
    const QByteArray tables = Value("SELECT count(*) FROM information_schema.tables WHERE table_schema=DATABASE()");
    TSavePlateDlg dlg(*db);
    int n = 0;
    for (const auto& field : fields) {
        for (const auto& h : hostile) {
            SCOPED_TRACE(std::string(field.control) + " <- " + h.text.toStdString());
            TPlate plate;
            plate.UserName = QStringLiteral("Anna");
            dlg.Prepare(nick, &plate, *ini, dmNormal);
            // A new barcode in every round makes each save a new plate; a repeated one would bring
            // up the question about replacing. When Barcode is itself the field under test, the
            // text put in below takes its place.
            Child<QLineEdit>(dlg, "Barcode")->setText(QStringLiteral("H%1").arg(++n));
            Child<QLineEdit>(dlg, "DishName")->setText(QStringLiteral("Hostile"));
            QWidget* w = dlg.findChild<QWidget*>(QLatin1String(field.control));
            ASSERT_NE(w, nullptr);
            // One of the two casts gives null. The code below asks which one to find out how the
            // field is read and written.
            auto* edit = qobject_cast<QLineEdit*>(w);
            auto* combo = qobject_cast<QComboBox*>(w);
            // The proper value is kept and put back straight after the click, so a refused text
            // cannot spoil the following rounds, which use the same dialog.
            const QString good = edit ? edit->text() : combo->currentText();
            const auto put = [&](const QString& text) { edit ? edit->setText(text) : combo->setEditText(text); };
            put(h.text);
            const QByteArray before = Value("SELECT count(*) FROM plate");
            Prompts().History.clear();
            Child<QPushButton>(dlg, "SaveToDBBtn")->click();
            put(good);
            // For example, a"b is marked kName: refused in Barcode, where nameLike is true, but
            // stored in Lab, where it is false. An empty column name refuses any text, because
            // those fields take only numbers or dates.
            const bool refused = !*field.column || (h.refused & kAll) || (field.nameLike && (h.refused & kName));
            if (refused) {
                EXPECT_EQ(Prompts().History.size(), 1u);
                EXPECT_EQ(Value("SELECT count(*) FROM plate"), before);
                continue;
            }
            EXPECT_TRUE(Prompts().Texts().isEmpty()) << Prompts().Texts().join(QLatin1Char('|')).toStdString();
            // A successful save writes the new row's id into the plate. The row is fetched by that
            // id because its barcode or name may be the odd text itself.
            ASSERT_GT(plate.DBId, 0);
            const QByteArray stored =
                Value(QByteArray("SELECT ") + field.column +
                      " FROM plate LEFT JOIN user ON userid=user.id LEFT JOIN experiment ON experimentid=experiment.id"
                      " LEFT JOIN lab ON labid=lab.id LEFT JOIN media ON mediaid=media.id LEFT JOIN source ON "
                      "sourceid=source.id WHERE plate.id=" +
                      QByteArray::number(plate.DBId));
            // The column comes back as ANSI bytes, so it is decoded before the comparison;
            // otherwise the accented text would not match.
            EXPECT_EQ(FromAnsi(stored), h.text.trimmed());
        }
    }
    EXPECT_EQ(Value("SELECT count(*) FROM information_schema.tables WHERE table_schema=DATABASE()"), tables);
}

// A trigger makes the server reject the plate row while the connection stays good. The message
// must give the server's own text and not speak of a lost connection.
TEST_F(PlateDialogTest, ARolledBackSaveIsNotAMissingConnection)
{
    TPlate plate;
    auto dlg = Planning(plate);
    // The server refuses the plate row in the middle of the save.
    ASSERT_TRUE(Admin->MysqlQuery("CREATE TRIGGER refuse_plates BEFORE INSERT ON plate FOR EACH ROW SIGNAL "
                                  "SQLSTATE '45000' SET MESSAGE_TEXT='refused'"));
    // A lab that does not exist yet needs a row of its own, which makes the rollback visible: that
    // row must be gone together with the plate.
    Child<QComboBox>(*dlg, "Lab")->setEditText(QStringLiteral("New lab"));
    // A known code, so that the form can be seen to keep it after the failure.
    Child<QLineEdit>(*dlg, "Barcode")->setText(QStringLiteral("240101120000000"));
    Child<QPushButton>(*dlg, "PlusBtn")->click();
    // Why, on the line after it: the server's text.
    EXPECT_EQ(Prompts().Texts().value(Prompts().Texts().size() - 1), QStringLiteral("The plate was not saved\nrefused"));
    EXPECT_EQ(Value("SELECT count(*) FROM plate"), "0");
    EXPECT_EQ(Value("SELECT count(*) FROM lab WHERE name='New lab'"), "0"); // rolled back with it
    EXPECT_EQ(Child<QLineEdit>(*dlg, "Barcode")->text(), QStringLiteral("240101120000000"));
}

// Unlike the refused replacement above, this is a plate that was never stored, so no question
// comes first and the refusal is the only message.
TEST_F(PlateDialogTest, AnUnsavedPlateSaysWhyOnTheNextLine)
{
    // A login that may only read.
    const TDbServer& s = DbServer();
    const QString port = QString::number(s.Port);
    Servers->Add(s.Host, port, s.RoUser, s.RoPassword, QString(), QString::fromLatin1(Db));
    const QString readOnly = TServers::MakeNick(s.Host, port, s.RoUser, QString::fromLatin1(Db));
    TPlate plate;
    plate.UserName = QStringLiteral("Anna");
    TSavePlateDlg dlg(*db);
    dlg.Prepare(readOnly, &plate, *ini, dmNormal);
    Child<QLineEdit>(dlg, "DishName")->setText(QStringLiteral("Unsaved"));
    Prompts().History.clear();
    Child<QPushButton>(dlg, "SaveToDBBtn")->click();
    ASSERT_EQ(Prompts().History.size(), 1u);
    const QStringList lines = Prompts().History[0].text.split(QLatin1Char('\n'));
    // Exactly two lines: what happened and why. Checking the count first also keeps lines[1]
    // valid.
    ASSERT_EQ(lines.size(), 2) << Prompts().History[0].text.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("The plate was not saved"));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("command denied to user"))) << lines[1].toStdString();
    EXPECT_EQ(Value("SELECT count(*) FROM plate"), "0");
}

TEST_F(PlateDialogTest, ATemperatureNoIncubatorHasIsRefusedByNameAndTheBoundsAreStored)
{
    TPlate plate;
    auto dlg = Planning(plate);
    // Covers both ends of the range and both sides of it. 3e8 is a well-formed number, so it must
    // fail on its size. The stored values are ten times the typed ones: 36.6 becomes 366 and -100
    // becomes -1000.
    const struct {
        const char* typed;
        const char* stored; // tenths of a degree; nothing when refused
    } cases[] = {{"3e8", nullptr}, {"-273.15", nullptr}, {"200", "2000"}, {"-100", "-1000"}, {"36.6", "366"}};
    int saved = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        Child<QLineEdit>(*dlg, "Temperature")->setText(QLatin1String(c.typed));
        const QString code = QStringLiteral("T%1").arg(QLatin1String(c.typed));
        // Each case has its own barcode, such as T36.6, so the stored temperature can be read back
        // by it.
        Child<QLineEdit>(*dlg, "Barcode")->setText(code);
        Prompts().History.clear();
        Child<QPushButton>(*dlg, "PlusBtn")->click();
        if (!c.stored) {
            EXPECT_EQ(Prompts().Texts(), QStringList{QString::fromUtf8("Temperature must be between -100 and 200 \xC2\xB0""C")});
            EXPECT_EQ(Child<QLineEdit>(*dlg, "Barcode")->text(), code); // the form stays for a correction
        } else {
            EXPECT_TRUE(Prompts().Texts().isEmpty()) << Prompts().Texts().join(QLatin1Char('|')).toStdString();
            EXPECT_EQ(Value("SELECT temperature FROM plate WHERE barcode=" + Admin->Quote(code.toLatin1())), c.stored);
            ++saved;
        }
        // Checked after refused values too: over the five cases the number of plates runs 0, 0, 1,
        // 2, 3.
        EXPECT_EQ(Value("SELECT count(*) FROM plate"), QByteArray::number(saved));
    }
}

// Scans an unknown code first and a known one after it. The unknown one only changes the barcode,
// while the known one fills the rest of the form from the stored plate.
TEST_F(PlateDialogTest, AScannedCodeBringsItsPlateIntoTheForm)
{
    TPlate stored;
    stored.Barcode = QStringLiteral("777");
    stored.PlateName = QStringLiteral("Known");
    stored.UserName = QStringLiteral("Ben");
    stored.Experiment = QStringLiteral("E9");
    stored.Media = QStringLiteral("Blood");
    // These ids and the one below differ from the configured ones, so the checks at the end can
    // tell which of the two the form shows.
    stored.DeviceID = 9;
    stored.RobotID = 5;
    stored.IncubationTime = 90;
    ASSERT_GT(db->SavePlate(stored, true).ValueOr(0), 0);

    InitializeBarcode();
    {
        TPlate own;
        const auto mine = Mine(own);
        TSavePlateDlg& dlg = *mine;
        Scan(dlg, "999");
        EXPECT_EQ(Child<QLineEdit>(dlg, "Barcode")->text(), QStringLiteral("999"));
        EXPECT_EQ(Child<QLineEdit>(dlg, "DishName")->text(), QStringLiteral("Mine"));

        Scan(dlg, "777");
        EXPECT_EQ(Child<QLineEdit>(dlg, "Barcode")->text(), QStringLiteral("777"));
        EXPECT_EQ(Child<QLineEdit>(dlg, "DishName")->text(), QStringLiteral("Known"));
        EXPECT_EQ(Child<QComboBox>(dlg, "UserName")->currentText(), QStringLiteral("Ben"));
        EXPECT_EQ(Child<QComboBox>(dlg, "Experiment")->currentText(), QStringLiteral("E9"));
        EXPECT_EQ(Child<QComboBox>(dlg, "Media")->currentText(), QStringLiteral("Blood"));
        EXPECT_EQ(Child<QLineEdit>(dlg, "DeviceID")->text(), QStringLiteral("2")); // the configured ids, not the stored ones
        EXPECT_EQ(Child<QLineEdit>(dlg, "RobotID")->text(), QStringLiteral("0"));
        // The stored 90 minutes are split over the two fields: 1 hour and 30 minutes.
        EXPECT_EQ(Child<QLineEdit>(dlg, "incubationhours")->text(), QStringLiteral("1"));
        EXPECT_EQ(Child<QLineEdit>(dlg, "incubationmins")->text(), QStringLiteral("30"));
        EXPECT_EQ(own.PlateName, QStringLiteral("Mine")); // the dialog's plate is not replaced
    }
    FinalizeBarcode();
}

// A load broken off halfway must not leave half a plate in the form. The scanned barcode is taken,
// the other fields stay, and the message tells how far the load got.
TEST_F(PlateDialogTest, AScanWhoseLoadIsStoppedFillsNothingAndSaysSo)
{
    TPlate stored;
    stored.Barcode = QStringLiteral("778");
    stored.PlateName = QStringLiteral("Big");
    stored.UserName = QStringLiteral("Ben");
    // Four colonies give the load enough steps to be stopped between them. Their images are filled
    // with different greys: 0, 40, 80 and 120.
    for (int i = 0; i < 4; ++i) {
        auto s = std::make_unique<TSample>();
        s->sName = QStringLiteral("c%1").arg(i);
        QImage img(16, 16, QImage::Format_Grayscale8);
        img.fill(40 * i);
        s->SetImage(std::make_unique<TSampleBitmap>(img));
        stored.Add(std::move(s));
    }
    const int id = db->SavePlate(stored, true).ValueOr(0);
    ASSERT_GT(id, 0);

    InitializeBarcode();
    {
        TPlate own;
        const auto mine = Mine(own);
        TSavePlateDlg& dlg = *mine;
        // Stop pressed in the middle of the load.
        ui.OnProgress = [this](int, int index, int count) {
            if (count == 4 && index == 1)
                ui.Stop = true;
        };
        Prompts().History.clear();
        Scan(dlg, "778");
        ui.OnProgress = nullptr;
        // Nothing in the test shows the flag being cleared by the load, and left set it could
        // break off later work that uses the same ui.
        ui.Stop = false;
        EXPECT_EQ(Child<QLineEdit>(dlg, "Barcode")->text(), QStringLiteral("778"));
        EXPECT_EQ(Child<QLineEdit>(dlg, "DishName")->text(), QStringLiteral("Mine"));
        EXPECT_EQ(Child<QComboBox>(dlg, "UserName")->currentText(), QStringLiteral("Anna"));
        ASSERT_EQ(Prompts().History.size(), 1u);
        EXPECT_EQ(Prompts().History[0].text,
                  QStringLiteral("Plate ID = %1 was not loaded: stopped after 1 of 4 colonies").arg(id));
    }
    FinalizeBarcode();
}

// Follows one name with an apostrophe through its whole life: created, shown, refused as a
// duplicate, saved with a plate and restored in a new dialog.
TEST_F(PlateDialogTest, ACatalogueNameWithAQuoteIsStoredOnceWithItsOrganism)
{
    TPlate plate;
    const auto owned = ForAnna(plate);
    TSavePlateDlg& dlg = *owned;
    TOrganismDlg& organism = dlg.Organism();

    const QString strain = QStringLiteral("O'Neill 7");
    // Called before each click on NewButton. The click blocks in the organism dialog's event loop,
    // where the timer fires, fills in the fields and presses Ok.
    auto answer = [&] {
        QTimer::singleShot(0, &organism, [&] {
            // The leading space must be cut off: the checks below look for the name without it.
            Child<QComboBox>(organism, "CatalogNumber")->setEditText(QStringLiteral(" ") + strain);
            Child<QComboBox>(organism, "Genus")->setEditText(QStringLiteral("Escherichia"));
            Child<QComboBox>(organism, "Species")->setEditText(QStringLiteral("coli"));
            Child<QPushButton>(organism, "OkBtn")->click();
        });
    };
    answer();
    Child<QPushButton>(dlg, "NewButton")->click();
    EXPECT_TRUE(Prompts().Texts().isEmpty()) << Prompts().Texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(Value("SELECT genus.name FROM catalognumber JOIN genus ON genusid=genus.id WHERE catalognumber.name=" +
                    Admin->Quote(strain.toLatin1())),
              "Escherichia");
    EXPECT_EQ(Child<QComboBox>(dlg, "CatalogNumber")->currentText(), strain);
    EXPECT_EQ(Child<QLabel>(dlg, "Helper")->text(), QStringLiteral("Escherichia coli"));

    // The same name again is a duplicate, reported and not stored.
    answer();
    Child<QPushButton>(dlg, "NewButton")->click();
    // The history still runs from the first creation, which added nothing, so this single entry
    // belongs to the second attempt.
    EXPECT_EQ(Prompts().Texts(), QStringList{QStringLiteral("Catalog Number \"O'Neill 7\" exists already")});
    EXPECT_EQ(Value("SELECT count(*) FROM catalognumber WHERE name=" + Admin->Quote(strain.toLatin1())), "1");

    // The plate takes the chosen catalogue number.
    Child<QLineEdit>(dlg, "DishName")->setText(QStringLiteral("WithStrain"));
    Child<QPushButton>(dlg, "SaveToDBBtn")->click();
    EXPECT_EQ(Value("SELECT catalognumber.name FROM plate JOIN catalognumber ON catalognumberid=catalognumber.id "
                    "WHERE plate.name='WithStrain'"),
              strain.toLatin1());

    // Planning restores the remembered catalogue number once the list is there.
    ini->WriteString(QStringLiteral("PlateInfo"), QStringLiteral("CatalogNumber"), strain);
    // This plate has no catalogue number of its own, so the one shown can only come from the
    // settings.
    TPlate next;
    auto planning = Planning(next);
    EXPECT_EQ(Child<QComboBox>(*planning, "CatalogNumber")->currentText(), strain);
}

namespace {

// Genera G1 and G2; species S1 under G1, S2 under G2, S3 unlinked; a
// catalogue number C1 = G1 S1 with its lower levels empty.
class OrganismDlgTest : public PlateDialogTest {
protected:
    void SetUp() override
    {
        PlateDialogTest::SetUp();
        if (HasFatalFailure())
            return;
        // The order matters: the links and the catalogue number look up their ids by name in rows
        // inserted before them. The cross join with its WHERE yields exactly two links of rank 1,
        // G1 to S1 and G2 to S2. Columns not named for C1 keep their defaults.
        for (const char* q : {
                 "INSERT INTO genus (name) VALUES ('G1'), ('G2')",
                 "INSERT INTO species (name) VALUES ('S1'), ('S2'), ('S3')",
                 "INSERT INTO taxonomy (`rank`, master, slave) SELECT 1, g.id, s.id FROM genus g, species s WHERE "
                 "(g.name='G1' AND s.name='S1') OR (g.name='G2' AND s.name='S2')",
                 "INSERT INTO catalognumber (name, genusid, speciesid, subspeciesid) SELECT 'C1', g.id, s.id, 0 "
                 "FROM genus g, species s WHERE g.name='G1' AND s.name='S1'",
             })
            ASSERT_TRUE(Admin->MysqlQuery(q)) << q;
    }
    // Keeps the order of the box, so comparing with a list also checks that linked names come
    // before unlinked ones.
    static QStringList Items(const QComboBox* box)
    {
        QStringList out;
        for (int i = 0; i < box->count(); ++i)
            out << box->itemText(i);
        return out;
    }
    // The rows of the seven level tables, genus first, then the links.
    QList<int> LevelRows()
    {
        QList<int> rows;
        for (const char* table : TMysqlSabrevo::RankTables)
            rows << Value(QByteArray("SELECT count(*) FROM ") + table).toInt();
        rows << Value("SELECT count(*) FROM taxonomy").toInt();
        return rows;
    }
    // A list shorter than seven clears the remaining boxes, since value() gives an empty text past
    // the end; {} clears them all. The boxes are filled from the genus down because a level's text
    // decides what the next one offers.
    void TypeLevels(TOrganismDlg& dlg, const QStringList& texts)
    {
        for (int i = 0; i < kLevelCount; ++i)
            Child<QComboBox>(dlg, kLevelNames[i])->setEditText(texts.value(i));
    }
};

} // namespace

// Shows how the choice in one level shapes the list of the next: names linked to the parent, then
// those without any link, but none that belong only to another parent.
TEST_F(OrganismDlgTest, LevelsOfferLinkedNamesFirstThenUnlinkedOnes)
{
    ASSERT_TRUE(db->Connect(nick));
    TOrganismDlg dlg(*db);
    dlg.Prepare(-1);
    EXPECT_EQ(Child<QComboBox>(dlg, "CatalogNumber")->currentText(), QString());
    EXPECT_TRUE(Items(Child<QComboBox>(dlg, "CatalogNumber")).contains(QStringLiteral("C1")));
    EXPECT_EQ(Items(Child<QComboBox>(dlg, "Genus")), (QStringList{"G1", "G2", "NA"}));

    // "NA" sits under the genus "NA" since the database was made.
    Child<QComboBox>(dlg, "Genus")->setEditText(QStringLiteral("G1"));
    // S1 is linked to G1 and comes first, S3 has no link and follows, and S2 is left out because
    // it belongs to G2.
    EXPECT_EQ(Items(Child<QComboBox>(dlg, "Species")), (QStringList{"S1", "S3"}));
    EXPECT_EQ(Child<QComboBox>(dlg, "Species")->currentText(), QString()); // untouched: empty
    Child<QComboBox>(dlg, "Species")->setEditText(QStringLiteral("typed"));
    Child<QComboBox>(dlg, "Genus")->setEditText(QStringLiteral("G1"));
    EXPECT_EQ(Child<QComboBox>(dlg, "Species")->currentText(), QStringLiteral("typed")); // the typed text stays
    Child<QComboBox>(dlg, "Genus")->setEditText(QStringLiteral("G2"));
    EXPECT_EQ(Items(Child<QComboBox>(dlg, "Species")), (QStringList{"S2", "S3"}));
    // A genus that is no item leaves the species as they were.
    Child<QComboBox>(dlg, "Genus")->setEditText(QStringLiteral("Gx"));
    EXPECT_EQ(Items(Child<QComboBox>(dlg, "Species")), (QStringList{"S2", "S3"}));

    // An existing catalogue number: its names, empty where it has none.
    const int c1 = Value("SELECT id FROM catalognumber WHERE name='C1'").toInt();
    dlg.Prepare(c1);
    EXPECT_EQ(Child<QComboBox>(dlg, "CatalogNumber")->currentText(), QStringLiteral("C1"));
    EXPECT_EQ(Child<QComboBox>(dlg, "Genus")->currentText(), QStringLiteral("G1"));
    EXPECT_EQ(Child<QComboBox>(dlg, "Species")->currentText(), QStringLiteral("S1"));
    // The id stored for this level is 0, which is shown as an empty text and not as "NA".
    EXPECT_EQ(Child<QComboBox>(dlg, "Subspecies")->currentText(), QString());
    EXPECT_EQ(Child<QComboBox>(dlg, "Pathogenicity")->currentText(), QStringLiteral("NA")); // the column's default
}

// Stores seven new names at once, then checks that they are offered under their parents and that a
// refused or disconnected attempt adds no links.
TEST_F(OrganismDlgTest, OkStoresNewNamesAndLinksThemUnderTheirParents)
{
    ASSERT_TRUE(db->Connect(nick));
    TOrganismDlg dlg(*db);
    dlg.Prepare(-1);
    const QStringList texts{"Gnew", "Snew", "Sub", "Sero", "Patho", "Res", "High"};
    for (int i = 0; i < kLevelCount; ++i)
        Child<QComboBox>(dlg, kLevelNames[i])->setEditText(texts[i]);
    const int links = Value("SELECT count(*) FROM taxonomy").toInt();
    const TResult<TLevelIds> ids = dlg.Store();
    ASSERT_TRUE(ids) << ids.Error().toStdString();
    for (int i = 0; i < kLevelCount; ++i) {
        // 0 stands for an empty level and 1 for the "NA" row, so a newly stored name has to get a
        // higher id.
        EXPECT_GT((*ids)[size_t(i)], 1);
        EXPECT_EQ(Value(QByteArray("SELECT name FROM ") + TMysqlSabrevo::RankTables[i] +
                        " WHERE id=" + QByteArray::number((*ids)[size_t(i)])),
                  texts[i].toLatin1());
    }
    // Seven filled levels have six neighbouring pairs, and each pair adds one link.
    EXPECT_EQ(Value("SELECT count(*) FROM taxonomy").toInt(), links + 6);
    // Next time the names come under their parents.
    dlg.Prepare(-1);
    Child<QComboBox>(dlg, "Genus")->setEditText(QStringLiteral("Gnew"));
    EXPECT_EQ(Child<QComboBox>(dlg, "Species")->itemText(0), QStringLiteral("Snew"));
    // Qt reports no change when a box is given the text it already holds. Emptying it first makes
    // the next line a real change, which the subspecies list depends on.
    Child<QComboBox>(dlg, "Species")->setEditText(QString());
    Child<QComboBox>(dlg, "Species")->setEditText(QStringLiteral("Snew"));
    EXPECT_EQ(Child<QComboBox>(dlg, "Subspecies")->itemText(0), QStringLiteral("Sub"));

    // A name the database would change is refused before anything is stored.
    Child<QComboBox>(dlg, "Genus")->setEditText(QString::fromUtf8("\xCE\xB1lpha"));
    // The message names the field and only the character that does not fit, not the whole name.
    EXPECT_EQ(dlg.Store().Error(), QString::fromUtf8("Genus contains \"\xCE\xB1\", which the database cannot store"));
    EXPECT_EQ(Value("SELECT count(*) FROM taxonomy").toInt(), links + 6);

    // With the connection gone nothing is linked to a missing id.
    db->D_isconnect();
    db->SetDBName(QByteArray());
    Child<QComboBox>(dlg, "Genus")->setEditText(QStringLiteral("Gone"));
    EXPECT_EQ(dlg.Store().Error(), QStringLiteral("Not connected to Database"));
    EXPECT_EQ(Value("SELECT count(*) FROM taxonomy WHERE master=0 OR slave=0"), "0");
    EXPECT_EQ(Value("SELECT count(*) FROM taxonomy").toInt(), links + 6);
}

// Covers the commonest entry, a genus and a species only. The five levels left alone must be
// stored as empty and must not create rows named after their own hints.
TEST_F(OrganismDlgTest, UntouchedLevelsAreEmptyAndANewCatalogueNumberStoresOnlyWhatWasTyped)
{
    TPlate plate;
    const auto owned = ForAnna(plate);
    TSavePlateDlg& dlg = *owned;
    TOrganismDlg& organism = dlg.Organism();
    // Each box shows its name as a hint only; its text is empty.
    const auto expectUntouched = [&](const QStringList& boxes) {
        for (const QString& name : boxes) {
            const auto* box = Child<QComboBox>(organism, name.toLatin1().constData());
            EXPECT_EQ(box->currentText(), QString()) << name.toStdString();
            // The hint is the same word as the box's object name, so one list serves for finding
            // the boxes and for checking them.
            EXPECT_EQ(box->lineEdit()->placeholderText(), name);
        }
    };
    expectUntouched({"CatalogNumber", "Genus", "Species", "Subspecies", "Serotype", "Pathotype", "Resistance",
                     "Pathogenicity"});

    const QList<int> before = LevelRows();
    QTimer::singleShot(0, &organism, [&] {
        Child<QComboBox>(organism, "CatalogNumber")->setEditText(QStringLiteral("DSM 1103"));
        Child<QComboBox>(organism, "Genus")->setEditText(QStringLiteral("Escherichia"));
        Child<QComboBox>(organism, "Species")->setEditText(QStringLiteral("coli"));
        Child<QPushButton>(organism, "OkBtn")->click();
    });
    Child<QPushButton>(dlg, "NewButton")->click();
    EXPECT_TRUE(Prompts().Texts().isEmpty()) << Prompts().Texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(Child<QLabel>(dlg, "Helper")->text(), QStringLiteral("Escherichia coli"));

    // The genus, the species and the one link between them; nothing else.
    QList<int> expected = before;
    // Index 0 is the genus table, 1 the species table and the last entry the links. The other five
    // numbers must stay as they were.
    ++expected[0];
    ++expected[1];
    ++expected.back();
    EXPECT_EQ(LevelRows(), expected);
    EXPECT_EQ(Value("SELECT count(*) FROM taxonomy t JOIN genus g ON t.master=g.id JOIN species s ON t.slave=s.id "
                    "WHERE t.`rank`=1 AND g.name='Escherichia' AND s.name='coli'"),
              "1");
    // concat_ws() leaves out NULL values, so five zeros in the result show that each column really
    // holds 0.
    EXPECT_EQ(Value("SELECT concat_ws(',',subspeciesid,serotypeid,pathotypeid,resistanceid,pathogenicityid) FROM "
                    "catalognumber WHERE name='DSM 1103'"),
              "0,0,0,0,0");

    // Opened for Edit it shows what was typed, and nothing where nothing was.
    organism.Prepare(Value("SELECT id FROM catalognumber WHERE name='DSM 1103'").toInt());
    EXPECT_EQ(Child<QComboBox>(organism, "Genus")->currentText(), QStringLiteral("Escherichia"));
    EXPECT_EQ(Child<QComboBox>(organism, "Species")->currentText(), QStringLiteral("coli"));
    expectUntouched({"Subspecies", "Serotype", "Pathotype", "Resistance", "Pathogenicity"});
}

// An empty level breaks the chain: the names on both sides of it are stored, but no link is made
// across the gap.
TEST_F(OrganismDlgTest, AnEmptyLevelGetsNoIdAndNoLinkFromOrToIt)
{
    ASSERT_TRUE(db->Connect(nick));
    TOrganismDlg dlg(*db);
    // The cases build on each other, so their order matters. The third adds no row for "BSL-2"
    // because the second has stored it already. Its one new link joins S1 to Sub, since G1 and S1
    // were linked in SetUp and the gap after Sub stops the rest.
    const struct {
        QStringList texts;
        QList<int> added; // rows of the seven level tables, then links
    } cases[] = {
        // A gap: the serotype is not hung under the species, whose ids are
        // not subspecies ids.
        {{"G1", "S1", "", "O157", "", "", ""}, {0, 0, 0, 1, 0, 0, 0, 0}},
        {{"", "S9", " ", "", "", "", "BSL-2"}, {0, 1, 0, 0, 0, 0, 1, 0}},
        {{"G1", "S1", "Sub", "", "", "", "BSL-2"}, {0, 0, 1, 0, 0, 0, 0, 1}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.texts.join(QLatin1Char('|')).toStdString());
        dlg.Prepare(-1);
        TypeLevels(dlg, k.texts);
        const QList<int> before = LevelRows();
        const TResult<TLevelIds> ids = dlg.Store();
        ASSERT_TRUE(ids) << ids.Error().toStdString();
        // The id is 0 exactly when nothing but blanks was typed; the single space in the second
        // case therefore counts as empty.
        for (int i = 0; i < kLevelCount; ++i)
            EXPECT_EQ((*ids)[size_t(i)] == 0, k.texts[i].trimmed().isEmpty()) << kLevelNames[i];
        QList<int> expected = before;
        for (int i = 0; i < expected.size(); ++i)
            expected[i] += k.added[i];
        EXPECT_EQ(LevelRows(), expected);
    }
    // Looks at the whole table and not just at the counts: an id of 0 must not appear on either
    // side of a link.
    EXPECT_EQ(Value("SELECT count(*) FROM taxonomy WHERE master<=0 OR slave<=0"), "0");
    EXPECT_EQ(Value("SELECT count(*) FROM subspecies WHERE name=''"), "0");
    // Unlinked, the serotype is offered under every subspecies.
    dlg.Prepare(-1);
    // Clears every box first, then types the path down to Sub, so that the serotype list is built
    // for that subspecies.
    TypeLevels(dlg, {});
    TypeLevels(dlg, {"G1", "S1", "Sub"});
    EXPECT_EQ(Items(Child<QComboBox>(dlg, "Serotype")), QStringList{QStringLiteral("O157")});
}

// Here a name such as "Subspecies" is real data and not a hint. It must be shown and saved again
// as the same row and not be taken for an untouched box.
TEST_F(OrganismDlgTest, LevelNamesStoredAsTaxaByOlderInstallationsOpenAsStored)
{
    for (const char* q : {
             "INSERT INTO subspecies (name) VALUES ('Subspecies')",
             "INSERT INTO serotype (name) VALUES ('Serotype')",
             "INSERT INTO catalognumber (name, genusid, speciesid, subspeciesid, serotypeid) SELECT 'Old 7', g.id, "
             "s.id, sub.id, sero.id FROM genus g, species s, subspecies sub, serotype sero WHERE g.name='G1' AND "
             "s.name='S1' AND sub.name='Subspecies' AND sero.name='Serotype'",
         })
        ASSERT_TRUE(Admin->MysqlQuery(q)) << q;
    ASSERT_TRUE(db->Connect(nick));
    TOrganismDlg dlg(*db);
    dlg.Prepare(Value("SELECT id FROM catalognumber WHERE name='Old 7'").toInt());
    // The last three levels were not named in the insert, so they hold the column default, which
    // shows as "NA".
    const QStringList stored{"G1", "S1", "Subspecies", "Serotype", "NA", "NA", "NA"};
    for (int i = 0; i < kLevelCount; ++i)
        EXPECT_EQ(Child<QComboBox>(dlg, kLevelNames[i])->currentText(), stored[i]) << kLevelNames[i];
    // Saved again unchanged, it keeps its rows.
    const QList<int> before = LevelRows();
    const TResult<TLevelIds> ids = dlg.Store();
    ASSERT_TRUE(ids) << ids.Error().toStdString();
    // Positions 2 and 3 are the subspecies and the serotype. Equal ids mean that the old rows were
    // found again and not stored a second time.
    EXPECT_EQ((*ids)[2], Value("SELECT id FROM subspecies WHERE name='Subspecies'").toInt());
    EXPECT_EQ((*ids)[3], Value("SELECT id FROM serotype WHERE name='Serotype'").toInt());
    // Compares the seven level tables only; mid() leaves out the last entry, the number of links,
    // which this check does not judge.
    EXPECT_EQ(LevelRows().mid(0, kLevelCount), before.mid(0, kLevelCount));
}

// A login that may only read can use names that are stored already, so G1 passes and the first new
// name, the species, is the one refused and named in the message.
TEST_F(OrganismDlgTest, ANameTheServerRefusesIsReported)
{
    const TDbServer& s = DbServer();
    const QString port = QString::number(s.Port);
    Servers->Add(s.Host, port, s.RoUser, s.RoPassword, QString(), QString::fromLatin1(Db));
    ASSERT_TRUE(db->Connect(TServers::MakeNick(s.Host, port, s.RoUser, QString::fromLatin1(Db))));
    TOrganismDlg dlg(*db);
    QTimer::singleShot(0, &dlg, [&] {
        Child<QComboBox>(dlg, "Genus")->setEditText(QStringLiteral("G1")); // stored already: fine
        Child<QComboBox>(dlg, "Species")->setEditText(QStringLiteral("Snew"));
        Child<QPushButton>(dlg, "OkBtn")->click();
    });
    // Ok was pressed, but since the store failed Execute() must not report success to its caller.
    EXPECT_FALSE(dlg.Execute(-1));
    ASSERT_EQ(Prompts().History.size(), 1u);
    EXPECT_TRUE(Prompts().History[0].text.startsWith(QStringLiteral("Species \"Snew\" was not saved: ")))
        << Prompts().History[0].text.toStdString();
    EXPECT_EQ(Value("SELECT count(*) FROM species WHERE name='Snew'"), "0");
}

// An edit is merged field by field. Changes to different fields, or the same change made twice,
// are kept without a message. If one field was given two different values, the later Ok is refused
// as a whole and the user is told what is stored now.
TEST_F(OrganismDlgTest, AnEditWritesOnlyWhatItChangedAndTellsOfTheSameFieldChangedElsewhere)
{
    // Two workstations open Edit on C1; the other one's Ok comes first.
    TTestStorageUi otherUi;
    TMysqlSabrevo other;
    other.SetUi(otherUi);
    const QByteArray c1 = Value("SELECT id FROM catalognumber WHERE name='C1'");
    // Built once and run before each case. It puts C1 back to G1 S1 with an empty subspecies (0)
    // and "NA" (1) in the four levels below, whatever the case before has left.
    const QByteArray reset = "UPDATE catalognumber SET name='C1', genusid=" + Value("SELECT genusid FROM catalognumber WHERE "
                                                                                    "name='C1'") +
                             ", speciesid=" + Value("SELECT speciesid FROM catalognumber WHERE name='C1'") +
                             ", subspeciesid=0, serotypeid=1, pathotypeid=1, resistanceid=1, pathogenicityid=1 WHERE "
                             "id=" + c1;
    using TTyped = QList<std::pair<const char*, const char*>>;
    // In "the same level" the serotype O157 is not stored either, although nobody else touched it:
    // one conflicting field stops the whole edit. The message lists only the conflicting fields,
    // so in the last case it names the catalogue number and the pathotype, the latter as "empty".
    const struct {
        const char* name;
        TTyped theirs, ours;
        QStringList stored; // the name and the seven levels afterwards
        const char* told;   // nothing when nullptr
    } cases[] = {
        {"another level", {{"Species", "S2"}}, {{"Serotype", "O157"}},
         {"C1", "G1", "S2", "", "O157", "NA", "NA", "NA"}, nullptr},
        {"a new name", {{"CatalogNumber", "C1 renamed"}}, {{"Serotype", "O157"}},
         {"C1 renamed", "G1", "S1", "", "O157", "NA", "NA", "NA"}, nullptr},
        {"the same change", {{"Species", "S2"}}, {{"Species", "S2"}, {"Serotype", "O157"}},
         {"C1", "G1", "S2", "", "O157", "NA", "NA", "NA"}, nullptr},
        {"the same level", {{"Species", "S2"}}, {{"Species", "S3"}, {"Serotype", "O157"}},
         {"C1", "G1", "S2", "", "NA", "NA", "NA", "NA"},
         "Catalog Number \"C1\" was changed on another workstation while it was open here, and your change was not "
         "saved.\nStored now: Species \"S2\"."},
        {"the name", {{"CatalogNumber", "CA"}, {"Pathotype", ""}}, {{"CatalogNumber", "CB"}, {"Pathotype", "EHEC"}},
         {"CA", "G1", "S1", "", "NA", "", "NA", "NA"},
         "Catalog Number \"C1\" was changed on another workstation while it was open here, and your change was not "
         "saved.\nStored now: Catalog Number \"CA\", Pathotype empty."},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(Admin->MysqlQuery(reset));
        TPlate ourPlate, theirPlate;
        const auto ours = ForAnna(ourPlate);
        theirPlate.UserName = QStringLiteral("Anna");
        TSavePlateDlg theirs(other);
        theirs.Prepare(nick, &theirPlate, *ini, dmNormal);
        // EditButton works on the catalogue number chosen in the box, so both windows have to
        // select C1 first.
        for (TSavePlateDlg* d : {ours.get(), &theirs}) {
            auto* box = Child<QComboBox>(*d, "CatalogNumber");
            box->setCurrentIndex(box->findText(QStringLiteral("C1")));
        }
        const auto type = [](TOrganismDlg& dlg, const TTyped& texts) {
            for (const auto& [box, text] : texts)
                Child<QComboBox>(dlg, box)->setEditText(QLatin1String(text));
        };
        TOrganismDlg& organism = ours->Organism();
        // The order is produced by nesting. Our dialog is open when this timer runs; it types our
        // changes and opens their dialog, whose own timer types theirs and presses Ok. Only then
        // does our Ok follow. Both dialogs have thus been filled from C1 before either of them
        // writes.
        QTimer::singleShot(0, &organism, [&] {
            type(organism, k.ours);
            // Meanwhile the other workstation's whole edit.
            QTimer::singleShot(0, &theirs.Organism(), [&] {
                type(theirs.Organism(), k.theirs);
                Child<QPushButton>(theirs.Organism(), "OkBtn")->click();
            });
            // Blocks until their dialog has closed, so their change is stored before the next line
            // presses our Ok.
            Child<QPushButton>(theirs, "EditButton")->click();
            Child<QPushButton>(organism, "OkBtn")->click();
        });
        Prompts().History.clear();
        Child<QPushButton>(*ours, "EditButton")->click();

        // A level with the id 0 finds no partner in its left join and gives NULL, which reads as
        // the empty text in the expected list.
        const TRow row = Admin->Select(
            "SELECT catalognumber.name,genus.name,species.name,subspecies.name,serotype.name,pathotype.name,"
            "resistance.name,pathogenicity.name FROM catalognumber LEFT JOIN genus ON genusid=genus.id LEFT JOIN "
            "species ON speciesid=species.id LEFT JOIN subspecies ON subspeciesid=subspecies.id LEFT JOIN serotype ON "
            "serotypeid=serotype.id LEFT JOIN pathotype ON pathotypeid=pathotype.id LEFT JOIN resistance ON "
            "resistanceid=resistance.id LEFT JOIN pathogenicity ON pathogenicityid=pathogenicity.id WHERE "
            "catalognumber.id=" + c1).value(0);
        QStringList stored;
        for (const QByteArray& v : row)
            stored << QString::fromLatin1(v);
        EXPECT_EQ(stored, k.stored);
        // A case without a message demands an empty history, so a merge that succeeds must also be
        // silent.
        EXPECT_EQ(Prompts().Texts(), k.told ? QStringList{QString::fromUtf8(k.told)} : QStringList());
        // This window shows the catalogue number as it is stored now.
        EXPECT_EQ(Child<QComboBox>(*ours, "CatalogNumber")->currentText(), k.stored[0]);
        EXPECT_EQ(Child<QLabel>(*ours, "Helper")->text(), k.stored[1] + QLatin1Char(' ') + k.stored[2]);
    }
}

// A refused duplicate should still help the user: the existing number, unknown to this window
// until now, must appear in its list so that it can be chosen.
TEST_F(OrganismDlgTest, ACatalogueNumberThatExistsAlreadyIsOfferedInTheList)
{
    TPlate plate;
    const auto owned = ForAnna(plate);
    TSavePlateDlg& dlg = *owned;
    // Stored by another workstation after this list was read.
    ASSERT_TRUE(Admin->MysqlQuery("INSERT INTO catalognumber (name) VALUES ('C9')"));
    // Confirms that the list is out of date, otherwise finding C9 in it afterwards would show
    // nothing.
    ASSERT_FALSE(Items(Child<QComboBox>(dlg, "CatalogNumber")).contains(QStringLiteral("C9")));
    TOrganismDlg& organism = dlg.Organism();
    QTimer::singleShot(0, &organism, [&] {
        Child<QComboBox>(organism, "CatalogNumber")->setEditText(QStringLiteral("C9"));
        Child<QComboBox>(organism, "Genus")->setEditText(QStringLiteral("G1"));
        Child<QPushButton>(organism, "OkBtn")->click();
    });
    Prompts().History.clear();
    Child<QPushButton>(dlg, "NewButton")->click();
    EXPECT_EQ(Prompts().Texts(), QStringList{QStringLiteral("Catalog Number \"C9\" exists already")});
    EXPECT_TRUE(Items(Child<QComboBox>(dlg, "CatalogNumber")).contains(QStringLiteral("C9")));
    // Only the other workstation's row is there; the refused entry has not added a second one.
    EXPECT_EQ(Value("SELECT count(*) FROM catalognumber WHERE name='C9'"), "1");
}
