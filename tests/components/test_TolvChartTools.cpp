/*
 * These tests cover the chart's drawing helpers: the colour scale, number texts, axis label
 * placement and plane geometry. Drawing goes into small QImages whose pixels are then read back,
 * with expected sizes taken from font metrics of the same image. The label functions return a
 * rectangle that the caller hands to the next call as the last label, and the placement tests
 * follow that chain.
 */
#include "components/TolvChartTools.h"

#include "runtime/GdiDrawing.h"
#include "runtime/IniFile.h"
#include "support/TempDir.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace {

// Red sits in bits 16 to 23, green in 8 to 15 and blue in 0 to 7; an alpha byte above them is
// ignored.
int Red(TAlphaColor c) { return (c >> 16) & 0xFF; }
int Green(TAlphaColor c) { return (c >> 8) & 0xFF; }
int Blue(TAlphaColor c) { return c & 0xFF; }

} // namespace

TEST(GammaScale, EndsMiddleAndGamma)
{
    TGammaScale g;
    EXPECT_EQ(g.GetColor(0), 0x000000FFu);
    EXPECT_EQ(g.GetColor(255), 0x00FF0000u);
    // Values outside the range take the nearest end, however large, and NaN takes the first entry.
    // GetColor returns the colour without alpha, whereas the table keeps it.
    EXPECT_EQ(g.GetColor(-1e300), 0x000000FFu);
    EXPECT_EQ(g.GetColor(1e300), 0x00FF0000u);
    EXPECT_EQ(g.GetColor(std::nan("")), 0x000000FFu);
    EXPECT_EQ(g.Table()[0], 0xFF0000FFu) << "opaque in the table";
    // 127.5 rounds to the even entry 128, whose hue lies near 120 degrees.
    const TAlphaColor mid = g.GetColor(127.5);
    EXPECT_EQ(mid, g.Table()[128] & 0xFFFFFF);
    EXPECT_NE(mid, g.Table()[127] & 0xFFFFFF);
    // The hue runs from 240 (blue) down to 0 (red). Entry 128 has t = 0.502 and hue 119.5, so
    // green is full and red only about 2.
    EXPECT_EQ(Green(mid), 255);
    EXPECT_LT(Red(mid), 8);
    EXPECT_LT(Blue(mid), 8);

    g.SetGamma(2); // t = (128/255)^2 = 0.252: hue near 180, nearer blue
    const TAlphaColor cyan = g.Table()[128];
    EXPECT_EQ(Red(cyan), 0);
    EXPECT_EQ(Green(cyan), 255);
    EXPECT_GE(Blue(cyan), 250);

    g.SetGamma(-3);
    // A gamma that is not positive falls back to 1; the INI test checks the same for 0.
    EXPECT_EQ(g.Gamma(), 1.0f);
    g.SetMinMax(4, 4);
    // A range of no width gives the first entry, even for a value above it.
    EXPECT_EQ(g.GetColor(100), g.Table()[0] & 0xFFFFFF);
}

TEST(GammaScale, GreyAndOpacity)
{
    TGammaScale g;
    g.SetMinMaxColors(0x00000000, 0xFFFFFFFF); // transparent black to opaque white
    EXPECT_EQ(g.Table()[0], 0x00000000u);
    EXPECT_EQ(g.Table()[255], 0xFFFFFFFFu);
    // Between greys every channel is interpolated, alpha included: 51 / 255 = 0.2, and 0.2 * 255 =
    // 51.
    const TAlphaColor m = g.Table()[51]; // t = 0.2
    EXPECT_EQ(m >> 24, 51u);
    EXPECT_EQ(Red(m), 51);
    EXPECT_EQ(Red(m), Green(m));
    EXPECT_EQ(Red(m), Blue(m));
}

