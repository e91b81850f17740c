/*
 * Backs a chart editor: one part feeds a read-only table with the points of a chart's series, the
 * other reads and changes the chart's settings and writes its points as CSV. State gathers what an
 * editor needs to show, and the setters pass single changes to the chart, some of them redrawing
 * it at once. Both parts work on a chart they do not own, and both accept having none. Colours
 * cross between the chart's byte order and the colour table's ARGB through the two helpers at the
 * top.
 */
#include "components/TolvChartEditLogic.h"

#include "runtime/AnsiCodec.h"
#include "runtime/Rounding.h"
#include "runtime/Utils.h"

#include <QPainter>
#include <QSaveFile>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

// ---------------------------------------------------------------- helpers

TColor SwapRedBlue(uint32_t Color)
{
    // Red and blue trade places, green stays and the top byte is dropped: 0x0000FF becomes
    // 0xFF0000. Applied twice it gives back the low 24 bits, so the same function converts in both
    // directions.
    return ((Color & 0xFF) << 16) | (Color & 0xFF00) | ((Color >> 16) & 0xFF);
}

TAlphaColor ColorToARGB(TColor Color) { return 0xFF000000u | SwapRedBlue(Color); }

QString TextFileDouble(double x)
{
    // The width of a finite number: sign 1, mantissa 16 (one digit, the point, 14 digits), "E" 1,
    // exponent sign 1 and exponent digits 4. So 1.5 gives " 1.50000000000000E+0000", and Nan and
    // the infinities are padded to line up with it.
    constexpr int kWidth = 23;
    if (std::isnan(x))
        return QStringLiteral("Nan").rightJustified(kWidth);
    if (std::isinf(x))
        return (x > 0 ? QStringLiteral("+Inf") : QStringLiteral("-Inf")).rightJustified(kWidth);
    // to_chars is correctly rounded and ignores the C library's locale.
    char buf[40];
    // The sign is left out here because it is put in front later, as a blank for numbers that are
    // not negative; negative zero gets the blank too.
    const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific, 14);
    // to_chars writes no terminating zero, so the text is copied into a string before atoi reads
    // the exponent from it.
    const std::string s(buf, res.ptr); // d.ddddddddddddddde[+-]dd...
    const size_t e = s.find('e');
    const int exponent = std::atoi(s.c_str() + e + 1);
    QString out = QLatin1Char(x < 0 ? '-' : ' ') + QString::fromLatin1(s.c_str(), qsizetype(e)) + QLatin1Char('E') +
                  QLatin1Char(exponent < 0 ? '-' : '+') +
                  QString::number(std::abs(exponent)).rightJustified(4, QLatin1Char('0'));
    return out;
}

QString SeriesGridName(const TTolvSeries& Series, int Index)
{
    const QString& caption = Series.Title();
    qsizetype first = 0, last = caption.size();
    // Control characters are trimmed along with blanks, since everything up to code 32 counts. A
    // caption made only of those ends up empty and falls back to "Ser" and the index.
    while (first < last && caption[first].unicode() <= ' ')
        ++first;
    while (last > first && caption[last - 1].unicode() <= ' ')
        --last;
    const QString name = caption.mid(first, last - first);
    return name.isEmpty() ? QStringLiteral("Ser") + QString::number(Index) : name;
}

// Tries the right side of the chart, then the left, then the right edge of the work area. With a
// work area from 0 to 1920, a chart at 1000 that is 800 wide and a form of 300, the right side
// would end at 2100, so the form goes to 700.
QPoint PlaceBesideChart(const QRect& Chart, QSize Form, const QRect& Work)
{
    const TRect w = TRect::FromQRect(Work);
    int top = Chart.top();
    int left = Chart.left() + Chart.width();
    if (left + Form.width() > w.Right) {
        left = Chart.left() - Form.width();
        if (left < w.Left)
            left = w.Right - Form.width();
    }
    // A chart beyond the right edge would take its modal dialog along.
    left = std::max(std::min(left, w.Right - Form.width()), w.Left);
    if (top + Form.height() > w.Bottom)
        top = w.Bottom - Form.height();
    // The lower bound is applied last, so a form taller than the work area keeps its top edge in
    // view and runs over the bottom.
    top = std::max(top, w.Top);
    return {left, top};
}

