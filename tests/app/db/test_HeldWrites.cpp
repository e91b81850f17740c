// Writes of the windows behind another client's lock, past the read timeout
// of a server that answers: what the window reports is what the server
// holds once the other client lets go, whether the write went through when
// the other client committed or the user stopped it meanwhile.
#include "app/DatabaseAdmin.h"
#include "app/OrganismLogic.h"
#include "app/ProtocolLogic.h"
#include "app/SavePlateLogic.h"
#include "platedata/MysqlSabrevo.h"
#include "support/DbTestSupport.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Missing rows or columns give an empty QByteArray through value(), which matches neither "0" nor
// "1", so a query that returned nothing fails the comparison instead of crashing.
QByteArray First(const TRows& rows) { return rows.value(0).value(0); }

// Seeds the rows that the three writes act on: planned plate H1 without an image for the removal,
// and plate H2 with one colony for the thumbnail update.
class HeldWriteTest : public PlateDbTest {
protected:
    void SetUp() override
    {
        PlateDbTest::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so without this check the
        // inserts below would still run on a half-built fixture.
        if (HasFatalFailure())
            return;
        // Has to stay below the 2500 ms for which the test holds the lock, or the write would
        // never outlast its read timeout.
        db->ReadTimeout = 1;
        // The colony needs a PNG that can really be decoded, because the expected report says that
        // 0 colonies could not be read.
        QImage image(64, 64, QImage::Format_Grayscale8);
        image.fill(128);
        QBuffer png;
        png.open(QIODevice::WriteOnly);
        image.save(&png, "PNG");
        // Order matters: the plates look up the user and experiment ids, and the colony looks up
        // plate H2. An INSERT ... SELECT that finds no match succeeds with zero rows, so a wrong
        // order would not trip the assertion.
        for (const QByteArray& q : {
                 QByteArray("INSERT INTO user (name) VALUES ('Anna')"),
                 QByteArray("INSERT INTO experiment (name) VALUES ('E1')"),
                 QByteArray("INSERT INTO plate (barcode, name, userid, experimentid) SELECT 'H1', 'ROW1', u.id, e.id "
                            "FROM user u, experiment e WHERE u.name='Anna' AND e.name='E1'"),
                 QByteArray("INSERT INTO plate (barcode, name, userid, experimentid, image) SELECT 'H2', 'Shot', "
                            "u.id, e.id, 'png' FROM user u, experiment e WHERE u.name='Anna' AND e.name='E1'"),
                 "INSERT INTO colony (plateid, name, imageformat, image) SELECT id, 'c1', 'PNG', '" +
                     Admin->MakeBlob(png.data()) + "' FROM plate WHERE barcode='H2'",
             })
            ASSERT_TRUE(Admin->MysqlQuery(q)) << q.left(200).toStdString();
    }
};

} // namespace

