/*
 * Supplies the chart with a colour ramp, number labels with powers of ten, label placement and
 * some plane geometry. TGammaScale computes its colour table when a colour or the gamma changes,
 * and GetColor merely looks up an entry, so the value range may change without a rebuild. Number
 * labels start from NumberText: NumberExtent measures its result, NumberOut draws it, and the
 * placing functions decide from the measured rectangle whether a label fits. The rectangle they
 * return can serve as LastRect for the next label, because a label that comes too close returns
 * the previous rectangle.
 */
#include "components/TolvChartTools.h"

#include "runtime/GdiDrawing.h"
#include "runtime/IniFile.h"
#include "runtime/Rounding.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

namespace {

// H is in degrees from 0 up to 360, or -1 for a colour without hue; S and V run from 0 to 1.
struct THsv {
    double H, S, V;
};

THsv ToHsv(TAlphaColor c)
{
    // Red is in bits 16 to 23 and blue in the lowest byte; alpha is ignored here and handled by
    // Rebuild.
    const double r = ((c >> 16) & 0xFF) / 255.0, g = ((c >> 8) & 0xFF) / 255.0, b = (c & 0xFF) / 255.0;
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn;
    THsv hsv{-1, mx > 0 ? d / mx : 0, mx};
    if (mx == 0 || d == 0)
        return hsv; // grey and black have no hue
    // The strongest channel picks the base angle and the other two shift it by up to 60 degrees.
    // Pure green gives 60 * (0 + 2) = 120. Red 1, green 0 and blue 0.5 give -30, which becomes 330
    // below.
    if (r == mx)
        hsv.H = 60 * ((g - b) / d);
    else if (g == mx)
        hsv.H = 60 * ((b - r) / d + 2);
    else
        hsv.H = 60 * ((r - g) / d + 4);
    if (hsv.H < 0)
        hsv.H += 360;
    return hsv;
}

TAlphaColor FromHsv(double H, double S, double V)
{
    double r = V, g = V, b = V;
    if (S != 0) {
        // k is the sector of 60 degrees and f the position inside it. For H = 120 with S and V at
        // 1, k is 2 and f is 0, so p and u are 0 and the result is pure green.
        const double k = std::floor(H / 60), f = H / 60 - k;
        const double p = V * (1 - S), q = V * (1 - S * f), u = V * (1 - S * (1 - f));
        switch (int(k)) {
        case 0: r = V, g = u, b = p; break;
        case 1: r = q, g = V, b = p; break;
        case 2: r = p, g = V, b = u; break;
        case 3: r = p, g = q, b = V; break;
        case 4: r = u, g = p, b = V; break;
        // Also takes sector -1, reached when a blend starts at the hue -1 of a grey: H = -0.5
        // gives the same colour as 359.5.
        default: r = V, g = p, b = q; break;
        }
    }
    const auto byte = [](double ch) { return TAlphaColor(std::clamp(RoundToInt(ch * 255), 0, 255)); };
    return byte(r) << 16 | byte(g) << 8 | byte(b);
}

} // namespace

TColor ContrastColor(TColor Color)
{
    // TColor has red in the lowest byte, the reverse of TAlphaColor. The weights follow perceived
    // brightness: pure green reaches 0.7152 and gets black, pure red 0.2126 and gets white.
    const double r = Color & 0xFF, g = (Color >> 8) & 0xFF, b = (Color >> 16) & 0xFF;
    return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255 > 0.5 ? 0x000000 : 0xFFFFFF;
}

TGammaScale::TGammaScale() { Rebuild(); }

void TGammaScale::SetGamma(float Value)
{
    fGamma = Value;
    Rebuild();
}

void TGammaScale::SetMinColor(TAlphaColor Value)
{
    fMinColor = Value;
    Rebuild();
}

void TGammaScale::SetMaxColor(TAlphaColor Value)
{
    fMaxColor = Value;
    Rebuild();
}

void TGammaScale::SetMinMaxColors(TAlphaColor aMinColor, TAlphaColor aMaxColor)
{
    fMinColor = aMinColor;
    fMaxColor = aMaxColor;
    Rebuild();
}

// No rebuild is needed, since the table is indexed by relative position and not by value.
void TGammaScale::SetMinMax(double aMin, double aMax)
{
    MinValue = aMin;
    MaxValue = aMax;
}

