#include "components/TolvChart.h"

#include "runtime/Prompt.h"

#include <QFontMetrics>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Counts how often the axes are painted.
struct TCountingAxes : TTolvVertAxes {
    using TTolvVertAxes::TTolvVertAxes;
    void Paint() override { ++painted; }
    int painted = 0;
};

// Reaches the scale-drag state that the sliders set.
struct TDragChart : TTolvChartCore {
    void StartDrag(const TScale& s, const TTolvScaleAnchor& anchor)
    {
        fXScale = s;
        fXScaleSet = true;
        fScaleDragging[saX] = true;
        fDragAnchor[saX] = anchor;
    }
    const TTolvScaleAnchor& Anchor() const { return fDragAnchor[saX]; }
};

struct TThrowingSeries : TTolvSeries {
    using TTolvSeries::TTolvSeries;
    void Paint() override { throw std::runtime_error("paint failed"); }
};

} // namespace

TEST(TolvChart, NewChartAndEmptyDraw)
{
    TTolvChartCore chart;
    EXPECT_EQ(chart.MinX, 0);
    EXPECT_EQ(chart.MaxX, 1);
    EXPECT_TRUE(chart.XAutoScale());
    EXPECT_TRUE(chart.ShowGrid());
    EXPECT_EQ(chart.MarkSize, 6);
    EXPECT_EQ(chart.DotSize(), 1);
    chart.Draw(); // no size: nothing to draw, but the view is scaled
    EXPECT_EQ(chart.MinXVal(), 0);
    EXPECT_EQ(chart.MaxXVal(), 0);
    EXPECT_EQ(chart.MinX, -1);
    EXPECT_EQ(chart.MaxX, 1);
    EXPECT_TRUE(chart.Buffer.isNull());
}

TEST(TolvChart, ValuesAndPixels)
{
    TTolvChartCore chart;
    chart.SetPanelRect({30, 10, 130, 60}); // 100 x 50
    chart.MinX = -5;
    chart.MaxX = 15;
    chart.MaxXPlus = 5;
    chart.MinY = 2;
    chart.MaxY = 4;
    EXPECT_EQ(chart.XValueToBitmap(-5), 0);
    EXPECT_EQ(chart.XValueToBitmap(20), 99);
    EXPECT_EQ(chart.XValueToScreen(20), 129);
    EXPECT_EQ(chart.YValueToBitmap(4), 0);
    EXPECT_EQ(chart.YValueToBitmap(2), 49);
    EXPECT_DOUBLE_EQ(chart.XScreenToValueF(30 + 99), 20);
    EXPECT_DOUBLE_EQ(chart.YScreenToValueF(10 + 49), 2);
    chart.MaxXPlus = 0;
    chart.MinX = 0;
    chart.MaxX = 99;
    // Deep zoom and odd values stay inside the clamp.
    EXPECT_EQ(chart.XValueToBitmap(1e30), 1 << 28);
    EXPECT_EQ(chart.XValueToBitmap(-1e30), -(1 << 28));
    EXPECT_EQ(chart.XValueToBitmap(std::nan("")), -(1 << 28));
    // A view of no width maps to the middle.
    chart.MaxX = chart.MinX;
    EXPECT_EQ(chart.XValueToBitmap(123), 50);
    EXPECT_EQ(chart.XValueToBitmapF(123), 50);
    chart.MaxY = chart.MinY;
    EXPECT_EQ(chart.YValueToBitmap(7), 25);
    EXPECT_EQ(chart.YValueToBitmapF(7), 25);
    // Rectangles: a value rectangle's top (smaller Y) is lower on screen.
    chart.MinX = 0;
    chart.MaxX = 99;
    chart.MinY = 0;
    chart.MaxY = 49;
    const QRectF r = chart.ValueRectToAbsolute(QRectF(QPointF(10, 5), QPointF(20, 15)));
    EXPECT_EQ(r.left(), 40);
    EXPECT_EQ(r.top(), 10 + 34);
    EXPECT_EQ(r.bottom(), 10 + 44);
    const QRectF back = chart.AbsoluteToValueRect(r);
    EXPECT_DOUBLE_EQ(back.top(), 5);
    EXPECT_DOUBLE_EQ(back.bottom(), 15);
    EXPECT_DOUBLE_EQ(back.right(), 20);
    chart.ZoomXScreen(80, 40);
    EXPECT_EQ(chart.MinX, 10);
    EXPECT_EQ(chart.MaxX, 50);
    chart.ZoomYScreen(20, 50);
    EXPECT_FLOAT_EQ(chart.MinY, 9);
    EXPECT_FLOAT_EQ(chart.MaxY, 39);
    // Ties go to the even pixel.
    TTolvChartCore ties;
    ties.SetPanelRect({0, 0, 101, 101});
    ties.MaxX = 100;
    EXPECT_EQ(ties.XValueToBitmap(12.5), 12);
    EXPECT_EQ(ties.XValueToBitmap(13.5), 14);
    chart.SetPanelRect({0, 0, 1, 1});
    EXPECT_EQ(chart.XScreenToValue(0), 0);
    EXPECT_EQ(chart.YScreenToValue(0), 0);
}

