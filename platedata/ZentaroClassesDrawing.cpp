// Plate pictures: the screen conversions, the colony circles with their
// numbers and legend, the report pictures and the legend picture.
#include "platedata/ZentaroClasses.h"

#include "runtime/ColourSets.h"
#include "runtime/GdiDrawing.h"
#include "runtime/Rounding.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>

namespace {

// Reports show the photograph and the circles this many times enlarged,
// with the font this many times its size.
constexpr int kReportScale = 4;
constexpr int kReportFontFactor = 4;
constexpr int kCanvasFontPoints = 8;
constexpr TColor kNoClassColor = 0x0000FF;
constexpr TColor kHighlightColor = 0x00FFFF;
// Windows' tooltip background, for when there is no application palette.
constexpr TColor kInfoBkDefault = 0xE1FFFF;

// Round(n / d), halves to even, exactly; d is not 0.
int64_t DivRoundHalfEven(__int128 n, __int128 d)
{
    if (d < 0) {
        n = -n;
        d = -d;
    }
    __int128 q = n / d, r = n % d;
    if (r < 0) {
        --q;
        r += d;
    }
    if (2 * r > d || (2 * r == d && (q & 1) != 0))
        ++q;
    return static_cast<int64_t>(q);
}

// Offset + Round(Value * Num / Den) in 64 bits; 0 when Den is 0.
int ScaleToInt(int64_t Offset, int64_t Value, int64_t Num, int64_t Den)
{
    if (Den == 0)
        return 0;
    return static_cast<int>(Offset + DivRoundHalfEven(static_cast<__int128>(Value) * Num, Den));
}

// Screen pixels along one side of the display rectangle, its last one counted.
int64_t Span(int First, int Last) { return int64_t(Last) - First + 1; }

// First + v * Span / Size; 0 for an image side of 0 (or no image).
double ImageToScreen(double v, int First, int Last, int Size)
{
    return Size == 0 ? 0 : First + v * double(Span(First, Last)) / Size;
}

// The system's tooltip background (clInfoBk).
QColor InfoBackground()
{
    if (qGuiApp)
        return QGuiApplication::palette().color(QPalette::ToolTipBase);
    return ColorToQColor(kInfoBkDefault);
}

QImage FilledImage(int w, int h, const QColor& c)
{
    if (w <= 0 || h <= 0)
        return QImage();
    QImage img(w, h, QImage::Format_RGB32);
    if (!img.isNull())
        img.fill(c);
    return img;
}

// QPainter draws no colours on palette, grey or one-bit pictures: those become 32-bit.
void MakePaintable(QImage& b)
{
    switch (b.format()) {
    case QImage::Format_Indexed8:
    case QImage::Format_Grayscale8:
    case QImage::Format_Grayscale16:
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
    case QImage::Format_Alpha8:
        b = b.convertToFormat(QImage::Format_RGB32);
        break;
    default:
        break;
    }
}

// Circle centres and sizes farther out than this many pixels come from
// damaged coordinates: no picture is that large, and the arithmetic of the
// circle and its labels stays well inside int.
constexpr int64_t kDrawLimit = int64_t(1) << 28;

// Round(v) for a value within the drawing limit; nothing for one beyond it,
// an infinity or NaN.
std::optional<int64_t> DrawnPixel(double v)
{
    if (!(std::fabs(v) <= double(kDrawLimit)))
        return std::nullopt;
    return RoundHalfEven(v);
}

// A colony's circle in the pixels of the picture it is drawn on: centre,
// radius l and pen width f.
struct TCircle {
    int x, y, l, f;
};

// With forReport, in photograph pixels times PositionScale and a pen of half
// a millimetre; else in screen pixels of PlateImageRect with a pen of 3.
// Nothing for a colony whose coordinates are damaged.
std::optional<TCircle> ColonyCircle(const TPlate& p, const TSample& s, bool forReport, int PositionScale)
{
    const double X = s.xydr.X, Y = s.xydr.Y, D = s.xydr.D;
    std::optional<int64_t> cx, cy, l, f = 3;
    if (forReport) {
        const double x0 = p.XPlatetoImage(X);
        cx = DrawnPixel(x0);
        cy = DrawnPixel(p.YPlatetoImage(Y));
        l = DrawnPixel(p.XPlatetoImage(X + D / 2) - x0);
        f = DrawnPixel(p.XPlatetoImage(X + 0.5) - x0);
    } else {
        const auto screen = [&p](double x) { return DrawnPixel(p.XImageToScreen(p.XPlatetoImage(x))); };
        cx = screen(X);
        cy = DrawnPixel(p.YImageToScreen(p.YPlatetoImage(Y)));
        if (const std::optional<int64_t> edge = screen(X + D / 2); edge && cx)
            l = *edge - *cx;
    }
    if (!cx || !cy || !l || !f)
        return std::nullopt;
    int64_t x = *cx, y = *cy, r = *l;
    const int64_t pen = forReport ? std::max<int64_t>(1, *f) : *f;
    if (forReport) {
        x *= PositionScale;
        y *= PositionScale;
        r *= PositionScale;
    }
    const auto within = [](int64_t v) { return v >= -kDrawLimit && v <= kDrawLimit; };
    if (!within(x) || !within(y) || !within(r + pen))
        return std::nullopt;
    return TCircle{int(x), int(y), int(r), int(pen)};
}

int TextWidth(const QFontMetrics& fm, const QString& s) { return fm.horizontalAdvance(s); }

// The photograph enlarged Factor times onto a new picture; null when it
// cannot be made.
QImage EnlargedPhotograph(const QImage& Image, int Factor)
{
    QImage b = FilledImage(Image.width() * Factor, Image.height() * Factor, Qt::black);
    if (b.isNull())
        return b;
    QPainter p(&b);
    p.drawImage(QRect(0, 0, b.width(), b.height()), Image);
    return b;
}

} // namespace

