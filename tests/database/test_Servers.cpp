// The server registry: "Servers.dat", nickname resolution, changes shared
// between programs, and the migration of "ServerCache.bin".
#include "support/DbTestSupport.h"

#include "database/ConnectionList.h"
#include "database/DNS.h"
#include "database/MysqlCustom.h"
#include "runtime/DefaultIniFile.h"
#include "runtime/ErrorMessages.h"
#include "runtime/Exception.h"
#include "runtime/Settings.h"
#include "runtime/Streamtools.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardItemModel>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <random>

// Readable failures.
static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Little-endian encoders written out by hand, so the expected bytes do not
// come from the code under test.
QByteArray I32(int32_t v)
{
    QByteArray b(4, '\0');
    // Converting to unsigned first makes the shift well defined for negative values and gives
    // their two's complement bytes: -5 becomes FB FF FF FF.
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
    return b;
}
QByteArray U16(const QString& s)
{
    // The prefix counts UTF-16 units, not bytes, so "h=0" becomes 03 00 00 00 followed by six
    // bytes of text. An empty string is the four zero bytes alone.
    QByteArray b = I32(static_cast<int32_t>(s.size()));
    for (QChar c : s) {
        b += static_cast<char>(c.unicode() & 0xFF);
        b += static_cast<char>(c.unicode() >> 8);
    }
    return b;
}
// A list is a flag byte of 1, the number of lines, then each line with its own length. An empty
// list is therefore five bytes, 01 00 00 00 00, which differs from an absent list.
QByteArray List(const QStringList& lines)
{
    QByteArray b("\x01", 1);
    b += I32(static_cast<int32_t>(lines.size()));
    for (const QString& l : lines)
        b += U16(l);
    return b;
}
// The explicit length is needed: without it the array would end at the zero byte and be empty
// instead of holding one flag byte of 0.
const QByteArray NoList("\x00", 1);

// Goes through a buffer in memory, so a test can compare what the registry holds now with what
// stands in the file.
QByteArray Saved(const TServers& s)
{
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    s.SaveToStream(b);
    return b.data();
}

// A file that is missing or cannot be opened gives an empty array, the same result as an empty
// file.
QByteArray FileBytes(const QString& name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Opening with WriteOnly replaces the old content, and the QFile closes on return, so the bytes
// can be read by whatever runs next. ASSERT_TRUE needs a function returning void; a failure here
// leaves this helper but does not stop the test that called it.
void WriteFile(const QString& name, const QByteArray& bytes)
{
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Outputs for GetParameters. They start as "keep", so a test can tell an output that was left
// alone from one that was set to an empty string. An object used for several calls still holds the
// values of the last one that resolved.
struct TParams {
    QString Host = QStringLiteral("keep"), Port = QStringLiteral("keep"), User = QStringLiteral("keep"),
            Password = QStringLiteral("keep"), Database = QStringLiteral("keep");
    bool Resolve(const TServers& s, const QString& nick)
    {
        return s.GetParameters(nick, Host, Port, User, Password, Database);
    }
    QStringList All() const { return {Host, Port, User, Password, Database}; }
};

// Starts each test without a registry left by an earlier one and with a new error queue, so that a
// test can expect its own first error at index 0.
class Registry : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetRegistryFiles();
        ErrorQueue = std::make_unique<TThreadSafeStringList>();
    }
};

