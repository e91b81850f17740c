/*
 * Checks feature identifiers, the stream forms of records and lists, extractor parameters, and the
 * global registries of filters and extractors. The small extractor classes give results that can
 * be added up by hand, so a sum shows which items ran and with which parameters. An extractor's
 * values become parameter bytes, travel in a record inside a list, and are later matched to a
 * registry item by identifier. Tests that use the registries share a fixture that creates them
 * before each test and finalizes them afterwards. Older stream versions are put together byte by
 * byte or by trimming a newer form.
 */
#include "platedata/FeatureBase.h"

#include "platedata/UTolvBitmap.h"
#include "runtime/Exception.h"
#include "runtime/IniFile.h"
#include "runtime/Streamtools.h"
#include "support/TempDir.h"

#include <QBuffer>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Takes int so that values such as 0xff can be listed without a narrowing error; only the low
// eight bits are kept.
QByteArray Bytes(std::initializer_list<int> b)
{
    QByteArray a;
    for (int v : b)
        a.append(static_cast<char>(v));
    return a;
}

// QBuffer writes straight into the array, so the bytes are complete as soon as the callback
// returns.
template <typename F>
QByteArray Written(F write)
{
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    write(buf);
    return bytes;
}

// A filter that adds a constant to every pixel.
class TAddFilter : public TFeatureExtractor {
public:
    // The true passed to the base makes this a filter; the extractors below pass false. Among
    // other things this selects the prefix of the ini section.
    TAddFilter(const QString& id, int add) : TFeatureExtractor(true), fID(FeatureIDFromText(id)), fAdd(add) {}
    uint64_t FeatureID() const override { return fID; }
    // Works in place on a square image of Width() pixels a side. The cast wraps at 256, so 254 + 4
    // would give 2.
    void Filter(uint8_t* M) const override
    {
        for (int i = 0; i < Width() * Width(); ++i)
            M[i] = static_cast<uint8_t>(M[i] + fAdd);
    }

private:
    uint64_t fID;
    int fAdd;
};

// An extractor with one parameter of each type, bounds on the numbers and a
// value list on the text; it yields the pixel sum and the parameters.
class TTestExtractor : public TFeatureExtractor {
public:
    explicit TTestExtractor(const QString& id = "TestExtr") : TFeatureExtractor(false), fID(FeatureIDFromText(id)) {}
    uint64_t FeatureID() const override { return fID; }
    QString FeatureName() const override { return fID == FeatureIDFromText("TestExtr") ? "Test extractor" : QString(); }
    // Has to equal the number of values that Extraction stores: the pixel sum, Count and Scale.
    int ExpectedSize() const override { return 3; }
    int ParCount() const override { return 4; }
    QString ParName(int n) const override
    {
        static const char* names[] = {"Flag", "Count", "Scale", "Mode"};
        return names[n];
    }
    TParType ParType(int n) const override
    {
        static const TParType types[] = {ptBoolean, ptInteger, ptSingle, ptString};
        return types[n];
    }
    // An invalid QVariant means "no bound", which holds for the flag and the text.
    QVariant ParMin(int n) const override { return n == 1 ? QVariant(1) : n == 2 ? QVariant(0.5) : QVariant(); }
    QVariant ParMax(int n) const override { return n == 1 ? QVariant(100) : n == 2 ? QVariant(2.5) : QVariant(); }
    // Having no list (nullopt) leaves the value free, which is not the same as an empty list.
    std::optional<QStringList> ParValueList(int n) const override
    {
        if (n == 3)
            return QStringList{"low", "mid", "high"};
        return std::nullopt;
    }
    // Reads the parameters through GetParValue, so the result shows the values in force during the
    // run.
    void Extraction(const uint8_t* M, TFeatureData& Data) const override
    {
        double sum = 0;
        for (int i = 0; i < Width() * Width(); ++i)
            sum += M[i];
        Data.Data = {sum, GetParValue(1).toDouble(), GetParValue(2).toDouble()};
    }

private:
    uint64_t fID;
};

// One integer parameter kept in the base storage, with an optional value list.
class TIntExtractor : public TFeatureExtractor {
public:
    // The separate flag allows three cases: no list, an empty list and a filled one. An empty
    // fValues alone could not tell the first two apart.
    explicit TIntExtractor(const QString& id, QStringList values = {}, bool useList = false)
        : TFeatureExtractor(false), fID(FeatureIDFromText(id)), fValues(std::move(values)), fUseList(useList)
    {
    }
    uint64_t FeatureID() const override { return fID; }
    int ParCount() const override { return 1; }
    std::optional<QStringList> ParValueList(int) const override
    {
        if (!fUseList)
            return std::nullopt;
        return fValues;
    }
    // Hands the parameter out as the only feature value, which makes a changed setting visible in
    // the result.
    void Extraction(const uint8_t*, TFeatureData& Data) const override { Data.Data = {GetParValue(0).toDouble()}; }

private:
    uint64_t fID;
    QStringList fValues;
    bool fUseList;
};

// Two integer parameters, "Low" and "High", in the base storage; a "High"
// above 100 is refused.
class TPickyExtractor : public TFeatureExtractor {
public:
    explicit TPickyExtractor(const QString& id) : TFeatureExtractor(false), fID(FeatureIDFromText(id)) {}
    uint64_t FeatureID() const override { return fID; }
    int ParCount() const override { return 2; }
    QString ParName(int n) const override { return n == 0 ? "Low" : "High"; }
    // An empty text accepts the value; any other text refuses it and becomes the message the
    // caller sees. The limit itself passes: 100 is accepted and 101 refused.
    QString ParRefusal(int n, const QVariant& Value) const override
    {
        if (n == 1 && Value.toInt() > 100)
            return QStringLiteral("\"High\" is %1; at most 100 is allowed").arg(Value.toInt());
        return QString();
    }
    void Extraction(const uint8_t*, TFeatureData&) const override {}

private:
    uint64_t fID;
};

// The registries are global, so both are set up anew for each test. Pointers to their items must
// not be kept beyond TearDown or a call of FinalizeFeatureRegistries.
class FeatureRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { InitializeFeatureRegistries(); }
    void TearDown() override { FinalizeFeatureRegistries(); }

    void AddFilters()
    {
        // The amounts 1, 2 and 4 have different sums for every combination: a pixel raised by 5
        // went through STANDARD and ROUNDSQR but not HISTOEQU.
        FilterRegistry->Add(std::make_unique<TAddFilter>("STANDARD", 1));
        FilterRegistry->Add(std::make_unique<TAddFilter>("HISTOEQU", 2));
        FilterRegistry->Add(std::make_unique<TAddFilter>("ROUNDSQR", 4));
    }
};

// Builds a record directly, without an extractor, so identifier, parameter bytes and values can be
// combined freely, even in ways no extractor would produce.
std::unique_ptr<TFeatureData> Record(const QString& id, QByteArray pars, std::vector<double> data)
{
    auto fd = std::make_unique<TFeatureData>();
    fd->FeatureID = FeatureIDFromText(id);
    fd->Pars = std::move(pars);
    fd->Data = std::move(data);
    return fd;
}

// Short identifiers come back filled up with stars, so expected lists have to say "FOURTH**" for
// "FOURTH".
std::vector<QString> Ids(const TFeatureExtractorList& list)
{
    std::vector<QString> ids;
    for (const auto& item : list)
        ids.push_back(FeatureIDToText(item->FeatureID()));
    return ids;
}

