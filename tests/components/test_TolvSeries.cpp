/*
 * Checks the chart's series in two ways: their stored data (values, extents, colours, labels,
 * tags, ownership by a chart) and the pictures and hit tests they produce. The paint tests fill
 * the chart's series bitmap with a known background, add points, call Paint and compare the result
 * with a reference picture drawn one shape at a time. Points() and MouseIn work from the pixels of
 * the last paint, so these tests paint before they use them. The second half runs a table of data
 * cases through one comparison routine, with references that map each point through the chart
 * itself instead of reading Points(). Random data comes from generators with fixed seeds, so a
 * failure repeats.
 */
#include "components/ChartDrawing.h"
#include "components/TolvChartCore.h"

#include "runtime/Exception.h"
#include "runtime/GdiDrawing.h"

#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// Opaque black: a pixel read from an RGB32 image has alpha 0xFF, so a plain 0 would never compare
// equal to it.
constexpr QRgb kBack = 0xFF000000;

// A chart whose series bitmap is 101 x 51 pixels over the view 0..100 x
// 0..50: a value's pixel is (x, 50 - y).
struct TPlot : TTolvChartCore {
    // The upper bounds are one less than the size, so w pixels span w - 1 units and whole values
    // land exactly on pixels. Expected positions in the tests can then be worked out by hand:
    // value 20 is on row 50 - 20 = 30.
    TPlot(int w = 101, int h = 51)
    {
        SetPanelRect({0, 0, w, h});
        MinX = 0;
        MaxX = float(w - 1);
        MinY = 0;
        MaxY = float(h - 1);
    }
};

// A TColor holds red in its low byte, so 0x0000FF is red, while a QRgb holds blue there. Comparing
// pixels with a raw TColor would swap the two channels.
QRgb Rgb(TColor c) { return ColorToRgb(c); }

// Colours by runs, so that runs of one colour and changes both occur.
TColor ColorOf(int i) { return (i / 7) % 3 == 0 ? 0x0000FF : ((i / 7) % 3 == 1 ? 0x00FF00 : 0xFF0000); }

} // namespace

TEST(TolvSeries, NewSeries)
{
    TTolvChartCore chart;
    chart.SetDotSize(4);
    TTolvPointSeries* s = chart.AddSeries<TTolvPointSeries>();
    EXPECT_EQ(s->Count(), 0);
    EXPECT_EQ(s->Color(), clRed);
    EXPECT_EQ(s->Highlighted(), -1);
    EXPECT_EQ(s->Opacity(), 1.0f);
    EXPECT_EQ(s->Thickness, 1.0f);
    EXPECT_EQ(s->PointSize, 5);
    EXPECT_TRUE(s->ShowPoints);
    EXPECT_TRUE(s->Visible);
    EXPECT_FALSE(chart.AddSeries<TTolvLineSeries>()->ShowPoints);
    EXPECT_EQ(chart.Series.Count(), 2);
}

TEST(TolvSeries, AppendingAndExtents)
{
    TTolvChartCore chart;
    TTolvSeries* zero = chart.AddSeries<TTolvPointSeries>();
    // Both flags are set before the first point arrives. The single point (3, -2) then gives X
    // 0..3 and Y -2..0, while the same point on the plain series gives extents of zero width.
    zero->IncludeXZero = zero->IncludeYZero = true;
    zero->AddXY(3, -2);
    EXPECT_EQ(zero->MinXVal, 0);
    EXPECT_EQ(zero->MaxXVal, 3);
    EXPECT_EQ(zero->MinYVal, -2);
    EXPECT_EQ(zero->MaxYVal, 0);
    TTolvSeries* plain = chart.AddSeries<TTolvPointSeries>();
    plain->AddXY(3, -2);
    EXPECT_EQ(plain->MinXVal, 3);
    EXPECT_EQ(plain->MaxXVal, 3);
    EXPECT_EQ(plain->MinYVal, -2);
    EXPECT_EQ(plain->MaxYVal, -2);

    // +inf becomes 0; -inf and NaN are kept but stay out of the extents.
    TTolvSeries* odd = chart.AddSeries<TTolvPointSeries>();
    // The stored points end up as (NaN, 1), (0, 5), (-inf, 9) and (2, 0). A point with one
    // unusable coordinate adds neither of its coordinates to the extents: the 9 does not raise
    // MaxYVal above 5, and after the first point there is no extent at all.
    odd->AddXY(kNaN, 1);
    EXPECT_FALSE(odd->HasExtent());
    odd->AddXY(kInf, 5);
    odd->AddXY(-kInf, 9);
    odd->AddXY(2, kInf);
    EXPECT_TRUE(std::isnan(odd->XValue(0)));
    EXPECT_EQ(odd->XValue(1), 0);
    EXPECT_EQ(odd->XValue(2), -kInf);
    EXPECT_EQ(odd->YValue(3), 0);
    EXPECT_EQ(odd->MinXVal, 0);
    EXPECT_EQ(odd->MaxXVal, 2);
    EXPECT_EQ(odd->MinYVal, 0);
    EXPECT_EQ(odd->MaxYVal, 5);

    TTolvSeries* many = chart.AddSeries<TTolvPointSeries>();
    for (int i = 0; i < 129; ++i)
        many->AddY(float(i));
    EXPECT_EQ(many->Count(), 129);
    // The arrays hold spare room past Count, here 128 + 128 = 256 slots for 129 points. Code that
    // walks the points must therefore stop at Count and not at the array's size.
    EXPECT_EQ(many->XValues().size(), 256u);
    EXPECT_EQ(many->XValue(128), 128);
    EXPECT_EQ(many->XValue(129), 0) << "beyond Count";
    EXPECT_EQ(chart.Series.MaxCount(), 129);
}

