#include "components/TolvChart.h"

#include "components/SnapShot.h"
#include "runtime/VelmoraMessaging.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

namespace {

// A chart over data 0..10 on both axes, its view automatic.
struct TMouseChart : TTolvChartCore {
    TMouseChart()
    {
        SetBackColor(0xFFFFFF);
        SetSize(400, 300);
        AddSeries<TTolvPointSeries>()->AddXY(TSingleArray{0, 10}, TSingleArray{0, 10});
        Draw();
    }
    void Drag(Qt::MouseButton b, QPoint from, QPoint to, Qt::KeyboardModifiers shift = {})
    {
        MouseMove({}, shift, from.x(), from.y());
        MouseDown(b, shift, from.x(), from.y());
        MouseMove(b, shift, (from.x() + to.x()) / 2, (from.y() + to.y()) / 2);
        MouseMove(b, shift, to.x(), to.y());
        MouseUp(b, shift, to.x(), to.y());
    }
    QPoint Centre() const { return {(PanelRect().Left + PanelRect().Right) / 2, (PanelRect().Top + PanelRect().Bottom) / 2}; }
};

// Counts the paints of the series layer.
struct TCountingSeries : TTolvPointSeries {
    using TTolvPointSeries::TTolvPointSeries;
    void Paint() override
    {
        ++paints;
        TTolvPointSeries::Paint();
    }
    int paints = 0;
};

// A series that runs Then at the end of its own mouse moves and releases.
struct TReportingSeries : TTolvPointSeries {
    using TTolvPointSeries::TTolvPointSeries;
    void MouseMove(TTolvChartCore* Sender, Qt::KeyboardModifiers Shift, int X, int Y) override
    {
        TTolvPointSeries::MouseMove(Sender, Shift, X, Y);
        if (OnMove)
            OnMove(*this);
    }
    void MouseUp(TTolvChartCore* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y) override
    {
        TTolvPointSeries::MouseUp(Sender, Button, Shift, X, Y);
        if (OnUp)
            OnUp(*this);
    }
    std::function<void(TTolvSeries&)> OnMove, OnUp;
};

// Takes the series off its chart and frees it.
void Drop(TTolvSeries& s)
{
    std::unique_ptr<TTolvSeries> gone = s.TakeOffChart();
}

} // namespace

// Three pixels are a click, four a zoom.
TEST(TolvChartMouse, ClickOrZoom)
{
    TMouseChart chart;
    int zooms = 0, corner = 0;
    chart.OnZoom = [&](TTolvChartCore&) { ++zooms; };
    const QPoint c = chart.Centre();
    chart.Drag(Qt::LeftButton, c, c + QPoint(2, -1));
    EXPECT_EQ(zooms, 0);
    EXPECT_TRUE(chart.XAutoScale());
    const float lo = float(chart.XScreenToValue(c.x())), hi = float(chart.XScreenToValue(c.x() + 60));
    chart.Drag(Qt::LeftButton, c, c + QPoint(60, 41));
    EXPECT_GE(zooms, 1);
    EXPECT_FALSE(chart.XAutoScale());
    EXPECT_FLOAT_EQ(chart.MinX, lo);
    EXPECT_FLOAT_EQ(chart.MaxX, hi);
    EXPECT_GT(chart.MinY, 0);
    // Shift cancels the rectangle.
    const float minX = chart.MinX;
    chart.MouseDown(Qt::LeftButton, {}, c.x(), c.y());
    chart.MouseMove(Qt::LeftButton, {}, c.x() + 30, c.y() + 30);
    EXPECT_TRUE(chart.IsZooming());
    EXPECT_EQ(chart.ZoomRect().Left, c.x());
    EXPECT_EQ(chart.ZoomRect().Bottom, c.y() + 30);
    chart.MouseMove(Qt::LeftButton, Qt::ShiftModifier, c.x() + 40, c.y() + 40);
    EXPECT_FALSE(chart.IsZooming());
    chart.MouseUp(Qt::LeftButton, {}, c.x() + 40, c.y() + 40);
    EXPECT_EQ(chart.MinX, minX);
    // Clicks on the corner below the axes.
    chart.OnXYCornerClick = [&](TTolvChartCore&, Qt::MouseButton, Qt::KeyboardModifiers, int, int) { ++corner; };
    chart.MouseDown(Qt::LeftButton, {}, 2, 298);
    chart.MouseUp(Qt::LeftButton, {}, 2, 298);
    EXPECT_EQ(corner, 1);
}

