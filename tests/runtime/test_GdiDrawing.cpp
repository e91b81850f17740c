#include "runtime/GdiDrawing.h"
#include "support/InkRows.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace {

constexpr QRgb kBack = 0xFF000000;
const QColor kInk(Qt::red);

QImage Canvas(int w = 40, int h = 40)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(kBack);
    return img;
}

QImage Drawn(const std::function<void(QPainter&)>& draw, int w = 40, int h = 40)
{
    QImage img = Canvas(w, h);
    QPainter p(&img);
    draw(p);
    p.end();
    return img;
}

bool Set(const QImage& img, int x, int y) { return img.pixel(x, y) != kBack; }

// The smallest rectangle holding every drawn pixel, right and bottom exclusive.
TRect Covered(const QImage& img)
{
    TRect r{img.width(), img.height(), 0, 0};
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (Set(img, x, y)) {
                r.Left = std::min(r.Left, x);
                r.Top = std::min(r.Top, y);
                r.Right = std::max(r.Right, x + 1);
                r.Bottom = std::max(r.Bottom, y + 1);
            }
    return r;
}

int CountSet(const QImage& img)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += Set(img, x, y);
    return n;
}

// Mirror symmetry of the drawn pixels about the middle of r.
bool Symmetric(const QImage& img, const TRect& r)
{
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const int mx = r.Left + r.Right - 1 - x, my = r.Top + r.Bottom - 1 - y;
            if (mx < 0 || my < 0 || mx >= img.width() || my >= img.height())
                continue;
            if (Set(img, x, y) != Set(img, mx, y) || Set(img, x, y) != Set(img, x, my))
                return false;
        }
    return true;
}

bool operator==(const TRect& a, const TRect& b)
{
    return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

} // namespace

// Rectangles leave out their right column and bottom row.
TEST(GdiDrawing, RectanglesCoverLeftTopButNotRightBottom)
{
    const TRect r{3, 5, 11, 9};
    const QImage fill = Drawn([&](QPainter& p) { GdiFillRect(p, r, kInk); });
    EXPECT_TRUE(Covered(fill) == r);
    EXPECT_EQ(CountSet(fill), 8 * 4);
    EXPECT_EQ(CountSet(Drawn([](QPainter& p) { GdiFillRect(p, {5, 5, 5, 9}, kInk); })), 0);

    const QImage frame = Drawn([&](QPainter& p) { GdiRectangle(p, r, kInk, QBrush(Qt::blue)); });
    EXPECT_TRUE(Covered(frame) == r);
    for (const auto& [x, y] : {std::pair{3, 5}, {10, 5}, {3, 8}, {10, 8}, {6, 5}, {6, 8}, {3, 7}, {10, 7}})
        EXPECT_EQ(frame.pixel(x, y), kInk.rgb()) << x << "," << y;
    for (int y = 6; y < 8; ++y)
        for (int x = 4; x < 10; ++x)
            EXPECT_EQ(frame.pixel(x, y), QColor(Qt::blue).rgb());

    const QImage hollow = Drawn([&](QPainter& p) { GdiRectangle(p, r, kInk, Qt::NoBrush); });
    EXPECT_EQ(CountSet(hollow), 2 * 8 + 2 * 2);
}

