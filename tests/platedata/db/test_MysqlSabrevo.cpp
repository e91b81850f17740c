// Creating, checking and completing plate databases on the private MariaDB
// test server.
#include "platedata/MysqlSabrevo.h"
#include "platedata/ServiceDatabase.h"
#include "support/DbTestSupport.h"

#include "runtime/AnsiCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

namespace {

const char* const kListTables[] = {"user",    "experiment", "lab",        "media",    "source",
                                   "catalognumber", "genus", "species",   "subspecies", "serotype",
                                   "pathotype",     "resistance", "pathogenicity"};

const char* const kOtherTables[] = {"plate",    "colony", "appendix", "taxonomy",     "organism",   "class",
                                    "class_plate", "featureset", "svm", "model", "colony_class", "model_class"};

QByteArray First(const TRows& rows) { return rows.isEmpty() || rows[0].isEmpty() ? QByteArray("<none>") : rows[0][0]; }

QString Joined(const TRows& rows)
{
    QStringList lines;
    for (const TRow& row : rows) {
        QStringList cells;
        for (const QByteArray& cell : row)
            cells.append(FromAnsi(cell));
        lines.append(cells.join(QLatin1Char(',')));
    }
    return lines.join(QLatin1Char(';'));
}

QString Joined(const TIdNameList& list)
{
    QStringList parts;
    for (const TIdName& item : list)
        parts.append(QStringLiteral("%1=%2").arg(item.Name).arg(item.Id));
    return parts.join(QLatin1Char(';'));
}

class Schema : public DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        if (HasFatalFailure())
            return;
        EnsureServiceDatabase(*Admin);
    }

    void TearDown() override
    {
        // With the grants the service routines made for the test databases.
        if (Admin)
            DropDatabasesAndGrants(*Admin, QList<QByteArray>{Db} + Extra);
        DbTest::TearDown();
    }

    // A database name of this test, dropped after it.
    QByteArray ExtraName(const char* tag)
    {
        const QByteArray name = "sbt_sv_" + QByteArray(tag) + '_' + QByteArray::number(getpid());
        Extra.append(name);
        return name;
    }

    std::unique_ptr<TMysqlSabrevo> Sabrevo(const QByteArray& db = QByteArray())
    {
        const TDbServer& s = DbServer();
        auto c = std::make_unique<TMysqlSabrevo>();
        EXPECT_TRUE(c->Connect(QString(), s.Host, s.AdminUser, s.AdminPassword, s.Port))
            << c->LastErrorStr.toStdString();
        if (!db.isEmpty())
            c->SetDBName(db);
        return c;
    }

    // A complete plate database in the test's own database.
    std::unique_ptr<TMysqlSabrevo> Created()
    {
        auto c = Sabrevo();
        EXPECT_TRUE(c->CreateDB(Db));
        return c;
    }

    TRows Rows(const QByteArray& query) { return NewConnection()->Select(query); }

    // Every statement runs as written: nothing fails, nothing is shown.
    static void CreateQuietly(TMysqlSabrevo& c, const QByteArray& name)
    {
        TLogCapture log;
        ASSERT_TRUE(c.CreateDB(name));
        EXPECT_TRUE(log.Lines.isEmpty()) << log.Lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(Prompts().History.empty()) << Prompts().Texts().join(QLatin1Char('\n')).toStdString();
    }

    QList<QByteArray> Extra;
};