// A bar's lines leave out their end pixel, as lines do.
TEST(GammaScale, DrawSetsTheRangeAndCoversTheBar)
{
    QImage img(30, 120, QImage::Format_RGB32);
    img.fill(Qt::black);
    TGammaScale g;
    g.SetVert(true);
    QPainter p(&img);
    // Drawing along an axis makes pixel positions the value range: rows 7 to 106, because the
    // bottom 107 is exclusive. Each row is a line from x = 5 that stops before its end pixel, so
    // column 14 stays black.
    g.Draw({5, 7, 15, 107}, p);
    // An empty rectangle also leaves the range alone, as the 7 and 106 below confirm.
    g.Draw({20, 0, 20, 50}, p); // empty: nothing
    p.end();
    EXPECT_EQ(g.MinValue, 7);
    EXPECT_EQ(g.MaxValue, 106);
    EXPECT_EQ(img.pixel(5, 7), 0xFF0000FFu);
    EXPECT_EQ(img.pixel(13, 106), 0xFFFF0000u);
    EXPECT_EQ(img.pixel(14, 50), 0xFF000000u);
    EXPECT_EQ(img.pixel(4, 50), 0xFF000000u);
    EXPECT_EQ(img.pixel(9, 6), 0xFF000000u);
    EXPECT_EQ(img.pixel(9, 107), 0xFF000000u);
    EXPECT_EQ(img.pixel(25, 10), 0xFF000000u);

    g.SetVert(false);
    QPainter q(&img);
    // Lying flat, the bar maps columns 0 to 29 instead, and the omitted end pixel is now row 114.
    g.Draw({0, 110, 30, 115}, q);
    q.end();
    EXPECT_EQ(g.MaxValue, 29);
    EXPECT_EQ(img.pixel(0, 110), 0xFF0000FFu);
    EXPECT_EQ(img.pixel(29, 113), 0xFFFF0000u);
    EXPECT_EQ(img.pixel(29, 114), 0xFF000000u);
}

TEST(GammaScale, IniKeys)
{
    TempDir dir;
    TIniFile ini(dir.path() + "/chart.ini");
    TGammaScale g;
    g.SetGamma(1.5f);
    g.SetVert(true);
    g.WriteToINI(ini, "Colors");
    // Colours are stored as signed 32-bit numbers: 0xFF0000FF reads as 4278190335 - 4294967296 =
    // -16776961.
    EXPECT_EQ(ini.ReadString("Colors", "MinColor", ""), QString("-16776961"));
    EXPECT_EQ(ini.ReadString("Colors", "MaxColor", ""), QString("-65536"));
    EXPECT_EQ(ini.ReadSection("Colors"), QStringList({"MinColor", "MaxColor", "Gamma", "Vert"}));
    TGammaScale back;
    back.ReadFromINI(ini, "Colors");
    EXPECT_EQ(back.Gamma(), 1.5f);
    EXPECT_TRUE(back.Vert());
    EXPECT_EQ(back.Table(), g.Table());

    ini.WriteString("Other", "Gamma", "0");
    ini.WriteString("Other", "MaxColor", "not a number");
    ini.WriteInteger("Other", "MinColor", int32_t(0xFF00FF00));
    // This section has one bad value of each kind. The gamma of 0 becomes 1, and the unreadable
    // colour leaves the one already loaded in place.
    back.ReadFromINI(ini, "Other");
    EXPECT_EQ(back.Gamma(), 1.0f);
    EXPECT_EQ(back.MinColor(), 0xFF00FF00u);
    EXPECT_EQ(back.MaxColor(), 0xFFFF0000u) << "kept";
}

TEST(ChartColors, Contrast)
{
    EXPECT_EQ(ContrastColor(0xFFFFFF), 0x000000u);
    EXPECT_EQ(ContrastColor(0x000000), 0xFFFFFFu);
    // This colour and the next each have one full channel yet get opposite answers, so the
    // channels do not count equally.
    EXPECT_EQ(ContrastColor(0x00FF00), 0x000000u);
    EXPECT_EQ(ContrastColor(0xFF0000), 0xFFFFFFu);
}

TEST(NumberText, FixedAndPowerNotation)
{
    // Precision counts significant digits, so 2.5 at 3 gives "2.50". An empty exponent means fixed
    // notation. In power notation a mantissa of 1 is dropped, leaving the text empty, but -1 is
    // kept as "-1*". Rounding may add a digit (9.99 at 2 gives "10"), and negative zero loses its
    // sign.
    const struct {
        double value;
        int precision;
        const char* text;
        const char* exponent;
    } cases[] = {
        {0.5, 1, "0.5", ""},      {2.5, 3, "2.50", ""},    {1200, 3, "1200", ""},      {0.0123, 3, "0.0123", ""},
        {0.001, 1, "0.001", ""},  {0, 1, "0", ""},         {0, 3, "0.00", ""},         {-0.0, 1, "0", ""},
        {-2.5, 2, "-2.5", ""},    {9.99, 2, "10", ""},     {12345, 5, "12345", ""},    {1e3, 1, "1000", ""},
        {123456, 2, "1.2*", "5"}, {1e6, 2, "", "6"},       {1.5e6, 2, "1.5*", "6"},    {1e-5, 1, "", "-5"},
        {-1e6, 1, "-1*", "6"},    {0.0001, 1, "", "-4"},   {2.5e-7, 3, "2.5*", "-7"},  {5e300, 1, "5*", "300"},
    };
    for (const auto& c : cases) {
        const TNumberText t = NumberText(c.value, c.precision);
        EXPECT_EQ(t.Text, QString(c.text)) << c.value << " " << c.precision;
        EXPECT_EQ(t.Exponent, QString(c.exponent)) << c.value << " " << c.precision;
    }
    // Precision 0 means no text at all, and NumberExtent then reports an empty size.
    EXPECT_TRUE(NumberText(5, 0).Text.isEmpty());
}