TEST(TolvChart, AutoScaleAndExtents)
{
    TTolvChartCore chart;
    TTolvSeries* area = chart.AddSeries<TTolvAreaSeries>();
    area->AddXY(TSingleArray{1, 2, 3}, TSingleArray{5, 6, 7});
    chart.SetYAutoScale(true);
    chart.SetXAutoScale(true);
    EXPECT_EQ(chart.MinY, 0) << "areas keep zero in view";
    EXPECT_EQ(chart.MaxY, 7);
    EXPECT_EQ(chart.MinX, 1);
    EXPECT_EQ(chart.MaxX, 3);

    // Non-finite points and hidden series stay out of the extents.
    TTolvChartCore odd;
    TTolvSeries* s = odd.AddSeries<TTolvPointSeries>();
    s->AddXY(kNaN, 100);
    s->AddXY(2, -kInf);
    s->AddXY(-kInf, 50);
    s->AddXY(4, 8);
    s->AddXY(6, 9);
    TTolvSeries* hidden = odd.AddSeries<TTolvPointSeries>();
    hidden->AddXY(-100, -100);
    hidden->Visible = false;
    TTolvSeries* empty = odd.AddSeries<TTolvPointSeries>();
    empty->AddXY(kNaN, kNaN);
    odd.SetXAutoScale(true);
    odd.SetYAutoScale(true);
    EXPECT_EQ(odd.MinX, 4);
    EXPECT_EQ(odd.MaxX, 6);
    EXPECT_EQ(odd.MinY, 8);
    EXPECT_EQ(odd.MaxY, 9);

    // Manual limits replace the data's.
    odd.XMinMan = true;
    odd.MinXMan = -3;
    odd.SetXAutoScale(true);
    EXPECT_EQ(odd.MinX, -3);
    EXPECT_EQ(odd.MaxX, 6);

    // Switched off: an inverted X view is scaled anyway, an inverted Y
    // view stays.
    TTolvChartCore off;
    off.AddSeries<TTolvPointSeries>()->AddXY(TSingleArray{0, 10}, TSingleArray{0, 10});
    off.MinX = 5;
    off.MaxX = 2;
    off.MinY = 5;
    off.MaxY = 2;
    off.SetXAutoScale(false);
    off.SetYAutoScale(false);
    EXPECT_EQ(off.MinX, 0);
    EXPECT_EQ(off.MaxX, 10);
    EXPECT_EQ(off.MinY, 5);
    EXPECT_EQ(off.MaxY, 2);
    int xEvents = 0;
    off.OnXAutoscale = [&](TTolvChartCore&) { ++xEvents; };
    off.SetXAutoScale(true);
    EXPECT_EQ(xEvents, 1);
}

