#include "components/ChartDrawing.h"

#include "runtime/GdiDrawing.h"
#include "runtime/Rounding.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr TColor kDarkGrey = 0x696969;

QColor Q(TColor c) { return ColorToQColor(c); }

} // namespace

void AlphaLine(QImage& Bitmap, int x1, int y1, int x2, int y2, TColor Color, int Alpha)
{
    if (Bitmap.depth() != 32 || (x1 != x2 && y1 != y2))
        return;
    const int c[3] = {int((Color >> 16) & 0xFF), int((Color >> 8) & 0xFF), int(Color & 0xFF)}; // b, g, r
    const auto blend = [&](int x, int y) {
        uchar* p = Bitmap.scanLine(y) + 4 * x; // b, g, r, a in memory
        for (int k = 0; k < 3; ++k)
            p[k] = uchar(p[k] + (c[k] - p[k]) * Alpha / 255);
    };
    if (y1 == y2) {
        if (y1 < 0 || y1 >= Bitmap.height())
            return;
        const int from = std::max(std::min(x1, x2), 0), to = std::min(std::max(x1, x2), Bitmap.width() - 1);
        for (int x = from; x <= to; ++x)
            blend(x, y1);
    } else {
        if (x1 < 0 || x1 >= Bitmap.width())
            return;
        const int from = std::max(std::min(y1, y2), 0), to = std::min(std::max(y1, y2), Bitmap.height() - 1);
        for (int y = from; y <= to; ++y)
            blend(x1, y);
    }
}

void DrawBox(QPainter& Canvas, int x, int y, int w, int h, TColor BrushColor, TColor PenColor)
{
    GdiRectangle(Canvas, {x, y, x + w, y + h}, Q(PenColor), QBrush(Q(BrushColor)));
}

void DrawCheckBox(QPainter& Canvas, int x, int y, int size, TCheckState State)
{
    GdiRectangle(Canvas, {x, y, x + size, y + size}, Q(kDarkGrey), QBrush(Qt::white));
    if (State == TCheckState::Checked) {
        const auto at = [&](double fx, double fy) {
            return QPoint(x + RoundToInt(fx * size), y + RoundToInt(fy * size));
        };
        const QPoint tick[] = {at(0.22, 0.52), at(0.42, 0.72), at(0.78, 0.30)};
        Canvas.save();
        Canvas.setRenderHint(QPainter::Antialiasing, false);
        Canvas.setPen(QPen(Qt::black, std::max(size / 6, 2), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        Canvas.drawPolyline(tick, 3);
        Canvas.restore();
    } else if (State == TCheckState::Greyed) {
        const int inset = RoundToInt(size / 4.0);
        GdiFillRect(Canvas, {x + inset, y + inset, x + size - inset, y + size - inset}, Q(kDarkGrey));
    }
}

void TextOutVCentered(QPainter& Canvas, int x, int y, int height, const QString& Text, TColor Color)
{
    Canvas.setPen(Q(Color));
    const int h = GdiTextExtent(Canvas, QStringLiteral("Ag")).height();
    GdiTextOut(Canvas, x, y + (height - h) / 2, Text);
}

void DrawHLine(QPainter& Canvas, int x1, int x2, int y, TColor Color) { GdiLine(Canvas, x1, y, x2, y, Q(Color)); }

void AlphaBlendImage(QImage& Dest, const QImage& Layer, int Alpha)
{
    Alpha = std::clamp(Alpha, 0, 255);
    const int w = std::min(Dest.width(), Layer.width()), h = std::min(Dest.height(), Layer.height());
    for (int y = 0; y < h; ++y) {
        uchar* d = Dest.scanLine(y);
        const uchar* s = Layer.constScanLine(y);
        for (int i = 0; i < 4 * w; ++i) {
            if (i % 4 == 3)
                continue;
            d[i] = uchar((s[i] * Alpha + d[i] * (255 - Alpha) + 127) / 255);
        }
    }
}

QImage MakeCameraGlyph()
{
    static const char* const rows[16] = {
        "################", "#              #", "#    ++++      #", "#  ##########  #",
        "# ############ #", "# #####oo##### #", "# ####o--o#### #", "# ###o----o### #",
        "# ###o----o### #", "# ####o--o#### #", "# #####oo##### #", "# ############ #",
        "#              #", "#              #", "#              #", "################",
    };
    QImage img(16, 16, QImage::Format_RGB32);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            int v = 192;
            switch (rows[y][x]) {
            case '#': v = 64; break;
            case '+': v = 128; break;
            case 'o': v = 32; break;
            case '-': v = 224; break;
            default: break;
            }
            img.setPixel(x, y, qRgb(v, v, v));
        }
    return img;
}

QImage MakeCornerGlyph()
{
    // A ringed disc drawn at twice the size, each 2 x 2 block averaged.
    QImage img(16, 16, QImage::Format_RGB32);
    const auto level = [](int x, int y) {
        const double d = std::hypot(x - 15.5, y - 15.5);
        return d <= 8 ? 160 : (d <= 13 ? 48 : 192);
    };
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const int v = (level(2 * x, 2 * y) + level(2 * x + 1, 2 * y) + level(2 * x, 2 * y + 1) +
                           level(2 * x + 1, 2 * y + 1)) / 4;
            img.setPixel(x, y, qRgb(v, v, v));
        }
    return img;
}
