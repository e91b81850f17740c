#include "platedata/ZentaroClasses.h"

#include "runtime/BitmapUtils.h"
#include "runtime/Exception.h"
#include "support/ColonyPhoto.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <numbers>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using ::testing::ElementsAre;

// '#' a bright pixel (200), 'W' white (255), anything else 0.
TByteMatrix Pixels(std::initializer_list<const char*> rows)
{
    TByteMatrix M;
    for (const char* r : rows) {
        TByteVector row;
        for (const char* c = r; *c; ++c)
            row.push_back(*c == '#' ? 200 : *c == 'W' ? 255 : 0);
        M.push_back(row);
    }
    return M;
}

std::vector<QPoint> Points(const TPointList& spot)
{
    std::vector<QPoint> p;
    for (int i = 0; i < spot.Count(); ++i)
        p.push_back(spot.Getdata(i));
    return p;
}

std::vector<int> SpotSizes(const TSpotList& spots)
{
    std::vector<int> n;
    for (int i = 0; i < spots.Count(); ++i)
        n.push_back(spots[i]->Count());
    return n;
}

// A w x h matrix with a filled disc of value v at (cx, cy), radius r.
void Disc(TByteMatrix& M, double cx, double cy, double r, uint8_t v)
{
    for (size_t y = 0; y < M.size(); ++y)
        for (size_t x = 0; x < M[y].size(); ++x)
            if (std::hypot(x - cx, y - cy) <= r)
                M[y][x] = v;
}

TByteMatrix Filled(int w, int h, uint8_t v) { return TByteMatrix(size_t(h), TByteVector(size_t(w), v)); }

// A 24-bit photograph of M's grey values.
QImage ColourPhoto(const TByteMatrix& M)
{
    QImage img(int(M[0].size()), int(M.size()), QImage::Format_RGB888);
    ByteMatrixToBitmap(M, img);
    return img;
}

TPlateParametersRecord Params(int threshold, double minD, double maxD, double roundness = 0)
{
    TPlateParametersRecord p;
    p.Threshold = threshold;
    p.MinDiameter = minD;
    p.MaxDiameter = maxD;
    p.Roundness = roundness;
    return p;
}

// A plate of 10 pixels a millimetre looking for spots above 127 of minD to
// 3 mm across.
std::unique_ptr<TPlate> DetectionPlate(const QImage& photo, double minD)
{
    auto p = std::make_unique<TPlate>();
    p->DPM = 10;
    p->Parameters = Params(128, minD, 3);
    p->Image = photo;
    return p;
}

std::unique_ptr<TSample> ColonyAt(double x, double y)
{
    auto s = std::make_unique<TSample>();
    s->xydr.X = x;
    s->xydr.Y = y;
    s->xydr.D = 1;
    s->Checked = true;
    return s;
}

} // namespace

// ---------------------------------------------------------------------------
// Coordinates

TEST(PlateGeometry, ConversionTableOnA1001By801Photograph)
{
    TPlate p;
    p.Image = QImage(1001, 801, QImage::Format_Indexed8);
    p.DPM = 10;
    p.PlateImageRect = {100, 50, 600, 450}; // 501 x 401 screen pixels, right and bottom counted
    struct Case {
        const char* what;
        double got, want;
    };
    const Case cases[] = {
        {"XImagetoPlate(500)", p.XImagetoPlate(500), 0},
        {"YImagetoPlate(0)", p.YImagetoPlate(0), 40},
        {"XPlatetoImage(-50)", p.XPlatetoImage(-50), 0},
        {"YPlatetoImage(40)", p.YPlatetoImage(40), 0},
        {"XImagetoPlate(1000)", p.XImagetoPlate(1000), 50},
        {"YImagetoPlate(800)", p.YImagetoPlate(800), -40},
        {"XPlatetoImage(1.25)", p.XPlatetoImage(1.25), 512.5},
        {"XImageToScreen(500.0)", p.XImageToScreen(500.0), 100 + 500.0 * 501 / 1001},
        {"YImageToScreen(400.0)", p.YImageToScreen(400.0), 50 + 400.0 * 401 / 801},
        {"XImageToScreen(500)", double(p.XImageToScreen(500)), 350},   // 250.25 rounded
        {"YImageToScreen(800)", double(p.YImageToScreen(800)), 450},   // 400.4994
        {"XScreenToImage(350)", double(p.XScreenToImage(350)), 500},   // 499.5 + a little
        {"YScreenToImage(450)", double(p.YScreenToImage(450)), 799},   // 799.0
        {"XPlateToScreen(0)", double(p.XPlateToScreen(0)), 350},       // 350.2497
        {"YPlateToScreen(40)", double(p.YPlateToScreen(40)), 50},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.got, c.want, 1e-9) << c.what;
    EXPECT_EQ(p.ScreenToImage(350, 450), QPoint(500, 799));
}

