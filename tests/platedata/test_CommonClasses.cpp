/*
 * Checks the stamp conversions, the geometry and stream format of a point list, and the searching,
 * merging, sorting and storing of a list of spots. Filled squares and straight lines serve as
 * shapes because their areas, centres and angles can be worked out by hand. The stream tests write
 * into a byte array, cut or patch it at computed offsets and read it back through a QBuffer. Each
 * test builds its own lists, so no state passes between them and their order does not matter.
 */
#include "platedata/CommonClasses.h"

#include "runtime/Exception.h"
#include "runtime/Streamtools.h"

#include <QBuffer>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>

namespace {

// A filled square of side n with its top-left pixel at (x0, y0).
void AddSquare(TPointList& p, int x0, int y0, int n)
{
    // The centre comes out at x0 + (n - 1) / 2, not x0 + n / 2: a square of side 2 at x0 = 10
    // covers pixels 10 and 11 and is centred at 10.5.
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            p.Add(x0 + x, y0 + y);
}

// Sets only the stored position in xydr and adds no pixels. The returned pointer is the list's own
// item, which callers go on using after adding further spots.
TPointList* AddSpot(TSpotList& list, double x, double y, bool ok = true)
{
    TPointList* p = list.Add();
    p->xydr.X = x;
    p->xydr.Y = y;
    p->Ok = ok;
    return p;
}

// The buffer has to be open before the callback writes. The returned array shares or copies the
// data, so it outlives the local buffer.
QByteArray Saved(const std::function<void(QIODevice&)>& write)
{
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    write(buf);
    return buf.data();
}

// UTC has no daylight-saving gap, so every valid date and time given here exists.
TDateTime Dt(int y, int m, int d, int h, int n, int s, int ms = 0)
{
    return DateTimeFromQt(QDateTime(QDate(y, m, d), QTime(h, n, s, ms), QTimeZone::utc()));
}

} // namespace

TEST(DateStamps, DigitsAndTexts)
{
    // The 750 milliseconds are cut, not rounded: the text ends in 09, not 10.
    EXPECT_EQ(DateTimeToStampDigits(Dt(2024, 3, 5, 7, 8, 9, 750)), "20240305070809");
    // Zero is midnight on 30 December 1899, the day TDateTime counts from.
    EXPECT_EQ(DateTimeToStampDigits(0), "18991230000000");
    EXPECT_EQ(DateTimeToStampDigits(Dt(987, 12, 31, 23, 59, 59)), "09871231235959");

    // A text without a time, an empty one and the zero date mean "no date" and give 0. Blanks
    // around the stamp and a fraction after the seconds do no harm.
    struct Case {
        const char* text;
        TDateTime expected;
    } cases[] = {
        {"2024-03-05 07:08:09", Dt(2024, 3, 5, 7, 8, 9)},
        {"  2024-03-05 07:08:09  ", Dt(2024, 3, 5, 7, 8, 9)},
        {"2024/03/05T07.08.09", Dt(2024, 3, 5, 7, 8, 9)}, // separators not checked
        {"2024-03-05 07:08:09.123", Dt(2024, 3, 5, 7, 8, 9)},
        {"2024-03-05", 0},
        {"", 0},
        {"0000-00-00 00:00:00", 0}, // the database's zero date
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StampTextToDateTime(QString::fromLatin1(c.text)), c.expected);
    }
    // Each text has the full length but one impossible part: month 13, 29 February in a common
    // year, hour 24, a letter in the year. The last shows that year 0 is excused only when month
    // and day are zero too.
    for (const char* bad : {"2024-13-05 07:08:09", "2023-02-29 07:08:09", "2024-03-05 24:00:00", "20x4-03-05 07:08:09",
                            "0000-01-01 00:00:00"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(StampTextToDateTime(QString::fromLatin1(bad)), Exception);
    }
    // Round trip through both forms.
    const TDateTime t = Dt(2031, 11, 2, 18, 4, 59);
    const QString d = DateTimeToStampDigits(t);
    // Cuts "20311102180459" into 2031, 11, 02, 18, 04 and 59. The time has no milliseconds, so the
    // comparison can be exact.
    const QString text = d.mid(0, 4) + "-" + d.mid(4, 2) + "-" + d.mid(6, 2) + " " + d.mid(8, 2) + ":" + d.mid(10, 2) + ":" +
                         d.mid(12, 2);
    EXPECT_EQ(StampTextToDateTime(text), t);
}

