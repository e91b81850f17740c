#include "runtime/GridUtils.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QTableWidget>
#include <gtest/gtest.h>

namespace {

TEST(GridUtils, ClearGridCellsFromAColumnAndRow)
{
    QTableWidget grid(3, 3);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            auto* item = new QTableWidgetItem(QStringLiteral("%1%2").arg(r).arg(c));
            item->setData(Qt::UserRole, r * 10 + c);
            grid.setItem(r, c, item);
        }
    ClearGridCells(&grid, 1, 2);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const bool cleared = r >= 2 && c >= 1;
            EXPECT_EQ(grid.item(r, c)->text().isEmpty(), cleared) << r << "," << c;
            EXPECT_EQ(grid.item(r, c)->data(Qt::UserRole).isValid(), !cleared) << r << "," << c;
        }
    EXPECT_TRUE(grid.updatesEnabled());
    ClearGridCells(nullptr, 0, 0);
}

TEST(GridUtils, AutoSizeGridColumnsWithLimits)
{
    QTableWidget grid(2, 3);
    grid.setItem(0, 0, new QTableWidgetItem("a fairly long cell text"));
    grid.setItem(1, 0, new QTableWidgetItem("x"));
    grid.setItem(0, 1, new QTableWidgetItem("short"));
    const QFontMetrics fm(grid.font());
    const int zero = fm.horizontalAdvance('0');

    AutoSizeGridColumns(&grid, 0, 0);
    const int wide = grid.columnWidth(0);
    EXPECT_GT(wide, fm.horizontalAdvance("a fairly long cell text") + zero);
    EXPECT_LT(grid.columnWidth(1), wide);
    EXPECT_GT(grid.columnWidth(2), zero); // an empty column still gets room

    AutoSizeGridColumns(&grid, 0, 40);
    EXPECT_EQ(grid.columnWidth(0), 40 + zero);
    AutoSizeGridColumns(&grid, 300, 0);
    EXPECT_EQ(grid.columnWidth(1), 300 + zero);
}

TEST(GridUtils, DrawTextAlignedPlacesAndClips)
{
    const auto inkColumns = [](int h, int v) {
        QImage img(200, 60, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        p.setPen(Qt::black);
        DrawTextAligned(p, TRect{20, 10, 180, 50}, "WWWW", h, v);
        p.end();
        int minX = 1000, maxX = -1, minY = 1000, maxY = -1;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (qGray(img.pixel(x, y)) < 128) {
                    minX = std::min(minX, x);
                    maxX = std::max(maxX, x);
                    minY = std::min(minY, y);
                    maxY = std::max(maxY, y);
                }
        return std::array<int, 4>{minX, maxX, minY, maxY};
    };
    const auto left = inkColumns(0, 0), centre = inkColumns(1, 1), right = inkColumns(2, 2);
    ASSERT_GE(left[1], 0);
    EXPECT_LT(left[0], 30);
    EXPECT_GT(right[1], 165);
    EXPECT_LE(right[1], 179);
    EXPECT_NEAR((centre[0] + centre[1]) / 2.0, 100, 6);
    EXPECT_LT(left[2], centre[2]);
    EXPECT_LT(centre[2], right[2]);
    EXPECT_LE(right[3], 49);
}

} // namespace