TEST(TolvChart, SuperMaxOnlyGrows)
{
    TTolvChartCore chart;
    TTolvSeries* s = chart.AddSeries<TTolvPointSeries>();
    chart.SetYSuperMax(true);
    s->AddXY(TSingleArray{0, 1}, TSingleArray{0, 10});
    chart.SetYAutoScale(true);
    EXPECT_EQ(chart.MinY, 0);
    EXPECT_EQ(chart.MaxY, 10);
    s->AddXY(TSingleArray{0, 1}, TSingleArray{2, 5});
    chart.SetYAutoScale(true);
    EXPECT_EQ(chart.MinY, 0);
    EXPECT_EQ(chart.MaxY, 10);
    chart.ResetSuperMaxMin();
    chart.SetYAutoScale(true);
    EXPECT_EQ(chart.MinY, 2);
    EXPECT_EQ(chart.MaxY, 5);
    // Switching the memory off and on forgets it too.
    s->AddXY(TSingleArray{0, 1}, TSingleArray{-1, 1});
    chart.SetYAutoScale(true);
    chart.SetYSuperMax(false);
    chart.SetYSuperMax(true);
    s->AddXY(TSingleArray{0, 1}, TSingleArray{3, 4});
    chart.SetYAutoScale(true);
    EXPECT_EQ(chart.MinY, 3);
    EXPECT_EQ(chart.MaxY, 4);
}

// While a scale's slider is dragged the anchored data range stays in view,
// through the scale.
TEST(TolvChart, ScaleDragKeepsTheAnchoredRange)
{
    TDragChart chart;
    chart.AddSeries<TTolvPointSeries>()->AddXY(TSingleArray{1, 2}, TSingleArray{0, 1});
    TScale log;
    log.Init(1, 1000, stLog);
    TTolvScaleAnchor anchor;
    anchor.DataMin = 10;
    anchor.DataMax = 1000;
    chart.SetXSuperMax(true);
    chart.StartDrag(log, anchor);
    chart.SetXAutoScale(true);
    EXPECT_FLOAT_EQ(chart.MinX, 1);
    EXPECT_FLOAT_EQ(chart.MaxX, 3);
    EXPECT_TRUE(chart.Anchor().SuperValid);
    EXPECT_NEAR(chart.Anchor().SuperMin, 10, 1e-4);
    EXPECT_NEAR(chart.Anchor().SuperMax, 1000, 1e-2);
}

TEST(TolvChart, Reset)
{
    TTolvChartCore chart;
    TTolvSeries* s = chart.AddSeries<TTolvPointSeries>();
    s->AddXY(TSingleArray{0, 0}, TSingleArray{0, 0});
    chart.Reset();
    EXPECT_FLOAT_EQ(chart.MinX, 0.1f);
    EXPECT_EQ(chart.MaxX, 1);
    EXPECT_EQ(chart.MinY, 0);
    EXPECT_EQ(chart.MaxY, 1);
    s->AddXY(TSingleArray{2, 2}, TSingleArray{-3, -3});
    chart.Reset();
    EXPECT_EQ(chart.MinX, 0);
    EXPECT_EQ(chart.MaxX, 2);
    EXPECT_EQ(chart.MinY, -3);
    EXPECT_EQ(chart.MaxY, 0);
}

TEST(TolvChart, Properties)
{
    TTolvChartCore chart;
    TTolvSeries* s = chart.AddSeries<TTolvPointSeries>();
    chart.SetDotSize(-4);
    EXPECT_EQ(chart.DotSize(), 5);
    EXPECT_EQ(s->PointSize, 5);
    chart.SetDotSize(0);
    EXPECT_EQ(chart.DotSize(), 1);
    chart.SetTitleColor(0x123456);
    chart.SetBackColor(0xFF123456);
    EXPECT_EQ(chart.BackColor(), 0x123456u);
    EXPECT_EQ(chart.TitleColor(), 0xEDCBA9u);
    chart.SetPanelRect({50, 40, 10, 20});
    EXPECT_EQ(chart.PanelRect().Left, 10);
    EXPECT_EQ(chart.PanelRect().Bottom, 40);
    EXPECT_EQ(chart.SerBitmap.size(), QSize(40, 20));
    EXPECT_FALSE(chart.Categorical());
    s->SetXLabel(0, "a");
    EXPECT_TRUE(chart.Categorical());
}

