#include "runtime/GridUtils.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QPainter>
#include <QStyle>
#include <QTableWidget>

void DrawTextAligned(QPainter& Canvas, const TRect& Rect, const QString& Text, int H, int V)
{
    const QFontMetrics fm(Canvas.font());
    const int tw = fm.horizontalAdvance(Text), th = fm.height();
    int x = Rect.Left, y = Rect.Top;
    if (H == 1)
        x += (Rect.Width() - tw) / 2;
    else if (H == 2)
        x = Rect.Right - tw;
    if (V == 1)
        y += (Rect.Height() - th) / 2;
    else if (V == 2)
        y = Rect.Bottom - th;
    Canvas.save();
    Canvas.setClipRect(Rect.ToQRect(), Qt::IntersectClip);
    Canvas.drawText(x, y + fm.ascent(), Text);
    Canvas.restore();
}

void ClearGridCells(QTableWidget* Grid, int ACol, int ARow)
{
    if (!Grid)
        return;
    const bool updates = Grid->updatesEnabled();
    Grid->setUpdatesEnabled(false);
    for (int r = std::max(ARow, 0); r < Grid->rowCount(); ++r)
        for (int c = std::max(ACol, 0); c < Grid->columnCount(); ++c)
            if (QTableWidgetItem* item = Grid->item(r, c)) {
                item->setText(QString());
                item->setData(Qt::UserRole, QVariant());
            }
    Grid->setUpdatesEnabled(updates);
}

namespace {

// The item delegate leaves this much room on each side of a cell's text.
int CellMargin(const QTableWidget& Grid)
{
    return Grid.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &Grid) + 1;
}

} // namespace

int GridColumnWidth(const QTableWidget& Grid, const QString& Text)
{
    const QFontMetrics fm(Grid.font());
    return fm.horizontalAdvance(Text) + 2 * CellMargin(Grid) + fm.horizontalAdvance(QLatin1Char('0'));
}

void AutoSizeGridColumns(QTableWidget* Grid, int Min, int Max)
{
    if (!Grid)
        return;
    const QFontMetrics fm(Grid->font());
    const int margin = CellMargin(*Grid);
    for (int c = 0; c < Grid->columnCount(); ++c) {
        int w = 0;
        for (int r = 0; r < Grid->rowCount(); ++r)
            if (const QTableWidgetItem* item = Grid->item(r, c))
                w = std::max(w, fm.horizontalAdvance(item->text()));
        w += 2 * margin;
        if (Min > 0 && w < Min)
            w = Min;
        if (Max > 0 && w > Max)
            w = Max;
        w += fm.horizontalAdvance(QLatin1Char('0'));
        if (w <= 0)
            w = Grid->horizontalHeader()->defaultSectionSize();
        Grid->setColumnWidth(c, w);
    }
}