// Integer screen conversions round halves to the even neighbour.
TEST(PlateGeometry, ScreenHalvesGoToEven)
{
    TPlate p;
    p.Image = QImage(4, 4, QImage::Format_Indexed8);
    p.PlateImageRect = {0, 0, 1, 1}; // 2 x 2: image X / 2
    EXPECT_EQ(p.XImageToScreen(1), 0);
    EXPECT_EQ(p.XImageToScreen(3), 2);
    EXPECT_EQ(p.XImageToScreen(5), 2);
    EXPECT_EQ(p.YImageToScreen(-1), 0);
    EXPECT_EQ(p.YImageToScreen(-3), -2);
    p.PlateImageRect = {0, 0, 7, 7}; // 8 x 8: screen X / 2
    EXPECT_EQ(p.XScreenToImage(1), 0);
    EXPECT_EQ(p.XScreenToImage(3), 2);
    EXPECT_EQ(p.YScreenToImage(5), 2);
}

TEST(PlateGeometry, ColonyRectHalfSizeIsTheRoundedScale)
{
    TPlate p;
    p.Image = QImage(1001, 801, QImage::Format_Indexed8);
    for (const auto& [dpm, r] : {std::pair{9.5, 10}, {10.5, 10}, {11.5, 12}, {10.0, 10}}) {
        p.DPM = dpm;
        const TRect rect = p.ColonyRect(0, 0);
        EXPECT_EQ(rect.Left, 500 - r) << dpm;
        EXPECT_EQ(rect.Right, 500 + r) << dpm;
        EXPECT_EQ(rect.Top, 400 - r) << dpm;
        EXPECT_EQ(rect.Bottom, 400 + r) << dpm;
    }
}

// Products beyond 32 bits stay exact; empty sizes and an uncalibrated plate
// give 0 instead of dividing by zero.
TEST(PlateGeometry, LargeValuesAndZeroSizesAreSafe)
{
    TPlate p;
    p.Image = QImage(1001, 801, QImage::Format_Indexed8);
    p.PlateImageRect = {0, 0, 99999, 99999};
    EXPECT_EQ(p.XImageToScreen(1000000), 99900100); // 1e11 / 1001 rounded
    p.PlateImageRect = {-2000000000, 0, 2000000000, 0};
    EXPECT_EQ(p.XImageToScreen(1000), 1996003997);
    EXPECT_EQ(p.XScreenToImage(2000000000), 1001);

    p.PlateImageRect = {10, 10, 9, 9}; // no screen pixels
    EXPECT_EQ(p.XScreenToImage(50), 0);
    EXPECT_EQ(p.YScreenToImage(50), 0);

    p.DPM = 0;
    EXPECT_EQ(p.XImagetoPlate(10), 0);
    EXPECT_EQ(p.YImagetoPlate(10), 0);
    EXPECT_EQ(p.XPlatetoImage(7), 500);
    EXPECT_EQ(DiameterFromArea(100, 0), 0);

    TPlate none;
    none.PlateImageRect = {0, 0, 100, 100};
    EXPECT_EQ(none.XImageToScreen(5), 0);
    EXPECT_EQ(none.XImageToScreen(5.0), 0);
    EXPECT_EQ(none.YImageToScreen(5), 0);
    EXPECT_EQ(none.XScreenToImage(5), 0);
    EXPECT_EQ(none.ScreenToImage(5, 5), QPoint(0, 0));
    EXPECT_TRUE(none.ColonyImage(TSample()).isNull());
}