void TGammaScale::Rebuild()
{
    // Written this way round to catch NaN as well as zero and negative values; the field itself is
    // corrected.
    if (!(fGamma > 0))
        fGamma = 1;
    const THsv lo = ToHsv(fMinColor), hi = ToHsv(fMaxColor);
    const double alo = fMinColor >> 24, ahi = fMaxColor >> 24;
    for (int i = 0; i < Size; ++i) {
        // With a gamma of 2 the middle of the table has t = 0.25, so more of the ramp stays near
        // the minimum colour. Below 1 the effect is reversed.
        const double t = static_cast<float>(std::pow(i / double(Size - 1), double(fGamma)));
        // The hue runs straight from one number to the other and does not wrap: from 350 to 10 it
        // passes through 180, not through 0.
        const TAlphaColor rgb =
            FromHsv(lo.H + t * (hi.H - lo.H), lo.S + t * (hi.S - lo.S), lo.V + t * (hi.V - lo.V));
        const TAlphaColor alpha = TAlphaColor(std::clamp(RoundToInt(alo + t * (ahi - alo)), 0, 255));
        cache[size_t(i)] = alpha << 24 | rgb;
    }
}

TAlphaColor TGammaScale::GetColor(double Value) const
{
    // Equal limits give a factor of 0 and so the first entry. Limits in reverse order work as
    // well, because factor and difference are then both negative.
    const float factor = MaxValue != MinValue ? static_cast<float>((Size - 1) / (MaxValue - MinValue)) : 0.0f;
    const double pos = factor * (Value - MinValue);
    // NaN falls on the first entry, infinities on the ends.
    const int index = std::isnan(pos) ? 0 : RoundToInt(std::clamp(pos, 0.0, double(Size - 1)));
    // Alpha is removed, so callers get plain RGB.
    return cache[size_t(index)] & 0x00FFFFFF;
}

// Overwrites MinValue and MaxValue with pixel positions, so a caller that also maps data must set
// its range again. Using the last pixel as the maximum gives the first and last lines exactly the
// end colours.
void TGammaScale::Draw(const TRect& R, QPainter& Canvas)
{
    if (R.IsEmpty())
        return;
    const auto pen = [](TAlphaColor c) { return QColor(QRgb(c | 0xFF000000)); };
    if (fVert) {
        SetMinMax(R.Top, R.Bottom - 1);
        for (int y = R.Top; y < R.Bottom; ++y)
            GdiLine(Canvas, R.Left, y, R.Right - 1, y, pen(GetColor(y)));
    } else {
        SetMinMax(R.Left, R.Right - 1);
        for (int x = R.Left; x < R.Right; ++x)
            GdiLine(Canvas, x, R.Top, x, R.Bottom - 1, pen(GetColor(x)));
    }
}

// Colours are written as signed integers, so an opaque black, 0xFF000000, is stored as -16777216;
// ReadFromINI casts it back.
void TGammaScale::WriteToINI(TIniFile& Ini, const QString& Section) const
{
    Ini.WriteInteger(Section, QStringLiteral("MinColor"), static_cast<int32_t>(fMinColor));
    Ini.WriteInteger(Section, QStringLiteral("MaxColor"), static_cast<int32_t>(fMaxColor));
    Ini.WriteFloat(Section, QStringLiteral("Gamma"), fGamma);
    Ini.WriteBool(Section, QStringLiteral("Vert"), fVert);
}

void TGammaScale::ReadFromINI(const TIniFile& Ini, const QString& Section)
{
    try {
        fGamma = static_cast<float>(Ini.ReadFloat(Section, QStringLiteral("Gamma"), fGamma));
        fVert = Ini.ReadBool(Section, QStringLiteral("Vert"), fVert);
        fMinColor = static_cast<TAlphaColor>(
            Ini.ReadInteger(Section, QStringLiteral("MinColor"), static_cast<int32_t>(fMinColor)));
        fMaxColor = static_cast<TAlphaColor>(
            Ini.ReadInteger(Section, QStringLiteral("MaxColor"), static_cast<int32_t>(fMaxColor)));
    } catch (const std::exception&) {
        // What was read stays; the rest keeps its value.
    }
    // Outside the try block, so the table matches the fields even after a read that broke off
    // halfway.
    Rebuild();
}

// ------------------------------------------------------------ number text

