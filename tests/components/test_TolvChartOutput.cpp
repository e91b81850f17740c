/*
 * These tests drive a chart core directly and read the outcome back from its rectangles, its
 * series and tool lists, and the pixels of its Buffer. Legend tests take the layout first and
 * derive click positions from it, so they follow whatever font the machine supplies. Picture and
 * clipboard tests render at other sizes and then check that the chart has its old state again.
 */
#include "components/TolvChart.h"

#include "support/TempDir.h"

#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {

// Builds a chart with a known legend and opens up the protected layout numbers in fLegend.
// Captions run from "series 0" upwards, and the hidden-caption test relies on exactly these
// strings.
struct TLegendChart : TTolvChartCore {
    explicit TLegendChart(int series, int w = 400, int h = 300)
    {
        SetBackColor(0xFFFFFF);
        SetSize(w, h);
        for (int i = 0; i < series; ++i) {
            TTolvSeries* s = AddSeries<TTolvLineSeries>();
            s->SetTitle(QString("series %1").arg(i));
            s->SetColor(0x000080 + i);
            s->AddXY(TSingleArray{0, 1}, TSingleArray{float(i), float(i + 1)});
        }
        SetShowLegend(true);
    }
    int RowH() const { return fLegend.RowH; }
    int Rows() const { return fLegend.Rows; }
    int Box() const { return fLegend.Box; }
};

} // namespace

// The legend takes room at the right; its rows are found by position and
// never run past the series that fit.
TEST(TolvLegend, RowsAndHits)
{
    TLegendChart chart(20, 400, 300);
    const int h = QFontMetrics(chart.Font, &chart.Buffer).height();
    // The box is three quarters of the text height but never under 9. A height of 16 gives a box
    // of 12 and rows of max(12, 16) + 2 = 18 pixels.
    EXPECT_EQ(chart.Box(), 3 * h > 35 ? 3 * h / 4 : 9);
    EXPECT_EQ(chart.RowH(), std::max(chart.Box(), h) + 2);
    const TRect r = chart.LegendRect();
    EXPECT_EQ(r.Right, 395);
    EXPECT_EQ(r.Top, chart.PanelRect().Top);
    EXPECT_EQ(chart.PanelRect().Right, r.Left - 10);
    EXPECT_EQ(chart.PlotRightLimit(), r.Left - 4);
    EXPECT_EQ(chart.Buffer.pixel(r.Left, r.Top + 5), qRgb(0xA9, 0xA9, 0xA9)) << "the frame";

    // A chart so low that 5 rows fit.
    const int rowH = chart.RowH(), top = chart.PanelRect().Top;
    // One rowH is for the "All" row and five are for series. The 3 spare pixels cannot hold a
    // sixth, since a box of at least 9 makes each row at least 11 high.
    TLegendChart low(20, 400, top + rowH + 18 + 5 * rowH + 3);
    low.Draw();
    ASSERT_EQ(low.Rows(), 5);
    const TRect lr = low.LegendRect();
    const int x = lr.Left + 10;
    // The result is a series index, -1 for the "All" row, or -2 when the point misses the legend.
    // Series rows begin rowH + 9 below the legend's top: with rowH 18, row 0 is probed at offset
    // 28 and row 4 at 100.
    EXPECT_EQ(low.LegendItemAt(x, lr.Top + 2), -1);
    EXPECT_EQ(low.LegendItemAt(x, lr.Top + rowH + 9 + 1), 0);
    EXPECT_EQ(low.LegendItemAt(x, lr.Top + rowH + 9 + 4 * rowH + 1), 4);
    EXPECT_EQ(low.LegendItemAt(x, lr.Bottom - 1), 4) << "below the last row: the last row";
    EXPECT_EQ(low.LegendItemAt(lr.Left - 1, lr.Top + 2), -2);
    low.SetShowLegend(false);
    // The same point gave -1 above; with the legend hidden it counts as a miss, and the panel
    // takes back the room.
    EXPECT_EQ(low.LegendItemAt(x, lr.Top + 2), -2);
    EXPECT_EQ(low.PanelRect().Right, 395);
}

