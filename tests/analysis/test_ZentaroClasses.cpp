/*
 * Exercises plate lists, class lists and the binary streams that carry them, including project
 * files laid out as older versions stored them. Small helpers write bytes into memory through the
 * runtime's stream functions. ReadProject feeds such bytes to a model and turns a thrown Exception
 * into text, so a test can compare either the resulting fields or the error. A table of old
 * layouts drives one writer and one checker, which must be changed together. The filter and
 * extractor registries are global state, so tests that depend on them install fresh ones before
 * reading.
 */
#include "analysis/ZentaroClasses.h"

#include "analysis/ModelFixtures.h"
#include "analysis/Registries.h"
#include "runtime/ColourSets.h"
#include "runtime/Exception.h"
#include "runtime/IniFile.h"
#include "runtime/Streamtools.h"
#include "support/ScopedRuntime.h"
#include "support/TempDir.h"

#include <QBuffer>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Runs the callback on a write-only buffer and hands back what it produced. QBuffer writes
// straight into the array it points to, so nothing has to be flushed before the return.
template <typename F>
QByteArray Written(F write)
{
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    write(b);
    return bytes;
}

// Takes the model by non-const reference because saving also marks it as saved; the round-trip
// test relies on that effect.
QByteArray ProjectBytes(TClassList& m)
{
    return Written([&](QIODevice& b) { m.SaveToStream(b); });
}

// Reads bytes as a project stream into m; the error text, empty when read.
std::string ReadProject(TClassList& m, QByteArray bytes, qint64* consumed = nullptr)
{
    // QBuffer needs a modifiable array that outlives it, hence the parameter by value: callers can
    // pass temporaries or shared constants.
    QBuffer b(&bytes);
    b.open(QIODevice::ReadOnly);
    try {
        m.LoadFromStream(b);
    } catch (const Exception& e) {
        // Other exception types pass through and fail the test, so a returned text comes from the
        // runtime's own Exception.
        return e.what();
    }
    // Written after a successful read alone; after an error the caller's variable keeps its old
    // value.
    if (consumed)
        *consumed = b.pos();
    return std::string();
}

// Four bytes a value through the same writer the streams use, so hand-made headers match the real
// byte order. I32({1, 5}) gives eight bytes.
QByteArray I32(std::initializer_list<int32_t> values)
{
    return Written([&](QIODevice& b) {
        for (int32_t v : values)
            WriteInt32(b, v);
    });
}

QByteArray Doubles(std::vector<double> v)
{
    return Written([&](QIODevice& b) { WriteDoubleArray(b, v); });
}

// A length word followed by the characters without a terminator: "Old" becomes 4 + 3 = 7 bytes.
// The length stops at the first zero byte, so the text cannot contain one.
QByteArray AnsiText(const char* text) { return I32({static_cast<int32_t>(qstrlen(text))}) + QByteArray(text); }

// A filter registered as "HISTOEQU" for the old project versions.
class THistoFilter : public TFeatureExtractor {
public:
    THistoFilter() : TFeatureExtractor(true) {}
    // The identifier packs an eight-character text; readers of old equalisation settings find the
    // filter by this value, so it must match the registered name exactly.
    uint64_t FeatureID() const override { return FeatureIDFromText(QStringLiteral("HISTOEQU")); }
};

// Installs a registry with one filter for the lifetime of the object. The destructor empties the
// global pointer instead of bringing back an earlier registry, so with nested objects the outer
// one may be asked for its state only before the inner one is built.
class ScopedFilterRegistry {
public:
    ScopedFilterRegistry()
    {
        FilterRegistry = std::make_unique<TFeatureExtractorList>();
        FilterRegistry->Add(std::make_unique<THistoFilter>());
    }
    ~ScopedFilterRegistry() { FilterRegistry.reset(); }
    // Index 0 is the one filter added in the constructor. The call goes through the global
    // pointer, so it reports on the registry installed at that moment.
    bool Checked() const { return (*FilterRegistry)[0]->Checked; }
};

} // namespace

// Add takes the pointer by reference: an accepted plate leaves the caller's pointer null, a
// refused one stays owned by the caller, and the return value is the index or -1.
TEST(PlateList, DuplicatesByHashStayWithTheCallerAndColoursFollowThePalette)
{
    TPlateList c;
    std::unique_ptr<TPlate> none;
    EXPECT_EQ(c.Add(none), -1);
    std::unique_ptr<TPlate> a = FixturePlate(1, 3), b = FixturePlate(2, 3), twin = FixturePlate(1, 3);
    // The raw pointer is kept because Add empties the unique_ptr; it stays valid as long as the
    // list owns the plate.
    TPlate* first = a.get();
    EXPECT_EQ(c.Add(a), 0);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(c.Add(b), 1);
    EXPECT_EQ(c.Add(twin), -1); // another object, the same identity
    ASSERT_NE(twin, nullptr);   // still the caller's
    EXPECT_EQ(c.Count(), 2);
    EXPECT_EQ(first->Color(), ColourSet4Color(0));
    EXPECT_EQ(c[1]->Color(), ColourSet4Color(1));
    EXPECT_TRUE(c.IsPlateIn(twin->Hash()));

    // The cache follows the plate: a colony more makes another identity.
    twin->Add(std::make_unique<TSample>());
    // The twin now has one sample more than the stored plate. The same addition to first below
    // bypasses the list, so the lookup has to notice a change made through a raw pointer.
    EXPECT_FALSE(c.IsPlateIn(twin->Hash()));
    first->Add(std::make_unique<TSample>());
    EXPECT_TRUE(c.IsPlateIn(twin->Hash()));

    // MoveList takes from the last plate down and leaves the refused ones.
    TPlateList other;
    std::unique_ptr<TPlate> p3 = FixturePlate(3, 2), dup = FixturePlate(2, 3);
    other.Add(p3);
    other.Add(dup);
    // The list holds two plates before this call. Plate 3 is new and moves over, giving 3; the
    // plate with barcode P2 matches one already held and remains in the source list.
    c.MoveList(other);
    EXPECT_EQ(c.Count(), 3);
    ASSERT_EQ(other.Count(), 1);
    EXPECT_EQ(other[0]->Barcode, QStringLiteral("P2"));

    // The two calls treat a bad index differently: List answers null, RemovePlate throws.
    EXPECT_EQ(c.List(5), nullptr);
    EXPECT_THROW(c.RemovePlate(7), Exception);
}

