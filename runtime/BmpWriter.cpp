#include "runtime/BmpWriter.h"

#include <QSaveFile>
#include <QtEndian>

#include <cstdint>
#include <limits>

namespace {

constexpr int kHeaderSize = 14 + 40;

void Put16(char*& p, uint16_t v)
{
    qToLittleEndian(v, p);
    p += 2;
}

void Put32(char*& p, uint32_t v)
{
    qToLittleEndian(v, p);
    p += 4;
}

} // namespace

QByteArray Bmp32Bytes(const QImage& Image)
{
    if (Image.isNull())
        return {};
    const int64_t w = Image.width(), h = Image.height();
    const int64_t pixels = w * h * 4;
    if (pixels > std::numeric_limits<int32_t>::max() - kHeaderSize)
        return {};
    const QImage img = Image.convertToFormat(QImage::Format_RGB32);
    QByteArray bytes(qsizetype(kHeaderSize + pixels), '\0');
    char* p = bytes.data();
    *p++ = 'B';
    *p++ = 'M';
    Put32(p, uint32_t(kHeaderSize + pixels));
    Put32(p, 0); // two reserved words
    Put32(p, kHeaderSize);
    Put32(p, 40);
    Put32(p, uint32_t(w));
    Put32(p, uint32_t(h)); // positive: bottom-up
    Put16(p, 1);           // planes
    Put16(p, 32);          // bits per pixel
    Put32(p, 0);           // BI_RGB
    Put32(p, uint32_t(pixels));
    Put32(p, 0); // pixels per metre, X and Y
    Put32(p, 0);
    Put32(p, 0); // colours used and important
    Put32(p, 0);
    for (int64_t y = h - 1; y >= 0; --y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(img.constScanLine(int(y)));
        for (int64_t x = 0; x < w; ++x) {
            *p++ = char(qBlue(row[x]));
            *p++ = char(qGreen(row[x]));
            *p++ = char(qRed(row[x]));
            *p++ = 0;
        }
    }
    return bytes;
}

TStatus SaveBmp32(const QImage& Image, const QString& FileName)
{
    const QByteArray bytes = Bmp32Bytes(Image);
    if (bytes.isEmpty())
        return Failure(QStringLiteral("There is no picture to save."));
    QSaveFile file(FileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return Failure(QStringLiteral("Cannot write \"%1\": %2").arg(FileName, file.errorString()));
    return {};
}