TEST(PointList, CapacityAndMeasures)
{
    TPointList p;
    EXPECT_EQ(p.SampleIndex, -1);
    EXPECT_EQ(p.StageX, -1.0);
    for (int i = 0; i < 101; ++i)
        p.Add(i, 0);
    EXPECT_EQ(p.Count(), 101);
    EXPECT_EQ(p.Capacity(), 200);
    // Setting the count also gives up the spare room, so the capacity falls from 200 to 5.
    p.SetCount(5);
    EXPECT_EQ(p.Capacity(), 5);

    TPointList square;
    AddSquare(square, 10, 20, 10);
    // Roundness is the number of points over the area of a circle as wide as the shape: 100 / (25
    // * pi) = 1.27 here. A filled square therefore scores above 1.
    EXPECT_NEAR(square.GetRoundness(), 100 / (25 * std::numbers::pi), 1e-12);
    const TRect r = square.GetRect();
    EXPECT_EQ(r.Left, 10);
    EXPECT_EQ(r.Top, 20);
    // The borders are the last pixels themselves: 10 + 10 - 1 = 19. That is why x = 19 counts as
    // inside below and x = 20 does not.
    EXPECT_EQ(r.Right, 19);
    EXPECT_EQ(r.Bottom, 29);
    EXPECT_EQ(square.MassCenter().X, 14.5);
    EXPECT_EQ(square.MassCenter().Y, 24.5);
    // The diameter of a circle with the same area, about 11.28 for 100 points.
    EXPECT_NEAR(square.EffectiveDiameter(), 2 * std::sqrt(100 / std::numbers::pi), 1e-12);
    EXPECT_TRUE(square.IsPointIn(19, 29));
    EXPECT_FALSE(square.IsPointIn(20, 29));

    TPointList one;
    one.Add(3, 4);
    // A single pixel has width 1, not 0, so its circle has the area pi / 4 and nothing is divided
    // by zero.
    EXPECT_NEAR(one.GetRoundness(), 4 / std::numbers::pi, 1e-12);
    EXPECT_EQ(one.FirstPC().X, 0);

    // Without points there is no mean and no extent; the measures answer 0 instead of dividing by
    // the count.
    TPointList empty;
    EXPECT_EQ(empty.MassCenter().X, 0);
    EXPECT_EQ(empty.GetRect().Right, 0);
    EXPECT_EQ(empty.GetRoundness(), 0);
}

TEST(PointList, AngleAndPrincipalDirection)
{
    // A diagonal line rising to the right (y pointing down on the image).
    TPointList diag;
    for (int i = 0; i < 20; ++i)
        diag.Add(i, 19 - i);
    EXPECT_NEAR(diag.Angle(), std::numbers::pi / 4, 1e-12);
    const TPointDouble pc = diag.FirstPC();
    // A principal direction is defined only up to its sign, hence the absolute value. Opposite
    // signs of X and Y then show that the line rises, as y points down.
    EXPECT_NEAR(std::fabs(pc.X), std::sqrt(0.5), 1e-9);
    EXPECT_NEAR(pc.X, -pc.Y, 1e-9);

    TPointList vertical;
    for (int i = 0; i < 10; ++i)
        vertical.Add(5, i);
    // All x are equal here, so a slope taken as dy / dx would have no value.
    EXPECT_NEAR(vertical.Angle(), std::numbers::pi / 2, 1e-12);
    EXPECT_NEAR(std::fabs(vertical.FirstPC().Y), 1, 1e-9);
}

