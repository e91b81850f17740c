#pragma once
// Drawing by the rules of the Windows GDI over QPainter, for pictures whose
// layout was made for those rules: a rectangle (Left, Top, Right, Bottom)
// covers columns Left..Right-1 and rows Top..Bottom-1; a line leaves out its
// end pixel; text is placed by the top-left corner of its cell (ascent plus
// descent). Shapes are not anti-aliased. Coordinates are device pixels: the
// painter carries no transform.
//
// Only QPainter on the caller's device (a QImage): usable on any thread.
#include "runtime/Colors.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QSize>
#include <QString>

#include <cstdint>

class QImage;
class QPainter;

// Fills r; an empty r fills nothing.
void GdiFillRect(QPainter& p, const TRect& r, const QColor& Color);
// A one-pixel frame of Pen on the outermost pixels of r, the inside filled
// with Brush (Qt::NoBrush leaves it).
void GdiRectangle(QPainter& p, const TRect& r, const QColor& Pen, const QBrush& Brush);
// The ellipse inscribed in r: a stroke of PenWidth pixels centred on the
// ellipse through the middles of r's outermost pixels (a width of 1 or less
// reaches r's sides and no further), the inside filled with Brush; a pixel
// is drawn when its centre lies inside. Symmetric about r's middle.
// Qt::NoBrush gives the outline alone, what an arc from a point back to
// itself draws.
void GdiEllipse(QPainter& p, const TRect& r, const QColor& Pen, int PenWidth, const QBrush& Brush);
// A one-pixel line from (x1, y1) to (x2, y2) without the pixel at (x2, y2).
void GdiLine(QPainter& p, int x1, int y1, int x2, int y2, const QColor& Color);

// Width (advance) and height (ascent plus descent) of s in the painter's font.
QSize GdiTextExtent(const QPainter& p, const QString& s);
// s in the painter's font and pen colour with its cell's top-left corner at
// (x, y); with Background the cell is filled first (opaque text).
void GdiTextOut(QPainter& p, int x, int y, const QString& s, const QColor* Background = nullptr);
// The font a new canvas starts with, at PointSize points on a 96 dpi canvas:
// an em height of PointSize * 96 / 72 pixels, whatever the device.
QFont GdiCanvasFont(int PointSize = 8);

// The same rules straight on the memory of a 32-bit image, for pictures of
// many small shapes (chart series). Coordinates may lie anywhere within
// +/-2^28; what falls outside the image is left out.

// The pixels of GdiLine, column by column: in each column of the line its
// pixels form one run of rows.
class TGdiLineColumns {
public:
    TGdiLineColumns(int x1, int y1, int x2, int y2);
    // The columns holding pixels; none when First() > Last().
    int First() const { return first_; }
    int Last() const { return last_; }
    // The rows yLo..yHi (inclusive) of column x; false where there are none.
    bool Column(int x, int& yLo, int& yHi) const;

private:
    int64_t x1_, y1_, a_, b_;
    int sx_, sy_;
    int64_t imax_;
    int first_, last_;
};

// What GDI's Polygon covers with pen and brush of one colour for the band
// (x1, y1), (x2, y2), (x2, y0), (x1, y0): each column from x1 to x2 is one
// run of rows reaching from the edge to row y0, both included.
class TGdiBandColumns {
public:
    TGdiBandColumns(int x1, int y1, int x2, int y2, int y0);
    int First() const { return first_; }
    int Last() const { return last_; }
    bool Column(int x, int& yLo, int& yHi) const;

private:
    TGdiLineColumns line_;
    int x1_, y1_, x2_, y2_, y0_;
    int first_, last_;
};

// Writes into a Format_RGB32 or Format_ARGB32 image that outlives it.
class TGdiRaster {
public:
    explicit TGdiRaster(QImage& img);
    int Width() const { return w_; }
    int Height() const { return h_; }
    // Rows yLo..yHi (inclusive) of column x.
    void Column(int x, int yLo, int yHi, QRgb c);
    void FillRect(const TRect& r, QRgb c);
    // The pixels of GdiLine.
    void Line(int x1, int y1, int x2, int y2, QRgb c);

private:
    uint32_t* bits_;
    qsizetype stride_;
    int w_, h_;
};
