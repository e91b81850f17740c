#include "platedata/ZentaroClasses.h"

#include "runtime/ColourSets.h"
#include "runtime/GdiDrawing.h"
#include "support/InkRows.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPalette>

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <thread>

namespace {

const QRgb kGrey = qRgb(128, 128, 128);
const QRgb kYellow = qRgb(255, 255, 0);
const QRgb kRed = qRgb(255, 0, 0);

QImage GreyPhoto(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB888);
    img.fill(kGrey);
    return img;
}

// A colony at plate (x, y) mm.
std::unique_ptr<TSample> Colony(double x, double y, double d, int cls, bool checked = true, int ind = 0)
{
    auto s = std::make_unique<TSample>();
    s->xydr.X = x;
    s->xydr.Y = y;
    s->xydr.D = d;
    s->xydr.ind = ind;
    s->ClassN = cls;
    s->Checked = checked;
    return s;
}

// A 200 x 200 photograph at 10 pixels a millimetre, shown 1:1 on screen:
// plate (0, 0) is image (99.5, 99.5), drawn at pixel 100.
std::unique_ptr<TPlate> Plate200()
{
    auto p = std::make_unique<TPlate>();
    p->Image = GreyPhoto(200, 200);
    p->DPM = 10;
    p->PlateImageRect = {0, 0, 199, 199};
    return p;
}

QRgb ClassRgb(int cls) { return ColorToRgb(ColourSetColor(cls)); }

QRgb At(const QImage& img, int x, int y) { return img.pixel(x, y) | 0xFF000000; }

QColor InfoBack() { return QApplication::palette().color(QPalette::ToolTipBase); }

QFontMetrics Metrics(int points = 8) { return QFontMetrics(GdiCanvasFont(points)); }

// s drawn as the legend and the labels draw text: top-left at (0, 0) of its
// own cell, on Back.
QImage TextCell(const QString& s, const QColor& Back)
{
    const QFontMetrics fm = Metrics();
    QImage img(fm.horizontalAdvance(s), fm.height(), QImage::Format_RGB32);
    QPainter p(&img);
    p.setFont(GdiCanvasFont());
    p.setPen(Qt::black);
    GdiTextOut(p, 0, 0, s, &Back);
    return img;
}

bool HasTextAt(const QImage& img, int x, int y, const QString& s, const QColor& Back)
{
    const QImage cell = TextCell(s, Back);
    return img.copy(x, y, cell.width(), cell.height()).convertToFormat(QImage::Format_RGB32) == cell;
}

bool HasInk(const QImage& img, const TRect& r)
{
    for (int y = r.Top; y < r.Bottom; ++y)
        for (int x = r.Left; x < r.Right; ++x)
            if (qGray(img.pixel(x, y)) < 100)
                return true;
    return false;
}

// Pixels in which two pictures of one size differ.
int DifferentPixels(const QImage& a, const QImage& b)
{
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += At(a, x, y) != At(b, x, y);
    return n;
}

} // namespace

// ---------------------------------------------------------------------------
// Colony circles on screen

// A colony of 4 mm at the plate centre: a ring of 3 pixels about 22 pixels
// out (radius 20, plus the pen), in its class colour.
TEST(DrawColonies, ScreenCircleInClassColour)
{
    auto p = Plate200();
    p->Add(Colony(0, 0, 4, 3));
    QImage b = GreyPhoto(200, 200);
    p->DrawColonies(b, false, 1, nullptr, false, false, -2);
    for (const auto& [x, y] : {std::pair{77, 100}, {122, 100}, {100, 77}, {100, 122}})
        EXPECT_EQ(At(b, x, y), ClassRgb(3)) << x << "," << y;
    for (const auto& [x, y] : {std::pair{100, 100}, {74, 100}, {125, 100}, {100, 74}, {100, 125}, {90, 90}})
        EXPECT_EQ(At(b, x, y), kGrey) << x << "," << y;
}

