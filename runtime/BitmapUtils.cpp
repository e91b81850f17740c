#include "runtime/BitmapUtils.h"

#include "runtime/ArrayUtils.h"
#include "runtime/Rainbow.h"
#include "runtime/Rounding.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>
#include <functional>
#include <mutex>
#include <new>

namespace {

TColorTable256 PaletteEntries;
std::once_flag PaletteOnce;

void FillPalette()
{
    PaletteEntries[0] = 0;
    for (int i = 1; i < 256; ++i)
        PaletteEntries[static_cast<size_t>(i)] = RainbowColor(i, 0, 255, false);
}

bool Is8Bit(const QImage& img)
{
    return img.format() == QImage::Format_Indexed8 || img.format() == QImage::Format_Grayscale8;
}

bool Is24Bit(const QImage& img)
{
    return img.format() == QImage::Format_RGB888 || img.format() == QImage::Format_BGR888;
}

QList<QRgb> RampTable(TColor Color)
{
    const int R = static_cast<int>(Color & 0xFF), G = static_cast<int>((Color >> 8) & 0xFF),
              B = static_cast<int>((Color >> 16) & 0xFF);
    QList<QRgb> table(256);
    for (int i = 0; i < 256; ++i)
        table[i] = qRgb(RoundToInt(R * i / 255.0), RoundToInt(G * i / 255.0), RoundToInt(B * i / 255.0));
    return table;
}

bool IsGreyRamp(const QList<QRgb>& table)
{
    if (table.size() != 256)
        return false;
    for (int i = 0; i < 256; ++i)
        if ((table[i] & 0x00FFFFFF) != (qRgb(i, i, i) & 0x00FFFFFF))
            return false;
    return true;
}

uint8_t Cell(const TByteMatrix& M, size_t row, size_t col) { return col < M[row].size() ? M[row][col] : 0; }

// Shared body of the two matrix-to-image fills; Colors null means grey.
void FillFromMatrix(const TByteMatrix& M, QImage& Bitmap, const TColorTable256* Colors)
{
    if (M.empty() || M[0].empty())
        return;
    const int w = static_cast<int>(M[0].size()), h = static_cast<int>(M.size());
    if (Is8Bit(Bitmap)) {
        QImage img(w, h, Bitmap.format());
        if (Bitmap.format() == QImage::Format_Indexed8)
            img.setColorTable(Bitmap.colorTable());
        for (int y = 0; y < h; ++y) {
            uchar* line = img.scanLine(y);
            for (int x = 0; x < w; ++x)
                line[x] = Cell(M, static_cast<size_t>(y), static_cast<size_t>(x));
        }
        Bitmap = img;
        return;
    }
    const bool rgb24 = Is24Bit(Bitmap);
    QImage img(w, h, rgb24 ? Bitmap.format() : QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t v = Cell(M, static_cast<size_t>(y), static_cast<size_t>(x));
            QRgb rgb = qRgb(v, v, v);
            if (rgb24 && Colors)
                rgb = ColorToRgb((*Colors)[v]);
            img.setPixel(x, y, rgb);
        }
    Bitmap = img;
}

// The canvas (32-bit) back in the target's format; 8-bit pixels take the
// nearest palette entry.
QImage BackToFormat(const QImage& canvas, const QImage& target)
{
    if (target.format() == QImage::Format_Indexed8) {
        const QList<QRgb> table = target.colorTable();
        if (!IsGreyRamp(table))
            return canvas.convertToFormat(QImage::Format_Indexed8, table);
        QImage img(canvas.size(), QImage::Format_Indexed8);
        img.setColorTable(table);
        for (int y = 0; y < canvas.height(); ++y) {
            const QRgb* src = reinterpret_cast<const QRgb*>(canvas.constScanLine(y));
            uchar* dst = img.scanLine(y);
            for (int x = 0; x < canvas.width(); ++x)
                dst[x] = static_cast<uchar>((qRed(src[x]) + qGreen(src[x]) + qBlue(src[x]) + 1) / 3);
        }
        return img;
    }
    return canvas.convertToFormat(target.format());
}

} // namespace

void InitializePseudoColorPalette() { std::call_once(PaletteOnce, FillPalette); }

const TColorTable256& PseudoColorPalette()
{
    InitializePseudoColorPalette();
    return PaletteEntries;
}

