#include "app/HelpWindow.h"
#include "app/Barcode.h"
#include "app/Protocol.h"
#include "app/SQLMenuForm.h"
#include "platedata/MysqlSabrevo.h"
#include "platedata/ZentaroClasses.h"
#include "runtime/DefaultIniFile.h"
#include "runtime/IniFile.h"
#include "runtime/Settings.h"
#include "support/DbTestSupport.h"
#include "support/Widgets.h"
#include "support/TempDir.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPushButton>
#include <QToolTip>
#include <QLabel>
#include <QPrinter>
#include <QAbstractItemView>
#include <QTableWidget>
#include <QTest>
#include <QElapsedTimer>
#include <QScreen>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <tuple>

namespace {

QStringList GridTexts(const QTableWidget* grid)
{
    QStringList out;
    for (int i = 0; i < grid->rowCount(); ++i)
        out << (grid->item(i, 0) ? grid->item(i, 0)->text() : QString());
    return out;
}

QStringList Names(const TIdNameList& list)
{
    QStringList out;
    for (const TIdName& i : list)
        out << i.Name;
    return out;
}

// A plate database registered under a nickname, with two users, their
// experiments and plates (one photographed).
class ProtocolTest : public PlateDbTest {
protected:
    void SetUp() override
    {
        PlateDbTest::SetUp();
        if (HasFatalFailure())
            return;
        for (const char* q : {
                 "INSERT INTO user (name) VALUES ('Anna'), ('Ben')",
                 "INSERT INTO experiment (name) VALUES ('E1'), ('E2'), ('Unused')",
                 "INSERT INTO plate (barcode, name, userid, experimentid) SELECT '100', 'P1', u.id, e.id FROM user u, "
                 "experiment e WHERE u.name='Anna' AND e.name='E1'",
                 "INSERT INTO plate (barcode, name, userid, experimentid) SELECT '101', 'P''2', u.id, e.id FROM user u, "
                 "experiment e WHERE u.name='Anna' AND e.name='E1'",
                 "INSERT INTO plate (barcode, name, userid, experimentid, image) SELECT '102', 'Shot', u.id, e.id, 'png' "
                 "FROM user u, experiment e WHERE u.name='Anna' AND e.name='E1'",
                 "INSERT INTO plate (barcode, name, userid, experimentid) SELECT '103', 'Imported', u.id, e.id FROM "
                 "user u, experiment e WHERE u.name='Anna' AND e.name='E1'",
                 "INSERT INTO colony (plateid, name) SELECT id, 'c1' FROM plate WHERE barcode='103'",
                 "INSERT INTO plate (barcode, name, userid, experimentid) SELECT '200', 'B1', u.id, e.id FROM user u, "
                 "experiment e WHERE u.name='Ben' AND e.name='E2'",
             })
            ASSERT_TRUE(Admin->MysqlQuery(q)) << q;
    }
    // The logic on the test's database, showing Anna's plates of E1.
    std::unique_ptr<TProtocolLogic> AnnasPlates()
    {
        auto l = std::make_unique<TProtocolLogic>(*db);
        l->Nick = nick;
        l->UserText = QStringLiteral("Anna");
        l->ExperimentText = QStringLiteral("E1");
        l->FillUsers();
        l->ExperimentChange();
        return l;
    }
};

// Chooses the item of text from the box's list as a user does: the list
// opened, the item made current and Enter pressed on it.
void ChooseFromTheList(QComboBox* box, const QString& text)
{
    const int index = box->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    box->showPopup();
    box->view()->setCurrentIndex(box->model()->index(index, 0));
    QTest::keyClick(box->view(), Qt::Key_Return);
    QCoreApplication::processEvents();
}

// Types text into the box letter by letter, over what it showed.
void TypeInto(QComboBox* box, const QString& text)
{
    box->setFocus();
    box->lineEdit()->selectAll();
    QTest::keyClicks(box, text);
}

// Chooses nick in the selection window that the database label opens.
void ChooseInTheLabel(TProtocol& w, const QString& nick)
{
    QTimer::singleShot(0, [nick] {
        auto* form = qobject_cast<TSQLMenuForm*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        ASSERT_TRUE(form->SelectNick(nick));
        Child<QPushButton>(*form, "OkBtn")->click();
    });
    QTest::mouseClick(Child<QLabel>(w, "DBLabel"), Qt::LeftButton);
}

// The one box shown, which says that the database cannot be reached and
// gives the server's reason on the line after.
::testing::AssertionResult SaidUnreachable(const QString& nick)
{
    const QStringList texts = Prompts().Texts();
    if (texts.size() != 1)
        return ::testing::AssertionFailure() << texts.size() << " boxes: " << texts.join(QLatin1Char('|')).toStdString();
    const QString head = QStringLiteral("The database \"%1\" cannot be reached:\n").arg(nick);
    const qsizetype at = texts[0].indexOf(head);
    if (at < 0 || texts[0].size() == at + head.size())
        return ::testing::AssertionFailure() << "no reason given: " << texts[0].toStdString();
    return ::testing::AssertionSuccess();
}

// A plate database on a server of the test's own, registered and chosen,
// with plates planned for alice/Small, alice/Medium and bob/Big, so that the server can
// be shut down, frozen and brought back under the main window. The storage
// connection gives the server two seconds.
class ProtocolOutageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const TDbServer& s = own.Server();
        ASSERT_TRUE(s.Problem.isEmpty()) << s.Problem.toStdString();
        storage.SetUi(ui);
        storage.ReadTimeout = 2;
        storage.ConnectTimeout = 2;
        ASSERT_TRUE(storage.Connect(QString(), s.Host, s.AdminUser, s.AdminPassword, s.Port));
        ASSERT_TRUE(storage.CreateDB("plates"));
        for (const char* q : {
                 "INSERT INTO user (name) VALUES ('alice'), ('bob')",
                 "INSERT INTO experiment (name) VALUES ('Small'), ('Medium'), ('Big')",
                 "INSERT INTO plate (barcode, name, userid, experimentid) SELECT '500', 'A1', u.id, e.id FROM user u, "
                 "experiment e WHERE u.name='alice' AND e.name='Small'",
                 "INSERT INTO plate (barcode, name, userid, experimentid) SELECT '501', 'A2', u.id, e.id FROM user u, "
                 "experiment e WHERE u.name='alice' AND e.name='Medium'",
                 "INSERT INTO plate (barcode, name, userid, experimentid) SELECT '600', 'B1', u.id, e.id FROM user u, "
                 "experiment e WHERE u.name='bob' AND e.name='Big'",
             })
            ASSERT_TRUE(storage.MysqlQuery(q)) << q;
        ResetRegistryFiles();
        const QString port = QString::number(s.Port);
        Servers->Add(s.Host, port, s.AdminUser, s.AdminPassword, QString(), QStringLiteral("plates"));
        nick = TServers::MakeNick(s.Host, port, s.AdminUser, QStringLiteral("plates"));
        Servers->SetSelected(nick);
        Prompts().History.clear();
    }
    void TearDown() override { Servers.reset(); }

    // The window showing alice's plates of Small.
    std::unique_ptr<TProtocol> AlicesPlates()
    {
        auto w = std::make_unique<TProtocol>(storage);
        Child<QComboBox>(*w, "User")->setEditText(QStringLiteral("alice"));
        Child<QComboBox>(*w, "Experiment")->setEditText(QStringLiteral("Small"));
        EXPECT_TRUE(ShowsAlice(*w));
        return w;
    }
    // The same, shown and active, with the controls the tests work.
    struct TShownPlates {
        std::unique_ptr<TProtocol> window;
        QComboBox* user;
        QComboBox* experiment;
        QTableWidget* grid;
    };
    TShownPlates ShowAlicesPlates()
    {
        auto w = AlicesPlates();
        w->show();
        QApplication::setActiveWindow(w.get());
        TProtocol& shown = *w;
        return {std::move(w), Child<QComboBox>(shown, "User"), Child<QComboBox>(shown, "Experiment"),
                Child<QTableWidget>(shown, "plates")};
    }
    static ::testing::AssertionResult ShowsAlice(TProtocol& w)
    {
        const QString user = Child<QComboBox>(w, "User")->currentText();
        const QString experiment = Child<QComboBox>(w, "Experiment")->currentText();
        const QStringList grid = GridTexts(Child<QTableWidget>(w, "plates"));
        if (user == QStringLiteral("alice") && experiment == QStringLiteral("Small") &&
            Names(w.Logic().Experiments) == QStringList{QStringLiteral("Medium"), QStringLiteral("Small")} &&
            Child<QComboBox>(w, "Experiment")->count() == 2 && grid == QStringList{QStringLiteral(" A1")})
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << user.toStdString() << "/" << experiment.toStdString() << ": "
                                             << grid.join(QLatin1Char(',')).toStdString();
    }
    // Chooses bob, then his experiment: true when his plates are listed.
    static bool ChoosesBob(TProtocol& w)
    {
        auto* user = Child<QComboBox>(w, "User");
        auto* experiment = Child<QComboBox>(w, "Experiment");
        user->setCurrentIndex(user->findText(QStringLiteral("bob")));
        if (user->currentText() != QStringLiteral("bob") || experiment->count() != 1)
            return false;
        experiment->setCurrentIndex(experiment->findText(QStringLiteral("Big")));
        return GridTexts(Child<QTableWidget>(w, "plates")) == QStringList{QStringLiteral(" B1")};
    }

    TOwnDbServer own;
    TTestStorageUi ui;
    TMysqlSabrevo storage;
    QString nick;
};

} // namespace