// Only checked colonies of the class asked for (-2: every class) with a
// diameter are drawn; a colony without class is red.
TEST(DrawColonies, OneClassCheckedAndDiameterSelectTheColonies)
{
    auto p = Plate200();
    p->Add(Colony(-5, 5, 2, 1));         // A at (50, 50)
    p->Add(Colony(5, 5, 2, 2));          // B at (150, 50)
    p->Add(Colony(-5, -5, 2, 2, false)); // C at (50, 150), unchecked
    p->Add(Colony(5, -5, 0, 2));         // D at (150, 150), no diameter
    p->Add(Colony(0, 0, 2, -1));         // E at (100, 100), no class
    // The ring of a 2 mm colony lies 12 to 14 pixels left of its centre.
    const struct {
        int x, y;
        QRgb colour;
    } colonies[] = {{50, 50, ClassRgb(1)}, {150, 50, ClassRgb(2)}, {50, 150, 0}, {150, 150, 0}, {100, 100, kRed}};
    const struct {
        int oneClass;
        std::vector<bool> drawn;
    } cases[] = {{-2, {true, true, false, false, true}},
                 {2, {false, true, false, false, false}},
                 {1, {true, false, false, false, false}},
                 {-1, {false, false, false, false, true}},
                 {7, {false, false, false, false, false}}};
    for (const auto& c : cases) {
        QImage b = GreyPhoto(200, 200);
        p->DrawColonies(b, false, 1, nullptr, false, false, c.oneClass);
        for (size_t i = 0; i < 5; ++i) {
            const QRgb got = At(b, colonies[i].x - 13, colonies[i].y);
            EXPECT_EQ(got, c.drawn[i] ? colonies[i].colour : kGrey) << "class " << c.oneClass << ", colony " << i;
        }
    }
}

// The focus colony's number sits up-left of its centre, the marks above each
// circle, on yellow.
TEST(DrawColonies, FocusLabelAndMarks)
{
    auto p = Plate200();
    p->Add(Colony(0, 0, 2, 0, true, 6)); // "7" at (100, 100), radius 10
    p->Add(Colony(5, 5, 2, 0, true, 11)); // "12" at (150, 50)
    const QFontMetrics fm = Metrics();
    const QSize seven(fm.horizontalAdvance(QStringLiteral("7")), fm.height());
    const QSize twelve(fm.horizontalAdvance(QStringLiteral("12")), fm.height());

    QImage focus = GreyPhoto(200, 200);
    p->DrawColonies(focus, false, 1, (*p)[0], false, false, -2);
    const TRect up{100 - seven.width(), 100 - seven.height(), 100, 100};
    EXPECT_EQ(At(focus, up.Left, up.Bottom - 1), kYellow);
    EXPECT_EQ(At(focus, up.Left + 1, up.Top), kYellow);
    EXPECT_TRUE(HasInk(focus, {up.Left, up.Top, up.Right + 2, up.Bottom}));
    EXPECT_EQ(At(focus, up.Left - 1, up.Bottom - 1), kGrey);
    EXPECT_EQ(At(focus, 100, 100), kGrey);
    EXPECT_EQ(At(focus, 148, 48), kGrey); // only the focus colony

    QImage marks = GreyPhoto(200, 200);
    p->DrawColonies(marks, false, 1, nullptr, true, false, -2);
    const struct {
        int cx, cy;
        QSize text;
    } labels[] = {{100, 100, seven}, {150, 50, twelve}};
    for (const auto& l : labels) {
        const TRect r{l.cx - l.text.width() / 2, l.cy - 10 - l.text.height(), l.cx + l.text.width() / 2, l.cy - 10};
        EXPECT_EQ(At(marks, r.Left, r.Bottom - 1), kYellow) << l.cx;
        EXPECT_EQ(At(marks, r.Left, r.Top), kYellow) << l.cx;
        EXPECT_NE(At(marks, r.Left, r.Top - 1), kYellow) << l.cx;
        EXPECT_TRUE(HasInk(marks, {r.Left, r.Top, r.Right + 2, r.Bottom})) << l.cx;
    }
}

// Coordinates of a damaged file draw nothing rather than overflow.
TEST(DrawColonies, FarAwayColoniesDrawNothing)
{
    auto p = Plate200();
    p->Add(Colony(1e9, -1e9, 1e9, 1, true, 2147483647));
    p->Add(Colony(-1e12, 3, 2, 1));
    for (const bool report : {false, true}) {
        QImage b = GreyPhoto(200, 200);
        const QImage before = b.convertToFormat(QImage::Format_RGB32);
        p->DrawColonies(b, report, 1, nullptr, true, false, -2);
        EXPECT_EQ(b.convertToFormat(QImage::Format_RGB32), before) << report;
    }
}