// Towards the lower left: back to the automatic view, or wider when it
// shows that already (2.25 times, or a factor 2 each side on a log axis).
TEST(TolvChartMouse, UnzoomTowardsTheLowerLeft)
{
    TMouseChart chart;
    chart.Drag(Qt::LeftButton, {100, 50}, {40, 120});
    EXPECT_FLOAT_EQ(chart.MinX, -5);
    EXPECT_FLOAT_EQ(chart.MaxX, 17.5);
    EXPECT_FLOAT_EQ(chart.MinY, -5);
    EXPECT_FLOAT_EQ(chart.MaxY, 17.5);
    EXPECT_FALSE(chart.XAutoScale());
    chart.Drag(Qt::LeftButton, {100, 50}, {40, 120});
    EXPECT_FLOAT_EQ(chart.MinX, 0) << "back to the data";
    EXPECT_FLOAT_EQ(chart.MaxX, 10);
    EXPECT_TRUE(chart.XAutoScale());

    TMouseChart log;
    log.XAxes->SetLog(true);
    log.YAxes->SetLog(true);
    log.SeriesClear();
    log.AddSeries<TTolvPointSeries>()->AddXY(TSingleArray{0, 2}, TSingleArray{1, 3});
    log.Draw();
    log.Drag(Qt::LeftButton, {100, 50}, {40, 120});
    EXPECT_NEAR(log.MinX, -std::log10(2.0), 1e-6);
    EXPECT_NEAR(log.MaxX, 2 + std::log10(2.0), 1e-6);
    EXPECT_NEAR(log.MinY, 1 - std::log10(2.0), 1e-6);
}

// A right drag pans by the values under the mouse; the frames meanwhile
// shift the old plot and leave the series alone.
TEST(TolvChartMouse, Pan)
{
    TMouseChart chart;
    chart.SeriesClear();
    auto* s = chart.AddSeries<TCountingSeries>();
    s->AddXY(TSingleArray{0, 10}, TSingleArray{0, 10});
    chart.Draw();
    const int paints = s->paints;
    const QPoint c = chart.Centre();
    const double perPixel = chart.XScreenToValue(c.x() + 1) - chart.XScreenToValue(c.x());
    int zooms = 0;
    chart.OnZoom = [&](TTolvChartCore&) { ++zooms; };
    chart.MouseDown(Qt::RightButton, {}, c.x(), c.y());
    chart.MouseMove(Qt::RightButton, {}, c.x() + 10, c.y());
    chart.MouseMove(Qt::RightButton, {}, c.x() + 20, c.y());
    EXPECT_TRUE(chart.IsMoving());
    EXPECT_EQ(s->paints, paints) << "the pan frames reuse the old plot";
    EXPECT_NEAR(chart.MinX, -20 * perPixel, 1e-4);
    EXPECT_NEAR(chart.MaxX, 10 - 20 * perPixel, 1e-4);
    chart.MouseUp(Qt::RightButton, {}, c.x() + 20, c.y());
    EXPECT_EQ(zooms, 1);
    EXPECT_EQ(s->paints, paints + 1);
    EXPECT_FALSE(chart.XAutoScale());
}

// Pans up and down carry the Y axis' numbers through the rows of the
// camera glyph: after each the plot is where it was.
TEST(TolvChartMouse, PansKeepThePlotInPlace)
{
    for (const float top : {1000.0f, 8000.0f}) {
        SCOPED_TRACE(top);
        TMouseChart chart;
        chart.SeriesClear();
        chart.AddSeries<TTolvPointSeries>()->AddXY(TSingleArray{0, 10}, TSingleArray{0, top});
        chart.Draw();
        const QRect plot = chart.PanelRect().ToQRect();
        const QPoint c = chart.Centre();
        for (int step = 0; step < 24; ++step) {
            const int dy = step < 12 ? 7 : -7;
            chart.Drag(Qt::RightButton, c, c + QPoint(0, dy));
            ASSERT_EQ(chart.PanelRect().ToQRect(), plot) << "after pan " << step;
        }
        EXPECT_FALSE(chart.YAutoScale()) << "the view was panned";
    }
}

// With a tool under the mouse the press goes to it; with Shift the chart
// pans or zooms instead.
TEST(TolvChartMouse, ToolsTakeThePressUnlessShift)
{
    TMouseChart chart;
    auto* cursor = chart.AddTool<TTolvHorCursorTool>();
    cursor->XValue = 5;
    chart.Draw();
    const QPoint at(chart.XValueToScreen(5), chart.Centre().y());
    chart.Drag(Qt::LeftButton, at, at + QPoint(30, 30), Qt::ShiftModifier);
    EXPECT_EQ(cursor->XValue, 5);
    chart.SetXAutoScale(true);
    chart.SetYAutoScale(true);
    chart.Draw();
    const QPoint again(chart.XValueToScreen(5), chart.Centre().y());
    chart.Drag(Qt::LeftButton, again, again + QPoint(30, 30));
    EXPECT_GT(cursor->XValue, 5);
    EXPECT_TRUE(chart.XAutoScale()) << "no zoom";
}