TEST_F(ProtocolTest, ListsFollowTheChosenUserAndExperiment)
{
    TProtocolLogic l(*db);
    l.Nick = nick;
    l.UserText = QStringLiteral("Anna");
    l.ExperimentText = QStringLiteral("E1");
    l.FillUsers();
    EXPECT_EQ(Names(l.Users), (QStringList{"Anna", "Ben", "NA"}));
    // Only experiments the user has plates in are offered.
    EXPECT_EQ(Names(l.Experiments), QStringList{"E1"});
    l.ExperimentChange();
    EXPECT_EQ(l.names, (QStringList{"P1", "P'2", "Shot", "Imported"}));
    EXPECT_EQ(l.barcodes, (QStringList{"100", "101", "102", "103"}));

    // A partly typed user is no item: the grid empties.
    l.UserText = QStringLiteral("An");
    l.UserChange();
    EXPECT_TRUE(l.names.isEmpty());
}

TEST_F(ProtocolTest, WithoutADatabaseNothingIsListed)
{
    TProtocolLogic l(*db);
    l.Nick = QStringLiteral("Click to select database");
    l.UserText = QStringLiteral("Anna");
    l.FillUsers();
    l.ExperimentChange();
    EXPECT_TRUE(l.Users.isEmpty());
    EXPECT_TRUE(l.names.isEmpty());
}

TEST_F(ProtocolTest, RemoveTakesOnlyPlannedPlates)
{
    auto l = AnnasPlates();
    QString message;
    const struct {
        const char *barcode, *name;
        TProtocolLogic::TRemoveResult result;
        const char* message;
    } cases[] = {
        {"102", "Shot", TProtocolLogic::TRemoveResult::NotEmpty, "Plate \"Shot\" is not empty."},
        {"103", "Imported", TProtocolLogic::TRemoveResult::NotEmpty, "Plate \"Imported\" is not empty."}, // colonies
        {"", "", TProtocolLogic::TRemoveResult::Nothing, ""},
        {"200", "B1", TProtocolLogic::TRemoveResult::Nothing, ""}, // another user's plate
        {"101", "P'2", TProtocolLogic::TRemoveResult::Removed, ""}, // a quote in the name is escaped
    };
    for (const auto& c : cases) {
        message.clear();
        EXPECT_EQ(l->RemovePlate(QString::fromLatin1(c.barcode), QString::fromLatin1(c.name), message), c.result)
            << c.name;
        EXPECT_EQ(message, QString::fromLatin1(c.message));
    }
    EXPECT_EQ(l->names, (QStringList{"P1", "Shot", "Imported"}));
    EXPECT_EQ(Admin->Select("SELECT count(*) FROM plate").value(0).value(0), "4");
    EXPECT_EQ(Admin->Select("SELECT count(*) FROM colony").value(0).value(0), "1");
}

TEST_F(ProtocolTest, ARemoveTheServerRefusesIsReportedAndNothingGoes)
{
    const TDbServer& s = DbServer();
    const QString port = QString::number(s.Port);
    Servers->Add(s.Host, port, s.RoUser, s.RoPassword, QString(), QString::fromLatin1(Db));
    auto l = AnnasPlates();
    l->Nick = TServers::MakeNick(s.Host, port, s.RoUser, QString::fromLatin1(Db));
    QString message;
    EXPECT_EQ(l->RemovePlate(QStringLiteral("100"), QStringLiteral("P1"), message),
              TProtocolLogic::TRemoveResult::Refused);
    EXPECT_TRUE(message.startsWith(QStringLiteral("Plate \"P1\" was not removed: "))) << message.toStdString();
    EXPECT_EQ(l->names, (QStringList{"P1", "P'2", "Shot", "Imported"}));
    EXPECT_EQ(Admin->Select("SELECT count(*) FROM plate WHERE barcode='100'").value(0).value(0), "1");
}

