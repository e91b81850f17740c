#include "runtime/BmpWriter.h"
#include "support/TempDir.h"

#include <QImage>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {

uint32_t U32(const QByteArray& b, int at) { return qFromLittleEndian<uint32_t>(b.constData() + at); }
uint16_t U16(const QByteArray& b, int at) { return qFromLittleEndian<uint16_t>(b.constData() + at); }

} // namespace

// The headers, the bottom-up rows of blue, green, red and 0, and Qt
// reading the same pixels back.
TEST(BmpWriter, HeaderAndPixels)
{
    QImage img(3, 2, QImage::Format_ARGB32);
    img.fill(qRgb(10, 20, 30));
    img.setPixel(0, 0, qRgba(1, 2, 3, 128)); // top left
    img.setPixel(2, 1, qRgb(200, 100, 50));  // bottom right
    const QByteArray b = Bmp32Bytes(img);
    ASSERT_EQ(b.size(), 54 + 3 * 2 * 4);
    EXPECT_EQ(b.left(2), QByteArray("BM"));
    EXPECT_EQ(U32(b, 2), 78u);
    EXPECT_EQ(U32(b, 6), 0u);
    EXPECT_EQ(U32(b, 10), 54u);
    EXPECT_EQ(U32(b, 14), 40u);
    EXPECT_EQ(U32(b, 18), 3u);
    EXPECT_EQ(U32(b, 22), 2u);
    EXPECT_EQ(U16(b, 26), 1u);
    EXPECT_EQ(U16(b, 28), 32u);
    EXPECT_EQ(U32(b, 30), 0u);
    EXPECT_EQ(U32(b, 34), 24u);
    for (int at = 38; at < 54; at += 4)
        EXPECT_EQ(U32(b, at), 0u) << at;
    // The first row stored is the bottom one.
    EXPECT_EQ(b.mid(54, 4), QByteArray("\x1E\x14\x0A\x00", 4));
    EXPECT_EQ(b.mid(54 + 8, 4), QByteArray("\x32\x64\xC8\x00", 4));
    EXPECT_EQ(b.mid(54 + 12, 4), QByteArray("\x03\x02\x01\x00", 4)) << "the top row follows; alpha is not kept";

    QImage back;
    ASSERT_TRUE(back.loadFromData(b, "BMP"));
    EXPECT_EQ(back.size(), img.size());
    EXPECT_EQ(qRgb(qRed(back.pixel(2, 1)), qGreen(back.pixel(2, 1)), qBlue(back.pixel(2, 1))), qRgb(200, 100, 50));
    EXPECT_EQ(qRgb(qRed(back.pixel(0, 0)), qGreen(back.pixel(0, 0)), qBlue(back.pixel(0, 0))), qRgb(1, 2, 3));
}

TEST(BmpWriter, SavesWholeOrReports)
{
    TempDir dir;
    QImage img(5, 4, QImage::Format_RGB32);
    img.fill(Qt::white);
    const QString name = dir.file("chart.bmp");
    ASSERT_TRUE(SaveBmp32(img, name).Ok());
    EXPECT_EQ(TempDir::read(name), Bmp32Bytes(img));
    EXPECT_TRUE(Bmp32Bytes(QImage()).isEmpty());
    EXPECT_FALSE(SaveBmp32(QImage(), name).Ok());
    EXPECT_EQ(TempDir::read(name), Bmp32Bytes(img)) << "a failed save leaves the old file";
    const TStatus bad = SaveBmp32(img, dir.file("no/such/folder/x.bmp"));
    EXPECT_FALSE(bad.Ok());
    EXPECT_TRUE(bad.Error().contains("x.bmp"));
}