// The screen forms of plate points give every int and refuse, as the
// rounding does, the values no int holds instead of wrapping round.
TEST(PlateGeometry, PlateToScreenRefusesWhatNoIntHolds)
{
    TPlate p;
    p.Image = QImage(200, 200, QImage::Format_Indexed8);
    p.DPM = 10;
    p.PlateImageRect = {0, 0, 199, 199}; // image x is screen x
    EXPECT_EQ(p.XPlateToScreen(214748354.75), INT_MAX); // 2147483547.5 + 99.5
    EXPECT_EQ(p.YPlateToScreen(214748374.75), INT_MIN); // 99.5 - 2147483747.5
    const auto refusal = [](const std::function<int()>& f) {
        try {
            return "returned " + std::to_string(f());
        } catch (const Exception& e) {
            return std::string(e.what());
        }
    };
    EXPECT_EQ(refusal([&] { return p.XPlateToScreen(214748354.85); }), "Floating point overflow");
    EXPECT_EQ(refusal([&] { return p.YPlateToScreen(214748374.85); }), "Floating point overflow");
    EXPECT_EQ(refusal([&] { return p.XPlateToScreen(429496729.65); }), "Floating point overflow"); // wrapped to 100
    EXPECT_EQ(refusal([&] { return p.YPlateToScreen(std::nan("")); }), "Invalid floating point operation");
}

// ---------------------------------------------------------------------------
// Labelling

TEST(Labelling, CornerContactIsOneSpotAGapTwo)
{
    TSpotList spots;
    TByteMatrix corner = Pixels({"#..", ".#.", "..."});
    LabelSpots(corner, spots);
    EXPECT_THAT(SpotSizes(spots), ElementsAre(2));

    TByteMatrix gap = Pixels({"#.#", "...", "..."});
    LabelSpots(gap, spots);
    EXPECT_THAT(SpotSizes(spots), ElementsAre(1, 1));

    // The anti-diagonal touch too, found from the later pixel's side.
    TByteMatrix anti = Pixels({".#", "#."});
    LabelSpots(anti, spots);
    EXPECT_THAT(SpotSizes(spots), ElementsAre(2));
    EXPECT_THAT(Points(*spots[0]), ElementsAre(QPoint(1, 0), QPoint(0, 1)));
    EXPECT_EQ(anti, Pixels({"..", ".."}));
}

// Neighbours are looked at column by column: from the corner of an L the
// walk goes down its first column before it turns along the row.
TEST(Labelling, DepthFirstOrderOnAnLShape)
{
    TSpotList spots;
    TByteMatrix M = Pixels({"###.", "#...", "#..."});
    LabelSpots(M, spots);
    ASSERT_EQ(spots.Count(), 1);
    EXPECT_THAT(Points(*spots[0]), ElementsAre(QPoint(0, 0), QPoint(0, 1), QPoint(0, 2), QPoint(1, 0), QPoint(2, 0)));
    EXPECT_EQ(spots.Origin.X, 1.5);
    EXPECT_EQ(spots.Origin.Y, 1.0);

    // Back from a dead end the walk goes on where it stopped.
    TByteMatrix fork = Pixels({"#.#", ".#.", "#.."});
    LabelSpots(fork, spots);
    ASSERT_EQ(spots.Count(), 1);
    EXPECT_THAT(Points(*spots[0]), ElementsAre(QPoint(0, 0), QPoint(1, 1), QPoint(0, 2), QPoint(2, 0)));
}

// A bright region as large as a plate is one spot with every pixel once,
// without recursion.
TEST(Labelling, PlateSizedRegionIsOneSpot)
{
    TByteMatrix M = Filled(1500, 1200, 1);
    TSpotList spots;
    LabelSpots(M, spots);
    ASSERT_EQ(spots.Count(), 1);
    EXPECT_EQ(spots[0]->Count(), 1500 * 1200);
    EXPECT_EQ(spots[0]->GetRect().Right, 1499);
    EXPECT_EQ(spots[0]->GetRect().Bottom, 1199);
    for (const TByteVector& row : M)
        ASSERT_EQ(std::count(row.begin(), row.end(), 0), 1500);
}

// Labels a 5000 x 5000 matrix of 100 single pixels with the address space
// limited to a copy of the matrix and the spots, far below 16 bytes a pixel
// (400 MB); 0 when every spot is found.
int LabelUnderAddressLimit()
{
    TByteMatrix M = Filled(5000, 5000, 0);
    for (int i = 0; i < 5000; i += 50)
        M[size_t(i)][size_t(i)] = 255;
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(150) << 20);
    const rlimit rl{limit, limit};
    if (setrlimit(RLIMIT_AS, &rl) != 0)
        return 2;
    TSpotList spots;
    LabelSpots(M, spots);
    return spots.Count() == 100 ? 0 : 1;
}