// Two classes built from the same plate numbers serve as a pair: one is altered while the other
// keeps the reference hash.
TEST(PlateList, ClassHashIgnoresTheNameAndCountsCheckedColoniesOnly)
{
    auto a = FixtureClass(QStringLiteral("A"), {1, 2});
    auto b = FixtureClass(QStringLiteral("B"), {1, 2});
    const QString h = a->Hash();
    EXPECT_EQ(h.size(), 32);
    EXPECT_EQ(b->Hash(), h);
    // Name and experiment may be edited freely without giving the class another identity.
    a->cname = QStringLiteral("renamed");
    a->Experiment = QStringLiteral("other");
    EXPECT_EQ(a->Hash(), h);
    EXPECT_FALSE((*a)[0]->CheckedOnlyHash); // restored after hashing
    (*a)[0]->Items(0)->Checked = false;
    // Sample 0 of the plate was checked, so clearing its mark takes it out of the hashed set.
    // Class b was not touched and can still be compared with h below.
    EXPECT_NE(a->Hash(), h);
    // An unchecked colony moved does not count either.
    (*b)[0]->Items(1)->xydr.X += 5;
    EXPECT_EQ(b->Hash(), h);
}

TEST(PlateList, ColonyOrderAndSelections)
{
    auto c = FixtureClass(QStringLiteral("A"), {1, 2}); // checked: 0 and 2 of each plate
    const std::vector<TSample*> all = c->GetSampleList();
    ASSERT_EQ(all.size(), 4u);
    // The list runs plate by plate over checked samples. Positions 0 and 1 are samples 0 and 2 of
    // the first plate, so position 2 is sample 0 of the second.
    EXPECT_EQ(all[2], (*c)[1]->Items(0));
    EXPECT_EQ(c->SelTotal(), 4);
    // Counts unchecked samples too: 2 plates with 3 samples make 6, against 4 selected.
    EXPECT_EQ(c->FileCount(), 6);
    (*c)[0]->Items(2)->ClassN = 5;
    (*c)[1]->Items(2)->ClassN = 5;
    EXPECT_EQ(c->GetSamplesOfClass(5).size(), 2u);
    // AbsIndex turns the n-th sample of a class into its position among the checked ones. Class 5
    // was given to the last sample of both plates, at positions 1 and 3, so number 1 (counted from
    // 0) is at 3 and number 2 does not exist.
    EXPECT_EQ(c->AbsIndex(5, 1), 3);
    EXPECT_EQ(c->AbsIndex(5, 2), -1);
    (*c)[0]->Items(0)->ModelName = QStringLiteral("m");
    // A sample with a model name counts as classified, which leaves 4 - 1 = 3. Declassify brings
    // the fourth back.
    EXPECT_EQ(c->GetDeclassifiedSampleList().size(), 3u);
    c->Declassify();
    EXPECT_EQ(c->GetDeclassifiedSampleList().size(), 4u);
    EXPECT_EQ(c->GetFeatureMatrix()[1], (TVector{2.0, 2.0, -0.5}));
    // Still two after Declassify, so the class numbers set above are expected to survive it.
    EXPECT_EQ(c->GetThumbsOfClass(5).size(), 2u);
    EXPECT_TRUE(c->SampleExists(all[3]));
    // A list without plates answers 0, so callers need no check for emptiness first.
    EXPECT_EQ(TPlateList().GetMinSelSampleDimention(), 0);
}

// Covers a fresh model's state and then the numbering of samples across several classes. The third
// class has a blank name on purpose, for the fallback in NameOfClass.
TEST(ClassList, DefaultsNamesAndSamples)
{
    TClassList m;
    EXPECT_TRUE(m.Saved());
    EXPECT_EQ(m.LastName, QStringLiteral("Incognito"));
    EXPECT_FALSE(m.Trained);
    EXPECT_EQ(m.Classifier, cNone);
    // A null class is refused with -1, as a null plate is by the plate list.
    EXPECT_EQ(m.Add(nullptr), -1);

    m.Add(FixtureClass(QStringLiteral("Class1"), {1}));
    m.Add(FixtureClass(QStringLiteral("class2"), {2}));
    m.Add(FixtureClass(QStringLiteral("  "), {3}));
    EXPECT_FALSE(m.Saved());
    EXPECT_EQ(m.DefaultClassName(), QStringLiteral("Class3"));
    // Names are compared without regard to case, so "CLASS2" finds "class2".
    EXPECT_EQ(m.IndexByClassName(QStringLiteral("CLASS2")), 1);
    // Indices outside 0 to 2 give "N/A", while a valid class whose name is blank gives its number
    // as text. Callers can thus tell a missing class from an unnamed one.
    EXPECT_EQ(m.NameOfClass(-1), QStringLiteral("N/A"));
    EXPECT_EQ(m.NameOfClass(3), QStringLiteral("N/A"));
    EXPECT_EQ(m.NameOfClass(2), QStringLiteral("2"));
    // Three classes of one plate with three samples make 9 in total; two checked per plate make 6
    // selected.
    EXPECT_EQ(m.SelTotal(), 6);
    EXPECT_EQ(m.Total(), 9);
    // Selected samples are numbered on through the classes: 0 and 1 belong to the first class, so
    // 2 is the first checked sample of the second. Number 6 is one past the end and gives null.
    EXPECT_EQ(m.SelSample(2), m[1]->List(0)->Items(0));
    EXPECT_EQ(m.SelSample(6), nullptr);
    EXPECT_EQ(m.GetSampleList()[5], m.SelSample(5));
}

TEST(ClassList, ProjectFileRoundTripIsByteIdenticalWithTheSameHash)
{
    auto m = FixtureModel();
    ASSERT_NE(m->SVM, nullptr);
    // The plate stream holds no barcode, which the plate identity includes.
    for (int i = 0; i < m->Count(); ++i)
        for (int k = 0; k < (*m)[i]->Count(); ++k)
            (*m)[i]->List(k)->Barcode.clear();
    // Taken after the barcodes are cleared; a hash from before would include data that the stream
    // cannot bring back.
    const QString h = m->Hash();
    const QByteArray once = ProjectBytes(*m);
    EXPECT_TRUE(once.startsWith("DBP"));
    EXPECT_TRUE(m->Saved());

    TClassList read;
    qint64 consumed = 0;
    ASSERT_EQ(ReadProject(read, once, &consumed), "");
    // The position must be the exact end. A reader that skipped a trailing section could otherwise
    // still deliver matching fields.
    EXPECT_EQ(consumed, once.size());
    // Writing the model again and comparing bytes covers fields that have no expectation of their
    // own below.
    EXPECT_EQ(ProjectBytes(read), once);
    EXPECT_EQ(read.Hash(), h);
    EXPECT_EQ(read.LastName, QStringLiteral("Model A"));
    EXPECT_EQ(read.ClassifierPars, m->ClassifierPars);
    EXPECT_EQ(read.FeatureMap, m->FeatureMap);
    EXPECT_TRUE(read.Saved());
    ASSERT_EQ(read.Count(), 2);
    EXPECT_EQ(read[0]->Count(), 2);
    // Plates name class numbers through the model they were read into.
    ASSERT_TRUE(read[1]->List(0)->OnGetNameOfClass);
    EXPECT_EQ(read[1]->List(0)->OnGetNameOfClass(1), QStringLiteral("Cocci"));

    // Through a file as well.
    TempDir dir;
    const QString file = dir.file(QStringLiteral("model.dbp"));
    ASSERT_TRUE(m->SaveToFile(file));
    TClassList fromFile;
    ASSERT_TRUE(fromFile.LoadFromFile(file));
    EXPECT_EQ(fromFile.Hash(), h);
    // A missing file is reported through the return value and not by an exception, unlike a bad
    // stream given to LoadFromStream.
    EXPECT_FALSE(fromFile.LoadFromFile(dir.file(QStringLiteral("missing.dbp"))));
}