// A colony whose centre or radius lies beyond the pixels any picture can
// have (or is not a number) draws nothing, in either form, with its number
// asked for as focus and mark; the sane colony beside it draws as alone.
TEST(DrawColonies, DamagedCoordinatesDrawNothingForEveryValue)
{
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* what;
        double x, y, d, dpm;
    } cases[] = {
        {"far x, wraps onto the picture", 429496729.65, 0, 4, 10},
        {"far y, wraps onto the picture", 0, -429496729.65, 4, 10},
        {"far diameter, wraps to a dot", 0, 0, 858993459.3, 10},
        {"far x and diameter", 429496729.65, 0, 22.6, 10},
        {"four times beyond 64 bits", 3e17, 0, 2, 10},
        {"huge x", 1e18, 0, 2, 10},
        {"huge negative y", 0, -1e18, 2, 10},
        {"huge diameter", 0, 0, 1e18, 10},
        {"largest double", 0, std::numeric_limits<double>::max(), 2, 10},
        {"infinite x", inf, 0, 2, 10},
        {"infinite y", 0, -inf, 2, 10},
        {"infinite diameter", 0, 0, inf, 10},
        {"NaN x", nan, 0, 2, 10},
        {"NaN y", 0, nan, 2, 10},
        {"huge scale", 0, 0, 2, 1e300},
        {"infinite scale", 0, 0, 2, inf},
        {"NaN scale", 0, 0, 2, nan},
    };
    for (const auto& c : cases) {
        for (const bool report : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (report ? ", report" : ", screen"));
            const int side = report ? 800 : 200;
            auto alone = Plate200();
            alone->DPM = c.dpm;
            alone->Add(Colony(5, 5, 2, 1, true, 0));
            QImage expected = GreyPhoto(side, side);
            if (c.dpm == 10) { // else the sane colony is off the scale too
                alone->DrawColonies(expected, report, 1, nullptr, true, false, -2);
                ASSERT_GT(DifferentPixels(expected, GreyPhoto(side, side)), 0);
            }
            auto p = Plate200();
            p->DPM = c.dpm;
            p->Add(Colony(5, 5, 2, 1, true, 0));
            p->Add(Colony(c.x, c.y, c.d, 2, true, 1));
            QImage b = GreyPhoto(side, side);
            EXPECT_NO_THROW(p->DrawColonies(b, report, 1, (*p)[1], true, false, -2));
            EXPECT_EQ(DifferentPixels(b, expected), 0);
        }
    }
}

// Drawing on a palette picture turns it into a colour one first.
TEST(DrawColonies, PalettePicturesBecomeColour)
{
    auto p = Plate200();
    p->Add(Colony(0, 0, 4, 3));
    QImage b(200, 200, QImage::Format_Indexed8);
    b.setColorTable({qRgb(0, 0, 0)});
    b.fill(0);
    p->DrawColonies(b, false, 1, nullptr, false, false, -2);
    EXPECT_EQ(At(b, 77, 100), ClassRgb(3));
}

// ---------------------------------------------------------------------------
// Whole pictures

// The report picture is the photograph 4 times enlarged, pixel for pixel,
// with the circles at 4 times their place and a pen of half a millimetre.
TEST(PlatePictures, ReportFormEnlargesFourTimes)
{
    TPlate bare;
    bare.Image = QImage(50, 30, QImage::Format_RGB888);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 50; ++x)
            bare.Image.setPixel(x, y, qRgb(x * 5, y * 8, (x + y) % 256));
    const QImage big = bare.PlateAndColonies(true, false, false);
    ASSERT_EQ(big.size(), QSize(200, 120));
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 200; ++x)
            ASSERT_EQ(At(big, x, y), At(bare.Image, x / 4, y / 4)) << x << "," << y;
    const QImage same = bare.PlateAndColonies(false, false, false);
    EXPECT_EQ(same.size(), QSize(50, 30));
    EXPECT_EQ(At(same, 49, 29), At(bare.Image, 49, 29));
    EXPECT_TRUE(TPlate().PlateAndColonies(false, false, false).isNull());

    auto p = Plate200();
    p->Add(Colony(0, 0, 4, -1, true, 0));
    const QImage report = p->PlateAndColonies(true, true, false);
    ASSERT_EQ(report.size(), QSize(800, 800));
    // Centre 400, radius 80, pen 5: the ring covers 313..317 and 482..486.
    for (const int x : {314, 315, 316, 483, 485})
        EXPECT_EQ(At(report, x, 400), kRed) << x;
    for (const int x : {310, 320, 400, 479, 489})
        EXPECT_EQ(At(report, x, 400), kGrey) << x;
    // The mark's label is in the report font, four times the screen font.
    const int th = Metrics(32).height();
    const int left = 400 - Metrics(32).horizontalAdvance(QStringLiteral("1")) / 2;
    int run = 0;
    while (At(report, left, 319 - run) == kYellow)
        ++run;
    EXPECT_EQ(run, th);
}