TEST_F(Schema, FreshDatabaseHasEveryTableAndNAFirstInEveryList)
{
    const QByteArray name = ExtraName("fresh");
    auto c = Sabrevo();
    CreateQuietly(*c, name);
    if (HasFatalFailure())
        return;
    // The connection is left on the new database with a complete cache.
    EXPECT_TRUE(c->ConnectedToDB());
    EXPECT_EQ(c->DBName(), name);
    EXPECT_TRUE(c->AfterConnectDBResult);
    EXPECT_EQ(First(c->Select("SELECT DATABASE()")), name);
    EXPECT_TRUE(c->FieldExists(QStringLiteral("colony"), "color"));
    // The service routine made the grant, for this database only.
    EXPECT_EQ(First(c->Select("SELECT count(*) FROM mysql.db WHERE Db=" + c->Quote(GrantPattern(name)) +
                              " AND Host='%'")),
              "1");

    for (const char* t : kListTables)
        EXPECT_EQ(Joined(c->Select(QByteArray("SELECT id,name FROM ") + t)), QStringLiteral("1,NA")) << t;
    for (const char* t : kOtherTables)
        EXPECT_TRUE(c->TableExists(QString::fromLatin1(t))) << t;
    EXPECT_EQ(c->Tables()->Count(), 25);
    EXPECT_EQ(Joined(c->Select("SELECT genusid,speciesid,subspeciesid,serotypeid,pathotypeid,resistanceid,"
                               "pathogenicityid FROM catalognumber")),
              QStringLiteral("1,1,1,1,1,1,1"));
    // The "NA" catalogue number links "NA" to "NA" at every rank.
    EXPECT_EQ(Joined(c->Select("SELECT `rank`,master,slave FROM taxonomy ORDER BY `rank`")),
              QStringLiteral("1,1,1;2,1,1;3,1,1;4,1,1;5,1,1;6,1,1"));
    EXPECT_EQ(Joined(c->Select("SELECT id,name FROM organism")), QStringLiteral("1,NA NA"));
    // Foreign keys tie colonies to plates.
    ASSERT_TRUE(c->MysqlQuery("INSERT INTO plate SET hash='h1'"));
    const int plate = c->LastInsertId();
    ASSERT_TRUE(c->MysqlQuery("INSERT INTO colony SET plateid=" + QByteArray::number(plate)));
    ASSERT_TRUE(c->MysqlQuery("INSERT INTO appendix SET colonyid=" + QByteArray::number(c->LastInsertId())));
    EXPECT_EQ(First(c->Select("SELECT imageformat FROM plate")), "BMP");
    ASSERT_TRUE(c->MysqlQuery("DELETE FROM plate"));
    EXPECT_EQ(First(c->Select("SELECT count(*) FROM appendix")), "0");

    // Creating it again completes nothing and adds no second "NA".
    ASSERT_TRUE(c->CreateDB(name));
    EXPECT_EQ(Joined(c->Select("SELECT id,name FROM lab")), QStringLiteral("1,NA"));
    EXPECT_EQ(First(c->Select("SELECT count(*) FROM taxonomy")), "6");
}

TEST_F(Schema, CreatingFromADatabaseWithTaxonomyStillMakesTheNewOnesTaxonomy)
{
    auto c = Created();
    ASSERT_TRUE(c->TableExists(QStringLiteral("taxonomy")));
    const QByteArray second = ExtraName("second");
    ASSERT_TRUE(c->CreateDB(second));
    EXPECT_EQ(c->DBName(), second);
    EXPECT_EQ(First(c->Select("SELECT count(*) FROM taxonomy")), "6");
}