// The name, the classifier parameters and the filter set lie outside the hash, while the norms and
// the checked samples lie inside. Changing that division would give stored models other hashes.
TEST(ClassList, TheModelHashFollowsWhatItCovers)
{
    auto m = FixtureModel();
    const QString h = m->Hash();
    m->LastName = QStringLiteral("other");
    m->ClassifierPars.PCACount = 7;
    m->FilterSet.Clear();
    EXPECT_EQ(m->Hash(), h);
    m->FeatureNorm[0] = 3;
    EXPECT_NE(m->Hash(), h);
    // Replaces the 3 before the next step, so that value cannot be what makes the hash differ
    // below.
    m->FeatureNorm[0] = 1;
    (*m)[1]->List(0)->Items(0)->Checked = false;
    EXPECT_NE(m->Hash(), h);
}

// A read must deliver the whole model or leave the target alone. The damage is placed at different
// depths of the stream to show that sections already read are not kept.
TEST(ClassList, RefusedProjectStreamsLeaveTheModelAsItWas)
{
    auto good = FixtureModel();
    const QByteArray bytes = ProjectBytes(*good);
    // Where the SVM section starts: the bytes of the same model without it.
    auto plain = FixtureModel();
    // Dropping the SVM changes its presence byte and removes the section after it, so the two
    // streams agree up to exactly that byte.
    plain->SVM.reset();
    const QByteArray head = ProjectBytes(*plain);
    qsizetype at = 0;
    // Stops at the first difference, which avoids a hard-coded offset that would shift with the
    // fixture's contents.
    while (at < head.size() && head[at] == bytes[at])
        ++at;
    ASSERT_EQ(bytes[at], '\1'); // the presence byte
    QByteArray damaged = bytes;
    // The version word directly follows the presence byte; changing its first byte yields a
    // version the SVM reader refuses.
    damaged[at + 1] = 99; // the SVM stream's version

    // The magic takes bytes 0 to 2 and the version word bytes 3 to 6, so the last row goes on with
    // the intact stream from byte 7. Cutting off 10 bytes makes the read fail near the end, when
    // most sections have been parsed.
    const struct {
        const char* name;
        QByteArray data;
        const char* error;
    } cases[] = {
        {"bad magic", "DBX" + bytes.mid(3), "It is not a project file! Scram!"},
        {"empty", QByteArray(), "It is not a project file! Scram!"},
        {"damaged SVM", damaged, "damaged model file"},
        {"cut short", bytes.left(bytes.size() - 10), "Stream Read Error"},
        {"version 14", "DBP" + I32({14}) + bytes.mid(7), "Unknown project file version 14"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        TClassList m;
        m.Add(FixtureClass(QStringLiteral("kept"), {5}));
        // Preset together with the class so that a partial read shows: these values would be
        // cleared or overwritten.
        m.TestPC = {{3}};
        m.SetSaved(true);
        EXPECT_EQ(ReadProject(m, k.data), k.error);
        EXPECT_EQ(m.TestPC, TDoubleMatrix{{3}});
        // The stored model's own values must not leak in either, so untouched defaults are checked
        // beside the preset members.
        EXPECT_FALSE(m.Trained);
        EXPECT_EQ(m.SVM, nullptr);
        ASSERT_EQ(m.Count(), 1);
        EXPECT_EQ(m[0]->cname, QStringLiteral("kept"));
        EXPECT_EQ(m.LastName, QStringLiteral("Incognito"));
    }
}

// The axes of a test class belong to the model they were computed with: a
// model read in its place must not show them.
TEST(ClassList, AModelReadInItsPlaceDropsTheTestClassAxes)
{
    auto stored = FixtureModel();
    const QByteArray project = ProjectBytes(*stored);
    const QByteArray db = Written([&](QIODevice& b) { stored->SaveToDBStream(b); });
    TempDir dir;
    const QString file = dir.file(QStringLiteral("model.dbp"));
    ASSERT_TRUE(stored->SaveToFile(file));

    const struct {
        const char* name;
        // Returns void because the ASSERT macros need that. A failed one leaves the lambda but not
        // the test, so the loop goes on.
        std::function<void(TClassList&)> replace;
    } ways[] = {
        {"project stream", [&](TClassList& m) { ASSERT_EQ(ReadProject(m, project), ""); }},
        {"project file", [&](TClassList& m) { ASSERT_TRUE(m.LoadFromFile(file)); }},
        {"database stream",
         [&](TClassList& m) {
             // Copied so that the buffer has a modifiable array of its own and db itself stays
             // constant.
             QByteArray bytes = db;
             QBuffer b(&bytes);
             b.open(QIODevice::ReadOnly);
             m.LoadFromDBStream(b);
         }},
        {"contents of another model",
         [&](TClassList& m) {
             auto other = FixtureModel(QStringLiteral("Model B"));
             m.TakeContents(*other);
         }},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.name);
        TClassList m;
        // Axes are set by hand, without a calculation, since the outcome depends only on whether
        // the replacement clears them.
        m.PC = {{1, 0}, {0, 1}};
        m.TestPC = {{3, 4}, {4, -3}};
        w.replace(m);
        EXPECT_TRUE(m.TestPC.empty());
    }
}