// Gives the parameter bytes of an extractor whose parameters are all integers, four bytes each.
// Ints({7}) is therefore one value short for TPickyExtractor.
QByteArray Ints(std::initializer_list<int32_t> values)
{
    return Written([&](QIODevice& b) {
        for (int32_t v : values)
            WriteInt32(b, v);
    });
}

// Each item of list: identifier, Index, Checked and its values as text.
QStringList State(const TFeatureExtractorList& list)
{
    // Turns all that settings can change into text, such as "PickyTwo 0 checked Low=2,High=50", so
    // that one comparison before and after shows whether anything moved.
    QStringList lines;
    for (const auto& item : list) {
        QStringList pars;
        item->GetParList(pars);
        lines.append(QStringLiteral("%1 %2 %3 %4")
                         .arg(FeatureIDToText(item->FeatureID()))
                         .arg(item->Index)
                         .arg(item->Checked ? "checked" : "unchecked")
                         .arg(pars.join(',')));
    }
    return lines;
}

} // namespace

// --- identifiers ----------------------------------------------------------

TEST(FeatureID, PacksEightAnsiCharactersFirstInLowestByte)
{
    struct Case {
        QString text;
        uint64_t id;
        QString back;
    };
    // T is 0x54 and stands in the last two hex digits, the lowest byte. The seven letters of
    // TESTSVM leave the top byte to the filler, a star (0x2a), and anything past eight characters
    // is cut. The accented letter takes one ANSI byte, 0xe9, not the two of UTF-8.
    const Case cases[] = {
        {"TestTest", 0x7473655474736554ull, "TestTest"},
        {"TESTSVM", 0x2a4d565354534554ull, "TESTSVM*"},
        {"HISTOEQUALIZE", FeatureIDFromText("HISTOEQU"), "HISTOEQU"},
        {"", 0x2a2a2a2a2a2a2a2aull, "********"},
        {QString::fromUtf8("Zé"), 0x2a2a2a2a2a2ae95aull, QString::fromUtf8("Zé******")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FeatureIDFromText(c.text), c.id) << c.text.toStdString();
        EXPECT_EQ(FeatureIDToText(c.id), c.back) << c.text.toStdString();
    }
    TFeatureData fd;
    fd.FeatureID = FeatureIDFromText("HISTOEQU");
    EXPECT_EQ(fd.FeatureName(), "HISTOEQU");
}

// --- feature records -------------------------------------------------------

TEST(FeatureData, StreamLayoutAndRoundTrip)
{
    TFeatureData fd;
    fd.FeatureID = FeatureIDFromText("TestTest");
    fd.Data = {1.5, -2, 3};
    const QByteArray bytes = Written([&](QIODevice& s) { fd.SaveToStream(s); });
    // Version 4, identifier 8, parameter byte count 8, value count 4 and three doubles of 8 make
    // 48.
    ASSERT_EQ(bytes.size(), 48);
    EXPECT_EQ(bytes.left(4), Bytes({2, 0, 0, 0}));
    EXPECT_EQ(bytes.mid(4, 8), QByteArray("TestTest"));
    // The parameter byte count takes eight bytes while the value count takes four; here it is zero
    // and no parameters follow.
    EXPECT_EQ(bytes.mid(12, 8), QByteArray(8, '\0'));
    EXPECT_EQ(bytes.mid(20, 4), Bytes({3, 0, 0, 0}));

    fd.Pars = Bytes({8, 0, 0, 0, 1});
    QByteArray withPars = Written([&](QIODevice& s) { fd.SaveToStream(s); });
    QBuffer in(&withPars);
    in.open(QIODevice::ReadOnly);
    const auto back = TFeatureData::CreateFromStream(in);
    // Reaching the end shows that the five parameter bytes moved the values by exactly that much.
    EXPECT_TRUE(in.atEnd());
    EXPECT_EQ(back->FeatureID, fd.FeatureID);
    EXPECT_EQ(back->Pars, fd.Pars);
    EXPECT_EQ(back->Data, fd.Data);
}

TEST(FeatureData, EqualComparesIdentifierAndParameterBytesOnly)
{
    const auto a = Record("Haralick", Bytes({1, 0, 0, 0}), {1, 2});
    // The values differ and the records are still equal. The next three differ in a parameter
    // byte, in the number of bytes and in the identifier.
    EXPECT_TRUE(a->Equal(*Record("Haralick", Bytes({1, 0, 0, 0}), {9})));
    EXPECT_FALSE(a->Equal(*Record("Haralick", Bytes({2, 0, 0, 0}), {1, 2})));
    EXPECT_FALSE(a->Equal(*Record("Haralick", Bytes({1, 0, 0}), {1, 2})));
    EXPECT_FALSE(a->Equal(*Record("Zernike", Bytes({1, 0, 0, 0}), {1, 2})));

    TFeatureData c;
    c.Data = {7};
    // Copies the identifier along with the parameter bytes but not the values, so the 7 stays.
    c.CopyParsFrom(*a);
    EXPECT_TRUE(c.Equal(*a));
    EXPECT_EQ(c.Data, std::vector<double>{7});
}

TEST(FeatureData, BadCountsAreReadErrors)
{
    // A valid version 2 start of twelve bytes; most cases below append one broken field to it.
    const QByteArray head = Bytes({2, 0, 0, 0}) + QByteArray("TestTest");
    // Counts have to be checked against the bytes left before memory is taken: 0x7fffffff doubles
    // would need about 16 GB while 8 bytes follow. The last case announces 64 nested filters and
    // then ends.
    const QByteArray cases[] = {
        QByteArray(),
        Bytes({2, 0, 0, 0}) + QByteArray("Test"),                                  // short identifier
        head + Bytes({0, 0, 0}),                                                    // short byte count
        head + Bytes({0x10, 0, 0, 0, 0, 0, 0, 0}) + QByteArray(15, 'x'),            // parameters cut
        head + Bytes({0, 0, 0, 0, 0, 0, 0, 0x70}),                                  // huge byte count
        head + QByteArray(8, '\0') + Bytes({0xff, 0xff, 0xff, 0x7f}) + QByteArray(8, '\0'), // huge value count
        head + QByteArray(8, '\0') + Bytes({0xff, 0xff, 0xff, 0xff}),               // negative value count
        Bytes({1, 0, 0, 0}) + QByteArray("TestTest") + QByteArray(8, '\0') + Bytes({0x40, 0, 0, 0}), // nested count
    };
    for (const QByteArray& c : cases) {
        QByteArray bytes = c;
        QBuffer in(&bytes);
        in.open(QIODevice::ReadOnly);
        TFeatureData fd;
        EXPECT_THROW(fd.LoadFromStream(in), Exception) << c.toHex().toStdString();
    }
    // Negative byte counts read no parameters.
    QByteArray neg = head + Bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}) + Bytes({0, 0, 0, 0});
    QBuffer in(&neg);
    in.open(QIODevice::ReadOnly);
    TFeatureData fd;
    // The count of -1 takes its eight bytes and nothing more, so the four zero bytes after it are
    // read as the value count.
    fd.LoadFromStream(in);
    EXPECT_TRUE(fd.Pars.isEmpty());
    EXPECT_TRUE(in.atEnd());
}

