// The connection layer against the private MariaDB test server.
#include "support/DbTestSupport.h"
#include "support/StorageTestUi.h"

#include "database/MysqlClient.h"
#include "database/MysqlCustom.h"
#include "runtime/ErrorMessages.h"
#include "runtime/Exception.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QImage>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>

#include <unistd.h>

// Readable failures.
static void PrintTo(const QByteArray& b, std::ostream* os) { *os << '"' << b.toStdString() << '"'; }

namespace {

// Statements that reached the server while fn ran (the session's Questions
// counter, less what reading the counter itself costs).
qint64 Sends(TMysqlCustom& c, const std::function<void()>& fn)
{
    // Errors are switched on while the counter is read and put back afterwards, so the reading
    // works alike whatever mode fn is tested in. A failed reading gives -1000, which spoils the
    // result visibly instead of passing for a count.
    auto questions = [&] {
        const bool ignore = c.IgnoreErrors;
        c.IgnoreErrors = false;
        const TRows rows = c.Select("SHOW SESSION STATUS LIKE 'Questions'");
        c.IgnoreErrors = ignore;
        return rows.isEmpty() ? -1000 : rows[0].value(1).toLongLong();
    };
    // Two readings in a row give the cost of one. With a = 10 and b = 11, two statements in fn
    // bring the last reading to d = 14, and 14 - 11 - 1 = 2.
    const qint64 a = questions();
    const qint64 b = questions();
    fn();
    const qint64 d = questions();
    return d - b - (b - a);
}

// The marker tells a missing row from a value that is NULL or empty, which both read as an empty
// array.
QByteArray First(const TRows& rows) { return rows.isEmpty() || rows[0].isEmpty() ? QByteArray("<none>") : rows[0][0]; }

class Mysql : public DbTest {
protected:
    // Kills connection c from the administrator's connection and waits until
    // the server has dropped it.
    void Kill(TMysqlCustom& c)
    {
        // The id has to be asked for on c itself, and before the KILL, since afterwards c has no
        // session to ask.
        const QByteArray id = First(c.Select("SELECT CONNECTION_ID()"));
        ASSERT_TRUE(Admin->MysqlQuery("KILL " + id));
        // KILL returns before the thread is gone. Without this wait the next statement of the test
        // could still reach the old session, or its locks and open transaction could still be
        // there.
        for (int i = 0; i < 1000; ++i)
            if (First(Admin->Select("SELECT count(*) FROM information_schema.processlist WHERE id=" + id)) == "0")
                return;
        FAIL() << "connection " << id.constData() << " was not dropped";
    }
    // Counted from outside the connection under test, so rows of its uncommitted transaction do
    // not show.
    int Rows(const QByteArray& table) { return AdminValue("SELECT count(*) FROM " + table).toInt(); }
};

TEST_F(Mysql, ConnectsToLocalHostInAnyCaseAndReportsBadParameters)
{
    const TDbServer& s = DbServer();
    TMysqlCustom c;
    ASSERT_TRUE(c.Connect(QString(), QStringLiteral(" LocalHost "), s.AdminUser, s.AdminPassword, s.Port));
    // The client library takes "localhost" for the Unix socket, where the port has no meaning. The
    // address after the last "@" shows that the connection went over TCP to the port asked for.
    EXPECT_EQ(First(c.Select("SELECT SUBSTRING_INDEX(USER(),'@',-1)")), "127.0.0.1");
    EXPECT_EQ(First(c.Select("SELECT @@character_set_client")), "latin1");

    ErrorQueue = std::make_unique<TThreadSafeStringList>();
    TMysqlCustom blank;
    // A user name of blanks counts as missing. The message goes to ErrorQueue, which was made anew
    // above so that its text can be compared whole.
    EXPECT_FALSE(blank.Connect(QString(), s.Host, QStringLiteral("  "), s.AdminPassword, s.Port));
    EXPECT_EQ(ErrorQueue->GetText(), QStringLiteral("ERROR: Host and User Name are to be"));
    EXPECT_FALSE(blank.Connected());

    TMysqlCustom wrong;
    EXPECT_FALSE(wrong.Connect(QString(), s.Host, s.AdminUser, QStringLiteral("not the password"), s.Port));
    // 1045 is the server's "access denied", so this attempt did reach the server, unlike the blank
    // one before.
    EXPECT_EQ(wrong.LastError, 1045);
    EXPECT_TRUE(ErrorQueue->GetText().contains(QStringLiteral("Access denied")));
    EXPECT_FALSE(ErrorQueue->GetText().contains(QStringLiteral("not the password")));

    // This overload takes the port as text in third place. Text that is no number raises an
    // exception, whereas a refused login returns false.
    EXPECT_THROW(c.Connect(QString(), s.Host, QStringLiteral("33o6"), s.AdminUser, s.AdminPassword), Exception);
    EXPECT_TRUE(
        c.Connect(QString(), s.Host, QString::number(s.Port), s.AdminUser, s.AdminPassword)); // port as text
}

TEST_F(Mysql, AFailedStatementIsLoggedAndResentOnceIgnoreErrorsIsSilent)
{
    auto c = NewConnection();
    TLogCapture log;
    // The statement is sent twice: a failure is followed by one more try. Both tries are logged,
    // hence the counts of 2 below.
    EXPECT_EQ(Sends(*c,
                    [&] {
                        EXPECT_FALSE(c->MysqlQuery("SELEC 1"));
                        EXPECT_EQ(c->LastError, 1064);
                    }),
              2);
    EXPECT_EQ(log.Count(QStringLiteral(" 1064 You have an error")), 2);
    EXPECT_EQ(log.Count(QStringLiteral(": SELEC 1")), 2);

    log.Lines.clear();
    c->IgnoreErrors = true;
    EXPECT_EQ(Sends(*c,
                    [&] {
                        EXPECT_FALSE(c->MysqlQuery("SELEC 1"));
                        // With IgnoreErrors set the error number is not kept, so the returned
                        // false is the one sign of failure. Tests that need the number leave the
                        // flag off.
                        EXPECT_EQ(c->LastError, 0);
                    }),
              1);
    EXPECT_TRUE(log.Lines.isEmpty());
}

TEST_F(Mysql, LoggedStatementsAreCutAndNeverShowPasswords)
{
    auto c = NewConnection();
    TLogCapture log;
    EXPECT_FALSE(c->MysqlQuery("CREATE USER 'x'@'%' IDENTIFIED BY 'S3cretPw' oops"));
    EXPECT_FALSE(c->MysqlQuery("SELECT PASSWORD('Other1pw') FROM no_such_table"));
    // The literal holds a doubled quote and a backslashed one. Masking that stopped at the first
    // quote character inside it would leave "mine" in the log.
    EXPECT_FALSE(c->MysqlQuery("SET PASSWORD FOR nobody@'%' = PASSWORD('It''s\\'mine')"));
    // A password literal longer than what is examined is not shown either.
    EXPECT_FALSE(c->MysqlQuery("ALTER USER nobody IDENTIFIED BY '" + QByteArray(5000, 'Q') + "' oops"));
    EXPECT_FALSE(c->MysqlQuery("SELECT '" + QByteArray(100000, 'a') + "' FROM no_such_table"));
    // Without lines the loop below would check nothing and pass.
    ASSERT_FALSE(log.Lines.isEmpty());
    for (const QString& line : log.Lines) {
        EXPECT_FALSE(line.contains(QStringLiteral("S3cretPw"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("Other1pw"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("mine"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("QQQQ"))) << line.toStdString();
        // The bound is far below the 100000 characters of the last statement, so that one must
        // have been cut.
        EXPECT_LT(line.size(), 700) << line.left(200).toStdString();
    }
    EXPECT_TRUE(log.Contains(QStringLiteral("IDENTIFIED BY '***'")));
}

TEST_F(Mysql, LastInsertIdIsZeroAfterAFailedInsert)
{
    auto c = NewConnection();
    ASSERT_TRUE(c->MysqlQuery("CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, name CHAR(10) UNIQUE)"));
    ASSERT_TRUE(c->MysqlQuery("INSERT INTO t SET name='a'"));
    EXPECT_EQ(c->LastInsertId(), 1);
    c->IgnoreErrors = true;
    EXPECT_FALSE(c->MysqlQuery("INSERT INTO t SET name='a'"));
    // Were the old value 1 still returned, the caller would link its data to the row of an earlier
    // insert.
    EXPECT_EQ(c->LastInsertId(), 0);
    EXPECT_TRUE(c->MysqlQuery("INSERT INTO t SET name='b'"));
    // The id is compared with the table, not with 2: a failed insert can use up an auto-increment
    // value, so the next one need not follow directly.
    const int b = c->LastInsertId();
    EXPECT_EQ(QByteArray::number(b), First(c->Select("SELECT id FROM t WHERE name='b'")));
}

TEST_F(Mysql, TransactionDepthTable)
{
    ASSERT_TRUE(Admin->MysqlQuery("CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY)"));
    // S start, C commit, R rollback, I insert a row
    struct Case {
        // The letters run on one connection from left to right. The three counts are statements
        // the server received, cleanup included, while depth is read before the cleanup.
        const char* ops;
        int begins, commits, rollbacks, depth;
        bool visible;  // the row, from another connection
        bool commitOk; // what each C answers
        bool insertOk; // what each I answers
    };
    // In "SSICC" the second S and the first C change the depth alone: 1, 2, 1, 0 with one BEGIN
    // and one COMMIT sent. In "SSIRC" the R sends the ROLLBACK and leaves depth 1, and the C then
    // answers false and brings it to 0 without sending a COMMIT.
    const Case cases[] = {
        {"SSICC", 1, 1, 0, 0, true, true, true},
        {"SSIC", 1, 0, 1, 1, false, true, true}, // the rollback is the cleanup's
        {"SIR", 1, 0, 1, 0, false, true, true},
        // An inner rollback loses the whole transaction: the outer level
        // cannot go on, and its commit reports the loss.
        {"SSIR", 1, 0, 1, 1, false, true, true},
        {"SSIRC", 1, 0, 1, 0, false, false, true},
        {"SSIRR", 1, 0, 1, 0, false, true, true},
        {"SSRIR", 1, 0, 1, 0, false, true, false},
        {"SICSIC", 2, 2, 0, 0, true, true, true},
        {"CRI", 0, 0, 0, 0, true, true, true}, // at depth 0 nothing is sent
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.ops);
        ASSERT_TRUE(Admin->MysqlQuery("DELETE FROM t"));
        auto c = NewConnection();
        // Refused inserts are part of the table, so they should neither be tried twice nor fill
        // the log.
        c->IgnoreErrors = true;
        // Taken before the first operation, so that statements sent while connecting do not count.
        const qint64 b0 = Status(*c, "Com_begin"), c0 = Status(*c, "Com_commit"), r0 = Status(*c, "Com_rollback");
        for (const char* op = k.ops; *op; ++op)
            switch (*op) {
            case 'S':
                EXPECT_TRUE(c->StartTransaction());
                break;
            case 'C':
                EXPECT_EQ(c->Commit(), k.commitOk);
                break;
            case 'R':
                EXPECT_TRUE(c->Rollback());
                break;
            case 'I':
                // In "SSRIR" this insert is refused because the inner rollback already ended the
                // transaction on the server; sent anyway, it would be committed at once by itself.
                // In "CRI" that is just what is wanted, as no level is open.
                EXPECT_EQ(c->MysqlQuery("INSERT INTO t VALUES ()"), k.insertOk);
                break;
            }
        EXPECT_EQ(c->TransactionCount(), k.depth);
        // What is left open is rolled back before the counters are read.
        while (c->TransactionCount() > 0)
            c->Rollback();
        EXPECT_EQ(Status(*c, "Com_begin") - b0, k.begins);
        EXPECT_EQ(Status(*c, "Com_commit") - c0, k.commits);
        EXPECT_EQ(Status(*c, "Com_rollback") - r0, k.rollbacks);
        // Checked last, after the cleanup, so a row of a transaction that was left open has been
        // rolled back by then.
        EXPECT_EQ(Rows("t") > 0, k.visible);
    }
}

TEST_F(Mysql, AConnectionKilledInsideATransactionFailsEverythingUntilItEnds)
{
    ASSERT_TRUE(Admin->MysqlQuery("CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, v INT)"));
    // A nickname makes reconnecting possible: it must still not happen here.
    auto c = NewConnection(true, QStringLiteral("/test"));
    ASSERT_TRUE(c->StartTransaction());
    // The second level is there to show that the loss is reported at both commits and that the
    // depth still counts down to 0.
    ASSERT_TRUE(c->StartTransaction());
    ASSERT_TRUE(c->MysqlQuery("INSERT INTO t SET v=1"));
    Kill(*c);
    TLogCapture log;
    // This statement is the first to meet the lost connection. From here on the transaction counts
    // as broken, and the statements after it fail too until the last level is closed.
    EXPECT_FALSE(c->MysqlQuery("INSERT INTO t SET v=2"));
    EXPECT_TRUE(c->TransactionBroken());
    EXPECT_FALSE(c->MysqlQuery("INSERT INTO t SET v=3"));
    EXPECT_TRUE(c->Select("SELECT 1").isEmpty());
    EXPECT_FALSE(c->Commit()); // inner
    EXPECT_FALSE(c->Commit()); // outer: reports the loss, ends the transaction
    EXPECT_EQ(c->TransactionCount(), 0);
    // The server rolled back v=1 when the session ended. Had the client reconnected and sent v=2
    // or v=3 again, they would have been committed outside the transaction and counted here.
    EXPECT_EQ(Rows("t"), 0) << "a statement was resent outside the transaction";
    EXPECT_FALSE(log.Lines.isEmpty());

    // Afterwards the connection comes back by itself.
    EXPECT_TRUE(c->MysqlQuery("INSERT INTO t SET v=4"));
    // One value, 4: the statement after the end of the transaction reconnected and ran once.
    EXPECT_EQ(AdminValue("SELECT group_concat(v) FROM t"), "4");

    // The same with Rollback: it succeeds, and work goes on.
    ASSERT_TRUE(c->StartTransaction());
    ASSERT_TRUE(c->MysqlQuery("INSERT INTO t SET v=5"));
    Kill(*c);
    EXPECT_FALSE(c->MysqlQuery("INSERT INTO t SET v=6"));
    // Rollback answers true although the connection is gone, because the server has already undone
    // the work, which is what the caller asked for.
    EXPECT_TRUE(c->Rollback());
    EXPECT_FALSE(c->TransactionBroken());
    EXPECT_TRUE(c->MysqlQuery("INSERT INTO t SET v=7"));
    EXPECT_EQ(AdminValue("SELECT group_concat(v ORDER BY v) FROM t"), "4,7");
}

TEST_F(Mysql, SaveListItemTrimsEscapesAndRefusesOverlongNames)
{
    ErrorQueue = std::make_unique<TThreadSafeStringList>();
    auto c = NewConnection();
    ASSERT_TRUE(c->CreateListTable("person"));
    // A new list table already holds "NA" as id 1, the entry that blank names are mapped to below.
    EXPECT_EQ(c->GetListId("person", "NA"), 1);

    const int bob = c->SaveListItem("person", " bob ");
    EXPECT_GT(bob, 1);
    EXPECT_EQ(c->GetName("person", bob), "bob");
    // Names are trimmed before they are looked up, so a second saving finds the row and returns
    // its id instead of adding one.
    EXPECT_EQ(c->SaveListItem("person", " bob"), bob);
    // No statement is sent for a blank name: the answer 1 is known without the server.
    EXPECT_EQ(Sends(*c, [&] { EXPECT_EQ(c->SaveListItem("person", "   "), 1); }), 0);

    const int oneil = c->SaveListItem("person", "O'Neil");
    EXPECT_GT(oneil, bob);
    EXPECT_EQ(c->GetName("person", oneil), "O'Neil");
    EXPECT_EQ(c->GetListId("person", "O'Neil"), oneil);
    EXPECT_EQ(c->GetId("person", "O'Neil"), QByteArray::number(oneil));
    // Unescaped, the quote would close the literal and the condition would match each row. The
    // answer -1 shows that the whole text was compared as a name.
    EXPECT_EQ(c->GetId("person", "x' OR '1'='1"), "-1");

    // 80 characters fit; 81 would be cut by the server and could take
    // another name's id, so they are refused.
    const QByteArray fits(80, 'y');
    const int y = c->SaveListItem("person", fits);
    EXPECT_GT(y, oneil);
    EXPECT_EQ(c->SaveListItem("person", fits), y);
    // The answer 0 means not saved. It cannot be mistaken for a row, as the ids start at 1.
    EXPECT_EQ(c->SaveListItem("person", fits + "z"), 0);
    EXPECT_EQ(c->SaveListItem("person", QByteArray(200, 'x')), 0);
    // NA, bob, O'Neil and the 80 letters: neither the repeated nor the refused names added a row.
    EXPECT_EQ(Rows("person"), 4);
    EXPECT_TRUE(ErrorQueue->GetText().contains(QStringLiteral("longer than 80")));

    TIdNameList list;
    c->GetListWithAll("person", list);
    QStringList names;
    for (const TIdName& n : list)
        names << n.Name;
    EXPECT_EQ(names, (QStringList{"All", "bob", "NA", "O'Neil", QString(fits)}));
    // "All" is no row of the table. It is put in front with id 0, and the real names follow,
    // sorted without regard to case.
    EXPECT_EQ(list[0].Id, 0);
    EXPECT_EQ(list[1].Id, bob);
    // An unknown id reads as "NA", so a caller cannot tell it from id 1 by the name. An unknown
    // name gives -1.
    EXPECT_EQ(c->GetName("person", 999), "NA");
    EXPECT_EQ(c->GetListId("person", "nobody"), -1);

    TMysqlCustom unconnected;
    // Without a connection the answer is again 0, not an exception.
    EXPECT_EQ(unconnected.SaveListItem("person", "x"), 0);
}

TEST_F(Mysql, BlobsOfEveryByteValueRoundTrip)
{
    auto c = NewConnection();
    ASSERT_TRUE(c->HashCreate("blobs", "extra INT"));
    QByteArray data;
    for (int r = 0; r < 3; ++r)
        for (int b = 0; b < 256; ++b)
            data += static_cast<char>(b);
    // Ends with the bytes that matter most for escaping: NUL, quote, backslash and double quote.
    // The total is 3 * 256 + 5 = 773 bytes.
    data += QByteArray("\0\0'\\\"", 5);
    const QByteArray hash = QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();

    const int id = c->HashSaveItem("blobs", "it's mine", hash, data, "extra=7");
    ASSERT_GT(id, 0);
    // The hash decides what counts as the same item. The name and data given here are dropped, as
    // the next line shows by reading the first data back.
    EXPECT_EQ(c->HashSaveItem("blobs", "other", hash, QByteArray("ignored")), id);
    EXPECT_EQ(c->HashGetData("blobs", id), data);
    // The third argument limits the bytes read, which gives the start of a large blob without
    // fetching it whole.
    EXPECT_EQ(c->HashGetData("blobs", id, 10), data.left(10));
    EXPECT_EQ(c->HashOfIndex("blobs", id), hash);
    EXPECT_EQ(c->HashIndexOf("blobs", hash), id);
    EXPECT_EQ(c->HashIndexOf("blobs", QByteArray()), 0);
    // The list is filled beforehand to show that it is replaced and not appended to.
    QStringList names{"stale"};
    EXPECT_EQ(c->HashIndexAndNamesOf("blobs", hash, names), id);
    EXPECT_EQ(names, QStringList{"it's mine"});
    EXPECT_EQ(First(c->Select("SELECT extra FROM blobs")), "7");
    EXPECT_EQ(c->HashIndexOf("blobs", "' OR ''='"), 0);

    // An image stored as escaped PNG comes back as the same image.
    QImage image(7, 5, QImage::Format_RGB32);
    image.fill(qRgb(10, 200, 30));
    image.setPixel(3, 2, qRgb(255, 0, 0));
    ASSERT_TRUE(c->MysqlQuery("UPDATE blobs SET data='" + c->ImageToPNGString(image) + "'"));
    // The type is accepted in any case and with blanks around it.
    const auto back = TMysqlCustom::BlobToBitmap(" png ", c->HashGetData("blobs", id));
    ASSERT_TRUE(back);
    // The decoder may choose another pixel format, so the image is converted before comparing. PNG
    // loses nothing, so the pixels must match exactly.
    EXPECT_EQ(back->convertToFormat(QImage::Format_RGB32), image);
}

// Worker threads escape images without the connection: the bytes must be
// the connection's own for every byte value and every byte pair (a byte that
// could begin a multi-byte character included), and a session that takes
// backslashes literally must be told apart.
TEST_F(Mysql, DetachedEscapingIsTheConnectionsWhileItsSessionReadsBackslashes)
{
    auto c = NewConnection();
    QByteArray data;
    // Twelve second bytes for each of the 256 first ones, the byte itself being the last: 3072
    // pairs or 6144 bytes. Bytes from 0x80 up are in the list because some character sets would
    // join such a pair into one character and escape it differently.
    for (int a = 0; a < 256; ++a)
        for (int b : {0, int('A'), int('\''), int('\\'), 0x80, 0xA9, 0xBF, 0xC3, 0xE2, 0xF0, 0xFF, a}) {
            data += static_cast<char>(a);
            data += static_cast<char>(b);
        }
    EXPECT_TRUE(c->EscapesAsDetached());
    EXPECT_EQ(TMysqlCustom::EscapeDetached(data), c->MakeBlob(data));
    EXPECT_EQ(TMysqlCustom::EscapeDetached(QByteArray()), c->MakeBlob(QByteArray()));
    ASSERT_TRUE(c->MysqlQuery("CREATE TABLE t (data BLOB)"));
    // Equal escaping alone would not show that the server reads it back, so the text also goes
    // through a real table.
    ASSERT_TRUE(c->MysqlQuery("INSERT INTO t SET data='" + TMysqlCustom::EscapeDetached(data) + "'"));
    EXPECT_EQ(First(c->Select("SELECT data FROM t")), data);

    const QByteArray mode = First(c->Select("SELECT @@SESSION.sql_mode"));
    // In this mode a backslash is an ordinary character and a quote is escaped by doubling it.
    // Text escaped with backslashes would be stored with them, or end at the first quote.
    ASSERT_TRUE(c->MysqlQuery("SET SESSION sql_mode='NO_BACKSLASH_ESCAPES'"));
    EXPECT_FALSE(c->EscapesAsDetached());
    ASSERT_TRUE(c->MysqlQuery("SET SESSION sql_mode=" + c->Quote(mode)));
    // The answer follows the session's present mode: it turns back to true once the old mode is
    // set again.
    EXPECT_TRUE(c->EscapesAsDetached());
}

TEST_F(Mysql, NullAndEmptyReadEmptyAndFieldsAreDescribed)
{
    auto c = NewConnection();
    TFieldList fields;
    // The doubled backslash reaches the server as \0, which its parser turns into a NUL byte. The
    // value is three bytes long and would come back as "x" if read as a C string.
    const TRows rows = c->Select("SELECT NULL AS a, '' AS b, 'x\\0y' AS c, 12 AS N, 1.5 AS d, NOW() AS t", &fields);
    ASSERT_EQ(rows.size(), 1);
    ASSERT_EQ(rows[0].size(), 6);
    EXPECT_TRUE(rows[0][0].isEmpty());
    EXPECT_TRUE(rows[0][1].isEmpty());
    EXPECT_EQ(rows[0][2], QByteArray("x\0y", 3));
    ASSERT_EQ(fields.Count(), 6);
    EXPECT_EQ(fields[2].FieldType, ftString);
    EXPECT_EQ(fields[3].FieldType, ftNumeric);
    EXPECT_EQ(fields[4].FieldType, ftNumeric);
    EXPECT_EQ(fields[5].FieldType, ftDate);
    // The column is called "N"; field names are matched without regard to case.
    EXPECT_EQ(fields.GetFieldIndex("n"), 3);
    EXPECT_EQ(fields.GetFieldIndex("missing"), -1);
    // No rows: the field list stays as it was.
    EXPECT_TRUE(c->Select("SELECT 1 AS z FROM DUAL WHERE 1=0", &fields).isEmpty());
    EXPECT_EQ(fields.Count(), 6);

    // Every result of a procedure is drained, whichever call ran it.
    ASSERT_TRUE(c->MysqlQuery("CREATE PROCEDURE two() BEGIN SELECT 1; SELECT 2; END"));
    // A CALL brings back more than one result. Those left unread would make the next statement on
    // the connection fail as out of sync, so a plain SELECT follows each CALL here.
    EXPECT_EQ(First(c->Select("CALL two()")), "1");
    EXPECT_EQ(First(c->Select("SELECT 3")), "3");
    EXPECT_TRUE(c->MysqlQuery("CALL two()"));
    EXPECT_TRUE(c->MysqlQuery("SELECT 4"));
    EXPECT_EQ(First(c->Select("SELECT 5")), "5");
    // A failed count reads as 0, the same as an empty table.
    EXPECT_EQ(c->SelectCount("no_such_table", ""), 0);
}

TEST_F(Mysql, ReconnectsOnTheSamePortAndReselectsTheDatabase)
{
    const TDbServer& s = DbServer();
    // On the default port the test could not tell a reconnect that remembers its port from one
    // that falls back to 3306.
    ASSERT_NE(s.Port, 3306) << "the test must run on a non-default port";
    ASSERT_TRUE(Admin->MysqlQuery("CREATE TABLE t (v INT)"));
    auto c = NewConnection(true, QStringLiteral("/test"));
    ASSERT_TRUE(c->TableExists(QStringLiteral("t")));
    const QByteArray before = First(c->Select("SELECT CONNECTION_ID()"));
    Kill(*c);
    EXPECT_TRUE(c->MysqlQuery("INSERT INTO t SET v=1"));
    EXPECT_EQ(c->Port(), s.Port);
    // A different id proves that the INSERT went over a new session; the next line shows that the
    // database was chosen again there, as a new session starts without one.
    EXPECT_NE(First(c->Select("SELECT CONNECTION_ID()")), before);
    EXPECT_EQ(First(c->Select("SELECT DATABASE()")), Db);
    EXPECT_EQ(Rows("t"), 1);

    // After D_isconnect the next statement reconnects silently, cache included.
    c->D_isconnect();
    TLogCapture log;
    EXPECT_TRUE(c->MysqlQuery("INSERT INTO t SET v=2"));
    EXPECT_TRUE(log.Lines.isEmpty());
    EXPECT_TRUE(c->ConnectedToDB());
    // Answered from the table and field cache, which had to be built again after the disconnect.
    EXPECT_TRUE(c->FieldExists(QStringLiteral("t"), "V"));

    // Without a nickname nothing reconnects.
    auto plain = NewConnection();
    Kill(*plain);
    plain->IgnoreErrors = true;
    EXPECT_FALSE(plain->MysqlQuery("INSERT INTO t SET v=3"));
    // Still the two rows from before: v=3 did not arrive by way of a new connection.
    EXPECT_EQ(Rows("t"), 2);
}

TEST_F(Mysql, AReconnectRefusedForAWhileSelectsTheDatabaseOnceItWorks)
{
    // A login of this test's own, which the server refuses while it is locked.
    const TDbServer& s = DbServer();
    // The process id keeps test programs that run at the same time from using each other's login.
    const QByteArray user = "sbt_rc" + QByteArray::number(getpid());
    const QByteArray login = Admin->Quote(user) + "@'%'";
    ASSERT_TRUE(Admin->MysqlQuery("CREATE USER " + login + " IDENTIFIED BY 'pw'"));
    // Drops the login even when an ASSERT leaves the test early. It is declared before c, so c is
    // destroyed first and no longer uses the login when it is dropped.
    struct TDropUser {
        TMysqlCustom& admin;
        QByteArray login;
        ~TDropUser() { admin.MysqlQuery("DROP USER IF EXISTS " + login); }
    } drop{*Admin, login};
    ASSERT_TRUE(Admin->MysqlQuery("GRANT ALL ON " + TMysqlCustom::QuoteIdentifier(Db) + ".* TO " + login));
    ASSERT_TRUE(Admin->MysqlQuery("CREATE TABLE t (v INT)"));
    TMysqlCustom c;
    ASSERT_TRUE(c.Connect(QStringLiteral("/test"), s.Host, QString::fromLatin1(user), QStringLiteral("pw"), s.Port));
    c.SetDBName(Db);
    ASSERT_TRUE(c.ConnectedToDB());

    Kill(c);
    // The lock refuses new logins but does not end open sessions, which is why c was killed first.
    ASSERT_TRUE(Admin->MysqlQuery("ALTER USER " + login + " ACCOUNT LOCK"));
    c.IgnoreErrors = true;
    // The second round starts from a failed reconnect instead of a lost connection. Neither may
    // forget which database to select later.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_FALSE(c.Reconnect());
        EXPECT_FALSE(c.MysqlQuery("INSERT INTO t SET v=1"));
        EXPECT_FALSE(c.ConnectedToDB());
    }
    ASSERT_TRUE(Admin->MysqlQuery("ALTER USER " + login + " ACCOUNT UNLOCK"));
    EXPECT_TRUE(c.Reconnect());
    EXPECT_TRUE(c.ConnectedToDB());
    // The name given before the outage was kept through the failed attempts, so the caller need
    // not select the database again.
    EXPECT_EQ(c.DBName(), Db);
    EXPECT_TRUE(c.MysqlQuery("INSERT INTO t SET v=2"));
    EXPECT_EQ(Rows("t"), 1);
}

// The server's default sql_mode for new sessions, put back at the end.
class TServerSqlMode {
public:
    TServerSqlMode(TMysqlCustom& admin, const QByteArray& added) : fAdmin(admin)
    {
        // The old value is read before the change, since it is what Restore writes back.
        fOld = First(fAdmin.Select("SELECT @@GLOBAL.sql_mode"));
        // NULLIF turns an empty mode into NULL, which CONCAT_WS skips. Without it an empty mode
        // would give a list that starts with a comma.
        fSet = fAdmin.MysqlQuery("SET GLOBAL sql_mode=CONCAT_WS(',', NULLIF(@@GLOBAL.sql_mode, ''), " +
                                 fAdmin.Quote(added) + ")");
    }
    ~TServerSqlMode() { Restore(); }
    void Restore()
    {
        // The flag makes Restore do nothing when the mode was not changed in the first place, or
        // when it has been restored already and the destructor calls it again.
        if (fSet) {
            EXPECT_TRUE(fAdmin.MysqlQuery("SET GLOBAL sql_mode=" + fAdmin.Quote(fOld)));
        }
        fSet = false;
    }
    bool Set() const { return fSet; }
    QByteArray Old() const { return fOld; }

private:
    TMysqlCustom& fAdmin;
    QByteArray fOld;
    bool fSet = false;
};

TEST_F(Mysql, SessionsReadLiteralsTheProgramsWayWhateverTheServersMode)
{
    // Nine bytes with both kinds of quote, a backslash and a NUL. The length is given because the
    // NUL would otherwise end the text.
    const QByteArray text("a\"b'c\\d\0e", 9);
    std::unique_ptr<TMysqlCustom> c;
    QByteArray first, reconnected, global;
    {
        // Only for the moment of two connections: other tests share the server.
        TServerSqlMode mode(*Admin, "NO_BACKSLASH_ESCAPES,ANSI_QUOTES");
        // The global mode is copied into a session when that session starts, so both connections
        // have to be opened inside this block.
        ASSERT_TRUE(mode.Set());
        global = mode.Old();
        c = NewConnection(true, QStringLiteral("/test"));
        first = First(c->Select("SELECT @@SESSION.sql_mode"));
        Kill(*c);
        // The statement finds the session killed and reconnects, so this is the mode of the second
        // session, also opened under the changed server mode.
        reconnected = First(c->Select("SELECT @@SESSION.sql_mode"));
    }
    // The rest of the server's mode is kept.
    EXPECT_EQ(first, global);
    EXPECT_EQ(reconnected, global);
    // Quote escapes with backslashes. The text comes back whole only if the session reads them as
    // escapes.
    EXPECT_EQ(First(c->Select("SELECT " + c->Quote(text))), text);

    // Combined modes that include ANSI_QUOTES lose it, and their name.
    for (const char* m : {"ANSI", "ORACLE", "MSSQL", "POSTGRESQL", "DB2", "MAXDB",
                          "NO_BACKSLASH_ESCAPES,ANSI_QUOTES,STRICT_ALL_TABLES,PIPES_AS_CONCAT"}) {
        SCOPED_TRACE(m);
        ASSERT_TRUE(c->MysqlQuery(QByteArray("SET SESSION sql_mode='") + m + "'"));
        const QByteArray server = First(c->Select("SELECT @@SESSION.sql_mode"));
        // Works out the session mode from the server's text alone, so it can be compared below
        // with what the server made of it.
        const QByteArray session = TMysqlCustom::SessionSqlMode(server);
        ASSERT_TRUE(c->MysqlQuery("SET SESSION sql_mode='" + session + "'"));
        EXPECT_EQ(First(c->Select("SELECT @@SESSION.sql_mode")), session);
        // Under ANSI_QUOTES "x" would be the name of a column and the statement would fail.
        EXPECT_EQ(First(c->Select("SELECT \"x\"")), "x");
        EXPECT_EQ(First(c->Select("SELECT " + c->Quote(text))), text);
        // What else the mode set stays.
        for (const QByteArray& kept : server.split(',')) {
            // The name of a combined mode has to go as well, because setting it would bring
            // ANSI_QUOTES back with it. In the last case m is a list and equals no single entry,
            // so the two flags are the only exceptions there.
            if (kept != "ANSI_QUOTES" && kept != "NO_BACKSLASH_ESCAPES" && kept != m) {
                EXPECT_TRUE(session.split(',').contains(kept)) << kept.constData();
            }
        }
    }
}

// Records how often and for which database the hook runs. It answers false the first time and true
// later, so the stored result can be seen to change.
class THooked : public TMysqlCustom {
public:
    int Calls = 0;
    QByteArray Last;
    bool AfterConnectDB(const QByteArray& DBName) override
    {
        ++Calls;
        Last = DBName;
        return Calls > 1;
    }
};

TEST_F(Mysql, DatabaseSelectionBuildsTheCacheAndRunsTheHook)
{
    const TDbServer& s = DbServer();
    ASSERT_TRUE(Admin->MysqlQuery("CREATE TABLE plate (id INT, Colour INT)"));
    ASSERT_TRUE(Admin->MysqlQuery("CREATE TABLE doomed (id INT)"));
    // The view is made while its table exists and is broken by dropping the table afterwards; the
    // server would refuse to create it the other way round.
    ASSERT_TRUE(Admin->MysqlQuery("CREATE VIEW broken AS SELECT id FROM doomed"));
    ASSERT_TRUE(Admin->MysqlQuery("DROP TABLE doomed"));
    THooked h;
    ASSERT_TRUE(h.Connect(QString(), s.Host, s.AdminUser, s.AdminPassword, s.Port));
    // Describing the broken view fails, which is expected here and should not be logged.
    h.IgnoreErrors = true;
    h.SetDBName(Db);
    EXPECT_TRUE(h.ConnectedToDB());
    EXPECT_EQ(h.Calls, 1);
    EXPECT_EQ(h.Last, Db);
    // The hook's false is stored for the caller but does not undo the selection: the database
    // counts as connected all the same.
    EXPECT_FALSE(h.AfterConnectDBResult);
    EXPECT_TRUE(h.TableExists(QStringLiteral("PLATE")));
    EXPECT_TRUE(h.FieldExists(QStringLiteral("plate"), "colour"));
    EXPECT_FALSE(h.FieldExists(QStringLiteral("plate"), "color"));
    EXPECT_FALSE(h.FieldExists(QStringLiteral("nothere"), "id"));
    // A view that cannot be described is listed without structure.
    EXPECT_TRUE(h.TableExists(QStringLiteral("broken")));
    EXPECT_FALSE(h.FieldExists(QStringLiteral("broken"), "id"));

    // Choosing the current database again costs nothing: no statement is sent, the cache stays and
    // the hook is not run.
    EXPECT_EQ(Sends(h, [&] { h.SetDBName(Db); }), 0);
    EXPECT_EQ(h.Calls, 1);

    h.SetDBName(QByteArray());
    EXPECT_TRUE(h.Connected());
    // An empty name gives up the database but keeps the connection. The cache goes with it, so
    // Tables answers null and lookups answer false.
    EXPECT_FALSE(h.ConnectedToDB());
    EXPECT_EQ(h.Tables(), nullptr);
    EXPECT_FALSE(h.TableExists(QStringLiteral("plate")));

    // A database that cannot be selected is told through the delegate.
    TTestStorageUi ui;
    h.SetUi(ui);
    Prompts().History.clear();
    h.SetDBName("sbt_no_such_database");
    ASSERT_EQ(Prompts().History.size(), 1u);
    EXPECT_TRUE(Prompts().History[0].text.contains(QStringLiteral("Unknown database")));
    // After the failure no database is selected, and the name that failed is not kept.
    EXPECT_EQ(h.DBName(), QByteArray());
    EXPECT_FALSE(h.ConnectedToDB());

    h.SetDBName(Db);
    // Two calls in total: neither clearing the name nor the failed selection ran the hook.
    EXPECT_EQ(h.Calls, 2);
    EXPECT_TRUE(h.AfterConnectDBResult);
}

TEST_F(Mysql, InformationQueries)
{
    auto c = NewConnection();
    // Made here so that the list below really has it to leave out; otherwise its absence would
    // prove nothing.
    ASSERT_TRUE(Admin->MysqlQuery("CREATE DATABASE IF NOT EXISTS SABREVO_INFO"));
    ASSERT_TRUE(c->MysqlQuery("CREATE TABLE t (v INT)"));
    QStringList dbs;
    c->GetDbList(dbs);
    EXPECT_TRUE(dbs.contains(QString::fromLatin1(Db)));
    for (const char* hidden : {"mysql", "sys", "information_schema", "performance_schema", "SABREVO_INFO"})
        EXPECT_FALSE(dbs.contains(QLatin1String(hidden), Qt::CaseInsensitive)) << hidden;
    // The name is found in upper case too, whatever the server does with the case of database
    // names.
    EXPECT_TRUE(c->DBExists(Db.toUpper()));
    EXPECT_FALSE(c->DBExists("sbt_none"));
    QStringList tables;
    c->GetTableList(tables);
    EXPECT_EQ(tables, QStringList{"t"});

    int v1 = 0, v2 = 0, v3 = 0;
    ASSERT_TRUE(c->GetVersion(v1, v2, v3));
    // The three numbers are put together again and compared with the start of the text, as the
    // server may add a suffix to its version.
    EXPECT_TRUE(c->GetServerInfo().startsWith(QStringLiteral("%1.%2.%3").arg(v1).arg(v2).arg(v3)));
    EXPECT_FALSE(TMysqlCustom::ClientInfo().isEmpty());
    EXPECT_FALSE(c->Amazon());

    ASSERT_TRUE(c->MysqlQuery("INSERT INTO t VALUES (1),(2),(3)"));
    // An empty condition counts the whole table; no WHERE may be left dangling in the statement.
    EXPECT_EQ(c->SelectCount("t", ""), 3);
    EXPECT_EQ(c->SelectCount("t", "v>1"), 2);
    EXPECT_EQ(c->Select("t", "v", "v=2").size(), 1);
}

TEST_F(Mysql, ConnectByNicknameAndTheAccountsOfTheTestServer)
{
    const TDbServer& s = DbServer();
    ResetRegistryFiles();
    // The two entries differ in the account alone, so the nickname has to contain the user for
    // both to be reachable.
    Servers->Add(s.Host, QString::number(s.Port), s.User, s.Password, QString(), QString::fromLatin1(Db));
    Servers->Add(s.Host, QString::number(s.Port), s.RoUser, s.RoPassword, QString(), QString::fromLatin1(Db));
    ASSERT_TRUE(Admin->MysqlQuery("CREATE TABLE t (v INT)"));

    const QString nick = TServers::MakeNick(s.Host, QString::number(s.Port), s.User, QString::fromLatin1(Db));
    TMysqlCustom c;
    ASSERT_TRUE(c.Connect(nick));
    EXPECT_TRUE(c.ConnectedToDB());
    EXPECT_EQ(c.DBName(), Db);
    const QByteArray id = First(c.Select("SELECT CONNECTION_ID()"));
    EXPECT_TRUE(c.Connect(nick)); // already there: no new connection
    // The same connection id shows that the second Connect kept the session.
    EXPECT_EQ(First(c.Select("SELECT CONNECTION_ID()")), id);
    EXPECT_TRUE(c.MysqlQuery("INSERT INTO t SET v=1"));
    // A nickname the registry does not know gives false and not an exception.
    EXPECT_FALSE(c.Connect(nick + QStringLiteral("x")));

    TMysqlCustom ro;
    ASSERT_TRUE(ro.Connect(TServers::MakeNick(s.Host, QString::number(s.Port), s.RoUser, QString::fromLatin1(Db))));
    ro.IgnoreErrors = true;
    EXPECT_EQ(First(ro.Select("SELECT count(*) FROM t")), "1");
    EXPECT_FALSE(ro.MysqlQuery("INSERT INTO t SET v=2"));
    // The flag is taken back because the error number is not kept while it is set. 1142 is the
    // server's refusal of a command on a table.
    ro.IgnoreErrors = false;
    EXPECT_FALSE(ro.MysqlQuery("INSERT INTO t SET v=2"));
    EXPECT_EQ(ro.LastError, 1142);
    // Drops the entries made here, so that later tests do not find this test's servers in the
    // shared registry.
    Servers.reset();
}

TEST_F(Mysql, AStatementOverTheServersPacketLimitIsExplained)
{
    const TDbServer& s = DbServer();
    // A limit of 0 would mean that it is not known, and the statement built below would then be
    // far too short to test anything.
    ASSERT_GT(s.MaxPacket, 0);
    auto c = NewConnection(true, QStringLiteral("/test"));
    ASSERT_TRUE(c->MysqlQuery("CREATE TABLE t (data LONGBLOB)"));
    const QByteArray big = "INSERT INTO t SET data='" + QByteArray(s.MaxPacket + 1000, 'a') + "'";
    TLogCapture log;
    EXPECT_FALSE(c->MysqlQuery(big));
    // The limit has to be named in the text: what the client library reports here may be no more
    // than a lost connection, which would send the user looking in the wrong place.
    EXPECT_TRUE(c->LastErrorStr.contains(QStringLiteral("max_allowed_packet"))) << c->LastErrorStr.toStdString();
    EXPECT_TRUE(log.Contains(QStringLiteral("max_allowed_packet")));
    // The oversized statement may have cost the session. The nickname given above lets the
    // connection come back for this one.
    EXPECT_TRUE(c->MysqlQuery("INSERT INTO t SET data='small'"));
    EXPECT_EQ(Rows("t"), 1);
}

// Table t holds the row (1, 0), which another client can hold locked.
class MysqlHeldRow : public Mysql {
protected:
    void SetUp() override
    {
        Mysql::SetUp();
        ASSERT_TRUE(Admin->MysqlQuery("CREATE TABLE t (id INT PRIMARY KEY, v INT)"));
        ASSERT_TRUE(Admin->MysqlQuery("INSERT INTO t VALUES (1, 0)"));
        blocker = NewConnection();
    }
    // The other client adds 1 to the row and holds it until it commits.
    void Hold()
    {
        // The amounts tell who did what: the other client adds 1, the tested statements add 10 or
        // 100. A value of 11 therefore means that both got through once.
        ASSERT_TRUE(blocker->StartTransaction());
        ASSERT_TRUE(blocker->MysqlQuery("UPDATE t SET v=v+1 WHERE id=1"));
    }
    void Open(TMysqlCustom& c)
    {
        const TDbServer& s = DbServer();
        ASSERT_TRUE(c.Connect(QStringLiteral("/test"), s.Host, s.AdminUser, s.AdminPassword, s.Port));
        c.SetDBName(Db);
    }
    // A connection whose waits `ui` sees, giving the server no answer up after 1 s.
    void OpenWatched(TMysqlCustom& c, TTestStorageUi& ui)
    {
        // Delegate and timeout are set before connecting, as the client library takes its read
        // timeout when a connection is opened.
        c.SetUi(ui);
        c.ReadTimeout = 1;
        Open(c);
    }
    // Read from a third connection, so changes that are not yet committed do not show.
    QByteArray Value() { return First(Admin->Select("SELECT v FROM t")); }

    std::unique_ptr<TMysqlCustom> blocker;
};

// Another client holds a row: a statement under a long wait waits for it
// past the read timeout, letting the user stop it meanwhile; a stopped one
// ends on the server, says so, is not sent again, and the connection goes on.
TEST_F(MysqlHeldRow, ALongWaitOutlastsTheReadTimeoutAndCanBeStopped)
{
    TTestStorageUi ui;
    TMysqlCustom c;
    OpenWatched(c, ui);

    Hold();
    QElapsedTimer clock;
    ui.OnWait = [&] {
        // 2.5 s is well past the read timeout of 1 s. The transaction count keeps the handler from
        // committing again when it is called once more.
        if (blocker->TransactionCount() > 0 && clock.elapsed() > 2500) {
            ASSERT_TRUE(blocker->Commit());
        }
    };
    {
        // The long wait lasts as long as this object, so the block limits it to the one statement.
        TMysqlCustom::TLongWait wait(c, 600);
        clock.start();
        EXPECT_TRUE(c.MysqlQuery("UPDATE t SET v=v+10 WHERE id=1")) << c.LastErrorStr.toStdString();
    }
    EXPECT_GT(ui.Waits, 0);
    // 1 from the other client and 10 from the waiting one. A second sending would have made it 21.
    EXPECT_EQ(Value(), "11");

    Hold();
    ui.OnWait = [&] { ui.Stop = true; };
    TLogCapture log;
    {
        TMysqlCustom::TLongWait wait(c, 600);
        // The user stops at the first call of the handler, while the row is still held.
        EXPECT_FALSE(c.MysqlQuery("UPDATE t SET v=v+100 WHERE id=1"));
    }
    EXPECT_EQ(c.LastErrorStr, TMysqlCustom::kStoppedText);
    // Logged once: a stopped statement is not tried a second time as other failed ones are.
    EXPECT_EQ(log.Count(TMysqlCustom::kStoppedText), 1);
    ui.Stop = false;
    ui.OnWait = nullptr;
    ASSERT_TRUE(blocker->Commit());
    // 11 from before plus 1 from the second Hold. The 100 would show here if the stopped statement
    // had run after the lock was released.
    EXPECT_EQ(First(c.Select("SELECT v FROM t")), "12");
    EXPECT_EQ(Value(), "12");
}

// A statement stopped as its connection was lost leaves no stop behind: the
// next statement fails for what it meets, not as stopped.
TEST_F(MysqlHeldRow, AStopWhoseConnectionWasLostLeavesNoStopBehind)
{
    // Makes the protected SendDirect callable, which the test needs in order to send on the lost
    // connection.
    struct TDirect : TMysqlCustom {
        using TMysqlCustom::SendDirect;
    };
    TTestStorageUi ui;
    TDirect c;
    c.SetUi(ui);
    Open(c);
    Hold();
    // Asked for in advance: once the statement waits, c cannot be used for another query.
    const QByteArray id = First(c.Select("SELECT CONNECTION_ID()"));

    // Inside a transaction the client may not reconnect, so the connection stays lost for the
    // statements that follow.
    ASSERT_TRUE(c.StartTransaction());
    bool cut = false;
    ui.OnWait = [&] {
        // The handler may run more than once; the exchange makes it kill the session just the
        // first time. Stop is set right after the KILL, so the stop meets a connection that is
        // already gone.
        if (!std::exchange(cut, true)) {
            EXPECT_TRUE(Admin->MysqlQuery("KILL CONNECTION " + id));
            ui.Stop = true;
        }
    };
    {
        TMysqlCustom::TLongWait wait(c, 600);
        EXPECT_FALSE(c.MysqlQuery("UPDATE t SET v=v+10 WHERE id=1"));
    }
    // Closes the broken transaction, so that what follows does not fail merely because of it.
    c.Rollback();
    ui.Stop = false;
    ui.OnWait = nullptr;
    ASSERT_TRUE(blocker->Commit());

    EXPECT_FALSE(c.SendDirect("DO 1"));
    // The connection is still lost, so failing is right; the reason given must be that loss and
    // not the earlier stop.
    EXPECT_NE(c.LastErrorStr, TMysqlCustom::kStoppedText) << c.LastErrorStr.toStdString();
    EXPECT_FALSE(c.LastErrorStr.isEmpty());
}

// A statement behind another client's row waits past the read timeout while
// the server answers; what it reports is what the server holds once the
// other client lets go: done when it got through, nothing when the user
// stopped it or it waited past its limit (it was ended on the server, not
// given up there to run later). It is sent once.
TEST_F(MysqlHeldRow, WhatAStatementBehindAHeldRowReportsIsWhatTheServerHoldsAfterwards)
{
    // The ways the wait can end. They decide what the handler does, whether a limit is set and
    // which value the row must have.
    enum class TEnd { OtherCommits, UserStops, LimitPasses };
    const struct {
        const char* name;
        TEnd end;
        bool inTransaction;
    } cases[] = {
        {"the other client commits", TEnd::OtherCommits, false},
        {"the user stops", TEnd::UserStops, false},
        {"the held limit passes", TEnd::LimitPasses, false},
        {"the user stops, in a transaction", TEnd::UserStops, true},
        {"the held limit passes, in a transaction", TEnd::LimitPasses, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(Admin->MysqlQuery("UPDATE t SET v=0"));
        TTestStorageUi ui;
        TMysqlCustom c;
        OpenWatched(c, ui);
        Hold();
        QElapsedTimer clock;
        clock.start();
        // Past the read timeout, and the server has been asked what the statement does.
        ui.OnceWaited(2500, QString(), [&] {
            // The handler runs during MysqlQuery below, which does not return before the wait has
            // ended. In the third case it does nothing and the limit of 4 s ends the wait.
            if (k.end == TEnd::OtherCommits) {
                EXPECT_TRUE(blocker->Commit());
            }
            if (k.end == TEnd::UserStops)
                ui.Stop = true;
        });
        // Left empty unless the limit is tested, so the other cases also show a wait past the read
        // timeout without a long wait being asked for.
        std::optional<TMysqlCustom::TLongWait> limit;
        if (k.end == TEnd::LimitPasses)
            limit.emplace(c, 4);
        if (k.inTransaction) {
            ASSERT_TRUE(c.StartTransaction());
        }
        // Large enough that a given-up statement could be taken for one the server's packet cannot hold.
        const QByteArray statement =
            k.inTransaction ? "UPDATE t SET v=v+10 WHERE id=1 AND '" + QByteArray(2 * 1024 * 1024, 'x') + "'<>''"
                            : QByteArray("UPDATE t SET v=v+10 WHERE id=1");
        TLogCapture log;
        // Result, error and MayStillRun are read at once, because the Rollback below is a
        // statement too and may overwrite them.
        const bool done = c.MysqlQuery(statement);
        const QString error = c.LastErrorStr;
        const bool mayStillRun = c.MayStillRun();
        if (k.inTransaction)
            c.Rollback();
        // Ended by hand: left until the end of the round, the limit would also apply to the SELECT
        // at the bottom.
        limit.reset();
        ui.OnWait = nullptr;
        ui.Stop = false;
        // When the user stops or the limit passes the other client still holds the row. It must
        // let go before the value is read, so that a statement left waiting would get its chance
        // to run and be noticed.
        if (blocker->TransactionCount() > 0) {
            ASSERT_TRUE(blocker->Commit());
        }
        EXPECT_GE(clock.elapsed(), 2000);
        ASSERT_FALSE(ui.WaitTexts.isEmpty());
        // The administrator may see the server's row locks.
        EXPECT_TRUE(ui.WaitTexts.contains(QStringLiteral("Another client holds the data: Updating")))
            << ui.WaitTexts.join(QLatin1Char('|')).toStdString();
        // An empty text tells the delegate that the wait is over, so nothing about it stays on
        // display.
        EXPECT_EQ(ui.WaitTexts.last(), QString());
        EXPECT_FALSE(mayStillRun);
        // What the server was left with is all: nothing of the statement
        // waits there once it has finished ending it.
        const QByteArray waiting =
            "SELECT COUNT(*) FROM information_schema.processlist WHERE info LIKE 'UPDATE t SET v=v+10%'";
        // Up to 100 looks 0.1 s apart, about 10 s. The query does not find itself, as its own text
        // begins with SELECT.
        for (int i = 0; i < 100 && First(Admin->Select(waiting)) != "0"; ++i)
            usleep(100000);
        EXPECT_EQ(First(Admin->Select(waiting)), "0");
        switch (k.end) {
        case TEnd::OtherCommits:
            EXPECT_TRUE(done) << error.toStdString();
            EXPECT_EQ(Value(), "11");
            break;
        case TEnd::UserStops:
            EXPECT_FALSE(done);
            EXPECT_EQ(error, TMysqlCustom::kStoppedText);
            // Just the other client's 1: had the stopped statement run later, the value would be
            // 11.
            EXPECT_EQ(Value(), "1");
            break;
        case TEnd::LimitPasses:
            EXPECT_FALSE(done);
            EXPECT_EQ(error, QStringLiteral("Given up after 4 s. Another client holds the data: Updating"));
            EXPECT_EQ(Value(), "1");
            break;
        }
        if (!done) {
            EXPECT_FALSE(error.contains(QStringLiteral("max_allowed_packet"))) << error.toStdString();
            // Counting log lines shows a second sending, as each failed try writes one.
            EXPECT_EQ(log.Count(QStringLiteral("UPDATE t SET v=v+10")), 1) << "sent again";
        }
        // The connection goes on.
        EXPECT_EQ(First(c.Select("SELECT v FROM t")), Value());
    }
}

// A server that stops answering while a statement waits there (its
// process is stopped): the statement is given up within the timeouts and
// says that the server may still carry it out; once the server goes on,
// it does, once.
TEST(MysqlOutage, AStatementGivenUpOnAServerThatStopsAnsweringMayStillBeCarriedOutThere)
{
    // Freezing stops the whole server process, so this test cannot use the one that others share.
    TOwnDbServer own;
    const TDbServer& s = own.Server();
    ASSERT_TRUE(s.Problem.isEmpty()) << s.Problem.toStdString();
    const auto open = [&](TMysqlCustom& c) {
        // Both timeouts are short and set before connecting, so that attempts against the frozen
        // server give up soon.
        c.ReadTimeout = 1;
        c.ConnectTimeout = 1;
        ASSERT_TRUE(c.Connect(QStringLiteral("/own"), s.Host, s.AdminUser, s.AdminPassword, s.Port));
    };
    TMysqlCustom admin, blocker;
    open(admin);
    open(blocker);
    ASSERT_TRUE(admin.MysqlQuery("CREATE DATABASE IF NOT EXISTS sbt_frozen"));
    admin.SetDBName("sbt_frozen");
    blocker.SetDBName("sbt_frozen");
    ASSERT_TRUE(admin.MysqlQuery("CREATE TABLE IF NOT EXISTS t (id INT PRIMARY KEY, v INT)"));
    // REPLACE gives the row its starting value whether or not it is there already.
    ASSERT_TRUE(admin.MysqlQuery("REPLACE INTO t VALUES (1, 0)"));
    ASSERT_TRUE(blocker.StartTransaction());
    ASSERT_TRUE(blocker.MysqlQuery("UPDATE t SET v=v+1 WHERE id=1"));

    TTestStorageUi ui;
    TMysqlCustom c;
    c.SetUi(ui);
    open(c);
    c.SetDBName("sbt_frozen");
    QElapsedTimer clock;
    clock.start();
    bool frozen = false;
    // By 1.5 s the statement has been sent and waits for the row. Freezing earlier could keep it
    // from reaching the server, and there would be nothing left to carry out.
    ui.OnceWaited(1500, QString(), [&] { frozen = own.Freeze(); });
    TLogCapture log;
    EXPECT_FALSE(c.MysqlQuery("UPDATE t SET v=v+10 WHERE id=1"));
    ui.OnWait = nullptr;
    EXPECT_TRUE(frozen);
    // The client could not end the statement on a server that does not answer, so its fate stays
    // open and the caller has to be told.
    EXPECT_TRUE(c.MayStillRun());
    EXPECT_TRUE(c.LastErrorStr.endsWith(QStringLiteral(" (no answer within 1 s)"))) << c.LastErrorStr.toStdString();
    EXPECT_EQ(log.Count(QStringLiteral("UPDATE t SET v=v+10")), 1) << "sent again";
    // Bounds a hang, not the speed.
    EXPECT_LT(clock.elapsed(), 60000);

    // The order matters: the blocker's COMMIT needs a running server, and it is this COMMIT that
    // lets the abandoned statement go on.
    ASSERT_TRUE(own.Thaw());
    ASSERT_TRUE(blocker.Commit());
    TMysqlCustom look;
    open(look);
    look.SetDBName("sbt_frozen");
    const QByteArray waiting =
        "SELECT COUNT(*) FROM information_schema.processlist WHERE info LIKE 'UPDATE t SET v=v+10%'";
    // Waits up to 30 s for the server to finish the statement nobody waits for any more; read
    // earlier, the value could still be 1.
    for (int i = 0; i < 300 && First(look.Select(waiting)) != "0"; ++i)
        usleep(100000);
    EXPECT_EQ(First(look.Select("SELECT v FROM t")), "11");

    // In a transaction only its COMMIT may still be carried out: the server
    // rolls the rest back with the connection.
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "COMMIT" : "a statement in the transaction");
        TMysqlCustom t;
        open(t);
        t.SetDBName("sbt_frozen");
        ASSERT_TRUE(t.StartTransaction());
        // For the COMMIT case the update has to be answered before the freeze, so that the COMMIT
        // is what goes unanswered. In the other case the update itself meets the frozen server.
        if (commit) {
            ASSERT_TRUE(t.MysqlQuery("UPDATE t SET v=v+100 WHERE id=1"));
            ASSERT_TRUE(own.Freeze());
            EXPECT_FALSE(t.Commit());
        } else {
            ASSERT_TRUE(own.Freeze());
            EXPECT_FALSE(t.MysqlQuery("UPDATE t SET v=v+100 WHERE id=1"));
            t.Rollback();
        }
        // True for the COMMIT alone, since the server may still read and obey it. An update
        // without its COMMIT is undone when the session ends.
        EXPECT_EQ(t.MayStillRun(), commit);
        // Each round begins with a new connection and so needs the server running again.
        ASSERT_TRUE(own.Thaw());
    }
}

// A server that accepts connections and never answers (its process
// stopped): a statement and a connection give up within their timeouts, the
// defaults included, and the first statement after it goes on connects again.
TEST(MysqlOutage, AServerThatStopsAnsweringEndsInAnErrorWithinTheTimeouts)
{
    TOwnDbServer own;
    const TDbServer& s = own.Server();
    ASSERT_TRUE(s.Problem.isEmpty()) << s.Problem.toStdString();
    // Bounds a hang, not the speed.
    constexpr qint64 kBoundMs = 90000;
    TMysqlCustom byDefault, quick;
    quick.ReadTimeout = 1;
    quick.ConnectTimeout = 1;
    // Both are connected and have had an answer before the freeze, so what is timed below is an
    // open session falling silent and not a failed login.
    for (TMysqlCustom* c : {&byDefault, &quick}) {
        ASSERT_TRUE(c->Connect(QStringLiteral("/own"), s.Host, s.AdminUser, s.AdminPassword, s.Port));
        ASSERT_EQ(First(c->Select("SELECT 1")), "1");
    }
    ASSERT_TRUE(own.Freeze());
    QElapsedTimer clock;
    for (TMysqlCustom* c : {&quick, &byDefault}) {
        clock.start();
        EXPECT_TRUE(c->Select("SELECT 1").isEmpty());
        EXPECT_NE(c->LastError, 0);
        EXPECT_FALSE(c->LastErrorStr.isEmpty());
        EXPECT_LT(clock.elapsed(), kBoundMs);
    }
    TMysqlCustom fresh;
    fresh.ConnectTimeout = 1;
    clock.start();
    // The system still accepts the TCP connection for the stopped process, but the server's
    // greeting does not come. The timeout therefore has to cover the handshake as well.
    EXPECT_FALSE(fresh.Connect(QString(), s.Host, s.AdminUser, s.AdminPassword, s.Port));
    EXPECT_NE(fresh.LastError, 0);
    EXPECT_LT(clock.elapsed(), kBoundMs);

    ASSERT_TRUE(own.Thaw());
    // The old session was given up after the timeout; its nickname allows this statement to open a
    // new one.
    EXPECT_EQ(First(quick.Select("SELECT 1")), "1");
}

// ---------------------------------------------------------------- no server needed

TEST(MysqlLibrary, AMissingLibraryIsReportedAndEveryOperationRaises)
{
    ErrorQueue = std::make_unique<TThreadSafeStringList>();
    EXPECT_FALSE(LoadMysqlLibrary("libsabrevo-missing.so.3"));
    EXPECT_TRUE(ErrorQueue->GetText().contains(QStringLiteral("ERROR: MySQL: libmysql not loaded")));
    {
        // The object is also destroyed in this block, while the library is missing, so the
        // destructor is tested without it too.
        TMysqlCustom c;
        EXPECT_FALSE(c.Connected());
        // Caught by hand because the text is checked as well; EXPECT_THROW looks at the type
        // alone.
        try {
            c.Connect(QString(), QStringLiteral("h"), QStringLiteral("u"), QStringLiteral("p"), 0);
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "MySQL: libmysql not loaded");
        }
        EXPECT_THROW(c.EscapeString("x"), Exception);
        EXPECT_THROW(c.MysqlQuery("SELECT 1"), Exception);
    }
    // The library is shared by the whole process, so it is loaded again for the tests that come
    // after.
    ASSERT_TRUE(LoadMysqlLibrary());
}