TEST(ClassList, OlderProjectVersionsAreRead)
{
    ScopedFilterRegistry registry;
    // A class stream without plates: its version word 1, the name length 5, the name, and a plate
    // count of 0.
    const QByteArray emptyClass = I32({1, 5}) + "Empty" + I32({0});
    // Version 3: no gap, norms, a Boolean array, the old 41-byte settings
    // (equalisation counts as on), 97 classifier bytes, two PC rows.
    QByteArray classifier(97, '\0');
    // In the 97-byte record the first byte selects the classifier, and 2 stands for cSVM. The
    // remaining bytes stay zero.
    classifier[0] = 2;
    // The Boolean pair is built with an explicit length because its second byte is zero and would
    // end a C string. After the two rows come a zero for "no SVM" and a count of one class.
    const QByteArray v3 = "DBP" + I32({3}) + '\1' + AnsiText("Old") + Doubles({1, 2}) + Doubles({3, 4}) +
                          I32({2}) + QByteArray("\1\0", 2) + QByteArray(41, '\7') + classifier + Doubles({0.5, 0.5}) +
                          Doubles({-0.5, 0.5}) + '\0' + I32({1}) + emptyClass;
    TClassList m;
    qint64 consumed = 0;
    ASSERT_EQ(ReadProject(m, v3, &consumed), "");
    EXPECT_EQ(consumed, v3.size());
    EXPECT_TRUE(m.Trained);
    EXPECT_EQ(m.LastName, QStringLiteral("Old"));
    EXPECT_EQ(m.FeatureOffset, (TVector{3, 4}));
    EXPECT_EQ(m.Classifier, cSVM);
    EXPECT_EQ(m.PC, (TDoubleMatrix{{0.5, 0.5}, {-0.5, 0.5}}));
    // This version stores no PCA settings, so the reader supplies them: the count is the two
    // stored rows and the percentage is 100.
    EXPECT_EQ(m.ClassifierPars.PCACount, 2);
    EXPECT_EQ(m.ClassifierPars.PCAPercent, 100.0);
    EXPECT_TRUE(m.FeatureMap.empty());
    ASSERT_EQ(m.Count(), 1);
    EXPECT_EQ(m[0]->cname, QStringLiteral("Empty"));
    // Has to be asked before the loop below, which installs other registries in the same global
    // pointer.
    EXPECT_TRUE(registry.Checked());

    // Version 6: the packed 59-byte settings record, whose equalisation
    // switch is its byte 41 counted from 0, then the PCA settings.
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on);
        ScopedFilterRegistry fresh;
        QByteArray record(59, '\1');
        // With the other 58 bytes at 1, the case for off pins the position: a reader looking at
        // byte 40 or 42 would find 1 and switch the filter on.
        record[41] = on ? 1 : 0;
        // The zero counts are empty sections that must still be present: norms, Booleans, matrix
        // rows and classes. The byte after the record is the classifier, now a single byte where 1
        // means cSVM.
        const QByteArray v6 = "DBP" + I32({6}) + '\0' + AnsiText("Six") + Doubles({}) + Doubles({}) + I32({0}) +
                              record + '\1' + I32({2, 3}) +
                              Written([](QIODevice& b) { WriteDouble(b, 87.5); }) + I32({0}) + '\0' + I32({0});
        TClassList six;
        ASSERT_EQ(ReadProject(six, v6, &consumed), "");
        EXPECT_EQ(consumed, v6.size());
        EXPECT_EQ(six.Classifier, cSVM);
        EXPECT_EQ(six.ClassifierPars.PCAReduction, 2);
        EXPECT_EQ(six.ClassifierPars.PCACount, 3);
        EXPECT_EQ(six.ClassifierPars.PCAPercent, 87.5);
        EXPECT_EQ(fresh.Checked(), on);
    }
}

