#include "platedata/ZentaroClasses.h"

#include "runtime/Exception.h"
#include "support/TempDir.h"

#include <QDir>
#include <QStandardItemModel>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <set>
#include <thread>

namespace {

using ::testing::ElementsAre;

std::unique_ptr<TSampleBitmap> Bitmap(int w, int h, int v = 100)
{
    auto b = std::make_unique<TSampleBitmap>();
    b->Assign(TByteMatrix(static_cast<size_t>(h), TByteVector(static_cast<size_t>(w), static_cast<uint8_t>(v))));
    return b;
}

// A colony at (x, y) with diameter d.
std::unique_ptr<TSample> At(double x, double y, double d = 1, bool checked = true)
{
    auto s = std::make_unique<TSample>();
    s->xydr.X = x;
    s->xydr.Y = y;
    s->xydr.D = d;
    s->Checked = checked;
    return s;
}

std::unique_ptr<TSample> Flagged(bool checked, int cls = 0)
{
    auto s = std::make_unique<TSample>();
    s->Checked = checked;
    s->ClassN = cls;
    return s;
}

std::vector<QString> Names(const TPlate& p)
{
    std::vector<QString> n;
    for (int i = 0; i < p.Count(); ++i)
        n.push_back(p[i]->sName);
    return n;
}

} // namespace

// ---------------------------------------------------------------------------
// Colonies

TEST(Sample, NewColonyDefaultsAndConsecutiveIds)
{
    TSample a;
    TSample b;
    EXPECT_EQ(a.xydr.ind, -1);
    EXPECT_EQ(a.Chain, -1);
    EXPECT_EQ(a.PlateNum, -1);
    EXPECT_EQ(a.Color, 0xFFFFFFu);
    EXPECT_FLOAT_EQ(a.mygoodness, 2.0f);
    EXPECT_EQ(a.Image(), nullptr);
    EXPECT_FALSE(a.HasThumb());
    EXPECT_TRUE(a.FeaturesNew.IsEmpty());
    EXPECT_EQ(a.IDhdr, a.ID + 1);
    EXPECT_EQ(b.ID, a.ID + 2);
    EXPECT_EQ(b.IDhdr, a.ID + 3);
}

TEST(Sample, IdsStayUniqueAcrossThreads)
{
    constexpr int kThreads = 4, kEach = 500;
    std::vector<std::vector<int64_t>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&ids, t] {
            for (int i = 0; i < kEach; ++i) {
                TSample s;
                ids[size_t(t)].push_back(s.ID);
                ids[size_t(t)].push_back(s.IDhdr);
            }
        });
    for (auto& th : threads)
        th.join();
    std::set<int64_t> all;
    for (const auto& v : ids)
        all.insert(v.begin(), v.end());
    EXPECT_EQ(all.size(), size_t(2 * kThreads * kEach));
}

TEST(Sample, DefaultNamePadsToThreeDigitsOnly)
{
    struct Case {
        int ind;
        const char* name;
    } cases[] = {{0, "N001"}, {9, "N010"}, {99, "N100"}, {998, "N999"}, {999, "N1000"}, {-1, "N000"}};
    for (const Case& c : cases) {
        TSample s;
        s.xydr.ind = c.ind;
        s.SetDefaultName();
        EXPECT_EQ(s.sName, QString(c.name)) << c.ind;
    }
}

TEST(Sample, SetImageNormalisesAndHandsBackThePreviousImage)
{
    TSample s;
    TSampleBitmap* first = nullptr;
    {
        auto b = Bitmap(100, 60);
        first = b.get();
        EXPECT_EQ(s.SetImage(std::move(b)), nullptr);
    }
    ASSERT_EQ(s.Image(), first);
    EXPECT_EQ(s.Image()->Width(), 512);
    EXPECT_EQ(s.Image()->Height(), 512);
    EXPECT_EQ(s.CenterX, 255);
    EXPECT_EQ(s.CenterY, 255);
    ASSERT_TRUE(s.HasThumb());
    EXPECT_EQ(s.Thumb()->Width(), 128);

    std::unique_ptr<TSampleBitmap> previous = s.SetImage(Bitmap(512, 512, 7));
    EXPECT_EQ(previous.get(), first);
    EXPECT_NE(s.Image(), first);
}