TEST_F(Schema, RefusedNamesCreateNothingAndKeepTheCurrentDatabase)
{
    auto c = Created();
    struct Case {
        QByteArray name;
        const char* why;
    };
    const Case cases[] = {
        {"", "empty"},
        {"two words", "blank"},
        {"x`; DROP DATABASE mysql; --", "quote and statement"},
        {"it's", "single quote"},
        {"na\xefve", "not an ASCII letter"},
        {QByteArray(65, 'a'), "longer than 64"},
        {"sys", "refused by the service function"},
        {"sabrevo_info", "refused by the service function"},
    };
    for (const Case& k : cases) {
        const TStatus created = c->CreateDB(k.name);
        EXPECT_FALSE(created) << k.why;
        EXPECT_EQ(created.Error(), QStringLiteral("You can not create database ") + FromAnsi(k.name)) << k.why;
        EXPECT_EQ(c->DBName(), Db) << k.why;
        // The server's current database is the one the connection reports.
        EXPECT_EQ(First(c->Select("SELECT DATABASE()")), Db) << k.why;
    }
    EXPECT_EQ(First(Admin->Select("SELECT count(*) FROM information_schema.schemata WHERE schema_name LIKE 'two%' "
                                  "OR schema_name LIKE 'x`%' OR schema_name LIKE 'it%' OR schema_name LIKE 'aaaa%'")),
              "0");
    EXPECT_EQ(First(Admin->Select("SELECT count(*) FROM information_schema.tables WHERE table_schema IN "
                                  "('sys','sabrevo_info') AND table_name='plate'")),
              "0");

    EXPECT_TRUE(TMysqlSabrevo::ValidDatabaseName(QByteArray(64, 'z')));
    EXPECT_TRUE(TMysqlSabrevo::ValidDatabaseName("Lab_2$b"));

    // Without a connection nothing happens.
    TMysqlSabrevo none;
    Prompts().History.clear();
    EXPECT_FALSE(none.CreateDB("sbt_never"));
    EXPECT_TRUE(Prompts().History.empty());
}

// A lab user without global rights, allowed to run the service routines as
// "Create Full Access User" makes one.
class PlainUser : public Schema {
protected:
    void SetUp() override
    {
        Schema::SetUp();
        if (HasFatalFailure())
            return;
        Name = "sbt_sv_u" + QByteArray::number(getpid());
        Admin->IgnoreErrors = true;
        Admin->MysqlQuery("DROP USER IF EXISTS " + Account());
        Admin->IgnoreErrors = false;
        ASSERT_TRUE(Admin->MysqlQuery("CREATE USER " + Account() + " IDENTIFIED BY 'pw'"));
        ASSERT_TRUE(Admin->MysqlQuery("GRANT EXECUTE ON " + TMysqlCustom::QuoteIdentifier(GrantPattern(kServiceDatabase)) +
                                      ".* TO " + Account()));
    }
    void TearDown() override
    {
        if (Admin) {
            Admin->IgnoreErrors = true;
            Admin->MysqlQuery("DELETE FROM mysql.db WHERE User=" + Admin->Quote(Name));
            Admin->MysqlQuery("DROP USER IF EXISTS " + Account());
        }
        Schema::TearDown();
    }
    QByteArray Account() { return Admin->Quote(Name) + "@'%'"; }

    std::unique_ptr<TMysqlSabrevo> Login()
    {
        const TDbServer& s = DbServer();
        auto c = std::make_unique<TMysqlSabrevo>();
        EXPECT_TRUE(c->Connect(QString(), s.Host, QString::fromLatin1(Name), QStringLiteral("pw"), s.Port))
            << c->LastErrorStr.toStdString();
        return c;
    }
    // Whether the user can write into table plate of db, on a new login.
    bool CanWrite(const QByteArray& db)
    {
        auto c = Login();
        c->IgnoreErrors = true;
        return c->MysqlQuery("INSERT INTO " + TMysqlCustom::QuoteIdentifier(db) + ".plate SET hash=" +
                             c->Quote(Name + QByteArray::number(++Writes)));
    }

    QByteArray Name;
    int Writes = 0;
};

TEST_F(PlainUser, CreatesADatabaseAndGetsRightsOnItAlone)
{
    // The road of "Create New Database".
    const QByteArray mine = ExtraName("mine");
    auto u = Login();
    CreateQuietly(*u, mine);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(u->DBName(), mine);
    EXPECT_TRUE(u->AfterConnectDBResult);
    EXPECT_EQ(u->Tables()->Count(), 25);
    EXPECT_TRUE(CanWrite(mine));

    // Someone else's database, existing already: refused, no rights on it.
    auto other = Created();
    EXPECT_EQ(u->CreateDB(Db).Error(), QStringLiteral("You can not create database ") + FromAnsi(Db));
    EXPECT_EQ(u->DBName(), mine);
    EXPECT_FALSE(CanWrite(Db));
    // Its own database again: it exists, so the routine refuses as well.
    Prompts().History.clear();
    EXPECT_FALSE(u->CreateDB(mine));
    EXPECT_TRUE(CanWrite(mine));
}