TEST(TolvSeries, IndexedReadersAndWriters)
{
    TTolvChartCore chart;
    TTolvSeries* s = chart.AddSeries<TTolvPointSeries>();
    EXPECT_EQ(s->XLabel(5), QString()) << "a series without labels";
    EXPECT_EQ(s->XLabel(0), QString());
    // Labels are kept apart from the points: the series is still empty, yet a label at index 5
    // makes six of them. A negative index is ignored on writing and reads as an empty string.
    s->SetXLabel(5, "five");
    EXPECT_EQ(s->XLabelCount(), 6);
    EXPECT_EQ(s->XLabel(5), QString("five"));
    EXPECT_EQ(s->XLabel(6), QString());
    EXPECT_EQ(s->XLabel(-1), QString());
    s->SetXLabel(-3, "x");
    EXPECT_EQ(s->XLabelCount(), 6);

    s->AddXY(1, 1, TColor(0x123456));
    s->AddXY(2, 2);
    EXPECT_EQ(s->Colors(0), 0x123456u);
    EXPECT_EQ(s->Colors(1), clRed);
    EXPECT_EQ(s->Colors(7), clRed) << "beyond Count: the series colour";
    EXPECT_EQ(s->Colors(-1), clRed);
    // A negative index is dropped, but one past the end enlarges the colour array to 300 + 128 =
    // 428 slots. Count stays 2.
    s->SetColors(-1, 0);
    s->SetColors(300, 0x1);
    EXPECT_EQ(s->ColorArray().size(), 428u);
    EXPECT_EQ(s->Tags(0), -1);
    s->SetTags(1, 77);
    // With two points in the series the write at index 5 is dropped, and reading there gives 0,
    // not 78. A negative index reads as -1, the same as a tag that was never set.
    s->SetTags(5, 78);
    s->SetTags(-1, 79);
    EXPECT_EQ(s->Tags(1), 77);
    EXPECT_EQ(s->Tags(5), 0);
    EXPECT_EQ(s->Tags(-2), -1);
    int obj = 0;
    s->SetObjects(1, &obj);
    s->SetObjects(200, &obj); // beyond the array (its capacity)
    EXPECT_EQ(s->Objects(1), &obj);
    EXPECT_EQ(s->Objects(200), nullptr);
    s->SetXValue(9, 5);
    // Changing a value widens the extent as adding one does: the second X goes from 2 to 40 and
    // MaxXVal follows. The write at index 9, past Count, leaves no trace in it.
    s->SetXValue(1, 40);
    EXPECT_EQ(s->MaxXVal, 40);
    EXPECT_EQ(s->ZValue(0), nullptr);

    // Colours: fewer than Count change nothing; PopColors restores point
    // colours only when the colour array has its old length.
    s->AddColors({0x10});
    EXPECT_EQ(s->Colors(0), 0x123456u);
    s->AddColors({0x10, 0x20});
    EXPECT_EQ(s->Colors(1), 0x20u);
    s->PushColors();
    // Setting the series colour also recolours the existing points, which is why the point colours
    // have to be pushed along with it.
    s->SetColor(0x99);
    EXPECT_EQ(s->Colors(0), 0x99u);
    s->PopColors();
    EXPECT_EQ(s->Color(), clRed);
    EXPECT_EQ(s->Colors(0), 0x10u);
    // Second round: Clear empties the colour array between push and pop, so the saved point
    // colours no longer fit. The series colour still comes back and the array stays empty.
    s->PushColors();
    s->Clear();
    s->SetColor(0x99);
    s->PopColors();
    EXPECT_EQ(s->Color(), clRed);
    EXPECT_TRUE(s->ColorArray().empty());
}

TEST(TolvSeries, ReplacingAllPoints)
{
    TTolvChartCore chart;
    TTolvSeries* s = chart.AddSeries<TTolvLineSeries>();
    s->SetColor(0x42);
    // The array form replaces the points and does not append. The requested 10 is cut to the 3
    // values present, and the arrays take exactly that size, without the spare room left by single
    // additions. The NaN in the middle is passed over by the Y extent.
    s->AddXY(TSingleArray{1, 2, 3}, TSingleArray{9, kNaN, -1}, 10);
    EXPECT_EQ(s->Count(), 3) << "no more than the arrays hold";
    EXPECT_EQ(s->XValues().size(), 3u);
    EXPECT_EQ(s->MinYVal, -1);
    EXPECT_EQ(s->MaxYVal, 9);
    EXPECT_EQ(s->MaxXVal, 3);
    EXPECT_EQ(s->Colors(2), 0x42u);
    s->AddXY(TSingleArray{}, TSingleArray{}, 0);
    EXPECT_EQ(s->Count(), 0);
    // Arrays of unequal length are cut to the shorter one: 4 X values and 2 Y values make 2
    // points.
    s->AddXYarray({1, 2, 3, 4}, {5, 6});
    EXPECT_EQ(s->Count(), 2);
    // With Y values alone, X is the point's index, so the third point is (2, 6).
    s->AddXY(TIntArray{4, 5, 6});
    EXPECT_EQ(s->Count(), 3);
    EXPECT_EQ(s->XValue(2), 2);
    EXPECT_EQ(s->YValue(2), 6);
    // The labelled form appends. Three points exist, so the new one gets index 3 and X = 3, and
    // its label is stored at that same index.
    s->AddXY(QString("label"), 8);
    EXPECT_EQ(s->XLabel(3), QString("label"));
    EXPECT_EQ(s->XValue(3), 3);
}

// Points taken out, reordered and put back keep their fields together, and
// the histograms follow without being freed twice.
TEST(TolvSeries, DataPointsRoundTrip)
{
    TTolvChartCore chart;
    TTolvSeries* s = chart.AddSeries<TTolvPointSeries>();
    int objects[3];
    for (int i = 0; i < 3; ++i) {
        s->AddXY(float(i), float(10 - i), TColor(0x100 + i));
        s->SetXLabel(i, QString::number(i));
        s->SetObjects(i, &objects[i]);
        s->SetTags(i, 50 + i);
        // The series takes over the histogram, and ZValue hands out a plain pointer that the
        // caller must not free.
        s->AddZValue(std::make_unique<TSimplehistogram>(TSimplehistogram::CreateEmpty(0, float(i + 1), 4)));
    }
    // Kept to be compared by address later: after the reversal the very same histogram must sit at
    // index 2, not a copy of it.
    const TSimplehistogram* h0 = s->ZValue(0);
    std::vector<TTolvDataPoint> points = s->AsDataPointArray();
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[1].XLabel, QString("1"));
    EXPECT_EQ(points[2].anObject, &objects[2]);
    EXPECT_EQ(points[0].Tag, 50);
    std::reverse(points.begin(), points.end());
    // Changed outside the series, so the new MaxYVal of 100 shows that the extents are worked out
    // again when the points are put back.
    points[0].YValue = 100;
    s->FromDataPointArray(points);
    EXPECT_EQ(s->XValue(0), 2);
    EXPECT_EQ(s->YValue(0), 100);
    EXPECT_EQ(s->MaxYVal, 100);
    EXPECT_EQ(s->XLabel(0), QString("2"));
    EXPECT_EQ(s->Colors(0), 0x102u);
    EXPECT_EQ(s->Objects(2), &objects[0]);
    EXPECT_EQ(s->Tags(2), 50);
    EXPECT_EQ(s->ZValue(2), h0);

    points.pop_back();
    // The array must have as many entries as the series has points. Two for three throws, and the
    // check comes before anything is written: the first X is still 2.
    EXPECT_THROW(s->FromDataPointArray(points), Exception);
    EXPECT_EQ(s->XValue(0), 2);
}

TEST(TolvSeries, MovingBetweenCharts)
{
    TTolvChartCore a, b;
    TTolvSeries* s = a.AddSeries<TTolvAreaSeries>();
    // Moving hands the series over in one step, out of the first chart's list and into the
    // second's. The pointer s stays valid throughout.
    s->SetChart(&b);
    EXPECT_EQ(a.Series.Count(), 0);
    ASSERT_EQ(b.Series.Count(), 1);
    EXPECT_EQ(b.Series[0], s);
    EXPECT_EQ(s->Chart(), &b);
}