TEST_F(HeldWriteTest, AWriteBehindAnotherClientsLockReportsWhatTheServerHoldsAfterwards)
{
    // Each write as its window makes it: true when reported done, with what
    // was said otherwise.
    using TWrite = std::function<bool(QString& said)>;
    // User and experiment are chosen by name before FillUsers and ExperimentChange run, and only
    // then is the plate removed, as in the window.
    const TWrite remove = [&](QString& said) {
        TProtocolLogic l(*db);
        l.Nick = nick;
        l.UserText = QStringLiteral("Anna");
        l.ExperimentText = QStringLiteral("E1");
        l.FillUsers();
        l.ExperimentChange();
        return l.RemovePlate(QStringLiteral("H1"), QStringLiteral("ROW1"), said) ==
               TProtocolLogic::TRemoveResult::Removed;
    };
    const TWrite organism = [&](QString& said) {
        TSavePlateLogic l(*db);
        if (!l.Connect(nick))
            return false;
        TOrganism o;
        o.CatalogNumber = QStringLiteral("CAT-L");
        const TStatus saved = l.SaveOrganism(-1, o);
        // Success leaves the text empty, to match the empty "went" entry of this case.
        said = saved ? QString() : saved.Error();
        return bool(saved);
    };
    const TWrite thumbnail = [&](QString& said) {
        TDatabaseAdmin admin;
        const TDbServer& s = DbServer();
        if (!admin.Connect(s.Host, s.Port, s.AdminUser, s.AdminPassword))
            return false;
        // This write runs on the connection of its own TDatabaseAdmin, so the timeout set on db in
        // SetUp does not cover it.
        admin.Connection().ReadTimeout = 1;
        const TThumbReport report = admin.UpdateColonyThumbs({QString::fromLatin1(Db)}, {}, ui);
        said = TDatabaseAdmin::ThumbReportText(report);
        // Done must be 1 because the fixture holds a single colony; value(0) keeps an empty report
        // from being indexed out of range.
        return report.value(0).End == teFinished && report.value(0).Done == 1;
    };
    // One row per window. The hold query must return at least one row, since the test asserts
    // that, and must lock what the write needs; otherwise the write finishes at once and the
    // elapsed time check fails.
    const struct {
        const char* name;
        QByteArray hold;  // what the other client holds in its open transaction
        const TWrite* write;
        QByteArray check; // the server's value afterwards
        QByteArray done, notDone;
        QString stopped;  // what is said when the user stopped it
        QString went;     // and when it went through
    } cases[] = {
        {"\"-\" on a planned plate", "SELECT id FROM plate WHERE barcode='H1' FOR UPDATE", &remove,
         "SELECT count(*) FROM plate WHERE barcode='H1'", "0", "1",
         QStringLiteral("Plate \"ROW1\" was not removed: ") + TMysqlCustom::kStoppedText, QString()},
        {"Ok of the organism dialog", "SELECT id FROM catalognumber FOR UPDATE", &organism,
         "SELECT count(*) FROM catalognumber WHERE name='CAT-L'", "1", "0",
         QStringLiteral("Catalog Number \"CAT-L\" was not saved:\n") + TMysqlCustom::kStoppedText, QString()},
        {"a thumbnail update", "SELECT id FROM colony FOR UPDATE", &thumbnail,
         "SELECT count(*) FROM colony WHERE thumb IS NOT NULL", "1", "0",
         QLatin1Char('"') + QString::fromLatin1(Db) +
             QStringLiteral("\": stopped.\n0 of 1 colonies done, 0 could not be read."),
         QLatin1Char('"') + QString::fromLatin1(Db) +
             QStringLiteral("\": finished.\n1 of 1 colonies done, 0 could not be read.")},
    };
    for (const auto& k : cases) {
        // Both outcomes run against the same seeded rows. For the plate, the commit run expects a
        // count of 0 and the stopped run a count of 1, which works only because H1 is put back in
        // between.
        for (const bool stop : {false, true}) {
            SCOPED_TRACE(std::string(k.name) + (stop ? ", stopped by the user" : ", the other client commits"));
            // The lock needs a connection of its own, as a transaction does not block itself.
            auto blocker = NewConnection();
            ASSERT_TRUE(blocker->StartTransaction());
            ASSERT_FALSE(blocker->Select(k.hold).isEmpty());
            QElapsedTimer clock;
            clock.start();
            // ui is shared by all runs, so a stop or wait text left from the previous one would
            // falsify this one.
            ui.Stop = false;
            ui.WaitTexts.clear();
            // Past the read timeout.
            ui.OnceWaited(2500, QString(), [&] {
                // When stopping, the blocker keeps its transaction open, so the write is still
                // waiting for the lock when the user gives up. Otherwise the commit frees the lock
                // and lets the write go through.
                if (stop)
                    ui.Stop = true;
                else
                    EXPECT_TRUE(blocker->Commit());
            });
            QString said;
            const bool done = (*k.write)(said);
            // The callback captures locals of this iteration by reference and must not be called
            // once they are gone.
            ui.OnWait = nullptr;
            ui.Stop = false;
            // Still open after a stop, or if the callback never ran. The lock has to go before the
            // checks, so that a statement left on the server can finish and show its effect.
            if (blocker->TransactionCount() > 0) {
                ASSERT_TRUE(blocker->Commit());
            }
            // The bound sits below the 2500 ms hold to leave some slack, yet proves that the write
            // really waited.
            EXPECT_GE(clock.elapsed(), 2000);
            EXPECT_FALSE(ui.WaitTexts.isEmpty()) << "the wait was not shown";
            // Whatever of the write was left on the server has run by now.
            const QByteArray running = "SELECT count(*) FROM information_schema.processlist WHERE info LIKE "
                                       "'DELETE%' OR info LIKE 'INSERT%' OR info LIKE 'UPDATE colony%'";
            // Polls up to 100 times at 100 ms, about 10 seconds at most. The polling query does
            // not count itself, because its own text begins with SELECT.
            for (int i = 0; i < 100 && First(Admin->Select(running)) != "0"; ++i)
                usleep(100000);
            // A stopped write must report failure and a released one success; the two checks after
            // it compare the message and the server's rows with the same outcome.
            EXPECT_EQ(done, !stop) << said.toStdString();
            EXPECT_EQ(said, stop ? k.stopped : k.went);
            EXPECT_EQ(First(Admin->Select(k.check)), stop ? k.notDone : k.done);
            // The next case starts from what this one found.
            ASSERT_TRUE(Admin->MysqlQuery("DELETE FROM catalognumber WHERE name='CAT-L'"));
            ASSERT_TRUE(Admin->MysqlQuery("UPDATE colony SET thumb=NULL"));
            // NOT EXISTS makes this a no-op when H1 survived, as in the stopped run, and restores
            // the plate after a removal without creating a duplicate.
            ASSERT_TRUE(Admin->MysqlQuery("INSERT INTO plate (barcode, name, userid, experimentid) SELECT 'H1', "
                                          "'ROW1', u.id, e.id FROM user u, experiment e WHERE u.name='Anna' AND "
                                          "e.name='E1' AND NOT EXISTS (SELECT 1 FROM plate WHERE barcode='H1')"));
        }
    }
}
