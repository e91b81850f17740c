// The analysis windows in a real X window, for analysis_windows.py to drive:
// a chart control with three series (a double click opens its editor), and on
// Ctrl+D the dendrogram-cut dialog over twelve well separated pairs of
// colonies, opened as the clustering opens it, with "ShowD" ticked. The
// program prints what it shows and what the dialog gave back, one fact a
// line, and ends when its window is closed. Ctrl+Q shows a vector in the
// quick view, reusing the window while it exists; Ctrl+Shift+Q in a new one.
#include "analysis/ClusterDialogs.h"
#include "components/TolvChart.h"
#include "components/qview.h"
#include "runtime/Guard.h"
#include "support/Widgets.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeySequence>
#include <QPointer>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>
#include <cstdio>
#include <optional>

namespace {

// The series' colours, which the driver looks for on the screen.
constexpr TColor kPointColor = 0x0000C0; // red
constexpr TColor kLineColor = 0xA00000;  // blue
constexpr TColor kAreaColor = 0x00A000;  // green

void Say(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

void FillChart(TTolvChart& chart)
{
    chart.SetBackColor(0xFFFFFF);
    chart.SetTitle(QStringLiteral("Colonies"));
    chart.SetShowLegend(true);
    auto* area = chart.AddSeries<TTolvAreaSeries>();
    area->SetTitle(QStringLiteral("Background"));
    area->SetColor(kAreaColor);
    auto* points = chart.AddSeries<TTolvPointSeries>();
    points->SetTitle(QStringLiteral("Diameter"));
    points->SetColor(kPointColor);
    points->PointSize = 5;
    auto* line = chart.AddSeries<TTolvLineSeries>();
    line->SetTitle(QStringLiteral("Growth"));
    line->SetColor(kLineColor);
    for (int i = 0; i <= 40; ++i) {
        const float x = static_cast<float>(i) / 4;
        area->AddXY(x, 1 + 0.5f * std::sin(x / 2));
        points->AddXY(x, 4 + std::cos(1.7f * x) + static_cast<float>(i % 3) / 4);
        line->AddXY(x, 8 / (1 + std::exp(5 - x)));
    }
}

// Twelve pairs on a lattice 100 apart; the members of pair k lie 3.5008...
// plus k hundredths apart, so the elbow cuts at the pairs and every merge
// distance has more digits than a cell holds.
TDoubleMatrix TwelvePairs()
{
    TDoubleMatrix rows;
    for (int k = 0; k < 12; ++k) {
        const double x = 100.0 * (k % 4), y = 100.0 * (k / 4);
        rows.push_back({x, y});
        rows.push_back({x + 3.50080123456789 + k / 100.0, y});
    }
    return rows;
}

// Distances falling from 1100: a wide number near the top of the Y axis.
TVector Distances()
{
    TVector v;
    for (int i = 0; i < 40; ++i)
        v.push_back(1100.0 / (1 + 0.25 * i));
    return v;
}

class TAnalysisWindows : public QWidget {
public:
    TAnalysisWindows()
    {
        setWindowTitle(QStringLiteral("Analysis windows"));
        resize(720, 520);
        auto* chart = new TTolvChart(this);
        FillChart(*chart);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(chart);
        auto* cut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+D")), this);
        connect(cut, &QShortcut::activated, this, [this] { Guarded([this] { CutDendrogram(); }); });
        auto* quick = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Q")), this);
        connect(quick, &QShortcut::activated, this, [this] { Guarded([this] { ShowQuickview(false); }); });
        auto* fresh = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+Q")), this);
        connect(fresh, &QShortcut::activated, this, [this] { Guarded([this] { ShowQuickview(true); }); });
        fTree.HGCluster(TwelvePairs());
        int kn = 0;
        fTree.CutAtStep(fTree.CutStep, kn);
        Say(QStringLiteral("dendrogram rows %1 steps %2 cut step %3 clusters %4")
                .arg(fTree.SampleCount)
                .arg(fTree.StepCount())
                .arg(fTree.CutStep)
                .arg(kn));
    }

private:
    void CutDendrogram()
    {
        Child<QCheckBox>(fDialogs.CutForm(), "ShowD")->setChecked(true);
        const std::optional<int> step = fDialogs.ChooseCut(fTree);
        Say(step ? QStringLiteral("cut chosen at step %1").arg(*step) : QStringLiteral("cut cancelled"));
    }

    void ShowQuickview(bool Fresh)
    {
        if (Fresh)
            delete fQuickview.data();
        fQuickview = QuickShowVector(Distances(), QStringLiteral("Distances"), fQuickview);
        Say(QStringLiteral("quick view shown"));
    }

    THgCluster fTree;
    TClusterDialogs fDialogs;
    QPointer<TQuickview> fQuickview;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TAnalysisWindows window;
    window.show();
    Say(QStringLiteral("shown"));
    const int rc = QApplication::exec();
    Say(QStringLiteral("closed"));
    return rc;
}
