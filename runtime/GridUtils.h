#pragma once
// Helpers for text grids (QTableWidget: a cell's text is the item text, its
// object the item's Qt::UserRole data) and aligned text drawing.
#include "runtime/Colors.h"

#include <QString>

class QPainter;
class QTableWidget;

// Text clipped to Rect; H: 0 left, 1 centred, 2 right; V: 0 top, 1 centred, 2 bottom.
void DrawTextAligned(QPainter& Canvas, const TRect& Rect, const QString& Text, int H, int V);
// Clears text and object of every cell from column ACol and row ARow to the
// end, in one update; nothing for no grid.
void ClearGridCells(QTableWidget* Grid, int ACol, int ARow);
// Each column as wide as its widest cell text plus the cell margins, raised
// to Min when Min > 0 and cut to Max when Max > 0, plus the width of "0";
// a result of 0 or less gives the default column width.
void AutoSizeGridColumns(QTableWidget* Grid, int Min, int Max);
// The width AutoSizeGridColumns gives, without bounds, a column whose widest
// text is Text.
int GridColumnWidth(const QTableWidget& Grid, const QString& Text);
