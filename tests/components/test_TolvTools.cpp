#include "components/TolvChart.h"

#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

namespace {

// A shown chart whose view is 0..100 on both axes.
struct TToolChart {
    TTolvChart chart;
    TToolChart()
    {
        chart.SetBackColor(0xFFFFFF);
        chart.SetSize(400, 300);
        chart.AddSeries<TTolvPointSeries>()->AddXY(TSingleArray{0, 100}, TSingleArray{0, 100});
        chart.SetXAutoScale(false);
        chart.SetYAutoScale(false);
        View();
        chart.show();
        chart.Draw();
        View();
        chart.Draw();
    }
    void View()
    {
        chart.MinX = 0;
        chart.MaxX = 100;
        chart.MinY = 0;
        chart.MaxY = 100;
    }
    QPoint Screen(double x, double y) const { return {chart.XValueToScreen(x), chart.YValueToScreen(y)}; }
    // A move without buttons, so that tools under the mouse become active
    // (QTest moves the cursor for it: the cursor follows every gesture).
    void Hover(QPoint p) { QTest::mouseMove(&chart, p); }
    void Drag(Qt::MouseButton b, QPoint from, QPoint to)
    {
        Hover(from);
        QTest::mousePress(&chart, b, {}, from);
        QTest::mouseMove(&chart, QPoint((from.x() + to.x()) / 2, (from.y() + to.y()) / 2));
        QTest::mouseMove(&chart, to);
        QTest::mouseRelease(&chart, b, {}, to);
        Hover(to);
    }
    void Click(Qt::MouseButton b, QPoint p)
    {
        Hover(p);
        QTest::mousePress(&chart, b, {}, p);
        QTest::mouseRelease(&chart, b, {}, p);
    }
};

} // namespace

// A cursor is hit up to 5 pixels from its line; dragging it moves its value
// by the pixels moved and reports once, on release.
TEST(TolvTools, CursorTool)
{
    TToolChart t;
    TTolvChart& c = t.chart;
    c.Tag = 7;
    auto* cursor = c.AddTool<TTolvHorCursorTool>();
    cursor->Tag = 9;
    cursor->XValue = 50;
    const QPoint at = t.Screen(50, 50);
    EXPECT_TRUE(cursor->MouseIn(at.x() + 5, at.y()));
    EXPECT_TRUE(cursor->MouseIn(at.x() - 5, at.y()));
    EXPECT_FALSE(cursor->MouseIn(at.x() + 6, at.y()));
    int moves = 0, changes = 0;
    int64_t tags = 0;
    cursor->OnMove = [&](int64_t chartTag, int64_t toolTag, double, double) {
        ++moves;
        tags = chartTag * 100 + toolTag;
    };
    c.OnCursorToolChange = [&](TTolvHorCursorTool& tool) {
        EXPECT_EQ(&tool, cursor);
        ++changes;
    };
    t.Drag(Qt::LeftButton, at, at + QPoint(20, 7));
    EXPECT_FLOAT_EQ(cursor->XValue, float(c.XScreenToValue(at.x() + 20)));
    EXPECT_EQ(moves, 2);
    EXPECT_EQ(tags, 709);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(c.MouseCaptureControl, nullptr);
    EXPECT_TRUE(c.tolvEvents.Empty());
    // The line and the flags are drawn.
    c.Draw();
    const int x = c.XValueToScreen(cursor->XValue);
    EXPECT_EQ(c.Buffer.pixel(x, c.PanelRect().Top + 100), ColorToRgb(cursor->Color()));
    EXPECT_EQ(c.Buffer.pixel(x - 3, c.PanelRect().Top + 5), ColorToRgb(clRed));
}

