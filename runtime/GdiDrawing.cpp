#include "runtime/GdiDrawing.h"

#include "runtime/Rounding.h"

#include <QFontMetrics>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Half the width, at dy from the centre, of the ellipse with semi-axes a and
// b; negative where the row misses it or the ellipse is empty.
double HalfWidth(double a, double b, double dy)
{
    if (a <= 0 || b <= 0)
        return -1;
    const double t = dy / b;
    return t * t <= 1 ? a * std::sqrt(1 - t * t) : -1;
}

// Division rounding down and up, for a positive divisor.
int64_t FloorDiv(int64_t n, int64_t d) { return n >= 0 ? n / d : -((-n + d - 1) / d); }
int64_t CeilDiv(int64_t n, int64_t d) { return -FloorDiv(-n, d); }

} // namespace

void GdiFillRect(QPainter& p, const TRect& r, const QColor& Color)
{
    if (!r.IsEmpty())
        p.fillRect(r.ToQRect(), Color);
}

void GdiRectangle(QPainter& p, const TRect& r, const QColor& Pen, const QBrush& Brush)
{
    if (r.IsEmpty())
        return;
    if (Brush.style() != Qt::NoBrush)
        p.fillRect(r.ToQRect(), Brush);
    GdiFillRect(p, {r.Left, r.Top, r.Right, r.Top + 1}, Pen);
    GdiFillRect(p, {r.Left, r.Bottom - 1, r.Right, r.Bottom}, Pen);
    GdiFillRect(p, {r.Left, r.Top, r.Left + 1, r.Bottom}, Pen);
    GdiFillRect(p, {r.Right - 1, r.Top, r.Right, r.Bottom}, Pen);
}

void GdiEllipse(QPainter& p, const TRect& r, const QColor& Pen, int PenWidth, const QBrush& Brush)
{
    const QPaintDevice* device = p.device();
    if (r.IsEmpty() || !device)
        return;
    // A pixel belongs to a shape when its centre does; the path runs through
    // the centres of r's outermost pixels.
    const double w = std::max(PenWidth, 1);
    const double cx = (double(r.Left) + r.Right) / 2, cy = (double(r.Top) + r.Bottom) / 2;
    const double a = (double(r.Right) - r.Left - 1) / 2, b = (double(r.Bottom) - r.Top - 1) / 2;
    const double ao = a + w / 2, bo = b + w / 2, ai = a - w / 2, bi = b - w / 2;
    const double width = device->width(), height = device->height();
    // Columns x0..x1 of row y, clipped to the device.
    const auto span = [&p, width](double x0, double x1, int y, const QBrush& brush) {
        x0 = std::max(x0, 0.0);
        x1 = std::min(x1, width - 1);
        if (x0 <= x1)
            p.fillRect(QRect(int(x0), y, int(x1 - x0) + 1, 1), brush);
    };
    const QBrush pen(Pen);
    const int first = int(std::clamp(std::floor(cy - bo - 0.5), 0.0, height));
    const int last = int(std::clamp(std::ceil(cy + bo - 0.5), -1.0, height - 1));
    for (int y = first; y <= last; ++y) {
        const double dy = y + 0.5 - cy;
        if (Brush.style() != Qt::NoBrush) {
            const double X = HalfWidth(a, b, dy);
            if (X >= 0)
                span(std::ceil(cx - 0.5 - X), std::floor(cx - 0.5 + X), y, Brush);
        }
        const double Xo = HalfWidth(ao, bo, dy);
        if (Xo < 0)
            continue;
        const double x0 = std::ceil(cx - 0.5 - Xo), x1 = std::floor(cx - 0.5 + Xo);
        // Centres strictly inside the inner edge are left out.
        const double Xi = HalfWidth(ai, bi, dy);
        if (Xi <= 0) {
            span(x0, x1, y, pen);
            continue;
        }
        const double h0 = std::floor(cx - 0.5 - Xi) + 1, h1 = std::ceil(cx - 0.5 + Xi) - 1;
        span(x0, std::min(x1, h0 - 1), y, pen);
        span(std::max(x0, h1 + 1), x1, y, pen);
    }
}

