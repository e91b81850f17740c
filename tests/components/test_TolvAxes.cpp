#include "components/TolvChartCore.h"

#include "runtime/Exception.h"

#include <QFontMetrics>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace {

// A chart with its Buffer, so that labels can be measured.
struct TAxesChart : TTolvChartCore {
    TAxesChart(int w = 400, int h = 300)
    {
        SetBackColor(0xFFFFFF);
        SetSize(w, h);
        AddSeries<TTolvPointSeries>()->AddXY(TSingleArray{0, 1}, TSingleArray{0, 1});
        Draw();
    }
};

std::vector<double> Values(const TTolvLabelList& l)
{
    std::vector<double> v;
    for (const auto& x : l)
        v.push_back(x.value);
    return v;
}

// The data values of the labels with text.
std::vector<double> Texts(const TTolvLabelList& l)
{
    std::vector<double> v;
    for (const auto& x : l)
        if (x.ShowText)
            v.push_back(x.linvalue);
    return v;
}

void ExpectNear(const std::vector<double>& got, const std::vector<double>& want, const char* what,
                double tolerance = 1e-9)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], tolerance * std::max(1.0, std::fabs(want[i]))) << what << " #" << i;
}

std::vector<double> Ladder(std::initializer_list<double> decades, int from = 1)
{
    std::vector<double> v;
    for (double d : decades)
        for (int k = from; k <= 9; ++k)
            v.push_back(k * d);
    return v;
}

} // namespace

TEST(TolvAxes, LinearLadders)
{
    TAxesChart chart;
    TTolvAxes& axis = *chart.YAxes;
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double lo, hi;
        int count;
        std::vector<double> values;
    } cases[] = {
        {0, 10, 5, {0, 2, 4, 6, 8, 10}},
        {0, 1, 3, {0, 0.5, 1}},
        {-1, 1, 4, {-1, -0.5, 0, 0.5, 1}},
        {0.00101, 0.00109, 1, {0.00105}}, // refined until one falls inside
        {1e7, 1e7 + 1, 1, {1e7, 1e7 + 1}},
        {5, 5, 3, {}},
        {6, 5, 3, {}},
        {0, inf, 3, {}},
        {std::nan(""), 1, 3, {}},
    };
    for (const auto& c : cases) {
        axis.CreateLinearLabels(c.lo, c.hi, c.count);
        ExpectNear(Values(axis.labels), c.values, "linear");
    }
    axis.CreateLinearLabels(0, 10, 5);
    for (const auto& l : axis.labels) {
        EXPECT_EQ(l.Zero, l.value == 0);
        EXPECT_TRUE(l.ShowText);
        EXPECT_EQ(l.Precision, l.value >= 10 ? 2 : 1) << l.value;
        EXPECT_FALSE(std::signbit(l.value)) << "no negative zero";
    }
    axis.CreateLinearLabels(0, 0.003, 3);
    EXPECT_EQ(axis.labels.back().Precision, 1);
    EXPECT_EQ(NumberText(axis.labels[1].linvalue, axis.labels[1].Precision).Text, QString("0.001"));
    // Huge ranges stay finite and few; a count beyond reason is capped.
    axis.CreateLinearLabels(-3e38, 3e38, 4);
    EXPECT_GE(axis.labels.size(), 3u);
    EXPECT_LE(axis.labels.size(), 8u);
    axis.CreateLinearLabels(0, 1e9, 100000000);
    EXPECT_EQ(int(axis.labels.size()), TTolvAxes::kMaxLabels);
}

// Decade ladders: 1 .. 9, 10 .. 90, ... with texts at the powers of ten,
// also below 1 and on a plain logarithmic axis without a scale.
TEST(TolvAxes, DecadeLadders)
{
    TAxesChart chart;
    TTolvAxes& axis = *chart.XAxes;
    axis.SetLog(true);
    chart.SetXAutoScale(false);
    const struct {
        float lo, hi; // log10 of the data range
        std::vector<double> values, texts;
    } cases[] = {
        {0, 3, [] { auto v = Ladder({1, 10, 100}); v.push_back(1000); return v; }(), {1, 10, 100, 1000}},
        {-3, -1, [] { auto v = Ladder({0.001, 0.01}); v.push_back(0.1); return v; }(), {0.001, 0.01, 0.1}},
        {float(std::log10(1.5)), float(std::log10(50.0)), [] {
             std::vector<double> v{2, 3, 4, 5, 6, 7, 8, 9, 10, 20, 30, 40, 50};
             return v;
         }(),
         {10}},
    };
    for (const auto& c : cases) {
        chart.MinX = c.lo;
        chart.MaxX = c.hi;
        ASSERT_TRUE(axis.CreateLogLabels());
        EXPECT_TRUE(axis.labels.Log);
        std::vector<double> data;
        for (const auto& l : axis.labels)
            data.push_back(l.linvalue);
        ExpectNear(data, c.values, "ladder");
        ExpectNear(Texts(axis.labels), c.texts, "texts");
        for (const auto& l : axis.labels) {
            EXPECT_NEAR(l.value, std::log10(l.linvalue), 1e-12);
            EXPECT_EQ(l.Precision, 1);
        }
    }
    // Below 1 the texts read as decimals.
    chart.MinX = -3;
    chart.MaxX = -1;
    axis.CreateLogLabels();
    EXPECT_EQ(NumberText(axis.labels.front().linvalue, 1).Text, QString("0.001"));

    // Forty decades: every power of ten has its text, within the cap.
    chart.MinX = -40;
    chart.MaxX = 38;
    ASSERT_TRUE(axis.CreateLogLabels());
    EXPECT_LE(int(axis.labels.size()), TTolvAxes::kMaxLabels);
    EXPECT_EQ(Texts(axis.labels).size(), 79u);
    for (const auto& l : axis.labels)
        EXPECT_TRUE(std::isfinite(l.value) && std::isfinite(l.linvalue));

    // Not a logarithmic axis, or hidden: nothing is made.
    axis.SetLog(false);
    EXPECT_FALSE(axis.CreateLogLabels());
    axis.SetLog(true);
    axis.Visible = false;
    EXPECT_FALSE(axis.CreateLogLabels());
}