// The walk's memory follows the depth it reaches, not the matrix size.
TEST(Labelling, MemoryFollowsTheWalkNotThePhotograph)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "address-space limits do not apply under the address sanitizer";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(LabelUnderAddressLimit()), ::testing::ExitedWithCode(0), "");
#endif
}

TEST(Labelling, ThresholdEdgeCases)
{
    struct Case {
        int threshold;
        uint8_t value;
        bool lit;
    };
    for (const Case& c : {Case{100, 99, false}, Case{100, 100, true}, Case{100, 254, true}, Case{100, 255, false},
                          Case{0, 255, false}, Case{0, 0, true}, Case{256, 254, false}}) {
        TByteMatrix M = Filled(3, 3, 0);
        M[1][1] = c.value;
        TSpotList spots;
        ThresholdAndLabel(M, spots, c.threshold);
        SCOPED_TRACE(std::to_string(c.threshold) + " / " + std::to_string(c.value));
        const bool centreLit = spots.Count() > 0 && spots[0]->IsPointIn(1, 1);
        EXPECT_EQ(centreLit, c.lit);
    }
    // Threshold 0: the dark background is a spot, white never.
    TByteMatrix M = Filled(3, 3, 255);
    M[1][1] = 0;
    TSpotList spots;
    ThresholdAndLabel(M, spots, 0);
    ASSERT_EQ(spots.Count(), 1);
    EXPECT_THAT(Points(*spots[0]), ElementsAre(QPoint(1, 1)));
}

// ---------------------------------------------------------------------------
// Filtering and the whole detection

TEST(Detection, MinimumAreaOfOneMillimetreAtTen)
{
    EXPECT_EQ(CircleAreaPixels(1, 10), 79); // 78.54
    EXPECT_EQ(CircleAreaPixels(2, 5), 79);
    EXPECT_EQ(CircleAreaPixels(0, 10), 0);
    EXPECT_EQ(CircleAreaPixels(1e12, 1e3), int64_t(4e18)); // no limit at all, not an error

    // Rows of 78 and 79 pixels, apart.
    TByteMatrix M = Filled(100, 3, 0);
    std::fill_n(M[0].begin(), 78, 200);
    std::fill_n(M[2].begin(), 79, 200);
    TSpotList spots;
    ThresholdAndLabel(M, spots, 100);
    ASSERT_THAT(SpotSizes(spots), ElementsAre(78, 79));
    FilterSpots(spots, 79, 1000, Params(100, 1, 10), 10);
    EXPECT_FALSE(spots[0]->AreaOk);
    EXPECT_FALSE(spots[0]->Ok);
    EXPECT_TRUE(spots[1]->AreaOk);
    EXPECT_TRUE(spots[1]->Ok);
    EXPECT_DOUBLE_EQ(spots[1]->xydr.D, 2 / 10.0 * std::sqrt(79 / std::numbers::pi));
    EXPECT_DOUBLE_EQ(spots[1]->xydr.X, 39);
    EXPECT_DOUBLE_EQ(spots[1]->xydr.Y, 2);
    EXPECT_DOUBLE_EQ(spots[1]->xydr.R, spots[1]->GetRoundness());

    // A line is not round: area right, Ok withdrawn.
    FilterSpots(spots, 79, 1000, Params(100, 1, 10, 0.5), 10);
    EXPECT_TRUE(spots[1]->AreaOk);
    EXPECT_FALSE(spots[1]->Ok);

    // The whole detection keeps the 79 and drops the 78.
    TByteMatrix again = Filled(100, 3, 0);
    std::fill_n(again[0].begin(), 78, 200);
    std::fill_n(again[2].begin(), 79, 200);
    FindSpots(spots, again, Params(100, 1, 10), 10);
    EXPECT_THAT(SpotSizes(spots), ElementsAre(79));
}

// Spots whose equal-area discs overlap are merged and measured again.
TEST(Detection, OverlappingSpotsAreMergedAndMeasuredAgain)
{
    TByteMatrix M = Filled(40, 20, 0);
    for (int y = 5; y < 15; ++y)
        for (int x = 5; x < 26; ++x)
            if (x != 15)
                M[size_t(y)][size_t(x)] = 200;
    TSpotList spots;
    FindSpots(spots, M, Params(100, 0.5, 3), 10);
    ASSERT_EQ(spots.Count(), 1);
    EXPECT_EQ(spots[0]->Count(), 200);
    EXPECT_DOUBLE_EQ(spots[0]->xydr.D, DiameterFromArea(200, 10));
    EXPECT_DOUBLE_EQ(spots[0]->xydr.X, 15);
    EXPECT_TRUE(spots[0]->Ok);
}