TEST(PointList, StreamVersions)
{
    TPointList p;
    p.Ok = true;
    p.AreaOk = false;
    p.xydr = {7, 1.5, 2.5, 3.5, 0.75};
    p.SuperPar = 2.25;
    p.Add(1, 2);
    p.Add(-3, 4);
    const QByteArray bytes = Saved([&](QIODevice& s) { p.SaveToStream(s); });
    // Version 4, two flags of 1, xydr 40, SuperPar 8, count 4 and two points of 8 bytes each make
    // 74.
    ASSERT_EQ(bytes.size(), 4 + 1 + 1 + 40 + 8 + 4 + 16);
    // Version 3 with its lowest byte first, then Ok = 1 and AreaOk = 0. The flags differ so that
    // swapping them would show.
    EXPECT_EQ(bytes.mid(0, 6).toHex(' '), "03 00 00 00 01 00");
    EXPECT_EQ(bytes.mid(6, 8).toHex(' '), "07 00 00 00 00 00 00 00");

    QByteArray data = bytes;
    QBuffer in(&data);
    in.open(QIODevice::ReadOnly);
    TPointList r;
    r.LoadFromStream(in);
    EXPECT_TRUE(r.Ok);
    EXPECT_FALSE(r.AreaOk);
    EXPECT_EQ(r.xydr.ind, 7);
    EXPECT_EQ(r.xydr.R, 0.75);
    EXPECT_EQ(r.SuperPar, 2.25);
    ASSERT_EQ(r.Count(), 2);
    EXPECT_EQ(r.Capacity(), 2);
    EXPECT_EQ(r.Getdata(1), QPoint(-3, 4));

    // Version 1: no AreaOk (read as true), no SuperPar (left as it was).
    QByteArray v1 = Saved([&](QIODevice& s) {
        WriteInt32(s, 1);
        WriteByte(s, 0);
        p.xydr.SaveToStream(s);
        WriteInt32(s, 1);
        WritePoint(s, 9, 8);
    });
    QBuffer in1(&v1);
    in1.open(QIODevice::ReadOnly);
    TPointList old;
    // A value no stream here holds: finding 42 after loading proves that the reader does not reset
    // the field.
    old.SuperPar = 42;
    old.LoadFromStream(in1);
    EXPECT_TRUE(old.AreaOk);
    EXPECT_FALSE(old.Ok);
    EXPECT_EQ(old.SuperPar, 42);
    EXPECT_EQ(old.Getdata(0), QPoint(9, 8));
    EXPECT_TRUE(in1.atEnd());
}

TEST(PointList, BadCountsAreReadErrors)
{
    TPointList p;
    p.Add(1, 1);
    const QByteArray good = Saved([&](QIODevice& s) { p.SaveToStream(s); });
    // The count follows version, two flags, xydr and SuperPar, at byte 54. This sum has to follow
    // any change of the layout.
    const int countAt = 4 + 1 + 1 + 40 + 8;
    auto withCount = [&](int32_t n) {
        QByteArray b = good;
        std::memcpy(b.data() + countAt, &n, 4);
        return b;
    };
    // One point of 8 bytes is present, so a count of 2 already asks for too much. The last two
    // arrays end inside the point and inside xydr.
    for (const QByteArray& bad : {withCount(-1), withCount(2), withCount(0x7FFFFFFF), good.left(good.size() - 1),
                                  good.left(20)}) {
        QByteArray data = bad;
        QBuffer in(&data);
        in.open(QIODevice::ReadOnly);
        TPointList r;
        r.Add(5, 5);
        EXPECT_THROW(r.LoadFromStream(in), Exception);
        EXPECT_EQ(r.Count(), 1) << "unchanged";
    }
}

