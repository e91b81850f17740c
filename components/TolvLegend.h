#pragma once
// The chart's legend: one row per series with a check box, a colour swatch
// and its caption below an "All" row, placed at the right of the control;
// its hit rows; and the captions of series the user hid, so that a series
// made again under such a caption starts hidden. For a picture (ForCamera)
// it is a compact list of the visible series without check boxes.
#include "runtime/Colors.h"

#include <QSize>
#include <QString>

#include <set>

class QFontMetrics;
class TTolvChartCore;
class TTolvSeriesList;

class TTolvLegend {
public:
    // Row -1 is "All"; -2 is no row.
    static constexpr int kAllRow = -1;
    static constexpr int kNoRow = -2;

    struct TMeasure {
        int Box = 0, RowH = 0, Width = 0;
    };
    // Box side, row height and width for the series' captions.
    static TMeasure Measure(const QFontMetrics& fm, const TTolvSeriesList& Series);

    // Rect and Rows for a legend LW pixels wide whose top is at Top; empty
    // for LW <= 0.
    void Place(int LW, int Top, QSize Buffer, int SeriesCount);
    // Draws into the chart's Legend image and onto its Buffer; nothing
    // without the legend shown, series, room or rows.
    void Draw(TTolvChartCore& Chart) const;
    // The row at a control point; Show is whether the legend is shown.
    int ItemAt(int X, int Y, bool Show, int SeriesCount) const;

    TRect Rect;
    int Box = 0, RowH = 0, Rows = 0;
    std::set<QString> Hidden;
};