// ---------------------------------------------------------------------------
// Screen conversions

int TPlate::XImageToScreen(int X) const
{
    const TRect& r = PlateImageRect;
    return Image.isNull() ? 0 : ScaleToInt(r.Left, X, Span(r.Left, r.Right), Image.width());
}

double TPlate::XImageToScreen(double X) const
{
    return ImageToScreen(X, PlateImageRect.Left, PlateImageRect.Right, Image.width());
}

int TPlate::YImageToScreen(int Y) const
{
    const TRect& r = PlateImageRect;
    return Image.isNull() ? 0 : ScaleToInt(r.Top, Y, Span(r.Top, r.Bottom), Image.height());
}

double TPlate::YImageToScreen(double Y) const
{
    return ImageToScreen(Y, PlateImageRect.Top, PlateImageRect.Bottom, Image.height());
}

int TPlate::XScreenToImage(int X) const
{
    const TRect& r = PlateImageRect;
    return Image.isNull() ? 0 : ScaleToInt(0, int64_t(X) - r.Left, Image.width(), Span(r.Left, r.Right));
}

int TPlate::YScreenToImage(int Y) const
{
    const TRect& r = PlateImageRect;
    return Image.isNull() ? 0 : ScaleToInt(0, int64_t(Y) - r.Top, Image.height(), Span(r.Top, r.Bottom));
}

QPoint TPlate::ScreenToImage(int X, int Y) const { return {XScreenToImage(X), YScreenToImage(Y)}; }

int TPlate::XPlateToScreen(double x) const { return RoundToInt(XImageToScreen(XPlatetoImage(x))); }

int TPlate::YPlateToScreen(double y) const { return RoundToInt(YImageToScreen(YPlatetoImage(y))); }

// ---------------------------------------------------------------------------
// Colony circles

TColor TPlate::ClassColor(const TSample& s) const { return s.ClassN < 0 ? kNoClassColor : ColourSetColor(s.ClassN); }