TEST(Sample, SetImageNilAndEmptyKeepThumbnailAndCentre)
{
    TSample s;
    s.SetImage(Bitmap(512, 512));
    s.CenterX = 10;
    s.CenterY = 20;
    TSampleBitmap* image = s.Image();
    TThumbBitmap* thumb = s.Thumb();

    struct Case {
        const char* what;
        int w, h;
    } empties[] = {{"0 x 0", 0, 0}, {"0 wide", 0, 5}, {"0 high", 5, 0}};
    for (const Case& c : empties) {
        auto empty = std::make_unique<TSampleBitmap>();
        if (c.w > 0 || c.h > 0)
            empty->Assign(TByteMatrix(static_cast<size_t>(c.h), TByteVector(static_cast<size_t>(c.w))));
        try {
            s.SetImage(std::move(empty));
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "Cannot Assign Empty Image") << c.what;
        }
        EXPECT_EQ(s.Image(), image) << c.what;
        EXPECT_EQ(s.Thumb(), thumb) << c.what;
        EXPECT_EQ(s.CenterX, 10) << c.what;
    }

    std::unique_ptr<TSampleBitmap> old = s.SetImage(nullptr);
    EXPECT_EQ(old.get(), image);
    EXPECT_EQ(s.Image(), nullptr);
    EXPECT_EQ(s.Thumb(), thumb);
    EXPECT_EQ(s.CenterX, 10);
    EXPECT_EQ(s.CenterY, 20);
}

TEST(Sample, BlankThumbnailIsMadeOnFirstUse)
{
    TSample s;
    TThumbBitmap* t = s.Thumb();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->Width(), 128);
    EXPECT_EQ(t->Height(), 128);
    EXPECT_EQ(s.Thumb(), t);
}

TEST(Sample, HdrValuesFollowTheImageWhenThereIsOne)
{
    TSample s;
    s.Sethdrmaxexposure(4);
    s.Sethdrminexposure(0.5);
    s.Setdecades(3);
    EXPECT_EQ(s.hdrmaxexposure(), 4);
    EXPECT_EQ(s.hdrminexposure(), 0.5);
    EXPECT_EQ(s.decades(), 3);

    s.SetImage(Bitmap(512, 512));
    EXPECT_EQ(s.decades(), 0); // the image's record
    s.Setdecades(2);
    EXPECT_EQ(s.Image()->hdr.Decades, 2);
    EXPECT_EQ(s.fdecades, 2);
    s.SetImage(nullptr);
    EXPECT_EQ(s.decades(), 2);
    EXPECT_EQ(s.hdrmaxexposure(), 4);
}

TEST(Sample, ClonCopiesTheListedFieldsOnly)
{
    TSample s;
    s.Checked = true;
    s.CenterChanged = true;
    s.sName = "N007";
    s.Exposure = 0.25;
    s.xydr.ind = 6;
    s.xydr.X = 1.5;
    s.ClassN = 3;
    s.Color = 0x123456;
    s.probability = 0.9;
    s.Fingerprint = {1, 2};
    s.Zoom = 4;
    s.History.resize(2);
    s.History[1].Exposure = 7;
    auto fd = std::make_unique<TFeatureData>();
    fd->FeatureID = 42;
    fd->Data = {1, 2, 3};
    s.FeaturesNew.Add(std::move(fd));
    s.SetImage(Bitmap(512, 512, 77));
    s.Image()->hdr.Decades = 5;
    s.CenterX = 100;
    s.HDRLog = Bitmap(512, 512);

    std::unique_ptr<TSample> c = s.Clon();
    EXPECT_TRUE(c->Checked);
    EXPECT_TRUE(c->CenterChanged);
    EXPECT_EQ(c->sName, "N007");
    EXPECT_EQ(c->Exposure, 0.25);
    EXPECT_EQ(c->xydr.ind, 6);
    EXPECT_EQ(c->xydr.X, 1.5);
    EXPECT_EQ(c->ClassN, 3);
    EXPECT_EQ(c->Color, 0x123456u);
    ASSERT_EQ(c->FeaturesNew.Count(), 1);
    EXPECT_NE(c->FeaturesNew[0], s.FeaturesNew[0]);
    EXPECT_THAT(c->FeaturesNew[0]->Data, ElementsAre(1, 2, 3));
    ASSERT_EQ(c->History.size(), 2u);
    EXPECT_EQ(c->History[1].Exposure, 7);
    ASSERT_NE(c->Image(), nullptr);
    EXPECT_NE(c->Image(), s.Image());
    EXPECT_EQ(c->Image()->MemCopy(), s.Image()->MemCopy());
    EXPECT_EQ(c->Image()->hdr.Decades, 0);
    EXPECT_EQ(c->CenterX, 255); // rebuilt by SetImage
    EXPECT_EQ(c->probability, 0);
    EXPECT_TRUE(c->Fingerprint.empty());
    EXPECT_EQ(c->Zoom, 0);
    EXPECT_EQ(c->HDRLog, nullptr);
    EXPECT_GT(c->ID, s.IDhdr);
}

