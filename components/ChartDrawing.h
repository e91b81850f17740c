#pragma once
// Small drawing helpers of the chart: the legend's boxes and check boxes,
// grid lines blended into a bitmap, vertically centred text, the constant
// alpha blend of a translucent series layer, and the two corner glyphs.
// Drawing follows the GDI rules of runtime/GdiDrawing.h.
#include "runtime/Colors.h"
#include "runtime/Rounding.h"

#include <QImage>
#include <QString>

#include <cmath>

class QPainter;

// A horizontal (y1 = y2) or vertical (x1 = x2) line, both ends included,
// clipped to the bitmap, each pixel's colour bytes moved towards Color by
// Alpha/255 (p + (c - p) * Alpha div 255); the fourth byte is kept. Only
// 32-bit images; anything else, and any other line, is left alone.
void AlphaLine(QImage& Bitmap, int x1, int y1, int x2, int y2, TColor Color, int Alpha);
// The rectangle (x, y) - (x + w, y + h): a one-pixel frame in PenColor
// filled with BrushColor.
void DrawBox(QPainter& Canvas, int x, int y, int w, int h, TColor BrushColor, TColor PenColor);
enum class TCheckState { Unchecked, Checked, Greyed };
void DrawCheckBox(QPainter& Canvas, int x, int y, int size, TCheckState State);
// Text with its cell centred on the band y .. y + height (by the height of
// "Ag"), without a background.
void TextOutVCentered(QPainter& Canvas, int x, int y, int height, const QString& Text, TColor Color);
void DrawHLine(QPainter& Canvas, int x1, int x2, int y, TColor Color);
// The whole of Layer over Dest at (0, 0), source over with constant Alpha
// (0..255), rounded; pixels that are equal in both stay as they are.
void AlphaBlendImage(QImage& Dest, const QImage& Layer, int Alpha);

// The whole pixel of many values under one value-to-pixel mapping (Map:
// the chart's TPixelMap), always equal to Map::I, mostly reached by one
// multiplication instead of its division. The product differs from the
// mapping's own arithmetic by a few units in the last place; where it lies
// so near a half pixel that the two could round apart, or outside the range
// where that bound holds (also NaN), the mapping itself decides.
template <typename Map>
class TFastPixelMap {
public:
    explicit TFastPixelMap(const Map& m) : map_(m), scale_(m.Pixels / m.Span), slack_(std::abs(m.Pixels) * kSlack) {}
    int operator()(double v, const THalfEvenRounding& round) const
    {
        if (map_.Flat)
            return map_.Middle;
        const double d = (v - map_.Min) * scale_;
        const double f = map_.Flip ? map_.Pixels - d : d;
        if (std::abs(f) < kTrusted) {
            const double r = round.Nearest(f);
            if (std::abs(f - r) < 0.5 - (std::abs(f) * kSlack + slack_))
                return static_cast<int>(r);
        }
        return map_.I(v, round);
    }

private:
    // The two ways part by less than 10 units in the last place of
    // |pixel| + |Pixels|; the margin is at least 128 of them.
    static constexpr double kSlack = 1.0 / 35184372088832.0;
    static constexpr double kTrusted = 134217728.0; // 2^27, within the mapping's clamp
    Map map_;
    double scale_, slack_;
};

// 16 x 16 grey pictures: a framed camera (top-left corner) and a round
// symbol (bottom-left corner, the corner click).
QImage MakeCameraGlyph();
QImage MakeCornerGlyph();
