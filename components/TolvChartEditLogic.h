#pragma once
// The work of the chart editor without its window: what the dialog shows of
// a chart, the changes it makes to the chart (all at once, except the legend,
// which the window applies on Ok), the data grid as a table model that reads
// the series when a cell is shown, the CSV export and the placing of the
// dialog beside the chart. Main thread only, like the chart.
#include "components/TolvChartCore.h"
#include "runtime/NumberText.h"
#include "runtime/Result.h"

#include <QAbstractTableModel>
#include <QByteArray>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

// The colour with its red and blue bytes exchanged, top byte cleared: a
// colour of the chart's colour table (0xAARRGGBB) as a TColor and back.
TColor SwapRedBlue(uint32_t Color);
// A TColor as an opaque 0xFFRRGGBB colour of the colour table.
TAlphaColor ColorToARGB(TColor Color);

// A Double as a text file writes it: 23 characters, a blank or "-", one
// digit, ".", 14 digits, "E", the exponent's sign and 4 digits (" 1.5" is
// " 1.50000000000000E+0000"); "+Inf", "-Inf" and "Nan" right-aligned.
QString TextFileDouble(double x);

// The series' caption without leading and trailing blanks and control
// characters; "Ser" and the index when nothing is left.
QString SeriesGridName(const TTolvSeries& Series, int Index);

// The top-left corner of a dialog of size Form beside a chart whose client
// area is Chart (screen pixels), in the work area Work of the screen: right
// of the chart, else left of it, else at the work area's right edge; moved
// up to stay above its bottom; never beyond the work area's right edge, nor
// left of or above it.
QPoint PlaceBesideChart(const QRect& Chart, QSize Form, const QRect& Work);

// The chart's series as a table: two columns (X and Y) per series, one row
// per point up to the longest series, cells read from the series when shown.
// X cells show the X axis' labels while there are labels. Values are rounded
// to 10^Digits (halves to even) and written in the number format given.
// Refill after the chart's series or their counts change; until then cells
// of points that have gone are empty.
class TTolvChartDataModel : public QAbstractTableModel {
public:
    explicit TTolvChartDataModel(QObject* parent = nullptr);

    // The chart to show (none: an empty table), the rounding and the number
    // format; takes the shape of the table from the chart.
    void Fill(const TTolvChartCore* Chart, int Digits, const TFormatSettings& Format);
    int Digits() const { return fDigits; }
    // Text of a cell.
    QString CellText(int Row, int Column) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QString NumberCell(float Value) const;

    const TTolvChartCore* fChart = nullptr;
    int fDigits = -3;
    TFormatSettings fFormat;
    int fRows = 0, fSeries = 0;
    QStringList fHeaders, fXLabels;
};

// What the dialog shows of a chart when it opens.
struct TTolvChartEditState {
    QStringList SeriesItems; // "Series 0", "Series 1", ...
    int DotSize = 1;
    TColor BackColor = 0;
    TColor MinColor = 0, MaxColor = 0;
    int GammaPosition = 0; // log10(gamma) * 100 within -90..90
    bool ShowLegend = false, ShowGrid = false, XSuperMax = false, YSuperMax = false;
    int DensityStyle = 0; // 0 colour map, 1 contour
    bool DensityEnabled = false;
    // Per axis: whether it has a scale, and its type (-1 without).
    bool ScaleEnabled[2] = {false, false};
    int ScaleType[2] = {-1, -1};
};

class TTolvChartEditLogic {
public:
    // The scale type names in the order of their types.
    static QStringList ScaleTypeNames();
    static constexpr int kMinGammaPosition = -90, kMaxGammaPosition = 90;

    // The chart edited until Forget; the editor changes it, never owns it.
    void Edit(TTolvChartCore& Chart) { fChart = &Chart; }
    void Forget() { fChart = nullptr; }
    TTolvChartCore* Chart() const { return fChart; }
    TTolvChartEditState State() const;

    // Each does nothing without a chart; the chart redraws where the change
    // shows at once.
    void Autoscale();
    void SetSuperMax(TTolvScaleAxis Axis, bool On);
    void SetDensityStyle(int Index);
    // Ignores an index outside the scale types and an axis without a scale.
    void SetScaleType(TTolvScaleAxis Axis, int Index);
    void SetBackColor(TColor Color);
    // The colour bar; the chart shows it at its next drawing.
    void SetMinColor(TColor Color);
    void SetMaxColor(TColor Color);
    void SetGammaPosition(int Position);
    // Draws the colour bar into R.
    void PaintColorBar(QPainter& Canvas, const TRect& R);
    void Preview();
    void SetShowGrid(bool On);
    void SetShowLegend(bool On);
    void SetDotSize(int Size);
    // The series' colour; 0 for no series.
    TColor SeriesColor(int Index) const;
    // Recolours the series and all its points; nothing for no series.
    void SetSeriesColor(int Index, TColor Color);
    void CopyToClipboard();

    // The CSV text of the chart's series: captions, "#,X,Y..." and one row
    // per point up to the longest series, CR LF line ends, Windows-1252.
    // Captions with a comma, a quote or a line break are quoted.
    static QByteArray CsvText(const TTolvChartCore& Chart);
    // The file's proposed name: the chart's caption, with what a file name
    // cannot hold replaced, and ".csv"; "chart.csv" when the caption is blank.
    QString CsvFileName() const;
    // Writes CsvText to FileName, replacing it (written whole or not at all).
    TStatus ExportCsv(const QString& FileName) const;

private:
    void Redraw();

    TTolvChartCore* fChart = nullptr;
};