TEST(SpotList, FindSelectPurgeAndCentre)
{
    TSpotList list;
    EXPECT_EQ(list.ActiveSpot(), nullptr);
    EXPECT_EQ(list.PlateMassCenter().X, 0);
    EXPECT_EQ(list.FindClosest(0, 0, true), -1);

    TPointList* a = AddSpot(list, 0, 0, false);
    AddSquare(*a, 0, 0, 2); // centre (0.5, 0.5)
    TPointList* b = AddSpot(list, 0, 0, true);
    AddSquare(*b, 10, 0, 2); // centre (10.5, 0.5)
    TPointList* c = AddSpot(list, 0, 0, false);
    AddSquare(*c, 20, 0, 2);
    b->SampleIndex = 4;

    // The last argument admits spots that are not Ok. Spot 0 is nearest to (1, 0), but with false
    // only b qualifies.
    EXPECT_EQ(list.FindClosest(1, 0, true), 0);
    EXPECT_EQ(list.FindClosest(1, 0, false), 1);
    EXPECT_EQ(list.FindClosest(5.5, 0.5, true), 0) << "the first of equals";
    EXPECT_EQ(list.FindSpotBySampleIndex(4), 1);
    EXPECT_EQ(list.FindSpotBySampleIndex(5), -1);
    EXPECT_EQ(list.SelectedCount(), 1);
    // The position counts selected spots only, so 0 means b although b is item 1 of the list.
    EXPECT_EQ(list.GetSelected(0), b);
    EXPECT_EQ(list.GetSelected(1), nullptr);
    EXPECT_EQ(list.PlateMassCenter().X, 10.5);
    list.ItemIndex = 2;
    EXPECT_EQ(list.ActiveSpot(), c);

    // Centered measures from the origin and turns y upwards: 110 - 100 = 10 and 50 - 20 = 30.
    list.Origin = TPointDouble(0, 100, 50);
    const TPointDouble p = list.Centered(TPointDouble(0, 110, 20));
    EXPECT_EQ(p.X, 10);
    EXPECT_EQ(p.Y, 30);

    list.DisconnectFromSampleList();
    EXPECT_EQ(b->SampleIndex, -1);
    for (int i = 0; i < 3; ++i)
        list[i]->Ok = false;
    EXPECT_EQ(list.FindClosest(1, 0, false), -1);
    list[2]->Ok = true;
    // Purge drops the spots whose Ok is false; the survivor is the same object as before, not a
    // copy.
    list.Purge();
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list[0], c);
}

TEST(SpotList, TheBiggestRoundDot)
{
    TSpotList list;
    AddSquare(*list.Add(), 0, 0, 3);
    TPointList* line = list.Add(); // many points, but not round
    for (int i = 0; i < 50; ++i)
        line->Add(i, 100);
    AddSquare(*list.Add(), 50, 50, 5);
    AddSquare(*list.Add(), 80, 80, 5);
    // The line has the most points, but 50 / (625 * pi) = 0.03 is far from round. Of the two
    // squares with 25 points the first wins.
    EXPECT_EQ(list.TheBiggestDot(), 2);
    TSpotList lines;
    *lines.Add() = *line;
    EXPECT_EQ(lines.TheBiggestDot(), -1);
}

TEST(SpotList, MergeOverlapped)
{
    // Two spots of 100 points whose centres are 10 apart (radii 5.64 each).
    TSpotList two;
    AddSquare(*two.Add(), 0, 0, 10);
    AddSquare(*two.Add(), 10, 0, 10);
    // The radii add up to 11.28, more than the distance of 10, so the spots overlap. Centre and
    // radius are then taken from all 200 points.
    EXPECT_TRUE(two.MergeOverlapped());
    ASSERT_EQ(two.Count(), 1);
    EXPECT_EQ(two[0]->Count(), 200);
    EXPECT_EQ(two[0]->ActualPoint.X, 9.5);
    EXPECT_NEAR(two[0]->Radius, std::sqrt(200 / std::numbers::pi), 1e-12);

    // A chain: A touches B, B touches C, A and C are apart; after A takes B
    // it reaches C as well. The far spot D stays.
    TSpotList chain;
    AddSquare(*chain.Add(), 0, 0, 10);   // A, centre 4.5
    AddSquare(*chain.Add(), 100, 0, 10); // D, far away
    AddSquare(*chain.Add(), 18, 0, 10);  // C, 18 from A
    AddSquare(*chain.Add(), 10, 0, 10);  // B, 10 from A, 8 from C
    // A and C are 18 apart and do not touch at first. With B, A has its centre at 9.5 and radius
    // 7.98; C is then 13 away, less than 7.98 + 5.64 = 13.62. C stands before B in the list, so a
    // single pass would miss it.
    EXPECT_TRUE(chain.MergeOverlapped());
    ASSERT_EQ(chain.Count(), 2);
    EXPECT_EQ(chain[0]->Count(), 300);
    EXPECT_NEAR(chain[0]->ActualPoint.X, (4.5 + 14.5 + 22.5) / 3, 1e-12);
    EXPECT_EQ(chain[1]->Count(), 100);
    EXPECT_EQ(chain[1]->ActualPoint.X, 104.5);

    TSpotList apart;
    AddSquare(*apart.Add(), 0, 0, 4);
    AddSquare(*apart.Add(), 50, 0, 4);
    EXPECT_FALSE(apart.MergeOverlapped());
    EXPECT_EQ(apart.Count(), 2);
}