// Taken off its chart, a series is the caller's: alive, forgotten by the
// chart (also as the holder of the mouse), and it may go onto a chart again.
TEST(TolvSeries, TakenOffItsChart)
{
    TTolvChartCore a, b;
    TTolvSeries* s = a.AddSeries<TTolvPointSeries>();
    TTolvSeries* other = a.AddSeries<TTolvLineSeries>();
    s->AddXY(1, 2);
    // The series holds the mouse when it leaves, so the chart has a pointer to it that must be
    // cleared; otherwise it would dangle once the caller frees the series.
    s->CaptureMouse();
    std::unique_ptr<TTolvSeries> owned = s->TakeOffChart();
    ASSERT_EQ(owned.get(), s);
    EXPECT_EQ(s->Chart(), nullptr);
    EXPECT_EQ(a.MouseCaptureControl, nullptr);
    ASSERT_EQ(a.Series.Count(), 1);
    EXPECT_EQ(a.Series[0], other);
    EXPECT_EQ(s->Count(), 1);
    // A second call has nothing to hand over and returns null. Ownership already lies with
    // `owned`, and a second owner would free the series twice.
    EXPECT_EQ(s->TakeOffChart(), nullptr) << "on no chart";

    EXPECT_EQ(b.AddSeries(std::move(owned)), s);
    EXPECT_EQ(s->Chart(), &b);
    EXPECT_EQ(b.Series.IndexOf(s), 0);
    // Leaving for no chart through the setter would free the caller's series.
    TTolvCommon* common = s;
    // The refusal must come before any change, so the series is still in the second chart's list
    // afterwards.
    EXPECT_THROW(common->SetChart(static_cast<TTolvChartCore*>(nullptr)), Exception);
    EXPECT_EQ(s->Chart(), &b);
    EXPECT_EQ(b.Series.Count(), 1);
    // Moved on, it is no longer the old chart's holder of the mouse.
    s->CaptureMouse();
    // The first chart still holds the line series at index 0, so the returning one is appended at
    // index 1.
    s->SetChart(&a);
    EXPECT_EQ(b.MouseCaptureControl, nullptr);
    EXPECT_EQ(a.Series.IndexOf(s), 1);
}

// Squares of PointSize + 1 pixels, left/top at the point less PointSize div 2.
TEST(TolvSeriesPaint, PointSquares)
{
    TPlot chart;
    chart.SerBitmap.fill(kBack);
    TTolvPointSeries* s = chart.AddSeries<TTolvPointSeries>();
    s->AddXY(10, 20, TColor(0x00FF00));
    s->AddXY(kNaN, 20);
    s->Paint();
    // A reference, so it shows the bitmap as it is after each later fill and Paint. The first
    // square covers columns 10..11 and rows 30..31, two pixels a side.
    const QImage& img = chart.SerBitmap;
    EXPECT_EQ(img.pixel(10, 30), Rgb(0x00FF00));
    EXPECT_EQ(img.pixel(11, 31), Rgb(0x00FF00));
    EXPECT_EQ(img.pixel(12, 30), kBack);
    EXPECT_EQ(img.pixel(10, 29), kBack);
    // An undrawn point keeps its place in Points() with INT32_MIN as its mark, so indices there
    // match those of the series.
    EXPECT_EQ(s->Points()[1].x(), INT32_MIN);
    chart.SerBitmap.fill(kBack);
    // With size 3 the offset is 3 div 2 = 1 and the side 4 pixels: the point at (10, 30) covers
    // columns 9..12 and rows 29..32. The pixels tested are two opposite corners and the ones just
    // beyond.
    s->PointSize = 3;
    s->Paint();
    EXPECT_EQ(img.pixel(9, 29), Rgb(0x00FF00));
    EXPECT_EQ(img.pixel(12, 32), Rgb(0x00FF00));
    EXPECT_EQ(img.pixel(13, 32), kBack);
    EXPECT_EQ(img.pixel(8, 29), kBack);
}

// Many points in few pixels: the picture is that of every square painted
// in order.
TEST(TolvSeriesPaint, DensePointsLookAsPaintedOneByOne)
{
    for (int size : {1, 3}) {
        TPlot chart;
        chart.SerBitmap.fill(kBack);
        TTolvPointSeries* s = chart.AddSeries<TTolvPointSeries>();
        s->PointSize = size;
        std::mt19937 gen(7);
        // The ranges reach three units past the view on each side, so squares cut by the bitmap's
        // edges occur too.
        std::uniform_real_distribution<float> ux(-3, 103), uy(-3, 53);
        for (int i = 0; i < 20000; ++i)
            s->AddXY(ux(gen), uy(gen), ColorOf(i));
        // Paint has to come before the reference loop, which takes its pixel positions from
        // Points().
        s->Paint();
        QImage expected(101, 51, QImage::Format_RGB32);
        expected.fill(kBack);
        QPainter p(&expected);
        for (int i = 0; i < s->Count(); ++i) {
            const QPoint c = s->Points()[size_t(i)];
            const int l = c.x() - size / 2, t = c.y() - size / 2;
            GdiFillRect(p, {l, t, l + size + 1, t + size + 1}, QColor(Rgb(s->Colors(i))));
        }
        p.end();
        EXPECT_EQ(chart.SerBitmap, expected) << size;
    }
}

// Lines in the colour of their later point, without their end pixel; lines
// within one column join, and a NaN point breaks the line.
TEST(TolvSeriesPaint, LinesLookAsDrawnOneByOne)
{
    TPlot chart;
    chart.SerBitmap.fill(kBack);
    TTolvLineSeries* s = chart.AddSeries<TTolvLineSeries>();
    std::mt19937 gen(3);
    std::uniform_real_distribution<float> u(-10, 60);
    // The first 2000 points advance by 1/40 unit, about 40 to a pixel column, which exercises the
    // joining of lines. The rest jump about between X -20 and 120 in no order, with long lines
    // that leave the bitmap.
    for (int i = 0; i < 3000; ++i)
        s->AddXY(i < 2000 ? float(i) / 40 : u(gen) * 2, i == 500 ? kNaN : u(gen), ColorOf(i / 5));
    s->Paint();
    QImage expected(101, 51, QImage::Format_RGB32);
    expected.fill(kBack);
    QPainter p(&expected);
    for (int i = 1; i < s->Count(); ++i) {
        const QPoint a = s->Points()[size_t(i - 1)], b = s->Points()[size_t(i)];
        // The undrawn point 500 takes out two lines, the one into it and the one out of it. Its
        // mark must not be passed on as a coordinate.
        if (a.x() != INT32_MIN && b.x() != INT32_MIN)
            GdiLine(p, a.x(), a.y(), b.x(), b.y(), QColor(Rgb(s->Colors(i))));
    }
    p.end();
    EXPECT_EQ(chart.SerBitmap, expected);
    EXPECT_EQ(s->Points()[500].x(), INT32_MIN);
}