QString TPlate::ClassName(const TSample& s) const
{
    return OnGetNameOfClass ? OnGetNameOfClass(s.ClassN) : QStringLiteral("N/A");
}

void TPlate::DrawColonies(QImage& b, bool forReport, double Scale, const TSample* FocusSample, bool ShowMarks,
                          bool ShowLegend, int32_t OneClass) const
{
    (void)Scale;
    DrawColoniesScaled(b, forReport, kReportScale, FocusSample, ShowMarks, ShowLegend, OneClass);
}

void TPlate::DrawColoniesScaled(QImage& b, bool forReport, int PositionScale, const TSample* FocusSample,
                                bool ShowMarks, bool ShowLegend, int32_t OneClass) const
{
    MakePaintable(b);
    if (b.isNull())
        return;
    QPainter p(&b);
    p.setFont(GdiCanvasFont(forReport ? kCanvasFontPoints * kReportFontFactor : kCanvasFontPoints));
    p.setPen(Qt::black);
    const QColor yellow = ColorToQColor(kHighlightColor);
    std::unique_ptr<TLegend> legend = ShowLegend ? std::make_unique<TLegend>() : nullptr;
    for (const auto& item : fItems) {
        const TSample& s = *item;
        if (!s.Checked || (OneClass != -2 && s.ClassN != OneClass) || !(s.xydr.D > 0))
            continue;
        const std::optional<TCircle> c = ColonyCircle(*this, s, forReport, PositionScale);
        const TColor k = ClassColor(s);
        if (legend)
            legend->Add(s.ClassN, k, ClassName(s));
        if (!c)
            continue; // damaged coordinates draw nothing
        const int x = c->x, y = c->y, lf = c->l + c->f;
        GdiEllipse(p, {x - lf, y - lf, x + lf, y + lf}, ColorToQColor(k), c->f, Qt::NoBrush);
        const QString text = QString::number(int64_t(s.xydr.ind) + 1);
        const QSize e = GdiTextExtent(p, text);
        if (&s == FocusSample) {
            const TRect r{x - e.width(), y - e.height(), x, y};
            GdiFillRect(p, r, yellow);
            GdiTextOut(p, r.Left + 2, r.Top, text, &yellow);
        }
        if (ShowMarks) {
            const int top = y - c->l;
            const TRect r{x - e.width() / 2, top - e.height(), x + e.width() / 2, top};
            GdiFillRect(p, r, yellow);
            GdiTextOut(p, r.Left + 2, r.Top, text, &yellow);
        }
    }
    if (legend) {
        const QImage li = legend->Image();
        if (!li.isNull())
            p.drawImage(b.width() - li.width(), 0, li);
    }
}

QImage TPlate::PlateAndColonies(bool forReport, bool showmarks, bool ShowLegend) const
{
    if (Image.isNull())
        return QImage();
    QImage b = EnlargedPhotograph(Image, forReport ? kReportScale : 1);
    if (!b.isNull())
        DrawColonies(b, forReport, 1, nullptr, showmarks, ShowLegend, -2);
    return b;
}

void TPlate::ReportPlateAndColonies(QImage& Result, bool showmarks) const
{
    if (Image.isNull())
        return;
    Result = EnlargedPhotograph(Image, kReportScale);
    if (Result.isNull())
        return;
    MaskPlateCorners(Result, Result.width(), Result.height());
    DrawColonies(Result, true, 1, nullptr, showmarks, false, -2);
}