TEST_F(PlainUser, CannotClaimANameBeforeItIsCreated)
{
    const QByteArray future = ExtraName("future");
    auto u = Login();
    u->IgnoreErrors = true;
    const QByteArray svc = TMysqlCustom::QuoteIdentifier(kServiceDatabase);
    const QByteArray me = u->Quote(Name);
    struct Case {
        const char* what;
        QByteArray statement;
    };
    const Case cases[] = {
        {"the access function for itself", "SELECT " + svc + ".setaccess('%'," + u->Quote(future) + "," + me + ")"},
        {"the access function for a wildcard", "SELECT " + svc + ".setaccess('%','sbt\\_sv\\_fut%'," + me + ")"},
        {"the routine with a wildcard", "CALL " + svc + ".createdb('sbt_sv_fut%')"},
        {"the routine with a server database", "CALL " + svc + ".createdb('mysql')"},
        {"the routine with the service database", "CALL " + svc + ".createdb(" + u->Quote(kServiceDatabase) + ")"},
        {"a plain grant", "GRANT ALL ON " + TMysqlCustom::QuoteIdentifier(future) + ".* TO " + Account()},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const TRows rows = u->Select(k.statement);
        EXPECT_TRUE(rows.isEmpty() || rows[0].value(0) == "0") << rows.value(0).value(0).constData();
    }
    u->MysqlQuery("FLUSH PRIVILEGES");
    EXPECT_EQ(First(Admin->Select("SELECT count(*) FROM mysql.db WHERE User=" + me + " AND Select_priv='Y'")), "0");
    EXPECT_EQ(First(Admin->Select("SELECT count(*) FROM information_schema.schemata WHERE schema_name LIKE "
                                  "'sbt\\_sv\\_fut%'")),
              "0");

    // An administrator creates the name later: the user has nothing on it.
    auto admin = Sabrevo();
    ASSERT_TRUE(admin->CreateDB(future));
    EXPECT_FALSE(CanWrite(future));
    auto u2 = Login();
    u2->IgnoreErrors = true;
    EXPECT_TRUE(u2->Select("SELECT count(*) FROM " + TMysqlCustom::QuoteIdentifier(future) + ".plate").isEmpty());

    // Nor does a database the user made and dropped leave a claim on its name.
    const QByteArray dropped = ExtraName("dropped");
    ASSERT_TRUE(u->CreateDB(dropped));
    ASSERT_TRUE(u->MysqlQuery("DROP DATABASE " + TMysqlCustom::QuoteIdentifier(dropped)));
    ASSERT_TRUE(admin->CreateDB(dropped));
    EXPECT_FALSE(CanWrite(dropped));
}