// Another client holds the plate table past the read timeout of a live
// server: the list waits, saying for what, and is read once the table is
// free; stopped, the lists stay and the window says the database could not
// be read, not that it cannot be reached.
TEST_F(ProtocolTest, AListHeldByAnotherClientPastTheReadTimeoutIsNoOutage)
{
    auto l = AnnasPlates();
    db->ReadTimeout = 1;
    auto blocker = NewConnection();
    const QString held = QStringLiteral("Another client holds the data: Waiting for table metadata lock");
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped" : "waited for");
        // A plate planned meanwhile shows once the list is read.
        ASSERT_TRUE(Admin->MysqlQuery("INSERT INTO plate (barcode, name, userid, experimentid) SELECT '104', 'P4', "
                                      "u.id, e.id FROM user u, experiment e WHERE u.name='Anna' AND e.name='E1'"));
        ASSERT_TRUE(blocker->MysqlQuery("LOCK TABLES plate WRITE"));
        ui.WaitTexts.clear();
        const QStringList before = l->names;
        QElapsedTimer clock;
        clock.start();
        // Scans wait while window events run inside the statement's wait.
        bool busy = true;
        int released = 0;
        const QMetaObject::Connection counted =
            QObject::connect(db.get(), &TMysqlSabrevo::Released, [&] { ++released; });
        ui.OnWait = [&] {
            busy = busy && db->Busy();
            if (clock.elapsed() < 2500 || !ui.WaitTexts.contains(held))
                return;
            if (stop)
                ui.Stop = true;
            else
                ASSERT_TRUE(blocker->MysqlQuery("UNLOCK TABLES"));
        };
        l->ExperimentChange();
        ui.OnWait = nullptr;
        QObject::disconnect(counted);
        EXPECT_TRUE(busy);
        EXPECT_FALSE(db->Busy());
        EXPECT_EQ(released, 1);
        ui.Stop = false;
        ASSERT_TRUE(blocker->MysqlQuery("UNLOCK TABLES"));
        EXPECT_TRUE(ui.WaitTexts.contains(held)) << ui.WaitTexts.join(QLatin1Char('|')).toStdString();
        if (stop) {
            EXPECT_EQ(l->Problem, QStringLiteral("The database \"%1\" cannot be read:\n%2")
                                      .arg(nick, TMysqlCustom::kStoppedText));
            EXPECT_EQ(l->names, before);
        } else {
            EXPECT_EQ(l->Problem, QString());
            EXPECT_EQ(l->names, (QStringList{"P1", "P'2", "Shot", "Imported", "P4"}));
        }
        ASSERT_TRUE(Admin->MysqlQuery("DELETE FROM plate WHERE barcode='104'"));
    }
}