// Each segment's band down to y = 0 in the colour of its first point, as
// the polygon of GDI covers it; bands of one colour drawn per column once.
TEST(TolvSeriesPaint, AreasLookAsFilledOneByOne)
{
    TPlot chart;
    // Puts the base line inside the bitmap, so that bands hang below it as well as stand on it,
    // and some cross it.
    chart.MinY = -20;
    chart.SerBitmap.fill(kBack);
    TTolvAreaSeries* s = chart.AddSeries<TTolvAreaSeries>();
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> u(-25, 55);
    for (int i = 0; i < 900; ++i)
        s->AddXY(float(i) / 9, u(gen), ColorOf(i / 3));
    s->Paint();
    const std::vector<QPoint> pts = [&] {
        // A point series over the same values yields the pixel positions. ShowPoints is off
        // because its Paint works on the same chart, whose bitmap is compared further down and
        // must not gain squares.
        TTolvPointSeries probe(&chart);
        probe.AddXY(s->XValues(), s->YValues(), s->Count());
        probe.ShowPoints = false;
        probe.Paint();
        return probe.Points();
    }();
    // The 51 rows now span 70 units: 50 - 20 * 50 / 70 = 35.7, which rounds to row 36.
    const int y0 = chart.YValueToBitmap(0);
    ASSERT_EQ(y0, 36);
    QImage expected(101, 51, QImage::Format_RGB32);
    expected.fill(kBack);
    for (size_t i = 0; i + 1 < pts.size(); ++i) {
        // The band's outline by the line rules and the pixel centres inside.
        const QPoint a = pts[i], b = pts[i + 1];
        const QColor c(Rgb(s->Colors(int(i))));
        QPainter p(&expected);
        GdiLine(p, a.x(), a.y(), b.x(), b.y(), c);
        GdiLine(p, b.x(), b.y(), b.x(), y0, c);
        GdiLine(p, b.x(), y0, a.x(), y0, c);
        GdiLine(p, a.x(), y0, a.x(), a.y(), c);
        // Corners in order around the band: first point, second point, then the two feet on the
        // base line. If the points lie on opposite sides of it, the outline crosses itself.
        const double px[] = {double(a.x()), double(b.x()), double(b.x()), double(a.x())};
        const double py[] = {double(a.y()), double(b.y()), double(y0), double(y0)};
        for (int y = 0; y < 51; ++y)
            for (int x = std::min(a.x(), b.x()); x <= std::max(a.x(), b.x()); ++x) {
                // Even-odd rule: the flag flips for each edge crossed to the right of the pixel.
                // For a band with its top at row 20 from column 10 to 12 and its foot at row 36,
                // the pixel (11, 30) has only the right edge beyond it, so one flip leaves it
                // inside. An edge counts only if its ends lie on different sides of y, which skips
                // horizontal edges and so avoids a division by zero.
                bool inside = false;
                for (int k = 0, j = 3; k < 4; j = k++)
                    if ((py[k] > y) != (py[j] > y) && x < (px[j] - px[k]) * (y - py[k]) / (py[j] - py[k]) + px[k])
                        inside = !inside;
                if (inside)
                    GdiFillRect(p, {x, y, x + 1, y + 1}, c);
            }
    }
    EXPECT_EQ(chart.SerBitmap, expected);

    TPlot single;
    single.SerBitmap.fill(kBack);
    TTolvAreaSeries* one = single.AddSeries<TTolvAreaSeries>();
    one->AddXY(50, 25);
    one->Paint();
    QImage blank(101, 51, QImage::Format_RGB32);
    blank.fill(kBack);
    EXPECT_EQ(single.SerBitmap, blank) << "a single point paints nothing";
}

TEST(TolvSeriesPaint, OpacityBlendsHalfway)
{
    TPlot chart;
    chart.SerBitmap.fill(qRgb(0, 0, 200));
    TTolvPointSeries* s = chart.AddSeries<TTolvPointSeries>();
    s->PointSize = 5;
    s->SetOpacity(0.5f);
    s->AddXY(50, 25, TColor(0x0000FF)); // red
    s->Paint();
    // Alpha 128 of 255: red 0 -> 128, blue 200 -> 100 (rounded).
    EXPECT_EQ(chart.SerBitmap.pixel(50, 25), qRgb(128, 0, 100));
    // Blending must leave the background alone where nothing was drawn; the square reaches only
    // from column 48 to 53.
    EXPECT_EQ(chart.SerBitmap.pixel(40, 25), qRgb(0, 0, 200));
}

TEST(TolvSeriesPaint, HitTestReportsTheFirstPointOnce)
{
    TPlot chart;
    // The panel is moved but keeps its 101 x 51 size. MouseIn takes positions that include the
    // panel's offset, hence the 10 and 20 added below.
    chart.SetPanelRect({10, 20, 111, 71});
    chart.SerBitmap.fill(kBack);
    TTolvPointSeries* s = chart.AddSeries<TTolvPointSeries>();
    s->PointSize = 2;
    // An undrawn point in front, so that the indices expected below also show that it is skipped
    // but still counted.
    s->AddXY(kNaN, 0);
    s->AddXY(30, 25);
    s->AddXY(33, 25);
    EXPECT_FALSE(s->MouseIn(41, 45)) << "not painted yet";
    s->Paint();
    std::vector<int> reported;
    chart.OnSerPoint = [&](TTolvSeries&, int n) { reported.push_back(n); };
    // A point is hit when both distances are below 2 * PointSize = 4. Column 32 is 2 from the
    // point at 30 and 1 from that at 33: the first in order wins, not the nearest.
    EXPECT_TRUE(s->MouseIn(10 + 32, 20 + 25));
    EXPECT_EQ(s->Highlighted(), 1);
    EXPECT_TRUE(s->MouseIn(10 + 31, 20 + 26));
    EXPECT_EQ(reported, std::vector<int>{1});
    // Column 36 is 6 away from the first point and 3 from the second, so only the second is hit,
    // and it is reported as a new one.
    EXPECT_TRUE(s->MouseIn(10 + 36, 20 + 25));
    EXPECT_EQ(s->Highlighted(), 2);
    // A miss returns false but leaves the last highlighted point in place and reports nothing.
    EXPECT_FALSE(s->MouseIn(10 + 80, 20 + 25));
    EXPECT_EQ(s->Highlighted(), 2);
    EXPECT_EQ(reported, (std::vector<int>{1, 2}));
}