// The legend of the drawn colonies sits in the top-right corner.
TEST(PlatePictures, LegendInTheTopRightCorner)
{
    auto p = Plate200();
    p->Add(Colony(-5, 5, 2, 1));
    p->Add(Colony(5, 5, 2, 2));
    p->Add(Colony(0, 0, 2, 2));
    p->OnGetNameOfClass = [](int32_t n) { return QStringLiteral("class %1").arg(n); };
    const QImage legend = p->Legend();
    ASSERT_FALSE(legend.isNull());
    const QImage b = p->PlateAndColonies(false, false, true);
    EXPECT_EQ(b.copy(200 - legend.width(), 0, legend.width(), legend.height()),
              legend.convertToFormat(QImage::Format_RGB32));
    EXPECT_EQ(At(b, 199 - legend.width(), 0), kGrey);
}

TEST(PlatePictures, MaskWhitensTheCornersOfSquarePictures)
{
    QImage b(200, 200, QImage::Format_RGB32);
    b.fill(Qt::black);
    MaskPlateCorners(b, 200, 200);
    // Inner edge of the mask about 109 pixels from the centre.
    for (const auto& [x, y] : {std::pair{0, 0}, {199, 0}, {0, 199}, {199, 199}, {19, 19}, {180, 180}})
        EXPECT_EQ(At(b, x, y), qRgb(255, 255, 255)) << x << "," << y;
    for (const auto& [x, y] : {std::pair{100, 100}, {100, 2}, {2, 100}, {25, 25}, {174, 174}})
        EXPECT_EQ(At(b, x, y), qRgb(0, 0, 0)) << x << "," << y;

    QImage wide(200, 150, QImage::Format_RGB32);
    wide.fill(Qt::black);
    const QImage before = wide;
    MaskPlateCorners(wide, 200, 150);
    EXPECT_EQ(wide, before);
}