TEST_F(FeatureRegistryTest, VersionOneRecordHandsItsFilterListToTheFilterRegistry)
{
    AddFilters();
    // Version 1: nested list of two filters, one ignored byte, then values.
    QByteArray bytes = Bytes({1, 0, 0, 0}) + QByteArray("Haralick") + QByteArray(8, '\0') + Bytes({2, 0, 0, 0});
    // The two filters are written in the reverse of their registry order, so a reordering can be
    // seen.
    for (const char* id : {"ROUNDSQR", "HISTOEQU"}) {
        TFeatureData f;
        f.FeatureID = FeatureIDFromText(id);
        bytes += Written([&](QIODevice& s) { f.SaveToStream(s); });
    }
    // A non-zero byte, so that taking it for part of the value count would make the read fail.
    bytes += Bytes({0x55});
    bytes += Written([](QIODevice& s) { WriteDoubleArray(s, {4, 5}); });
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    TFeatureData fd;
    fd.LoadFromStream(in);
    EXPECT_TRUE(in.atEnd());
    EXPECT_EQ(fd.FeatureName(), "Haralick");
    EXPECT_EQ(fd.Data, (std::vector<double>{4, 5}));
    // Reading an old record changes global state: the filters it names move to the front in its
    // order, and the one it does not name follows.
    EXPECT_EQ(Ids(*FilterRegistry), (std::vector<QString>{"ROUNDSQR", "HISTOEQU", "STANDARD"}));
    for (int i = 0; i < FilterRegistry->Count(); ++i)
        EXPECT_EQ(FilterRegistry->Items(i)->Index, i);
}

// --- feature lists -----------------------------------------------------------

TEST(FeatureDataList, WrittenListReadsBack)
{
    TFeatureDataList list;
    list.Add(Record("Haralick", Bytes({1, 0, 0, 0, 16, 0, 0, 0}), {1, 2, 3}));
    list.Add(Record("HISTOEQU", {}, {}));
    // The trailing blank makes eight characters, so this identifier is not the one that "Zernike"
    // without it would give.
    list.Add(Record("Zernike ", Bytes({4, 0, 0, 0}), {0.25}));
    QByteArray bytes = Written([&](QIODevice& s) { list.SaveToStream(s); });
    // List version 11, then the number of records.
    EXPECT_EQ(bytes.left(8), Bytes({11, 0, 0, 0, 3, 0, 0, 0}));

    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    TFeatureDataList back;
    // Loading replaces the contents, so this record must not be among the three.
    back.Add(Record("stale", {}, {9}));
    back.LoadFromStream(in);
    EXPECT_TRUE(in.atEnd());
    EXPECT_EQ(back.VersionOld, 11);
    ASSERT_EQ(back.Count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(back[i]->Equal(*list[i]));
        EXPECT_EQ(back[i]->Data, list[i]->Data);
    }
    // Size adds up the values of all records, 3 + 0 + 1, while Count is the number of records. A
    // record without values adds nothing to the joined vectors.
    EXPECT_EQ(back.Size(), 4);
    EXPECT_EQ(back.AsOneVector(), (std::vector<double>{1, 2, 3, 0.25}));
    EXPECT_EQ(back.AsOneSingleVector(), (std::vector<float>{1, 2, 3, 0.25f}));
    EXPECT_EQ(back.IndexOf(FeatureIDFromText("Zernike ")), 2);
    EXPECT_EQ(back.GetFeatureData(FeatureIDFromText("HISTOEQU")), back[1]);
    EXPECT_EQ(back.GetFeatureData(FeatureIDFromText("nothere")), nullptr);

    TFeatureDataList copy(back);
    // The copied list has records of its own: changing one here leaves the copy at 1.
    back[0]->Data[0] = 42;
    EXPECT_EQ(copy[0]->Data[0], 1);
}

TEST(FeatureDataList, OlderListFormsWithClassifierSettings)
{
    struct Case {
        int version;
        TClassifierPars expected;
    };
    TClassifierPars base;
    // Minus one marks the fields that a version 7 stream does not hold. They have to come back
    // untouched, as the first case expects.
    base.Resolution = -1;
    base.Correlation = -1;
    base.MaxParNumber = -1;
    const Case cases[] = {
        {7, {1, 12, 0.75, false, -1, -1, -1, false}},
        {8, {1, 12, 0.75, true, 0.5, 0.9, 30, false}},
        {9, {1, 12, 0.75, true, 0.5, 0.9, 30, true}},
        {10, {1, 12, 0.75, true, 0.5, 0.9, 30, true}},
    };
    const auto record = Record("Haralick", {}, {1, 2});
    for (const Case& c : cases) {
        // Each version only adds to the one before: version 8 brings a flag, two doubles and an
        // integer, version 9 one more flag. Version 10 has the same settings as 9. The record
        // count and the records follow in all of them.
        QByteArray bytes = Written([&](QIODevice& s) {
            WriteInt32(s, c.version);
            WriteInt32(s, 1);
            WriteInt32(s, 12);
            WriteDouble(s, 0.75);
            if (c.version > 7) {
                WriteByte(s, 1);
                WriteDouble(s, 0.5);
                WriteDouble(s, 0.9);
                WriteInt32(s, 30);
            }
            if (c.version > 8)
                WriteByte(s, 1);
            WriteInt32(s, 1);
            record->SaveToStream(s);
        });
        QBuffer in(&bytes);
        in.open(QIODevice::ReadOnly);
        TFeatureDataList list;
        TClassifierPars cp = base;
        list.LoadFromStream(in, cp);
        EXPECT_TRUE(in.atEnd()) << c.version;
        EXPECT_EQ(list.VersionOld, c.version);
        EXPECT_EQ(cp, c.expected) << c.version;
        ASSERT_EQ(list.Count(), 1);
        EXPECT_EQ(list[0]->Data, record->Data);
    }
}

TEST(FeatureDataList, VersionSixIsAnEmptyList)
{
    QByteArray bytes = Bytes({6, 0, 0, 0, 1, 0, 0, 0});
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    TFeatureDataList list;
    list.Add(Record("stale", {}, {}));
    // Only the version word is read, as the position of 4 shows. The next four bytes are left to
    // the caller, and the old record is still dropped.
    list.LoadFromStream(in);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(in.pos(), 4);
}

