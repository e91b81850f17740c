#pragma once
// Tables, grids and report folders of a plate classified by a model: the
// model gives the class names and its report text. Numbers are written with
// the user's locale (its decimal separator and date format).
//
// Failures come back as texts for the user; nothing here shows a message.
#include "platedata/ZentaroClasses.h"
#include "runtime/NumberText.h"
#include "runtime/Result.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <vector>

class QTableView;
class QTableWidget;
class TClassList;

// One row of the colony grid and the colony it shows.
struct TColonyGridRow {
    TSample* Sample = nullptr;
    QStringList Cells;
};

// The 15 captions of the colony grid ("Roundness " with its trailing blank).
const QStringList& ColonyGridHeader();

// The colonies in the order of CreateSortedList (which the plate remembers
// as its last sort), one row of 15 cells each.
std::vector<TColonyGridRow> ColonyGridRows(TPlate& Plate, const TClassList& ClassList, TSortOrder SortOrder,
                                           bool Desc, const TFormatSettings& fs);

// The top row after showing row r of a grid whose top row is top and which
// shows visible rows: r itself when above, r - visible + 1 when below, else
// top unchanged.
int ScrolledTopRow(int r, int top, int visible);

// The colony grid's model: a header row and one row per colony.
class TColonyGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    void SetRows(std::vector<TColonyGridRow> Rows);
    // The colony of a row; null out of range.
    TSample* Sample(int row) const;
    // The row of a colony; -1 when it has none.
    int RowOf(const TSample* Sample) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<TColonyGridRow> fRows;
};

// Fills the view's colony grid (a TColonyGridModel, made for the view when
// it has none). When SelSample has a row, that row becomes the selection and
// is scrolled into view by ScrolledTopRow.
void FillGrid(TPlate& Plate, QTableView& gr, const TClassList& ClassList, TSortOrder SortOrder, bool Desc,
              const TSample* SelSample);

// The text table: model and plate name, the model's report, then the grid
// in the plate's last sort order, header row first, cells separated by TAB.
QString ColonyTableText(TPlate& Plate, const TClassList& ClassList, const TFormatSettings& fs);
TStatus ExportTable(TPlate& Plate, const QString& fname, const TClassList& ClassList);

// "Colonies.txt", "PlateImage.jpg" and "Legend.jpg" in dirname, made when
// missing; "Can not create directory: " + dirname and nothing written when
// it cannot be made.
TStatus WriteReport(TPlate& Plate, const QString& dirname, const TClassList& ClassList);
// The same into the first free "Report01", "Report02", ... of the plate's
// folder; the folder's name comes back.
TResult<QString> WriteReport(TPlate& Plate, const TClassList& ClassList);

// Two columns, ten rows of the plate's metadata, each column as wide as its
// widest text.
void InfoToStringGrid(const TPlate& Plate, QTableWidget* Grid);