// "-" on a planned plate whose row another client holds past the read
// timeout: what the window says is what the server holds once the other
// client lets go.
TEST_F(ProtocolTest, ARemoveBehindAHeldRowSaysWhatTheServerHoldsAfterwards)
{
    const struct {
        const char* name;
        bool stop;
        TProtocolLogic::TRemoveResult result;
        const char* message;
        const char* left;
    } cases[] = {
        {"the other client commits", false, TProtocolLogic::TRemoveResult::Removed, "", "0"},
        {"the user stops", true, TProtocolLogic::TRemoveResult::Refused,
         "Plate \"P1\" was not removed: Stopped while waiting for the server", "1"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto l = AnnasPlates();
        db->ReadTimeout = 1;
        auto blocker = NewConnection();
        ASSERT_TRUE(blocker->StartTransaction());
        ASSERT_EQ(blocker->Select("SELECT id FROM plate WHERE barcode='100' FOR UPDATE").size(), 1);
        QElapsedTimer clock;
        clock.start();
        ui.OnceWaited(2500, QString(), [&] {
            if (k.stop)
                ui.Stop = true;
            else
                EXPECT_TRUE(blocker->Commit());
        });
        QString message;
        EXPECT_EQ(l->RemovePlate(QStringLiteral("100"), QStringLiteral("P1"), message), k.result);
        ui.OnWait = nullptr;
        ui.Stop = false;
        if (blocker->TransactionCount() > 0) {
            ASSERT_TRUE(blocker->Commit());
        }
        EXPECT_EQ(message, QString::fromLatin1(k.message));
        EXPECT_GE(clock.elapsed(), 2000);
        EXPECT_EQ(Admin->Select("SELECT count(*) FROM plate WHERE barcode='100'").value(0).value(0), k.left);
        EXPECT_EQ(l->names.contains(QStringLiteral("P1")), QByteArray(k.left) == "1");
        ASSERT_TRUE(Admin->MysqlQuery("INSERT INTO plate (barcode, name, userid, experimentid) SELECT '100', 'P1', "
                                      "u.id, e.id FROM user u, experiment e WHERE u.name='Anna' AND e.name='E1' AND "
                                      "NOT EXISTS (SELECT 1 FROM plate WHERE barcode='100')"));
    }
}

TEST_F(ProtocolTest, TheGridFollowsTheListsWhenAPlateWentElsewhere)
{
    Servers->SetSelected(nick);
    TProtocol w(*db);
    Child<QComboBox>(w, "User")->setEditText(QStringLiteral("Anna"));
    Child<QComboBox>(w, "Experiment")->setCurrentIndex(0);
    ASSERT_EQ(GridTexts(Child<QTableWidget>(w, "plates")), (QStringList{" P1", " P'2", " Shot", " Imported"}));

    // P1 is deleted by someone else while it is the chosen row.
    Child<QTableWidget>(w, "plates")->setCurrentCell(0, 0);
    ASSERT_TRUE(Admin->MysqlQuery("DELETE FROM plate WHERE barcode='100'"));
    w.MinusBtnClick();
    EXPECT_EQ(GridTexts(Child<QTableWidget>(w, "plates")), (QStringList{" P'2", " Shot", " Imported"}));

    // "-" on the row that shows P'2 removes P'2 and nothing else.
    Child<QTableWidget>(w, "plates")->setCurrentCell(0, 0);
    EXPECT_EQ(w.SelectedName(), QStringLiteral("P'2"));
    EXPECT_EQ(w.SelectedBarcode(), QStringLiteral("101"));
    w.MinusBtnClick();
    EXPECT_EQ(GridTexts(Child<QTableWidget>(w, "plates")), (QStringList{" Shot", " Imported"}));
    EXPECT_EQ(Admin->Select("SELECT count(*) FROM plate").value(0).value(0), "3");
    EXPECT_TRUE(Prompts().History.empty());
}

TEST_F(ProtocolTest, ChoosingAnotherDatabaseRefillsTheGrid)
{
    // A second plate database where Anna's E1 holds another plate.
    const QByteArray second = Db.left(60) + "_two";
    struct TDrop {
        TMysqlCustom& c;
        QByteArray name;
        ~TDrop() { c.MysqlQuery("DROP DATABASE IF EXISTS " + TMysqlCustom::QuoteIdentifier(name)); }
    } drop{*Admin, second};
    ASSERT_TRUE(db->CreateDB(second));
    auto c = NewConnection(false);
    c->SetDBName(second);
    for (const char* q : {"INSERT INTO user (name) VALUES ('Anna')", "INSERT INTO experiment (name) VALUES ('E1')",
                          "INSERT INTO plate (barcode, name, userid, experimentid) SELECT '900', 'X1', u.id, e.id "
                          "FROM user u, experiment e"})
        ASSERT_TRUE(c->MysqlQuery(q)) << q;
    const TDbServer& s = DbServer();
    const QString port = QString::number(s.Port);
    Servers->Add(s.Host, port, s.AdminUser, s.AdminPassword, QString(), QString::fromLatin1(second));
    const QByteArray gone = second + "_gone"; // registered, not on the server
    Servers->Add(s.Host, port, s.AdminUser, s.AdminPassword, QString(), QString::fromLatin1(gone));

    Servers->SetSelected(nick);
    TProtocol w(*db);
    Child<QComboBox>(w, "User")->setEditText(QStringLiteral("Anna"));
    Child<QComboBox>(w, "Experiment")->setCurrentIndex(0);
    ASSERT_EQ(Child<QTableWidget>(w, "plates")->rowCount(), 4);

    for (const QString& chosen : {TServers::MakeNick(s.Host, port, s.AdminUser, QString::fromLatin1(second)),
                                  TServers::MakeNick(s.Host, port, s.AdminUser, QString::fromLatin1(gone))}) {
        // The database is chosen in the selection window the label opens.
        QTimer::singleShot(0, [&] {
            auto* form = qobject_cast<TSQLMenuForm*>(QApplication::activeModalWidget());
            ASSERT_NE(form, nullptr);
            ASSERT_TRUE(form->SelectNick(chosen));
            Child<QPushButton>(*form, "OkBtn")->click();
        });
        QTest::mouseClick(w.findChild<QLabel*>(QStringLiteral("DBLabel")), Qt::LeftButton);
        EXPECT_EQ(Child<QLabel>(w, "DBLabel")->text(), chosen);
        if (chosen.endsWith(QStringLiteral("_gone"))) {
            EXPECT_EQ(Child<QTableWidget>(w, "plates")->rowCount(), 0); // nothing of the old database stays listed
        } else {
            EXPECT_EQ(Child<QComboBox>(w, "User")->currentText(), QStringLiteral("Anna"));
            EXPECT_EQ(GridTexts(Child<QTableWidget>(w, "plates")), QStringList{" X1"});
            EXPECT_EQ(w.SelectedBarcode(), QString());
        }
    }
}

TEST_F(ProtocolTest, ChoosingTheShownUserOrExperimentAgainShowsWhatAnotherWorkstationPlanned)
{
    Servers->SetSelected(nick);
    TProtocol w(*db);
    w.show();
    QApplication::setActiveWindow(&w);
    auto* user = Child<QComboBox>(w, "User");
    auto* experiment = Child<QComboBox>(w, "Experiment");
    auto* grid = Child<QTableWidget>(w, "plates");
    ChooseFromTheList(user, QStringLiteral("Anna"));
    ChooseFromTheList(experiment, QStringLiteral("E1"));
    ASSERT_EQ(GridTexts(grid), (QStringList{" P1", " P'2", " Shot", " Imported"}));

    // Another workstation, on a connection of its own, plans a plate in E1
    // and one in an experiment Anna had no plate in.
    TMysqlSabrevo other;
    other.SetUi(ui);
    ASSERT_TRUE(other.Connect(nick));
    for (const auto& [barcode, name, in] : {std::tuple{"300", "Theirs", "E1"}, std::tuple{"301", "New", "E7"}}) {
        TPlate plate;
        plate.Barcode = QLatin1String(barcode);
        plate.PlateName = QLatin1String(name);
        plate.UserName = QStringLiteral("Anna");
        plate.Experiment = QLatin1String(in);
        ASSERT_GT(other.SavePlate(plate, true).ValueOr(0), 0) << name;
    }
    ASSERT_EQ(GridTexts(grid), (QStringList{" P1", " P'2", " Shot", " Imported"}));

    // The shown experiment chosen again lists the plate planned there.
    ChooseFromTheList(experiment, QStringLiteral("E1"));
    EXPECT_EQ(GridTexts(grid), (QStringList{" P1", " P'2", " Shot", " Imported", " Theirs"}));
    // The shown user chosen again offers the new experiment, the one chosen staying.
    ChooseFromTheList(user, QStringLiteral("Anna"));
    EXPECT_EQ(Names(w.Logic().Experiments), (QStringList{"E1", "E7"}));
    EXPECT_EQ(experiment->count(), 2);
    EXPECT_EQ(experiment->currentText(), QStringLiteral("E1"));
    EXPECT_EQ(grid->rowCount(), 5);
    // A scan of a plate planned there since brings it in too.
    TPlate third;
    third.Barcode = QStringLiteral("302");
    third.PlateName = QStringLiteral("Scanned");
    third.UserName = QStringLiteral("Anna");
    third.Experiment = QStringLiteral("E1");
    ASSERT_GT(other.SavePlate(third, true).ValueOr(0), 0);
    EXPECT_TRUE(w.Logic().BarcodeScanned(QStringLiteral("302")));
    EXPECT_EQ(grid->rowCount(), 6);
    EXPECT_EQ(grid->item(5, 0)->text(), QStringLiteral(" Scanned"));
    // A choice of another item reads its list once: as often as the same
    // item chosen again does.
    qint64 before = Status(*db, "Com_select");
    ChooseFromTheList(experiment, QStringLiteral("E7"));
    const qint64 changed = Status(*db, "Com_select") - before;
    EXPECT_EQ(GridTexts(grid), QStringList{" New"});
    before = Status(*db, "Com_select");
    ChooseFromTheList(experiment, QStringLiteral("E7"));
    EXPECT_GT(changed, 0);
    EXPECT_EQ(Status(*db, "Com_select") - before, changed);
    EXPECT_TRUE(Prompts().History.empty()) << Prompts().Texts().join(QLatin1Char('|')).toStdString();
}

TEST_F(ProtocolTest, AScanOfAnotherUsersPlateSwitchesToIt)
{
    auto owned = AnnasPlates();
    TProtocolLogic& l = *owned;
    EXPECT_FALSE(l.BarcodeScanned(QStringLiteral("100"))); // already listed
    EXPECT_FALSE(l.BarcodeScanned(QStringLiteral("999"))); // unknown
    EXPECT_EQ(l.UserText, QStringLiteral("Anna"));
    EXPECT_TRUE(l.BarcodeScanned(QStringLiteral("200")));
    EXPECT_EQ(l.UserText, QStringLiteral("Ben"));
    EXPECT_EQ(l.ExperimentText, QStringLiteral("E2"));
    EXPECT_EQ(l.names, QStringList{"B1"});
}

TEST_F(ProtocolTest, TheWindowShowsTheListsAndHighlightsAScan)
{
    Servers->SetSelected(nick);
    InitializeBarcode();
    {
        TProtocol w(*db);
        EXPECT_EQ(Child<QLabel>(w, "DBLabel")->text(), nick);
        Child<QComboBox>(w, "User")->setEditText(QStringLiteral("Ben"));
        EXPECT_EQ(Child<QComboBox>(w, "Experiment")->count(), 1);
        Child<QComboBox>(w, "Experiment")->setCurrentIndex(0);
        ASSERT_EQ(Child<QTableWidget>(w, "plates")->rowCount(), 1);
        EXPECT_EQ(Child<QTableWidget>(w, "plates")->item(0, 0)->text(), QStringLiteral(" B1"));

        w.show();
        QApplication::setActiveWindow(&w);
        Barcode->SetBarcode(QStringLiteral("100")); // Anna's plate
        QCoreApplication::processEvents();
        EXPECT_EQ(Child<QComboBox>(w, "User")->currentText(), QStringLiteral("Anna"));
        EXPECT_EQ(Child<QComboBox>(w, "Experiment")->currentText(), QStringLiteral("E1"));
        ASSERT_EQ(Child<QTableWidget>(w, "plates")->rowCount(), 4);
        EXPECT_EQ(w.CurrentBarcode(), QStringLiteral("100"));
        EXPECT_EQ(w.RowColor(0), QColor(255, 255, 0));
        EXPECT_EQ(w.RowColor(1), QColor(Qt::white));
        EXPECT_FALSE(QToolTip::isVisible());

        // An unknown code changes nothing and says so without a box.
        Barcode->SetBarcode(QStringLiteral("999"));
        QCoreApplication::processEvents();
        EXPECT_EQ(Child<QComboBox>(w, "User")->currentText(), QStringLiteral("Anna"));
        EXPECT_EQ(Child<QTableWidget>(w, "plates")->rowCount(), 4);
        EXPECT_TRUE(QToolTip::isVisible());
        EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("999")));
        EXPECT_TRUE(Prompts().History.empty());
    }
    FinalizeBarcode();
}