TEST_F(FeatureRegistryTest, OldFeatureSetBecomesRecordsByIdentifier)
{
    AddFilters();
    // Registered in another order than the old fixed positions.
    ExtractorRegistry->Add(std::make_unique<TIntExtractor>("TestTest"));
    ExtractorRegistry->Add(std::make_unique<TIntExtractor>("Zernike "));
    ExtractorRegistry->Add(std::make_unique<TIntExtractor>("Haralick"));

    TFeatureset old;
    // The old set has one bit per feature instead of identifiers. The Korvash bit turns into a
    // record named "TestTest", as checked below.
    old.Features = FeatureBit(fZernike) | FeatureBit(fKorvash);
    old.HistogramEqualization = true;
    old.NormalizeColumns = false;
    old.PCAReduction = 2;
    old.PCACount = 5;
    old.PCAPercent = 95;
    QByteArray bytes = Written([&](QIODevice& s) { old.SaveToStream(s); });
    // The written set is of a newer version. Patching the lowest version byte and cutting the last
    // 17 bytes (a flag, two integers and a double) leaves what version 3 held.
    bytes[0] = 3; // version 3: no NormalizeColumns, no PCA fields
    bytes.chop(1 + 4 + 4 + 8);
    bytes += Bytes({0x7f}); // what follows is not read

    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    TFeatureDataList list;
    TClassifierPars cp;
    // A mark: it has to be replaced by 0, as a version 3 set carries no PCA settings.
    cp.PCACount = 77;
    list.LoadFromStream(in, cp);
    EXPECT_EQ(in.pos(), bytes.size() - 1);
    EXPECT_EQ(list.VersionOld, 3);
    ASSERT_EQ(list.Count(), 2);
    // The records follow the order of the old set, not of the registry, where "TestTest" comes
    // first.
    EXPECT_EQ(list[0]->FeatureName(), "Zernike ");
    EXPECT_EQ(list[1]->FeatureName(), "TestTest");
    // The old set says only which features were used, so the records carry neither parameters nor
    // values.
    EXPECT_TRUE(list[0]->Pars.isEmpty() && list[0]->Data.empty());
    EXPECT_EQ(cp, (TClassifierPars{0, 0, 0, false, 0.5, 0.9, 0, true}));
    // The histogram flag of the old set has no place in the list; it ticks the matching filter in
    // the global registry instead.
    EXPECT_TRUE(FilterRegistry->Extractor("HISTOEQU")->Checked);
    EXPECT_FALSE(FilterRegistry->Extractor("STANDARD")->Checked);

    // Version 5 carries the PCA settings.
    old.Features = FeatureBit(fHaralick);
    QByteArray v5 = Written([&](QIODevice& s) { old.SaveToStream(s); });
    QBuffer in5(&v5);
    in5.open(QIODevice::ReadOnly);
    // The same list is loaded again, so the count of 1 also shows that the two earlier records are
    // gone.
    list.LoadFromStream(in5, cp);
    EXPECT_TRUE(in5.atEnd());
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list[0]->FeatureName(), "Haralick");
    EXPECT_EQ(cp.PCAReduction, 2);
    EXPECT_EQ(cp.PCACount, 5);
    EXPECT_EQ(cp.PCAPercent, 95);
}

TEST(FeatureDataList, BadListsAreReadErrorsAndLeaveTheListEmpty)
{
    const auto record = Record("Haralick", {}, {1, 2});
    // A whole record of 40 bytes. Its first ten, used below, end inside the identifier.
    const QByteArray one = Written([&](QIODevice& s) { record->SaveToStream(s); });
    const QByteArray cases[] = {
        QByteArray(),
        Bytes({11, 0, 0, 0}),
        Bytes({11, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}),                    // negative count
        Bytes({11, 0, 0, 0, 0xff, 0xff, 0xff, 0x7f}) + one,              // count beyond the bytes
        Bytes({11, 0, 0, 0, 2, 0, 0, 0}) + one + one.left(10),           // second record cut
        Bytes({9, 0, 0, 0, 1, 0, 0, 0}),                                 // settings cut
        Bytes({3, 0, 0, 0, 1, 0, 0, 0}),                                 // old set cut
    };
    for (const QByteArray& c : cases) {
        QByteArray bytes = c;
        QBuffer in(&bytes);
        in.open(QIODevice::ReadOnly);
        TFeatureDataList list;
        list.Add(Record("stale", {}, {}));
        EXPECT_THROW(list.LoadFromStream(in), Exception) << c.toHex().toStdString();
        // The list is emptied even when reading fails, and a record already read is dropped too:
        // in the fifth case the first record is good but does not stay. Callers that need the old
        // contents after a failure have to copy them first.
        EXPECT_EQ(list.Count(), 0) << c.toHex().toStdString();
    }
}

TEST(ClassifierPars, RoundTripKeepsAllEightValues)
{
    // The numbers all differ, so two fields swapped on writing or reading would show.
    const TClassifierPars cp{2, 17, 92.5, true, 0.125, 0.875, 40, true};
    QByteArray bytes = Written([&](QIODevice& s) { cp.SaveToStream(s); });
    // A version word and then the eight values make 42 bytes; each flag takes one byte.
    EXPECT_EQ(bytes.size(), 4 + 4 + 4 + 8 + 1 + 8 + 8 + 4 + 1);
    EXPECT_EQ(bytes.left(4), Bytes({1, 0, 0, 0}));
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    TClassifierPars back;
    back.LoadFromStream(in);
    EXPECT_EQ(back, cp);
    EXPECT_TRUE(in.atEnd());
}

TEST(FeatureVectors, VersionsOneAndTwo)
{
    TFeatureVectors v;
    v.Zernike = {1, 2};
    v.Haralick = {3};
    v.Korvash = {4, 5, 6};
    // Size is 3 although the joined vector holds six values, so it must not be used as the length
    // of that vector.
    EXPECT_EQ(v.Size(), 3);
    EXPECT_EQ(v.AsOneVector(), (std::vector<double>{1, 2, 3, 4, 5, 6}));
    QByteArray bytes = Written([&](QIODevice& s) { v.SaveToStream(s); });
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    TFeatureVectors back;
    back.LoadFromStream(in);
    EXPECT_EQ(back.AsOneVector(), v.AsOneVector());
    EXPECT_TRUE(in.atEnd());

    // Version 1 has no Korvash vector; a vector missing at the end is empty.
    QByteArray v1 = Bytes({1, 0, 0, 0}) + Written([](QIODevice& s) { WriteDoubleArray(s, {7}); });
    QBuffer in1(&v1);
    in1.open(QIODevice::ReadOnly);
    // The object still holds the vectors of the first load. Those the stream lacks have to be
    // emptied, not kept.
    back.LoadFromStream(in1);
    EXPECT_EQ(back.Zernike, std::vector<double>{7});
    EXPECT_TRUE(back.Haralick.empty());
    EXPECT_TRUE(back.Korvash.empty());
}

// --- extractors --------------------------------------------------------------