TEST(Sample, RotatedNamesTheRoundedAngleAndDropsHistory)
{
    TSample s;
    s.sName = "N001";
    s.History.resize(1);
    s.SetImage(Bitmap(512, 512, 200));
    struct Case {
        float a;
        const char* name;
    } cases[] = {{90, "N001_a=90"}, {2.5f, "N001_a=2"}, {3.5f, "N001_a=4"}, {-45.2f, "N001_a=-45"}};
    for (const Case& c : cases) {
        std::unique_ptr<TSample> r = s.Rotated(c.a);
        EXPECT_EQ(r->sName, QString(c.name));
        EXPECT_TRUE(r->History.empty());
        ASSERT_NE(r->Image(), nullptr);
        EXPECT_EQ(r->Image()->Pixel(0, 0), 0) << "corners cut";
    }
}

// ---------------------------------------------------------------------------
// Plate: list operations and look-ups

TEST(Plate, NewPlateDefaults)
{
    TPlate p;
    EXPECT_TRUE(p.Selected);
    EXPECT_TRUE(p.Saved);
    EXPECT_FALSE(p.CheckedOnlyHash);
    EXPECT_EQ(p.Count(), 0);
    EXPECT_EQ(p.SpotList.Count(), 0);
    EXPECT_TRUE(p.Image.isNull());
    EXPECT_EQ(p.Backup, nullptr);
    EXPECT_EQ(p.DBId, 0);
}

TEST(Plate, BaseListHasNoHash)
{
    TDBList<TSample> list;
    try {
        list.Hash();
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Abstract Error");
    }
}

TEST(Plate, FindClosestTakesTheFirstOfEqualsBelowEps)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        std::vector<std::pair<double, double>> centres;
        double x, y, eps;
        int expected;
    } cases[] = {
        {"empty plate", {}, 0, 0, 10, -1},
        {"tie: lower index", {{1, 0}, {-1, 0}}, 0, 0, 5, 0},
        {"tie after a farther one", {{3, 0}, {0, 1}, {1, 0}}, 0, 0, 5, 1},
        {"nearer one later", {{2, 0}, {0, 1}}, 0, 0, 5, 1},
        {"all at Eps", {{3, 4}, {-3, -4}}, 0, 0, 5, -1},
        {"all beyond Eps", {{30, 40}}, 0, 0, 5, -1},
        {"just below Eps", {{3, 4}}, 0, 0, 5.0000001, 0},
        {"NaN centre passed over", {{nan, 0}, {1, 1}}, 0, 0, 5, 1},
    };
    for (const Case& c : cases) {
        TPlate p;
        for (const auto& [x, y] : c.centres)
            p.Add(At(x, y));
        EXPECT_EQ(p.FindClosest(c.x, c.y, c.eps), c.expected) << c.what;
    }
}

TEST(Plate, FindSampleLooksInsideTheRadius)
{
    TPlate p;
    p.Add(At(0, 0, 2));  // radius 1
    p.Add(At(0.5, 0, 4)); // radius 2, overlaps the first
    struct Case {
        double x, y;
        int expected; // index, -1 none
    } cases[] = {{0, 0, 0}, {0.9, 0, 0}, {1, 0, 1}, {2.4, 0, 1}, {2.5, 0, -1}, {10, 10, -1}};
    for (const Case& c : cases) {
        TSample* s = p.FindSample(c.x, c.y);
        EXPECT_EQ(s, c.expected < 0 ? nullptr : p[c.expected]) << c.x << "," << c.y;
    }
}

TEST(Plate, LookupsByIdReturnNullWhenAbsent)
{
    TPlate p;
    p.Add(std::make_unique<TSample>());
    p.Add(std::make_unique<TSample>());
    p[1]->DBId = 77;
    p[1]->xydr.ind = 5;
    EXPECT_EQ(p.FindSampleByID(p[1]->ID, false), p[1]);
    EXPECT_EQ(p.FindSampleByID(p[1]->IDhdr, true), p[1]);
    EXPECT_EQ(p.FindSampleByID(p[1]->IDhdr, false), nullptr);
    EXPECT_EQ(p.FindSampleByDBID(77), p[1]);
    EXPECT_EQ(p.FindSampleByDBID(78), nullptr);
    EXPECT_EQ(p.ByIndex(5), p[1]);
    EXPECT_EQ(p.ByIndex(-1), p[0]);
    EXPECT_EQ(p.ByIndex(6), nullptr);
    EXPECT_EQ(p.GetSample(-1), nullptr);
    EXPECT_EQ(p.GetSample(2), nullptr);
    EXPECT_EQ(p.GetSample(1), p[1]);
}

TEST(Plate, SelectionOnEmptyAndUncheckedPlates)
{
    TPlate empty;
    EXPECT_EQ(empty.GetSelSample(0), nullptr);
    EXPECT_EQ(empty.SelIndexToIndex(0), 0);
    EXPECT_EQ(empty.SelCount(), 0);
    EXPECT_EQ(empty.GetMinSelSampleDimention(), INT_MAX);

    TPlate unchecked;
    unchecked.Add(Flagged(false));
    unchecked.Add(Flagged(false));
    EXPECT_EQ(unchecked.GetSelSample(0), nullptr);
    EXPECT_EQ(unchecked.SelIndexToIndex(0), 2);
    EXPECT_EQ(unchecked.GetMinSelSampleDimention(), INT_MAX);
}