TEST(MysqlLibrary, IdentifiersImagesAndStreams)
{
    // A backtick inside a name is doubled; a single one would end the quoted name early.
    EXPECT_EQ(TMysqlCustom::QuoteIdentifier("a`b"), "`a``b`");
    EXPECT_TRUE(TMysqlCustom::ValidIdentifier("plates_2024"));
    // A quote is allowed because names are put in backticks, where it has no meaning. Blanks at
    // the end, NUL bytes and the empty name are refused.
    EXPECT_TRUE(TMysqlCustom::ValidIdentifier("o'neil"));
    EXPECT_FALSE(TMysqlCustom::ValidIdentifier(""));
    EXPECT_FALSE(TMysqlCustom::ValidIdentifier("trailing "));
    EXPECT_FALSE(TMysqlCustom::ValidIdentifier(QByteArray("nul\0x", 5)));
    EXPECT_FALSE(TMysqlCustom::ValidIdentifier(QByteArray(81, 'a')));

    // No data gives a null pointer, while data of an unknown type gives an image that is null.
    // Callers have to check for both.
    EXPECT_EQ(TMysqlCustom::BlobToBitmap("PNG", QByteArray()), nullptr);
    const auto unknown = TMysqlCustom::BlobToBitmap("GIF", "GIF89a");
    ASSERT_TRUE(unknown);
    EXPECT_TRUE(unknown->isNull());
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(qRgb(1, 2, 3));
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    image.save(&b, "BMP");
    const auto bmp = TMysqlCustom::BlobToBitmap("bmp", b.data());
    ASSERT_TRUE(bmp);
    EXPECT_EQ(bmp->convertToFormat(QImage::Format_RGB32), image);
    const auto stream = TMysqlCustom::BlobToStream(b.data());
    // The stream is handed over at its start, so a reader gets the data without seeking first.
    EXPECT_EQ(stream->pos(), 0);
    EXPECT_EQ(stream->readAll(), b.data());

    // Escaping without a connection still escapes.
    TMysqlCustom c;
    EXPECT_EQ(c.Quote("it's"), "'it\\'s'");
    // Two bytes become four characters: NUL and the line break are each written as a backslash and
    // a letter or digit.
    EXPECT_EQ(c.MakeBlob(QByteArray("\0\n", 2)), "\\0\\n");
    // A null pointer is accepted together with length 0.
    EXPECT_EQ(c.MakeBlob(nullptr, 0), QByteArray());
}

} // namespace