TEST(FeatureExtractor, CheckParClampsToBoundsAndValueLists)
{
    TTestExtractor e;
    EXPECT_EQ(e.CheckPar(1, 150).toInt(), 100);
    EXPECT_EQ(e.CheckPar(1, 0).toInt(), 1);
    EXPECT_EQ(e.CheckPar(1, 50).toInt(), 50);
    // An unset value counts as too low and becomes the lower bound. This is how an extractor whose
    // parameters were never set still gets usable numbers from Init.
    EXPECT_EQ(e.CheckPar(1, QVariant()).toInt(), 1) << "empty is below every bound";
    EXPECT_FALSE(TIntExtractor("Free").CheckPar(0, QVariant()).isValid()) << "no bounds: stays empty";
    EXPECT_FLOAT_EQ(e.CheckPar(2, 3.0).toFloat(), 2.5f);
    // Text is accepted for a number, with a decimal comma as well as a point.
    EXPECT_FLOAT_EQ(e.CheckPar(2, "0,75").toFloat(), 0.75f);
    EXPECT_EQ(e.CheckPar(0, 7).toBool(), true);
    // The comparison with the list ignores case, but the value keeps the spelling it was given.
    EXPECT_EQ(e.CheckPar(3, "HIGH").toString(), "HIGH");
    // A text outside the list becomes the middle entry, at index 3 / 2 = 1.
    EXPECT_EQ(e.CheckPar(3, "other").toString(), "mid");

    // The value 5 is not in the list, so the middle entry is taken, index 6 / 2 = 3, which is 16.
    // It is not the nearest entry, which would be 4. The result is an integer again although the
    // list holds texts.
    TIntExtractor powers("Powers", {"2", "4", "8", "16", "32", "64"}, true);
    const QVariant checked = powers.CheckPar(0, 5);
    EXPECT_EQ(checked.typeId(), QMetaType::Int);
    EXPECT_EQ(checked.toInt(), 16);
    EXPECT_EQ(powers.ParValueByIndex(0, 2), "8");
    // One past the last entry gives an empty text instead of reading beyond the list.
    EXPECT_EQ(powers.ParValueByIndex(0, 6), "");
    TIntExtractor none("None", {}, true);
    // An empty list has no middle entry, so 0 is the answer.
    EXPECT_EQ(none.CheckPar(0, 5).toInt(), 0);

    // Init checks every stored value.
    e.SetParValue(1, 500);
    e.SetParValue(3, "none");
    EXPECT_TRUE(e.Init(16));
    EXPECT_EQ(e.Width(), 16);
    EXPECT_EQ(e.GetParValue(1).toInt(), 100);
    EXPECT_EQ(e.GetParValue(3).toString(), "mid");
}

TEST(FeatureExtractor, ParameterStreamRoundTrip)
{
    TIntExtractor one("One");
    one.SetParValue(0, 8);
    // The parameter bytes carry no header, version or count. Only the extractor's own parameter
    // types say how to read them.
    EXPECT_EQ(one.ParBytes(), Bytes({8, 0, 0, 0}));

    TTestExtractor e;
    e.SetParValue(0, true);
    e.SetParValue(1, 42);
    e.SetParValue(2, 1.25);
    e.SetParValue(3, QString::fromUtf8("hé"));
    const QByteArray bytes = e.ParBytes();
    // One byte for the flag, four for 42, then 1.25 as a single (0x3fa00000, lowest byte first),
    // then the text: a count of 2 characters and two bytes for each. The count is in characters,
    // not bytes.
    EXPECT_EQ(bytes, Bytes({1, 42, 0, 0, 0, 0, 0, 0xa0, 0x3f, 2, 0, 0, 0, 'h', 0, 0xe9, 0}));

    QByteArray copy = bytes;
    QBuffer in(&copy);
    in.open(QIODevice::ReadOnly);
    TTestExtractor back;
    back.LoadFromStream(in);
    EXPECT_TRUE(in.atEnd());
    // The types have to come back as declared. A Scale held as double would not be the value that
    // the four bytes describe.
    EXPECT_EQ(back.GetParValue(0).typeId(), QMetaType::Bool);
    EXPECT_EQ(back.GetParValue(1).typeId(), QMetaType::Int);
    EXPECT_EQ(back.GetParValue(2).typeId(), QMetaType::Float);
    EXPECT_EQ(back.GetParValue(3).toString(), QString::fromUtf8("hé"));
    EXPECT_EQ(back.ParBytes(), bytes);

    // The record takes the identifier and the current parameter bytes. Changing one value
    // afterwards is enough for SamePars to fail.
    const auto record = e.CreateParsCopy();
    EXPECT_EQ(record->FeatureName(), "TestExtr");
    EXPECT_EQ(record->Pars, bytes);
    EXPECT_TRUE(back.SamePars(*record));
    back.SetParValue(1, 43);
    EXPECT_FALSE(back.SamePars(*record));

    QStringList pars;
    e.GetParList(pars);
    EXPECT_EQ(pars, (QStringList{"Flag=True", "Count=42", "Scale=1.25", QString::fromUtf8("Mode=hé")}));
    EXPECT_EQ(e.GetParByName("Scale"), 2);
    // Names are compared with case, and an unknown one gives -1.
    EXPECT_EQ(e.GetParByName("scale"), -1);
    EXPECT_EQ(e.GetFeatureName(), "Test extractor");
    // This class gives no name of its own, so the padded identifier takes its place; a parameter
    // without a name is called by its number.
    EXPECT_EQ(one.GetFeatureName(), "One*****");
    EXPECT_EQ(one.ParName(0), "Parameter0");
}

TEST(FeatureExtractor, ShortOrBadParameterStreamsAreReadErrors)
{
    // Flag, Count and Scale complete in nine bytes; the cases that start with it break only the
    // text after them.
    const QByteArray head = Bytes({1, 42, 0, 0, 0, 0, 0, 0xa0, 0x3f});
    // Three characters need six bytes and only two are there. A negative count is an error here,
    // unlike the negative byte count of a feature record.
    const QByteArray cases[] = {
        QByteArray(),
        Bytes({1, 42, 0}),
        Bytes({1, 42, 0, 0, 0, 0, 0}),            // Single cut
        head,                                     // string count missing
        head + Bytes({3, 0, 0, 0, 'a', 0}),       // string cut
        head + Bytes({0xff, 0xff, 0xff, 0xff}),   // negative count
        head + Bytes({0xff, 0xff, 0xff, 0x7f}),   // huge count
    };
    for (const QByteArray& c : cases) {
        QByteArray bytes = c;
        QBuffer in(&bytes);
        in.open(QIODevice::ReadOnly);
        TTestExtractor e;
        EXPECT_THROW(e.LoadFromStream(in), Exception) << c.toHex().toStdString();
    }
}

TEST_F(FeatureRegistryTest, IniSectionRoundTrip)
{
    AddFilters();
    TempDir dir;
    const QString file = dir.file("features.ini");
    // Eight characters, so the section name below has no filler in it.
    TTestExtractor e("KerasMDL");
    e.Index = 4;
    e.Checked = true;
    e.SetParValue(0, true);
    e.SetParValue(1, 42);
    e.SetParValue(2, 0.75);
    e.SetParValue(3, "high");
    {
        TIniFile ini(file);
        e.SaveToIni(ini);
    }
    const QString text = QString::fromLatin1(TempDir::read(file));
    const QStringList lines = text.split(QRegularExpression("\r?\n"), Qt::SkipEmptyParts);
    // An extractor also stores the identifiers of the filter registry in their current order. All
    // three appear, although this test has checked none of them.
    EXPECT_EQ(lines, (QStringList{"[Extractor_KerasMDL]", "Index=4", "Checked=1", "Flag=True", "Count=42",
                                  "Scale=0.75", "Mode=high", "FilterCount=3", "FilterID0=STANDARD",
                                  "FilterID1=HISTOEQU", "FilterID2=ROUNDSQR"}));

    TTestExtractor back("KerasMDL");
    back.LoadFromIni(TIniFile(file));
    EXPECT_EQ(back.Index, 4);
    EXPECT_TRUE(back.Checked);
    EXPECT_EQ(back.ParBytes(), e.ParBytes());
    // The file holds only text; the declared type turns "0.75" back into a single, which the equal
    // parameter bytes depend on.
    EXPECT_EQ(back.GetParValue(2).typeId(), QMetaType::Float);

    // Missing keys keep the current values; older files may hold ",".
    TIniFile ini(file);
    ini.DeleteKey("Extractor_KerasMDL", "Count");
    ini.WriteString("Extractor_KerasMDL", "Scale", "1,5");
    TTestExtractor partial("KerasMDL");
    partial.SetParValue(1, 7);
    partial.LoadFromIni(ini);
    // The deleted key leaves the 7 that was set beforehand; it does not fall back to the lower
    // bound.
    EXPECT_EQ(partial.GetParValue(1).toInt(), 7);
    EXPECT_FLOAT_EQ(partial.GetParValue(2).toFloat(), 1.5f);

    // Filters have their own section and no filter keys.
    FilterRegistry->Items(1)->SaveToIni(ini);
    EXPECT_EQ(FilterRegistry->Items(1)->IniSection(), "Filter_HISTOEQU");
    EXPECT_EQ(ini.ReadSection("Filter_HISTOEQU"), (QStringList{"Index", "Checked"}));
}