TEST_F(ProtocolTest, F1FindsThePageOfEachPartOfTheWindow)
{
    TProtocol w(*db);
    const struct {
        const QWidget* control;
        const char* anchor;
    } cases[] = {
        {Child<QTableWidget>(w, "plates"), "window#the-plate-list"},
        {Child<QPushButton>(w, "btnPrint"), "window#the-buttons"},
        {Child<QPushButton>(w, "AddBtn"), "window#the-buttons"},
        {Child<QLabel>(w, "DBLabel"), "window#database-user-and-experiment"},
        {Child<QComboBox>(w, "User"), "window#database-user-and-experiment"},
        {Child<QCheckBox>(w, "twoD"), "labels#settings"},
        {Child<QLineEdit>(w, "VShiftEdit"), "labels#settings"},
        {&w, "window"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindHelpAnchor(c.control), QString::fromLatin1(c.anchor)) << c.anchor;
}

TEST_F(ProtocolTest, DraggedRowsCarryThePlateAndDoubleClicksArePosted)
{
    TPlateDragObj drag(QStringLiteral("P1"), QStringLiteral("100"));
    EXPECT_EQ(drag.text(), QStringLiteral("P1"));
    EXPECT_EQ(drag.Barcode, QStringLiteral("100"));
    EXPECT_EQ(drag.GetDragImages().width(), QFontMetrics(QFont()).horizontalAdvance(QStringLiteral("P1")));

    // No window handles the double click's event; it must reach the active one.
    struct Catcher : QObject {
        int row = -2;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == TGridDblClickEvent::kType)
                row = static_cast<TGridDblClickEvent*>(e)->Row;
            return false;
        }
    } catcher;
    Servers->SetSelected(nick);
    TProtocol w(*db);
    Child<QComboBox>(w, "User")->setEditText(QStringLiteral("Anna"));
    Child<QComboBox>(w, "Experiment")->setCurrentIndex(0);
    ASSERT_GT(Child<QTableWidget>(w, "plates")->rowCount(), 1);
    w.show();
    QApplication::setActiveWindow(&w);
    w.installEventFilter(&catcher);
    Child<QTableWidget>(w, "plates")->setCurrentCell(1, 0);
    QTest::mouseDClick(Child<QTableWidget>(w, "plates")->viewport(), Qt::LeftButton, Qt::NoModifier,
                       Child<QTableWidget>(w, "plates")->visualItemRect(Child<QTableWidget>(w, "plates")->item(1, 0)).center());
    QCoreApplication::processEvents();
    EXPECT_EQ(catcher.row, 1);
}

TEST_F(ProtocolTest, AFailedPrintLeavesThePrinterSettable)
{
    Servers->SetSelected(nick);
    TProtocol w(*db);
    Child<QComboBox>(w, "User")->setEditText(QStringLiteral("Anna"));
    Child<QComboBox>(w, "Experiment")->setCurrentIndex(0);
    Child<QTableWidget>(w, "plates")->setCurrentCell(0, 0);

    // A printer that cannot be opened: the job fails and says where to choose one.
    w.Printer().setPrinterName(QStringLiteral("NoSuchLabelPrinter"));
    w.Printer().setOutputFormat(QPrinter::NativeFormat);
    EXPECT_FALSE(w.PrintLabels({QStringLiteral("100")}, {QStringLiteral("P1")}));
    ASSERT_EQ(Prompts().History.size(), 1u);
    EXPECT_TRUE(Prompts().History[0].text.contains(QStringLiteral("Printer Setup")));
    EXPECT_NE(w.Printer().printerState(), QPrinter::Active);

    // The next printer chosen is taken, and the next job prints.
    TempDir tmp;
    const QString pdf = tmp.file(QStringLiteral("label.pdf"));
    w.Printer().setOutputFormat(QPrinter::PdfFormat);
    w.Printer().setOutputFileName(pdf);
    EXPECT_EQ(w.Printer().outputFileName(), pdf);
    w.btnPrintClick();
    EXPECT_EQ(Prompts().History.size(), 1u);
    EXPECT_GT(QFileInfo(pdf).size(), 0);
}

