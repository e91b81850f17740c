#include "components/TolvChart.h"
#include "components/qview.h"

#include <QApplication>
#include <QFontMetrics>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The points of a series as (x, y) pairs.
std::vector<std::pair<float, float>> Points(const TTolvSeries& s)
{
    std::vector<std::pair<float, float>> p;
    for (int i = 0; i < s.Count(); ++i)
        p.emplace_back(s.XValue(i), s.YValue(i));
    return p;
}

using P = std::vector<std::pair<float, float>>;

int LabelledTicks(const TTolvAxes& axis)
{
    return int(std::count_if(axis.labels.begin(), axis.labels.end(), [](const TTolvLabel& l) { return l.ShowText; }));
}

// A vector as the clustering code shows one: distances with decimals.
TVector Distances()
{
    TVector v;
    for (int i = 0; i < 40; ++i)
        v.push_back(1000.0 / (i + 1.5) + 0.125 * i);
    return v;
}

} // namespace

TEST(QuickviewLogic, Plots)
{
    TTolvChartCore chart;
    TQuickviewLogic view(chart);
    EXPECT_EQ(chart.BackColor(), 0xFFFFFFu);
    EXPECT_FALSE(chart.ShowLegend());
    EXPECT_EQ(view.Caption(), QString("Quick View"));

    view.Showme(TVector{}, 0x123456, 0);
    EXPECT_EQ(view.Caption(), QString("Event #  0"));
    ASSERT_EQ(chart.Series.Count(), 1);
    EXPECT_EQ(chart.Series[0]->Count(), 0);
    EXPECT_NE(dynamic_cast<TTolvLineSeries*>(chart.Series[0]), nullptr);

    view.Showme(TVector{5, 6}, 0x00FF00, 12);
    EXPECT_EQ(view.Caption(), QString("Event #  12"));
    EXPECT_EQ(Points(*chart.Series[1]), (P{{0, 5}, {1, 6}}));
    EXPECT_EQ(chart.Series[1]->Color(), 0x00FF00u);
    EXPECT_EQ(chart.Series[1]->Colors(1), 0x00FF00u) << "points take the series colour";

    // Two arrays: up to the shorter one, either way round.
    view.Showme(TVector{1, 2, 3}, TVector{4, 5}, 0xFF, 3);
    EXPECT_EQ(Points(*chart.Series[2]), (P{{1, 4}, {2, 5}}));
    view.Showme(TVector{1}, TVector{7, 8, 9}, QString("Distances"), 0xFF);
    EXPECT_EQ(view.Caption(), QString("Distances"));
    EXPECT_EQ(Points(*chart.Series[3]), (P{{1, 7}}));

    view.Showme(TIntArray{3, -1});
    EXPECT_EQ(view.Caption(), QString("Distances")) << "the integer plot keeps the caption";
    EXPECT_EQ(Points(*chart.Series[4]), (P{{0, 3}, {1, -1}}));
    EXPECT_EQ(chart.Series[4]->Color(), clRed);

    view.ShowScatter(TVector{1, 2}, TVector{3}, 9);
    auto* scatter = dynamic_cast<TTolvPointSeries*>(chart.Series[5]);
    ASSERT_NE(scatter, nullptr);
    EXPECT_EQ(dynamic_cast<TTolvLineSeries*>(chart.Series[5]), nullptr);
    EXPECT_EQ(scatter->PointSize, 1);
    EXPECT_EQ(scatter->Color(), 0u);
    EXPECT_EQ(Points(*scatter), (P{{1, 3}}));

    view.Clear();
    EXPECT_EQ(chart.Series.Count(), 0);
}