TEST(Plate, SelectedColoniesCountedAndIndexed)
{
    TPlate p; // checked: 0, 2, 3; classes 1, 2, 1, 2
    p.Add(Flagged(true, 1));
    p.Add(Flagged(false, 2));
    p.Add(Flagged(true, 1));
    p.Add(Flagged(true, 2));
    EXPECT_EQ(p.SelCount(), 3);
    struct Case {
        int k, index;
    } cases[] = {{0, 0}, {1, 2}, {2, 3}, {3, 4}, {-1, 4}};
    for (const Case& c : cases) {
        EXPECT_EQ(p.SelIndexToIndex(c.k), c.index) << c.k;
        EXPECT_EQ(p.GetSelSample(c.k), p.GetSample(c.index)) << c.k;
    }
    EXPECT_EQ(p.GetSelCountofClass(1), 2);
    EXPECT_EQ(p.GetSelCountofClass(2), 1);
    EXPECT_EQ(p.GetSelSampleofClass(1, 1), p[2]);
    EXPECT_EQ(p.GetSelSampleofClass(0, 2), p[3]);
    EXPECT_EQ(p.GetSelSampleofClass(1, 2), nullptr);
    EXPECT_EQ(p.ClassCount(2), 2);
    EXPECT_TRUE(p.Classified());
    p.SetClass(-1);
    EXPECT_FALSE(p.Classified());

    p[1]->xydr.ind = 9;
    EXPECT_EQ(p.RenumberChecked(), 3);
    EXPECT_EQ(p[0]->xydr.ind, 0);
    EXPECT_EQ(p[1]->xydr.ind, 9);
    EXPECT_EQ(p[2]->xydr.ind, 1);
    EXPECT_EQ(p[3]->xydr.ind, 2);
}

TEST(Plate, ReplaceDeleteAndSetSample)
{
    TPlate p;
    p.Add(Flagged(true));
    p.Add(Flagged(true));
    TSample* first = p[0];
    TSample* second = p[1];

    auto s = std::make_unique<TSample>();
    TSample* added = s.get();
    p.Replace(p.Count(), std::move(s)); // appends, frees nothing
    ASSERT_EQ(p.Count(), 3);
    EXPECT_EQ(p[0], first);
    EXPECT_EQ(p[1], second);
    EXPECT_EQ(p[2], added);

    auto r = std::make_unique<TSample>();
    TSample* replacing = r.get();
    p.Replace(0, std::move(r));
    ASSERT_EQ(p.Count(), 3);
    EXPECT_EQ(p[0], replacing);

    auto last = std::make_unique<TSample>();
    TSample* lastPtr = last.get();
    p.Replace(2, std::move(last)); // index 2 is gone after the delete: appended
    ASSERT_EQ(p.Count(), 3);
    EXPECT_EQ(p[2], lastPtr);

    p.Delete(-1);
    p.Delete(3);
    EXPECT_EQ(p.Count(), 3);

    std::unique_ptr<TSample> back = p.SetSample(1, std::make_unique<TSample>());
    EXPECT_EQ(back.get(), second);
    EXPECT_THROW(p.SetSample(3, std::make_unique<TSample>()), Exception);
}

TEST(Plate, DeleteAllExceptClassKeepsOrder)
{
    TPlate p;
    for (int c : {1, 2, 1, 3, 1}) {
        p.Add(Flagged(true, c));
        p.Last()->sName = QString::number(p.Count());
    }
    p.DeleteAllExceptClass(1);
    EXPECT_THAT(Names(p), ElementsAre("1", "3", "5"));
}

// ---------------------------------------------------------------------------
// Purge, SwapHDR, backup

