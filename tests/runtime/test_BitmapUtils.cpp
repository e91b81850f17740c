#include "runtime/BitmapUtils.h"
#include "runtime/Rainbow.h"

#include <QBuffer>
#include <QImageReader>
#include <gtest/gtest.h>

namespace {

TEST(BitmapUtils, PaletteBitmapRampsToColour)
{
    const QImage img = CreatePaletteBitmap(0x00804020, 4, 3); // R 0x20, G 0x40, B 0x80
    ASSERT_EQ(img.format(), QImage::Format_Indexed8);
    ASSERT_EQ(img.colorCount(), 256);
    EXPECT_EQ(img.color(0) & 0xFFFFFF, qRgb(0, 0, 0) & 0xFFFFFF);
    EXPECT_EQ(img.color(255) & 0xFFFFFF, qRgb(0x20, 0x40, 0x80) & 0xFFFFFF);
    EXPECT_EQ(img.color(100) & 0xFFFFFF, qRgb(13, 25, 50) & 0xFFFFFF); // 12.55, 25.1, 50.2 rounded
    EXPECT_EQ(img.pixelIndex(3, 2), 255);
    EXPECT_TRUE(CreatePaletteBitmap(0x00FFFFFF).isNull());
}

TEST(BitmapUtils, ByteMatrixRoundTripsThroughEachFormat)
{
    const TByteMatrix M = {{0, 10, 255}, {7, 128, 9}};
    const QImage grey = ByteMatrixToGreyBitmap(M);
    EXPECT_EQ(grey.format(), QImage::Format_Indexed8);
    EXPECT_EQ(grey.size(), QSize(3, 2));
    EXPECT_EQ(BitmapToByteMatrix(grey), M);

    QImage rgb(1, 1, QImage::Format_RGB888);
    ByteMatrixToBitmap(M, rgb);
    EXPECT_EQ(rgb.format(), QImage::Format_RGB888);
    EXPECT_EQ(BitmapToByteMatrix(rgb), M);

    QImage other(1, 1, QImage::Format_ARGB32);
    ByteMatrixToBitmap(M, other);
    EXPECT_EQ(other.format(), QImage::Format_RGB32);
    EXPECT_EQ(other.pixel(1, 0) & 0xFFFFFF, qRgb(10, 10, 10) & 0xFFFFFF);
    EXPECT_EQ(BitmapToByteMatrix(other), M);

    QImage untouched(5, 5, QImage::Format_RGB888);
    ByteMatrixToBitmap({}, untouched);
    EXPECT_EQ(untouched.size(), QSize(5, 5));

    // Rounded mean of the three colour bytes.
    QImage c(2, 1, QImage::Format_RGB888);
    c.setPixel(0, 0, qRgb(1, 2, 2)); // 5/3 -> 2
    c.setPixel(1, 0, qRgb(255, 0, 1)); // 256/3 -> 85
    EXPECT_EQ(BitmapToByteMatrix(c), (TByteMatrix{{2, 85}}));

    const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(BitmapToByteMatrix(BytesToBitmap(bytes, 3, 2)), (TByteMatrix{{1, 2, 3}, {4, 5, 6}}));

    // Every colour layout reads as the rounded mean of its colour bytes;
    // images without colour channels read as zeros.
    for (const QImage::Format f : {QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_ARGB32_Premultiplied,
                                   QImage::Format_BGR888, QImage::Format_RGBX8888, QImage::Format_RGBA64})
        EXPECT_EQ(BitmapToByteMatrix(c.convertToFormat(f)), (TByteMatrix{{2, 85}})) << f;
    EXPECT_EQ(BitmapToByteMatrix(QImage(2, 1, QImage::Format_Alpha8)), (TByteMatrix{{0, 0}}));
    EXPECT_TRUE(IsColorBitmap(c));
    EXPECT_FALSE(IsColorBitmap(grey));
    EXPECT_FALSE(IsColorBitmap(QImage()));

    // Short rows read as 0 instead of past their end.
    EXPECT_EQ(BitmapToByteMatrix(ByteMatrixToGreyBitmap({{1, 2}, {3}})), (TByteMatrix{{1, 2}, {3, 0}}));
}

TEST(BitmapUtils, ColourAndPseudoColourImages)
{
    TColorTable256 colors{};
    colors[3] = 0x00332211;
    QImage img(1, 1, QImage::Format_RGB888);
    ByteMatrixToColorBitmap({{3, 0}}, img, colors);
    EXPECT_EQ(img.pixel(0, 0) & 0xFFFFFF, qRgb(0x11, 0x22, 0x33) & 0xFFFFFF);

    InitializePseudoColorPalette();
    const TColorTable256& pal = PseudoColorPalette();
    EXPECT_EQ(pal[0], 0u);
    EXPECT_EQ(pal[1], RainbowColor(1, 0, 255, false));
    EXPECT_EQ(pal[255], RainbowTable[1147]);

    const QImage pc = PseudoColorBitmap(ByteMatrixToGreyBitmap({{0, 255, 128}}));
    EXPECT_EQ(pc.format(), QImage::Format_RGB888);
    EXPECT_EQ(pc.pixel(0, 0) & 0xFFFFFF, 0u);
    EXPECT_EQ(pc.pixel(1, 0) & 0xFFFFFF, ColorToRgb(pal[255]) & 0xFFFFFF);
    EXPECT_EQ(pc.pixel(2, 0) & 0xFFFFFF, ColorToRgb(pal[128]) & 0xFFFFFF);

    const QImage d = DoubleMatrixToGreyBitmap({{-1, 0}, {1, 0.5}});
    EXPECT_EQ(BitmapToByteMatrix(d), (TByteMatrix{{0, 128}, {255, 191}})); // 127.5 -> 128, 191.25 -> 191
    EXPECT_TRUE(DoubleMatrixToGreyBitmap({}).isNull());
}

TEST(BitmapUtils, FitScaleModes)
{
    struct Case {
        QSize src, dst;
        int mode;
        double scale;
        TRect rect;
    };
    const Case cases[] = {
        {{200, 100}, {128, 128}, 0, 0.64, {0, 32, 128, 96}},
        {{100, 200}, {128, 128}, 0, 0.64, {32, 0, 96, 128}},
        {{200, 100}, {128, 128}, 1, 0.64, {0, 0, 128, 64}},
        {{64, 64}, {128, 128}, 0, 2.0, {0, 0, 128, 128}},
        {{0, 100}, {128, 128}, 0, 1.0, {0, 0, 0, 0}},
        {{10, 10}, {0, 0}, 1, 1.0, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        TRect r{9, 9, 9, 9};
        EXPECT_DOUBLE_EQ(FitScale(c.src, c.dst, c.mode, r), c.scale);
        EXPECT_EQ(r.Left, c.rect.Left);
        EXPECT_EQ(r.Top, c.rect.Top);
        EXPECT_EQ(r.Right, c.rect.Right);
        EXPECT_EQ(r.Bottom, c.rect.Bottom);
    }
}

TEST(BitmapUtils, StretchFitLeavesWhiteMargins)
{
    QImage src = CreatePaletteBitmap(0x00FFFFFF, 200, 100);
    src.fill(0);
    QImage target = CreatePaletteBitmap(0x00FFFFFF, 128, 128);
    target.fill(77);
    TRect r;
    EXPECT_DOUBLE_EQ(StretchFit(src, target, 0, 0, 0, &r), 0.64);
    EXPECT_EQ(target.format(), QImage::Format_Indexed8);
    const TByteMatrix m = BitmapToByteMatrix(target);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; x += 9)
            ASSERT_EQ(m[y][x], (y >= 32 && y < 96) ? 0 : 255) << x << "," << y;

    // Mode 1: picture at the top, the rest below it white.
    QImage t1 = CreatePaletteBitmap(0x00FFFFFF, 128, 128);
    t1.fill(77);
    StretchFit(src, t1, 1);
    EXPECT_EQ(t1.pixelIndex(5, 63), 0);
    EXPECT_EQ(t1.pixelIndex(5, 64), 255);
    EXPECT_EQ(t1.pixelIndex(127, 127), 255);
}

TEST(BitmapUtils, CrossHairInvertsExceptWhereLinesCross)
{
    QImage img = CreatePaletteBitmap(0x00FFFFFF, 5, 4);
    img.fill(10);
    DrawCrossHair(img, 1, 2);
    const TByteMatrix m = BitmapToByteMatrix(img);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) {
            const bool onH = y == 2, onV = x == 1;
            EXPECT_EQ(m[y][x], onH != onV ? 245 : 10) << x << "," << y;
        }
    DrawCrossHair(img, 99, -1); // outside: nothing
    EXPECT_EQ(BitmapToByteMatrix(img), m);