// Frames of a gesture repaint the series only when what they were painted
// from changed.
TEST(TolvChartMouse, SeriesLayerCache)
{
    TTolvChartCore chart;
    chart.SetSize(300, 200);
    auto* s = chart.AddSeries<TCountingSeries>();
    s->AddXY(TSingleArray{0, 10}, TSingleArray{0, 10});
    chart.Draw();
    EXPECT_EQ(s->paints, 1);
    chart.DrawInteraction();
    chart.DrawInteraction();
    EXPECT_EQ(s->paints, 1);
    EXPECT_TRUE(chart.SeriesLayerUpToDate());
    chart.Draw();
    EXPECT_EQ(s->paints, 2) << "a full frame paints";
    const auto changed = [&](const std::function<void()>& change, const char* what) {
        const int before = s->paints;
        change();
        chart.DrawInteraction();
        EXPECT_EQ(s->paints, before + s->Visible) << what;
        chart.DrawInteraction();
        EXPECT_EQ(s->paints, before + s->Visible) << what;
    };
    changed([&] { s->SetColor(0x00FF00); }, "colour");
    changed([&] { s->AddXY(5, 5); }, "a point");
    changed([&] { s->PointSize = 3; }, "point size");
    changed([&] { chart.SetSize(320, 200); }, "size");
    changed([&] { s->AddXY(20, 5); }, "the view");
    s->Visible = false;
    EXPECT_FALSE(chart.SeriesLayerUpToDate()) << "hidden";
    chart.DrawInteraction();
    EXPECT_TRUE(chart.SeriesLayerUpToDate());
    // A tool moving within the view leaves the series alone.
    s->Visible = true;
    chart.Draw();
    auto* cursor = chart.AddTool<TTolvHorCursorTool>();
    cursor->AutoScale = false;
    const int before = s->paints;
    cursor->XValue = 3;
    chart.DrawInteraction();
    cursor->XValue = 4;
    chart.DrawInteraction();
    EXPECT_EQ(s->paints, before);
    EXPECT_EQ(chart.Buffer.pixel(chart.XValueToScreen(4), chart.PanelRect().Top + 50),
              ColorToRgb(cursor->Color()));
}

// A scale of the same hash changes nothing; one of another type labels its
// data values and the type change keeps the data range in view.
TEST(TolvChartScales, SettingAndChanging)
{
    TMouseChart chart;
    TScale log;
    log.Init(1, 1000, stLog);
    chart.SetXScale(log);
    EXPECT_TRUE(chart.HasXScale());
    EXPECT_TRUE(chart.XAxes->Log()) << "labels in data units";
    chart.Draw();
    EXPECT_TRUE(chart.AxesUpToDate());
    chart.SetXScale(log);
    EXPECT_TRUE(chart.AxesUpToDate()) << "the same scale again";
    EXPECT_DOUBLE_EQ(chart.XAxes->ValueToLabel(log.Transform(100.0)), log.InvTransform(log.Transform(100.0)));

    int changes = 0;
    chart.OnScaleChanged = [&](TTolvChartCore& c, TTolvScaleAxis axis) {
        ++changes;
        EXPECT_EQ(axis, saX);
        EXPECT_EQ(c.ChangedScale().scaletype, stLinLog);
    };
    chart.ChangeScaleType(saX, stLog);
    EXPECT_EQ(changes, 0) << "the same type";
    chart.SetXAutoScale(false);
    chart.MinX = float(log.Transform(10.0));
    chart.MaxX = float(log.Transform(500.0));
    chart.ChangeScaleType(saX, stLinLog);
    EXPECT_EQ(changes, 1);
    EXPECT_NEAR(chart.XScale().InvTransform(double(chart.MinX)), 10, 1e-3);
    EXPECT_NEAR(chart.XScale().InvTransform(double(chart.MaxX)), 500, 0.05);

    chart.ClearScale(saX);
    EXPECT_FALSE(chart.HasXScale());
    EXPECT_FALSE(chart.XAxes->Log());
    EXPECT_FALSE(bool(chart.XAxes->OnValueToLabel));
}