TEST(Plate, PurgeActsOnEachCombinationOfFlags)
{
    struct Case {
        const char* what;
        bool hdr, checked, checkedHDR;
        bool kept, hdrLeft, imageFromHdr;
    } cases[] = {
        {"hdr, both", true, true, true, true, true, false},
        {"hdr, checked only", true, true, false, true, false, false},
        {"hdr, hdr twin only", true, false, true, true, false, true},
        {"hdr, neither", true, false, false, false, false, false},
        {"no hdr, unchecked", false, false, true, false, false, false},
        {"no hdr, checked", false, true, false, true, false, false},
    };
    for (const Case& c : cases) {
        TPlate p;
        auto s = std::make_unique<TSample>();
        s->Checked = c.checked;
        s->CheckedHDR = c.checkedHDR;
        s->SetImage(Bitmap(512, 512, 10));
        s->Fingerprint = {1};
        s->Fingerprinthdr = {2, 3};
        s->mygoodness = 0.5f;
        s->mygoodnesshdr = 0.75f;
        if (c.hdr)
            s->HDRLog = Bitmap(512, 512, 20);
        TSampleBitmap* hdrImage = s->HDRLog.get();
        p.Add(std::move(s));

        p.Purge();
        ASSERT_EQ(p.Count(), c.kept ? 1 : 0) << c.what;
        if (!c.kept)
            continue;
        TSample* k = p[0];
        EXPECT_EQ(k->HDRLog != nullptr, c.hdrLeft) << c.what;
        if (c.imageFromHdr) {
            EXPECT_EQ(k->Image(), hdrImage) << c.what;
            EXPECT_TRUE(k->Checked) << c.what;
            EXPECT_FALSE(k->CheckedHDR) << c.what;
            EXPECT_THAT(k->Fingerprint, ElementsAre(2, 3)) << c.what;
            EXPECT_TRUE(k->Fingerprinthdr.empty()) << c.what;
            EXPECT_FLOAT_EQ(k->mygoodness, 0.75f) << c.what;
        } else {
            EXPECT_EQ(k->Image()->Pixel(0, 0), 10) << c.what;
            EXPECT_THAT(k->Fingerprint, ElementsAre(1)) << c.what;
        }
    }
}

TEST(Plate, PurgeRenumbersAndRenamesSurvivors)
{
    TPlate p;
    for (bool checked : {false, true, false, true, true}) {
        p.Add(Flagged(checked));
        p.Last()->xydr.ind = 40;
        p.Last()->sName = "x";
    }
    p.Purge();
    ASSERT_EQ(p.Count(), 3);
    EXPECT_THAT(Names(p), ElementsAre("N001", "N002", "N003"));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(p[i]->xydr.ind, i);

    TPlate none;
    none.Add(Flagged(false));
    none.Add(Flagged(false));
    none.Purge();
    EXPECT_EQ(none.Count(), 0);
}

TEST(Plate, SwapHdrTwiceRestores)
{
    TPlate p;
    auto s = std::make_unique<TSample>();
    s->SetImage(Bitmap(512, 512, 10));
    s->HDRLog = Bitmap(512, 512, 20);
    s->Checked = true;
    s->mygoodness = 1;
    s->mygoodnesshdr = 3;
    s->Fingerprint = {1};
    TSampleBitmap* image = s->Image();
    TSampleBitmap* hdr = s->HDRLog.get();
    p.Add(std::move(s));
    p.Add(std::make_unique<TSample>()); // no images at all
    EXPECT_TRUE(p.HasHDR());

    p.SwapHDR();
    EXPECT_EQ(p[0]->Image(), hdr);
    EXPECT_EQ(p[0]->HDRLog.get(), image);
    EXPECT_FALSE(p[0]->Checked);
    EXPECT_TRUE(p[0]->CheckedHDR);
    EXPECT_FLOAT_EQ(p[0]->mygoodness, 3);
    EXPECT_THAT(p[0]->Fingerprinthdr, ElementsAre(1));
    EXPECT_EQ(p[1]->Image(), nullptr);

    p.SwapHDR();
    EXPECT_EQ(p[0]->Image(), image);
    EXPECT_EQ(p[0]->HDRLog.get(), hdr);
    EXPECT_TRUE(p[0]->Checked);
    EXPECT_FALSE(p[0]->CheckedHDR);
    EXPECT_FLOAT_EQ(p[0]->mygoodness, 1);
    EXPECT_THAT(p[0]->Fingerprint, ElementsAre(1));
}

TEST(Plate, BackupParksColoniesAndMoveBackDropsTheWorkingSet)
{
    TPlate p;
    p.DBId = 12;
    p.Add(Flagged(true));
    p.Add(Flagged(false));
    TSample* a = p[0];
    TSample* b = p[1];

    p.MoveToBackup();
    ASSERT_NE(p.Backup, nullptr);
    EXPECT_EQ(p.Backup->DBId, 12);
    EXPECT_EQ(p.Count(), 0);
    ASSERT_EQ(p.Backup->Count(), 2);
    EXPECT_EQ((*p.Backup)[0], a);

    p.Add(Flagged(true));
    p.MoveToBackup(); // a backup exists already
    EXPECT_EQ(p.Count(), 1);
    EXPECT_EQ(p.Backup->Count(), 2);

    p.MoveBack();
    EXPECT_EQ(p.Backup, nullptr);
    ASSERT_EQ(p.Count(), 2);
    EXPECT_EQ(p[0], a);
    EXPECT_EQ(p[1], b);
    p.MoveBack(); // nothing to do
    EXPECT_EQ(p.Count(), 2);
}

// ---------------------------------------------------------------------------
// Sorting and legend