// A scale that takes negative values: the ladder runs through zero, and
// nothing lies between the view's end and its first power of ten.
TEST(TolvAxes, LadderThroughZero)
{
    TAxesChart chart;
    TScale hyper;
    hyper.Init(-50, 50, stHyperlog);
    chart.SetYAutoScale(false);
    chart.SetYScale(hyper);
    ASSERT_TRUE(chart.YAxes->Log()) << "a transformed axis labels data values";
    chart.MinY = hyper.Transform(-50.0f);
    chart.MaxY = hyper.Transform(50.0f);
    ASSERT_TRUE(chart.YAxes->CreateLogLabels());
    const TTolvLabelList& l = chart.YAxes->labels;
    std::vector<double> data;
    for (const auto& x : l)
        data.push_back(x.linvalue);
    std::vector<double> want;
    for (int v = -10; v <= -1; ++v)
        want.push_back(v);
    want.push_back(0);
    for (int v = 1; v <= 10; ++v)
        want.push_back(v);
    for (int v = 20; v <= 50; v += 10)
        want.push_back(v);
    // The last one, 50, may fall just outside the view by rounding.
    if (data.size() == want.size() - 1)
        want.pop_back();
    // The scale works in single precision.
    ExpectNear(data, want, "through zero", 1e-6);
    ExpectNear(Texts(l), {-10, -1, 0, 1, 10}, "texts", 1e-6);
    EXPECT_TRUE(std::count_if(l.begin(), l.end(), [](const TTolvLabel& x) { return x.Zero; }) == 1);
}

// A mapping that gives no finite data value for a view end is refused.
TEST(TolvAxes, OutrageousMapping)
{
    TAxesChart chart;
    chart.XAxes->SetLog(true);
    chart.MinX = 0;
    chart.MaxX = 2;
    chart.XAxes->OnValueToLabel = [](double x) { return x > 1 ? std::numeric_limits<double>::infinity() : x; };
    EXPECT_THROW(chart.XAxes->CreateLogLabels(), Exception);
}

// The plain logarithmic axis reaches no further than its mapping: a view
// beyond it returns to the data.
TEST(TolvAxes, LogViewKeptInTheMappingsRange)
{
    TAxesChart chart;
    chart.SeriesClear();
    chart.AddSeries<TTolvPointSeries>()->AddXY(TSingleArray{1, 2}, TSingleArray{0, 1});
    chart.XAxes->SetLog(true);
    chart.MinX = -100;
    chart.MaxX = 2;
    ASSERT_TRUE(chart.XAxes->CreateLogLabels());
    EXPECT_EQ(chart.MinX, 1);
    EXPECT_EQ(chart.MaxX, 2);
    ExpectNear(Texts(chart.XAxes->labels), {10, 100}, "texts");
}

// Turned category labels when the texts are wider than their spacing.
TEST(TolvAxes, CategoryLabels)
{
    TAxesChart chart(300, 200);
    chart.SeriesClear();
    TTolvSeries* s = chart.AddSeries<TTolvPointSeries>();
    for (int i = 0; i < 5; ++i)
        s->AddXY(QString("category %1").arg(i), float(i));
    chart.Draw();
    const TTolvLabelList& l = chart.XAxes->labels;
    ASSERT_EQ(l.size(), 5u);
    EXPECT_EQ(l[2].Text, QString("category 2"));
    EXPECT_EQ(l[0].Orientation, 0) << "they fit";
    EXPECT_EQ(chart.XAxes->XLabelArray().size(), 5);
    for (int i = 5; i < 60; ++i)
        s->AddXY(QString("category %1").arg(i), float(i));
    chart.Draw();
    const int h = QFontMetrics(chart.Font, &chart.Buffer).height();
    ASSERT_EQ(l.size(), 60u);
    EXPECT_EQ(l[0].Orientation, 900) << "no wider apart than a text is high: upright";
    EXPECT_GT(chart.XAxes->labels.Height, 3 * h);
    EXPECT_EQ(chart.PanelRect().Bottom, 200 - chart.XAxes->GetHeight());
}