// A power is measured and drawn as mantissa, "10" and a smaller exponent
// raised by a quarter of the height of "10".
TEST(NumberText, ExtentAndDrawing)
{
    QImage img(200, 60, QImage::Format_RGB32);
    img.fill(Qt::white);
    const QFont font = GdiCanvasFont();
    const QFontMetrics fm(font, &img);
    QFont small = font;
    // Integer arithmetic: a 12 pixel font gets a 9 pixel exponent.
    small.setPixelSize(font.pixelSize() * 3 / 4);
    const QFontMetrics fs(small, &img);
    // The widths of the three parts add up, but the height is that of the main font alone, so the
    // raised exponent does not enlarge it.
    EXPECT_EQ(NumberExtent(font, &img, 1.5e6, 2),
              QSize(fm.horizontalAdvance("1.5*") + fm.horizontalAdvance("10") + fs.horizontalAdvance("6"), fm.height()));
    EXPECT_EQ(NumberExtent(font, &img, 2.5, 3), QSize(fm.horizontalAdvance("2.50"), fm.height()));
    EXPECT_EQ(NumberExtent(font, &img, 2.5, 0), QSize(0, 0));
    {
        QPainter p(&img);
        p.setFont(font);
        p.setPen(Qt::black);
        // 1e6 has no mantissa, so "10" starts right at x = 10 and the exponent follows at its
        // advance. The two scans below split the picture there.
        NumberOut(p, 1e6, 1, 10, 20);
    }
    // The exponent's ink reaches above the cell of "10".
    int top = img.height();
    for (int y = 0; y < img.height(); ++y)
        for (int x = 10 + fm.horizontalAdvance("10"); x < 60; ++x)
            if (qGray(img.pixel(x, y)) < 128)
                top = std::min(top, y);
    int tenTop = img.height();
    for (int y = 0; y < img.height(); ++y)
        for (int x = 10; x < 10 + fm.horizontalAdvance("10"); ++x)
            if (qGray(img.pixel(x, y)) < 128)
                tenTop = std::min(tenTop, y);
    EXPECT_LT(top, tenTop);
}

namespace {

// Looks for a dark pixel in the part of r that lies inside the image. It expects dark text on a
// light ground, and an empty rectangle has no ink.
bool HasInk(const QImage& img, const TRect& r)
{
    for (int y = std::max(r.Top, 0); y < std::min(r.Bottom, img.height()); ++y)
        for (int x = std::max(r.Left, 0); x < std::min(r.Right, img.width()); ++x)
            if (qGray(img.pixel(x, y)) < 128)
                return true;
    return false;
}

} // namespace