// --- registries --------------------------------------------------------------

TEST_F(FeatureRegistryTest, AddLookUpAndInit)
{
    AddFilters();
    EXPECT_EQ(Ids(*FilterRegistry), (std::vector<QString>{"STANDARD", "HISTOEQU", "ROUNDSQR"}));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(FilterRegistry->Items(i)->Index, i);
    // An item can be looked up by text or by packed identifier. Not finding it gives -1 or null,
    // depending on the call.
    EXPECT_EQ(FilterRegistry->IndexOfExtractor("HISTOEQU"), 1);
    EXPECT_EQ(FilterRegistry->IndexOfExtractor(FeatureIDFromText("ROUNDSQR")), 2);
    EXPECT_EQ(FilterRegistry->Extractor("nothing"), nullptr);
    EXPECT_EQ(FilterRegistry->IndexOfExtractor("nothing"), -1);
    EXPECT_EQ(FilterRegistry->ExtractorName(FeatureIDFromText("HISTOEQU")), "HISTOEQU");
    // For an identifier that is not registered the name is the identifier itself, filled up to
    // eight characters.
    EXPECT_EQ(FilterRegistry->ExtractorName(FeatureIDFromText("nothing")), "nothing*");
    const auto lines = FilterRegistry->GetList();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].Name, "ROUNDSQR");
    EXPECT_EQ(lines[2].Item, FilterRegistry->Items(2));

    // Init returns the number of checked items, none so far. The registry's size is set all the
    // same, to 32 * 32 pixels, while the unchecked items keep their width of 0.
    EXPECT_EQ(FilterRegistry->Init(32), 0);
    EXPECT_EQ(FilterRegistry->size, 1024);
    EXPECT_EQ(FilterRegistry->Items(0)->Width(), 0);
    FilterRegistry->CheckAll(true);
    FilterRegistry->Items(1)->Checked = false;
    EXPECT_EQ(FilterRegistry->CheckedCount(), 2);
    // Only the two checked items get the new width. An item checked after Init would still have
    // its old one, so Init has to be called again after changing the checks.
    EXPECT_EQ(FilterRegistry->Init(4), 2);
    EXPECT_EQ(FilterRegistry->Items(0)->Width(), 4);
    EXPECT_EQ(FilterRegistry->Items(1)->Width(), 0);

    QStringList pars{"stale"};
    ExtractorRegistry->Add(std::make_unique<TTestExtractor>());
    // The item belongs to the other registry, so the call only clears the list.
    ExtractorRegistry->GetParList(pars, FilterRegistry->Items(0));
    EXPECT_TRUE(pars.isEmpty());
    ExtractorRegistry->GetParList(pars, ExtractorRegistry->Items(0));
    EXPECT_EQ(pars.size(), 4);
}

TEST_F(FeatureRegistryTest, FiltersAndExtractionRunTheCheckedItemsInOrder)
{
    AddFilters();
    FilterRegistry->Items(0)->Checked = true;
    FilterRegistry->Items(2)->Checked = true;
    // A side of 2 means four pixels per image, so the eight pixels below are two images in a row.
    FilterRegistry->Init(2);
    std::vector<uint8_t> pixels = {10, 20, 30, 40, 50, 60, 70, 80};
    TFeatureDataList used;
    // Filters one image in place, adding 1 + 4 to the first four pixels, and records the filters
    // used in order. The second image is left alone.
    FilterRegistry->ApplyFilters(pixels.data(), &used);
    EXPECT_EQ(pixels, (std::vector<uint8_t>{15, 25, 35, 45, 50, 60, 70, 80}));
    ASSERT_EQ(used.Count(), 2);
    EXPECT_EQ(used[0]->FeatureName(), "STANDARD");
    EXPECT_EQ(used[1]->FeatureName(), "ROUNDSQR");
    // The number here is a count of images, so both get 5 more.
    FilterRegistry->ApplyFilters(pixels.data(), 2);
    EXPECT_EQ(pixels, (std::vector<uint8_t>{20, 30, 40, 50, 55, 65, 75, 85}));

    TSampleBitmap bmp;
    bmp.Assign(TByteMatrix{{1, 2}, {3, 4}});
    // The bitmap form works on a copy: 4 + 5 = 9 in the result, and the source keeps its 4.
    const auto filtered = FilterRegistry->ApplyFilters(bmp);
    EXPECT_EQ(filtered->Pixel(1, 1), 9);
    EXPECT_EQ(bmp.Pixel(1, 1), 4);
    // One pixel does not fit the side of 2 given to Init; filtering it would run past its data, so
    // it is refused.
    TSampleBitmap small;
    small.Assign(TByteMatrix{{1}});
    EXPECT_THROW(FilterRegistry->ApplyFilters(small), Exception);

    ExtractorRegistry->Add(std::make_unique<TTestExtractor>());
    ExtractorRegistry->Add(std::make_unique<TIntExtractor>("Skipped"));
    ExtractorRegistry->Add(std::make_unique<TIntExtractor>("Last"));
    ExtractorRegistry->Items(0)->Checked = true;
    ExtractorRegistry->Items(2)->Checked = true;
    ExtractorRegistry->Items(2)->SetParValue(0, 6);
    EXPECT_EQ(ExtractorRegistry->Init(2), 2);
    // The pixels add up to 10. Count and Scale were never set, so Init raised them to their lower
    // bounds, 1 and 0.5. The unchecked extractor leaves no gap before the 6. Extract does not run
    // the filters itself: with them the sum would be 30.
    EXPECT_EQ(ExtractorRegistry->Extract(bmp), (std::vector<double>{10, 1, 0.5, 6}));

    TFeatureDataList data;
    ExtractorRegistry->Extract(bmp.Matrix(), data);
    ASSERT_EQ(data.Count(), 2);
    // Holds only if the records match the checked items in number, identifier and parameter bytes.
    // The steps below break this by one record more, one fewer and one other value.
    EXPECT_TRUE(ExtractorRegistry->SameExtractors(data));
    data.Add(Record("Extra", {}, {}));
    EXPECT_FALSE(ExtractorRegistry->SameExtractors(data)) << "one more record than checked items";
    data.Delete(2);
    data.Delete(1);
    EXPECT_FALSE(ExtractorRegistry->SameExtractors(data)) << "one record fewer";
    ExtractorRegistry->Extract(bmp.Matrix(), data);
    ExtractorRegistry->Items(2)->SetParValue(0, 7);
    EXPECT_FALSE(ExtractorRegistry->SameExtractors(data)) << "other parameter value";
}