// The hit test reads cells of the painted points; it must find the point a
// walk over every point finds, for points on the bitmap, far beyond it and
// not drawn, and for mouse positions anywhere.
TEST(TolvSeriesPaint, HitTestFindsTheFirstPointAWalkOverAllFinds)
{
    TPlot chart(300, 200);
    chart.SetPanelRect({40, 30, 340, 230});
    chart.SerBitmap.fill(kBack);
    TTolvPointSeries* s = chart.AddSeries<TTolvPointSeries>();
    std::mt19937 random(7);
    std::uniform_real_distribution<float> near(-700, 1000), on(0, 300);
    for (int i = 0; i < 4000; ++i) {
        // Five kinds in turn: far off in X, far off in Y, some without an X, some with an enormous
        // Y, and plain ones on the bitmap.
        const int kind = i % 5;
        const float x = kind == 0 ? near(random) : on(random), y = kind == 1 ? near(random) : on(random) * 0.66f;
        s->AddXY(kind == 2 && i % 3 == 0 ? kNaN : x, kind == 3 && i % 4 == 0 ? 1e30f : y);
    }
    s->Paint();
    const std::vector<QPoint> pts = s->Points();
    // The size changes without another Paint: the hit test must take the current PointSize
    // together with the pixels already painted. The reach is 2, 6 and 80 pixels.
    for (int size : {1, 3, 40}) {
        s->PointSize = size;
        const int reach = 2 * size;
        std::uniform_int_distribution<int> mouse(-900, 1300);
        for (int k = 0; k < 3000; ++k) {
            const int x = mouse(random), y = mouse(random);
            int expected = -1;
            for (int i = 0; i < s->Count() && expected < 0; ++i) {
                const QPoint& p = pts[size_t(i)];
                // The mark for undrawn points is tested first, because subtracting a mouse
                // position from it could overflow an int.
                if (p.x() != TTolvSeries::kNoPixelValue && std::abs(p.x() - (x - 40)) < reach &&
                    std::abs(p.y() - (y - 30)) < reach)
                    expected = i;
            }
            // A miss keeps the previous highlight, so it is reset here; otherwise an index left by
            // an earlier round could pass for this one's result.
            s->SetHighlighted(-1);
            ASSERT_EQ(s->MouseIn(x, y), expected >= 0) << size << " at " << x << ", " << y;
            if (expected >= 0)
                ASSERT_EQ(s->Highlighted(), expected) << size << " at " << x << ", " << y;
        }
    }
}

TEST(ChartDrawing, AlphaLines)
{
    QImage img(10, 10, QImage::Format_RGB32);
    img.fill(qRgb(10, 100, 250));
    // Runs past the right edge of the 10-pixel image: it is cut at column 9, and the pixel before
    // its start stays as it was.
    AlphaLine(img, 2, 3, 20, 3, 0xFFFFFF, 64);
    // 10 + 245 * 64 div 255 = 71; 100 + 155 * 64 / 255 = 138; 250 + 5 * 64 / 255 = 251
    EXPECT_EQ(img.pixel(2, 3), qRgb(71, 138, 251));
    EXPECT_EQ(img.pixel(9, 3), qRgb(71, 138, 251));
    EXPECT_EQ(img.pixel(1, 3), qRgb(10, 100, 250));
    // Start and end are the same pixel, and that pixel is painted: unlike the series' lines, this
    // one includes its end.
    AlphaLine(img, 5, 0, 5, 0, 0x000000, 255);
    EXPECT_EQ(img.pixel(5, 0), qRgb(0, 0, 0));
    AlphaLine(img, 5, -5, 5, -1, 0x000000, 255);
    const QImage before = img;
    // Only horizontal and vertical lines are drawn; any other leaves the image untouched, as does
    // an image of 24 bits per pixel.
    AlphaLine(img, 0, 0, 9, 9, 0x000000, 255);
    EXPECT_EQ(img, before) << "a diagonal";
    QImage rgb24(10, 10, QImage::Format_RGB888);
    rgb24.fill(Qt::white);
    const QImage before24 = rgb24;
    AlphaLine(rgb24, 0, 2, 9, 2, 0x000000, 255);
    EXPECT_EQ(rgb24, before24) << "24 bits";
}

TEST(ChartDrawing, BoxesAndGlyphs)
{
    QImage img(40, 40, QImage::Format_RGB32);
    img.fill(kBack);
    QPainter p(&img);
    // The fill colour comes first and the border colour second, as the corner and inner pixels
    // below show.
    DrawBox(p, 2, 2, 10, 6, 0x00FF00, 0x0000FF);
    DrawCheckBox(p, 20, 20, 12, TCheckState::Greyed);
    p.end();
    EXPECT_EQ(img.pixel(2, 2), Rgb(0x0000FF));
    EXPECT_EQ(img.pixel(5, 5), Rgb(0x00FF00));
    EXPECT_EQ(img.pixel(12, 5), kBack);
    EXPECT_EQ(img.pixel(20, 20), Rgb(0x696969));
    EXPECT_EQ(img.pixel(21, 21), qRgb(255, 255, 255));
    EXPECT_EQ(img.pixel(26, 26), Rgb(0x696969));
    // The glyphs are checked by their properties: 16 x 16, pure grey, and a corner unlike the
    // centre, so a blank image would fail.
    for (const QImage& glyph : {MakeCameraGlyph(), MakeCornerGlyph()}) {
        EXPECT_EQ(glyph.size(), QSize(16, 16));
        EXPECT_TRUE(glyph.allGray());
        EXPECT_NE(glyph.pixel(0, 0), glyph.pixel(8, 8));
    }
}

// ------------------------------------------------- fast paths against exact

namespace {

using TPixelMap = TTolvChartCore::TPixelMap;

// A float's neighbour k steps up (k < 0: down).
float Ulps(float v, int k)
{
    // At most one of the two loops runs, and k = 0 returns v unchanged.
    for (; k > 0; --k)
        v = std::nextafter(v, kInf);
    for (; k < 0; ++k)
        v = std::nextafter(v, -kInf);
    return v;
}

} // namespace

// The product in place of the division gives the mapping's pixel for every
// value, also right at half pixels, beyond the clamp and for odd views.
TEST(ChartDrawing, FastPixelMapIsTheMapping)
{
    // Inverted views have a negative span: 100 with -100 runs from 100 down to 0. In "deep zoom"
    // the neighbouring floats near 1000 are about 6e-5 apart, so a span of 1e-4 holds only a
    // couple of them. "wide" spans 6e38, more than a float can hold.
    const struct {
        const char* name;
        TPixelMap map;
    } maps[] = {
        {"plain", {0, 100, 100, false, false, 50, 50}},
        {"flipped", {0, 50, 50, false, true, 25, 25.5}},
        {"pixel per unit", {-3, 799, 799, false, false, 400, 400}},
        {"flipped odd", {-17.25, 1234.5, 599, false, true, 300, 300}},
        {"inverted", {100, -100, 100, false, false, 50, 50}},
        {"inverted flipped", {50, -50, 50, false, true, 25, 25}},
        {"deep zoom", {1000.001f, 1e-4, 799, false, false, 400, 400}},
        {"deep zoom flipped", {-7.5f, 3e-6, 599, false, true, 300, 300}},
        {"wide", {-3e38f, 6e38, 799, false, false, 400, 400}},
        {"one pixel", {0, 10, 0, false, false, 0, 0}},
        {"no pixels", {0, 10, -1, false, true, 0, 0}},
        {"flat", {5, 0, 99, true, false, 50, 50}},
        {"no span", {5, 0, 99, false, false, 50, 50}},
        {"NaN view", {kNaN, kNaN, 99, false, true, 50, 50}},
    };
    const THalfEvenRounding round;
    std::mt19937 gen(11);
    for (const auto& m : maps) {
        const TFastPixelMap<TPixelMap> fast(m.map);
        // Values that random drawing would hardly ever hit: both zeros, the non-finite ones, the
        // ends of the float range and a subnormal.
        std::vector<float> values = {0, -0.0f, kNaN, kInf, -kInf, 3.4e38f, -3.4e38f, 1e-40f};
        // Values at every half pixel (and a few units either side), and
        // values spread over the view and beyond it.
        for (int k = -3; k <= int(std::abs(m.map.Pixels)) + 3; ++k) {
            // The spot where rounding turns from one pixel to the next. With 100 pixels over
            // 0..100, k = 2 gives t = 0.025 and the value 2.5, where a single float step decides
            // between pixels 2 and 3. With 0 pixels t is infinite but never NaN, as k + 0.5 is
            // never 0.
            const double t = (k + 0.5) / m.map.Pixels;
            const float v = float(m.map.Min + (m.map.Flip ? 1 - t : t) * m.map.Span);
            for (int u = -3; u <= 3; ++u)
                values.push_back(Ulps(v, u));
        }
        // From one and a half spans before the view to one and a half beyond its end, so the
        // clamped results are compared too.
        std::uniform_real_distribution<double> spread(-1.5, 2.5);
        for (int i = 0; i < 20000; ++i)
            values.push_back(float(m.map.Min + spread(gen) * m.map.Span));
        // Counts all mismatches of a map but prints only the first three, so that a broken map
        // does not flood the log.
        int wrong = 0;
        for (float v : values)
            if (fast(v, round) != m.map.I(v, round) && ++wrong <= 3)
                ADD_FAILURE() << m.name << ": " << v << " gives " << fast(v, round) << ", not " << m.map.I(v, round);
        EXPECT_EQ(wrong, 0) << m.name;
    }
}

