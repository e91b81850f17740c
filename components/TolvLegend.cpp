/*
 * Sizes, places, paints and hit-tests the chart's legend. Measure only returns its numbers; Box
 * and RowH must be stored before Place, which reads RowH to decide how many rows fit. Draw and
 * ItemAt then work from the same Rect, RowH and Rows, so the vertical offsets in all three have to
 * change together.
 */
#include "components/TolvLegend.h"

#include "components/ChartDrawing.h"
#include "components/TolvChartCore.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr TColor kFrame = 0xA9A9A9;
constexpr TColor kSwatchFrame = 0x696969;
constexpr TColor kHiddenText = 0x808080;
constexpr TColor kBlack = 0x000000;
// The "All" row, the line below it and the gap: series rows start here.
constexpr int kAllBand = 9;

} // namespace

TTolvLegend::TMeasure TTolvLegend::Measure(const QFontMetrics& fm, const TTolvSeriesList& Series)
{
    TMeasure m;
    const int h = fm.height();
    // A font height of 16 gives a box of 12 and rows of 18; heights below 12 get the smallest box,
    // 9.
    m.Box = 3 * h > 35 ? 3 * h / 4 : 9;
    m.RowH = std::max(m.Box, h) + 2;
    int w = fm.horizontalAdvance(QStringLiteral("All")) + m.Box + 4;
    for (const auto& s : Series)
        w = std::max(w, fm.horizontalAdvance(s->Title()) + 2 * m.Box + 8);
    m.Width = w + 8;
    return m;
}

void TTolvLegend::Place(int LW, int Top, QSize Buffer, int SeriesCount)
{
    Rows = 0;
    if (LW <= 0) {
        Rect = TRect();
        return;
    }
    // The 18 is the 13 pixels of fixed height added below plus a gap of 5 under the legend. With
    // Top 10, RowH 18 and a buffer 200 high, 154 pixels remain, enough for 8 rows.
    const int avail = Buffer.height() - Top - RowH - 18;
    if (avail > 0 && RowH > 0)
        Rows = std::min(SeriesCount, avail / RowH);
    Rect = {Buffer.width() - LW - 5, Top, Buffer.width() - 5, Top + RowH + Rows * RowH + 13};
}

void TTolvLegend::Draw(TTolvChartCore& Chart) const
{
    const TTolvSeriesList& series = Chart.Series;
    if (!Chart.ShowLegend() || series.Empty() || Rect.Width() <= 0 || Rect.Height() <= 0 || RowH <= 0 ||
        Chart.Buffer.isNull())
        return;
    const int W = Rect.Width();
    int H = Rect.Height();
    int rows;
    if (Chart.ForCamera) {
        // Without an "All" row that space holds series too: a Rect 175 high with RowH 18 takes 9
        // rows where Place counted 8.
        rows = std::min(Chart.VisibleSeriesCount(), (H - 8) / RowH);
        if (rows < 1)
            return;
        H = rows * RowH + 8;
    } else {
        // Rows dates from the last Place; the cap keeps series[i] in range if the list has shrunk
        // since.
        rows = std::min(Rows, series.Count());
    }
    QImage& img = Chart.Legend;
    img = QImage(W, H, QImage::Format_RGB32);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        p.setFont(Chart.Font);
        DrawBox(p, 0, 0, W, H, 0xFFFFFF, kFrame);
        int y = 4;
        const int x0 = Box + 8;
        const int boxTop = (RowH - Box) / 2;
        if (Chart.ForCamera) {
            int drawn = 0;
            for (const auto& s : series) {
                if (drawn == rows)
                    break;
                if (!s->Visible)
                    continue;
                DrawBox(p, 4, y + boxTop, Box, Box, s->Color(), kSwatchFrame);
                TextOutVCentered(p, x0, y, RowH, s->Title(), kBlack);
                y += RowH;
                ++drawn;
            }
        } else {
            const int visible = Chart.VisibleSeriesCount();
            const TCheckState all = visible == series.Count() ? TCheckState::Checked
                                    : visible > 0             ? TCheckState::Greyed
                                                              : TCheckState::Unchecked;
            DrawCheckBox(p, 4, y + boxTop, Box, all);
            TextOutVCentered(p, x0, y, RowH, QStringLiteral("All"), kBlack);
            y += RowH;
            DrawHLine(p, 4, W - 4, y + 2, kFrame);
            y += 5;
            for (int i = 0; i < rows; ++i) {
                const TTolvSeries& s = *series[i];
                DrawCheckBox(p, 4, y + boxTop, Box, s.Visible ? TCheckState::Checked : TCheckState::Unchecked);
                DrawBox(p, x0, y + boxTop, Box, Box, s.Color(), kSwatchFrame);
                TextOutVCentered(p, x0 + Box + 4, y, RowH, s.Title(), s.Visible ? kBlack : kHiddenText);
                y += RowH;
            }
        }
    }
    QPainter b(&Chart.Buffer);
    b.drawImage(Rect.Left, Rect.Top, img);
}

int TTolvLegend::ItemAt(int X, int Y, bool Show, int SeriesCount) const
{
    if (!Show || SeriesCount == 0 || RowH <= 0 || !Rect.Contains(X, Y))
        return kNoRow;
    const int D = Y - Rect.Top;
    if (D < RowH + kAllBand - 2.5)
        return kAllRow;
    if (Rows == 0)
        return kNoRow;
    // The two pixels just above the first row give -1 and the bottom margin can give Rows; the
    // clamp assigns them to the nearest row. It needs Rows of at least 1, hence the check before
    // it.
    const int row = std::clamp(int(std::floor(double(D - RowH - kAllBand) / RowH)), 0, Rows - 1);
    return row < SeriesCount ? row : kNoRow;
}