TEST(Quickview, Window)
{
    TQuickview w;
    EXPECT_EQ(w.windowTitle(), QString("Quick View"));
    EXPECT_TRUE(w.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(w.windowType(), Qt::Tool);
    w.Showme(TVector{1, 2, 3}, 0xFF, 4);
    EXPECT_EQ(w.windowTitle(), QString("Event #  4"));
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_EQ(w.ChartCore().Series.Count(), 1);
    w.resize(300, 200);
    QTest::qWait(1);
    EXPECT_FALSE(w.ChartCore().Buffer.isNull());
    // Closing hides the window, which frees its data.
    w.close();
    EXPECT_EQ(w.ChartCore().Series.Count(), 0);
}

// The window passed back is reused while it exists; once gone, a new one.
TEST(Quickview, QuickShowVectorReusesItsWindow)
{
    QPointer<TQuickview> first = QuickShowVector(TVector{1, 2, 3}, "Counts", nullptr);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->windowTitle(), QString("Counts"));
    QPointer<TQuickview> again = QuickShowVector(TVector{7, 8}, "Distances", first);
    EXPECT_EQ(again.data(), first.data());
    EXPECT_EQ(again->windowTitle(), QString("Distances"));
    ASSERT_EQ(again->ChartCore().Series.Count(), 1) << "only the second vector";
    EXPECT_EQ(Points(*again->ChartCore().Series[0]), (P{{0, 7}, {1, 8}}));
    EXPECT_EQ(again->ChartCore().Series[0]->Color(), 0u);

    // Closed by the user: the same window shows the next vector.
    again->close();
    QPointer<TQuickview> shown = QuickShowIntVector(TIntArray{4}, "Ints", again);
    EXPECT_EQ(shown.data(), first.data());
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(Points(*shown->ChartCore().Series[0]), (P{{0, 4}}));

    delete first.data();
    EXPECT_TRUE(shown.isNull());
    QPointer<TQuickview> fresh = QuickShowVector(TVector{1}, "New", shown);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->windowTitle(), QString("New"));
    EXPECT_EQ(fresh->ChartCore().Series.Count(), 1);
    delete fresh.data();
}

TEST(Quickview, SharedWindow)
{
    TQuickview::ShowVector(TVector{1, 2});
    TQuickview* shared = TQuickview::Shared();
    ASSERT_NE(shared, nullptr);
    EXPECT_TRUE(shared->isVisible());
    EXPECT_EQ(shared->windowTitle(), QString("Event #  0"));
    ASSERT_EQ(shared->ChartCore().Series.Count(), 1);
    EXPECT_EQ(shared->ChartCore().Series[0]->Color(), 0u);

    // Modal: blocks until the window is closed, with both vectors shown.
    int seriesShown = -1;
    bool modal = false;
    QTimer::singleShot(0, [&] {
        modal = QApplication::activeModalWidget() == shared;
        seriesShown = shared->ChartCore().Series.Count();
        shared->close();
    });
    TQuickview::ShowVector(TVector{1, 2}, TVector{3, 4, 5}, true);
    EXPECT_TRUE(modal);
    EXPECT_EQ(seriesShown, 2);
    EXPECT_FALSE(shared->isVisible());
    EXPECT_EQ(TQuickview::Shared(), shared);

    TQuickview::ShowVector(TVector{1, 2}, TVector{3}, false);
    ASSERT_EQ(shared->ChartCore().Series.Count(), 2);
    EXPECT_EQ(shared->ChartCore().Series[0]->Color(), clRed);
    EXPECT_EQ(shared->ChartCore().Series[1]->Color(), clBlue);
    EXPECT_EQ(shared->windowModality(), Qt::NonModal);
    shared->close();
}

// As it opens, the window leaves the plot of a vector room for its axes and
// their labels in the chart's font, and stays a small tool window.
TEST(Quickview, OpensLargeEnoughToRead)
{
    TQuickview w;
    w.Showme(Distances(), clBlack, 0);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.grab(); // paints: the chart lays itself out at its size
    const TTolvChartCore& chart = w.ChartCore();
    ASSERT_EQ(chart.Buffer.size(), w.size());
    const QFontMetrics fm(chart.Font);
    const int number = fm.horizontalAdvance(QStringLiteral("-0.000"));
    EXPECT_GE(chart.PanelRect().Height(), 10 * fm.height()) << "five labelled ticks a line apart";
    EXPECT_GE(chart.PanelRect().Width(), 8 * number) << "four numbers with a number's room between";
    EXPECT_GE(LabelledTicks(*chart.XAxes), 3);
    EXPECT_GE(LabelledTicks(*chart.YAxes), 3);
    const QSize screen = w.screen()->availableSize();
    EXPECT_LE(4 * w.width() * w.height(), screen.width() * screen.height()) << "under a quarter of the screen";
    w.close();
}