// The parts of a band under the mouse, and what its gestures report.
TEST(TolvTools, BandTool)
{
    TToolChart t;
    TTolvChart& c = t.chart;
    auto* band = c.AddTool<TTolvBandTool>();
    band->XLeft = 20;
    band->XRight = float(c.XScreenToValue(c.XValueToScreen(20) + 100)); // 100 pixels wide
    const int l = c.XValueToScreen(band->XLeft), r = c.XValueToScreen(band->XRight);
    const int top = c.PanelRect().Top;
    const struct {
        int x, y, index;
        bool in;
    } parts[] = {
        {l - 5, top + 50, 0, true}, {l + 5, top + 50, 1, true}, {l + 4, top + 50, 0, true},
        {l + 50, top + 5, 3, true}, {l + 50, top + 50, 1, true}, {r, top + 50, 2, true},
        {r + 6, top + 50, -1, false}, {l + 50, top - 1, -1, false},
    };
    for (const auto& p : parts) {
        band->CursorInd = -1;
        EXPECT_EQ(band->MouseIn(p.x, p.y), p.in) << p.x - l;
        EXPECT_EQ(band->CursorInd, p.index) << p.x - l;
    }
    EXPECT_EQ(band->MinXVal(), 20) << "the left edge";

    int clicks = 0, changes = 0;
    c.OnBandToolClick = [&](TTolvBandTool&) { ++clicks; };
    c.OnBandToolChange = [&](TTolvBandTool&) { ++changes; };
    t.Click(Qt::RightButton, QPoint(l + 50, top + 5));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(changes, 0);
    t.Click(Qt::RightButton, QPoint(l + 50, top + 50));
    EXPECT_EQ(changes, 1);
    // The inside drags both edges.
    t.Drag(Qt::LeftButton, QPoint(l + 50, top + 50), QPoint(l + 70, top + 60));
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(c.XValueToScreen(band->XLeft), l + 20);
    EXPECT_EQ(c.XValueToScreen(band->XRight), r + 20);
    // The left edge dragged past the right one: painted and kept in order.
    t.Drag(Qt::LeftButton, QPoint(l + 20, top + 50), QPoint(r + 60, top + 50));
    EXPECT_LT(band->XLeft, band->XRight);
    EXPECT_EQ(c.XValueToScreen(band->XLeft), r + 20);
    EXPECT_EQ(c.XValueToScreen(band->XRight), r + 60);
}

// A band dragged out of the chart goes back where it was.
TEST(TolvTools, BandDraggedOut)
{
    TToolChart t;
    TTolvChart& c = t.chart;
    auto* band = c.AddTool<TTolvBandTool>();
    band->XLeft = 40;
    band->XRight = 60;
    int asked = 0;
    c.OnToolDragOut = [&](TTolvChartCore&, TTolvTool& tool, int, int, bool& out) {
        EXPECT_EQ(&tool, band);
        asked += out;
    };
    const QPoint inside = t.Screen(50, 50);
    t.Hover(inside);
    QTest::mousePress(&t.chart, Qt::LeftButton, {}, inside);
    QTest::mouseMove(&t.chart, inside + QPoint(30, 0));
    EXPECT_GT(band->XLeft, 40);
    QTest::mouseMove(&t.chart, QPoint(-20, inside.y()));
    QTest::mouseRelease(&t.chart, Qt::LeftButton, {}, QPoint(-20, inside.y()));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(band->XLeft, 40);
    EXPECT_EQ(band->XRight, 60);
}

namespace {

// Two cluster tools' vertices in screen pixels.
QPointF ScreenOf(const TTolvVertex& v) { return {v.CalcXPos(), v.CalcYPos()}; }

} // namespace