namespace {

QPoint ExactPixel(const TTolvChartCore& c, float x, float y)
{
    // A point with either coordinate not finite gets the mark in both, which lets the result be
    // compared directly with Points() and lets Drawn look at X alone.
    return std::isfinite(x) && std::isfinite(y) ? QPoint(c.XValueToBitmap(x), c.YValueToBitmap(y))
                                                : QPoint(INT32_MIN, INT32_MIN);
}

bool Drawn(QPoint p) { return p.x() != INT32_MIN; }

// The exact per-point pictures: every point through the chart's own
// mapping, every shape drawn by itself, in order.
void ExactSquares(const TTolvChartCore& c, const TTolvSeries& s, QImage& img)
{
    TGdiRaster r(img);
    // The right and bottom bounds are exclusive, hence the + 1: for size 2 at column 10, h is 1
    // and the rectangle runs from 9 to 12, covering columns 9, 10 and 11.
    const int ps = s.PointSize, h = ps / 2;
    for (int i = 0; i < s.Count(); ++i)
        if (const QPoint p = ExactPixel(c, s.XValue(i), s.YValue(i)); Drawn(p))
            r.FillRect({p.x() - h, p.y() - h, p.x() - h + ps + 1, p.y() - h + ps + 1}, Rgb(s.Colors(i)));
}

void ExactLines(const TTolvChartCore& c, const TTolvSeries& s, QImage& img)
{
    TGdiRaster r(img);
    for (int i = 1; i < s.Count(); ++i) {
        const QPoint a = ExactPixel(c, s.XValue(i - 1), s.YValue(i - 1)), b = ExactPixel(c, s.XValue(i), s.YValue(i));
        if (Drawn(a) && Drawn(b))
            r.Line(a.x(), a.y(), b.x(), b.y(), Rgb(s.Colors(i)));
    }
}

void ExactBands(const TTolvChartCore& c, const TTolvSeries& s, QImage& img)
{
    TGdiRaster r(img);
    const int y0 = c.YValueToBitmap(0);
    for (int i = 0; i + 1 < s.Count(); ++i) {
        const QPoint a = ExactPixel(c, s.XValue(i), s.YValue(i)), b = ExactPixel(c, s.XValue(i + 1), s.YValue(i + 1));
        if (!Drawn(a) || !Drawn(b))
            continue;
        const QRgb rgb = Rgb(s.Colors(i));
        // With both points in one column there is no slope to follow. The band is that one column
        // from the topmost to the lowest of the three rows: points on rows 10 and 40 with the base
        // on 36 give 10 to 40.
        if (a.x() == b.x()) {
            r.Column(a.x(), std::min({a.y(), b.y(), y0}), std::max({a.y(), b.y(), y0}), rgb);
            continue;
        }
        // Otherwise the band is taken column by column. Column fills l and h and returns false
        // where there is nothing to draw, so they are read only after it succeeds. The limits on x
        // skip columns far outside the bitmap.
        const TGdiBandColumns band(a.x(), a.y(), b.x(), b.y(), y0);
        int l, h;
        for (int x = band.First(); x <= band.Last(); ++x)
            if (x >= -1 && x <= img.width() && band.Column(x, l, h))
                r.Column(x, l, h, rgb);
    }
}

// Data of the comparisons: n points on a plot whose view each case sets.
struct TDataCase {
    const char* name;
    // A plain function pointer, so the cases' lambdas cannot capture anything: all they need comes
    // in as arguments. A case may change the view after adding its points, since the view counts
    // only when painting or mapping starts.
    void (*make)(TPlot& chart, TTolvSeries& s, std::mt19937& gen);
};

// A walk along sorted X over the view and a little beyond it, about 200
// points per pixel column, on rows that repeat (quarter values) so that
// columns often end on their extreme row.
void SortedWalk(TTolvSeries& s, std::mt19937& gen, int n, float x0, float x1, TColor (*color)(int))
{
    std::uniform_real_distribution<float> ux(x0, x1);
    std::normal_distribution<float> step(0, 0.7f);
    std::vector<float> xs(size_t(n), 0);
    for (float& x : xs)
        x = ux(gen);
    // The X values are drawn at random and then sorted, which gives uneven gaps and a varying
    // number of points per column.
    std::sort(xs.begin(), xs.end());
    float y = 25;
    for (int i = 0; i < n; ++i) {
        // Y may wander from -10 to 60, so the walk leaves the view 0..50 at times. Only the stored
        // value is cut to quarters (25.37 becomes 25.25); the walk goes on from the exact one, so
        // small steps are not lost.
        y = std::clamp(y + step(gen), -10.0f, 60.0f);
        s.AddXY(xs[size_t(i)], std::floor(y * 4) / 4, color(i));
    }
}

TColor SeriesColor(int) { return 0x8B0000; }
// Changes within columns (a column holds about 200 points) or now and then.
TColor ColorRuns(int i) { return ColorOf(i / 10); }
// ColorOf changes after 7 steps of its argument, so a run here is 420 points, about two columns'
// worth. With the divisor 10 above it is 70 points, several runs within a column.
TColor LongColorRuns(int i) { return ColorOf(i / 60); }
// Scrambles the index by an unsigned multiplication, whose wraparound is well defined, and keeps
// the top 12 bits. Neighbouring points thus get unrelated colours, yet the same ones on each run.
TColor RandomColors(int i) { return ColorOf(int((uint32_t(i) * 2654435761u) >> 20)); }

// Columns of eight points on chosen rows (0 is the top) and colours (1: a
// second colour), each followed by a break or by the next column: where the
// last row of a column is its extreme and whether it is also a start.
void ChosenColumns(TTolvSeries& s)
{
    static const struct {
        int rows[8], colors[8];
    } columns[] = {
        {{10, 14, 12, 9, 6, 3, 3, 3}, {}},        {{3, 10, 14, 12, 8, 3, 3, 3}, {}},
        {{10, 14, 3, 8, 5, 3, 3, 3}, {}},         {{7, 7, 7, 7, 7, 7, 7, 7}, {}},
        {{10, 5, 7, 14, 12, 14, 14, 14}, {}},     {{10, 12, 11, 9, 10, 12, 11, 4}, {0, 0, 0, 0, 0, 0, 0, 1}},
        {{10, 12, 11, 9, 10, 4, 4, 4}, {0, 0, 0, 0, 0, 1, 1, 1}}, {{10, 12, 11, 9, 10, 4, 4, 4}, {0, 0, 0, 0, 0, 1, 1, 0}},
        {{20, 20, 20, 25, 25, 25, 20, 20}, {}},   {{5, 9, 9, 9, 9, 9, 9, 9}, {}},
    };
    // The ten patterns repeat over 51 columns at even X. The points of a column are 0.05 apart, at
    // most 0.35 from its X, so they all round to the same pixel column. Row r is stored as the
    // value 50 - r.
    for (int c = 0; c <= 50; ++c) {
        const auto& column = columns[c % 10];
        for (int k = 0; k < 8; ++k)
            s.AddXY(float(2 * c) + 0.05f * float(k), float(50 - column.rows[k]),
                    column.colors[k] ? TColor(0x00FF00) : TColor(0x0000FF));
        // A NaN on the odd column between cuts the line in the first, third and fifth block of
        // ten. In the other blocks the line runs on into the next column, so most patterns occur
        // both ways.
        if ((c / 10) % 2 == 0 && c < 50)
            s.AddXY(float(2 * c + 1), kNaN);
    }
}

const TDataCase kDataCases[] = {
    {"chosen columns", [](TPlot&, TTolvSeries& s, std::mt19937&) { ChosenColumns(s); }},
    {"sorted walk", [](TPlot&, TTolvSeries& s, std::mt19937& g) { SortedWalk(s, g, 20000, -3, 103, SeriesColor); }},
    {"colour runs", [](TPlot&, TTolvSeries& s, std::mt19937& g) { SortedWalk(s, g, 20000, -3, 103, ColorRuns); }},
    {"random colours",
     [](TPlot&, TTolvSeries& s, std::mt19937& g) { SortedWalk(s, g, 20000, -3, 103, RandomColors); }},
    {"long colour runs",
     [](TPlot&, TTolvSeries& s, std::mt19937& g) { SortedWalk(s, g, 20000, -3, 103, LongColorRuns); }},
    {"breaks and an end in view",
     [](TPlot& c, TTolvSeries& s, std::mt19937& g) {
         // Without a line onwards, a column's last row shows as it is.
         SortedWalk(s, g, 12000, -3, 60, LongColorRuns);
         // On every third change of pixel column the first point of the new column becomes a
         // break. The column test reads X only, so changing Y on the way does not disturb it.
         for (int i = 1, column = 0; i < s.Count(); ++i)
             if (c.XValueToBitmap(s.XValue(i)) != c.XValueToBitmap(s.XValue(i - 1)) && ++column % 3 == 0)
                 s.SetYValue(i, kNaN);
     }},
    {"sparse edges",
     [](TPlot&, TTolvSeries& s, std::mt19937& g) {
         // Long steep lines from beyond the view into it.
         std::uniform_real_distribution<float> y(-20, 70);
         // X runs from -60 to -3, all left of the view. The twenty points after the walk start at
         // 101.5, beyond its right edge.
         for (int i = 0; i < 20; ++i)
             s.AddXY(-60 + 3 * float(i), y(g), ColorRuns(i));
         SortedWalk(s, g, 15000, 20, 80, ColorRuns);
         for (int i = 0; i < 20; ++i)
             s.AddXY(101.5f + 3 * float(i), y(g), ColorRuns(i));
     }},
    {"NaN and inf Y",
     [](TPlot&, TTolvSeries& s, std::mt19937& g) {
         SortedWalk(s, g, 20000, -3, 103, SeriesColor);
         // The reference reads the values back from the series, so the comparison holds whatever
         // the setter makes of an infinity.
         for (int i = 5; i < s.Count(); i += 311)
             s.SetYValue(i, i % 3 == 0 ? kNaN : (i % 3 == 1 ? -kInf : kInf));
     }},
    {"NaN X",
     [](TPlot&, TTolvSeries& s, std::mt19937& g) {
         SortedWalk(s, g, 20000, -3, 103, SeriesColor);
         // A NaN compares false with everything, so one in the middle means the X values can no
         // longer be treated as sorted, though all the others still are.
         s.SetXValue(7000, kNaN);
         s.SetXValue(0, -kInf);
     }},
    {"unsorted",
     [](TPlot&, TTolvSeries& s, std::mt19937& g) {
         std::uniform_real_distribution<float> u(-10, 110);
         for (int i = 0; i < 5000; ++i)
             s.AddXY(u(g), u(g) / 2, ColorRuns(i));
     }},
    {"stacks and flats",
     [](TPlot&, TTolvSeries& s, std::mt19937& g) {
         // Whole columns on one row, columns of one X, half-pixel rows.
         std::uniform_int_distribution<int> row(0, 100);
         // The integer division gives 150 points the same X, and these stacks stand 0.75 apart.
         // The first 6000 points, 40 stacks, all lie on one row.
         for (int i = 0; i < 20000; ++i)
             s.AddXY(float(i / 150) * 0.75f, i < 6000 ? 20.0f : float(row(g)) / 2 - 0.25f, SeriesColor(i));
     }},
    {"clipped",
     [](TPlot& c, TTolvSeries& s, std::mt19937& g) {
         // Only about a fifth of the walk falls within X 0..100. The narrower Y range cuts off
         // much of what remains at top and bottom.
         SortedWalk(s, g, 30000, -200, 300, ColorRuns);
         c.MinY = 10;
         c.MaxY = 35;
     }},
    {"deep zoom",
     [](TPlot& c, TTolvSeries& s, std::mt19937& g) {
         // About 190 points per unit make less than one expected point in a view 0.002 wide, so
         // the picture comes mainly from shapes whose points lie outside it.
         SortedWalk(s, g, 20000, -3, 103, SeriesColor);
         c.MinX = 50;
         c.MaxX = 50.002f;
         c.MinY = 25;
         c.MaxY = 25.0001f;
     }},
    {"inverted view",
     [](TPlot& c, TTolvSeries& s, std::mt19937& g) {
         // Mostly beyond the view's left (the bitmap's right) edge.
         SortedWalk(s, g, 30000, -50, 400, LongColorRuns);
         // The bounds are swapped after the points are in: ascending X values now run through the
         // pixel columns from right to left.
         std::swap(c.MinX, c.MaxX);
         std::swap(c.MinY, c.MaxY);
     }},
    {"zeros of both signs",
     [](TPlot&, TTolvSeries& s, std::mt19937& g) {
         // -0 orders before +0 among the columns' extremes; both are row 50.
         SortedWalk(s, g, 20000, -3, 103, SeriesColor);
         const float zeros[] = {-0.0f, 0.0f, -1e-40f, 1e-40f};
         // Two of every three points get a zero or a value too small to leave that row; the third
         // keeps its place in the walk.
         for (int i = 0; i < s.Count(); ++i)
             if (i % 3 != 0)
                 s.SetYValue(i, zeros[(i / 3) % 4]);
     }},
    {"few points per column",
     [](TPlot&, TTolvSeries& s, std::mt19937& g) {
         // Two to nine points a column: some columns reduced, some not.
         SortedWalk(s, g, 500, -3, 103, SeriesColor);
     }},
    {"log scales",
     [](TPlot& c, TTolvSeries& s, std::mt19937& g) {
         // Logarithmic axes take the values' logarithms: one point a column
         // at the left, hundreds at the right.
         c.XAxes->SetLog(true);
         c.YAxes->SetLog(true);
         std::lognormal_distribution<float> factor(0, 0.05f);
         float y = 100;
         for (int i = 1; i <= 30000; ++i) {
             // A walk by factors, kept within 1 to 1e4 so that the logarithms stay in 0..4, the Y
             // view set below.
             y = std::clamp(y * factor(g), 1.0f, 1e4f);
             s.AddXY(std::log10(float(i)), std::log10(y), LongColorRuns(i));
         }
         c.MinX = 0;
         c.MaxX = std::log10(30000.0f);
         c.MinY = 0;
         c.MaxY = 4;
     }},
    {"translucent",
     [](TPlot&, TTolvSeries& s, std::mt19937& g) {
         SortedWalk(s, g, 20000, -3, 103, ColorRuns);
         s.SetOpacity(0.4f);
     }},
};

enum class TKind { Squares, Lines, LinesAndSquares, Bands };

// Paints a series of the kind over one case's data and the exact picture
// beside it; both start from the same background.
void ExpectExactPicture(TKind kind, const TDataCase& data, int pointSize)
{
    SCOPED_TRACE(data.name);
    TPlot chart;
    chart.SerBitmap.fill(qRgb(10, 20, 30));
    // The branches have different pointer types, so each is cast to the common base class to give
    // the conditional a single type.
    TTolvSeries* s = kind == TKind::Bands ? static_cast<TTolvSeries*>(chart.AddSeries<TTolvAreaSeries>())
                     : kind == TKind::Squares ? static_cast<TTolvSeries*>(chart.AddSeries<TTolvPointSeries>())
                                              : static_cast<TTolvSeries*>(chart.AddSeries<TTolvLineSeries>());
    if (kind == TKind::LinesAndSquares)
        static_cast<TTolvLineSeries*>(s)->ShowPoints = true;
    s->PointSize = pointSize;
    std::mt19937 gen(17);
    // Comes before the reference is drawn, because a case may also set the view, the axes or the
    // opacity.
    data.make(chart, *s, gen);
    QImage expected = chart.SerBitmap.copy();
    // Shapes are drawn opaque on a copy of the background, and that layer is blended over it once.
    // Blending each shape by itself would make overlaps stronger than the series' opacity. For 0.4
    // the alpha is 0.4 * 255 = 102.
    QImage layer = expected.copy();
    // Squares go first, so that lines lie on top of them where both are shown.
    if (kind == TKind::Squares || kind == TKind::LinesAndSquares)
        ExactSquares(chart, *s, layer);
    if (kind == TKind::Lines || kind == TKind::LinesAndSquares)
        ExactLines(chart, *s, layer);
    if (kind == TKind::Bands)
        ExactBands(chart, *s, layer);
    if (s->Opacity() < 1)
        AlphaBlendImage(expected, layer, RoundToInt(s->Opacity() * 255));
    else
        expected = layer;
    s->Paint();
    // Counting the pixels tells a stray pixel from a wholly wrong picture, which a plain
    // comparison of the images would not.
    int differ = 0;
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            differ += chart.SerBitmap.pixel(x, y) != expected.pixel(x, y);
    EXPECT_EQ(differ, 0) << "pixels that differ";
    EXPECT_NE(expected, QImage(expected.size(), expected.format())) << "the case paints something";
}

} // namespace