// Dark colonies of a colour photograph are inverted to bright spots; a grey
// photograph is taken as it is.
TEST(Detection, ColourPhotographsAreInvertedGreyOnesNot)
{
    TByteMatrix M = Filled(120, 80, 255);
    Disc(M, 30, 40, 8, 20);
    Disc(M, 90, 40, 8, 20);
    auto plate = DetectionPlate(ColourPhoto(M), 1);
    TPlate& p = *plate;
    p.FindColonies(p.SpotList);
    ASSERT_EQ(p.SpotList.Count(), 2);
    EXPECT_NEAR(p.SpotList[0]->xydr.X, 30, 1e-9);
    EXPECT_NEAR(p.SpotList[1]->xydr.X, 90, 1e-9);

    p.Image = ByteMatrixToGreyBitmap(M);
    p.FindColonies(p.SpotList);
    EXPECT_EQ(p.SpotList.Count(), 0);

    TByteMatrix bright = Filled(120, 80, 0);
    Disc(bright, 60, 40, 8, 200);
    p.Image = ByteMatrixToGreyBitmap(bright);
    p.FindColonies(p.SpotList);
    EXPECT_EQ(p.SpotList.Count(), 1);

    p.Image = QImage();
    p.FindColonies(p.SpotList);
    EXPECT_EQ(p.SpotList.Count(), 0);
}

// A colour photograph finds the same colonies in every layout it may come
// in: Qt decodes colour PNG, JPEG and BMP files as 32-bit.
TEST(Detection, EveryColourLayoutFindsTheSameSpots)
{
    const QImage photo = ColonyPhotograph();
    auto plate = DetectionPlate(photo, 0.5);
    TPlate& p = *plate;
    p.FindColonies(p.SpotList);
    const auto expected = SpotPoints(p.SpotList);
    ASSERT_EQ(expected.size(), 3u);
    for (const QImage::Format f : {QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_ARGB32_Premultiplied,
                                   QImage::Format_BGR888, QImage::Format_RGBA64}) {
        p.Image = photo.convertToFormat(f);
        p.FindColonies(p.SpotList);
        EXPECT_EQ(SpotPoints(p.SpotList), expected) << f;
    }
}

// Each spot is linked to the first colony, in list order, whose centre pixel
// it holds.
TEST(Detection, SpotsLinkToTheFirstColonyInside)
{
    TByteMatrix M = Filled(121, 81, 0);
    Disc(M, 30, 40, 8, 200);
    Disc(M, 90, 40, 8, 200);
    auto plate = DetectionPlate(ByteMatrixToGreyBitmap(M), 1);
    TPlate& p = *plate;
    // Plate millimetres: the image centre (60, 40) is (0, 0).
    p.Add(ColonyAt(0, 0));       // between the spots
    p.Add(ColonyAt(3.2, 0.3));   // (92, 37): right spot
    p.Add(ColonyAt(-3, 0));      // (30, 40): left spot
    p.Add(ColonyAt(2.9, 0));     // (89, 40): right spot, later in the list
    p.Add(ColonyAt(std::nan(""), 0));
    p.FindColonies(p.SpotList);
    ASSERT_EQ(p.SpotList.Count(), 2);
    EXPECT_EQ(p.SpotList[0]->SampleIndex, 2);
    EXPECT_EQ(p.SpotList[1]->SampleIndex, 1);

    p.Delete(2);
    p.FindColonies(p.SpotList);
    EXPECT_EQ(p.SpotList[0]->SampleIndex, -1);
}

// ---------------------------------------------------------------------------
// Colonies from spots and spot helpers