// Linked vertices follow along their locks, each at most once per axis in
// one move, whatever the arrangement of locks.
TEST(TolvTools, LinkedVertices)
{
    TToolChart t;
    TTolvChart& c = t.chart;
    auto* a = c.AddTool<TTolvClusterTool>();
    auto* b = c.AddTool<TTolvClusterTool>();
    auto* d = c.AddTool<TTolvClusterTool>();
    a->AddVertices(TVector{10}, TVector{10});
    b->AddVertices(TVector{30}, TVector{30});
    d->AddVertices(TVector{50}, TVector{50});
    TTolvVertex &A = *a->Vertex(0), &B = *b->Vertex(0), &D = *d->Vertex(0);

    // X locks only: (3, 4) moves the other by (3, 0).
    A.Link(&B, {true, false}, {true, false});
    const QPointF a0 = ScreenOf(A), b0 = ScreenOf(B);
    A.MoveBy(3, 4);
    EXPECT_EQ(ScreenOf(A) - a0, QPointF(3, 4));
    EXPECT_EQ(ScreenOf(B) - b0, QPointF(3, 0));

    // Mixed locks through a third vertex: every one moves by (3, 4) once.
    A.UnLink(&B);
    EXPECT_TRUE(B.Siblings.empty()) << "unlinking removes both sides";
    A.Link(&B, {true, false}, {true, true});
    A.Link(&D, {false, true}, {true, true});
    B.Link(&D, {true, true}, {true, true});
    const QPointF a1 = ScreenOf(A), b1 = ScreenOf(B), d1 = ScreenOf(D);
    A.MoveBy(3, 4);
    EXPECT_EQ(ScreenOf(A) - a1, QPointF(3, 4));
    EXPECT_EQ(ScreenOf(B) - b1, QPointF(3, 4));
    EXPECT_EQ(ScreenOf(D) - d1, QPointF(3, 4));

    // A vertex that goes forgets its links on both sides.
    c.DeleteTool(d);
    EXPECT_EQ(A.Siblings.count(&D), 0u);
    EXPECT_EQ(B.Siblings.size(), 1u);
    // Tools unlink symmetrically too.
    a->Link(b);
    a->UnLink(b);
    EXPECT_TRUE(b->Siblings.empty());
    a->Link(b);
    c.DeleteTool(a);
    EXPECT_TRUE(b->Siblings.empty());
}