TEST_F(ProtocolTest, AScannedRowIsInViewWhateverListWasShownBefore)
{
    // Ben's short list and Anna's long one, ordered by their barcodes.
    ASSERT_TRUE(Admin->MysqlQuery("INSERT INTO experiment (name) VALUES ('Short'), ('Long')"));
    for (const auto& [user, experiment, prefix, count] :
         {std::tuple{"Ben", "Short", "S", 100}, std::tuple{"Anna", "Long", "L", 5000}})
        ASSERT_TRUE(Admin->MysqlQuery(
            QByteArray("INSERT INTO plate (barcode, name, userid, experimentid) SELECT CONCAT('") + prefix +
            "', LPAD(seq, 5, '0')), CONCAT('" + prefix + " plate ', seq), u.id, e.id FROM seq_1_to_" +
            QByteArray::number(count) + ", user u, experiment e WHERE u.name='" + user + "' AND e.name='" +
            experiment + "'"));
    Servers->SetSelected(nick);
    InitializeBarcode();
    {
        TProtocol w(*db);
        w.resize(420, 640);
        w.show();
        QApplication::setActiveWindow(&w);
        auto* grid = Child<QTableWidget>(w, "plates");
        const struct {
            const char* shownUser;
            const char* shownExperiment;
            const char* scrolledTo; // the shown list's row in view before the scan
            const char* code;
            int row;
            const char* user;
        } cases[] = {
            {"Ben", "Short", "S00100", "L00777", 776, "Anna"},   // deep in a long list
            {"Ben", "Short", "S00001", "L05000", 4999, "Anna"},  // its last row
            {"Anna", "Long", "L04000", "S00050", 49, "Ben"},     // from far down a long list
            {"Anna", "Long", "L00010", "L04321", 4320, "Anna"},  // within the list shown
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.code);
            Child<QComboBox>(w, "User")->setEditText(QLatin1String(c.shownUser));
            Child<QComboBox>(w, "Experiment")->setEditText(QLatin1String(c.shownExperiment));
            QCoreApplication::processEvents();
            const int before = w.Logic().barcodes.indexOf(QLatin1String(c.scrolledTo));
            ASSERT_GE(before, 0);
            grid->scrollToItem(grid->item(before, 0));
            QCoreApplication::processEvents();

            Barcode->SetBarcode(QLatin1String(c.code));
            QCoreApplication::processEvents();
            EXPECT_EQ(Child<QComboBox>(w, "User")->currentText(), QLatin1String(c.user));
            ASSERT_EQ(w.Logic().barcodes.value(c.row), QLatin1String(c.code));
            EXPECT_EQ(w.RowColor(c.row), QColor(255, 255, 0));
            const QRect cell = grid->visualItemRect(grid->item(c.row, 0));
            EXPECT_TRUE(grid->viewport()->rect().contains(cell))
                << "row " << c.row << " at y " << cell.top() << ", viewport height " << grid->viewport()->height()
                << ", rows in view from " << grid->rowAt(0);
        }
    }
    FinalizeBarcode();
}

TEST_F(ProtocolTest, LabelFieldsNoPrinterCanUseAreRefusedByNameWhenTypedAndWhenRead)
{
    // Values stored before they were checked.
    const QString printer = QStringLiteral("Printer");
    MainIni->WriteString(printer, QStringLiteral("FontHeight"), QStringLiteral("1e8"));
    MainIni->WriteString(printer, QStringLiteral("VShift"), QStringLiteral("one"));
    MainIni->WriteString(printer, QStringLiteral("HShift"), QStringLiteral("2"));
    MainIni->WriteString(printer, QStringLiteral("CodeHeight"), QStringLiteral("6"));
    TProtocol w(*db);
    w.show();
    QCoreApplication::processEvents();
    const auto text = [&](const char* edit) { return Child<QLineEdit>(w, edit)->text(); };
    const auto stored = [&](const char* key) { return MainIni->ReadString(printer, QLatin1String(key), QString()); };
    EXPECT_EQ(text("FontHeightEdit"), QStringLiteral("2.5"));
    EXPECT_EQ(text("VShiftEdit"), QStringLiteral("1"));
    EXPECT_EQ(text("HShiftEdit"), QStringLiteral("2"));
    EXPECT_EQ(text("CodeHeightEdit"), QStringLiteral("6"));
    EXPECT_EQ(stored("FontHeight"), QStringLiteral("2.5"));
    EXPECT_EQ(stored("VShift"), QStringLiteral("1"));
    EXPECT_EQ(Prompts().Texts(),
              QStringList{QStringLiteral("'one' is not a valid number for Vertical Shift in the settings: 1 mm is used.\n"
                                         "'1e8' is out of range for Font Height (0 to 1000 mm) in the settings: 2.5 mm is "
                                         "used.")});

    // Typed: every value a printer can use is stored as it comes; the rest
    // is not, and leaving the edit says why and shows the stored value again.
    Prompts().History.clear();
    auto* font = Child<QLineEdit>(w, "FontHeightEdit");
    font->clear();
    QTest::keyClicks(font, QStringLiteral("3"));
    EXPECT_EQ(stored("FontHeight"), QStringLiteral("3"));
    QTest::keyClicks(font, QStringLiteral("e8"));
    EXPECT_EQ(stored("FontHeight"), QStringLiteral("3"));
    EXPECT_TRUE(Prompts().History.empty()); // not while typing
    QTest::keyClick(font, Qt::Key_Return);
    EXPECT_EQ(Prompts().Texts(), QStringList{QStringLiteral("'3e8' is out of range for Font Height (0 to 1000 mm)")});
    EXPECT_EQ(font->text(), QStringLiteral("3"));
    EXPECT_EQ(stored("FontHeight"), QStringLiteral("3"));

    // Printing uses what the edits show.
    Prompts().History.clear();
    TempDir tmp;
    w.Printer().setOutputFormat(QPrinter::PdfFormat);
    w.Printer().setOutputFileName(tmp.file(QStringLiteral("label.pdf")));
    EXPECT_TRUE(w.PrintLabels({QStringLiteral("100")}, {QStringLiteral("P1")}));
    EXPECT_TRUE(Prompts().History.empty());
}

TEST_F(ProtocolOutageTest, AStoppedServerIsSaidAndChangesNoListUntilItIsBack)
{
    InitializeBarcode();
    {
        auto [owned, user, experiment, grid] = ShowAlicesPlates();
        TProtocol& w = *owned;
        ASSERT_TRUE(Prompts().History.empty()) << Prompts().Texts().join(QLatin1Char('|')).toStdString();
        ASSERT_TRUE(own.Stop());

        // Each says that the database cannot be reached, and why; alice's
        // lists stay, with nothing of bob's among them.
        const struct {
            const char* what;
            std::function<void()> act;
            const char* removed; // the start of the "-" message
        } actions[] = {
            {"user switch", [&] { user->setCurrentIndex(user->findText(QStringLiteral("bob"))); }, ""},
            {"experiment switch",
             [&] { experiment->setCurrentIndex(experiment->findText(QStringLiteral("Medium"))); }, ""},
            {"-",
             [&] {
                 grid->setCurrentCell(0, 0);
                 w.MinusBtnClick();
             },
             "Plate \"A1\" was not removed.\n"},
        };
        for (const auto& a : actions) {
            SCOPED_TRACE(a.what);
            Prompts().History.clear();
            a.act();
            EXPECT_TRUE(SaidUnreachable(nick));
            EXPECT_TRUE(Prompts().Texts().value(0).startsWith(QString::fromLatin1(a.removed)));
            EXPECT_TRUE(ShowsAlice(w));
        }

        // A scan of a plate not listed: not "not found", and no box that
        // would hold up the next scan.
        Prompts().History.clear();
        QCoreApplication::processEvents();
        Barcode->SetBarcode(QStringLiteral("600"));
        QCoreApplication::processEvents();
        EXPECT_TRUE(Prompts().History.empty()) << Prompts().Texts().join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(QToolTip::isVisible());
        EXPECT_TRUE(QToolTip::text().startsWith(
            QStringLiteral("Barcode 600 could not be looked up.\nThe database \"%1\" cannot be reached:\n").arg(nick)))
            << QToolTip::text().toStdString();
        EXPECT_TRUE(ShowsAlice(w));

        // The first action after the server is back shows the lists again.
        ASSERT_TRUE(own.Start());
        Prompts().History.clear();
        EXPECT_TRUE(ChoosesBob(w));
        Barcode->SetBarcode(QStringLiteral("500"));
        QCoreApplication::processEvents();
        EXPECT_TRUE(ShowsAlice(w));
        EXPECT_EQ(w.RowColor(0), QColor(255, 255, 0));
        EXPECT_TRUE(Prompts().History.empty()) << Prompts().Texts().join(QLatin1Char('|')).toStdString();
    }
    FinalizeBarcode();
}