// Labels closer than 9 pixels to the last one are skipped; near the label
// to avoid they keep their place but are not drawn; the clip moves them in.
TEST(NumberText, HorizontalLabelPlacement)
{
    QImage img(300, 40, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setFont(GdiCanvasFont());
    p.setPen(Qt::black);
    const TRect none, clip{0, 0, 300, 40};
    const int w = NumberExtent(p, 5, 1).width();
    // At the origin's 8 pixels a first label is skipped.
    EXPECT_EQ(HorNumberLabel(p, 4, 2, 0, 0, 5, 1, clip, none, none).Width(), 0);
    const TRect first = HorNumberLabel(p, 20, 2, 0, 0, 5, 1, clip, none, none);
    EXPECT_EQ(first.Left, 20);
    EXPECT_EQ(first.Right, 20 + w);
    EXPECT_TRUE(HasInk(img, first));
    EXPECT_EQ(HorNumberLabel(p, first.Right + 8, 2, 0, 0, 6, 1, clip, first, none).Left, first.Left) << "skipped";
    const TRect second = HorNumberLabel(p, first.Right + 9, 2, 0, 0, 6, 1, clip, first, none);
    EXPECT_EQ(second.Left, first.Right + 9);
    // Near the avoided rectangle: placed, not drawn.
    const TRect avoid{100, 2, 110, 20};
    // 118 is only 8 pixels from the avoided right edge at 110. The returned rectangle still counts
    // as the last label, so the next one is spaced from it even though nothing was drawn.
    const TRect near = HorNumberLabel(p, 118, 2, 0, 0, 7, 1, clip, second, avoid);
    EXPECT_EQ(near.Left, 118);
    EXPECT_FALSE(HasInk(img, near));
    EXPECT_TRUE(HasInk(img, HorNumberLabel(p, near.Right + 9, 2, 0, 0, 7, 1, clip, near, avoid)));
    // Past the clip's right edge: moved in; centred anchoring.
    EXPECT_EQ(HorNumberLabel(p, 299, 2, 1, 0, 8, 1, clip, none, none).Right, 300);
}

TEST(NumberText, VerticalLabelPlacement)
{
    QImage img(100, 200, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setFont(GdiCanvasFont());
    p.setPen(Qt::black);
    const int h = NumberExtent(p, 5, 1).height();
    // Vertical labels are placed upwards, so the chain starts from an empty rectangle at the
    // bottom, y = 190.
    const TRect bottom{0, 190, 0, 190};
    const TRect a = VertNumberLabel(p, 50, 150, 2, 1, 5, 1, bottom, {});
    EXPECT_EQ(a.Right, 50);
    EXPECT_EQ(a.Top, 150 - h / 2);
    // A label whose bottom reaches below a's top is skipped.
    EXPECT_EQ(VertNumberLabel(p, 50, 150 - h + 1, 2, 1, 6, 1, a, {}).Top, a.Top);
    // Centred at 150 - h, the label ends exactly at a's top. Touching is allowed; one pixel lower,
    // as above, is an overlap.
    const TRect b = VertNumberLabel(p, 50, 150 - h, 2, 1, 6, 1, a, {});
    EXPECT_EQ(b.Bottom, a.Top);
    // Over the zero label only the zero is drawn.
    const TRect zero{0, 40, 100, 60};
    // The centre is chosen so that the label's top is 32, whatever h is, and its lower part
    // reaches into the zero's band, which starts at 40.
    EXPECT_FALSE(HasInk(img, VertNumberLabel(p, 50, 30 + h / 2 + 2, 2, 1, 3, 1, b, zero)));
    img.fill(Qt::white);
    EXPECT_TRUE(HasInk(img, VertNumberLabel(p, 50, 50, 2, 1, 0, 1, b, zero)));
}

TEST(ChartGeometry, PointInPolygon)
{
    const TPolygon square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    // Left edges count as inside and right edges as outside, but a vertex is inside even where it
    // ends a right edge.
    EXPECT_TRUE(PointInPolygon({10, 10}, square)) << "a vertex";
    EXPECT_TRUE(PointInPolygon({0, 5}, square)) << "left edge";
    EXPECT_FALSE(PointInPolygon({10, 5}, square)) << "right edge";
    EXPECT_TRUE(PointInPolygon({5, 5}, square));
    EXPECT_FALSE(PointInPolygon({15, 5}, square));
    EXPECT_FALSE(PointInPolygon({5, 5}, {}));
    // A concave shape: the notch is outside.
    const TPolygon u{{0, 0}, {30, 0}, {30, 30}, {20, 30}, {20, 10}, {10, 10}, {10, 30}, {0, 30}};
    // At y = 20 a line to the right from x = 15 crosses the edges at 20 and 30, an even number, so
    // the point is outside. From x = 5 it also crosses 10, which makes three.
    EXPECT_FALSE(PointInPolygon({15, 20}, u));
    EXPECT_TRUE(PointInPolygon({5, 20}, u));
}

TEST(ChartGeometry, PolarAndFitting)
{
    double r, t;
    CartesianToPolar(0, -2, r, t);
    EXPECT_DOUBLE_EQ(r, 2);
    // The angle runs on to 270 degrees rather than the -90 that atan2 would give.
    EXPECT_DOUBLE_EQ(t, 1.5 * M_PI);
    double x, y;
    PolarToCartesian(2, M_PI / 2, x, y);
    // The cosine of M_PI / 2 is not exactly zero in doubles, hence the absolute tolerance.
    EXPECT_NEAR(x, 0, 1e-12);
    EXPECT_DOUBLE_EQ(y, 2);

    const QRectF bounds(0, 0, 100, 50);
    QRectF r1(-10, 45, 20, 10);
    // The rectangle is moved in place and keeps its size: x goes from -10 to 0, and y from 45 to
    // 50 - 10 = 40.
    FitRectInto(bounds, r1);
    EXPECT_EQ(r1, QRectF(0, 40, 20, 10));
    QRectF r2(90, -5, 20, 10);
    FitRectInto(bounds, r2);
    EXPECT_EQ(r2, QRectF(80, 0, 20, 10));
    QRectF wide(30, 10, 150, 10);
    // Aligning the right edges would put it at 100 - 150 = -50, so the left bound has to win.
    FitRectInto(bounds, wide);
    EXPECT_EQ(wide, QRectF(0, 10, 150, 10)) << "wider than the bounds: from their left";
}