// The plot fills the control but for the title band, the room of the axes'
// labels and 5 pixels on the right; a changed plot size is announced.
TEST(TolvChart, LayoutAndPipeline)
{
    TTolvChartCore chart;
    chart.SetBackColor(0xFFFFFF);
    chart.SetShowGrid(false);
    int zooms = 0;
    chart.OnZoom = [&](TTolvChartCore&) { ++zooms; };
    chart.SetSize(200, 150);
    TTolvSeries* s = chart.AddSeries<TTolvPointSeries>();
    s->AddXY(TSingleArray{0, 10}, TSingleArray{0, 10});
    chart.Draw();
    const int h0 = QFontMetrics(chart.Font, &chart.Buffer).height();
    EXPECT_EQ(chart.PanelRect().Top, h0 / 2 + ExponentRise(chart.Font, &chart.Buffer)); // room for a power
    EXPECT_EQ(chart.PanelRect().Left, chart.YAxes->GetWidth() + chart.GlyphRoom());
    EXPECT_GT(chart.PanelRect().Left, 0);
    EXPECT_EQ(chart.PanelRect().Right, 195);
    EXPECT_EQ(chart.PanelRect().Bottom, 150 - chart.XAxes->GetHeight());
    EXPECT_LT(chart.PanelRect().Bottom, 150);
    EXPECT_EQ(chart.Buffer.size(), QSize(200, 150));
    EXPECT_EQ(zooms, 1);
    // The series reaches the buffer through the tool layer, the glyph sits
    // in its cell.
    const int x = chart.XValueToScreen(10), y = chart.YValueToScreen(10);
    EXPECT_EQ(chart.Buffer.pixel(x, y), ColorToRgb(clRed));
    EXPECT_EQ(chart.Buffer.pixel(0, 16), TTolvChartCore::CameraGlyph().pixel(0, 0));
    EXPECT_NE(chart.Buffer.pixel(0, 140), TTolvChartCore::CornerGlyph().pixel(0, 12));
    chart.OnXYCornerClick = [](TTolvChartCore&, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {};
    chart.Draw();
    EXPECT_EQ(chart.Buffer.pixel(3, 150 - 16 + 8), TTolvChartCore::CornerGlyph().pixel(3, 8));
    EXPECT_EQ(zooms, 1);

    chart.SetTitle("Title");
    chart.Draw();
    const int ht = QFontMetrics(chart.Font, &chart.Buffer).height();
    EXPECT_EQ(chart.PanelRect().Top, 2 * ht);
    EXPECT_EQ(zooms, 2);
    EXPECT_EQ(chart.TitleColor(), 0x000000u) << "the contrast of white";
}

// The camera glyph keeps its cell at the left edge, and nothing the axes
// write meets it: not a wide number at the top of the Y axis with a title
// or without one, nor the Y axis' caption, nor the X axis' numbers of a
// chart so low that they reach the glyph's rows.
TEST(TolvChart, AxisTextsClearOfTheCameraGlyph)
{
    struct Case {
        const char* title;
        const char* yTitle;
        float xMin, xMax, yMin, yMax;
        int width, height;
        bool ordinary; // the top number is written, not given way
        bool reached;  // without room for the glyph a text would meet it
    } cases[] = {
        {"Colonies", "", 0, 20, 0, 1000, 400, 300, true, true},
        {"", "", 0, 20, 0, 1000, 400, 300, true, false},
        {"Colonies", "", 0, 20, 0, 100000, 400, 300, true, false},
        {"", "", 0, 20, 0, 100000, 400, 300, true, false},
        {"Colonies", "", 0, 20, -5000, -1000, 400, 300, true, false},
        {"Colonies", "counts of colonies on every plate", 0, 20, 0, 1000, 300, 150, true, true},
        {"", "", -1000, 1000, 0, 1, 300, 40, false, true},
    };
    for (const Case& c : cases) {
        const std::string name = std::string(c.title) + "|" + c.yTitle + "|" + std::to_string(c.xMin) + "|" +
                                 std::to_string(c.yMax) + "|" + std::to_string(c.height);
        TTolvChartCore chart;
        chart.SetBackColor(0xFFFFFF);
        chart.SetTitle(c.title);
        chart.YAxes->SetTitle(c.yTitle);
        chart.SetSize(c.width, c.height);
        TTolvSeries* s = chart.AddSeries<TTolvLineSeries>();
        s->AddXY(TSingleArray{c.xMin, (c.xMin + c.xMax) / 2, c.xMax},
                 TSingleArray{c.yMin, (2 * c.yMin + c.yMax) / 3, c.yMax});
        chart.Draw();
        const TRect glyph = chart.TopLeftRect();
        EXPECT_EQ(glyph.ToQRect(), QRect(0, 16, 16, 16)) << name;
        EXPECT_EQ(chart.Buffer.copy(glyph.ToQRect()),
                  TTolvChartCore::CameraGlyph().convertToFormat(chart.Buffer.format()))
            << name;
        const std::vector<TRect> texts = chart.AxisTextRects();
        ASSERT_FALSE(texts.empty()) << name;
        for (const TRect& r : texts)
            EXPECT_FALSE(RectsMeet(r, glyph)) << name << ": a text at " << r.Left << "," << r.Top << " - " << r.Right
                                              << "," << r.Bottom;
        if (c.ordinary) {
            const auto placed = chart.YAxes->PlacedNumbers();
            EXPECT_TRUE(std::any_of(placed.begin(), placed.end(),
                                    [&](const TTolvAxes::TPlacedNumber& n) { return n.Value == c.yMax; }))
                << name << ": the number at the top is not written";
        }
        if (c.reached)
            EXPECT_GT(chart.GlyphRoom(), 0) << name;
        // A picture has no glyph and needs no room for it.
        chart.ForCamera = true;
        chart.Draw();
        EXPECT_EQ(chart.GlyphRoom(), 0) << name;
    }
}

// Every number the axes write, a power's raised exponent included, and
// every caption lies whole inside the chart: also the top number of an
// untitled chart, which stands at the chart's edge.
TEST(TolvChart, AxisTextsLieWholeInsideTheChart)
{
    struct Case {
        const char* title;
        float xMax, yMin, yMax;
    } cases[] = {
        {"", 20, 0, 1e6f}, {"Colonies", 20, 0, 1e6f}, {"", 1e6f, 0, 1e6f},
        {"", 20, 0, 1e-5f}, {"", 20, -1e6f, 0},       {"", 20, 0, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.title) + "|" + std::to_string(c.xMax) + "|" + std::to_string(c.yMin) + ".." +
                     std::to_string(c.yMax));
        TTolvChartCore chart;
        chart.SetBackColor(0xFFFFFF);
        chart.SetTitle(c.title);
        chart.SetSize(400, 300);
        chart.AddSeries<TTolvLineSeries>()->AddXY(TSingleArray{0, c.xMax}, TSingleArray{c.yMin, c.yMax});
        chart.Draw();
        const TRect whole{0, 0, chart.Buffer.width(), chart.Buffer.height()};
        const auto inside = [&](const TRect& r) {
            return r.Left >= whole.Left && r.Top >= whole.Top && r.Right <= whole.Right && r.Bottom <= whole.Bottom;
        };
        const auto placedY = chart.YAxes->PlacedNumbers();
        ASSERT_TRUE(std::any_of(placedY.begin(), placedY.end(),
                                [&](const TTolvAxes::TPlacedNumber& n) {
                                    return std::fabs(n.Value - c.yMax) <= 1e-6 * std::fabs(c.yMax);
                                }))
            << "the number at the top is written";
        // Each number as NumberOut draws it: a power's exponent stands above
        // the number's cell.
        for (const TTolvAxes* axis : {static_cast<const TTolvAxes*>(chart.YAxes.get()),
                                      static_cast<const TTolvAxes*>(chart.XAxes.get())})
            for (const TTolvAxes::TPlacedNumber& n : axis->PlacedNumbers()) {
                TRect ink = n.Rect;
                ink.Top -= NumberRise(chart.Font, &chart.Buffer, n.Value, n.Precision);
                EXPECT_TRUE(inside(ink)) << n.Value << " at " << ink.Left << "," << ink.Top << " - " << ink.Right
                                         << "," << ink.Bottom;
            }
        // What the glyph's room is measured from covers the same.
        for (const TRect& r : chart.AxisTextRects())
            EXPECT_TRUE(inside(r)) << "a text at " << r.Left << "," << r.Top << " - " << r.Right << "," << r.Bottom;
    }
}