// A one-pixel ellipse touches every side of its rectangle from inside and is
// symmetric; a wider pen grows it evenly outwards and inwards.
TEST(GdiDrawing, EllipsesStayInsideTheirRectangle)
{
    for (const TRect& r : {TRect{4, 4, 14, 14}, TRect{4, 4, 15, 15}, TRect{5, 7, 30, 20}, TRect{6, 6, 8, 8}}) {
        SCOPED_TRACE(std::to_string(r.Left) + "," + std::to_string(r.Top) + "," + std::to_string(r.Right) + "," +
                     std::to_string(r.Bottom));
        const QImage thin = Drawn([&](QPainter& p) { GdiEllipse(p, r, kInk, 1, Qt::NoBrush); });
        EXPECT_TRUE(Covered(thin) == r);
        EXPECT_TRUE(Symmetric(thin, r));

        const QImage filled = Drawn([&](QPainter& p) { GdiEllipse(p, r, kInk, 1, QBrush(kInk)); });
        EXPECT_TRUE(Covered(filled) == r);
        EXPECT_TRUE(Symmetric(filled, r));
        EXPECT_TRUE(Set(filled, (r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2));
    }
    const TRect r{10, 10, 30, 30};
    const QImage wide = Drawn([&](QPainter& p) { GdiEllipse(p, r, kInk, 3, Qt::NoBrush); });
    EXPECT_TRUE(Covered(wide) == (TRect{9, 9, 31, 31}));
    EXPECT_TRUE(Symmetric(wide, r));
    int across = 0; // stroke pixels on the middle row, left half
    for (int x = 0; x < 20; ++x)
        across += Set(wide, x, 20);
    EXPECT_EQ(across, 3);
    EXPECT_FALSE(Set(wide, 20, 20));
}

// Lines start on their first pixel and stop before their last, either way round.
TEST(GdiDrawing, LinesLeaveOutTheirEndPixel)
{
    struct Case {
        int x1, y1, x2, y2, count;
    };
    for (const Case& c : {Case{2, 3, 9, 3, 7}, Case{9, 3, 2, 3, 7}, Case{4, 1, 4, 8, 7}, Case{1, 1, 6, 6, 5},
                          Case{6, 6, 1, 1, 5}, Case{2, 2, 12, 5, 10}, Case{5, 5, 5, 5, 0}}) {
        SCOPED_TRACE(std::to_string(c.x1) + "," + std::to_string(c.y1) + " -> " + std::to_string(c.x2) + "," +
                     std::to_string(c.y2));
        const QImage img = Drawn([&](QPainter& p) { GdiLine(p, c.x1, c.y1, c.x2, c.y2, kInk); });
        EXPECT_EQ(CountSet(img), c.count);
        EXPECT_FALSE(Set(img, c.x2, c.y2));
        EXPECT_EQ(Set(img, c.x1, c.y1), c.count > 0);
    }
}

// Text hangs from its top-left corner; an opaque background fills exactly the
// cell that the extent gives.
TEST(GdiDrawing, TextIsAnchoredByTheTopLeftOfItsCell)
{
    for (const int points : {8, 32}) {
        SCOPED_TRACE(points);
        QImage img = Canvas(400, 120);
        img.fill(Qt::white);
        QSize extent;
        {
            QPainter p(&img);
            p.setFont(GdiCanvasFont(points));
            p.setPen(Qt::black);
            extent = GdiTextExtent(p, QStringLiteral("Hg 12"));
            const QColor yellow(Qt::yellow);
            GdiTextOut(p, 20, 30, QStringLiteral("Hg 12"), &yellow);
        }
        const QFontMetrics fm(GdiCanvasFont(points), &img);
        EXPECT_EQ(extent, QSize(fm.horizontalAdvance(QStringLiteral("Hg 12")), fm.ascent() + fm.descent()));
        const auto [first, end] = InkRows(img);
        EXPECT_GE(first, 30);
        EXPECT_LE(end, 30 + extent.height());
        // The capital's top sits near the cell's top, not above the point given.
        EXPECT_LE(first, 30 + fm.ascent() - fm.capHeight() + 1);
        const TRect cell{20, 30, 20 + extent.width(), 30 + extent.height()};
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                if (!cell.Contains(x, y)) {
                    ASSERT_EQ(img.pixel(x, y), QColor(Qt::white).rgb()) << x << "," << y;
                }
            }
        EXPECT_EQ(img.pixel(cell.Left, cell.Top), QColor(Qt::yellow).rgb());
        EXPECT_EQ(img.pixel(cell.Right - 1, cell.Bottom - 1), QColor(Qt::yellow).rgb());
    }
}

TEST(GdiDrawing, CanvasFontSizesAreEmHeightsAt96Dpi)
{
    EXPECT_EQ(GdiCanvasFont().pixelSize(), 11);
    EXPECT_EQ(GdiCanvasFont(32).pixelSize(), 43);
    EXPECT_EQ(GdiCanvasFont(0).pixelSize(), 1);
}

// The helpers need no GUI thread: a worker draws the same pixels.
TEST(GdiDrawing, WorkerThreadDrawsTheSamePixels)
{
    const auto draw = [](QPainter& p) {
        GdiRectangle(p, {1, 1, 60, 30}, Qt::black, QBrush(Qt::cyan));
        GdiEllipse(p, {5, 5, 25, 25}, kInk, 3, Qt::NoBrush);
        GdiLine(p, 0, 39, 79, 31, Qt::blue);
        p.setFont(GdiCanvasFont(8));
        p.setPen(Qt::black);
        const QColor yellow(Qt::yellow);
        GdiTextOut(p, 30, 8, QStringLiteral("N012"), &yellow);
    };
    const QImage here = Drawn(draw, 80, 40);
    QImage there;
    std::thread worker([&] { there = Drawn(draw, 80, 40); });
    worker.join();
    EXPECT_EQ(here, there);
}