namespace {

// How the settings of the old fixed feature layout follow the PC section.
enum class TOldSettings { None, Raw41, Raw59, Record };
// How the principal components are stored.
enum class TPCLayout { TwoRows, SettingsAndMatrix, Matrix };

// One row per project version: the sections the file carries, in file order,
// and what the model holds after reading it.
struct TOldProject {
    // Also decides the Trained byte: odd versions are written as trained, even ones as untrained,
    // so both values occur in the table.
    int32_t Version;
    bool Gap16;          // 16 unused bytes after the name
    bool Norms;          // FeatureNorm, FeatureOffset
    bool Booleans;       // an array of Boolean, discarded
    int32_t ListWord;    // version word of the feature list; 0: no feature list
    bool Filters;        // the filter list
    bool ParsRecord;     // the classifier-parameter stream
    TOldSettings Settings;
    int32_t RecordVersion; // version word of a TFeatureset stream
    bool RecordHistoEqu;   // its equalisation switch (Raw59 and Record)
    bool Classifier97;     // the old 97-byte classifier record instead of one byte
    // Its meaning depends on the layout. In the 97-byte record the table expects cNone for 1 and
    // cSVM for 2 and 3; as a single byte, 0 is cNone and 1 is cSVM.
    uint8_t ClassifierByte;
    TPCLayout PCLayout;
    bool FeatureMap;
    bool SVM;
    // expected
    TClassifier Classifier;
    TClassifierPars Pars;
    // True for the 41-byte settings whatever they contain, equal to RecordHistoEqu for Raw59 and
    // Record, and false where no old settings are stored.
    bool HistoEquChecked;
};

// The parameters an old feature list or a parameter record carries.
constexpr TClassifierPars kListPars{1, 4, 90.0, true, 0.25, 0.85, 6, true};
// Differs from kListPars in every field but Reduction, so taking parameters from the wrong section
// would be noticed.
constexpr TClassifierPars kRecordPars{2, 5, 99.5, true, 0.5, 0.95, 8, false};
// Fields a list of version word 7 or 8 has not yet.
constexpr TClassifierPars kListPars7{1, 4, 90.0, false, 0, 0, 0, false};
// Word 8 lacks NormalizeColumns alone, so the true in kListPars has to come back as false.
constexpr TClassifierPars kListPars8{1, 4, 90.0, true, 0.25, 0.85, 6, false};
// Not stored in the file: the reader derives the count 2 from the two rows and fills in 100
// percent.
constexpr TClassifierPars kTwoRowPars{0, 2, 100.0, false, 0, 0, 0, false};
// The first three values are what OldProjectBytes writes in front of the matrix; the others stay
// at zero because those versions do not carry them.
constexpr TClassifierPars kPCASettings{2, 3, 87.5, false, 0, 0, 0, false};

const TDoubleMatrix kTwoRows{{0.6, 0.8}, {-0.8, 0.6}};
const TDoubleMatrix kMatrix{{1, 0}, {0, 1}, {0.5, 0.5}};
const TFeatureMap kMap{{{0, 1}, {1, -1}}};

// A feature-data record of version 2: word, 8 identifier bytes, Int64
// parameter count, the parameters, the values.
void WriteFeatureRecord(QIODevice& b, const char* id)
{
    WriteInt32(b, 2);
    WriteStreamBytes(b, id, 8);
    // The count must equal the number of parameter bytes on the next line, or whatever follows in
    // the stream is read out of step.
    WriteInt64(b, 3);
    WriteStreamBytes(b, "\x01\x02\x03", 3);
    WriteDoubleArray(b, {});
}

// The classifier parameters as far as a feature list of version word 7, 8
// or 9 and above carries them; the parameter record holds all of them.
void WriteParsFields(QIODevice& b, const TClassifierPars& p, int32_t word)
{
    WriteInt32(b, p.PCAReduction);
    WriteInt32(b, p.PCACount);
    WriteDouble(b, p.PCAPercent);
    // Word 7 ends after the three PCA fields, word 8 adds the four reduction fields and word 9
    // adds the last byte. Later fields are appended, so the order here is part of the format.
    if (word > 7) {
        WriteByte(b, p.Reduction);
        WriteDouble(b, p.Resolution);
        WriteDouble(b, p.Correlation);
        WriteInt32(b, p.MaxParNumber);
    }
    if (word > 8)
        WriteByte(b, p.NormalizeColumns);
}

void WriteFeatureList(QIODevice& b, int32_t word, const char* id)
{
    WriteInt32(b, word);
    // Word 11 writes no parameters in the list. That is why the version 13 row needs the separate
    // parameter record.
    if (word >= 7 && word <= 10)
        WriteParsFields(b, kListPars, word);
    // One feature record follows, and ExpectRead checks for a count of 1.
    WriteInt32(b, 1);
    WriteFeatureRecord(b, id);
}

// A model stream of version 7 with parameters and no trained model.
void WriteSVMStream(QIODevice& b)
{
    // Metric, nFold and nRep have different values, so reading them in another order fails in
    // ExpectRead.
    for (int32_t v : {7, 1, 3, 2}) // version, Metric, nFold, nRep
        WriteInt32(b, v);
    WriteDoubleMatrix(b, {}); // cvmatrix
    WriteDoubleMatrix(b, {}); // SupportVectors
    WriteInt32(b, 0); // no model
    WriteInt32(b, 100); // the parameter block's marker
    for (int32_t v : {0, 2, 3}) // svm_type, kernel_type, degree
        WriteInt32(b, v);
    for (double v : {0.5, 0.0, 100.0, 0.001, 1.0}) // gamma, coef0, cache_size, eps, C
        WriteDouble(b, v);
    WriteInt32(b, 0); // nr_weight
    WriteDouble(b, 0.5); // nu
    WriteDouble(b, 0.1); // p
    WriteInt32(b, 1); // shrinking
    WriteInt32(b, 0); // probability
    WriteInt32(b, 1); // metric
    // Set to 5 where the nFold above is 3: the two are separate fields and must not be taken for
    // each other.
    WriteInt32(b, 5); // n_fold
    for (int i = 0; i < 6; ++i) // cg
        WriteDouble(b, i);
    WriteInt32(b, 0); // no problem
}

// Writes the sections in file order, leaving out those the row switches off. The sequence of the
// blocks is itself the format, so moving one breaks the match with the reader.
QByteArray OldProjectBytes(const TOldProject& k)
{
    return Written([&](QIODevice& b) {
        WriteStreamBytes(b, "DBP", 3);
        WriteInt32(b, k.Version);
        WriteByte(b, k.Version % 2);
        WriteAnsiString(b, "Model v" + QByteArray::number(k.Version));
        // Filler unlike zero, so that a reader which does not skip the gap gets implausible
        // lengths for what follows.
        if (k.Gap16)
            WriteStreamBytes(b, QByteArray(16, '\xEE').constData(), 16);
        if (k.Norms) {
            WriteDoubleArray(b, {1.5, 2.5});
            WriteDoubleArray(b, {-3.0, 4.0});
        }
        if (k.Booleans) {
            WriteInt32(b, 2);
            WriteStreamBytes(b, "\x01\x00", 2);
        }
        if (k.ListWord)
            WriteFeatureList(b, k.ListWord, "HARALICK");
        // Written with list word 11 whatever the feature list uses, so this list never carries
        // parameters.
        if (k.Filters)
            WriteFeatureList(b, 11, "HISTOEQU");
        if (k.ParsRecord) {
            // Version word of the parameter record. Passing 9 to WriteParsFields then makes it
            // write the complete set of fields.
            WriteInt32(b, 1);
            WriteParsFields(b, kRecordPars, 9);
        }
        switch (k.Settings) {
        case TOldSettings::None:
            break;
        case TOldSettings::Raw41:
            // All zero here, while the version 3 test fills the same record with 7; both expect
            // the filter switched on, so the contents do not decide it.
            WriteStreamBytes(b, QByteArray(41, '\0').constData(), 41);
            break;
        case TOldSettings::Raw59: {
            QByteArray raw(59, '\5');
            // The filler 5 leaves byte 41 as the place where the switch is set, matching the
            // position tested for version 6 above.
            raw[41] = k.RecordHistoEqu;
            WriteStreamBytes(b, raw.constData(), raw.size());
            break;
        }
        case TOldSettings::Record:
            WriteInt32(b, k.RecordVersion);
            for (int32_t v : {2, 32}) // ScaleDown, SquareSize
                WriteInt32(b, v);
            WriteByte(b, 3); // Features
            // Eight different values, 1 to 8, make up the words between the feature bits and the
            // switch.
            for (int32_t v = 0; v < 8; ++v)
                WriteInt32(b, v + 1);
            WriteByte(b, k.RecordHistoEqu);
            // Version 5 of the record has this byte and version 4 does not. The version 7 row
            // still expects NormalizeColumns to be false, so it does not reach the classifier
            // parameters.
            if (k.RecordVersion > 4)
                WriteByte(b, 1); // NormalizeColumns
            // These three values are read but not kept: the version 8 row expects default
            // parameters, and version 7 takes its own from the settings in front of the matrix.
            if (k.RecordVersion >= 4) {
                WriteInt32(b, 1);
                WriteInt32(b, 7);
                WriteDouble(b, 66.0);
            }
            break;
        }
        if (k.Classifier97) {
            // Only the first byte has a meaning for the expected result; the filler shows that the
            // rest is skipped.
            QByteArray record(97, '\x40');
            record[0] = static_cast<char>(k.ClassifierByte);
            WriteStreamBytes(b, record.constData(), record.size());
        } else {
            WriteByte(b, k.ClassifierByte);
        }
        switch (k.PCLayout) {
        case TPCLayout::TwoRows:
            WriteDoubleArray(b, kTwoRows[0]);
            WriteDoubleArray(b, kTwoRows[1]);
            break;
        case TPCLayout::SettingsAndMatrix:
            WriteInt32(b, kPCASettings.PCAReduction);
            WriteInt32(b, kPCASettings.PCACount);
            WriteDouble(b, kPCASettings.PCAPercent);
            WriteDoubleMatrix(b, kMatrix);
            break;
        case TPCLayout::Matrix:
            WriteDoubleMatrix(b, kMatrix);
            break;
        }
        if (k.FeatureMap) {
            // One entry with two pairs, followed by the four numbers in the order of kMap: (0, 1)
            // and (1, -1).
            WriteInt32(b, 1);
            WriteInt32(b, 2);
            for (int32_t v : {0, 1, 1, -1})
                WriteInt32(b, v);
        }
        // The presence byte is written in either case; the SVM stream follows only when it is 1.
        WriteByte(b, k.SVM);
        if (k.SVM)
            WriteSVMStream(b);
        // Two classes without plates, each with version word, name and a plate count of 0. They
        // come last, so their names also show that the earlier sections were read to the right
        // length.
        WriteInt32(b, 2);
        for (const char* name : {"Rods", "Cocci"}) {
            WriteInt32(b, 1);
            WriteAnsiString(b, name);
            WriteInt32(b, 0);
        }
    });
}

// The model read from the file of row k holds what the row says.
void ExpectRead(const TOldProject& k)
{
    // Must exist before the read, because old equalisation settings are applied to the filter in
    // the global registry.
    ScopedFilterRegistry registry;
    const QByteArray bytes = OldProjectBytes(k);
    TClassList m;
    qint64 consumed = 0;
    ASSERT_EQ(ReadProject(m, bytes, &consumed), "");
    EXPECT_EQ(consumed, bytes.size());
    EXPECT_EQ(m.Trained, k.Version % 2 == 1);
    EXPECT_EQ(m.LastName, QStringLiteral("Model v%1").arg(k.Version));
    // Version 1 has no norms, so empty vectors are expected there.
    EXPECT_EQ(m.FeatureNorm, k.Norms ? (TVector{1.5, 2.5}) : TVector());
    EXPECT_EQ(m.FeatureOffset, k.Norms ? (TVector{-3.0, 4.0}) : TVector());
    ASSERT_EQ(m.FeatureSetNew.Count(), k.ListWord ? 1 : 0);
    if (k.ListWord) {
        EXPECT_EQ(m.FeatureSetNew[0]->FeatureName(), QStringLiteral("HARALICK"));
    }
    ASSERT_EQ(m.FilterSet.Count(), k.Filters ? 1 : 0);
    if (k.Filters) {
        EXPECT_EQ(m.FilterSet[0]->FeatureName(), QStringLiteral("HISTOEQU"));
    }
    EXPECT_EQ(m.Classifier, k.Classifier);
    EXPECT_EQ(m.ClassifierPars, k.Pars);
    // The two-row layout ends up in the same matrix member as the newer ones, as a matrix of two
    // rows.
    EXPECT_EQ(m.PC, k.PCLayout == TPCLayout::TwoRows ? kTwoRows : kMatrix);
    EXPECT_EQ(m.FeatureMap, k.FeatureMap ? kMap : TFeatureMap());
    EXPECT_EQ(registry.Checked(), k.HistoEquChecked);
    // Asserted and not merely expected, since the block below dereferences the pointer.
    ASSERT_EQ(m.SVM != nullptr, k.SVM);
    if (k.SVM) {
        EXPECT_EQ(m.SVM->Metric, 1);
        EXPECT_EQ(m.SVM->nFold, 3);
        EXPECT_EQ(m.SVM->nRep, 2);
        EXPECT_EQ(m.SVM->params.n_fold, 5);
        EXPECT_EQ(m.SVM->params.svm_pars.kernel_type, 2);
    }
    ASSERT_EQ(m.Count(), 2);
    EXPECT_EQ(m[0]->cname, QStringLiteral("Rods"));
    EXPECT_EQ(m[1]->cname, QStringLiteral("Cocci"));
    EXPECT_EQ(m[1]->Count(), 0);
    EXPECT_TRUE(m.Saved());
}

} // namespace