// The axes image is drawn again only when what it shows changes.
TEST(TolvChart, AxesCache)
{
    TTolvChartCore chart;
    auto axes = std::make_unique<TCountingAxes>(&chart);
    TCountingAxes* counting = axes.get();
    chart.YAxes = std::move(axes);
    chart.SetSize(120, 90);
    TTolvSeries* s = chart.AddSeries<TTolvLineSeries>();
    s->AddXY(TSingleArray{0, 10}, TSingleArray{0, 10});
    chart.Draw();
    EXPECT_EQ(counting->painted, 1);
    chart.Draw();
    EXPECT_EQ(counting->painted, 1);
    EXPECT_TRUE(chart.AxesUpToDate());
    s->SetColor(0x00FF00);
    chart.Draw();
    EXPECT_EQ(counting->painted, 1) << "a colour is not on the axes";
    s->SetTitle("series");
    chart.Draw();
    EXPECT_EQ(counting->painted, 1) << "captions count only with the legend";
    chart.SetTitle("new");
    chart.Draw();
    EXPECT_EQ(counting->painted, 2);
    chart.SetSize(130, 90);
    chart.Draw();
    EXPECT_EQ(counting->painted, 3);
    s->AddXY(TSingleArray{0, 20}, TSingleArray{0, 10});
    chart.Draw();
    EXPECT_EQ(counting->painted, 4) << "the view changed";
    chart.InvalidateAxes();
    chart.Draw();
    EXPECT_EQ(counting->painted, 5);
    // A failing label mapping makes the state invalid: drawn every time.
    chart.XAxes->OnValueToLabel = [](double) -> double { throw std::runtime_error("no label"); };
    chart.Draw();
    chart.Draw();
    EXPECT_EQ(counting->painted, 7);
    EXPECT_FALSE(chart.AxesUpToDate());
}