QImage CreatePaletteBitmap(TColor Color, int Width, int Height)
{
    if (Width <= 0 || Height <= 0)
        return QImage();
    QImage img(Width, Height, QImage::Format_Indexed8);
    img.setColorTable(RampTable(Color));
    img.fill(255);
    return img;
}

bool IsColorBitmap(const QImage& Bitmap)
{
    if (Bitmap.isNull())
        return false;
    const QPixelFormat::ColorModel model = Bitmap.pixelFormat().colorModel();
    return model == QPixelFormat::RGB || model == QPixelFormat::BGR;
}

TByteMatrix BitmapToByteMatrix(const QImage& Bitmap)
{
    const int w = Bitmap.width(), h = Bitmap.height();
    TByteMatrix M(static_cast<size_t>(h), TByteVector(static_cast<size_t>(w), 0));
    if (Is8Bit(Bitmap)) {
        for (int y = 0; y < h; ++y)
            std::copy_n(Bitmap.constScanLine(y), w, M[static_cast<size_t>(y)].begin());
    } else if (IsColorBitmap(Bitmap)) {
        // One conversion of the whole picture, then the 24-bit bytes.
        const QImage rgb = Is24Bit(Bitmap) ? Bitmap : Bitmap.convertToFormat(QImage::Format_RGB888);
        if (rgb.isNull())
            throw std::bad_alloc();
        for (int y = 0; y < h; ++y) {
            const uchar* line = rgb.constScanLine(y);
            uint8_t* out = M[static_cast<size_t>(y)].data();
            for (int x = 0; x < w; ++x, line += 3) {
                // A mean of three integers is never a half, so this is the rounded mean.
                const unsigned sum = line[0] + line[1] + line[2];
                out[x] = static_cast<uint8_t>((sum + 1) / 3);
            }
        }
    }
    return M;
}

QImage BytesToBitmap(const uint8_t* Data, int Width, int Height)
{
    QImage img = CreatePaletteBitmap(0x00FFFFFF, Width, Height);
    if (img.isNull() || !Data)
        return img;
    for (int y = 0; y < Height; ++y)
        std::copy_n(Data + static_cast<size_t>(y) * static_cast<size_t>(Width), Width, img.scanLine(y));
    return img;
}

void ByteMatrixToBitmap(const TByteMatrix& M, QImage& Bitmap) { FillFromMatrix(M, Bitmap, nullptr); }

void ByteMatrixToColorBitmap(const TByteMatrix& M, QImage& Bitmap, const TColorTable256& Colors)
{
    FillFromMatrix(M, Bitmap, &Colors);
}

QImage ByteMatrixToGreyBitmap(const TByteMatrix& M)
{
    if (M.empty() || M[0].empty())
        return QImage();
    QImage img = CreatePaletteBitmap(0x00FFFFFF, static_cast<int>(M[0].size()), static_cast<int>(M.size()));
    ByteMatrixToBitmap(M, img);
    return img;
}

QImage DoubleMatrixToGreyBitmap(const TDoubleMatrix& M)
{
    if (M.empty() || M[0].empty())
        return QImage();
    return ByteMatrixToGreyBitmap(MatrixToByteMatrix(M));
}

QImage PseudoColorBitmap(const QImage& Bitmap)
{
    const TByteMatrix M = BitmapToByteMatrix(Bitmap);
    if (M.empty() || M[0].empty())
        return QImage();
    QImage img(static_cast<int>(M[0].size()), static_cast<int>(M.size()), QImage::Format_RGB888);
    ByteMatrixToColorBitmap(M, img, PseudoColorPalette());
    return img;
}

double FitScale(const QSize& Source, const QSize& Target, int Mode, TRect& Rect)
{
    const double w = Target.width(), h = Target.height();
    const double sw = Source.width(), sh = Source.height();
    if (sw <= 0 || sh <= 0 || w <= 0 || h <= 0) {
        Rect = TRect{};
        return 1.0;
    }
    const double s = std::min(w / sw, h / sh);
    if (Mode == 0)
        Rect = TRect{RoundToInt(w / 2 - sw * s / 2), RoundToInt(h / 2 - sh * s / 2), RoundToInt(w / 2 + sw * s / 2),
                     RoundToInt(h / 2 + sh * s / 2)};
    else if (Mode == 1)
        Rect = TRect{0, 0, RoundToInt(sw * s), RoundToInt(sh * s)};
    return s;
}

