// Multi-row INSERT statements within a byte limit, against the private
// MariaDB test server.
#include "support/DbTestSupport.h"

#include "database/InsertBatch.h"
#include "database/MysqlCustom.h"

#include <gtest/gtest.h>

namespace {

QByteArray First(const TRows& rows) { return rows.isEmpty() || rows[0].isEmpty() ? QByteArray("<none>") : rows[0][0]; }

TEST(InsertBatch, StatementLimitKeepsWithinThePacketAndTheCap)
{
    constexpr qint64 MiB = 1024 * 1024;
    const struct {
        qint64 maxPacket, cap, limit;
    } cases[] = {
        {32 * MiB, 4 * MiB, 4 * MiB},     // the cap binds
        {1 * MiB, 4 * MiB, MiB - 1024},   // a small packet binds, with room for the command byte
        {4 * MiB + 1024, 4 * MiB, 4 * MiB},
        {2048, 4 * MiB, 1024},            // the smallest packet a server allows is 1024
        {1024, 4 * MiB, 0},               // no room: every row alone
        {0, 4 * MiB, 0},                  // not known: every row alone
        {-1, 4 * MiB, 0},
        {32 * MiB, 0, 0},
    };
    for (const auto& k : cases)
        EXPECT_EQ(TInsertBatch::StatementLimit(k.maxPacket, k.cap), k.limit) << k.maxPacket << " " << k.cap;
}

class InsertBatchDb : public DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        if (HasFatalFailure())
            return;
        c = NewConnection();
        ASSERT_TRUE(c->MysqlQuery("CREATE TABLE t (n INT PRIMARY KEY, data BLOB)"));
    }
    // INSERT statements the connection sent while fn ran.
    qint64 Inserts(const std::function<void()>& fn)
    {
        const qint64 before = Status(*c, "Com_insert");
        fn();
        return Status(*c, "Com_insert") - before;
    }
    std::unique_ptr<TMysqlCustom> c;
};

const QByteArray kHead = "INSERT INTO t (n,data) VALUES ";

// Rows of 300 bytes: "(n,'" + data + "')" with n of three digits; 301 with
// the comma before every row but the first.
QByteArray Data(int n) { return QByteArray(300 - 8, static_cast<char>('a' + n % 26)); }

TEST_F(InsertBatchDb, RowsGoAsFewStatementsAsTheLimitAllowsAndArriveWhole)
{
    const struct {
        qint64 limit;
        int statements;
    } cases[] = {
        {kHead.size() + 300 + 2 * 301, 4},     // three rows to a statement: 10 rows in 4
        {kHead.size() + 300 + 2 * 301 - 1, 5}, // two
        {100000, 1},
        {0, 10}, // every row alone
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.limit);
        ASSERT_TRUE(c->MysqlQuery("DELETE FROM t"));
        TInsertBatch batch(*c, kHead, k.limit);
        EXPECT_EQ(Inserts([&] {
                      for (int n = 100; n < 110; ++n) {
                          const QByteArray number = QByteArray::number(n);
                          ASSERT_TRUE(batch.Add({"(", number, ",'", Data(n), "')"}));
                      }
                      ASSERT_TRUE(batch.Flush());
                      ASSERT_TRUE(batch.Flush()); // nothing left: nothing sent
                  }),
                  k.statements);
        EXPECT_EQ(First(c->Select("SELECT count(*) FROM t")), "10");
        for (int n = 100; n < 110; ++n)
            EXPECT_EQ(First(c->Select("SELECT data FROM t WHERE n=" + QByteArray::number(n))), Data(n)) << n;
    }
}

TEST_F(InsertBatchDb, ARowLongerThanTheLimitGoesAloneAndAFailedStatementIsReported)
{
    TInsertBatch batch(*c, kHead, 1000);
    const QByteArray big(5000, 'b');
    EXPECT_EQ(Inserts([&] {
                  ASSERT_TRUE(batch.Add({"(1,'x')"}));
                  ASSERT_TRUE(batch.Add({"(2,'", big, "')"})); // sends row 1
                  ASSERT_TRUE(batch.Add({"(3,'y')"}));          // sends row 2 alone
                  ASSERT_TRUE(batch.Flush());
              }),
              3);
    EXPECT_EQ(First(c->Select("SELECT data FROM t WHERE n=2")), big);
    EXPECT_EQ(First(c->Select("SELECT group_concat(n ORDER BY n) FROM t")), "1,2,3");

    // A duplicate key fails the statement that carries it, with every row
    // of it; when sending to make room fails, Add says so and drops its row.
    ASSERT_TRUE(batch.Add({"(5,'x')"}));
    ASSERT_TRUE(batch.Add({"(1,'again')"}));
    EXPECT_FALSE(batch.Flush());
    EXPECT_EQ(c->LastError, 1062);
    ASSERT_TRUE(batch.Add({"(1,'again')"}));
    EXPECT_FALSE(batch.Add({"(7,'", big, "')"}));
    EXPECT_TRUE(batch.Flush()); // nothing left
    EXPECT_EQ(First(c->Select("SELECT group_concat(n ORDER BY n) FROM t")), "1,2,3");
}

} // namespace
