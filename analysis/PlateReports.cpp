#include "analysis/PlateReports.h"

#include "analysis/ZentaroClasses.h"
#include "platedata/PlateExport.h"
#include "platedata/UTolvBitmap.h"
#include "runtime/Exception.h"
#include "runtime/GridUtils.h"
#include "runtime/Rounding.h"
#include "runtime/Utils.h"

#include <QDir>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QTableView>
#include <QTableWidget>

#include <algorithm>

namespace {

const QString kCrLf = QStringLiteral("\r\n");

QString General(double x, int Digit, const TFormatSettings& fs) { return GeneralFloatText(RoundTo(x, Digit), fs); }

// "%8.2f": two decimals, padded with blanks to 8 characters.
QString Fixed8_2(double x, const TFormatSettings& fs) { return FixedText(x, 2, fs).rightJustified(8, QLatin1Char(' ')); }

QStringList ColonyCells(const TSample& s, const TClassList& ClassList, const TFormatSettings& fs)
{
    const TSampleCoords& c = s.xydr;
    return {QString::number(c.ind + 1),
            s.NNClass.isEmpty() ? ClassList.NameOfClass(s.ClassN) : s.NNClass,
            FixedText(s.probability, 2, fs),
            FixedText(c.X, 2, fs),
            FixedText(c.Y, 2, fs),
            FixedText(c.D, 2, fs),
            FixedText(c.R, 2, fs),
            QString::number(s.CenterX),
            QString::number(s.CenterY),
            Fixed8_2(s.Exposure * 1000, fs),
            General(s.hdrminexposure() * 1000, -2, fs),
            General(s.hdrmaxexposure() * 1000, -2, fs),
            General(s.decades(), -2, fs),
            QString::number(s.Zoom),
            General(s.mygoodness, -4, fs)};
}

QString Failed(const std::exception& e) { return QString::fromLocal8Bit(e.what()); }

} // namespace

const QStringList& ColonyGridHeader()
{
    static const QStringList header{QStringLiteral("Number"),       QStringLiteral("Class"),
                                    QStringLiteral("Prob"),         QStringLiteral("X"),
                                    QStringLiteral("Y"),            QStringLiteral("Diameter"),
                                    QStringLiteral("Roundness "),   QStringLiteral("Center X"),
                                    QStringLiteral("Center Y"),     QStringLiteral("Exposure(mS)"),
                                    QStringLiteral("HDRmin(mS)"),   QStringLiteral("HDRmax(mS)"),
                                    QStringLiteral("HDRdecades"),   QStringLiteral("Zoom"),
                                    QStringLiteral("Mygoodness")};
    return header;
}

std::vector<TColonyGridRow> ColonyGridRows(TPlate& Plate, const TClassList& ClassList, TSortOrder SortOrder,
                                           bool Desc, const TFormatSettings& fs)
{
    std::vector<TColonyGridRow> rows;
    for (TSample* s : Plate.CreateSortedList(SortOrder, Desc))
        rows.push_back({s, ColonyCells(*s, ClassList, fs)});
    return rows;
}

int ScrolledTopRow(int r, int top, int visible)
{
    if (r < top)
        return r;
    if (r > top + visible - 1)
        return r - visible + 1;
    return top;
}

// ------------------------------------------------------------ grid model

void TColonyGridModel::SetRows(std::vector<TColonyGridRow> Rows)
{
    beginResetModel();
    fRows = std::move(Rows);
    endResetModel();
}

TSample* TColonyGridModel::Sample(int row) const
{
    return row >= 0 && size_t(row) < fRows.size() ? fRows[size_t(row)].Sample : nullptr;
}

int TColonyGridModel::RowOf(const TSample* Sample) const
{
    if (!Sample)
        return -1;
    const auto it = std::find_if(fRows.begin(), fRows.end(), [&](const TColonyGridRow& r) { return r.Sample == Sample; });
    return it == fRows.end() ? -1 : int(it - fRows.begin());
}

int TColonyGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(fRows.size()); }

int TColonyGridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(ColonyGridHeader().size());
}

QVariant TColonyGridModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || size_t(index.row()) >= fRows.size())
        return {};
    return fRows[size_t(index.row())].Cells.value(index.column());
}

QVariant TColonyGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return QAbstractTableModel::headerData(section, orientation, role);
    return ColonyGridHeader().value(section);
}