// Sliders: moved, the view keeps its data range; released, the change is
// announced, and message 110 carries the parameter's index.
TEST(TolvChartScales, SliderMovesAndMessage110)
{
    InitializeVelmoraMessaging();
    std::vector<int> messages;
    MessageBus->RegisterHandlerInt(110, [&](QObject*, int32_t data) { messages.push_back(data); });
    {
        TMouseChart chart;
        TScale scale;
        scale.Init(-100, 10000, stHyperlog);
        ASSERT_TRUE(scale.HasLinearRange());
        chart.SetXScale(scale);
        chart.SetXAutoScale(false);
        chart.MinX = float(scale.Transform(1.0));
        chart.MaxX = float(scale.Transform(1000.0));
        int tracking = 0, changed = 0;
        chart.OnScaleTracking = [&](TTolvChartCore&, TTolvScaleAxis) { ++tracking; };
        chart.OnScaleChanged = [&](TTolvChartCore&, TTolvScaleAxis) { ++changed; };
        chart.XParIndex = 3;
        const float before = chart.XScale().GetLinearRange();
        chart.ScaleBarMoved(saX, 900, false);
        EXPECT_NE(chart.XScale().GetLinearRange(), before);
        EXPECT_EQ(tracking, 1);
        EXPECT_EQ(changed, 0);
        EXPECT_TRUE(messages.empty());
        EXPECT_NEAR(chart.XScale().InvTransform(double(chart.MinX)), 1, 1e-3);
        EXPECT_NEAR(chart.XScale().InvTransform(double(chart.MaxX)), 1000, 0.1);
        chart.ScaleBarMoved(saX, 100, true);
        EXPECT_EQ(changed, 1);
        EXPECT_EQ(messages, std::vector<int>{3});
        EXPECT_NEAR(chart.XScale().InvTransform(double(chart.MaxX)), 1000, 0.1);
        EXPECT_TRUE(chart.ScaleBarHint(saX).startsWith("X "));
        chart.XParIndex = -1;
        chart.ScaleBarMoved(saX, 500, true);
        EXPECT_EQ(messages.size(), 1u);
    }
    FinalizeVelmoraMessaging();
}

// The sliders appear beside a control of at least 80 x 80 that has a parent
// and a scale with a parameter, and take their room from the plot.
TEST(TolvChartScales, SliderWidgets)
{
    QWidget parent;
    parent.resize(500, 400);
    auto* chart = new TTolvChart(&parent);
    chart->setGeometry(10, 10, 300, 79);
    chart->AddSeries<TTolvPointSeries>()->AddXY(TSingleArray{1, 100}, TSingleArray{0, 1});
    parent.show();
    TScale scale;
    scale.Init(-100, 10000, stHyperlog);
    chart->SetXScale(scale);
    EXPECT_EQ(chart->XScaleBarStrip(), 0) << "79 pixels high";
    chart->setGeometry(10, 10, 80, 80);
    ASSERT_NE(chart->ScaleBar(saX), nullptr);
    EXPECT_EQ(chart->XScaleBarStrip(), 18);
    EXPECT_EQ(chart->ScaleBar(saY), nullptr);
    chart->setGeometry(10, 10, 300, 200);
    chart->Draw();
    TTolvScaleBar* bar = chart->ScaleBar(saX);
    EXPECT_EQ(bar->parentWidget(), &parent);
    EXPECT_EQ(bar->geometry(), QRect(10 + chart->PanelRect().Left, 10 + 200 - 18, chart->PanelRect().Width(), 18));
    EXPECT_LE(chart->PanelRect().Bottom, 200 - 18 - chart->XAxes->GetHeight());
    EXPECT_EQ(bar->value(), chart->XScale().ParToBarVCL());
    EXPECT_FALSE(bar->toolTip().isEmpty());
    // Keys on the slider are a final change.
    int changed = 0;
    chart->OnScaleChanged = [&](TTolvChartCore&, TTolvScaleAxis) { ++changed; };
    bar->setValue(bar->value() + 100);
    EXPECT_EQ(changed, 1);
    chart->SetShowScaleBars(false);
    EXPECT_TRUE(bar->isHidden());
    EXPECT_EQ(chart->XScaleBarStrip(), 0);
    chart->SetShowScaleBars(true);
    delete chart;
    EXPECT_EQ(parent.findChildren<QWidget*>("XScaleBar").size(), 0) << "the sliders go with the chart";
}