// The quick view's chart writes no number under its camera glyph, also with
// a wide number near the top of its Y axis, at the size it opens with and at
// a smaller one.
TEST(Quickview, NumbersClearOfTheCameraGlyph)
{
    TVector falling;
    for (int i = 0; i < 40; ++i)
        falling.push_back(1100.0 / (1 + 0.25 * i));
    TQuickview w;
    w.Showme(falling, clBlack, 0);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    for (const QSize size : {w.size(), QSize(220, 120)}) {
        w.resize(size);
        w.grab(); // paints: the chart lays itself out at its size
        const TTolvChartCore& chart = w.ChartCore();
        ASSERT_EQ(chart.Buffer.size(), size);
        const auto placed = chart.YAxes->PlacedNumbers();
        EXPECT_TRUE(std::any_of(placed.begin(), placed.end(),
                                [](const TTolvAxes::TPlacedNumber& n) { return n.Value == 1000; }))
            << "the top number is written";
        for (const TRect& r : chart.AxisTextRects())
            EXPECT_FALSE(RectsMeet(r, chart.TopLeftRect()))
                << size.width() << "x" << size.height() << ": a text at " << r.Left << "," << r.Top;
    }
    w.close();
}

// The quick view's chart has no title: the top number of a vector up to a
// million, "10" with a raised 6, lies whole inside it, at the size it opens
// with and at a smaller one.
TEST(Quickview, NumbersLieWholeInsideTheChart)
{
    TVector rising;
    for (int i = 0; i <= 40; ++i)
        rising.push_back(i * 25000.0);
    TQuickview w;
    w.Showme(rising, clBlack, 0);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    for (const QSize size : {w.size(), QSize(220, 120)}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        w.resize(size);
        w.grab(); // paints: the chart lays itself out at its size
        const TTolvChartCore& chart = w.ChartCore();
        const auto placed = chart.YAxes->PlacedNumbers();
        ASSERT_TRUE(std::any_of(placed.begin(), placed.end(),
                                [](const TTolvAxes::TPlacedNumber& n) { return n.Value == 1e6; }))
            << "the top number is written";
        for (const TTolvAxes::TPlacedNumber& n : placed)
            EXPECT_GE(n.Rect.Top - NumberRise(chart.Font, &chart.Buffer, n.Value, n.Precision), 0) << n.Value;
        for (const TRect& r : chart.AxisTextRects())
            EXPECT_TRUE(r.Left >= 0 && r.Top >= 0 && r.Right <= chart.Buffer.width() &&
                        r.Bottom <= chart.Buffer.height())
                << "a text at " << r.Left << "," << r.Top << " - " << r.Right << "," << r.Bottom;
    }
    w.close();
}

// A window the caller passes back, or the shared one, keeps the size the
// user gave it, also after the user closed it.
TEST(Quickview, KeepsTheUsersSizeWhenReused)
{
    QPointer<TQuickview> w = QuickShowVector(Distances(), "Elbow", nullptr);
    ASSERT_TRUE(w);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    const QSize opened = w->size();
    const QSize users = opened + QSize(137, 61);
    w->resize(users);
    EXPECT_EQ(QuickShowVector(TVector{1, 2}, "Elbow", w).data(), w.data());
    EXPECT_EQ(w->size(), users);
    w->close();
    QuickShowIntVector(TIntArray{3, 4}, "Clusters", w);
    EXPECT_EQ(w->size(), users);
    delete w.data();
    QPointer<TQuickview> fresh = QuickShowVector(Distances(), "Fresh", nullptr);
    EXPECT_EQ(fresh->size(), opened) << "a new window opens as the first did";
    delete fresh.data();

    TQuickview::ShowVector(Distances());
    TQuickview* shared = TQuickview::Shared();
    shared->resize(users);
    shared->close();
    TQuickview::ShowVector(Distances(), Distances(), false);
    EXPECT_EQ(shared->size(), users);
    TQuickview::ShowVector(Distances());
    EXPECT_EQ(shared->size(), users);
    shared->close();
}