// Read downwards, the rows show how the format changed: the gap ends after 2, norms start at 2,
// Booleans span 3 to 10, the 97-byte classifier ends at 4, old settings end at 8, feature lists
// start at 9, maps at 10 and filter lists at 12. A new row must agree with both OldProjectBytes
// and ExpectRead.
TEST(ClassList, ProjectFilesOfEveryVersionAreRead)
{
    using S = TOldSettings;
    using P = TPCLayout;
    // clang-format off
    const TOldProject cases[] = {
        // v  gap    norms  bools  list filt   pars   settings   rec he     97     byte PC                    map    svm    classifier pars      histo
        { 1, true,  false, false,  0, false, false, S::Raw41,  0, false, true,  3, P::TwoRows,           false, true,  cSVM,  kTwoRowPars,  true},
        { 2, true,  true,  false,  0, false, false, S::Raw41,  0, false, true,  1, P::TwoRows,           false, false, cNone, kTwoRowPars,  true},
        { 3, false, true,  true,   0, false, false, S::Raw41,  0, false, true,  2, P::TwoRows,           false, false, cSVM,  kTwoRowPars,  true},
        { 4, false, true,  true,   0, false, false, S::Raw41,  0, false, true,  2, P::SettingsAndMatrix, false, true,  cSVM,  kPCASettings, true},
        { 5, false, true,  true,   0, false, false, S::Raw41,  0, false, false, 1, P::SettingsAndMatrix, false, false, cSVM,  kPCASettings, true},
        { 6, false, true,  true,   0, false, false, S::Raw59,  0, true,  false, 0, P::SettingsAndMatrix, false, false, cNone, kPCASettings, true},
        { 7, false, true,  true,   0, false, false, S::Record, 5, true,  false, 1, P::SettingsAndMatrix, false, false, cSVM,  kPCASettings, true},
        { 8, false, true,  true,   0, false, false, S::Record, 4, false, false, 1, P::Matrix,            false, true,  cSVM,  {},           false},
        { 9, false, true,  true,   7, false, false, S::None,   0, false, false, 1, P::Matrix,            false, false, cSVM,  kListPars7,   false},
        {10, false, true,  true,   8, false, false, S::None,   0, false, false, 1, P::Matrix,            true,  false, cSVM,  kListPars8,   false},
        {11, false, true,  false,  9, false, false, S::None,   0, false, false, 0, P::Matrix,            true,  true,  cNone, kListPars,    false},
        {12, false, true,  false, 10, true,  false, S::None,   0, false, false, 1, P::Matrix,            true,  false, cSVM,  kListPars,    false},
        {13, false, true,  false, 11, true,  true,  S::None,   0, false, false, 1, P::Matrix,            true,  true,  cSVM,  kRecordPars,  false},
    };
    // clang-format on
    for (const TOldProject& k : cases) {
        SCOPED_TRACE(k.Version);
        // A fatal failure leaves ExpectRead alone, so the remaining versions are still tried; the
        // trace names the version that failed.
        ExpectRead(k);
    }
}