namespace {

constexpr int kMaxDigits = 17; // all a double holds
constexpr int kMaxPrecision = 100;

// The font of an exponent: three quarters of the size.
QFont ExponentFont(QFont font)
{
    if (font.pixelSize() > 0)
        font.setPixelSize(std::max(1, font.pixelSize() * 3 / 4));
    else
        font.setPointSize(std::max(1, font.pointSize() * 3 / 4));
    return font;
}

const QString kTen = QStringLiteral("10");

} // namespace

// Precision counts significant digits. With 6, 1234.5 gives "1234.50"; with 3, 150000 gives "1.5*"
// and the exponent "5", to which NumberOut adds the 10. Zero or a negative precision gives no
// text.
TNumberText NumberText(double Value, int Precision)
{
    if (Precision <= 0)
        return {};
    if (!std::isfinite(Value))
        return {std::isnan(Value) ? QStringLiteral("NAN") : Value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF"),
                {}};
    Precision = std::min(Precision, kMaxPrecision);
    // "d.ddde+XX", correctly rounded to the digits asked for.
    char buf[64];
    // At most 17 digits are requested, so the buffer is ample; digits beyond them are filled with
    // zeros by the lambda below.
    std::snprintf(buf, sizeof buf, "%.*e", std::min(Precision, kMaxDigits) - 1, std::fabs(Value));
    QString digits;
    const char* p = buf;
    for (; *p && *p != 'e'; ++p)
        if (*p != '.')
            digits += QLatin1Char(*p);
    int e = *p == 'e' ? std::atoi(p + 1) : 0;
    // Zero loses all its digits here, which is how it is recognised below; negative zero therefore
    // gets no sign.
    while (digits.endsWith(QLatin1Char('0')))
        digits.chop(1);
    if (digits.isEmpty())
        e = 0; // zero
    const QString sign = Value < 0 && !digits.isEmpty() ? QStringLiteral("-") : QString();
    const auto digit = [&digits](int i) { return i < digits.size() ? digits[i] : QLatin1Char('0'); };
    // Plain notation covers exponents from -3 to 3, and larger ones while the precision reaches
    // the units digit: 12345 stays plain with 6 digits.
    if (std::abs(e) < 4 || (e > 0 && e < Precision)) {
        QString t = sign;
        // For 0.00123 with 3 digits, e is -3, so two zeros stand before "123". Trailing zeros are
        // not restored on this path.
        if (e < 0)
            return {t + QStringLiteral("0.") + QString(-e - 1, QLatin1Char('0')) + digits, {}};
        for (int i = 0; i <= e; ++i)
            t += digit(i);
        if (e < Precision - 1) {
            t += QLatin1Char('.');
            for (int i = e + 1; i < Precision; ++i)
                t += digit(i);
        }
        return {t, {}};
    }
    QString mantissa = sign + digits.left(1);
    if (Precision > 1 && digits.size() > 1)
        mantissa += QLatin1Char('.') + digits.mid(1);
    mantissa += QLatin1Char('*');
    // A mantissa of exactly 1 is dropped, so 100000 with 3 digits reads as 10 to the power 5. For
    // -100000 the "-1*" remains.
    if (mantissa == QStringLiteral("1*"))
        mantissa.clear();
    return {mantissa, QString::number(e)};
}

// The width adds mantissa, "10" and the smaller exponent. The height is that of the main font
// alone; what the exponent needs above it comes from NumberRise.
QSize NumberExtent(const QFont& Font, const QPaintDevice* Device, double Value, int Precision)
{
    const TNumberText t = NumberText(Value, Precision);
    if (t.Text.isEmpty() && !t.Power())
        return {0, 0};
    const QFontMetrics fm(Font, Device);
    if (!t.Power())
        return {fm.horizontalAdvance(t.Text), fm.height()};
    const QFontMetrics small(ExponentFont(Font), Device);
    return {fm.horizontalAdvance(t.Text) + fm.horizontalAdvance(kTen) + small.horizontalAdvance(t.Exponent),
            fm.height()};
}

QSize NumberExtent(const QPainter& Canvas, double Value, int Precision)
{
    return NumberExtent(Canvas.font(), Canvas.device(), Value, Precision);
}

int ExponentRise(const QFont& Font, const QPaintDevice* Device)
{
    // A quarter of the height of "10".
    return QFontMetrics(Font, Device).height() / 4;
}