TEST(TolvChart, AxesStateEquality)
{
    TTolvAxesState a, b;
    a.Valid = b.Valid = true;
    EXPECT_TRUE(a == b);
    b.Legend = "x\x01";
    EXPECT_TRUE(a != b);
    b = a;
    b.Valid = false;
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(b == b) << "an invalid state equals nothing";
}

// The widget shows the buffer; no exception of a paint or a mouse handler
// leaves it.
TEST(TolvChartWidget, PaintsTheBufferAndKeepsExceptionsIn)
{
    auto old = SetPrompt(std::make_unique<TScriptedPrompt>());
    {
        TTolvChart chart;
        chart.SetBackColor(0x00FFFF);
        chart.SetSize(160, 120);
        chart.AddSeries<TTolvPointSeries>()->AddXY(TSingleArray{0, 1}, TSingleArray{0, 1});
        const QImage shot = chart.grab().toImage();
        EXPECT_EQ(chart.Buffer.size(), QSize(160, 120));
        EXPECT_EQ(shot.pixel(100, 8), qRgb(255, 255, 0));
        chart.AddSeries<TThrowingSeries>();
        EXPECT_NO_THROW(chart.grab());
    }
    struct TFailingMouse : TTolvChart {
        void ChartMouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int, int) override
        {
            throw std::runtime_error("mouse failed");
        }
    } mouse;
    mouse.SetSize(100, 100);
    mouse.show();
    EXPECT_NO_THROW(QTest::mouseClick(&mouse, Qt::LeftButton, {}, QPoint(50, 50)));
    auto* prompt = dynamic_cast<TScriptedPrompt*>(&Prompt());
    ASSERT_NE(prompt, nullptr);
    EXPECT_TRUE(prompt->Texts().join("|").contains("mouse failed"));
    SetPrompt(std::move(old));
}