void GdiLine(QPainter& p, int x1, int y1, int x2, int y2, const QColor& Color)
{
    // Bresenham, stopping before the end point.
    const int dx = std::abs(x2 - x1), dy = -std::abs(y2 - y1);
    const int sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
    int err = dx + dy;
    for (int x = x1, y = y1; x != x2 || y != y2;) {
        p.fillRect(x, y, 1, 1, Color);
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

QSize GdiTextExtent(const QPainter& p, const QString& s)
{
    const QFontMetrics fm(p.font(), p.device());
    return {fm.horizontalAdvance(s), fm.height()};
}

void GdiTextOut(QPainter& p, int x, int y, const QString& s, const QColor* Background)
{
    const QFontMetrics fm(p.font(), p.device());
    if (Background)
        p.fillRect(x, y, fm.horizontalAdvance(s), fm.height(), *Background);
    p.drawText(x, y + fm.ascent(), s);
}

QFont GdiCanvasFont(int PointSize)
{
    QFont font;
    font.setPixelSize(std::max(1, RoundToInt(PointSize * 96 / 72.0)));
    return font;
}

// GdiLine steps as Bresenham: along the major axis every step, along the
// minor one when the error says so. In the frame where both steps are
// positive, the major step i meets minor step floor((2 b i + a) / (2 a)),
// which lets a column be found without walking the line to it.
TGdiLineColumns::TGdiLineColumns(int x1, int y1, int x2, int y2)
    : x1_(x1), y1_(y1), a_(std::abs(int64_t(x2) - x1)), b_(std::abs(int64_t(y2) - y1)), sx_(x1 < x2 ? 1 : -1),
      sy_(y1 < y2 ? 1 : -1)
{
    if (a_ == 0 && b_ == 0)
        imax_ = -1;
    else if (a_ >= b_)
        imax_ = a_ - 1;
    else
        imax_ = FloorDiv(2 * a_ * (b_ - 1) + b_, 2 * b_);
    const int64_t far = x1_ + sx_ * imax_;
    first_ = imax_ < 0 ? 1 : int(std::min<int64_t>(x1_, far));
    last_ = imax_ < 0 ? 0 : int(std::max<int64_t>(x1_, far));
}

bool TGdiLineColumns::Column(int x, int& yLo, int& yHi) const
{
    const int64_t i = sx_ * (int64_t(x) - x1_);
    if (i < 0 || i > imax_)
        return false;
    int64_t jlo, jhi;
    if (a_ >= b_) {
        jlo = jhi = FloorDiv(2 * b_ * i + a_, 2 * a_);
    } else if (a_ == 0) {
        jlo = 0;
        jhi = b_ - 1;
    } else {
        jlo = std::max<int64_t>(CeilDiv(2 * b_ * i - b_, 2 * a_), 0);
        jhi = std::min<int64_t>(CeilDiv(2 * b_ * (i + 1) - b_, 2 * a_) - 1, b_ - 1);
    }
    const int64_t ya = y1_ + sy_ * jlo, yb = y1_ + sy_ * jhi;
    yLo = int(std::min(ya, yb));
    yHi = int(std::max(ya, yb));
    return true;
}

TGdiBandColumns::TGdiBandColumns(int x1, int y1, int x2, int y2, int y0)
    : line_(x1, y1, x2, y2), x1_(x1), y1_(y1), x2_(x2), y2_(y2), y0_(y0), first_(std::min(x1, x2)),
      last_(std::max(x1, x2))
{
}

bool TGdiBandColumns::Column(int x, int& yLo, int& yHi) const
{
    if (x < first_ || x > last_)
        return false;
    // The edge's pixels, the two sides' ends and the row y0: the sides and
    // the bottom edge close the run, the brush fills what lies between.
    yLo = yHi = y0_;
    int lo, hi;
    if (line_.Column(x, lo, hi)) {
        yLo = std::min(yLo, lo);
        yHi = std::max(yHi, hi);
    }
    if (x == x1_) {
        yLo = std::min(yLo, y1_);
        yHi = std::max(yHi, y1_);
    }
    if (x == x2_) {
        yLo = std::min(yLo, y2_);
        yHi = std::max(yHi, y2_);
    }
    return true;
}

TGdiRaster::TGdiRaster(QImage& img)
    : bits_(reinterpret_cast<uint32_t*>(img.bits())), stride_(img.bytesPerLine() / 4), w_(img.width()),
      h_(img.height())
{
}

void TGdiRaster::Column(int x, int yLo, int yHi, QRgb c)
{
    if (x < 0 || x >= w_)
        return;
    yLo = std::max(yLo, 0);
    yHi = std::min(yHi, h_ - 1);
    uint32_t* p = bits_ + yLo * stride_ + x;
    for (int y = yLo; y <= yHi; ++y, p += stride_)
        *p = c;
}

void TGdiRaster::FillRect(const TRect& r, QRgb c)
{
    const int l = std::max(r.Left, 0), t = std::max(r.Top, 0);
    const int rr = std::min(r.Right, w_), b = std::min(r.Bottom, h_);
    for (int y = t; y < b; ++y)
        std::fill(bits_ + y * stride_ + l, bits_ + y * stride_ + std::max(l, rr), c);
}

void TGdiRaster::Line(int x1, int y1, int x2, int y2, QRgb c)
{
    const TGdiLineColumns line(x1, y1, x2, y2);
    const int from = std::max(line.First(), 0), to = std::min(line.Last(), w_ - 1);
    int lo, hi;
    for (int x = from; x <= to; ++x)
        if (line.Column(x, lo, hi) && hi >= 0 && lo < h_)
            Column(x, lo, hi, c);
}
