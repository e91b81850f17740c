#pragma once
// The chart's colour table (TGammaScale): 256 colours interpolated in HSV
// space between a minimum and a maximum colour along a gamma curve, with the
// opacity interpolated alongside; the shape types of tools and vertices; the
// small colour helpers the chart draws with; the number text of axis labels
// and their placement; and the plane geometry of the tools.
#include "runtime/Colors.h"

#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

class QPaintDevice;
class QPainter;
class TIniFile;

// 0xAARRGGBB.
using TAlphaColor = uint32_t;

enum TTolvShapeType : uint8_t { stRectangle, stSquare, stRoundRect, stRoundSquare, stEllipse, stCircle, stCross };

// Black on light colours, white on dark ones (relative luminance above 0.5).
TColor ContrastColor(TColor Color);

class TGammaScale {
public:
    static constexpr int Size = 256;
    using TColorArray = std::array<TAlphaColor, Size>;

    TGammaScale();

    float Gamma() const { return fGamma; }
    void SetGamma(float Value); // 0 or less becomes 1 at the rebuild
    bool Vert() const { return fVert; }
    void SetVert(bool Value) { fVert = Value; }
    TAlphaColor MinColor() const { return fMinColor; }
    void SetMinColor(TAlphaColor Value);
    TAlphaColor MaxColor() const { return fMaxColor; }
    void SetMaxColor(TAlphaColor Value);
    void SetMinMaxColors(TAlphaColor aMinColor, TAlphaColor aMaxColor);
    void SetMinMax(double aMin, double aMax);
    const TColorArray& Table() const { return cache; }

    // The table entry of Value over MinValue..MaxValue, its alpha cleared.
    TAlphaColor GetColor(double Value) const;
    // The table as a bar filling R (right and bottom exclusive) by the
    // drawing rules of lines: the last column (row) of the bar stays as it
    // was. The value range becomes R's rows (Vert) or columns.
    void Draw(const TRect& R, QPainter& Canvas);

    // Keys "MinColor", "MaxColor" (signed 32-bit), "Gamma", "Vert".
    void WriteToINI(TIniFile& Ini, const QString& Section) const;
    // Each key with the current value as default; a value that cannot be
    // read ends the reading. The table is rebuilt in any case.
    void ReadFromINI(const TIniFile& Ini, const QString& Section);

    double MaxValue = 255;
    double MinValue = 0;

private:
    void Rebuild();

    float fGamma = 1;
    bool fVert = false;
    TAlphaColor fMaxColor = 0xFFFF0000;
    TAlphaColor fMinColor = 0xFF0000FF;
    TColorArray cache{};
};

// ------------------------------------------------------------ number text

// An axis number with Precision significant digits (correctly rounded).
// Fixed notation when the decimal exponent e of the first digit lies in
// -3..3 or 0 < e < Precision: 2.5 reads "2.50" with Precision 3, 0.0123
// "0.0123", 1200 "1200". Otherwise a mantissa ("1.5*", left out when it is
// "1*") before "10" with e raised: 123456 with Precision 2 is "1.2*" 10^5.
struct TNumberText {
    QString Text;     // the fixed text, or the mantissa
    QString Exponent; // empty in fixed notation
    bool Power() const { return !Exponent.isEmpty(); }
};
// Precision <= 0 gives nothing.
TNumberText NumberText(double Value, int Precision);
// Draws the number with its cell's top-left corner at (X, Y) in the
// painter's font and pen; the exponent in 3/4 of the font size, right after
// "10" and raised by a quarter of its height.
void NumberOut(QPainter& Canvas, double Value, int Precision, int X, int Y);
// The size NumberOut covers: for a power the widths together and the height
// of "10".
QSize NumberExtent(const QFont& Font, const QPaintDevice* Device, double Value, int Precision);
QSize NumberExtent(const QPainter& Canvas, double Value, int Precision);
// How far above its cell NumberOut draws a power's exponent.
int ExponentRise(const QFont& Font, const QPaintDevice* Device);
// How far above that cell NumberOut draws: ExponentRise for a power, 0 in
// fixed notation.
int NumberRise(const QFont& Font, const QPaintDevice* Device, double Value, int Precision);

// The top-left corner of a cell of size ext anchored at (X, Y): HAlign 0
// left, 1 centre, 2 right (any other: x = 0); VAlign 0 top, 1 centre,
// 2 bottom (any other: y = 0).
QPoint AlignedOrigin(int X, int Y, int HAlign, int VAlign, QSize ext);
void TextOutAligned(QPainter& Canvas, int X, int Y, int HAlign, int VAlign, const QString& Text);

// Rectangles with right and bottom edges excluded share a pixel.
bool RectsMeet(const TRect& a, const TRect& b);

// Where HorNumberLabel or VertNumberLabel puts a number (LastRect when it
// skips it) and whether it draws it there; measured in Font on Device.
struct TNumberPlace {
    TRect Rect;
    bool Drawn = false;
};
TNumberPlace PlaceHorNumberLabel(const QFont& Font, const QPaintDevice* Device, int X, int Y, int HAlign, int VAlign,
                                 double Value, int Precision, const TRect& ClipRect, const TRect& LastRect,
                                 const TRect& AvoidRect);
TNumberPlace PlaceVertNumberLabel(const QFont& Font, const QPaintDevice* Device, int X, int Y, int HAlign, int VAlign,
                                  double Value, int Precision, const TRect& LastRect, const TRect& AvoidRect);

// One number of a horizontal axis, anchored as TextOutAligned. Moved inside
// ClipRect when that has a width; skipped (result LastRect) when it starts
// 8 pixels or less right of LastRect; not drawn, but placed, within 8
// pixels of AvoidRect when that has a width. Result: its rectangle.
TRect HorNumberLabel(QPainter& Canvas, int X, int Y, int HAlign, int VAlign, double Value, int Precision,
                     const TRect& ClipRect, const TRect& LastRect, const TRect& AvoidRect);
// One number of a vertical axis: skipped (result LastRect) when LastRect has
// a height and the label's bottom is not above LastRect's top; drawn when
// its value is 0 or it misses AvoidRect. Result: its rectangle.
TRect VertNumberLabel(QPainter& Canvas, int X, int Y, int HAlign, int VAlign, double Value, int Precision,
                      const TRect& LastRect, const TRect& AvoidRect);

// ------------------------------------------------------------ geometry

using TPolygon = std::vector<QPointF>;

// r and the angle in [0, 2 pi).
void CartesianToPolar(double x, double y, double& r, double& theta);
void PolarToCartesian(double r, double theta, double& x, double& y);
// Per axis: R wider than Bounds gets Bounds' left edge; else R is shifted
// right to start at Bounds' left, or left to end at its right.
void FitRectInto(const QRectF& Bounds, QRectF& R);
// A point equal to a vertex is inside; else the even-odd rule, a point on a
// left edge in, on a right edge out.
bool PointInPolygon(QPointF P, const TPolygon& Vertices);