TEST(PlatePictures, ReportPlateMasksSquarePhotographs)
{
    auto p = Plate200();
    QImage r;
    p->ReportPlateAndColonies(r, false);
    ASSERT_EQ(r.size(), QSize(800, 800));
    EXPECT_EQ(At(r, 0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(At(r, 400, 400), kGrey);

    p->Image = GreyPhoto(200, 150);
    p->ReportPlateAndColonies(r, false);
    ASSERT_EQ(r.size(), QSize(800, 600));
    EXPECT_EQ(At(r, 0, 0), kGrey);

    QImage untouched(3, 3, QImage::Format_RGB32);
    TPlate().ReportPlateAndColonies(untouched, false);
    EXPECT_EQ(untouched.size(), QSize(3, 3));
}

// The photograph at its own resolution on a page of the size asked for, the
// circles where its colonies are.
TEST(PlatePictures, ReportImagePutsCirclesOnTheColonies)
{
    auto p = Plate200();
    p->Add(Colony(0, 0, 4, -1));
    const QImage r = p->ReportImage(1, 1.5, -2);
    ASSERT_EQ(r.size(), QSize(254, 381));
    // Centre 100, radius 20, pen 5: the ring covers 73..77.
    EXPECT_EQ(At(r, 75, 100), kRed);
    EXPECT_EQ(At(r, 124, 100), kRed);
    EXPECT_EQ(At(r, 100, 100), kGrey);
    EXPECT_EQ(At(r, 230, 100), qRgb(255, 255, 255)); // page beyond the photograph
    EXPECT_EQ(At(r, 0, 0), qRgb(255, 255, 255));     // masked corner
    const int left = 100 - Metrics(32).horizontalAdvance(QStringLiteral("1")) / 2;
    EXPECT_EQ(At(r, left, 79), kYellow); // the mark above the circle

    const QImage other = p->ReportImage(1, 1, 5);
    EXPECT_EQ(At(other, 75, 100), kGrey);

    p->DPM = 0;
    EXPECT_EQ(p->ReportImage(1, 1, -2).size(), QSize(200, 200));

    const QImage none = TPlate().ReportImage(1, 1, -2);
    ASSERT_EQ(none.size(), QSize(400, 400));
    EXPECT_EQ(At(none, 0, 0), qRgb(255, 255, 255));
    const auto [first, end] = InkRows(none);
    EXPECT_GE(first, 200);
    EXPECT_LE(end, 200 + Metrics().height());
    EXPECT_TRUE(HasInk(none, {20, 200, 120, 200 + Metrics().height()}));
    EXPECT_FALSE(HasInk(none, {0, 0, 20, 400}));
}

TEST(PlatePictures, ColonyImageStretchesTwoMillimetresAroundTheColony)
{
    TPlate p;
    p.Image = QImage(200, 200, QImage::Format_RGB888);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x)
            p.Image.setPixel(x, y, qRgb(x, y, 0));
    p.DPM = 10;
    TSample s;
    const QImage c = p.ColonyImage(s); // source (90, 90)-(110, 110) onto (0, 0)-(511, 511)
    ASSERT_EQ(c.size(), QSize(512, 512));
    EXPECT_EQ(At(c, 0, 0), qRgb(90, 90, 0));
    EXPECT_EQ(At(c, 510, 510), qRgb(109, 109, 0));
    EXPECT_EQ(At(c, 300, 0), qRgb(101, 90, 0));
    EXPECT_EQ(At(c, 511, 0), qRgb(0, 0, 0));
    EXPECT_EQ(At(c, 0, 511), qRgb(0, 0, 0));
}

// Pictures are made off the GUI thread the same as on it.
TEST(PlatePictures, WorkerThreadDrawsTheSamePictures)
{
    auto p = Plate200();
    p->Add(Colony(-5, 5, 2, 1, true, 3));
    p->Add(Colony(0, 0, 4, -1, true, 4));
    const auto draw = [&p] {
        return std::vector<QImage>{p->PlateAndColonies(false, true, true), p->PlateAndColonies(true, true, false),
                                   p->ReportImage(1, 1, -2), p->Legend()};
    };
    const std::vector<QImage> here = draw();
    std::vector<QImage> there;
    std::thread worker([&] { there = draw(); });
    worker.join();
    EXPECT_EQ(here, there);
}

// ---------------------------------------------------------------------------
// Legend

TEST(LegendImage, NoEntriesNoPicture)
{
    EXPECT_TRUE(TLegend().Image().isNull());
    TLegend onlyUnclassified;
    onlyUnclassified.Add(-1, 0, QStringLiteral("x"));
    EXPECT_TRUE(onlyUnclassified.Image().isNull());
}

// Without a total only discs and names, in a frame on the tooltip colour.
TEST(LegendImage, NamesOnlyWithoutTotal)
{
    TLegend l;
    l.Add(0, 0x0000FF, QStringLiteral("Alpha"));
    l.Add(1, 0xFF0000, QStringLiteral("Be"));
    l.Total = 0;
    const QImage img = l.Image();
    const QFontMetrics fm = Metrics();
    const int h = fm.height();
    const int a = std::max({fm.horizontalAdvance(QStringLiteral("Alpha")), fm.horizontalAdvance(QStringLiteral("Be")),
                            fm.horizontalAdvance(QStringLiteral("Total"))}) + h;
    ASSERT_EQ(img.size(), QSize(a + 15, 2 * (h + 1) + 9));
    const int W = img.width(), H = img.height();
    const QRgb back = InfoBack().rgb();
    EXPECT_EQ(At(img, 0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(At(img, W - 2, H - 2), qRgb(0, 0, 0)); // frame
    EXPECT_EQ(At(img, W - 1, 5), qRgb(0, 0, 0));     // outside the frame
    EXPECT_EQ(At(img, 5, H - 1), qRgb(0, 0, 0));
    EXPECT_EQ(At(img, 1, 1), back);
    EXPECT_EQ(At(img, W - 3, H - 3), back);
    EXPECT_EQ(At(img, 5 + h / 2, 5 + h / 2), qRgb(255, 0, 0));
    EXPECT_EQ(At(img, 5 + h / 2, h + 6 + h / 2), qRgb(0, 0, 255));
    EXPECT_TRUE(HasTextAt(img, h + 10, 5, QStringLiteral("Alpha"), InfoBack()));
    EXPECT_TRUE(HasTextAt(img, h + 10, h + 6, QStringLiteral("Be"), InfoBack()));
}

// Counts and percentages (halves to even) right-aligned before the names,
// and a last row with the total.
TEST(LegendImage, CountsPercentagesAndTotal)
{
    const QFontMetrics fm = Metrics();
    const int h = fm.height(), x = h + 10;
    const auto w = [&fm](const QString& s) { return fm.horizontalAdvance(s); };
    struct Row {
        int count;
        QString percent, wrong;
    };
    const struct {
        std::vector<Row> rows;
        int total;
    } cases[] = {
        {{{1, "(12%) ", "(13%) "}, {3, "(38%) ", "(37%) "}, {4, "(50%) ", "(51%) "}}, 8},
        {{{3, "(75%) ", "(74%) "}, {1, "(25%) ", "(26%) "}}, 4},
    };
    for (const auto& c : cases) {
        TLegend l;
        for (size_t i = 0; i < c.rows.size(); ++i)
            for (int k = 0; k < c.rows[i].count; ++k)
                l.Add(int(i), ColourSetColor(int(i)), QStringLiteral("c%1").arg(i));
        ASSERT_EQ(l.Total, c.total);
        const QImage img = l.Image();
        const QString total = QString::number(c.total) + QLatin1Char(' ');
        const int cw = w(total), pw = w(QStringLiteral("(000%) "));
        const int n = int(c.rows.size());
        ASSERT_EQ(img.height(), (n + 1) * (h + 1) + 9);
        ASSERT_EQ(img.width(), std::max(w(QStringLiteral("c0")), w(QStringLiteral("Total"))) + pw + cw + h + 15);
        for (int i = 0; i < n; ++i) {
            const Row& r = c.rows[size_t(i)];
            const int y = i * (h + 1) + 5;
            SCOPED_TRACE(r.percent.toStdString());
            const QString count = QString::number(r.count) + QLatin1Char(' ');
            EXPECT_TRUE(HasTextAt(img, x + cw - w(count), y, count, InfoBack()));
            EXPECT_TRUE(HasTextAt(img, x + pw + cw - w(r.percent), y, r.percent, InfoBack()));
            EXPECT_FALSE(HasTextAt(img, x + pw + cw - w(r.wrong), y, r.wrong, InfoBack()));
            EXPECT_TRUE(HasTextAt(img, x + pw + cw, y, QStringLiteral("c%1").arg(i), InfoBack()));
        }
        const int y = n * (h + 1) + 5;
        EXPECT_TRUE(HasTextAt(img, x + cw - cw, y, total, InfoBack()));
        EXPECT_TRUE(HasTextAt(img, x + pw + cw, y, QStringLiteral("Total"), InfoBack()));
    }
}

// The plate's legend counts every colony, checked or not, and names classes
// through the plate's callback ("N/A" without one).
TEST(LegendImage, PlateLegendCountsEveryColony)
{
    TPlate p;
    p.Add(Colony(0, 0, 1, 2, true));
    p.Add(Colony(0, 0, 1, 2, false));
    p.Add(Colony(0, 0, 0, 5, false));
    p.Add(Colony(0, 0, 0, -1, true));
    TLegend want;
    want.Add(2, ColourSetColor(2), QStringLiteral("N/A"));
    want.Add(2, ColourSetColor(2), QStringLiteral("N/A"));
    want.Add(5, ColourSetColor(5), QStringLiteral("N/A"));
    want.Add(-1, 0x0000FF, QStringLiteral("N/A"));
    EXPECT_EQ(p.Legend(), want.Image());

    p.OnGetNameOfClass = [](int32_t n) { return QStringLiteral("k") + QString::number(n); };
    TLegend named;
    named.Add(2, ColourSetColor(2), QStringLiteral("k2"));
    named.Add(2, ColourSetColor(2), QStringLiteral("k2"));
    named.Add(5, ColourSetColor(5), QStringLiteral("k5"));
    named.Add(-1, 0x0000FF, QStringLiteral("k-1"));
    EXPECT_EQ(p.Legend(), named.Image());
    EXPECT_NE(p.Legend(), want.Image());
}