double StretchFit(const QImage& Source, QImage& Target, int Mode, double CrossX, double CrossY, TRect* Rect,
                  double MarkX, double MarkY)
{
    TRect R;
    const double s = FitScale(Source.size(), Target.size(), Mode, R);
    if (Rect)
        *Rect = R;
    if (Target.isNull())
        return s;
    const int W = Target.width(), H = Target.height();
    QImage canvas = Target.convertToFormat(QImage::Format_RGB32);
    {
        QPainter p(&canvas);
        const auto fill = [&p](const TRect& r) { p.fillRect(r.ToQRect(), Qt::white); };
        if (R.Left > 0) {
            fill({-1, -1, R.Left, H});
            fill({R.Right, -1, W, H});
        } else if (R.Top > 0) {
            fill({-1, -1, W, R.Top});
            fill({-1, R.Bottom, W, H});
        }
        if (Mode == 1) {
            if (R.Right < W)
                fill({R.Right, -1, W, H});
            else if (R.Bottom < H)
                fill({-1, R.Bottom, W, H});
        }
        if (!Source.isNull() && !R.IsEmpty())
            p.drawImage(R.ToQRect(), Source);
    }
    if (CrossX != 0 || CrossY != 0)
        DrawCrossHair(canvas, R.Left + RoundToInt(CrossX * s), R.Top + RoundToInt(CrossY * s));
    if (MarkX != 0 || MarkY != 0) {
        const int x = R.Left + RoundToInt(MarkX * s), y = R.Top + RoundToInt(MarkY * s);
        QPainter p(&canvas);
        p.setPen(Qt::yellow);
        p.setBrush(Qt::yellow);
        // The outline of a QRect ellipse covers one pixel more than its size.
        p.drawEllipse(QRect(x - 5, y - 5, 9, 9));
    }
    Target = BackToFormat(canvas, Target);
    return s;
}

void DrawCrossHair(QImage& Bitmap, int X, int Y)
{
    const int W = Bitmap.width(), H = Bitmap.height();
    if (W == 0 || H == 0)
        return;
    std::function<void(int, int)> invert;
    if (Bitmap.format() == QImage::Format_Indexed8) {
        // XOR works on palette indices: with the index of the entry nearest to white.
        const QList<QRgb> table = Bitmap.colorTable();
        int white = 0, best = -1;
        for (int i = 0; i < table.size(); ++i) {
            const int dr = 255 - qRed(table[i]), dg = 255 - qGreen(table[i]), db = 255 - qBlue(table[i]);
            const int d = dr * dr + dg * dg + db * db;
            if (best < 0 || d < best) {
                best = d;
                white = i;
            }
        }
        invert = [&Bitmap, white](int x, int y) { Bitmap.scanLine(y)[x] ^= static_cast<uchar>(white); };
    } else if (Bitmap.format() == QImage::Format_Grayscale8) {
        invert = [&Bitmap](int x, int y) { Bitmap.scanLine(y)[x] ^= 0xFF; };
    } else {
        invert = [&Bitmap](int x, int y) { Bitmap.setPixel(x, y, Bitmap.pixel(x, y) ^ 0x00FFFFFF); };
    }
    if (Y >= 0 && Y < H)
        for (int x = 0; x < W; ++x)
            invert(x, Y);
    if (X >= 0 && X < W)
        for (int y = 0; y < H; ++y)
            invert(X, y);
}

QImage SquareThumbnail(const QImage& Bitmap, int Size)
{
    QImage thumb = CreatePaletteBitmap(0x00FFFFFF, Size, Size);
    if (!thumb.isNull() && !Bitmap.isNull())
        StretchFit(Bitmap, thumb, 0);
    return thumb;
}

QByteArray JpegThumbnail(const QImage& Bitmap, int Size)
{
    const QImage grey = SquareThumbnail(Bitmap, Size).convertToFormat(QImage::Format_Grayscale8);
    QByteArray bytes;
    if (grey.isNull())
        return bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(75);
    writer.setOptimizedWrite(false);
    writer.setProgressiveScanWrite(false);
    if (!writer.write(grey))
        bytes.clear();
    return bytes;
}