// The top-left glyph opens the snapshot window and copies the picture.
TEST(TolvChartWidget, SnapshotFromTheGlyph)
{
    QWidget form;
    form.resize(400, 300);
    auto* chart = new TTolvChart(&form);
    chart->setGeometry(0, 0, 300, 200);
    chart->AddSeries<TTolvPointSeries>()->AddXY(TSingleArray{0, 1}, TSingleArray{0, 1});
    form.show();
    QApplication::clipboard()->clear();
    QTest::mouseClick(chart, Qt::LeftButton, {}, QPoint(8, 24));
    const auto snaps = form.findChildren<QWidget*>("SnapForm");
    ASSERT_EQ(snaps.size(), 1);
    EXPECT_EQ(snaps[0]->windowTitle(), QString("Snap"));
    EXPECT_TRUE(snaps[0]->isVisible());
    EXPECT_EQ(QApplication::clipboard()->image().size(), QSize(300, 200));
    EXPECT_FALSE(chart->ForCamera);
    snaps[0]->close();
}

// A double click opens the editor; the press that comes with it is
// swallowed.
TEST(TolvChartWidget, DoubleClick)
{
    TTolvChart chart;
    chart.SetSize(300, 200);
    chart.AddSeries<TTolvPointSeries>()->AddXY(TSingleArray{0, 1}, TSingleArray{0, 1});
    chart.show();
    int editors = 0, downs = 0;
    chart.EditorFactory = [&](TTolvChart&) { ++editors; };
    chart.OnMouseDown = [&](TTolvChartCore&, Qt::MouseButton, Qt::KeyboardModifiers, int, int) { ++downs; };
    QTest::mouseDClick(&chart, Qt::LeftButton, {}, QPoint(150, 100));
    EXPECT_EQ(editors, 1);
    EXPECT_EQ(downs, 1) << "the down is announced, then swallowed";
    chart.OnDblClick = [&](TTolvChartCore&) { editors += 10; };
    QTest::mouseDClick(&chart, Qt::LeftButton, {}, QPoint(150, 100));
    EXPECT_EQ(editors, 11);
}

// Series taken off the chart and freed while it handles the mouse, by a
// handler of the chart or by themselves: the chart touches them no more and
// nothing of it points at them.
TEST(TolvChartMouse, SeriesTakenOffDuringEvents)
{
    TMouseChart chart;
    const QPoint c = chart.Centre();
    enum { kChartDown, kOwnMove, kOwnUp };
    for (int when : {kChartDown, kOwnMove, kOwnUp}) {
        auto* s = chart.AddSeries<TReportingSeries>();
        s->AddXY(5, 5);
        s->CaptureMouse();
        chart.OnMouseDown = [&](TTolvChartCore&, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
            if (when == kChartDown)
                Drop(*s);
        };
        (when == kOwnMove ? s->OnMove : s->OnUp) = [when](TTolvSeries& self) {
            if (when != kChartDown)
                Drop(self);
        };
        chart.MouseDown(Qt::LeftButton, {}, c.x(), c.y());
        chart.MouseMove(Qt::LeftButton, {}, c.x() + 2, c.y());
        EXPECT_EQ(chart.MouseCaptureControl == s, when == kOwnUp) << when;
        chart.MouseUp(Qt::LeftButton, {}, c.x() + 2, c.y());
        EXPECT_EQ(chart.MouseCaptureControl, nullptr) << when;
        EXPECT_EQ(chart.Series.Count(), 1) << when;
        chart.MouseMove({}, {}, c.x(), c.y());
    }
    chart.OnMouseDown = nullptr;

    // The point handler takes the series it reports off, keeping it, then
    // freeing it.
    auto* p = chart.AddSeries<TTolvPointSeries>();
    p->AddXY(5, 5);
    chart.Draw();
    const int x = chart.XValueToScreen(5), y = chart.YValueToScreen(5);
    std::unique_ptr<TTolvSeries> kept;
    int reports = 0;
    chart.OnSerPoint = [&](TTolvSeries& s, int) {
        ++reports;
        kept = s.TakeOffChart();
    };
    chart.MouseMove({}, {}, x, y);
    ASSERT_EQ(kept.get(), p);
    EXPECT_EQ(kept->Count(), 1);
    EXPECT_EQ(chart.Series.Count(), 1);
    chart.AddSeries(std::move(kept));
    chart.Draw();
    p->SetHighlighted(-1); // to be reported again
    chart.OnSerPoint = [&](TTolvSeries& s, int) {
        ++reports;
        Drop(s);
    };
    chart.MouseMove({}, {}, x + 1, y);
    EXPECT_EQ(reports, 2);
    EXPECT_EQ(chart.Series.Count(), 1);
    chart.MouseMove({}, {}, x, y);
    EXPECT_EQ(reports, 2);
}