TEST_F(ProtocolOutageTest, AFrozenServerIsSaidWithinSecondsAndTheNextChoiceAfterItShowsTheList)
{
    auto owned = AlicesPlates();
    TProtocol& w = *owned;
    auto* user = Child<QComboBox>(w, "User");
    ASSERT_TRUE(own.Freeze());
    QElapsedTimer clock;
    clock.start();
    user->setCurrentIndex(user->findText(QStringLiteral("bob")));
    // Bounds a hang, not the speed: the storage connection waits 2 s a step.
    EXPECT_LT(clock.elapsed(), 60000);
    EXPECT_TRUE(SaidUnreachable(nick));
    EXPECT_TRUE(ShowsAlice(w));

    ASSERT_TRUE(own.Thaw());
    Prompts().History.clear();
    EXPECT_TRUE(ChoosesBob(w));
    EXPECT_TRUE(Prompts().History.empty()) << Prompts().Texts().join(QLatin1Char('|')).toStdString();
}

// "-" whose DELETE waits behind another client's row when the server stops
// answering: the window says the plate was not removed, that the database
// cannot be reached, and that the removal may still be carried out; once
// the server goes on and the other client lets go, it is.
TEST_F(ProtocolOutageTest, ARemoveGivenUpOnAServerThatStopsAnsweringSaysItMayStillBeCarriedOut)
{
    TProtocolLogic l(storage);
    l.Nick = nick;
    l.UserText = QStringLiteral("alice");
    l.ExperimentText = QStringLiteral("Small");
    l.FillUsers();
    l.ExperimentChange();
    ASSERT_EQ(l.names, QStringList{QStringLiteral("A1")});
    const TDbServer& s = own.Server();
    TMysqlCustom blocker;
    blocker.ReadTimeout = 2;
    ASSERT_TRUE(blocker.Connect(QString(), s.Host, s.AdminUser, s.AdminPassword, s.Port));
    blocker.SetDBName("plates");
    ASSERT_TRUE(blocker.StartTransaction());
    ASSERT_EQ(blocker.Select("SELECT id FROM plate WHERE barcode='500' FOR UPDATE").size(), 1);
    bool frozen = false;
    ui.OnceWaited(1500, QString(), [&] { frozen = own.Freeze(); });
    QString message;
    EXPECT_EQ(l.RemovePlate(QStringLiteral("500"), QStringLiteral("A1"), message),
              TProtocolLogic::TRemoveResult::Refused);
    ui.OnWait = nullptr;
    EXPECT_TRUE(frozen);
    EXPECT_TRUE(message.startsWith(QStringLiteral("Plate \"A1\" was not removed.\nThe database \"%1\" cannot be "
                                                  "reached:\n")
                                       .arg(nick)))
        << message.toStdString();
    EXPECT_TRUE(message.endsWith(QLatin1Char('\n') + TMysqlCustom::kMayStillRunText)) << message.toStdString();
    EXPECT_EQ(l.names, QStringList{QStringLiteral("A1")});

    ASSERT_TRUE(own.Thaw());
    ASSERT_TRUE(blocker.Commit());
    const QByteArray waiting =
        "SELECT COUNT(*) FROM information_schema.processlist WHERE info LIKE 'DELETE FROM plate%'";
    for (int i = 0; i < 300 && blocker.Select(waiting).value(0).value(0) != "0"; ++i)
        QTest::qWait(100);
    EXPECT_EQ(blocker.Select("SELECT count(*) FROM plate WHERE barcode='500'").value(0).value(0), "0");
    l.ExperimentChange();
    EXPECT_TRUE(l.names.isEmpty());
}

TEST_F(ProtocolOutageTest, StartingWithOrChoosingADatabaseOnAStoppedServerSaysItCannotBeReached)
{
    ASSERT_TRUE(own.Stop());
    TProtocol w(storage);
    EXPECT_TRUE(SaidUnreachable(nick));
    EXPECT_EQ(Child<QComboBox>(w, "User")->count(), 0);

    Prompts().History.clear();
    ChooseInTheLabel(w, nick);
    EXPECT_TRUE(SaidUnreachable(nick));

    ASSERT_TRUE(own.Start());
    Prompts().History.clear();
    ChooseInTheLabel(w, nick);
    EXPECT_EQ(Child<QComboBox>(w, "User")->count(), 3); // alice, bob, NA
    EXPECT_TRUE(Prompts().History.empty()) << Prompts().Texts().join(QLatin1Char('|')).toStdString();
}