TEST(SortSampleList, CompareResultsAndDescending)
{
    TSample a, b;
    a.xydr.X = 1;
    b.xydr.X = 2;
    a.CenterY = 5;
    b.CenterY = 5;
    a.probability = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        TSortOrder order;
        bool desc;
        int ab, ba;
    } cases[] = {
        {soX, false, -1, 1},          {soX, true, 1, -1},         {soCenterY, false, 0, 0},
        {soCenterY, true, 0, 0},      {soNone, false, 0, 0},       {soProbability, false, -1, -1},
        {soProbability, true, 1, 1},
    };
    for (const Case& c : cases) {
        TSortSampleList l;
        l.SortOrder = c.order;
        l.Desc = c.desc;
        EXPECT_EQ(l.Compare(&a, &b), c.ab) << c.order << c.desc;
        EXPECT_EQ(l.Compare(&b, &a), c.ba) << c.order << c.desc;
    }
}

TEST(SortSampleList, SortsWithNaNValuesLastInBothDirections)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    TPlate p;
    // Enough colonies that an unchecked comparator would upset std::sort.
    const std::vector<double> xs = {3, nan, 1, nan, 2, 5, nan, 4, 0, nan, 7, 6, nan, 9, 8, nan, 11, 10, nan, 13, 12};
    for (double x : xs)
        p.Add(At(x, 0));
    for (bool desc : {false, true}) {
        TSortSampleList l = p.CreateSortedList(soX, desc);
        EXPECT_EQ(p.LastSortOrder, soX);
        EXPECT_EQ(p.LastSortDesc, desc);
        EXPECT_EQ(l.SortOrder, soX);
        EXPECT_EQ(l.Desc, desc);
        ASSERT_EQ(l.size(), xs.size());
        std::vector<double> sorted;
        for (TSample* s : l)
            sorted.push_back(s->xydr.X);
        const size_t numbers = 14;
        for (size_t i = 0; i + 1 < numbers; ++i)
            EXPECT_EQ(sorted[i], desc ? 13.0 - double(i) : double(i)) << i;
        for (size_t i = numbers; i < sorted.size(); ++i)
            EXPECT_TRUE(std::isnan(sorted[i])) << i;
    }
}

TEST(SortSampleList, SortsByEachOrder)
{
    TPlate p;
    for (int i : {2, 0, 1}) {
        p.Add(At(0, 0));
        TSample* s = p.Last();
        s->xydr.ind = i;
        s->ClassN = i;
        s->probability = i;
        s->xydr.X = i;
        s->xydr.Y = i;
        s->xydr.D = i;
        s->xydr.R = i;
        s->CenterX = i;
        s->CenterY = i;
    }
    for (TSortOrder o : {soNumber, soClass, soProbability, soX, soY, soDiameter, soRoundness, soCenterX, soCenterY}) {
        TSortSampleList l = p.CreateSortedList(o, true);
        EXPECT_EQ(l[0]->xydr.ind, 2) << o;
        EXPECT_EQ(l[2]->xydr.ind, 0) << o;
    }
    TSortSampleList none = p.CreateSortedList(soNone, false);
    EXPECT_EQ(none[0], p[0]);
}

TEST(Legend, CountsEntriesAndTotal)
{
    TLegend l;
    l.Add(-1, 0, "none");
    EXPECT_EQ(l.Total, 1);
    EXPECT_EQ(l.Count(), 0);
    l.Add(3, 0xFF, "three");
    l.Add(3, 0xAA, "other");
    EXPECT_EQ(l.Total, 3);
    ASSERT_EQ(l.Count(), 1);
    EXPECT_EQ(l.Counts[0], 2);
    EXPECT_EQ(l.Cols[0], 0xFFu);
    EXPECT_EQ(l.Names[0], "three");
    for (int c = 10; c < 20; ++c)
        l.Add(c, TColor(c), QString::number(c));
    EXPECT_EQ(l.Count(), 11);
    EXPECT_EQ(l.Classes.size(), 16u);
    EXPECT_EQ(l.Classes[10], 19);
    EXPECT_EQ(l.Counts[10], 1);
}

// ---------------------------------------------------------------------------
// Metadata, names and copies