namespace {

// Random segments, many of them reaching outside a 48 x 40 picture.
struct TSegment {
    int x1, y1, x2, y2;
};

std::vector<TSegment> Segments(int n, int range)
{
    std::vector<TSegment> s;
    uint32_t state = 12345;
    const auto next = [&state, range] {
        state = state * 1664525u + 1013904223u;
        return int((state >> 8) % uint32_t(2 * range + 1)) - range + 20;
    };
    for (int i = 0; i < n; ++i)
        s.push_back({next(), next(), next(), next()});
    s.push_back({5, 5, 5, 5});
    s.push_back({3, 3, 13, 13});
    s.push_back({13, 3, 3, 13});
    s.push_back({0, 7, 47, 7});
    return s;
}

} // namespace

// The image raster draws the pixels of GdiLine, clipped to the image.
TEST(GdiRaster, LinesMatchGdiLine)
{
    for (int range : {30, 400})
        for (const TSegment& s : Segments(400, range)) {
            const QImage expected = Drawn([&](QPainter& p) { GdiLine(p, s.x1, s.y1, s.x2, s.y2, kInk); }, 48, 40);
            QImage got = Canvas(48, 40);
            TGdiRaster(got).Line(s.x1, s.y1, s.x2, s.y2, kInk.rgb());
            ASSERT_EQ(got, expected) << s.x1 << "," << s.y1 << " -> " << s.x2 << "," << s.y2;
        }
    // Far ends do not cost their length.
    QImage big = Canvas(48, 40);
    TGdiRaster(big).Line(-200000000, -200000000, 200000000, 200000000, kInk.rgb());
    EXPECT_TRUE(Set(big, 20, 20));
    EXPECT_EQ(CountSet(big), 40);
}

// A band from a segment down (or up) to a baseline covers what GDI's
// polygon of one colour does: its outline by the line rules and the pixel
// centres inside.
TEST(GdiRaster, BandsMatchPolygonCoverage)
{
    for (const TSegment& s : Segments(300, 24)) {
        const int y0 = (s.x1 * 7 + s.y2) % 40;
        const QImage outline = Drawn(
            [&](QPainter& p) {
                GdiLine(p, s.x1, s.y1, s.x2, s.y2, kInk);
                GdiLine(p, s.x2, s.y2, s.x2, y0, kInk);
                GdiLine(p, s.x2, y0, s.x1, y0, kInk);
                GdiLine(p, s.x1, y0, s.x1, s.y1, kInk);
            },
            48, 40);
        QImage expected = outline;
        const double px[] = {double(s.x1), double(s.x2), double(s.x2), double(s.x1)};
        const double py[] = {double(s.y1), double(s.y2), double(y0), double(y0)};
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 48; ++x) {
                bool inside = false;
                for (int i = 0, j = 3; i < 4; j = i++)
                    if ((py[i] > y) != (py[j] > y) && x < (px[j] - px[i]) * (y - py[i]) / (py[j] - py[i]) + px[i])
                        inside = !inside;
                if (inside)
                    expected.setPixel(x, y, kInk.rgb());
            }
        QImage got = Canvas(48, 40);
        TGdiRaster raster(got);
        const TGdiBandColumns band(s.x1, s.y1, s.x2, s.y2, y0);
        int lo, hi;
        for (int x = band.First(); x <= band.Last(); ++x)
            if (band.Column(x, lo, hi))
                raster.Column(x, lo, hi, kInk.rgb());
        ASSERT_EQ(got, expected) << s.x1 << "," << s.y1 << " -> " << s.x2 << "," << s.y2 << " to " << y0;
    }
}

TEST(GdiRaster, RectanglesClipToTheImage)
{
    for (const TSegment& s : Segments(100, 40)) {
        const TRect r{std::min(s.x1, s.x2), std::min(s.y1, s.y2), std::max(s.x1, s.x2), std::max(s.y1, s.y2)};
        const QImage expected = Drawn([&](QPainter& p) { GdiFillRect(p, r, kInk); }, 48, 40);
        QImage got = Canvas(48, 40);
        TGdiRaster(got).FillRect(r, kInk.rgb());
        ASSERT_EQ(got, expected);
    }
}
