// Full chart frames of point, line and area series of 1e4, 1e5 and 1e6
// points, 800 x 600 pixels, against QCustomPlot rendering the same data
// offscreen in the same run (toPixmap: layout, axes and graph, without
// antialiasing; its graphs use their adaptive sampling). Ours is a Draw of
// the chart core: automatic scaling, series and tool layers and glyphs, the
// axes restored from their cache as on every frame whose view is unchanged.
// Prints each figure as a ratio. QCustomPlot comes from
// bench/install-peers.sh; without it this program is not built.
#include "components/TolvChartCore.h"

#include "BenchSupport.h"
#include <benchmark/benchmark.h>

#include <QApplication>
#include <qcustomplot.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 800, kHeight = 600;
const char* const kKinds[] = {"point", "line", "area"};
const int kSizes[] = {10000, 100000, 1000000};

struct TData {
    QVector<double> x, y;
};

// Points: a scattered cloud; lines and areas: a walk along x.
TData MakeData(const std::string& kind, int n)
{
    TData d;
    d.x.resize(n);
    d.y.resize(n);
    std::mt19937 gen(static_cast<uint32_t>(n));
    std::normal_distribution<double> g(0, 1);
    double walk = 50;
    for (int i = 0; i < n; ++i) {
        if (kind == "point") {
            d.x[i] = g(gen) * 100;
            d.y[i] = g(gen) * 30 + d.x[i] * 0.2;
        } else {
            walk += g(gen);
            d.x[i] = i;
            d.y[i] = kind == "area" ? std::abs(walk) + 1 : walk;
        }
    }
    return d;
}

void OursFrame(benchmark::State& state, const std::string& kind, int n)
{
    const TData d = MakeData(kind, n);
    TTolvChartCore chart;
    chart.SetBackColor(0xFFFFFF);
    chart.SetSize(kWidth, kHeight);
    TTolvSeries* s = kind == "point" ? static_cast<TTolvSeries*>(chart.AddSeries<TTolvPointSeries>())
                     : kind == "line" ? static_cast<TTolvSeries*>(chart.AddSeries<TTolvLineSeries>())
                                      : static_cast<TTolvSeries*>(chart.AddSeries<TTolvAreaSeries>());
    s->SetColor(0x8B0000);
    s->AddXYarray(TVector(d.x.begin(), d.x.end()), TVector(d.y.begin(), d.y.end()));
    chart.Draw();
    for (auto _ : state) {
        chart.Draw();
        benchmark::DoNotOptimize(chart.Buffer.constBits());
    }
}

void PeerFrame(benchmark::State& state, const std::string& kind, int n)
{
    const TData d = MakeData(kind, n);
    QCustomPlot plot;
    plot.resize(kWidth, kHeight);
    plot.setNotAntialiasedElements(QCP::aeAll);
    QCPGraph* g = plot.addGraph();
    g->setData(d.x, d.y);
    g->setPen(QPen(QColor(0, 0, 0x8B)));
    if (kind == "point") {
        g->setLineStyle(QCPGraph::lsNone);
        g->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssSquare, QColor(0, 0, 0x8B), QColor(0, 0, 0x8B), 2));
    } else if (kind == "area") {
        g->setBrush(QColor(0, 0, 0x8B));
    }
    plot.rescaleAxes();
    for (auto _ : state) {
        QPixmap frame = plot.toPixmap(kWidth, kHeight);
        benchmark::DoNotOptimize(frame.cacheKey());
    }
}

std::string Name(const char* kind, int n, const char* who)
{
    return std::string("Frame/") + kind + "/" + std::to_string(n) + "/" + who;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    for (const char* kind : kKinds)
        for (int n : kSizes) {
            benchmark::RegisterBenchmark(Name(kind, n, "ours").c_str(),
                                         [kind, n](benchmark::State& s) { OursFrame(s, kind, n); })
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(Name(kind, n, "qcustomplot").c_str(),
                                         [kind, n](benchmark::State& s) { PeerFrame(s, kind, n); })
                ->Unit(benchmark::kMillisecond);
        }
    RatioReporter reporter;
    RunBenchmarks(argc, argv, reporter);

    std::printf("\nFull %dx%d frames, ours / QCustomPlot (below 1: ours is faster; goal for 1e6 points: <= 2):\n",
                kWidth, kHeight);
    for (const char* kind : kKinds)
        for (int n : kSizes) {
            const double ours = reporter.Time(Name(kind, n, "ours")), peer = reporter.Time(Name(kind, n, "qcustomplot"));
            if (ours > 0 && peer > 0)
                std::printf("%-5s %8d points: %.3f (%.2f ms / %.2f ms)\n", kind, n, ours / peer, ours * 1e3,
                            peer * 1e3);
        }
    return 0;
}