// ---------------------------------------------------------------- data model

TTolvChartDataModel::TTolvChartDataModel(QObject* parent) : QAbstractTableModel(parent) {}

// Takes the counts, headers and labels now, but the cells are read from the chart whenever a view
// asks. The chart must therefore outlive its use here, and Fill must be called again when series
// or points are added. A null chart empties the table.
void TTolvChartDataModel::Fill(const TTolvChartCore* Chart, int Digits, const TFormatSettings& Format)
{
    beginResetModel();
    fChart = Chart;
    fDigits = Digits;
    fFormat = Format;
    fHeaders.clear();
    fXLabels.clear();
    fSeries = Chart ? Chart->Series.Count() : 0;
    fRows = Chart ? Chart->Series.MaxCount() : 0;
    if (Chart) {
        for (int i = 0; i < fSeries; ++i) {
            const QString name = SeriesGridName(*Chart->Series[i], i);
            fHeaders << name + QStringLiteral(" X") << name + QStringLiteral(" Y");
        }
        // The labels there are, not the room kept for them.
        fXLabels = Chart->XAxes->XLabelArray();
    }
    endResetModel();
}

QString TTolvChartDataModel::NumberCell(float Value) const
{
    return GeneralFloatText(RoundTo(Value, fDigits), fFormat);
}

QString TTolvChartDataModel::CellText(int Row, int Column) const
{
    // Each series has two columns, X then Y: column 5 is the Y of series 2. The series count is
    // checked against the chart's present one as well, because series may have gone since Fill.
    if (!fChart || Row < 0 || Column < 0 || Column / 2 >= std::min(fSeries, fChart->Series.Count()))
        return {};
    const TTolvSeries& s = *fChart->Series[Column / 2];
    if (Row >= s.Count())
        return {};
    if (Column % 2 == 1)
        return NumberCell(s.YValue(Row));
    // Labels go by row, so they replace the X values of every series; rows past the last label
    // show the number.
    if (Row < fXLabels.size())
        return fXLabels[Row];
    return NumberCell(s.XValue(Row));
}

int TTolvChartDataModel::rowCount(const QModelIndex& parent) const
{
    // One empty row when there are no points, as a grid always has one.
    return parent.isValid() ? 0 : std::max(fRows, 1);
}

int TTolvChartDataModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : std::max(2 * fSeries, 1);
}

QVariant TTolvChartDataModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid())
        return {};
    return CellText(index.row(), index.column());
}

QVariant TTolvChartDataModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    // Rows count from 0, as in the CSV. The placeholder row of an empty table gets no number.
    if (orientation == Qt::Vertical)
        return fRows > 0 ? QString::number(section) : QString();
    return section < fHeaders.size() ? fHeaders[section] : QString();
}

// ---------------------------------------------------------------- editing

QStringList TTolvChartEditLogic::ScaleTypeNames()
{
    QStringList names;
    for (int t = stLin; t <= stBiExp; ++t)
        names << ScaleTypeName(uint8_t(t));
    return names;
}