void FillGrid(TPlate& Plate, QTableView& gr, const TClassList& ClassList, TSortOrder SortOrder, bool Desc,
              const TSample* SelSample)
{
    auto* model = qobject_cast<TColonyGridModel*>(gr.model());
    if (!model) {
        model = new TColonyGridModel(&gr); // owned by the view
        gr.setModel(model);
    }
    model->SetRows(ColonyGridRows(Plate, ClassList, SortOrder, Desc, TFormatSettings::User()));
    const int r = model->RowOf(SelSample);
    if (r < 0)
        return;
    // Rows scroll one at a time, so the scroll bar's value is the top row;
    // it is taken before the view scrolls to its new current row itself.
    gr.setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    QScrollBar* bar = gr.verticalScrollBar();
    const int top = bar->value();
    gr.setSelectionBehavior(QAbstractItemView::SelectRows);
    gr.selectionModel()->setCurrentIndex(model->index(r, 0),
                                         QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const int rowHeight = std::max(gr.verticalHeader()->defaultSectionSize(), 1);
    const int visible = std::max(gr.viewport()->height() / rowHeight, 1);
    bar->setValue(ScrolledTopRow(r, top, visible));
}

// ------------------------------------------------------------ files

QString ColonyTableText(TPlate& Plate, const TClassList& ClassList, const TFormatSettings& fs)
{
    QStringList lines{QStringLiteral("Model Name : ") + ClassList.LastName,
                      QStringLiteral("Plate Name : ") + Plate.Path(), QString()};
    lines += ClassList.Report();
    lines += QString();
    lines += ColonyGridHeader().join(QLatin1Char('\t'));
    for (const TColonyGridRow& row : ColonyGridRows(Plate, ClassList, Plate.LastSortOrder, Plate.LastSortDesc, fs))
        lines += row.Cells.join(QLatin1Char('\t'));
    return lines.join(kCrLf) + kCrLf;
}

TStatus ExportTable(TPlate& Plate, const QString& fname, const TClassList& ClassList)
{
    try {
        WriteTextFile(fname, ColonyTableText(Plate, ClassList, TFormatSettings::User()));
        return {};
    } catch (const std::exception& e) {
        return Failure(Failed(e));
    }
}

TStatus WriteReport(TPlate& Plate, const QString& dirname, const TClassList& ClassList)
{
    if (!QDir().mkpath(dirname))
        return Failure(QStringLiteral("Can not create directory: ") + dirname);
    const QString dir = TrimWithBackslash(dirname);
    if (const TStatus table = ExportTable(Plate, dir + QStringLiteral("Colonies.txt"), ClassList); !table)
        return table;
    for (const auto& [image, name] : {std::pair{Plate.PlateAndColonies(true, false, false), "PlateImage.jpg"},
                                      std::pair{Plate.Legend(), "Legend.jpg"}}) {
        const QString file = dir + QLatin1String(name);
        if (!image.isNull() && !SaveBitmapAsJpeg(image, file))
            return Failure(QStringLiteral("Cannot write file \"%1\"").arg(file));
    }
    return {};
}

TResult<QString> WriteReport(TPlate& Plate, const TClassList& ClassList)
{
    const QString dirname = NextFreeFolderName(Plate.Path(), QStringLiteral("Report"), QString(), 2);
    if (dirname.isEmpty())
        return Failure(QStringLiteral("Can not create directory: ") + TrimWithBackslash(Plate.Path()) +
                       QStringLiteral("Report"));
    if (const TStatus written = WriteReport(Plate, dirname, ClassList); !written)
        return Failure(written.Error());
    return dirname;
}

void InfoToStringGrid(const TPlate& Plate, QTableWidget* Grid)
{
    if (!Grid)
        return;
    const TFormatSettings fs = TFormatSettings::User();
    const std::pair<const char*, QString> rows[] = {
        {"Plate Name", Plate.PlateName},
        {"Experiment", Plate.Experiment},
        {"Date Time", DateTimeText(Plate.DateTime)},
        {"Incubation", IncubationText(int(Plate.IncubationTime))},
        {"Device ID", QString::number(Plate.DeviceID)},
        {"Doer", Plate.UserName},
        {"Lab", Plate.Lab},
        {"Media", Plate.Media},
        {"Source", Plate.Source},
        {"DPM", GeneralFloatText(Plate.DPM, fs)},
    };
    Grid->setColumnCount(2);
    Grid->setRowCount(int(std::size(rows)));
    for (int r = 0; r < int(std::size(rows)); ++r) {
        Grid->setItem(r, 0, new QTableWidgetItem(QLatin1String(rows[r].first)));
        Grid->setItem(r, 1, new QTableWidgetItem(rows[r].second));
    }
    AutoSizeGridColumns(Grid, 0, 0);
}