    QImage rgb(3, 3, QImage::Format_RGB32);
    rgb.fill(qRgb(10, 20, 30));
    DrawCrossHair(rgb, 0, 0);
    EXPECT_EQ(rgb.pixel(2, 0) & 0xFFFFFF, qRgb(245, 235, 225) & 0xFFFFFF);
    EXPECT_EQ(rgb.pixel(2, 2) & 0xFFFFFF, qRgb(10, 20, 30) & 0xFFFFFF);

    // Through StretchFit at a source point, mapped with the scale.
    QImage src = CreatePaletteBitmap(0x00FFFFFF, 10, 10);
    src.fill(0);
    QImage t = CreatePaletteBitmap(0x00FFFFFF, 20, 20);
    StretchFit(src, t, 0, 3, 4);
    EXPECT_EQ(t.pixelIndex(0, 8), 255);
    EXPECT_EQ(t.pixelIndex(6, 0), 255);
    EXPECT_EQ(t.pixelIndex(6, 8), 0);
    EXPECT_EQ(t.pixelIndex(1, 1), 0);
}

TEST(BitmapUtils, ThumbnailsAreGreySquares)
{
    QImage photo(300, 120, QImage::Format_RGB32);
    photo.fill(qRgb(200, 0, 0));
    const QImage sq = SquareThumbnail(photo, 128);
    EXPECT_EQ(sq.size(), QSize(128, 128));
    EXPECT_EQ(sq.format(), QImage::Format_Indexed8);
    EXPECT_TRUE(sq.isGrayscale());
    EXPECT_EQ(sq.pixelIndex(64, 64), 67); // (200 + 0 + 0) / 3 rounded
    EXPECT_EQ(sq.pixelIndex(64, 0), 255);

    const QImage blank = SquareThumbnail(QImage(), 16);
    EXPECT_EQ(blank.size(), QSize(16, 16));
    EXPECT_EQ(blank.pixelIndex(8, 8), 255);

    for (const QSize s : {QSize(300, 120), QSize(7, 500), QSize(1, 1)}) {
        QImage src(s, QImage::Format_RGB888);
        src.fill(qRgb(10, 200, 90));
        for (int size : {128, 33}) {
            QByteArray jpeg = JpegThumbnail(src, size);
            ASSERT_FALSE(jpeg.isEmpty());
            ASSERT_TRUE(jpeg.startsWith("\xFF\xD8"));
            // The start-of-frame segment names one component: a grey JPEG.
            const qsizetype sof = jpeg.indexOf("\xFF\xC0");
            ASSERT_GE(sof, 0);
            EXPECT_EQ(static_cast<uint8_t>(jpeg[sof + 9]), 1);
            QBuffer buf(&jpeg);
            QImageReader reader(&buf, "jpeg");
            const QImage back = reader.read();
            EXPECT_EQ(back.size(), QSize(size, size));
            EXPECT_TRUE(back.isGrayscale());
        }
    }
}

} // namespace