TEST(Plate, ClonNoSamplesAndAssignPlateInfoCopyTheirFields)
{
    TPlate p;
    p.Add(Flagged(true));
    p.Selected = false;
    p.PlateName = "dish";
    p.Barcode = "B1";
    p.RobotID = 2;
    p.CSR = 5;
    p.Temperature = 37;
    p.SetPath("/tmp/x");
    p.DeviceID = 3;
    p.CameraSerial = 0xFFFFFFF0u;
    p.dbname = "db";
    p.HashBefore = "h";
    p.Saved = false;
    p.Parameters.Threshold = 9;
    p.Parameters.RankAveraging = true;
    p.Thumb = QByteArray("jpeg");
    p.Image = QImage(4, 3, QImage::Format_RGB888);
    p.Image.fill(Qt::red);
    p.PlateImageRect = {1, 2, 3, 4};

    std::unique_ptr<TPlate> c = p.ClonNoSamples();
    EXPECT_EQ(c->Count(), 0);
    EXPECT_FALSE(c->Selected);
    EXPECT_EQ(c->PlateName, "dish");
    EXPECT_EQ(c->DeviceID, 3);
    EXPECT_EQ(c->CameraSerial, 0xFFFFFFF0u);
    EXPECT_EQ(c->dbname, "db");
    EXPECT_EQ(c->HashBefore, "h");
    EXPECT_FALSE(c->Saved);
    EXPECT_EQ(c->Parameters.Threshold, 9);
    EXPECT_TRUE(c->Parameters.RankAveraging);
    EXPECT_EQ(c->Thumb, QByteArray("jpeg"));
    EXPECT_EQ(c->Image, p.Image);
    EXPECT_TRUE(c->IsImageColor());
    EXPECT_EQ(c->PlateImageRect.Bottom, 4);
    EXPECT_EQ(c->Barcode, "");
    EXPECT_EQ(c->RobotID, 0);
    EXPECT_EQ(c->CSR, 0);
    EXPECT_EQ(c->Temperature, 0);
    EXPECT_EQ(c->Path(), "");

    TPlate q;
    q.AssignPlateInfo(p);
    EXPECT_EQ(q.Barcode, "B1");
    EXPECT_EQ(q.RobotID, 2);
    EXPECT_EQ(q.Temperature, 37);
    EXPECT_EQ(q.PlateName, "dish");
    EXPECT_EQ(q.CSR, 0);
    EXPECT_EQ(q.dbname, "");
    EXPECT_TRUE(q.Selected);
}

// Colour photographs in every layout Qt decodes them to; palette and grey
// pictures are not colour.
TEST(Plate, IsImageColorForEveryColourLayout)
{
    TPlate p;
    EXPECT_FALSE(p.IsImageColor());
    const struct {
        QImage::Format format;
        bool color;
    } cases[] = {{QImage::Format_Grayscale8, false},
                 {QImage::Format_Indexed8, false},
                 {QImage::Format_Grayscale16, false},
                 {QImage::Format_RGB888, true},
                 {QImage::Format_BGR888, true},
                 {QImage::Format_RGB32, true},
                 {QImage::Format_ARGB32, true},
                 {QImage::Format_ARGB32_Premultiplied, true},
                 {QImage::Format_RGBA64, true}};
    for (const auto& c : cases) {
        p.Image = QImage(2, 2, c.format);
        EXPECT_EQ(p.IsImageColor(), c.color) << c.format;
    }
    p.Clear();
    EXPECT_TRUE(p.Image.isNull());
}

TEST(Plate, NameTexts)
{
    TPlate p;
    p.PlateName = "Dish A";
    p.DBId = 42;
    p.DateTime = DateTimeFromQt(QDateTime(QDate(2024, 3, 7), QTime(9, 5, 2)));
    struct Case {
        uint32_t minutes;
        const char* withIncubation;
    } cases[] = {{0, "Dish A 0 m"}, {90, "Dish A 1 h 30 m"}, {120, "Dish A 2 h"}};
    for (const Case& c : cases) {
        p.IncubationTime = c.minutes;
        EXPECT_EQ(p.PlateNameWithIncubation(), QString(c.withIncubation));
    }
    p.IncubationTime = 90;
    EXPECT_EQ(p.Time_PlateName_Incubation(), "20240307_090502_Dish A_1 h 30 m");
    EXPECT_EQ(p.ID_PlateName(), "000042_Dish A");
    EXPECT_EQ(p.DBName_ID_PlateName(), "000042_Dish A");
    p.dbname = "lab";
    EXPECT_EQ(p.DBName_ID_PlateName(), "lab_000042_Dish A");
    p.DBId = 1234567;
    EXPECT_EQ(p.ID_PlateName(), "1234567_Dish A");
}

TEST(Plate, SetColorReachesEveryColony)
{
    TPlate p;
    p.Add(Flagged(true));
    p.Add(Flagged(false));
    p.SetColor(0x00FF00);
    EXPECT_EQ(p.Color(), 0x00FF00u);
    EXPECT_EQ(p[0]->Color, 0x00FF00u);
    EXPECT_EQ(p[1]->Color, 0x00FF00u);
}

TEST(Plate, FillTreeAndPoints)
{
    TPlate p;
    p.Add(At(1.5, -2));
    p.Last()->sName = "N001";
    p.Add(At(3, 4));
    p.Last()->sName = "N002";
    QStandardItemModel tree;
    p.FillTree(tree);
    ASSERT_EQ(tree.rowCount(), 2);
    EXPECT_EQ(tree.item(1)->text(), "N002");
    EXPECT_EQ(tree.item(1)->data(Qt::UserRole).value<void*>(), static_cast<void*>(p[1]));
    p.FillTree(*tree.item(0));
    EXPECT_EQ(tree.item(0)->rowCount(), 2);

    std::vector<TPointF> pts = p.SamplesPoints();
    ASSERT_EQ(pts.size(), 2u);
    EXPECT_FLOAT_EQ(pts[0].X, 1.5f);
    EXPECT_FLOAT_EQ(pts[0].Y, -2.0f);
}