// Drawing: the first click places a fixed vertex, the last one follows the
// mouse; moving onto the first vertex with more than three closes the
// polygon on release without the rubber-band vertex.
TEST(TolvTools, DrawingASelectTool)
{
    TToolChart t;
    TTolvChart& c = t.chart;
    int created = 0;
    c.OnSelectToolCreate = [&](TTolvSelectTool&) { ++created; };
    TTolvSelectTool* tool = TTolvSelectTool::CreateNew(c);
    EXPECT_TRUE(c.ToolCreation);
    EXPECT_EQ(c.MouseCaptureControl, tool);
    t.Hover(t.Screen(5, 5)); // before any vertex: nothing moves
    EXPECT_EQ(tool->Count(), 0);
    const QPoint p[] = {t.Screen(20, 20), t.Screen(60, 20), t.Screen(60, 60), t.Screen(20, 60)};
    t.Click(Qt::LeftButton, p[0]);
    t.Hover(p[1]);
    ASSERT_EQ(tool->Count(), 2);
    EXPECT_EQ(ScreenOf(*tool->Vertex(0)), QPointF(p[0])) << "fixed";
    EXPECT_EQ(ScreenOf(*tool->Vertex(1)), QPointF(p[1])) << "follows";
    t.Click(Qt::LeftButton, p[1]);
    t.Click(Qt::LeftButton, p[2]);
    t.Click(Qt::LeftButton, p[3]);
    EXPECT_EQ(tool->Count(), 5);
    t.Click(Qt::LeftButton, p[0] + QPoint(1, 1));
    EXPECT_EQ(created, 1);
    ASSERT_EQ(tool->Count(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(ScreenOf(*tool->Vertex(i)), QPointF(p[i])) << i;
    EXPECT_FALSE(tool->Sticky);
    EXPECT_FALSE(c.ToolCreation);
    EXPECT_EQ(c.MouseCaptureControl, nullptr);
    EXPECT_TRUE(tool->IsValueIn(40, 40));
    EXPECT_FALSE(tool->IsValueIn(70, 40));

    // A right click after two clicks closes it with every vertex; a new
    // drawing deletes the sticky one first.
    TTolvSelectTool::CreateNew(c);
    TTolvSelectTool* third = TTolvSelectTool::CreateNew(c);
    EXPECT_EQ(c.Tools.Count(), 2);
    EXPECT_EQ(c.Tools[1], third);
    t.Click(Qt::LeftButton, p[0]);
    t.Click(Qt::LeftButton, p[1]);
    t.Click(Qt::RightButton, p[2]);
    EXPECT_EQ(created, 2);
    ASSERT_EQ(third->Count(), 3);
    EXPECT_EQ(ScreenOf(*third->Vertex(2)), QPointF(p[2]));
}

// Using a select tool: a click where it went down, a drag of the whole
// polygon (with its linked tools), of one vertex, and a turn.
TEST(TolvTools, UsingASelectTool)
{
    TToolChart t;
    TTolvChart& c = t.chart;
    int clicks = 0, changes = 0;
    c.OnSelectToolClick = [&](TTolvSelectTool&, Qt::KeyboardModifiers, int, int) { ++clicks; };
    c.OnSelectToolChange = [&](TTolvSelectTool&) { ++changes; };
    int object = 0;
    c.AddContour(TSingleArray{20, 60, 60, 20}, TSingleArray{20, 20, 60, 60}, &object, 0x00FF00);
    c.AddContour(TSingleArray{1, 2, 3}, TSingleArray{1, 2, 3}, &object, 0x00FF00);
    ASSERT_EQ(c.Tools.Count(), 1) << "one contour per object";
    auto* tool = dynamic_cast<TTolvSelectTool*>(c.Tools[0]);
    ASSERT_NE(tool, nullptr);
    auto* linked = c.AddTool<TTolvClusterTool>();
    linked->AddVertices(TVector{80}, TVector{80});
    tool->Link(linked);

    t.Hover(t.Screen(40, 40));
    EXPECT_EQ(c.ActiveSelectTool(), tool);
    EXPECT_TRUE(tool->Active());
    t.Click(Qt::LeftButton, t.Screen(40, 40));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(changes, 0);

    const QPointF v0 = ScreenOf(*tool->Vertex(0)), l0 = ScreenOf(*linked->Vertex(0));
    t.Drag(Qt::LeftButton, t.Screen(40, 40), t.Screen(40, 40) + QPoint(10, -10));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(ScreenOf(*tool->Vertex(0)) - v0, QPointF(10, -10));
    EXPECT_EQ(ScreenOf(*linked->Vertex(0)) - l0, QPointF(10, -10));
    // One vertex alone.
    const QPointF before = ScreenOf(*tool->Vertex(2)), other = ScreenOf(*tool->Vertex(1));
    const QPoint corner(int(before.x()), int(before.y()));
    t.Drag(Qt::LeftButton, corner, corner + QPoint(5, 5));
    EXPECT_NEAR(ScreenOf(*tool->Vertex(2)).x() - before.x(), 5, 1e-3);
    EXPECT_NEAR(ScreenOf(*tool->Vertex(2)).y() - before.y(), 5, 1e-3);
    EXPECT_EQ(ScreenOf(*tool->Vertex(1)), other);
    EXPECT_EQ(changes, 2);
}

TEST(TolvTools, RotatingASelectTool)
{
    TToolChart t;
    TTolvChart& c = t.chart;
    auto* tool = c.AddTool<TTolvSelectTool>();
    const QPoint centre = t.Screen(50, 50);
    tool->AddVertices(TPolygon{QPointF(centre + QPoint(20, 0)), QPointF(centre + QPoint(0, 20)),
                               QPointF(centre + QPoint(-20, 0)), QPointF(centre + QPoint(0, -20))});
    tool->StartRotation(centre.x() + 100, centre.y());
    EXPECT_DOUBLE_EQ(tool->CenterX, centre.x());
    tool->Rotate(centre.x(), centre.y() + 100);
    EXPECT_EQ(ScreenOf(*tool->Vertex(0)), QPointF(centre + QPoint(0, 20)));
    EXPECT_EQ(ScreenOf(*tool->Vertex(1)), QPointF(centre + QPoint(-20, 0)));
    // Half the distance halves the polygon.
    tool->Rotate(centre.x(), centre.y() + 50);
    EXPECT_EQ(ScreenOf(*tool->Vertex(0)), QPointF(centre + QPoint(0, 10)));
}

// Handlers may delete the tool that is reporting, or every tool and series:
// what they delete lives until the event is over and nothing points at it.
TEST(TolvTools, DeletedInsideTheirOwnEvents)
{
    TToolChart t;
    TTolvChart& c = t.chart;
    c.AddContour(TSingleArray{20, 60, 60, 20}, TSingleArray{20, 20, 60, 60}, nullptr, 0x00FF00);
    c.OnSelectToolChange = [&](TTolvSelectTool& tool) {
        c.DeleteTool(&tool);
        EXPECT_EQ(tool.Count(), 4) << "still alive";
    };
    c.OnSelectToolClick = [&](TTolvSelectTool&, Qt::KeyboardModifiers, int, int) { ADD_FAILURE(); };
    t.Drag(Qt::LeftButton, t.Screen(40, 40), t.Screen(45, 45));
    EXPECT_EQ(c.Tools.Count(), 0);
    EXPECT_TRUE(c.MouseControls.empty());
    EXPECT_EQ(c.MouseCaptureControl, nullptr);
    t.Hover(t.Screen(40, 40));

    // A band clearing all tools from its own end-of-move handler.
    auto* band = c.AddTool<TTolvBandTool>();
    band->XLeft = 30;
    band->XRight = 70;
    band->OnEndMoveEx = [&](TTolvBandTool&) { c.Tools.Clear(); };
    int changes = 0;
    c.OnBandToolChange = [&](TTolvBandTool& b) {
        ++changes;
        EXPECT_EQ(b.XLeft, band->XLeft);
    };
    t.Drag(Qt::LeftButton, t.Screen(50, 50), t.Screen(55, 50));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(c.Tools.Count(), 0);

    // A series' point handler removing the series and the tools while the
    // mouse hovers.
    auto* points = c.AddSeries<TTolvPointSeries>();
    points->AddXY(50, 50);
    c.AddTool<TTolvHorCursorTool>()->XValue = 50;
    c.Draw();
    c.OnSerPoint = [&](TTolvSeries&, int) {
        c.SeriesClear();
        c.Tools.Clear();
    };
    t.Hover(t.Screen(50, 50));
    EXPECT_TRUE(c.Series.Empty());
    EXPECT_TRUE(c.MouseControls.empty());
    t.Hover(t.Screen(52, 50));
}

// A copy of a cluster tool takes the vertex values, also on a chart that
// has no plot yet.
TEST(TolvTools, ClusterCopyKeepsValues)
{
    TToolChart t;
    auto* source = t.chart.AddTool<TTolvClusterTool>();
    source->AddVertices(TSingleArray{10, 20, 30}, TSingleArray{5, 15, 25});
    source->SetTitle("cluster");
    int object = 0;
    source->anObject = &object;
    TTolvChartCore bare; // never drawn
    auto* copy = bare.AddTool<TTolvClusterTool>(*source);
    EXPECT_EQ(copy->AsPolygon(), source->AsPolygon());
    EXPECT_EQ(copy->Title(), QString("cluster"));
    EXPECT_EQ(copy->anObject, &object);
    copy->AddVertices(TSingleArray{7, 8}, TSingleArray{9}, {0x123456});
    EXPECT_EQ(copy->Count(), 4) << "pairs up to the shorter array";
    EXPECT_EQ(copy->Vertex(3)->Color, 0x123456u);
    EXPECT_EQ(copy->Vertex(3)->Point(), QPointF(7, 9));
    copy->SetVertexSize(4);
    EXPECT_EQ(copy->Vertex(0)->Size, 4);
    copy->SetCount(2);
    EXPECT_EQ(copy->Count(), 2);
}