// Clicks on the "All" row show all when some are hidden, else hide all; a
// hidden caption is remembered for series made again under it.
TEST(TolvLegend, TogglingAndHiddenCaptions)
{
    TLegendChart chart(5);
    chart.Draw();
    chart.SetSeriesVisible(*chart.Series[1], false);
    chart.SetSeriesVisible(*chart.Series[3], false);
    const TRect r = chart.LegendRect();
    // Press and release at one point make a click. The rectangle r is read only once, so these
    // clicks rely on the legend staying in place while series are toggled.
    const auto click = [&](int y) {
        chart.MouseDown(Qt::LeftButton, {}, r.Left + 10, y);
        chart.MouseUp(Qt::LeftButton, {}, r.Left + 10, y);
    };
    click(r.Top + 2);
    EXPECT_EQ(chart.VisibleSeriesCount(), 5);
    click(r.Top + 2);
    EXPECT_EQ(chart.VisibleSeriesCount(), 0);
    // This is the row of series 2, the only one shown again after everything was hidden. The
    // captions 0, 1, 3 and 4 therefore stay remembered as hidden.
    click(r.Top + chart.RowH() + 9 + 2 * chart.RowH() + 1);
    EXPECT_TRUE(chart.Series[2]->Visible);
    EXPECT_EQ(chart.VisibleSeriesCount(), 1);

    chart.SeriesClear();
    TTolvSeries* again = chart.AddSeries<TTolvLineSeries>();
    again->SetTitle("series 0");
    TTolvSeries* other = chart.AddSeries<TTolvLineSeries>();
    other->SetTitle("series 2");
    // The captions are set after the series are added, so visibility is checked only once a draw
    // has followed.
    chart.Draw();
    EXPECT_FALSE(again->Visible) << "hidden under this caption";
    EXPECT_TRUE(other->Visible);
    chart.SeriesClear();
    chart.ResetHiddenSeries();
    again = chart.AddSeries<TTolvLineSeries>();
    again->SetTitle("series 0");
    chart.Draw();
    EXPECT_TRUE(again->Visible);
}

TEST(TolvChartOutput, PlottingShortcuts)
{
    TTolvChartCore chart;
    chart.SetSize(300, 200);
    chart.QuickPlot(TVector{1, 2, 3});
    ASSERT_EQ(chart.Series.Count(), 1);
    EXPECT_NE(dynamic_cast<TTolvAreaSeries*>(chart.Series[0]), nullptr);
    EXPECT_EQ(chart.Series[0]->Colors(2), clRed);
    // The smallest value is 1, yet the scale starts at 0.
    EXPECT_EQ(chart.MinY, 0);
    EXPECT_EQ(chart.MaxY, 3);
    // Each matrix row becomes a series, and rows may differ in length. The earlier series is
    // replaced, hence 2 and not 3.
    chart.QuickPlot(TSingleMatrix{{1, 2}, {3, 4, 5}});
    EXPECT_EQ(chart.Series.Count(), 2);
    EXPECT_EQ(chart.Series[1]->Count(), 3);
    chart.QuickPlot(TVector{1, 2, 3}, TVector{4, 5}, 3, 0x00FF00);
    ASSERT_EQ(chart.Series.Count(), 1);
    EXPECT_EQ(chart.Series[0]->Count(), 2) << "up to the shorter array";
    EXPECT_EQ(chart.Series[0]->PointSize, 3);
    // Plot adds to what is there, while the QuickPlot calls above start afresh.
    chart.Plot(TVector{7, 8}, 0x0000FF);
    EXPECT_EQ(chart.Series.Count(), 2);
    // This overload takes a fixed Y range. Unlike the others it keeps the existing series, so the
    // count rises to 3, and it turns automatic scaling off.
    chart.QuickPlot(TVector{5, 6}, -10, 20);
    EXPECT_EQ(chart.Series.Count(), 3);
    EXPECT_FALSE(chart.YAutoScale());
    EXPECT_EQ(chart.MinY, -10);
    EXPECT_EQ(chart.MaxY, 20);
}

TEST(TolvChartOutput, ToolManagement)
{
    TTolvChartCore chart;
    chart.SetSize(300, 200);
    auto* a = chart.AddTool<TTolvBandTool>();
    a->XLeft = 0;
    a->XRight = 4;
    a->SetTitle("a");
    auto* b = chart.AddTool<TTolvBandTool>();
    b->XLeft = 3;
    b->XRight = 5;
    b->SetTitle("b");
    chart.AddTool<TTolvHorCursorTool>()->XValue = 2;
    // The bands 0..4 and 3..5 overlap between 3 and 4. They end up sharing one border at 10/3, a
    // third of the way into the overlap, while the outer edges 0 and 5 stay.
    chart.NormalizeBandTools();
    EXPECT_EQ(a->XRight, float(10.0 / 3));
    EXPECT_EQ(b->XLeft, a->XRight);
    EXPECT_EQ(b->XRight, 5);
    EXPECT_EQ(chart.GetBandNames(), QStringList({"a", "b"}));
    // Left and right of each band in turn, so the shared border appears twice; the cursor tool is
    // left out.
    EXPECT_EQ(chart.GetBandPositions(), (std::vector<float>{0, float(10.0 / 3), float(10.0 / 3), 5}));
    EXPECT_EQ(chart.GetHorCursorPositions(), std::vector<float>{2});

    int object = 0;
    a->anObject = &object;
    // The tool is found by the address in anObject. Band "a" goes, leaving "b" and the cursor.
    chart.DeleteToolByObject(&object);
    EXPECT_EQ(chart.Tools.Count(), 2);
    b->BlackMarked = true;
    chart.AddSeries<TTolvPointSeries>()->BlackMarked = true;
    chart.AddSeries<TTolvPointSeries>();
    // One call removes marked tools and marked series alike: "b" and the first point series go,
    // the cursor and the second series stay.
    chart.DeleteBlackMarked();
    EXPECT_EQ(chart.Tools.Count(), 1);
    EXPECT_EQ(chart.Series.Count(), 1);
    chart.DeleteTools<TTolvHorCursorTool>();
    EXPECT_EQ(chart.Tools.Count(), 0);
}