TTolvChartEditState TTolvChartEditLogic::State() const
{
    TTolvChartEditState st;
    if (!fChart)
        return st;
    const TTolvChartCore& c = *fChart;
    bool density = false;
    for (int i = 0; i < c.Series.Count(); ++i) {
        st.SeriesItems << QStringLiteral("Series ") + QString::number(i);
        density = density || c.Series[i]->IsDensityPlot();
    }
    st.DotSize = c.DotSize();
    st.BackColor = c.BackColor();
    st.MinColor = SwapRedBlue(c.ColorTable.MinColor());
    st.MaxColor = SwapRedBlue(c.ColorTable.MaxColor());
    // A gamma of 0 or less (which the table treats as 1) sits in the middle.
    const double g = c.ColorTable.Gamma();
    // The position is 100 times the decimal logarithm of gamma, so gamma 1 is 0 and gamma 2 is 30.
    // SetGammaPosition goes back by 10^(Position/100), which turns 30 into about 1.995: a gamma
    // read and set again can shift slightly.
    st.GammaPosition = g > 0 && std::isfinite(g) ? std::clamp(RoundToInt(std::log10(g) * 100), kMinGammaPosition,
                                                              kMaxGammaPosition)
                                                 : 0;
    st.ShowLegend = c.ShowLegend();
    st.ShowGrid = c.ShowGrid();
    st.XSuperMax = c.XSuperMax();
    st.YSuperMax = c.YSuperMax();
    st.DensityStyle = c.DensityPlotStyle == dpsContour ? 1 : 0;
    st.DensityEnabled = density;
    for (TTolvScaleAxis axis : {saX, saY}) {
        st.ScaleEnabled[axis] = c.HasScale(axis);
        // -1 stands for an axis without a scale, so no entry of ScaleTypeNames is selected.
        st.ScaleType[axis] = c.HasScale(axis) ? c.Scale(axis).scaletype : -1;
    }
    return st;
}

// Does not test for a chart; the callers do so first.
void TTolvChartEditLogic::Redraw()
{
    fChart->Draw();
    fChart->DoRepaint();
}

void TTolvChartEditLogic::Autoscale()
{
    if (!fChart)
        return;
    fChart->SetXAutoScale(true);
    fChart->SetYAutoScale(true);
    fChart->DoDrawRepaint();
}

void TTolvChartEditLogic::SetSuperMax(TTolvScaleAxis Axis, bool On)
{
    if (!fChart)
        return;
    if (Axis == saX)
        fChart->SetXSuperMax(On);
    else
        fChart->SetYSuperMax(On);
    fChart->DoDrawRepaint();
}

void TTolvChartEditLogic::SetDensityStyle(int Index)
{
    if (!fChart)
        return;
    fChart->DensityPlotStyle = Index == 1 ? dpsContour : dpsColorMap;
    Redraw();
}

void TTolvChartEditLogic::SetScaleType(TTolvScaleAxis Axis, int Index)
{
    // The range is checked before the cast, so an index outside the list never becomes a scale
    // type.
    if (!fChart || !fChart->HasScale(Axis) || Index < stLin || Index > stBiExp)
        return;
    fChart->ChangeScaleType(Axis, TScaleType(Index));
}

void TTolvChartEditLogic::SetBackColor(TColor Color)
{
    if (fChart)
        fChart->SetBackColor(Color);
}

void TTolvChartEditLogic::SetMinColor(TColor Color)
{
    // Only the colour table changes here; Preview draws the chart with it.
    if (fChart)
        fChart->ColorTable.SetMinColor(ColorToARGB(Color));
}

void TTolvChartEditLogic::SetMaxColor(TColor Color)
{
    if (fChart)
        fChart->ColorTable.SetMaxColor(ColorToARGB(Color));
}

void TTolvChartEditLogic::SetGammaPosition(int Position)
{
    if (fChart)
        fChart->ColorTable.SetGamma(float(std::pow(10.0, Position / 100.0)));
}

void TTolvChartEditLogic::PaintColorBar(QPainter& Canvas, const TRect& R)
{
    if (fChart)
        fChart->ColorTable.Draw(R, Canvas);
}

void TTolvChartEditLogic::Preview()
{
    if (fChart)
        Redraw();
}

void TTolvChartEditLogic::SetShowGrid(bool On)
{
    if (fChart)
        fChart->SetShowGrid(On);
}