TEST(SpotList, NeighbourDistances)
{
    TSpotList list;
    AddSpot(list, 0, 0);
    AddSpot(list, 30, 40); // 50 from the first
    AddSpot(list, 30, 140);
    list.SetNeighbourDist(10);
    EXPECT_FLOAT_EQ(list[0]->NeighbourDist, 5);
    EXPECT_FLOAT_EQ(list[1]->NeighbourDist, 5);
    EXPECT_FLOAT_EQ(list[2]->NeighbourDist, 10);
    // These are the extremes of the nearest-neighbour distances, not of all pairs: the outer two
    // spots are about 143 pixels apart, yet MaxDist is 10.
    EXPECT_FLOAT_EQ(list.minDist, 5);
    EXPECT_FLOAT_EQ(list.MaxDist, 10);

    // No calibration: distances stay in pixels instead of dividing by zero.
    list.SetNeighbourDist(0);
    EXPECT_FLOAT_EQ(list[0]->NeighbourDist, 50);
    EXPECT_FLOAT_EQ(list.MaxDist, 100);
    EXPECT_TRUE(std::isfinite(list.minDist));

    TSpotList single;
    AddSpot(single, 1, 1);
    single.SetNeighbourDist(2);
    // With no neighbour the starting value survives: the root of the largest float, divided by the
    // calibration of 2.
    EXPECT_FLOAT_EQ(single[0]->NeighbourDist, static_cast<float>(std::sqrt(3.4028235e38) / 2));
}

TEST(SpotList, SortsRenumberTheSpots)
{
    TSpotList list;
    const double radii[] = {3, 1, 2};
    const double roundness[] = {0.5, 0.9, 0.7};
    for (int i = 0; i < 3; ++i) {
        TPointList* p = AddSpot(list, i * 100.0, 0);
        p->Radius = radii[i];
        p->xydr.R = roundness[i];
        p->SampleIndex = i;
    }
    // Radius sorts upwards and roundness downwards. Both renumber ActualPoint.Index to match the
    // new positions.
    list.SortByRadius();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(list[i]->Radius, i + 1);
        EXPECT_EQ(list[i]->ActualPoint.Index, i);
    }
    list.SortByRoundness();
    EXPECT_EQ(list[0]->xydr.R, 0.9);
    EXPECT_EQ(list[2]->xydr.R, 0.5);
    // NaN compares false with every number, which would break the ordering a sort relies on unless
    // it is handled apart.
    list[1]->xydr.R = std::nan("");
    list.SortByRoundness();
    EXPECT_TRUE(std::isnan(list[2]->xydr.R)) << "a damaged value sorts last";

    // One spot: nothing sorted, no distances computed.
    TSpotList one;
    TPointList* p = AddSpot(one, 5, 5);
    p->NeighbourDist = 123;
    p->ActualPoint.Index = 9;
    // The values 123 and 9 are marks: the early return for fewer than two spots has to leave both
    // alone.
    one.SortBySuperPar(1);
    EXPECT_EQ(p->NeighbourDist, 123);
    EXPECT_EQ(p->ActualPoint.Index, 9);
}