TEST_F(Registry, GoldenBytesOfASmallRegistry)
{
    TServers s(ServersFile);
    // Servers, logins and databases are added out of order on purpose: db2.lab before alpha, root
    // before Anna, b_db before a_db. The expected bytes then show sorting on all three levels.
    s.Add(QStringLiteral("db2.lab"), QStringLiteral("3307"), QStringLiteral("bob"), QStringLiteral("x"), QString(),
          QStringLiteral("plates"));
    s.Add(QStringLiteral("alpha"), 0, QStringLiteral("root"), QString());
    s.Add(QStringLiteral("alpha"), QStringLiteral("0"), QStringLiteral("Anna"), QStringLiteral("a"), QString(),
          QStringLiteral("b_db"));
    s.Add(QStringLiteral("alpha"), QStringLiteral("0"), QStringLiteral("Anna"), QStringLiteral("a"), QString(),
          QStringLiteral("a_db"));
    s.SetSelected(QStringLiteral("/alpha/Anna/a_db"));

    // "a" scrambles to 5B, "x" to 42 (see test_DNS).
    const QByteArray expected = I32(1) + U16(QStringLiteral("/alpha/Anna/a_db")) +
                                List({QStringLiteral("alpha=0"), QStringLiteral("db2.lab=3307")}) + I32(2) +
                                // alpha: Anna before root, each with its database list
                                List({QStringLiteral("Anna=5B"), QStringLiteral("root=")}) + I32(2) +
                                List({QStringLiteral("a_db"), QStringLiteral("b_db")}) + List({}) +
                                // db2.lab
                                List({QStringLiteral("bob=42")}) + I32(1) + List({QStringLiteral("plates")});
    EXPECT_EQ(Saved(s).toHex(), expected.toHex());
    // The test never calls a save itself, so the file can match only because Add and SetSelected
    // write it.
    EXPECT_EQ(FileBytes(ServersFile).toHex(), expected.toHex());

    // The file holds passwords: private, and no temporary file is left behind.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(ServersFile).constData(), &st), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner and
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const QStringList files = QDir(SuiteDir).entryList(QDir::Files);
    // The filter matches part of a name, so a leftover whose name merely contains "Servers.dat"
    // would show up in the list too.
    EXPECT_EQ(files.filter(QStringLiteral("Servers.dat")), QStringList{"Servers.dat"});

    // Reading gives the same bytes back; a server without a login list keeps it absent.
    QBuffer b;
    b.setData(expected + QByteArray());
    b.open(QIODevice::ReadOnly);
    TServers t(ServersFile);
    t.LoadFromStream(b);
    EXPECT_EQ(Saved(t), expected);
    // The smallest registry with an absent login list: version, empty selection, one server "h"
    // with port 0, a server count of 1, the flag byte 0, and a login count of 0 so that no
    // database lists follow.
    const QByteArray bare = I32(1) + U16(QString()) + List({QStringLiteral("h=0")}) + I32(1) + NoList + I32(0);
    QBuffer c;
    c.setData(bare);
    c.open(QIODevice::ReadOnly);
    // The object still holds the two servers of the first load, so the comparison below also shows
    // that loading replaces the content instead of adding to it.
    t.LoadFromStream(c);
    EXPECT_EQ(Saved(t), bare);
}

TEST_F(Registry, AFileWrittenInAnotherOrderAttachesByPositionThenSorts)
{
    const QString zpw = ScramblePassword(QStringLiteral("zpw"));
    const QString apw = ScramblePassword(QStringLiteral("apw"));
    const QString bpw = ScramblePassword(QStringLiteral("bpw"));
    // The stream ties lists together by position: the first login list belongs to the first server
    // line, the first database list to the first login. A reader has to attach them before it
    // sorts; sorting the server lines first would hand zeta's login to alpha.
    const QByteArray unsorted = I32(1) + U16(QString()) +
                                List({QStringLiteral("zeta=0"), QStringLiteral("alpha=0")}) + I32(2) +
                                // zeta
                                List({QStringLiteral("zuser=") + zpw}) + I32(1) + List({QStringLiteral("zdb")}) +
                                // alpha: buser before auser, databases out of order
                                List({QStringLiteral("buser=") + bpw, QStringLiteral("auser=") + apw}) + I32(2) +
                                List({QStringLiteral("bdb2"), QStringLiteral("bdb1")}) + List({QStringLiteral("adb")});
    QBuffer b;
    b.setData(unsorted);
    b.open(QIODevice::ReadOnly);
    TServers s(ServersFile);
    s.LoadFromStream(b);

    TParams p;
    ASSERT_TRUE(p.Resolve(s, QStringLiteral("/zeta/zuser/zdb")));
    EXPECT_EQ(p.All(), (QStringList{"zeta", "0", "zuser", "zpw", "zdb"}));
    ASSERT_TRUE(p.Resolve(s, QStringLiteral("/alpha/auser/adb")));
    EXPECT_EQ(p.Password, QStringLiteral("apw"));
    ASSERT_TRUE(p.Resolve(s, QStringLiteral("/alpha/buser/bdb1")));
    EXPECT_EQ(p.Password, QStringLiteral("bpw"));
    // Each login is asked for under the other server, which would succeed if the lists had been
    // attached after sorting.
    EXPECT_FALSE(p.Resolve(s, QStringLiteral("/alpha/zuser")));
    EXPECT_FALSE(p.Resolve(s, QStringLiteral("/zeta/auser")));

    // Written back in sorted order.
    EXPECT_EQ(s.HostPortFull(0), QStringLiteral("alpha"));
    EXPECT_EQ(s.Hosts()[0].Users->at(0).User, QStringLiteral("auser"));
    // Index 1 is buser, which moved behind auser and took its own databases along, now sorted as
    // well.
    EXPECT_EQ(*s.Hosts()[0].Users->at(1).Databases, (QStringList{"bdb1", "bdb2"}));
}