int NumberRise(const QFont& Font, const QPaintDevice* Device, double Value, int Precision)
{
    return NumberText(Value, Precision).Power() ? ExponentRise(Font, Device) : 0;
}

void NumberOut(QPainter& Canvas, double Value, int Precision, int X, int Y)
{
    const TNumberText t = NumberText(Value, Precision);
    GdiTextOut(Canvas, X, Y, t.Text);
    if (!t.Power())
        return;
    // Both are measured before the exponent font is set, because the exponent is placed after them
    // in the full-size font.
    const QSize mantissa = GdiTextExtent(Canvas, t.Text), ten = GdiTextExtent(Canvas, kTen);
    const int x = X + mantissa.width();
    GdiTextOut(Canvas, x, Y, kTen);
    const QFont font = Canvas.font();
    Canvas.setFont(ExponentFont(font));
    // Raised by a quarter of the height: with 16 pixels the exponent starts 4 above Y. The
    // caller's font is put back afterwards.
    GdiTextOut(Canvas, x + ten.width(), Y - ExponentRise(font, Canvas.device()), t.Exponent);
    Canvas.setFont(font);
}

// 0 keeps the coordinate as the left or top edge, 1 centres, 2 makes it the right or bottom edge.
// For X = 100 and a width of 30 that is 100, 85 or 70; any other code gives 0.
QPoint AlignedOrigin(int X, int Y, int HAlign, int VAlign, QSize ext)
{
    const int x = HAlign == 0 ? X : HAlign == 1 ? X - ext.width() / 2 : HAlign == 2 ? X - ext.width() : 0;
    const int y = VAlign == 0 ? Y : VAlign == 1 ? Y - ext.height() / 2 : VAlign == 2 ? Y - ext.height() : 0;
    return {x, y};
}

void TextOutAligned(QPainter& Canvas, int X, int Y, int HAlign, int VAlign, const QString& Text)
{
    const QPoint o = AlignedOrigin(X, Y, HAlign, VAlign, GdiTextExtent(Canvas, Text));
    GdiTextOut(Canvas, o.x(), o.y(), Text);
}

namespace {

TRect LabelRect(const QFont& Font, const QPaintDevice* Device, int X, int Y, int HAlign, int VAlign, double Value,
                int Precision)
{
    const QSize ext = NumberExtent(Font, Device, Value, Precision);
    const QPoint o = AlignedOrigin(X, Y, HAlign, VAlign, ext);
    return {o.x(), o.y(), o.x() + ext.width(), o.y() + ext.height()};
}

void ShiftX(TRect& r, int dx)
{
    r.Left += dx;
    r.Right += dx;
}

constexpr int kLabelGap = 8;

} // namespace

// Strict comparisons: rectangles that only share an edge do not meet, and one without width or
// height meets nothing.
bool RectsMeet(const TRect& a, const TRect& b)
{
    return std::max(a.Left, b.Left) < std::min(a.Right, b.Right) &&
           std::max(a.Top, b.Top) < std::min(a.Bottom, b.Bottom);
}

TNumberPlace PlaceHorNumberLabel(const QFont& Font, const QPaintDevice* Device, int X, int Y, int HAlign, int VAlign,
                                 double Value, int Precision, const TRect& ClipRect, const TRect& LastRect,
                                 const TRect& AvoidRect)
{
    TRect r = LabelRect(Font, Device, X, Y, HAlign, VAlign, Value, Precision);
    if (ClipRect.Width() > 0) {
        // The left edge is corrected last, so a label wider than the clip area starts at its left
        // edge and runs over on the right.
        if (r.Right > ClipRect.Right)
            ShiftX(r, ClipRect.Right - r.Right);
        if (r.Left < ClipRect.Left)
            ShiftX(r, ClipRect.Left - r.Left);
    }
    // More than 8 pixels must separate two labels: after one ending at 100, the next must start at
    // 109 or later. A label left out returns LastRect, so the following one is compared with the
    // last one kept.
    if (r.Left - LastRect.Right <= kLabelGap)
        return {LastRect, false};
    // Only the horizontal distance counts here. A label too near AvoidRect is not drawn, yet its
    // own rectangle is returned and still holds its place.
    const bool nearAvoid = AvoidRect.Width() > 0 && r.Left - AvoidRect.Right <= kLabelGap &&
                           AvoidRect.Left - r.Right <= kLabelGap;
    return {r, !nearAvoid};
}

