#pragma once
// The work of the quick-view window without the window: vectors plotted as
// line or point series on a chart made plain (white, black axes, no legend
// or title), and the caption the window shows. Plots of two arrays go up to
// the shorter one. Main thread only, like the chart.
#include "components/TolvChartCore.h"
#include "runtime/matrices.h"

#include <QString>

constexpr TColor clBlack = 0x000000;
constexpr TColor clBlue = 0xFF0000;

class TQuickviewLogic {
public:
    explicit TQuickviewLogic(TTolvChartCore& Chart);

    const QString& Caption() const { return fCaption; }
    void SetCaption(const QString& Caption) { fCaption = Caption; }

    // A line series of (i, data[i]) in Color; caption "Event #  " and the
    // event number.
    void Showme(const TVector& data, TColor Color, int EventNum);
    // A line series of (X[i], Y[i]); caption as above.
    void Showme(const TVector& X, const TVector& Y, TColor Color, int EventNum);
    // A line series of (X[i], Y[i]) under the caption given.
    void Showme(const TVector& X, const TVector& Y, const QString& aCaption, TColor Color);
    // A red line series of (i, data[i]); the caption stays.
    void Showme(const TIntArray& data);
    // A point series of black dots of size 1 at (X[i], Y[i]); Size is not
    // used.
    void ShowScatter(const TVector& X, const TVector& Y, int Size);
    // Removes every series.
    void Clear();

    static QString EventCaption(int EventNum);

private:
    TTolvSeries& AddLine(TColor Color);
    void Shown();

    TTolvChartCore& fChart;
    QString fCaption = QStringLiteral("Quick View");
};