QImage TPlate::ReportImage(double InchWidth, double InchHeight, int32_t OneClass) const
{
    if (Image.isNull()) {
        QImage b = FilledImage(400, 400, Qt::white);
        QPainter p(&b);
        p.setFont(GdiCanvasFont(kCanvasFontPoints));
        p.setPen(Qt::black);
        GdiTextOut(p, 20, 200, QStringLiteral("No Image"));
        return b;
    }
    const double r = DPM != 0 ? DPM * 25.4 : 200;
    const double w = r * InchWidth, h = r * InchHeight;
    if (!(w >= 1 && h >= 1 && w < INT_MAX && h < INT_MAX))
        return QImage();
    QImage b = FilledImage(RoundToInt(w), RoundToInt(h), Qt::white);
    if (b.isNull())
        return b;
    {
        QPainter p(&b);
        p.drawImage(0, 0, Image);
    }
    MaskPlateCorners(b, Image.width(), Image.height());
    // The circles at the photograph's own scale, where the colonies are.
    DrawColoniesScaled(b, true, 1, nullptr, true, false, OneClass);
    return b;
}

QImage TPlate::Legend() const
{
    TLegend legend;
    for (const auto& s : fItems)
        legend.Add(s->ClassN, ClassColor(*s), ClassName(*s));
    return legend.Image();
}

void MaskPlateCorners(QImage& b, int w, int h)
{
    if (w != h || w <= 0)
        return;
    MakePaintable(b);
    if (b.isNull())
        return;
    const int pen = RoundToInt(w * (std::sqrt(2.0) - 1));
    const int g = pen / 2 + 10;
    QPainter p(&b);
    GdiEllipse(p, {-g, -g, w + g, h + g}, Qt::white, pen, Qt::NoBrush);
}

// ---------------------------------------------------------------------------
// TLegend

QImage TLegend::Image() const
{
    const int n = fCount;
    if (n <= 0)
        return QImage();
    const QFont font = GdiCanvasFont(kCanvasFontPoints);
    const QFontMetrics fm(font);
    const QString totalText = QString::number(Total) + QLatin1Char(' ');
    int a = TextWidth(fm, QStringLiteral("Total"));
    for (int i = 0; i < n; ++i)
        a = std::max(a, TextWidth(fm, Names[size_t(i)]));
    int pw = 0, cw = 0;
    if (Total > 0) {
        pw = TextWidth(fm, QStringLiteral("(000%) "));
        cw = TextWidth(fm, totalText);
        a += pw + cw;
    }
    const int h = fm.height();
    const int rows = n + (Total > 0 ? 1 : 0);
    a += h;

    QImage b = FilledImage(a + 15, (h + 1) * rows + 9, Qt::black);
    if (b.isNull())
        return b;
    QPainter p(&b);
    p.setFont(font);
    p.setPen(Qt::black);
    const QColor back = InfoBackground();
    GdiFillRect(p, {1, 1, a + 14, b.height() - 1}, back);
    GdiRectangle(p, {0, 0, a + 14, b.height() - 1}, Qt::black, back);
    const int x = h + 10;
    // Text ending at x + End.
    const auto rightAligned = [&](int End, int y, const QString& s) {
        GdiTextOut(p, x + End - TextWidth(fm, s), y, s, &back);
    };
    for (int i = 0; i < n; ++i) {
        const int y = i * (h + 1) + 5;
        const QColor c = ColorToQColor(Cols[size_t(i)]);
        GdiEllipse(p, {5, y, h + 5, y + h}, c, 1, c);
        if (Total < 1) {
            GdiTextOut(p, x, y, Names[size_t(i)], &back);
            continue;
        }
        const int count = Counts[size_t(i)];
        rightAligned(cw, y, QString::number(count) + QLatin1Char(' '));
        // count * 100 / Total in one division, so that a half stays a half.
        const int percent = RoundToInt(100.0 * count / Total);
        rightAligned(pw + cw, y, QStringLiteral("(") + QString::number(percent) + QStringLiteral("%) "));
        GdiTextOut(p, x + pw + cw, y, Names[size_t(i)], &back);
    }
    if (Total > 0) {
        const int y = n * (h + 1) + 5;
        rightAligned(cw, y, totalText);
        GdiTextOut(p, x + pw + cw, y, QStringLiteral("Total"), &back);
    }
    return b;
}