TEST_F(Schema, AfterConnectRefusesAlienDatabasesAndCompletesPlateDatabases)
{
    struct Case {
        const char* what;
        QByteArray change; // applied to a complete database
        bool result;
        const char* warning; // "" for none
    };
    const Case cases[] = {
        {"complete", "", true, ""},
        {"no appendix", "DROP TABLE appendix", true, ""},
        {"no taxonomy", "DROP TABLE taxonomy", true, ""},
        {"no csr", "ALTER TABLE plate DROP COLUMN csr", true, "has an old format! Update it!"},
        {"no plate", "DROP TABLE taxonomy, colony_class, appendix, colony, class_plate, plate", false,
         "is an alien one"},
    };
    for (const Case& k : cases) {
        {
            auto make = Created();
            ASSERT_TRUE(make->MysqlQuery("SET foreign_key_checks=0"));
            if (!k.change.isEmpty()) {
                ASSERT_TRUE(make->MysqlQuery(k.change)) << k.what;
            }
        }
        TLogCapture log;
        auto c = Sabrevo(Db);
        EXPECT_EQ(c->AfterConnectDBResult, k.result) << k.what;
        const QString name = QLatin1Char('"') + FromAnsi(Db) + QLatin1Char('"');
        if (*k.warning) {
            ASSERT_EQ(log.Lines.size(), 1) << k.what;
            EXPECT_TRUE(log.Lines[0].endsWith(QStringLiteral("Warning: ") +
                                              (k.result ? QStringLiteral("The database: ") + name + QLatin1Char(' ')
                                                        : name + QLatin1Char(' ')) +
                                              QString::fromLatin1(k.warning)))
                << log.Lines[0].toStdString();
        } else {
            EXPECT_TRUE(log.Lines.isEmpty()) << k.what << ": " << log.Lines.join(QLatin1Char('\n')).toStdString();
        }
        const TRows tables = Rows("SHOW TABLES");
        auto has = [&](const char* t) {
            return std::any_of(tables.begin(), tables.end(), [&](const TRow& r) { return r.value(0) == t; });
        };
        EXPECT_EQ(has("appendix"), k.result) << k.what;
        EXPECT_EQ(has("taxonomy"), k.result) << k.what;
        if (k.result) {
            EXPECT_EQ(Joined(Rows("SELECT `rank`,master,slave FROM taxonomy ORDER BY `rank`")),
                      QStringLiteral("1,1,1;2,1,1;3,1,1;4,1,1;5,1,1;6,1,1"))
                << k.what;
        }
        // Back to an empty database for the next case.
        Admin->MysqlQuery("DROP DATABASE " + TMysqlCustom::QuoteIdentifier(Db));
        Admin->MysqlQuery("CREATE DATABASE " + TMysqlCustom::QuoteIdentifier(Db));
    }
}

TEST_F(Schema, MissingTaxonomyIsBuiltFromTheCatalogueNumbers)
{
    {
        auto c = Created();
        ASSERT_TRUE(c->MysqlQuery("DROP TABLE taxonomy"));
        ASSERT_TRUE(c->MysqlQuery("INSERT INTO catalognumber (name,genusid,speciesid,subspeciesid,serotypeid,"
                                  "pathotypeid,resistanceid,pathogenicityid) VALUES "
                                  "('c1',2,3,4,5,6,7,8),('c2',2,3,1,1,1,1,1),('c3',9,NULL,1,1,1,1,1),"
                                  "('c4',2,3,0,5,0,0,0)"));
    }
    TLogCapture log;
    auto c = Sabrevo(Db);
    EXPECT_TRUE(c->AfterConnectDBResult);
    // A NULL id makes no link and no failing statement; nor does an empty
    // level (id 0), from or to it.
    EXPECT_TRUE(log.Lines.isEmpty()) << log.Lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(Joined(c->Select("SELECT `rank`,master,slave FROM taxonomy ORDER BY `rank`,master,slave")),
              QStringLiteral("1,1,1;1,2,3;2,1,1;2,3,1;2,3,4;3,1,1;3,4,5;4,1,1;4,5,6;5,1,1;5,6,7;6,1,1;6,7,8"));

    // Links are given as numbers; anything else is never sent.
    EXPECT_FALSE(c->AddTaxonomyLink("1", "2", "3);DELETE FROM taxonomy;--"));
    EXPECT_FALSE(c->AddTaxonomyLink("1", "", "3"));
    EXPECT_FALSE(c->AddTaxonomyLink("2", "3", "0"));
    EXPECT_FALSE(c->AddTaxonomyLink("3", "0", "5"));
    EXPECT_TRUE(c->AddTaxonomyLink("1", "2", "3")); // already there: ignored
    EXPECT_EQ(First(c->Select("SELECT count(*) FROM taxonomy")), "13");
}