TEST_F(Registry, GetParametersTableOfCases)
{
    TServers s(ServersFile);
    // The nickname "lab" goes in with the login, so the paths below can name this server by its
    // host, its first nickname and the later one.
    s.Add(QStringLiteral("db.example.org"), QStringLiteral("3306"), QStringLiteral("u1"), QStringLiteral("p1"),
          QStringLiteral("lab"), QStringLiteral("d1"));
    TDNS::AddRecord(QStringLiteral("db.example.org"), QStringLiteral("newlab")); // "lab" becomes the older nick
    s.Add(QStringLiteral("local"), QStringLiteral("0"), QStringLiteral("u0"), QStringLiteral("p0"));

    struct Case {
        // The expected values are read only for paths that resolve; for the others the outputs are
        // compared with a fresh TParams.
        const char* nick;
        bool resolves;
        QStringList expected; // host, port, user, password, database
    };
    const QStringList full{"db.example.org", "3306", "u1", "p1", "d1"};
    const Case cases[] = {
        {"/local", true, {"local", "0", "", "", ""}},
        {"/local:0", false, {}}, // port 0 has no suffix
        {"/local/u0", true, {"local", "0", "u0", "p0", ""}},
        {"/newlab:3306/u1/d1", true, full},         // current nickname
        {"/db.example.org:3306/u1/d1", true, full}, // the host itself
        {"/lab:3306/u1/d1", true, full},            // an older nickname, second pass
        {"/newlab:3306/u1", true, {"db.example.org", "3306", "u1", "p1", ""}},
        {"/newlab:3306", true, {"db.example.org", "3306", "", "", ""}},
        {"/newlab:3306/u1/d2", false, {}}, // database not listed for the login
        {"/newlab:3306/U1/d1", false, {}}, // letter case differs
        {"/NEWLAB:3306/u1", false, {}},
        {"/newlab/u1", false, {}}, // port missing
        {"newlab:3306/u1", false, {}},
        {"/newlab:3306/u1/", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        // A new object for each path, since values left by an earlier path that resolved would
        // spoil the check for untouched outputs.
        TParams p;
        EXPECT_EQ(p.Resolve(s, QString::fromLatin1(c.nick)), c.resolves) << c.nick;
        if (c.resolves)
            EXPECT_EQ(p.All(), c.expected) << c.nick;
        else
            EXPECT_EQ(p.All(), TParams().All()) << c.nick << ": outputs must stay untouched";
    }
    // MakeNick is static and knows no registry: it takes the nickname from TDNS and picks the
    // current one, "newlab", not the older "lab".
    EXPECT_EQ(TServers::MakeNick(QStringLiteral("db.example.org"), QStringLiteral("3306"), QStringLiteral("u1"),
                                 QStringLiteral("d1")),
              QStringLiteral("/newlab:3306/u1/d1"));
    // Without a user the path ends at the server, so the database "d" is dropped; port 0 adds no
    // suffix.
    EXPECT_EQ(TServers::MakeNick(QStringLiteral("local"), QStringLiteral("0"), QString(), QStringLiteral("d")),
              QStringLiteral("/local"));
    // The list holds paths down to a database. The login u0 on "local" has none and therefore does
    // not appear.
    EXPECT_EQ(s.GetNickList(), QStringList{"/newlab:3306/u1/d1"});
}

TEST_F(Registry, AddingALoginAgainReplacesThePasswordAndKeepsDatabases)
{
    TServers s(ServersFile);
    s.Add(QStringLiteral("h"), QStringLiteral("3306"), QStringLiteral("u"), QStringLiteral("old"), QString(),
          QStringLiteral("d1"));
    // Host and port match after trimming, and the user matches whatever its letter case, so this
    // finds the existing login. The stored spelling "u" stays, because the path below resolves
    // with it and paths are case sensitive. Passing no database leaves d1 in the list.
    s.Add(QStringLiteral(" h "), QStringLiteral(" 3306"), QStringLiteral("U"), QStringLiteral("new"));
    TParams p;
    ASSERT_TRUE(p.Resolve(s, QStringLiteral("/h:3306/u/d1")));
    EXPECT_EQ(p.Password, QStringLiteral("new"));
    ASSERT_EQ(s.Count(), 1);
    EXPECT_EQ(s.Hosts()[0].Users->size(), 1u);

    // With a user given, only that login goes and the server stays; without one, as further down,
    // the whole server is removed.
    s.Delete(QStringLiteral("h"), QStringLiteral("3306"), QStringLiteral("u"));
    EXPECT_FALSE(p.Resolve(s, QStringLiteral("/h:3306/u")));
    EXPECT_TRUE(p.Resolve(s, QStringLiteral("/h:3306")));
    s.Delete(QStringLiteral("h"), QStringLiteral("3306"));
    EXPECT_EQ(s.Count(), 0);
    // A second object reads the file to show that the deletions were written and did not just
    // change memory.
    TServers reread(ServersFile);
    reread.LoadFromFile(ServersFile);
    EXPECT_EQ(reread.Count(), 0);
}

TEST_F(Registry, TwoProgramsSharingTheFileKeepEachOthersServers)
{
    // Two objects on one file stand for two running programs. Neither loads the file explicitly,
    // so each has to take over the other's servers when it makes a change.
    TServers first(ServersFile);
    TServers second(ServersFile);
    first.Add(QStringLiteral("one"), 0, QStringLiteral("u"), QStringLiteral("p"));
    // The second object was created before "one" was written. If it saved just what it had in
    // memory, "one" would be lost; the same holds for "two" when the first object adds "three".
    second.Add(QStringLiteral("two"), 0, QStringLiteral("u"), QStringLiteral("p"));
    first.Add(QStringLiteral("three"), 0, QStringLiteral("u"), QStringLiteral("p"));

    TServers reader(ServersFile);
    reader.LoadFromFile(ServersFile);
    QStringList hosts;
    for (int i = 0; i < reader.Count(); ++i)
        hosts << reader.HostPortFull(i);
    EXPECT_EQ(hosts, (QStringList{"one", "three", "two"}));

    // The selection is this program's own; the server list is taken over.
    first.SetSelected(QStringLiteral("/one/u"));
    // The file now carries the first program's selection. Adding "four" takes over the three
    // servers in it, which makes four, but leaves this object's own selection empty.
    second.Add(QStringLiteral("four"), 0, QStringLiteral("u"), QStringLiteral("p"));
    EXPECT_EQ(second.Count(), 4);
    EXPECT_EQ(second.Selected(), QString());
}

TEST_F(Registry, SelectedIsAnnouncedAndSurvivesTheFile)
{
    TServers s(ServersFile);
    QStringList announced;
    QObject::connect(&s, &TServers::SelectedChanged, [&](const QString& nick) { announced << nick; });
    EXPECT_EQ(TServers::SelectionText(s.Selected()), QStringLiteral("Click to select database"));
    // The registry is empty here, so SetSelected stores and announces a path without checking that
    // it resolves.
    s.SetSelected(QStringLiteral("/h/u/d"));
    EXPECT_EQ(TServers::SelectionText(s.Selected()), QStringLiteral("/h/u/d"));
    // Clearing the selection is a change like the others and is announced with an empty string.
    s.SetSelected(QString());
    EXPECT_EQ(announced, (QStringList{QStringLiteral("/h/u/d"), QString()}));

    s.SetSelected(QStringLiteral("/x"));
    TServers reread(ServersFile);
    reread.LoadFromFile(ServersFile);
    EXPECT_EQ(reread.Selected(), QStringLiteral("/x"));
}

TEST_F(Registry, TreeFillerCopyAndDamagedFile)
{
    TServers s(ServersFile);
    s.Add(QStringLiteral("h"), QStringLiteral("0"), QStringLiteral("u"), QStringLiteral("p"), QString(),
          QStringLiteral("d"));
    s.Add(QStringLiteral("g"), QStringLiteral("33"), QStringLiteral("v"), QStringLiteral("p"));
    QStandardItemModel tree;
    s.FillTree(tree);
    ASSERT_EQ(tree.rowCount(), 2);
    // Rows follow the sorted order, not the order of adding: "g" comes first and shows its port,
    // while "h" with port 0 shows no suffix.
    EXPECT_EQ(tree.item(0)->text(), QStringLiteral("g:33"));
    EXPECT_EQ(tree.item(1)->child(0)->text(), QStringLiteral("u"));
    EXPECT_EQ(tree.item(1)->child(0)->child(0)->text(), QStringLiteral("d"));

    auto copy = s.CreateCopy();
    // The copy has its own servers in memory but writes to the same file. So s stays at two
    // servers while the file now holds three: g, h and z.
    copy->Add(QStringLiteral("z"), 0, QStringLiteral("u"), QStringLiteral("p"));
    EXPECT_EQ(s.Count(), 2);
    EXPECT_EQ(Saved(*copy).size() > Saved(s).size(), true);

    // A file cut short: the reading error is reported and what came before stays.
    const QByteArray whole = FileBytes(ServersFile);
    // The file ends with the empty database list of z's login, five bytes long. Cutting three
    // leaves its flag and one byte of the count, so the damage lies behind the last server and its
    // login.
    WriteFile(ServersFile, whole.left(whole.size() - 3));
    TServers damaged(ServersFile);
    // LoadFromFile puts the reading error into the queue and returns, whereas LoadFromStream
    // raises it to the caller.
    damaged.LoadFromFile(ServersFile);
    EXPECT_GT(ErrorQueue->Count(), 0);
    EXPECT_EQ(ErrorQueue->GetString(0), QStringLiteral("ERROR: Error reading \"Servers.dat\""));
    EXPECT_EQ(damaged.Count(), 3); // the copy saved its server to the same file
}

// What the registry tells its user.
struct TToldUi : TUiDelegate {
    // Keeps the messages in order, so a test can check both their number and their text.
    QStringList Told;
    void Inform(const QString& text) override { Told << text; }
};

// A registry file of several servers, logins and databases with a selection.
QByteArray SeveralServersFile()
{
    // The loops make 36 calls to Add, which merge into 4 servers with 3 logins each and 3
    // databases per login.
    TServers s(ServersFile);
    for (int h = 0; h < 4; ++h)
        for (int u = 0; u < 3; ++u)
            for (int d = 0; d < 3; ++d)
                s.Add(QStringLiteral("lab-server-%1.example.org").arg(h), QStringLiteral("3306"),
                      QStringLiteral("user%1").arg(u), QStringLiteral("password"), QString(),
                      QStringLiteral("plates_%1").arg(d));
    s.SetSelected(TServers::MakeNick(QStringLiteral("lab-server-1.example.org"), QStringLiteral("3306"),
                                     QStringLiteral("user1"), QStringLiteral("plates_2")));
    return FileBytes(ServersFile);
}

// Random bytes after a version and the length of a selection, so that a
// reader taking what came before the damage takes random text as the selection.
QByteArray RandomRegistryBytes()
{
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(58);
    // A selection length of 12 takes the first 24 random bytes as its text; the server list is
    // then read from random bytes.
    QByteArray b = I32(1) + I32(12);
    for (int i = 0; i < 2000; ++i)
        b += static_cast<char>(random() & 0xFF);
    return b;
}

QString KeptText(const QString& copy)
{
    return QStringLiteral("The damaged \"Servers.dat\" was kept as \"%1\" before it was written again.").arg(copy);
}

TEST_F(Registry, ADamagedFileIsToldChoosesNothingAndIsKeptBeforeItIsWrittenOver)
{
    const QByteArray whole = SeveralServersFile();
    // Makes sure that half of the file still reaches well past the selection, so the cut falls
    // among the servers.
    ASSERT_GT(whole.size(), 1000);
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"cut short", whole.left(whole.size() / 2)},
        {"random bytes", RandomRegistryBytes()},
    };
    const QString copy1 = SuiteDir + QStringLiteral("Servers-damaged-1.dat");
    const QString copy2 = SuiteDir + QStringLiteral("Servers-damaged-2.dat");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Both cases expect the copies to be numbered from 1 and the second copy not to exist at
        // first, so the reset between them has to clear the copies of the case before.
        ResetRegistryFiles();
        WriteFile(ServersFile, k.bytes);
        TToldUi ui;
        InitializeMysqlCustom(ui);
        EXPECT_EQ(ui.Told, QStringList{QStringLiteral("Error reading \"Servers.dat\"")});
        // In the shortened file the selection stands whole before the cut, yet it is not taken
        // over: a file that fails to read selects nothing.
        EXPECT_EQ(Servers->Selected(), QString());
        // Loading leaves the damaged bytes in place; they are set aside at the first change, not
        // at start-up.
        EXPECT_EQ(FileBytes(ServersFile), k.bytes);

        // The first change keeps the damaged file beside the new one and says so.
        Servers->SetSelected(QStringLiteral("/h/u/d"));
        EXPECT_EQ(FileBytes(copy1), k.bytes);
        // Qt reports the rights of the owner and those of the current user separately. Together
        // these four flags are mode 0600 as its owner sees it.
        EXPECT_EQ(QFile::permissions(copy1), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ReadUser | QFileDevice::WriteUser);
        ASSERT_EQ(ui.Told.size(), 2);
        EXPECT_EQ(ui.Told[1], KeptText(copy1));
        TServers reread(ServersFile);
        reread.LoadFromFile(ServersFile);
        EXPECT_EQ(reread.Selected(), QStringLiteral("/h/u/d"));

        // A sound file is written over without a copy.
        Servers->Add(QStringLiteral("h2"), 0, QStringLiteral("u"), QStringLiteral("p"));
        EXPECT_FALSE(QFile::exists(copy2));
        EXPECT_EQ(ui.Told.size(), 2);

        // Damage another program leaves while this one runs is kept too.
        WriteFile(ServersFile, k.bytes);
        // Adding a server reads the file again to merge the changes of others, and that is where
        // the new damage is found. The copy takes the next free number, so the first one is not
        // overwritten.
        Servers->Add(QStringLiteral("h3"), 0, QStringLiteral("u"), QStringLiteral("p"));
        EXPECT_EQ(FileBytes(copy2), k.bytes);
        ASSERT_EQ(ui.Told.size(), 3);
        EXPECT_EQ(ui.Told[2], KeptText(copy2));
        EXPECT_EQ(FileBytes(copy1), k.bytes);
        // The registry outlives this pass of the loop but ui does not, so it must be given another
        // delegate before ui is destroyed.
        Servers->SetUi(TUiDelegate::Silent());
    }
}