// ---------------------------------------------------------------------------
// Files: adding colonies and changing the folder

namespace {

QString WritePng(const TempDir& dir, const QString& name, bool marker)
{
    TPngImage png = Bitmap(64, 64, 120)->AsPng();
    if (marker)
        png.AddText("bDCM", "colony");
    const QString path = dir.file(name);
    EXPECT_TRUE(png.SaveToFile(path));
    return path;
}

} // namespace

TEST(PlateFiles, AddChecksTheColonyMarkerOfPngFiles)
{
    TempDir dir;
    const QString marked = WritePng(dir, "marked.png", true);
    const QString plain = WritePng(dir, "plain.PNG", false);
    const QString bmp = dir.file("photo.bmp");
    ASSERT_TRUE(Bitmap(30, 20)->Bitmap().save(bmp, "BMP"));

    struct Case {
        QString file;
        bool checkpng;
        int expected;
        QString name;
        bool image;
    } cases[] = {
        {marked, true, 0, "marked", true},
        {plain, true, -1, "", false},
        {plain, false, 0, "plain", true},
        {bmp, true, 0, "photo", true},
        {dir.file("missing.png"), true, 0, "missing", false},
    };
    for (const Case& c : cases) {
        TPlate p;
        EXPECT_EQ(p.Add(c.file, c.checkpng), c.expected) << c.file.toStdString();
        if (c.expected < 0) {
            EXPECT_EQ(p.Count(), 0);
            continue;
        }
        TSample* s = p[c.expected];
        EXPECT_EQ(s->sName, c.name);
        EXPECT_TRUE(s->Checked);
        EXPECT_EQ(s->Image() != nullptr, c.image) << c.file.toStdString();
        if (c.image) {
            EXPECT_EQ(s->Image()->Width(), 512);
        }
    }
}

TEST(PlateFiles, AddOfAnUnreadableImageThrows)
{
    TempDir dir;
    const QString bad = dir.write("bad.png", "not an image");
    TPlate p;
    EXPECT_THROW(p.Add(bad, false), Exception);
    EXPECT_EQ(p.Count(), 0);
}

TEST(PlateFiles, SetPathTrimsAndAppendsOneDelimiter)
{
    struct Case {
        const char* value;
        const char* path;
    } cases[] = {
        {"/data/plates ", "/data/plates/"}, {"  /data/plates/", "/data/plates/"}, {"", ""}, {"   ", ""},
        {"old\\plates\\", "old\\plates/"},
    };
    for (const Case& c : cases) {
        TPlate p;
        p.SetPath(c.value);
        EXPECT_EQ(p.Path(), QString(c.path)) << c.value;
    }
}

TEST(PlateFiles, SetPathKeepsImagesThatTheNewFolderLacks)
{
    TempDir dir;
    QDir(dir.path()).mkdir("new");
    const QString newFolder = dir.path() + "/new/";
    // Only N002 exists in the new folder, with other pixels.
    ASSERT_TRUE(Bitmap(512, 512, 33)->Bitmap().save(newFolder + "N002", "PNG"));

    TPlate p;
    for (const char* name : {"N001", "N002"}) {
        auto s = std::make_unique<TSample>();
        s->sName = QStringLiteral("/elsewhere/") + name;
        s->SetImage(Bitmap(512, 512, 99));
        p.Add(std::move(s));
    }
    TSampleBitmap* kept = p[0]->Image();

    p.SetPath(newFolder);
    EXPECT_EQ(p[0]->sName, newFolder + "N001");
    EXPECT_EQ(p[1]->sName, newFolder + "N002");
    EXPECT_EQ(p[0]->Image(), kept);
    ASSERT_NE(p[1]->Image(), nullptr);
    EXPECT_EQ(p[1]->Image()->Pixel(10, 10), 33);

    // The same folder again: nothing is reloaded.
    p[1]->SetImage(Bitmap(512, 512, 1));
    p.SetPath(newFolder);
    EXPECT_EQ(p[1]->Image()->Pixel(10, 10), 1);
}

TEST(PlateFiles, SetPathComparesFoldersCaseInsensitively)
{
    TPlate p;
    auto s = std::make_unique<TSample>();
    s->sName = "/Data/Plates/N001";
    p.Add(std::move(s));
    p.SetPath("/data/plates");
    EXPECT_EQ(p.Path(), "/data/plates/");
    EXPECT_EQ(p[0]->sName, "/Data/Plates/N001");
    p.SetPath("/other");
    EXPECT_EQ(p[0]->sName, "/other/N001");
}