TNumberPlace PlaceVertNumberLabel(const QFont& Font, const QPaintDevice* Device, int X, int Y, int HAlign, int VAlign,
                                  double Value, int Precision, const TRect& LastRect, const TRect& AvoidRect)
{
    const TRect r = LabelRect(Font, Device, X, Y, HAlign, VAlign, Value, Precision);
    // Labels are expected from bottom to top, so each must end at or above the top of the previous
    // one. A LastRect without height means there is none yet.
    if (LastRect.Height() > 0 && r.Bottom > LastRect.Top)
        return {LastRect, false};
    // The label for zero is drawn even where it meets AvoidRect.
    return {r, Value == 0 || !RectsMeet(r, AvoidRect)};
}

TRect HorNumberLabel(QPainter& Canvas, int X, int Y, int HAlign, int VAlign, double Value, int Precision,
                     const TRect& ClipRect, const TRect& LastRect, const TRect& AvoidRect)
{
    const TNumberPlace place = PlaceHorNumberLabel(Canvas.font(), Canvas.device(), X, Y, HAlign, VAlign, Value,
                                                   Precision, ClipRect, LastRect, AvoidRect);
    if (place.Drawn)
        NumberOut(Canvas, Value, Precision, place.Rect.Left, place.Rect.Top);
    return place.Rect;
}

TRect VertNumberLabel(QPainter& Canvas, int X, int Y, int HAlign, int VAlign, double Value, int Precision,
                      const TRect& LastRect, const TRect& AvoidRect)
{
    const TNumberPlace place = PlaceVertNumberLabel(Canvas.font(), Canvas.device(), X, Y, HAlign, VAlign, Value,
                                                    Precision, LastRect, AvoidRect);
    if (place.Drawn)
        NumberOut(Canvas, Value, Precision, place.Rect.Left, place.Rect.Top);
    return place.Rect;
}

// ------------------------------------------------------------ geometry

void CartesianToPolar(double x, double y, double& r, double& theta)
{
    r = std::hypot(x, y);
    theta = std::atan2(y, x);
    // atan2 gives -pi to pi, while theta is wanted from 0 to 2 pi: the point (0, -1) moves from
    // -pi/2 to 3 pi/2.
    if (theta < 0)
        theta += 2 * M_PI;
}

void PolarToCartesian(double r, double theta, double& x, double& y)
{
    x = r * std::cos(theta);
    y = r * std::sin(theta);
}

// Moves R without resizing it. Within bounds from 0 to 100, a rectangle from 90 to 120 goes to 70
// to 100; one larger than the bounds is aligned with their left or top edge.
void FitRectInto(const QRectF& Bounds, QRectF& R)
{
    if (R.width() > Bounds.width())
        R.moveLeft(Bounds.left());
    else if (R.left() < Bounds.left())
        R.moveLeft(Bounds.left());
    else if (R.right() > Bounds.right())
        R.moveRight(Bounds.right());
    if (R.height() > Bounds.height())
        R.moveTop(Bounds.top());
    else if (R.top() < Bounds.top())
        R.moveTop(Bounds.top());
    else if (R.bottom() > Bounds.bottom())
        R.moveBottom(Bounds.bottom());
}

bool PointInPolygon(QPointF P, const TPolygon& Vertices)
{
    // Exactly: QPointF's == is fuzzy.
    for (const QPointF& v : Vertices)
        if (v.x() == P.x() && v.y() == P.y())
            return true;
    bool inside = false;
    const size_t n = Vertices.size();
    // Counts the edges crossed by a ray to the right; an odd number means inside. j starts at the
    // last vertex, which closes the polygon. For an empty one n - 1 wraps around, but the loop
    // does not run.
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const QPointF& a = Vertices[i];
        const QPointF& b = Vertices[j];
        // One end of each edge is included and the other is not, so a vertex shared by two edges
        // on the ray's height is not counted twice. Horizontal edges never pass, which keeps the
        // divisor below from being zero.
        if ((P.y() >= a.y() && b.y() > P.y()) || (P.y() >= b.y() && a.y() > P.y()))
            if ((b.x() - a.x()) * (P.y() - a.y()) / (b.y() - a.y()) + a.x() > P.x())
                inside = !inside;
    }
    return inside;
}