TEST(Spots, FakeSamplesMakeOneColonyPerSpot)
{
    TByteMatrix M = Filled(121, 81, 240);
    Disc(M, 30, 40, 6, 20);
    Disc(M, 90, 20, 6, 60);
    auto plate = DetectionPlate(ColourPhoto(M), 0.5);
    TPlate& p = *plate;
    p.Add(ColonyAt(5, 5));
    p.FindColonies(p.SpotList);
    ASSERT_EQ(p.SpotList.Count(), 2);
    p.FakeSamples(p.SpotList);
    ASSERT_EQ(p.Count(), 3);
    const struct {
        int spot;
        double x, y;
        uint8_t grey;
    } want[] = {{0, 3, 2, 60}, {1, -3, 0, 20}}; // found from the top
    for (const auto& w : want) {
        const TPointList& spot = *p.SpotList[w.spot];
        const TSample& s = *p[w.spot + 1];
        EXPECT_EQ(spot.SampleIndex, w.spot + 1);
        EXPECT_EQ(s.xydr.ind, w.spot + 1);
        EXPECT_EQ(s.sName, QStringLiteral("N00") + QString::number(w.spot + 2));
        EXPECT_TRUE(s.Checked);
        EXPECT_NEAR(s.xydr.X, w.x, 1e-9);
        EXPECT_NEAR(s.xydr.Y, w.y, 1e-9);
        EXPECT_EQ(s.xydr.D, spot.xydr.D);
        EXPECT_EQ(s.xydr.R, spot.xydr.R);
        ASSERT_NE(s.Image(), nullptr);
        EXPECT_EQ(s.Image()->Width(), 512);
        // 32 photograph pixels over 511: the spot fills the middle, the
        // dish shows at the edge, the last row and column stay white.
        EXPECT_EQ(s.Image()->Pixel(255, 255), w.grey);
        EXPECT_EQ(s.Image()->Pixel(5, 5), 240);
        EXPECT_EQ(s.Image()->Pixel(511, 100), 255);
    }
}

TEST(Spots, OkSpotPointsInOrderUpToTheLimit)
{
    TPlate p;
    for (int i = 0; i < 5; ++i) {
        TPointList* spot = p.SpotList.Add();
        spot->Ok = i != 1;
        spot->ActualPoint = TPointDouble(i, i * 10, i * 20);
    }
    const auto indices = [](const TPointDoubleList& l) {
        std::vector<int> n;
        for (const TPointDouble& pt : l)
            n.push_back(pt.Index);
        return n;
    };
    EXPECT_THAT(indices(p.OkSpotPoints(0)), ElementsAre(0, 2, 3, 4));
    EXPECT_THAT(indices(p.OkSpotPoints(-1)), ElementsAre(0, 2, 3, 4));
    EXPECT_THAT(indices(p.OkSpotPoints(2)), ElementsAre(0, 2));
    EXPECT_EQ(p.OkSpotPoints(2)[1].Y, 40);
}

TEST(Spots, RadialDistributionOfTheActiveSpot)
{
    TPlate p;
    p.DPM = 2;
    TByteMatrix M = Filled(10, 10, 0);
    M[4][4] = 50;
    M[4][6] = 150;
    p.Image = ByteMatrixToGreyBitmap(M);
    TPointList* spot = p.SpotList.Add();
    spot->Add(4, 4);
    spot->Add(6, 4);
    spot->Add(20, 4); // outside the photograph
    TVector radius{9}, intensity{9};
    EXPECT_FALSE(p.GetRadialDistribution(radius, intensity));
    EXPECT_THAT(radius, ElementsAre(9));

    p.SpotList.ItemIndex = 0;
    ASSERT_TRUE(p.GetRadialDistribution(radius, intensity));
    // Mass centre (10, 4).
    EXPECT_THAT(radius, ElementsAre(3, 2, 5));
    EXPECT_THAT(intensity, ElementsAre(50, 150, 0));

    p.DPM = 0;
    ASSERT_TRUE(p.GetRadialDistribution(radius, intensity));
    EXPECT_THAT(radius, ElementsAre(0, 0, 0));
}

// ---------------------------------------------------------------------------
// Colony measures and test colonies