TEST_F(FeatureRegistryTest, ApplyDataOrdersTheRegistryByTheRecords)
{
    AddFilters();
    FilterRegistry->Add(std::make_unique<TAddFilter>("FOURTH", 0));
    FilterRegistry->Items(3)->Checked = true;

    // Without records there is nothing to order by, and the registry stays as it is.
    FilterRegistry->ApplyData(TFeatureDataList());
    EXPECT_EQ(Ids(*FilterRegistry), (std::vector<QString>{"STANDARD", "HISTOEQU", "ROUNDSQR", "FOURTH**"}));

    TFeatureDataList data;
    data.Add(Record("FOURTH", {}, {}));
    data.Add(Record("HISTOEQU", {}, {}));
    data.Add(Record("unknown", {}, {}));
    FilterRegistry->ApplyData(data);
    // Listed filters come first in the order of the records. The others follow in their former
    // order, and the unknown record takes no place.
    EXPECT_EQ(Ids(*FilterRegistry), (std::vector<QString>{"FOURTH**", "HISTOEQU", "STANDARD", "ROUNDSQR"}));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(FilterRegistry->Items(i)->Index, i);
    // ApplyData moves items but does not touch their checks: HISTOEQU is in the records and stays
    // unchecked. ApplySettings, used further down, does check them.
    EXPECT_TRUE(FilterRegistry->Items(0)->Checked);
    EXPECT_EQ(FilterRegistry->CheckedCount(), 1);
}

TEST_F(FeatureRegistryTest, IniFileRestoresOrderAndChecks)
{
    AddFilters();
    TempDir dir;
    const QString file = dir.file("filters.ini");
    // Only the Index fields are swapped; the items stay where they are. The new order takes effect
    // when the file is loaded.
    FilterRegistry->Items(0)->Index = 2;
    FilterRegistry->Items(2)->Index = 0;
    FilterRegistry->Items(1)->Checked = true;
    FilterRegistry->SaveToIni(file);

    // Fresh registries have the default order and no checks, so whatever is found afterwards came
    // from the file.
    FinalizeFeatureRegistries();
    InitializeFeatureRegistries();
    AddFilters();
    FilterRegistry->LoadFromIni(file);
    EXPECT_EQ(Ids(*FilterRegistry), (std::vector<QString>{"ROUNDSQR", "HISTOEQU", "STANDARD"}));
    EXPECT_EQ(FilterRegistry->CheckedCount(), 1);
    EXPECT_TRUE(FilterRegistry->Extractor("HISTOEQU")->Checked);
}

TEST_F(FeatureRegistryTest, SortListFollowsTheRegistryWhenOnlySomeFiltersAreShown)
{
    AddFilters();
    FilterRegistry->Add(std::make_unique<TAddFilter>("FOURTH", 0));
    TTestExtractor other;
    TFeatureExtractor* f0 = FilterRegistry->Items(0);
    TFeatureExtractor* f2 = FilterRegistry->Items(2);
    TFeatureExtractor* f3 = FilterRegistry->Items(3);
    std::vector<TFeatureExtractor*> list = {f3, &other, nullptr, f0, f2};
    // Positions 0, 3 and 4 hold filters of the registry, and only these are sorted among
    // themselves. The foreign extractor and the null pointer keep their places. The filter at
    // registry position 1 is not shown and need not be.
    TFeatureExtractor::SortList(list);
    EXPECT_EQ(list, (std::vector<TFeatureExtractor*>{f0, &other, nullptr, f2, f3}));
    std::vector<TFeatureExtractor*> shown = {f3};
    TFeatureExtractor::SortList(shown);
    EXPECT_EQ(shown, std::vector<TFeatureExtractor*>{f3});
}

TEST(FeatureDataList, ListsWrittenWithoutTheirVersionWordAreRead)
{
    const auto a = Record("Haralick", {}, {1, 2});
    const auto b = Record("Zernike", {}, {3});
    const QByteArray records = Written([&](QIODevice& s) {
        a->SaveToStream(s);
        b->SaveToStream(s);
    });
    // With no version word the list starts with its count. Where that number could also be a
    // version, the reader has to look at what follows to decide.
    const struct {
        QByteArray bytes;
        int count;
    } cases[] = {
        {Bytes({2, 0, 0, 0}) + records, 2},
        {Bytes({0, 0, 0, 0}), 0},
        // Counts that a versioned reader would take for a version word.
        {Bytes({6, 0, 0, 0}) + records + records + records, 6},
        {Bytes({12, 0, 0, 0}) + records.repeated(6), 12},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.count);
        QByteArray bytes = k.bytes + Bytes({0x55}); // what follows stays unread
        QBuffer in(&bytes);
        in.open(QIODevice::ReadOnly);
        TFeatureDataList list;
        list.LoadFromStream(in);
        // Stopping exactly before the extra byte shows that working out the form did not use up
        // any input.
        EXPECT_EQ(in.pos(), k.bytes.size());
        ASSERT_EQ(list.Count(), k.count);
        // Such a list reports the current version, since its first word was a count and says
        // nothing about the form.
        EXPECT_EQ(list.VersionOld, kFeatureListVersion);
        if (k.count > 0) {
            EXPECT_EQ(list[1]->FeatureName(), "Zernike*");
        }
    }
}

// Workers read the items' parameters during a run: changing them or
// initialising the registry then would race with the workers.
TEST_F(FeatureRegistryTest, ParametersAndInitAreRefusedWhileARunIsActive)
{
    ExtractorRegistry->Add(std::make_unique<TIntExtractor>("TestTest"));
    TFeatureExtractor* e = ExtractorRegistry->Items(0);
    e->Checked = true;
    e->SetParValue(0, 7);
    {
        const TRegistryRun run(*ExtractorRegistry);
        // Runs may overlap. The registry counts as active until the last of them has ended, so
        // destroying the inner one alone must not release it.
        const TRegistryRun nested(*ExtractorRegistry);
        // The change is dropped without an exception. Callers cannot tell from the call itself
        // that the old value of 7 is still in force.
        e->SetParValue(0, 9);
        EXPECT_EQ(e->GetParValue(0).toInt(), 7);
        // Minus one means refused, as 0 already means that no item is checked. The registry's size
        // stays at its former value too.
        EXPECT_EQ(ExtractorRegistry->Init(16), -1);
        EXPECT_EQ(ExtractorRegistry->size, 0);
    }
    EXPECT_FALSE(ExtractorRegistry->RunActive());
    e->SetParValue(0, 9);
    EXPECT_EQ(e->GetParValue(0).toInt(), 9);
    EXPECT_EQ(ExtractorRegistry->Init(16), 1);
    // An item outside any registry is never refused.
    TIntExtractor loose("Loose");
    loose.SetParValue(0, 3);
    EXPECT_EQ(loose.GetParValue(0).toInt(), 3);
}

// --- settings taken whole or not at all ------------------------------------

