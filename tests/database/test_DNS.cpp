// Password scrambling and host nicknames in "hosts.txt".
#include "support/DbTestSupport.h"

#include "database/DNS.h"
#include "database/MysqlCustom.h"
#include "runtime/Settings.h"

#include <QFile>
#include <gtest/gtest.h>

#include <random>

namespace {

// One row of the pinned table. Both members are plain C strings, so a byte array with a NUL inside
// could not be listed here: it would end at the NUL.
struct ScrambleCase {
    const char* plain; // UTF-8
    const char* scrambled;
};

// Pinned values: every program sharing "Servers.dat" must produce these.
const ScrambleCase kScrambles[] = {
    {"secret", "497273B2356A"},
    {"\xC3\xA4\xE2\x82\xAC", "F9A5BA0200"}, // "ä€": five UTF-8 bytes
    {"", ""},
    {"a", "5B"},
    {"P@ss w0rd!", "6AF38F85C38164359B2B"},
};

TEST(Scramble, TableOfPinnedValuesRoundTrips)
{
    // Both directions are checked against the constants, not just against each other. A change
    // made alike to scrambling and unscrambling would still round-trip, but it would make stored
    // passwords unreadable elsewhere.
    for (const ScrambleCase& c : kScrambles) {
        const QString plain = QString::fromUtf8(c.plain);
        EXPECT_EQ(ScramblePassword(plain), QLatin1String(c.scrambled)) << c.plain;
        EXPECT_EQ(UnscramblePassword(QLatin1String(c.scrambled)), plain) << c.plain;
        // The length follows the UTF-8 bytes, not the characters: "ä€" is two characters but five
        // bytes, so ten hex digits.
        EXPECT_EQ(ScramblePassword(plain).size(), plain.toUtf8().size() * 2);
    }
}

TEST(Scramble, LowerCaseOddDigitAndNonHex)
{
    // Hex digits are written in upper case but read in either case.
    EXPECT_EQ(UnscramblePassword(QStringLiteral("497273b2356a")), QStringLiteral("secret"));
    // A single trailing digit is ignored.
    EXPECT_EQ(UnscramblePassword(QStringLiteral("497273B2356A7")), QStringLiteral("secret"));
    // Any pair that is not hex empties the result, wherever it is.
    EXPECT_EQ(UnscramblePassword(QStringLiteral("4972G3B2356A")), QString());
    // The last pair here is "6" and a blank. A number parser that skips blanks would take it for
    // 6, so the digits have to be checked one by one.
    EXPECT_EQ(UnscramblePassword(QStringLiteral("497273B2356 ")), QString());
    // A sign is refused for the same reason: a general number parser would read "+1" as 1.
    EXPECT_EQ(UnscramblePassword(QStringLiteral("+1")), QString());
}

TEST(Scramble, EveryByteValueAndLongTextsRoundTrip)
{
    // Long texts drive the running key through many values: the key update
    // must stay within 16 bits.
    QString all;
    // Steps of 7 from 1 to 0x7FD give 293 characters, 19 of one UTF-8 byte and 274 of two, which
    // makes 567 bytes. Starting at 1 keeps NUL out.
    for (int c = 1; c < 0x800; c += 7)
        all += QChar(c);
    // This character is a surrogate pair in the QString and four bytes in UTF-8, so it breaks if
    // the text is scrambled one QChar at a time.
    all += QStringLiteral("\U0001F600 end");
    EXPECT_EQ(UnscramblePassword(ScramblePassword(all)), all);
    // The start key is not part of the scrambled text, so both calls must be given the same one.
    // The values are the two ends of the 16-bit range and its top bit alone.
    for (uint16_t key : {uint16_t(0), uint16_t(0xFFFF), uint16_t(0x8000)})
        EXPECT_EQ(UnscramblePassword(ScramblePassword(all, key), key), all);
}

class Hosts : public ::testing::Test {
protected:
    // Tests here compare the whole file or expect none, so nothing may be left over from the test
    // before.
    void SetUp() override { ResetRegistryFiles(); }
    static QByteArray FileBytes(const QString& name = HostsFile)
    {
        // A missing file and an empty one both give an empty array. A test that must tell them
        // apart asks QFile::exists.
        QFile f(name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

TEST_F(Hosts, AddRecordPutsTheNewNicknameFirstAndKeepsOldOnes)
{
    TDNS::AddRecord(QStringLiteral("db.example.org"), QStringLiteral("lab"));
    // The host is looked up without regard to case, though the file keeps the spelling it was
    // added with.
    EXPECT_EQ(TDNS::GetNick(QStringLiteral("DB.example.org")), QStringLiteral("lab"));
    const QByteArray once = FileBytes();
    // The current nickname again changes nothing.
    TDNS::AddRecord(QStringLiteral(" db.example.org "), QStringLiteral("lab"));
    // Comparing the bytes also shows that the blanks around the host were trimmed: otherwise a
    // second line would have appeared.
    EXPECT_EQ(FileBytes(), once);

    TDNS::AddRecord(QStringLiteral("db.example.org"), QStringLiteral("lab2"));
    EXPECT_EQ(TDNS::GetNick(QStringLiteral("db.example.org")), QStringLiteral("lab2"));
    // The order of the lines is the order of preference: GetNick answers the first name for the
    // host, while GetHost still finds the host by an older one.
    EXPECT_EQ(TDNS::GetNames(QStringLiteral("db.example.org")), (QStringList{"lab2", "lab"}));
    EXPECT_EQ(TDNS::GetHost(QStringLiteral("LAB")), QStringLiteral("db.example.org"));
    EXPECT_EQ(FileBytes(), QByteArray("db.example.org=lab2\r\ndb.example.org=lab\r\n"));

    // Re-adding an older nickname moves it to the front instead of doubling it.
    TDNS::AddRecord(QStringLiteral("db.example.org"), QStringLiteral("lab"));
    EXPECT_EQ(TDNS::GetNames(QStringLiteral("db.example.org")), (QStringList{"lab", "lab2"}));
}

TEST_F(Hosts, BlankAndSelfNicknamesAndUnknownHosts)
{
    TDNS::AddRecord(QString(), QStringLiteral("x"));
    TDNS::AddRecord(QStringLiteral("plain.host"), QString());          // nick = host: nothing
    TDNS::AddRecord(QStringLiteral("plain.host"), QStringLiteral("PLAIN.HOST"));
    // None of the three calls had anything to record, so the file was not even created.
    EXPECT_FALSE(QFile::exists(HostsFile));
    // The two lookups fail differently: an unknown host is its own nickname, but an unknown
    // nickname gives an empty host.
    EXPECT_EQ(TDNS::GetNick(QStringLiteral("plain.host")), QStringLiteral("plain.host"));
    EXPECT_EQ(TDNS::GetHost(QStringLiteral("nobody")), QString());
    EXPECT_TRUE(TDNS::GetNames(QStringLiteral("plain.host")).isEmpty());
}

TEST_F(Hosts, DeleteByNickOrHost)
{
    TDNS::AddRecord(QStringLiteral("a.host"), QStringLiteral("a1"));
    TDNS::AddRecord(QStringLiteral("a.host"), QStringLiteral("a2"));
    TDNS::AddRecord(QStringLiteral("b.host"), QStringLiteral("b1"));
    // A nickname removes its own line alone, so a2 stays. The host name further down matches by
    // the other side of the line.
    TDNS::Delete(QStringLiteral("A1"));
    EXPECT_EQ(TDNS::GetNames(QStringLiteral("a.host")), QStringList{"a2"});
    TDNS::Delete(QStringLiteral("B.HOST"));
    EXPECT_EQ(TDNS::GetNick(QStringLiteral("b.host")), QStringLiteral("b.host"));
    EXPECT_EQ(TDNS::GetNick(QStringLiteral("a.host")), QStringLiteral("a2"));
}

TEST_F(Hosts, ReadsAnsiAndUtf8WithBomAndKeepsTheEncoding)
{
    {
        // The block closes the file before TDNS reads it; until then the bytes could still sit in
        // the buffer of QFile.
        QFile f(HostsFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("m\xFCnchen.host=M\xFCnchen\n"); // Windows-1252, LF only
    }
    EXPECT_EQ(TDNS::GetNick(QStringLiteral("münchen.host")), QStringLiteral("München"));
    {
        QFile f(HostsFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("\xEF\xBB\xBFk\xC3\xB6ln.host=K\xC3\xB6ln\r\n");
    }
    EXPECT_EQ(TDNS::GetNick(QStringLiteral("köln.host")), QStringLiteral("Köln"));
    TDNS::AddRecord(QStringLiteral("köln.host"), QStringLiteral("Cologne"));
    // The added line is UTF-8 like the rest and goes in after the byte order mark, which stays at
    // the start and is not repeated.
    EXPECT_EQ(FileBytes(), QByteArray("\xEF\xBB\xBFk\xC3\xB6ln.host=Cologne\r\nk\xC3\xB6ln.host=K\xC3\xB6ln\r\n"));
}

void WriteHosts(const QByteArray& bytes)
{
    QFile f(HostsFile);
    // A failed ASSERT leaves this helper only; the calling test carries on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// What the registry tells its user at start-up.
struct TToldUi : TUiDelegate {
    QStringList Told;
    void Inform(const QString& text) override { Told << text; }
};

TEST_F(Hosts, AnEmptyOrDamagedFileIsToldAndKeptBeforeItIsWrittenOver)
{
    const QString error = QStringLiteral("Error reading \"hosts.txt\"");
    QByteArray random;
    // The fixed seed gives the same 500 bytes on each run, so a failure can be repeated.
    std::mt19937 gen(58);
    for (int i = 0; i < 500; ++i)
        random += static_cast<char>(gen() & 0xFF);
    struct Case {
        const char* what;
        // Null and empty differ here: QByteArray() is null and means no file, while "" is empty
        // but not null and means a file of no bytes.
        QByteArray bytes; // nothing: no file
        bool damaged;
    };
    const Case cases[] = {
        {"no file", QByteArray(), false},
        {"sound, Windows-1252", "a.host=a\r\nb.host=b\r\n", false},
        {"sound, UTF-8 with a blank line", "\xEF\xBB\xBF" "a.host=\xC3\xA4\r\n\r\nb.host=b", false},
        {"empty", "", true},
        {"random bytes", random, true},
        {"cut inside a host", "a.host=a\r\nb.ho", true},
        {"UTF-8 that is none", "\xEF\xBB\xBF" "a.host=\xC3\r\n", true},
        {"a NUL", QByteArray("a.host=a\0\0\0", 11), true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ResetRegistryFiles();
        if (k.bytes.isNull())
            ASSERT_FALSE(QFile::exists(HostsFile));
        else
            WriteHosts(k.bytes);
        EXPECT_EQ(TDNS::Damage(), k.damaged ? error : QString());

        TToldUi ui;
        InitializeMysqlCustom(ui);
        EXPECT_EQ(ui.Told, k.damaged ? QStringList{error} : QStringList());
        // The registry outlives this round but ui does not, so the delegate is replaced before ui
        // goes out of scope.
        Servers->SetUi(TUiDelegate::Silent());

        // A change keeps what there was to keep.
        const QString copy = TDNS::AddRecord(QStringLiteral("c.host"), QStringLiteral("c"));
        // An empty file counts as damaged, yet holds nothing worth a copy.
        const bool kept = k.damaged && !k.bytes.isEmpty();
        EXPECT_EQ(copy, kept ? SuiteDir + QStringLiteral("hosts-damaged-1.txt") : QString());
        if (kept) {
            EXPECT_EQ(FileBytes(copy), k.bytes);
        }
        EXPECT_EQ(TDNS::GetNick(QStringLiteral("c.host")), QStringLiteral("c"));
        // What is written again reads whole: no second copy.
        EXPECT_EQ(TDNS::Damage(), QString());
        EXPECT_TRUE(TDNS::AddRecord(QStringLiteral("c.host"), QStringLiteral("c2")).isEmpty());
    }
}

TEST_F(Hosts, RemovingTheLastNicknameLeavesNoEmptyFile)
{
    TDNS::AddRecord(QStringLiteral("a.host"), QStringLiteral("a1"));
    EXPECT_TRUE(TDNS::Delete(QStringLiteral("a1")).isEmpty());
    // An empty file would be reported as damaged at the next start, so the file has to go with its
    // last line.
    EXPECT_FALSE(QFile::exists(HostsFile));
    EXPECT_EQ(TDNS::Damage(), QString());
}

} // namespace