TEST_F(ProtocolOutageTest, TypingAgainstAStoppedServerKeepsTheTypedTextAndNothingOfAnotherUserAndIsSaidOnce)
{
    auto [owned, user, experiment, grid] = ShowAlicesPlates();
    TProtocol& w = *owned;
    ASSERT_TRUE(own.Stop());

    // An experiment typed: nothing said while typing, nothing listed for
    // what cannot be read, the text as typed; said once when it is left.
    TypeInto(experiment, QStringLiteral("Medium"));
    EXPECT_TRUE(Prompts().History.empty()) << Prompts().Texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(experiment->currentText(), QStringLiteral("Medium"));
    EXPECT_EQ(grid->rowCount(), 0);
    grid->setFocus();
    QCoreApplication::processEvents();
    EXPECT_TRUE(SaidUnreachable(nick));

    // A user typed over alice, by way of "alice" (the box completes it): the
    // name stays whole, and no experiment of alice's stays with it.
    Prompts().History.clear();
    TypeInto(user, QStringLiteral("alicia"));
    EXPECT_TRUE(Prompts().History.empty()) << Prompts().Texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(user->currentText(), QStringLiteral("alicia"));
    EXPECT_EQ(experiment->currentText(), QString());
    EXPECT_EQ(experiment->count(), 0);
    EXPECT_TRUE(w.Logic().Experiments.isEmpty());
    EXPECT_EQ(grid->rowCount(), 0);
    QTest::keyClick(user, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_TRUE(SaidUnreachable(nick));
    EXPECT_EQ(user->currentText(), QStringLiteral("alicia"));
    EXPECT_EQ(experiment->currentText(), QString());

    // Once the server is back, a listed user typed shows its experiments.
    ASSERT_TRUE(own.Start());
    Prompts().History.clear();
    TypeInto(user, QStringLiteral("bob"));
    EXPECT_EQ(user->currentText(), QStringLiteral("bob"));
    EXPECT_EQ(Names(w.Logic().Experiments), QStringList{QStringLiteral("Big")});
    EXPECT_EQ(experiment->count(), 1);
    ChooseFromTheList(experiment, QStringLiteral("Big"));
    EXPECT_EQ(GridTexts(grid), QStringList{QStringLiteral(" B1")});
    EXPECT_TRUE(Prompts().History.empty()) << Prompts().Texts().join(QLatin1Char('|')).toStdString();
}

TEST_F(ProtocolOutageTest, TypingAUserAfterAStartWithTheServerDownReadsTheListsOnceItIsBack)
{
    ASSERT_TRUE(own.Stop());
    TProtocol w(storage);
    ASSERT_TRUE(SaidUnreachable(nick));
    w.show();
    QApplication::setActiveWindow(&w);
    auto* user = Child<QComboBox>(w, "User");
    auto* experiment = Child<QComboBox>(w, "Experiment");

    Prompts().History.clear();
    TypeInto(user, QStringLiteral("alice"));
    EXPECT_TRUE(Prompts().History.empty()) << Prompts().Texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(user->currentText(), QStringLiteral("alice"));
    QTest::keyClick(user, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_TRUE(SaidUnreachable(nick));

    ASSERT_TRUE(own.Start());
    Prompts().History.clear();
    TypeInto(user, QStringLiteral("alice"));
    EXPECT_EQ(user->currentText(), QStringLiteral("alice"));
    EXPECT_EQ(user->count(), 3); // alice, bob, NA
    EXPECT_EQ(Names(w.Logic().Experiments), (QStringList{QStringLiteral("Medium"), QStringLiteral("Small")}));
    EXPECT_EQ(experiment->count(), 2);
    EXPECT_TRUE(Prompts().History.empty()) << Prompts().Texts().join(QLatin1Char('|')).toStdString();
}

TEST_F(ProtocolTest, ADatabaseWhoseServerNameIsLostWithHostsTxtIsNoDatabaseChosen)
{
    const TDbServer& s = DbServer();
    const QString port = QString::number(s.Port);
    Servers->Add(s.Host, port, s.AdminUser, s.AdminPassword, QStringLiteral("labserver"), QString::fromLatin1(Db));
    const QString shortNick = TServers::MakeNick(s.Host, port, s.AdminUser, QString::fromLatin1(Db));
    ASSERT_TRUE(shortNick.startsWith(QStringLiteral("/labserver:"))) << shortNick.toStdString();
    Servers->SetSelected(shortNick);
    {
        TProtocol w(*db);
        EXPECT_EQ(Child<QLabel>(w, "DBLabel")->text(), shortNick);
        EXPECT_EQ(Child<QComboBox>(w, "User")->count(), 3);
    }

    // An empty "hosts.txt": the short name no longer names the server.
    {
        QFile hosts(HostsFile);
        ASSERT_TRUE(hosts.open(QIODevice::WriteOnly | QIODevice::Truncate));
    }
    TProtocol w(*db);
    EXPECT_EQ(Child<QLabel>(w, "DBLabel")->text(), QStringLiteral("Click to select database"));
    EXPECT_EQ(Child<QComboBox>(w, "User")->count(), 0);
    EXPECT_EQ(Child<QTableWidget>(w, "plates")->rowCount(), 0);
    EXPECT_TRUE(Prompts().History.empty()) << Prompts().Texts().join(QLatin1Char('|')).toStdString();
    // The selection stays in the registry, for a mended file; the selection
    // window names it as not in the list.
    EXPECT_EQ(Servers->Selected(), shortNick);
    QString status;
    QTimer::singleShot(0, [&] {
        auto* form = qobject_cast<TSQLMenuForm*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        status = form->StatusText(1);
        Child<QPushButton>(*form, "CloseBtn")->click();
    });
    QTest::mouseClick(Child<QLabel>(w, "DBLabel"), Qt::LeftButton);
    EXPECT_EQ(status, QStringLiteral("Not in the list: ") + shortNick);
    EXPECT_EQ(Child<QLabel>(w, "DBLabel")->text(), QStringLiteral("Click to select database"));
}

TEST_F(ProtocolTest, TheDatabaseNameShowsWholeWhereTheScreenHasRoomButNeverPastIt)
{
    const TDbServer& s = DbServer();
    const QString port = QString::number(s.Port);
    const QString longName = QStringLiteral("db_") + QString(61, QLatin1Char('w'));
    ASSERT_EQ(longName.size(), 64);
    Servers->Add(s.Host, port, s.AdminUser, s.AdminPassword, QString(), longName);
    const QString longNick = TServers::MakeNick(s.Host, port, s.AdminUser, longName);
    Servers->Add(s.Host, port, s.AdminUser, s.AdminPassword, QString(), QStringLiteral("plates"));
    const QString shortNick = TServers::MakeNick(s.Host, port, s.AdminUser, QStringLiteral("plates"));
    // Opened on a name that fits, so that the first longer one widens it.
    Servers->SetSelected(shortNick);
    TProtocol w(*db);
    w.show();
    QCoreApplication::processEvents();
    const QRect room = w.screen()->availableGeometry();
    const int screen = room.width();
    const int before = w.frameGeometry().width();
    const int opened = w.width();
    ASSERT_LE(before, screen);
    // At the screen's right edge, where a window that grows to the right
    // would pass it.
    w.move(room.right() + 1 - before, room.top() + 10);
    QCoreApplication::processEvents();
    ASSERT_EQ(w.frameGeometry().right(), room.right());
    auto* label = Child<QLabel>(w, "DBLabel");
    ASSERT_GT(label->fontMetrics().horizontalAdvance(longNick), screen); // it cannot fit

    // A name the screen has the room for shows whole, a longer one as much
    // as the screen holds; a shorter one after it lets the window be
    // narrowed again.
    for (const QString& chosen : {longNick, shortNick, nick}) {
        SCOPED_TRACE(chosen.toStdString());
        Servers->SetSelected(chosen);
        QCoreApplication::processEvents();
        EXPECT_LE(w.frameGeometry().width(), screen);
        EXPECT_TRUE(room.contains(w.frameGeometry())) << "past the screen's edge";
        EXPECT_LE(w.minimumSizeHint().width(), before);
        // The whole name is what the window connects by, and the label's tooltip.
        EXPECT_EQ(label->text(), chosen);
        EXPECT_EQ(label->toolTip(), chosen);
        const int whole = label->fontMetrics().horizontalAdvance(chosen);
        if (whole > screen) {
            EXPECT_GT(w.frameGeometry().width(), screen - 40) << "the screen's room is not used";
        } else {
            EXPECT_GE(label->contentsRect().width(), whole) << "a name that fits is cut";
        }
    }
    // Narrowed by the user after a long name, the window keeps its width
    // for a name that fits it.
    w.resize(opened, w.height());
    QCoreApplication::processEvents();
    Servers->SetSelected(shortNick);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.width(), opened);
}