TEST(FeatureExtractor, ARefusedValueOrAShortStreamStoresNothing)
{
    TempDir dir;
    TPickyExtractor e("Picky");
    e.SetParValue(0, 1);
    e.SetParValue(1, 5);
    e.Index = 3;
    const QString refusal = QStringLiteral("\"High\" is 101; at most 100 is allowed");
    // Gives the message of the exception, or an empty text if none was thrown, so a missing
    // refusal shows up as a failed comparison.
    const auto refusedBy = [](const std::function<void()>& give) {
        try {
            give();
        } catch (const Exception& e) {
            return QString::fromUtf8(e.what());
        }
        return QString();
    };

    EXPECT_EQ(refusedBy([&] { e.SetParValue(1, 101); }), refusal);
    // In the first stream Low reads well and High is refused; the second ends after Low. Storing
    // values while reading would leave Low at 7 in both cases.
    for (const QByteArray& pars : {Ints({7, 101}), Ints({7})}) {
        QByteArray bytes = pars;
        QBuffer b(&bytes);
        b.open(QIODevice::ReadOnly);
        EXPECT_EQ(refusedBy([&] { e.LoadFromStream(b); }),
                  pars.size() == 8 ? refusal : QStringLiteral("Stream Read Error"));
    }
    TIniFile ini(dir.file("picky.ini"));
    const QString section = e.IniSection();
    // Index, Checked and Low are all acceptable here, so only High stands in the way. LoadFromIni
    // has to look at every value before it stores the first one.
    ini.WriteInteger(section, "Index", 9);
    ini.WriteBool(section, "Checked", true);
    ini.WriteInteger(section, "Low", 7);
    ini.WriteInteger(section, "High", 101);
    EXPECT_EQ(refusedBy([&] { e.LoadFromIni(ini); }), refusal);

    // All three ways of setting have failed by now, and what was there before still stands.
    EXPECT_EQ(e.GetParValue(0).toInt(), 1);
    EXPECT_EQ(e.GetParValue(1).toInt(), 5);
    EXPECT_EQ(e.Index, 3);
    EXPECT_FALSE(e.Checked);

    // The same section with High at its limit is taken completely, so nothing else in it was the
    // reason for the refusal.
    ini.WriteInteger(section, "High", 100);
    e.LoadFromIni(ini);
    EXPECT_EQ(e.Index, 9);
    EXPECT_TRUE(e.Checked);
    EXPECT_EQ(e.GetParValue(0).toInt(), 7);
    EXPECT_EQ(e.GetParValue(1).toInt(), 100);
}

TEST_F(FeatureRegistryTest, ModelSettingsAreAppliedWholeOrNotAtAll)
{
    ExtractorRegistry->Add(std::make_unique<TPickyExtractor>("PickyOne"));
    ExtractorRegistry->Add(std::make_unique<TIntExtractor>("Plain"));
    ExtractorRegistry->Add(std::make_unique<TPickyExtractor>("PickyTwo"));
    // Low is left unset, which later appears as "Low=" in the state.
    ExtractorRegistry->Items(0)->SetParValue(1, 5);
    ExtractorRegistry->Items(1)->SetParValue(0, 3);
    ExtractorRegistry->Items(1)->Checked = true;
    ExtractorRegistry->Items(2)->Checked = true;
    const QStringList before = State(*ExtractorRegistry);

    // Plain is read before PickyTwo refuses.
    TFeatureDataList refused;
    refused.Add(Record("Plain", Ints({9}), {}));
    refused.Add(Record("PickyTwo", Ints({2, 200}), {}));
    const QString refusal =
        QStringLiteral("The model's settings of PickyTwo cannot be read: \"High\" is 200; at most 100 is allowed");
    // CheckSettings only asks and changes nothing. The result carries the message in Error() and
    // counts as true when the settings can be applied.
    EXPECT_EQ(ExtractorRegistry->CheckSettings(refused).Error(), refusal);
    EXPECT_EQ(ExtractorRegistry->CheckSettings(refused, true).Error(), refusal);
    // Applying has to check every record first. Taking them one by one would leave Plain at 9 when
    // the second record is refused.
    EXPECT_EQ(ExtractorRegistry->ApplySettings(refused).Error(), refusal);
    EXPECT_EQ(State(*ExtractorRegistry), before);

    // Parameter bytes that cannot be read are refused when applied, and
    // passed over when only the values are asked about.
    TFeatureDataList unreadable;
    // Plain has one integer parameter and needs four bytes, so an empty array ends too soon.
    unreadable.Add(Record("Plain", QByteArray(), {}));
    const QString unread = QStringLiteral("The model's settings of Plain*** cannot be read: Stream Read Error");
    EXPECT_EQ(ExtractorRegistry->CheckSettings(unreadable).Error(), unread);
    // With true only values that could be read are judged, so the same list passes here and is
    // still refused by ApplySettings.
    EXPECT_TRUE(ExtractorRegistry->CheckSettings(unreadable, true));
    EXPECT_EQ(ExtractorRegistry->ApplySettings(unreadable).Error(), unread);
    EXPECT_EQ(State(*ExtractorRegistry), before);

    // Taken: the records' items first, checked, with their values; records
    // of items not here passed over.
    TFeatureDataList sound;
    sound.Add(Record("PickyTwo", Ints({2, 50}), {}));
    sound.Add(Record("Elsewhere", Ints({1}), {}));
    sound.Add(Record("Plain", Ints({9}), {}));
    {
        // A run in progress is answered with an error at once, not by waiting, and the otherwise
        // acceptable settings leave no trace.
        const TRegistryRun run(*ExtractorRegistry);
        EXPECT_EQ(ExtractorRegistry->ApplySettings(sound).Error(), "Features are being extracted already");
    }
    EXPECT_EQ(State(*ExtractorRegistry), before);
    ASSERT_TRUE(ExtractorRegistry->ApplySettings(sound));
    // The records decide the order and Index is numbered anew. PickyOne has no record: it moves to
    // the end, keeping its values and its missing check.
    EXPECT_EQ(State(*ExtractorRegistry),
              (QStringList{"PickyTwo 0 checked Low=2,High=50", "Plain*** 1 checked Parameter0=9",
                           "PickyOne 2 unchecked Low=,High=5"}));
}

TEST_F(FeatureRegistryTest, RollbackPutsOrderIndexAndChecksBackUnlessKept)
{
    AddFilters();
    // Seven does not match the position of 2. A rollback that merely renumbered the items would
    // give 2 and fail the comparison.
    FilterRegistry->Items(2)->Index = 7;
    const QStringList before = State(*FilterRegistry);
    TFeatureDataList data;
    data.Add(Record("ROUNDSQR", {}, {}));
    // Changes all three things that have to be put back: the order, the Index of each item and a
    // check.
    const auto reorder = [&] {
        FilterRegistry->ApplyData(data);
        FilterRegistry->Items(0)->Checked = true;
    };
    {
        // The old state is taken when the object is made and put back when it is destroyed, so it
        // has to exist before the first change.
        const TRegistryRollback rollback(FilterRegistry.get());
        reorder();
        EXPECT_NE(State(*FilterRegistry), before);
    }
    EXPECT_EQ(State(*FilterRegistry), before);
    {
        TRegistryRollback rollback(FilterRegistry.get());
        reorder();
        // After Keep the destructor changes nothing, and the new order and check outlast the
        // block.
        rollback.Keep();
    }
    EXPECT_EQ(Ids(*FilterRegistry), (std::vector<QString>{"ROUNDSQR", "STANDARD", "HISTOEQU"}));
    EXPECT_TRUE(FilterRegistry->Items(0)->Checked);
    // A null registry is accepted both when the object is made and when it is destroyed.
    const TRegistryRollback none(nullptr);
}