TEST(SpotList, SortBySuperParPutsIsolatedHighScoresFirst)
{
    TSpotList list;
    struct Spot {
        double x, y, d, radius, r;
    } spots[] = {
        {0, 0, 10, 2, 0.5},    // isolated: 100 from its neighbour
        {100, 0, 20, 2, 0.9},  // isolated, higher score
        {200, 0, 20, 2, 0.9},  // crowded: 3 from the next
        {203, 0, 20, 2, 0.95}, // crowded
    };
    for (const Spot& s : spots) {
        TPointList* p = AddSpot(list, s.x, s.y);
        p->xydr.D = s.d;
        p->Radius = s.radius;
        p->xydr.R = s.r;
    }
    list.SortBySuperPar(1);
    // The crowded pair matches or beats the winner in D and R but still comes last, so distance
    // decides before the score does.
    EXPECT_EQ(list[0]->xydr.X, 100);
    EXPECT_EQ(list[1]->xydr.X, 0);
    EXPECT_FLOAT_EQ(list[2]->NeighbourDist, 3);
    EXPECT_FLOAT_EQ(list[3]->NeighbourDist, 3);
    // D is divided by the largest D in the list, 20 / 20 = 1, and R adds 0.9, which gives 1.9.
    EXPECT_DOUBLE_EQ(list[0]->SuperPar, 20.0 / 20 + 0 + 0.9);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(list[i]->ActualPoint.Index, i);
}

TEST(SpotList, StreamRoundTripAndBadCounts)
{
    TSpotList list;
    list.Origin = TPointDouble(3, 250.5, 260.25);
    AddSquare(*AddSpot(list, 1, 2), 0, 0, 3);
    AddSpot(list, 3, 4, false)->AreaOk = true;
    list.ItemIndex = 1;
    const QByteArray bytes = Saved([&](QIODevice& s) { list.SaveToStream(s); });
    EXPECT_EQ(bytes.mid(0, 12).toHex(' '), "02 00 00 00 03 00 00 00 00 00 00 00");

    QByteArray data = bytes;
    QBuffer in(&data);
    in.open(QIODevice::ReadOnly);
    TSpotList r;
    // The old spot and the selection have to go. ItemIndex was 1 in the saved list but is not
    // stored, so it comes back as -1.
    AddSpot(r, 0, 0);
    r.ItemIndex = 0;
    r.LoadFromStream(in);
    EXPECT_EQ(r.ItemIndex, -1);
    EXPECT_EQ(r.Origin.X, 250.5);
    EXPECT_EQ(r.Origin.Y, 260.25);
    ASSERT_EQ(r.Count(), 2);
    EXPECT_EQ(r[0]->Count(), 9);
    EXPECT_EQ(r[1]->xydr.Y, 4);
    EXPECT_TRUE(r[1]->AreaOk);
    EXPECT_FALSE(r[1]->Ok);
    EXPECT_TRUE(in.atEnd());

    // Version 1 has no origin.
    QByteArray v1 = Saved([&](QIODevice& s) {
        WriteInt32(s, 1);
        WriteInt32(s, 1);
        list[0]->SaveToStream(s);
    });
    QBuffer in1(&v1);
    in1.open(QIODevice::ReadOnly);
    TSpotList old;
    old.LoadFromStream(in1);
    EXPECT_EQ(old.Count(), 1);
    EXPECT_EQ(old.Origin.X, 0);

    // Counts that cannot fit in the bytes left are refused before any
    // allocation, and a failed read keeps the list.
    const int countAt = 4 + 24;
    auto withCount = [&](int32_t n) {
        QByteArray b = bytes;
        std::memcpy(b.data() + countAt, &n, 4);
        return b;
    };
    for (const QByteArray& bad : {withCount(-1), withCount(3), withCount(0x7FFFFFFF), bytes.left(bytes.size() - 3)}) {
        QByteArray d = bad;
        QBuffer b(&d);
        b.open(QIODevice::ReadOnly);
        EXPECT_THROW(r.LoadFromStream(b), Exception);
        // The two spots are those of the successful load above.
        EXPECT_EQ(r.Count(), 2);
    }
}