// Grid lines at the labels with text, none closer than 11 pixels to the
// previous one.
TEST(TolvAxes, GridSpacing)
{
    TAxesChart chart(300, 200);
    chart.SetXAutoScale(false);
    const TRect plot = chart.PanelRect();
    chart.MinX = 0;
    chart.MaxX = float(plot.Width() - 1); // one value per pixel
    TTolvLabelList& l = chart.XAxes->labels;
    l.clear();
    for (double v : {20.0, 25.0, 40.0, 60.0}) {
        TTolvLabel x;
        x.value = v;
        x.ShowText = v != 60;
        l.push_back(x);
    }
    chart.Buffer.fill(Qt::white);
    chart.XAxes->PaintGrid();
    const int y = (plot.Top + plot.Bottom) / 2;
    const auto grey = [&](double v) { return qRed(chart.Buffer.pixel(plot.Left + int(v), y)); };
    EXPECT_EQ(grey(20), 255 - 255 * 64 / 255);
    EXPECT_EQ(grey(25), 255) << "5 pixels from the last";
    EXPECT_EQ(grey(40), grey(20));
    EXPECT_EQ(grey(60), 255) << "no text, no line";
    EXPECT_EQ(qRed(chart.Buffer.pixel(plot.Left + 20, plot.Bottom)), 255) << "only across the plot";
    chart.SetShowGrid(false);
    chart.Buffer.fill(Qt::white);
    chart.XAxes->PaintGrid();
    EXPECT_EQ(grey(20), 255);
}

// The axes take room and draw their numbers and caption.
TEST(TolvAxes, RoomAndPainting)
{
    TAxesChart chart(400, 300);
    const int w0 = chart.YAxes->GetWidth(), h0 = chart.XAxes->GetHeight();
    EXPECT_GT(w0, 0);
    EXPECT_GT(h0, 0);
    chart.YAxes->SetTitle("counts");
    chart.XAxes->SetTitle("size");
    chart.Draw();
    EXPECT_GT(chart.YAxes->GetWidth(), w0);
    EXPECT_GT(chart.XAxes->GetHeight(), h0);
    const TRect plot = chart.PanelRect();
    // Ink in the label bands, the axis lines just outside the plot.
    const auto inkIn = [&](const TRect& r) {
        for (int y = r.Top; y < r.Bottom; ++y)
            for (int x = r.Left; x < r.Right; ++x)
                if (qGray(chart.Buffer.pixel(x, y)) < 128)
                    return true;
        return false;
    };
    EXPECT_TRUE(inkIn({0, plot.Top, plot.Left - 1, plot.Bottom}));
    EXPECT_TRUE(inkIn({plot.Left, plot.Bottom + 1, plot.Right, 300}));
    EXPECT_EQ(qGray(chart.Buffer.pixel(plot.Left - 1, (plot.Top + plot.Bottom) / 2)), 0);
    EXPECT_EQ(qGray(chart.Buffer.pixel((plot.Left + plot.Right) / 2, plot.Bottom)), 0);
    EXPECT_TRUE(chart.XAxes->MouseIn((plot.Left + plot.Right) / 2, plot.Bottom + 3));
    EXPECT_FALSE(chart.XAxes->MouseIn((plot.Left + plot.Right) / 2, plot.Bottom - 3));
    EXPECT_TRUE(chart.YAxes->MouseIn(plot.Left - 3, (plot.Top + plot.Bottom) / 2));
    chart.YAxes->Visible = false;
    chart.Draw();
    EXPECT_EQ(chart.YAxes->GetWidth(), 0);
}

// Markers are green cursor tools on the chart: moved while their number
// stays, else made anew.
TEST(TolvAxes, Markers)
{
    TAxesChart chart;
    const std::vector<double> two{0.25, 0.5};
    chart.XAxes->SetMarkers(&two);
    ASSERT_EQ(chart.Tools.Count(), 2);
    auto* first = dynamic_cast<TTolvHorCursorTool*>(chart.Tools[0]);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->Marker);
    EXPECT_FALSE(first->AutoScale);
    EXPECT_FALSE(first->DrawFlag);
    EXPECT_EQ(first->Color(), clGreen);
    EXPECT_EQ(first->XValue, 0.25f);
    const std::vector<double> moved{0.75, 0.125};
    chart.XAxes->SetMarkers(&moved);
    EXPECT_EQ(chart.Tools[0], first);
    EXPECT_EQ(first->XValue, 0.75f);
    first->XValue = 0.625f;
    EXPECT_EQ(chart.XAxes->GetMarkers(), (std::vector<double>{0.625, 0.125}));
    chart.AddTool<TTolvBandTool>();
    const std::vector<double> one{0.5};
    chart.XAxes->SetMarkers(&one);
    EXPECT_EQ(chart.Tools.Count(), 2) << "the band stays";
    chart.XAxes->SetMarkers(nullptr);
    EXPECT_EQ(chart.Tools.Count(), 1);
    EXPECT_EQ(chart.XAxes->Markers(), nullptr);
}
