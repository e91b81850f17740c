// Frames of the chart's gestures on 1e4 and 1e6 points (point and line
// series, 800 x 600): a pan step, a cursor tool dragged a pixel, the mouse
// moving over a band tool and a zoom rectangle growing. Each is measured
// through the chart core's mouse handlers, as the control calls them, and
// printed against a full frame (Draw) of the same chart in the same run: the
// gestures reuse the series layer, so their cost should not grow with the
// number of points (goal: under 5 ms each at 1e6 points).
#include "components/TolvChartCore.h"

#include "BenchSupport.h"
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 800, kHeight = 600;
const char* const kKinds[] = {"point", "line"};
const int kSizes[] = {10000, 1000000};
const char* const kGestures[] = {"full", "pan", "drag", "hover", "zoom"};

void Fill(TTolvChartCore& chart, const std::string& kind, int n)
{
    TVector x(static_cast<size_t>(n)), y(static_cast<size_t>(n));
    std::mt19937 gen(static_cast<uint32_t>(n));
    std::normal_distribution<double> g(0, 1);
    double walk = 50;
    for (int i = 0; i < n; ++i) {
        if (kind == "point") {
            x[size_t(i)] = g(gen) * 100;
            y[size_t(i)] = g(gen) * 30 + x[size_t(i)] * 0.2;
        } else {
            walk += g(gen);
            x[size_t(i)] = i;
            y[size_t(i)] = walk;
        }
    }
    TTolvSeries* s = kind == "point" ? static_cast<TTolvSeries*>(chart.AddSeries<TTolvPointSeries>())
                                     : static_cast<TTolvSeries*>(chart.AddSeries<TTolvLineSeries>());
    s->SetColor(0x8B0000);
    s->AddXYarray(x, y);
}

void Gesture(benchmark::State& state, const std::string& kind, int n, const std::string& gesture)
{
    TTolvChartCore chart;
    chart.SetBackColor(0xFFFFFF);
    chart.SetSize(kWidth, kHeight);
    Fill(chart, kind, n);
    chart.Draw();
    const TRect plot = chart.PanelRect();
    const int cx = (plot.Left + plot.Right) / 2, cy = (plot.Top + plot.Bottom) / 2;
    // The tools stay out of the view's extents: their moves keep the view.
    auto* band = chart.AddTool<TTolvBandTool>();
    band->AutoScale = false;
    band->XLeft = float(chart.XScreenToValue(cx - 100));
    band->XRight = float(chart.XScreenToValue(cx + 100));
    auto* cursor = chart.AddTool<TTolvHorCursorTool>();
    cursor->AutoScale = false;
    cursor->XValue = float(chart.XScreenToValue(cx - 200));
    chart.Draw();
    int step = 0;
    if (gesture == "full") {
        for (auto _ : state) {
            chart.Draw();
            benchmark::DoNotOptimize(chart.Buffer.constBits());
        }
        return;
    }
    if (gesture == "hover") {
        chart.MouseMove({}, {}, cx, cy);
        for (auto _ : state) {
            chart.MouseMove({}, {}, cx + (++step & 1), cy);
            benchmark::DoNotOptimize(chart.Buffer.constBits());
        }
        return;
    }
    // Press and move past the click threshold; then every step is a frame.
    int x0 = cx, y0 = cy;
    Qt::MouseButton button = Qt::LeftButton;
    if (gesture == "pan") {
        button = Qt::RightButton;
        x0 = plot.Left + 20;
    } else if (gesture == "drag") {
        x0 = chart.XValueToScreen(cursor->XValue);
        chart.MouseMove({}, {}, x0, y0);
    } else {
        x0 = plot.Left + 20;
    }
    chart.MouseDown(button, {}, x0, y0);
    chart.MouseMove(button, {}, x0 + 10, y0 + 10);
    for (auto _ : state) {
        chart.MouseMove(button, {}, x0 + 10 + (++step & 1), y0 + 10);
        benchmark::DoNotOptimize(chart.Buffer.constBits());
    }
    chart.MouseUp(button, {}, x0 + 10, y0 + 10);
}

std::string Name(const char* kind, int n, const char* gesture)
{
    return std::string("Gesture/") + kind + "/" + std::to_string(n) + "/" + gesture;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    for (const char* kind : kKinds)
        for (int n : kSizes)
            for (const char* gesture : kGestures)
                benchmark::RegisterBenchmark(Name(kind, n, gesture).c_str(),
                                             [kind, n, gesture](benchmark::State& s) { Gesture(s, kind, n, gesture); })
                    ->Unit(benchmark::kMillisecond);
    RatioReporter reporter;
    RunBenchmarks(argc, argv, reporter);

    std::printf("\nGesture frames at %dx%d, ms, and as a ratio to a full frame (goal: < 5 ms, flat in points):\n",
                kWidth, kHeight);
    for (const char* kind : kKinds)
        for (int n : kSizes) {
            const double full = reporter.Time(Name(kind, n, "full"));
            std::printf("%-5s %8d points: full %.2f ms", kind, n, full * 1e3);
            for (const char* gesture : kGestures) {
                const double t = reporter.Time(Name(kind, n, gesture));
                if (std::string(gesture) != "full" && t > 0 && full > 0)
                    std::printf("  %s %.2f ms (%.3f)", gesture, t * 1e3, t / full);
            }
            std::printf("\n");
        }
    return 0;
}