TEST(ClassList, DatabaseStreamVersions)
{
    auto m = FixtureModel();
    const QByteArray bytes = Written([&](QIODevice& b) { m->SaveToDBStream(b); });
    TClassList read;
    {
        QByteArray copy = bytes;
        QBuffer b(&copy);
        b.open(QIODevice::ReadOnly);
        read.LoadFromDBStream(b);
        EXPECT_TRUE(b.atEnd());
    }
    // Compares the hash streams of both models, which covers the hashed content without listing
    // its fields.
    EXPECT_EQ(Written([&](QIODevice& b) { read.SaveToHashStream(b); }),
              Written([&](QIODevice& b) { m->SaveToHashStream(b); }));
    EXPECT_TRUE(read.Saved());

    // Version 9: a Boolean array after the norms, no feature map.
    QByteArray v9 = I32({9}) + '\1' + Doubles({1}) + Doubles({2}) + I32({1}) + '\1' + '\1' + I32({0});
    QBuffer b(&v9);
    b.open(QIODevice::ReadOnly);
    TClassList old;
    // Preset so that the read has to clear the map; a stream without one must not leave the
    // previous model's map in place.
    old.FeatureMap = {{{0, 1}}};
    old.LoadFromDBStream(b);
    EXPECT_TRUE(b.atEnd());
    EXPECT_TRUE(old.Trained);
    EXPECT_EQ(old.Classifier, cSVM);
    EXPECT_TRUE(old.FeatureMap.empty());

    // A damaged stream changes nothing.
    QByteArray cut = bytes.left(20);
    QBuffer c(&cut);
    c.open(QIODevice::ReadOnly);
    TClassList kept;
    kept.FeatureNorm = {9};
    EXPECT_THROW(kept.LoadFromDBStream(c), Exception);
    EXPECT_EQ(kept.FeatureNorm, (TVector{9}));
}

TEST(ClassList, ClassStreamDropsAPlateItHoldsAlready)
{
    TPlateList c;
    c.cname = QStringLiteral("twice");
    std::unique_ptr<TPlate> p = FixturePlate(1, 2);
    c.Add(p);
    QByteArray bytes = Written([&](QIODevice& b) { c.SaveToStream(b); });
    // The same plate stream a second time, the count raised to 2.
    const QByteArray plate = bytes.mid(4 + 4 + 5 + 4);
    bytes = I32({1}) + AnsiText("twice") + I32({2}) + plate + plate;
    QBuffer b(&bytes);
    b.open(QIODevice::ReadOnly);
    TPlateList read;
    read.LoadFromStream(b);
    // The second plate must be read to its end before it is dropped, or a class following in the
    // same project would start at the wrong position.
    EXPECT_TRUE(b.atEnd());
    EXPECT_EQ(read.Count(), 1);
    EXPECT_EQ(read.cname, QStringLiteral("twice"));
}

// ---------------------------------------------------------------------------
// Settings of registered filters and extractors that a model carries: taken
// whole by the registries or not at all.

namespace {

// Gives each test registries that differ from the models' settings, plus helpers that fill a model
// with known contents and confirm they are still there.
class ModelSettings : public RegistriesTest {
protected:
    void SetUp() override { Fresh(); }
    // New registries, set otherwise than the models.
    void Fresh()
    {
        // Called with the base class's name because SetUp is overridden here and itself calls
        // Fresh; an unqualified call would recurse without end.
        RegistriesTest::SetUp();
        // If the registries already matched the models, a setting taken over by mistake would
        // leave no trace in RegistryState.
        SetRegistriesOtherwise();
    }

    // A model that holds one class and nothing else.
    static void Keeps(TClassList& m)
    {
        m.Add(FixtureClass(QStringLiteral("kept"), {5}));
        m.SetSaved(true);
    }
    static void ExpectKept(const TClassList& m)
    {
        ASSERT_EQ(m.Count(), 1);
        EXPECT_EQ(m[0]->cname, QStringLiteral("kept"));
        EXPECT_EQ(m.LastName, QStringLiteral("Incognito"));
        EXPECT_TRUE(m.FeatureSetNew.IsEmpty());
        EXPECT_TRUE(m.FilterSet.IsEmpty());
    }

    // Alive for the whole test, so the messages written while reading can be looked up in its log
    // afterwards.
    ScopedRuntime runtime;
};

// The project stream of m with its record of id written as an old record
// (version 1) that carries the filter list {filter}: reading it moves that
// filter to the top of the registry.
QByteArray WithOldRecord(TClassList& m, const char* id, const char* filter)
{
    // The result is dereferenced unchecked, so id must name a feature the model holds.
    const TFeatureData& fd = *m.FeatureSetNew.GetFeatureData(FeatureIDFromText(QString::fromLatin1(id)));
    // The record as the model writes it now, used as the search pattern in the project stream.
    const QByteArray current = Written([&](QIODevice& b) { fd.SaveToStream(b); });
    const QByteArray old = Written([&](QIODevice& b) {
        WriteInt32(b, 1);
        WriteInt64(b, static_cast<int64_t>(fd.FeatureID));
        WriteInt64(b, fd.Pars.size());
        WriteStreamBytes(b, fd.Pars.constData(), fd.Pars.size());
        WriteInt32(b, 1);
        IntRecord(filter, {})->SaveToStream(b);
        WriteByte(b, 0);
        WriteDoubleArray(b, fd.Data);
    });
    QByteArray bytes = ProjectBytes(m);
    // QByteArray::replace changes every occurrence, so exactly one match is required for the edit
    // to hit the intended record and nothing else.
    EXPECT_EQ(bytes.count(current), 1);
    return bytes.replace(current, old);
}

// The part after the first colon is the registry's own message, which the ini test below expects
// without the model prefix. The limit 262144 appears in both.
const QString kRefusal =
    QStringLiteral("The model's settings of Pixel Correlation cannot be read: \"Max distance\" of Pixel Correlation "
                   "is 2147483647; at most 262144 is allowed");

} // namespace