TEST(TolvChartOutput, ContoursOnScreen)
{
    TTolvChartCore chart;
    // A panel 401 wide spans the pixels 0 to 400, so one unit is one pixel and screen y is 400 -
    // y: the point (100, 100) lands on (100, 300).
    chart.SetPanelRect({0, 0, 401, 401});
    chart.MinX = 0;
    chart.MaxX = 400;
    chart.MinY = 0;
    chart.MaxY = 400;
    const TPolygon contour{{100, 100}, {300, 100}, {300, 200}};
    QRectF r;
    const TPolygon screen = chart.ContourToScreen(contour, r);
    EXPECT_EQ(screen[0], QPointF(100, 300));
    EXPECT_EQ(r, QRectF(QPointF(100, 200), QPointF(300, 300)));
    QRectF room(0, 0, 100, 100);
    // The contour is 200 by 100 on screen, so fitting it into 100 by 100 scales by 0.5. The
    // rectangle is also an output: it returns the screen bounds times 0.5, (50, 100) to (150,
    // 150), and the points are relative to its corner.
    const TPolygon fitted = chart.ContourToCircumscribedRectangle(contour, room);
    EXPECT_EQ(fitted[0], QPointF(0, 50));
    EXPECT_EQ(fitted[1], QPointF(100, 50));
    EXPECT_EQ(fitted[2], QPointF(100, 0));
    EXPECT_EQ(room, QRectF(QPointF(50, 100), QPointF(150, 150)));
}

// Pictures: the file is a 32-bit BMP of the Buffer; a picture for export
// has no glyphs and leaves the chart as it was.
TEST(TolvChartOutput, Pictures)
{
    TLegendChart chart(2, 240, 160);
    chart.Draw();
    TempDir dir;
    ASSERT_TRUE(chart.SaveToFile(dir.file("chart.bmp")).Ok());
    const QByteArray bytes = TempDir::read(dir.file("chart.bmp"));
    // 14 bytes of file header, 40 of info header and 4 per pixel: 153654 in all. The bit depth is
    // stored at offset 28.
    ASSERT_EQ(bytes.size(), 54 + 240 * 160 * 4);
    EXPECT_EQ(qFromLittleEndian<uint16_t>(bytes.constData() + 28), 32);
    QImage back;
    ASSERT_TRUE(back.loadFromData(bytes, "BMP"));
    // The mask drops the top byte, which need not match between the two images.
    EXPECT_EQ(back.pixel(120, 80) & 0xFFFFFF, chart.Buffer.pixel(120, 80) & 0xFFFFFF);

    const QImage shot = chart.AsBitmap();
    EXPECT_FALSE(chart.ForCamera);
    EXPECT_EQ(shot.size(), QSize(240, 160));
    EXPECT_NE(shot.pixel(5, 20), chart.Buffer.pixel(5, 20)) << "no camera glyph";

    QImage big(480, 320, QImage::Format_RGB32);
    // Drawn at twice the control's size, after which the Buffer must be back at 240 by 160.
    chart.CopyToBitmap(big);
    EXPECT_EQ(big.size(), QSize(480, 320));
    EXPECT_EQ(chart.Buffer.size(), QSize(240, 160)) << "back at the control's size";
}

TEST(TolvChartOutput, ClipboardRoundTrip)
{
    TLegendChart chart(1, 200, 150);
    chart.Draw();
    const QFont font = chart.Font;
    chart.CopyToClipboard(2, false);
    QImage got = QGuiApplication::clipboard()->image();
    EXPECT_EQ(got.size(), QSize(400, 300));
    // Enlarging must not leave a scaled font or mark size behind in the chart.
    EXPECT_EQ(chart.Font, font);
    EXPECT_EQ(chart.MarkSize, 6);
    EXPECT_EQ(chart.Buffer.size(), QSize(200, 150));
    chart.CopyToClipboard(1, false);
    got = QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32);
    // Both sides are brought to one format because QImage treats images of different formats as
    // unequal.
    EXPECT_EQ(got, chart.Buffer.convertToFormat(QImage::Format_RGB32));
    // Stretched: the plot as it was on screen, enlarged, over the new one.
    const QImage sharp = [&] {
        // Taken out of the clipboard at once, since the next copy replaces it.
        chart.CopyToClipboard(2, false);
        return QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32);
    }();
    chart.CopyToClipboard(2, true);
    got = QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(got.size(), sharp.size());
    EXPECT_NE(got, sharp);
    // A huge scale is bounded.
    chart.CopyToClipboard(1e6f, false);
    got = QGuiApplication::clipboard()->image();
    EXPECT_LE(got.width(), TTolvChartCore::kMaxPictureSide);
    // Unbounded, the width would be 200 million pixels. The product is formed in 64 bits so that
    // it cannot overflow int.
    EXPECT_LE(int64_t(got.width()) * got.height(), TTolvChartCore::kMaxPicturePixels);
    EXPECT_GT(got.width(), 200);
}