TEST(TolvSeriesPaint, LinesAreThoseOfEveryPoint)
{
    for (const TDataCase& data : kDataCases)
        ExpectExactPicture(TKind::Lines, data, 1);
}

TEST(TolvSeriesPaint, AreasAreThoseOfEveryPoint)
{
    for (const TDataCase& data : kDataCases)
        ExpectExactPicture(TKind::Bands, data, 1);
}

TEST(TolvSeriesPaint, SquaresAreThoseOfEveryPoint)
{
    for (const TDataCase& data : kDataCases) {
        // Sizes 1 and 3 give squares of 2 and 4 pixels; the combined case uses 2, an odd side of 3
        // pixels centred on the point.
        ExpectExactPicture(TKind::Squares, data, 1);
        ExpectExactPicture(TKind::Squares, data, 3);
        ExpectExactPicture(TKind::LinesAndSquares, data, 2);
    }
}

// Points are those of the last paint, made when asked for: later changes of
// the view or of the values do not reach them.
TEST(TolvSeriesPaint, PointsAreThoseOfTheLastPaint)
{
    for (bool line : {false, true}) {
        SCOPED_TRACE(line ? "line" : "point");
        TPlot chart;
        TTolvPointSeries* s = line ? chart.AddSeries<TTolvLineSeries>() : chart.AddSeries<TTolvPointSeries>();
        EXPECT_TRUE(s->Points().empty()) << "before the first paint";
        std::mt19937 gen(5);
        SortedWalk(*s, gen, 5000, -3, 103, SeriesColor);
        s->SetYValue(10, kNaN);
        s->Paint();
        std::vector<QPoint> painted;
        // Worked out here, before the view and the values change, as these are the positions
        // Points() must still return afterwards.
        for (int i = 0; i < s->Count(); ++i)
            painted.push_back(ExactPixel(chart, s->XValue(i), s->YValue(i)));
        const float y20 = s->YValue(20);
        // Points() has not been called since the paint, so its list is made only after these two
        // changes. It must still come from the view and values of the paint.
        chart.MinX = 40; // a zoom without a paint
        s->SetYValue(20, y20 + 10);
        EXPECT_EQ(s->Points(), painted);
        s->Paint();
        // The next paint takes up both the zoom and the changed value.
        EXPECT_EQ(s->Points()[20], ExactPixel(chart, s->XValue(20), y20 + 10));
        EXPECT_EQ(s->Points()[10].x(), INT32_MIN);
        // Replacing every point keeps the painted ones until the next paint.
        const std::vector<QPoint> before = s->Points();
        s->Paint();
        s->AddXY(TSingleArray{1, 2}, TSingleArray{3, 4});
        EXPECT_EQ(s->Points(), before);
        // Points() still holds 5000 pixels while the series has two points, so an index found
        // among them could lie past Count. The hit test therefore finds nothing until the next
        // paint.
        EXPECT_FALSE(s->MouseIn(before[0].x(), before[0].y())) << "the points changed since";
    }
}