TEST_F(ModelSettings, AModelCarryingARefusedValueIsRefusedWhenReadAndNothingChanges)
{
    // The largest 32-bit signed value, far above the limit. Saving accepts it, so the refusal is
    // expected on reading.
    auto refused = SettingsModel(2147483647);
    const QByteArray project = ProjectBytes(*refused);
    TempDir dir;
    const QString file = dir.file(QStringLiteral("refused.dbp"));
    ASSERT_TRUE(refused->SaveToFile(file));
    // An old feature set that switches histogram equalisation on while it is
    // read, and nothing after it.
    TFeatureset equalised;
    equalised.Features = FeatureBit(fHaralick);
    equalised.HistogramEqualization = true;
    // A version 13 header with empty norms, then the old feature set in the place of the feature
    // list. The stream ends there, after the switch has been read but before the model is
    // complete.
    const QByteArray cut = "DBP" + I32({13}) + '\0' + AnsiText("Old") + Doubles({}) + Doubles({}) +
                           Written([&](QIODevice& b) { equalised.SaveToStream(b); });

    const struct {
        const char* name;
        std::function<QString(TClassList&)> read;
        QString error;
    } ways[] = {
        {"project stream", [&](TClassList& m) { return QString::fromStdString(ReadProject(m, project)); }, kRefusal},
        {"project file", [&](TClassList& m) { return m.LoadFromFile(file).Error(); }, kRefusal},
        {"old record that reorders the filters",
         [&](TClassList& m) {
             // The old record asks for a reordering of the filters in a model that is refused, so
             // the order has to be as before when the error is reported.
             return QString::fromStdString(ReadProject(m, WithOldRecord(*refused, "GLCMCorr", "ROUNDSQR")));
         },
         kRefusal},
        {"cut short after an old feature set",
         [&](TClassList& m) { return QString::fromStdString(ReadProject(m, cut)); },
         QStringLiteral("Stream Read Error")},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.name);
        // Taken anew for each way: a change left behind by one read shows in that pass and is not
        // carried into the next comparison.
        const std::string before = RegistryState();
        TClassList m;
        Keeps(m);
        EXPECT_EQ(w.read(m), w.error);
        ExpectKept(m);
        EXPECT_EQ(RegistryState(), before);
    }
    EXPECT_TRUE(ScopedRuntime::LogText().contains(kRefusal));
}

TEST_F(ModelSettings, ASoundModelIsReadAsEverAndItsFeaturesSetTheRegistries)
{
    // The same kind of model with a distance of 10, well inside the limit.
    auto sound = SettingsModel(10);
    TempDir dir;
    const QString file = dir.file(QStringLiteral("sound.dbp"));
    ASSERT_TRUE(sound->SaveToFile(file));
    const QByteArray withOld = WithOldRecord(*sound, "GLCMCorr", "ROUNDSQR");

    const struct {
        const char* name;
        std::function<QString(TClassList&)> read;
        bool reorders;
    } ways[] = {
        {"project stream", [&](TClassList& m) { return QString::fromStdString(ReadProject(m, ProjectBytes(*sound))); },
         false},
        {"project file", [&](TClassList& m) { return m.LoadFromFile(file).Error(); }, false},
        {"old record that reorders the filters",
         [&](TClassList& m) { return QString::fromStdString(ReadProject(m, withOld)); }, true},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.name);
        // The previous pass ended with the model's settings in the registries, so without new ones
        // the comparison with before would start from the wrong state.
        Fresh();
        const std::string before = RegistryState();
        TClassList m;
        Keeps(m);
        ASSERT_EQ(w.read(m), QString());
        // The two classes of the model read replace the single kept one; they are not added to it.
        EXPECT_EQ(m.Count(), 2);
        ASSERT_EQ(m.FeatureSetNew.Count(), 2);
        EXPECT_TRUE(m.FeatureSetNew[1]->Equal(*sound->FeatureSetNew[1]));
        // Reading sets no parameter and checks nothing; an old record still
        // reorders the filters.
        if (w.reorders)
            EXPECT_EQ(FeatureIDToText(FilterRegistry->Items(0)->FeatureID()), QStringLiteral("ROUNDSQR"));
        else
            EXPECT_EQ(RegistryState(), before);

        // This is the step that moves the model's settings into the registries. Reading alone left
        // the parameters and check marks as they were.
        ASSERT_TRUE(m.CalculateFeatures(m.GetSampleList()));
        EXPECT_TRUE(FilterRegistry->SameExtractors(m.FilterSet));
        EXPECT_TRUE(ExtractorRegistry->SameExtractors(m.FeatureSetNew));
        EXPECT_EQ(ExtractorRegistry->Extractor(QStringLiteral("GLCMCorr"))->GetParValue(0).toInt(), 10);
        // The trailing space belongs to the name: identifiers are eight characters long.
        EXPECT_FALSE(ExtractorRegistry->Extractor(QStringLiteral("Zernike "))->Checked);
    }
}

TEST_F(ModelSettings, AnIniFileIsTakenWholeOrNotAtAll)
{
    TempDir dir;
    TIniFile ini(dir.file(QStringLiteral("features.ini")));
    // Starts from a complete file of the present settings, so the edits below are the sole
    // differences.
    ExtractorRegistry->SaveToIni(ini);
    // Haralick, read before the pixel correlation, switched off with another
    // distance; the pixel correlation switched on beyond its bound.
    ini.WriteString(QStringLiteral("Extractor_Haralick"), QStringLiteral("Distance"), QStringLiteral("7"));
    ini.WriteBool(QStringLiteral("Extractor_Haralick"), QStringLiteral("Checked"), false);
    ini.WriteBool(QStringLiteral("Extractor_GLCMCorr"), QStringLiteral("Checked"), true);
    ini.WriteString(QStringLiteral("Extractor_GLCMCorr"), QStringLiteral("Max distance"), QStringLiteral("1000000000"));
    // The edits above changed the file alone, so this is the state from before any loading.
    const std::string before = RegistryState();
    try {
        ExtractorRegistry->LoadFromIni(ini);
        // Reached if no exception comes; without it a file accepted in full would pass this block
        // unnoticed.
        ADD_FAILURE() << "taken";
    } catch (const Exception& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()),
                  QStringLiteral("\"Max distance\" of Pixel Correlation is 1000000000; at most 262144 is allowed"));
    }
    // Haralick's new values are valid and are read first, yet must not remain once a later section
    // is refused.
    EXPECT_EQ(RegistryState(), before);

    // Only the refused value is corrected. 262144 itself is allowed, so the limit is inclusive,
    // and the same file now brings in Haralick's distance 7 and both check marks.
    ini.WriteString(QStringLiteral("Extractor_GLCMCorr"), QStringLiteral("Max distance"), QStringLiteral("262144"));
    ExtractorRegistry->LoadFromIni(ini);
    const TFeatureExtractor* haralick = ExtractorRegistry->Extractor(QStringLiteral("Haralick"));
    const TFeatureExtractor* correlation = ExtractorRegistry->Extractor(QStringLiteral("GLCMCorr"));
    EXPECT_FALSE(haralick->Checked);
    EXPECT_EQ(haralick->GetParValue(0).toInt(), 7);
    EXPECT_TRUE(correlation->Checked);
    EXPECT_EQ(correlation->GetParValue(0).toInt(), 262144);
}