void TTolvChartEditLogic::SetShowLegend(bool On)
{
    if (fChart)
        fChart->SetShowLegend(On);
}

void TTolvChartEditLogic::SetDotSize(int Size)
{
    if (!fChart)
        return;
    // The chart keeps the size odd and at least 1, so State may report another size than the one
    // passed in.
    fChart->SetDotSize(Size);
    Redraw();
}

TColor TTolvChartEditLogic::SeriesColor(int Index) const
{
    if (!fChart || Index < 0 || Index >= fChart->Series.Count())
        return 0;
    return fChart->Series[Index]->Color();
}

void TTolvChartEditLogic::SetSeriesColor(int Index, TColor Color)
{
    if (!fChart || Index < 0 || Index >= fChart->Series.Count())
        return;
    fChart->Series[Index]->SetColor(Color);
    Redraw();
}

void TTolvChartEditLogic::CopyToClipboard()
{
    if (fChart)
        fChart->CopyToClipboard(1, false);
}

// ---------------------------------------------------------------- CSV

namespace {

QString CsvCaption(const QString& Caption)
{
    if (!Caption.contains(QLatin1Char(',')) && !Caption.contains(QLatin1Char('"')) &&
        !Caption.contains(QLatin1Char('\r')) && !Caption.contains(QLatin1Char('\n')))
        return Caption;
    QString quoted = Caption;
    // Inner quotes are doubled before the outer ones are added, otherwise those would be doubled
    // too: a "b" becomes "a ""b""" only when done in this order.
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

// Two heading lines, then one line per point index up to the longest series. Every series takes
// two cells on each line, so the columns stay aligned.
QByteArray TTolvChartEditLogic::CsvText(const TTolvChartCore& Chart)
{
    const QString crlf = QStringLiteral("\r\n");
    const TTolvSeriesList& series = Chart.Series;
    QString text;
    // The leading comma steps over the index column and the trailing one leaves the cell above Y
    // empty, so the caption stands above X.
    for (const auto& s : series)
        text += QLatin1Char(',') + CsvCaption(s->Title()) + QLatin1Char(',');
    text += crlf + QLatin1Char('#');
    for (int i = 0; i < series.Count(); ++i)
        text += QStringLiteral(",X,Y");
    text += crlf;
    const int rows = series.MaxCount();
    for (int j = 0; j < rows; ++j) {
        text += QString::number(j);
        for (const auto& s : series) {
            // A series that has run out still writes its two commas. With series of 3 and 1
            // points, the line for index 1 ends in ",,".
            if (j < s->Count())
                text += QLatin1Char(',') + TextFileDouble(s->XValue(j)) + QLatin1Char(',') +
                        TextFileDouble(s->YValue(j));
            else
                text += QStringLiteral(",,");
        }
        text += crlf;
    }
    return ToAnsi(text);
}

QString TTolvChartEditLogic::CsvFileName() const
{
    // A caption of nothing would name a hidden file, one the save dialog
    // does not list; a "/" in it would name a folder.
    const QString caption = fChart ? fChart->Caption : QString();
    // Trimming serves only the test for a blank caption; any other caption is passed on with its
    // outer blanks.
    return SafeFileName(caption.trimmed().isEmpty() ? QStringLiteral("chart") : caption, QStringLiteral(".csv"));
}

TStatus TTolvChartEditLogic::ExportCsv(const QString& FileName) const
{
    // Without a chart no file is touched and the result is the same as after a completed export.
    if (!fChart)
        return {};
    const QByteArray bytes = CsvText(*fChart);
    QSaveFile file(FileName);
    // QSaveFile writes to a temporary file and replaces the target only on commit. As commit is
    // reached only after all bytes were accepted, a failed write leaves an existing file as it
    // was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return Failure(QStringLiteral("Cannot write \"%1\": %2").arg(FileName, file.errorString()));
    return {};
}