TEST(SampleMeasures, GeometricMomentsOfSimpleImages)
{
    double m1 = 7, m2 = 7, m3 = 7;
    TSample none;
    none.CalcGeometricMoments(m1, m2, m3);
    EXPECT_EQ(m1, 0);
    EXPECT_EQ(m2, 0);
    EXPECT_EQ(m3, 0);

    const auto withImage = [](const std::function<void(TByteMatrix&)>& fill) {
        auto s = std::make_unique<TSample>();
        TByteMatrix M = Filled(512, 512, 0);
        fill(M);
        auto b = std::make_unique<TSampleBitmap>();
        b->Assign(M);
        s->SetImage(std::move(b));
        return s;
    };
    m1 = m2 = m3 = 7;
    withImage([](TByteMatrix&) {})->CalcGeometricMoments(m1, m2, m3);
    EXPECT_EQ(m1, 7); // no mass: left as they were
    EXPECT_EQ(m3, 7);

    withImage([](TByteMatrix& M) { M[100][300] = 9; })->CalcGeometricMoments(m1, m2, m3);
    EXPECT_NEAR(m1, 0, 1e-9);
    EXPECT_NEAR(m2, 0, 1e-9);
    EXPECT_DOUBLE_EQ(m3, std::hypot(300 - 255, 100 - 255));

    withImage([](TByteMatrix& M) { M[0][0] = M[0][4] = 3; })->CalcGeometricMoments(m1, m2, m3);
    EXPECT_DOUBLE_EQ(m1, 1);
    EXPECT_DOUBLE_EQ(m2, std::sqrt(8.0) - 2);
    EXPECT_DOUBLE_EQ(m3, std::hypot(std::sqrt(8.0) - 255, 0 - 255));
}

TEST(SampleMeasures, FakeColonyOnAPlateWithTwoIsAStripePattern)
{
    TPlate p;
    p.Add(ColonyAt(0, 0));
    p.Add(ColonyAt(1, 1));
    TSample& s = TSample::CreateFake(p, 1, 0, 0, 0);
    ASSERT_EQ(p.Count(), 3);
    EXPECT_EQ(p[2], &s);
    EXPECT_EQ(s.xydr.ind, 2);
    EXPECT_EQ(s.sName, QStringLiteral("N003"));
    EXPECT_TRUE(s.Checked);
    EXPECT_EQ(s.xydr.D, 1);
    EXPECT_EQ(s.xydr.R, 1);
    EXPECT_GE(s.xydr.X, -40);
    EXPECT_LE(s.xydr.X, 39);
    EXPECT_EQ(s.xydr.X, std::trunc(s.xydr.X));
    EXPECT_GE(s.xydr.Y, -40);
    EXPECT_LE(s.xydr.Y, 39);
    EXPECT_EQ(s.CenterX, 255);
    ASSERT_NE(s.Image(), nullptr);
    const TSampleBitmap& img = *s.Image();
    // Vertical stripes over the whole square, corners included.
    for (int j = 0; j < 512; j += 37) {
        const int want = static_cast<int>(std::nearbyint((std::sin(j / 511.0 * 2 * std::numbers::pi) + 1) * 127.5));
        for (int i : {0, 100, 511})
            EXPECT_EQ(img.Pixel(j, i), want) << i << "," << j;
    }
    EXPECT_EQ(img.Pixel(0, 0), 128); // 127.5 to the even 128
}

TEST(SampleMeasures, FakeColonyPatternsFollowTheColonyCount)
{
    // Without a plate: the ring pattern of an empty plate, masked to the disc.
    std::unique_ptr<TSample> first = TSample::CreateFake(2, 0, 0, 0);
    ASSERT_NE(first->Image(), nullptr);
    EXPECT_EQ(first->Image()->Pixel(0, 0), 0);
    EXPECT_EQ(first->Image()->Pixel(511, 511), 0);
    EXPECT_EQ(first->Image()->Pixel(255, 255), 128); // (sin(~0) + 1) * 127.5
    EXPECT_EQ(first->xydr.ind, -1);

    TPlate p;
    for (int n = 0; n < 9; ++n) {
        TSample& s = TSample::CreateFake(p, 1, 0, 0, 0);
        const TSampleBitmap& img = *s.Image();
        const bool unmasked = n == 1 || n == 2;
        EXPECT_EQ(img.Pixel(0, 0) != 0 || img.Pixel(511, 0) != 0, unmasked) << n;
    }
    EXPECT_EQ(p.Count(), 9);
    EXPECT_EQ(p[8]->sName, QStringLiteral("N009"));
    // Horizontal stripes for one colony: rows constant, columns not.
    const TSampleBitmap& rows = *p[1]->Image();
    EXPECT_EQ(rows.Pixel(0, 128), rows.Pixel(400, 128));
    EXPECT_NE(rows.Pixel(0, 0), rows.Pixel(0, 128));
}