TEST_F(Schema, TaxonomyListGivesLinkedThenUnlinkedEntriesAndSkipsDanglingLinks)
{
    auto c = Created();
    for (const char* g : {"Escherichia", "Staphylococcus"})
        c->SaveListItem("genus", g); // ids 2, 3
    for (const char* s : {"coli", "aureus", "lonely", "other"})
        c->SaveListItem("species", s); // ids 2, 3, 4, 5
    ASSERT_EQ(c->GetListId("species", "other"), 5);
    ASSERT_TRUE(c->AddTaxonomyLink("1", "2", "2"));  // coli under Escherichia
    ASSERT_TRUE(c->AddTaxonomyLink("1", "2", "99")); // dangling: no species 99
    ASSERT_TRUE(c->AddTaxonomyLink("1", "3", "3"));  // aureus under Staphylococcus
    ASSERT_TRUE(c->AddTaxonomyLink("2", "1", "4"));  // a link of another rank only

    auto sorted = [](TIdNameList list, int from) {
        std::sort(list.begin() + from, list.end(), [](const TIdName& a, const TIdName& b) { return a.Id < b.Id; });
        return Joined(list);
    };
    struct Case {
        int rank, master;
        int linked; // entries linked under master, listed first
        const char* expected;
    };
    const Case cases[] = {
        {1, 2, 1, "coli=2;lonely=4;other=5"},
        {1, 3, 1, "aureus=3;lonely=4;other=5"},
        {1, 1, 1, "NA=1;lonely=4;other=5"},
        {1, 7, 0, "lonely=4;other=5"},
        {0, 1, 0, "NA=1;Escherichia=2;Staphylococcus=3"}, // genera are never linked
        {2, 1, 1, "NA=1"},
        {7, 1, 0, ""},
        {-1, 1, 0, ""},
    };
    for (const Case& k : cases) {
        TIdNameList list{TIdName{42, QStringLiteral("stale")}};
        c->GetTaxonomyList(list, k.rank, k.master);
        EXPECT_EQ(sorted(list, k.linked), QString::fromLatin1(k.expected)) << k.rank << "/" << k.master;
    }
}

TEST_F(Schema, RenameReportsTheStatementsResultAndEscapesTheName)
{
    auto c = Created();
    const int lab = c->SaveListItem("lab", "Lab A");
    c->SaveListItem("lab", "Lab B");

    EXPECT_TRUE(c->Rename("lab", lab, "O'Brien's \\lab"));
    EXPECT_EQ(FromAnsi(c->GetName("lab", lab)), QStringLiteral("O'Brien's \\lab"));
    EXPECT_EQ(c->TransactionCount(), 0);

    TLogCapture log;
    EXPECT_FALSE(c->Rename("lab", lab, "Lab B")); // names are unique
    EXPECT_EQ(c->TransactionCount(), 0);
    EXPECT_TRUE(log.Contains(QStringLiteral("1062 Duplicate entry")));
    EXPECT_EQ(Joined(c->Select("SELECT id,name FROM lab ORDER BY id")),
              QStringLiteral("1,NA;%1,O'Brien's \\lab;%2,Lab B").arg(lab).arg(lab + 1));
    EXPECT_FALSE(c->Rename("no_such_table", 1, "x"));
    EXPECT_EQ(c->TransactionCount(), 0);
}

TEST_F(Schema, PurgeRemovesUnusedExperimentsButKeepsNA)
{
    auto c = Created();
    const int used = c->SaveListItem("experiment", "used");
    c->SaveListItem("experiment", "unused");
    ASSERT_TRUE(c->MysqlQuery("INSERT INTO plate SET hash='p',experimentid=" + QByteArray::number(used)));
    EXPECT_TRUE(c->PurgeExperimentTable());
    EXPECT_EQ(Joined(c->Select("SELECT name FROM experiment ORDER BY id")), QStringLiteral("NA;used"));
    EXPECT_EQ(c->GetListId("experiment", "NA"), 1);

    auto none = Sabrevo();
    EXPECT_FALSE(none->PurgeExperimentTable());
}

} // namespace
