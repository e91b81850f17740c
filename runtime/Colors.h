#pragma once
// Colours stored as 0x00BBGGRR, and rectangles whose right and bottom edges
// are exclusive.
#include <QColor>
#include <QRect>
#include <cstdint>

using TColor = uint32_t;

inline QRgb ColorToRgb(TColor c)
{
    return qRgb(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}
inline TColor RgbToColor(QRgb rgb)
{
    return static_cast<TColor>(qRed(rgb)) | (static_cast<TColor>(qGreen(rgb)) << 8) |
           (static_cast<TColor>(qBlue(rgb)) << 16);
}
inline QColor ColorToQColor(TColor c) { return QColor(ColorToRgb(c)); }
inline TColor QColorToColor(const QColor& c) { return RgbToColor(c.rgb()); }

struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;

    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    bool Contains(int x, int y) const { return x >= Left && x < Right && y >= Top && y < Bottom; }
    QRect ToQRect() const { return QRect(Left, Top, Width(), Height()); }
    static TRect FromQRect(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }
};