TEST_F(Registry, AFileCutInsideALoginListKeepsOnlyTheLinesReadWhole)
{
    // One server with three logins, each with a database.
    const QStringList users = {QStringLiteral("ann=") + ScramblePassword(QStringLiteral("ann-secret")),
                               QStringLiteral("bob=") + ScramblePassword(QStringLiteral("bob-secret")),
                               QStringLiteral("cy=") + ScramblePassword(QStringLiteral("cy-secret"))};
    const QByteArray head = I32(1) + U16(QString()) + List({QStringLiteral("h=0")}) + I32(1);
    const QByteArray whole = head + List(users) + I32(3) + List({QStringLiteral("d1")}) +
                             List({QStringLiteral("d2")}) + List({QStringLiteral("d3")});
    // Offsets are counted from the start of the file. The head is 4 bytes of version, 4 of empty
    // selection, 15 of server list and 4 of server count, so the login list starts at 27.
    const int list = static_cast<int>(head.size());
    // Skips the list's flag byte, its four-byte count and the whole first line, which leads to the
    // length prefix of bob's line.
    const int bob = list + 1 + 4 + static_cast<int>(U16(users[0]).size());
    const int cy = bob + static_cast<int>(U16(users[1]).size());
    const struct {
        const char* where;
        // The number of bytes kept. In the table, 4 steps over a line's length and each character
        // counts 2, so bob + 4 + 2 * 2 keeps "bo", and cy + 4 + 2 * 5 keeps "cy=" with two
        // characters of the password.
        int at;
        QStringList logins;
    } cases[] = {
        {"inside the login count", list + 3, {}},
        {"before a line's length", bob, {"ann"}},
        {"inside a line's length", bob + 2, {"ann"}},
        {"after a line's length", bob + 4, {"ann"}},
        {"inside a user name", bob + 4 + 2 * 2, {"ann"}},
        {"inside a password", bob + 4 + 2 * (static_cast<int>(users[1].size()) - 3), {"ann"}},
        {"inside the last line", cy + 4 + 2 * 5, {"ann", "bob"}},
        {"after the list", cy + static_cast<int>(U16(users[2]).size()), {"ann", "bob", "cy"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        ResetRegistryFiles();
        WriteFile(ServersFile, whole.left(c.at));
        TServers read(ServersFile);
        read.LoadFromFile(ServersFile);
        // Written back (its damaged copy kept first), then read by another program.
        read.SetSelected(QStringLiteral("/h/ann"));
        TServers reread(ServersFile);
        reread.LoadFromFile(ServersFile);
        for (const TServers* r : {&read, &reread}) {
            QStandardItemModel tree;
            r->FillTree(tree);
            // The server line was read whole in each case, so the server stays even when none of
            // its logins did.
            ASSERT_EQ(tree.rowCount(), 1);
            QStringList logins;
            for (int i = 0; i < tree.item(0)->rowCount(); ++i)
                logins << tree.item(0)->child(i)->text();
            EXPECT_EQ(logins, c.logins);
            // Every login kept has its whole password.
            for (const QString& login : logins) {
                TParams p;
                ASSERT_TRUE(p.Resolve(*r, QStringLiteral("/h/") + login));
                // A line cut inside its password would still split into a user and a password, and
                // the login would look valid. Comparing the full text catches a shortened
                // password.
                EXPECT_EQ(p.Password, login + QStringLiteral("-secret"));
            }
        }
    }
}

TEST_F(Registry, DamagedStreamsRaiseAndNeverAllocateFromCounts)
{
    // The two huge counts are 2147483647 lines in a stream of 15 bytes and as many servers in one
    // of 27. A reader that reserved memory by the count would ask for gigabytes before it noticed
    // the end of the data.
    struct Case {
        QByteArray data;
        bool raises;
    };
    const Case cases[] = {
        {QByteArray(), true},
        // a server list claiming 2^31-1 lines in a few bytes
        {I32(1) + U16(QStringLiteral("x")) + QByteArray("\x01", 1) + I32(0x7FFFFFFF), true},
        // a server count far beyond the data
        {I32(1) + U16(QString()) + List({QStringLiteral("h=0")}) + I32(0x7FFFFFFF), true},
        // a negative login count reads no database lists
        {I32(1) + U16(QString()) + List({QStringLiteral("h=0")}) + I32(1) + List({}) + I32(-5), false},
    };
    for (const Case& c : cases) {
        QBuffer b;
        b.setData(c.data);
        b.open(QIODevice::ReadOnly);
        TServers s(ServersFile);
        if (c.raises)
            EXPECT_THROW(s.LoadFromStream(b), Exception) << c.data.toHex().constData();
        else
            EXPECT_NO_THROW(s.LoadFromStream(b)) << c.data.toHex().constData();
        // At most the one server "h" whose line was complete may remain; the claimed count must
        // not show in the registry.
        EXPECT_LE(s.Count(), 1);
    }
}

// ---------------------------------------------------------------- migration

QByteArray LegacyWithoutPorts(int selected)
{
    // An entry is spread over five parallel lists and held together by its index: entry 1 is
    // "two", h2, u2, pä2 and d2. The selected index comes first.
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    WriteInt32(b, selected);
    WriteAnsiStringList(b, {QStringLiteral("one"), QStringLiteral("two")});
    WriteAnsiStringList(b, {QStringLiteral("h1"), QStringLiteral("h2")});
    WriteAnsiStringList(b, {QStringLiteral("u1"), QStringLiteral("u2")});
    WriteAnsiStringList(b, {QStringLiteral("p1"), QStringLiteral("pä2")});
    WriteAnsiStringList(b, {QStringLiteral("d1"), QStringLiteral("d2")});
    return b.data();
}

class Migration : public Registry {
protected:
    // Google Test runs this even when an assertion ended the test early, so neither a legacy file
    // nor the connection name in the shared settings reaches a later test.
    void TearDown() override
    {
        QFile::remove(ExeDir + QStringLiteral("ServerCache.bin"));
        QFile::remove(DataDir + QStringLiteral("ServerCache.bin"));
        MainIni->DeleteKey(QStringLiteral("Main"), QStringLiteral("DBConnection"));
    }
};

TEST_F(Migration, StartUpWithOnlyTheLegacyFileBesideTheProgram)
{
    TConnectionList legacy;
    legacy.NickList = {QStringLiteral("one"), QStringLiteral("two")};
    legacy.HostList = {QStringLiteral("h1"), QStringLiteral("h2")};
    legacy.UserList = {QStringLiteral("u1"), QStringLiteral("u2")};
    legacy.PasswordList = {QStringLiteral("p1"), QStringLiteral("p2")};
    legacy.DataBaseList = {QStringLiteral("d1"), QStringLiteral("d2")};
    legacy.PortList = {3307, 0};
    legacy.SetItemIndex(1);
    legacy.SaveToFile(ExeDir + QStringLiteral("ServerCache.bin"));
    // Drops the registry so that the start-up below has to build a new one from the files it
    // finds.
    Servers.reset();
    ASSERT_FALSE(QFile::exists(ServersFile));

    InitializeMysqlCustom();
    ASSERT_TRUE(Servers);
    ASSERT_TRUE(QFile::exists(ServersFile));
    TServers reread(ServersFile);
    reread.LoadFromFile(ServersFile);
    // The selection names the selected entry's database, and it resolves.
    EXPECT_EQ(reread.Selected(), QStringLiteral("/h2/u2/d2"));
    TParams p;
    ASSERT_TRUE(p.Resolve(reread, reread.Selected()));
    EXPECT_EQ(p.All(), (QStringList{"h2", "0", "u2", "p2", "d2"}));
    ASSERT_TRUE(p.Resolve(reread, QStringLiteral("/h1:3307/u1")));
    EXPECT_EQ(p.Password, QStringLiteral("p1"));
    // Databases of other entries are not carried over.
    EXPECT_FALSE(p.Resolve(reread, QStringLiteral("/h1:3307/u1/d1")));

    // Only once: a registry that exists is loaded, the legacy file ignored.
    reread.Delete(QStringLiteral("h1"), QStringLiteral("3307"));
    // The legacy file still lists two entries. Migrating it again would bring h1 back and make the
    // count 2.
    InitializeMysqlCustom();
    EXPECT_EQ(Servers->Count(), 1);
}

TEST_F(Migration, LegacyFileWithoutPortsAndSelectionFromSettings)
{
    WriteFile(DataDir + QStringLiteral("ServerCache.bin"), LegacyWithoutPorts(7)); // index out of range
    // Index 7 does not fit two entries, so the list falls back to the connection name in the
    // settings; "two" is found at index 1.
    MainIni->WriteString(QStringLiteral("Main"), QStringLiteral("DBConnection"), QStringLiteral("two"));
    TConnectionList list;
    list.LoadFromFile(DataDir + QStringLiteral("ServerCache.bin"));
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.ItemIndex(), 1);
    // Without a port list each entry gets port 0, which is why the paths below carry no port.
    EXPECT_EQ(list.Port(0), 0);
    EXPECT_EQ(list.Password(1), QStringLiteral("pä2"));

    TServers s(ServersFile);
    s.Migrate(list);
    EXPECT_EQ(s.Selected(), QStringLiteral("/h2/u2/d2"));
    TParams p;
    ASSERT_TRUE(p.Resolve(s, QStringLiteral("/h1/u1")));
    EXPECT_EQ(p.Password, QStringLiteral("p1"));
    ASSERT_TRUE(p.Resolve(s, QStringLiteral("/h2/u2/d2")));
    EXPECT_EQ(p.Password, QStringLiteral("pä2"));
}

QByteArray LegacyWithPorts(int selected)
{
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    // The ports come after everything else, so the older layout is an exact beginning of this one.
    WriteIntList(b, {3307, 3308});
    return LegacyWithoutPorts(selected) + b.data();
}

// Every login of the registry as "host:port user password".
QStringList Logins(const TServers& s)
{
    QStringList all;
    // The lines follow the registry's order and show the passwords unscrambled, so they can be
    // compared with the legacy entries directly.
    for (int n = 0; n < s.Count(); ++n)
        for (const TServers::TLogin& l : s.Logins(n))
            all.append(l.Host + QLatin1Char(':') + l.Port + QLatin1Char(' ') + l.User + QLatin1Char(' ') + l.Password);
    return all;
}

TEST_F(Migration, DamagedLegacyFileMigratesOnlyCompleteEntries)
{
    const QByteArray noPorts = LegacyWithoutPorts(0);
    const QByteArray ports = LegacyWithPorts(0);
    // Steps back from the text "p1" over its four-byte length and the list's four-byte count.
    const qsizetype passwords = noPorts.indexOf("p1") - 4 - 4; // the password list's count
    const qsizetype databases = noPorts.indexOf("d1") - 4 - 4;
    struct Case {
        const char* what;
        QByteArray bytes;
        int nicks;             // lines the list keeps
        QString firstPassword; // what the list read of it
        QStringList logins;    // migrated
        QString selected;
    };
    // A file that ends exactly where the ports would begin counts as whole and gets port 0. One
    // that ends earlier migrates nothing, even if the first password was read. One that ends among
    // the ports migrates the entries whose port is complete.
    const Case cases[] = {
        {"whole, with ports", ports, 2, "p1", {"h1:3307 u1 p1", "h2:3308 u2 p\u00e42"}, "/h1:3307/u1/d1"},
        {"whole, without ports", noPorts, 2, "p1", {"h1:0 u1 p1", "h2:0 u2 p\u00e42"}, "/h1/u1/d1"},
        {"in the password count", noPorts.left(passwords + 2), 2, "", {}, ""},
        {"inside the first password", noPorts.left(noPorts.indexOf("p1") + 1), 2, "", {}, ""},
        {"after the first password", noPorts.left(noPorts.indexOf("p1") + 2 + 2), 2, "p1", {}, ""},
        {"inside the databases", noPorts.left(databases + 4 + 4 + 2 + 3), 2, "p1", {}, ""},
        {"inside the second port", ports.left(ports.size() - 2), 2, "p1", {"h1:3307 u1 p1"}, "/h1:3307/u1/d1"},
        {"inside the first port", ports.left(noPorts.size() + 4 + 2), 2, "p1", {}, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        QBuffer b;
        b.setData(k.bytes);
        b.open(QIODevice::ReadOnly);
        TConnectionList list;
        // Unlike the registry's LoadFromStream, this one does not raise on a stream cut short, so
        // the list can be inspected afterwards.
        list.LoadFromStream(b);
        // What was read before the damage is kept.
        EXPECT_EQ(list.Count(), k.nicks);
        // The cuts all lie behind the user list, so both users are there in each case.
        EXPECT_EQ(list.User(1), QStringLiteral("u2"));
        EXPECT_EQ(list.Password(0), k.firstPassword);
        EXPECT_EQ(list.ItemIndex(), 0);

        // Migrating writes the registry file. Without removing it, the servers of the case before
        // could be merged into this one.
        QFile::remove(ServersFile);
        TServers s(ServersFile);
        s.Migrate(list);
        EXPECT_EQ(Logins(s), k.logins);
        // Entry 0 is the selected one, so the selection is empty exactly in the cases where that
        // entry was not complete enough to migrate.
        EXPECT_EQ(s.Selected(), k.selected);
    }
}

} // namespace
