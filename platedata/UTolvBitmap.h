#pragma once
// The 8-bit grey image of colonies and thumbnails, held as one contiguous
// byte block (row-major, no padding; 0 black .. 255 white), its conversions
// to and from QImage, its plain and zlib streams, and the image helpers of
// the plate model and the feature extractors.
//
// Every operation works on its own object and its own temporary images, so
// distinct objects may be used on worker threads at the same time.
#include "runtime/Colors.h"
#include "runtime/matrices.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class QIODevice;

// Exposure range of a high-dynamic-range acquisition; Decades 0 means an
// ordinary image.
struct THDRInfo {
    double MaxExposure = 0;
    double MinExposure = 0;
    double Decades = 0;
};

// A PNG image with the tEXt chunks written beside its pixels. The chunks are
// written by us so that every text is a plain tEXt chunk whatever its length.
class TPngImage {
public:
    QImage Image;
    // Keyword and 8-bit (Windows-1252) text, in the order they are written.
    std::vector<std::pair<QByteArray, QByteArray>> Texts;

    void AddText(const QByteArray& Keyword, const QByteArray& Text);
    // The PNG file bytes; empty when the image cannot be encoded.
    QByteArray Encode() const;
    bool SaveToFile(const QString& FileName) const;
};

class TTolvBitmap {
public:
    TTolvBitmap() = default;
    virtual ~TTolvBitmap() = default;
    TTolvBitmap(const TTolvBitmap&) = default;
    TTolvBitmap& operator=(const TTolvBitmap&) = default;

    int Width() const { return fWidth; }
    int Height() const { return fHeight; }
    int Size() const { return static_cast<int>(bMatrix.size()); }

    // The pixel block (Size bytes) and row r inside it.
    const uint8_t* Matrix() const { return bMatrix.data(); }
    uint8_t* Matrix() { return bMatrix.data(); }
    const uint8_t* Row(int r) const { return bMatrix.data() + static_cast<size_t>(r) * static_cast<size_t>(fWidth); }
    uint8_t* Row(int r) { return bMatrix.data() + static_cast<size_t>(r) * static_cast<size_t>(fWidth); }
    // Adopts Pixels as the pixel block; it must hold exactly Size bytes.
    void SetMatrix(TByteVector&& Pixels);
    // Column w, row h; not checked.
    uint8_t Pixel(int w, int h) const { return bMatrix[static_cast<size_t>(h) * static_cast<size_t>(fWidth) + static_cast<size_t>(w)]; }

    virtual std::unique_ptr<TTolvBitmap> Clon() const = 0;

    // Takes the size and grey levels of Graphic; colours become the nearest
    // grey, transparent parts white. A null image gives 0 x 0.
    void Assign(const QImage& Graphic);
    // Width = length of row 0, Height = rows. On failure the image is 0 x 0.
    void Assign(const TByteMatrix& M);
    // Any image file Qt can read (with an allocation limit); false, and the
    // image unchanged, when it cannot be read.
    [[nodiscard]] bool LoadFromFile(const QString& FileName);

    TByteMatrix GetByteMatrix() const;
    TDoubleMatrix GetDoubleMatrix() const;
    // 240 where the grey value has its bit of weight 16 set, else 0.
    TByteMatrix AsOddEvenMatrix() const;
    // A new 8-bit grey-palette image of the pixels (null for 0 x 0).
    QImage AsBitmap() const;
    // The same; "Bitmap Error" is reported and a null image returned when it
    // cannot be made.
    QImage Bitmap() const;
    void CopyTo(QImage& b, TColor Color) const;
    TByteVector MemCopy() const { return bMatrix; }

    void NormalizeTo512();
    void HalfSize(int Ntimes);
    void Shift(int dx, int dy);
    void CutCorners();
    std::vector<int32_t> Histo() const;
    std::vector<int32_t> AverageRadiusHisto() const;
    std::vector<int32_t> IntensityDistribution() const;
    std::vector<float> IntensityDistributionNorm1() const;

    // Int32 width, Int32 height, then the pixels. The reader refuses sizes
    // that do not fit in the bytes left ("Stream Read Error").
    void SaveToStream(QIODevice& s) const;
    void LoadFromStream(QIODevice& s);
    // The pixels alone; the size must already be set for reading.
    void MoveToPool(QIODevice& s) const;
    void GetFromPool(QIODevice& s);
    // The pixels alone, zlib format at level 9; the size must already be set
    // for reading. A stream that inflates to fewer bytes, or is damaged, is a
    // "Stream Read Error" and leaves the pixels unchanged.
    void SaveToZStream(QIODevice& s) const;
    void LoadFromZStream(QIODevice& s);
    // Six Int32 (0, 0, 1, Height, Width, 1), then the pixels as Singles or
    // bytes. False when the file cannot be written.
    [[nodiscard]] bool ExportAsFloat32(const QString& FileName) const;
    [[nodiscard]] bool ExportAsUint8(const QString& FileName) const;

protected:
    // New size; the pixels are zero after a change.
    void SetSize(int W, int H);

    int fWidth = 0;
    int fHeight = 0;
    TByteVector bMatrix;
};

class TThumbBitmap : public TTolvBitmap {
public:
    TThumbBitmap() = default;
    // Construction from an image (CreateBMP / CreateAndDestroyBMP).
    explicit TThumbBitmap(const QImage& Graphic) { Assign(Graphic); }
    std::unique_ptr<TTolvBitmap> Clon() const override { return std::make_unique<TThumbBitmap>(*this); }
};

class TSampleBitmap : public TTolvBitmap {
public:
    TSampleBitmap() = default;
    explicit TSampleBitmap(const QImage& Graphic) { Assign(Graphic); }
    std::unique_ptr<TTolvBitmap> Clon() const override { return std::make_unique<TSampleBitmap>(*this); }
    std::unique_ptr<TSampleBitmap> CreateCopy() const { return std::make_unique<TSampleBitmap>(*this); }

    // The image turned by Angle degrees about its centre (bilinear; 0 outside).
    std::unique_ptr<TSampleBitmap> Rotated(float Angle) const;
    // PNG of the pixels; "hEXP" and "hDEC" text chunks when hdr.Decades > 0.
    TPngImage AsPng() const;
    // The same through the pseudo-colour palette; chunks when Decades != 0.
    TPngImage AsPseudoColorPng() const;

    THDRInfo hdr;
};

// Upper limit of the memory a decoded image may take (QImageReader).
constexpr int kImageAllocationLimitMB = 256;
// Decodes image bytes (format guessed when Format is null) under the
// allocation limit; a null image when they cannot be decoded.
QImage DecodeImage(const QByteArray& Bytes, const char* Format = nullptr);
QImage DecodeImageFile(const QString& FileName);

// A new n x n thumbnail of src, fitted with its aspect kept and white
// margins (all white when src is null).
std::unique_ptr<TThumbBitmap> MakeThumbBitmap(const QImage& src, int n);
// b becomes 24-bit, w x h, each pixel g the colour scaled by g / 255.
// Nothing when h is 0.
void GreyToTintedBitmap(const uint8_t* Bytes, int w, int h, QImage& b, TColor Color);
// (w div 2) x (h div 2) bytes: the 2 x 2 block sums stretched onto 0..255;
// when every block has the same sum (at most 512) the rounded block means.
TByteVector BinHalf2x2(const uint8_t* Data, int w, int h);
int RadiusBinCount(int w, int h);
std::vector<int32_t> RadialMeanIntensity(const uint8_t* Bytes, int w, int h);
std::vector<float> RadialIntensityNorm1(const uint8_t* Bytes, int w, int h);
TByteMatrix GradientMagnitudeMatrix(const TByteMatrix& M);
// The gradient-weighted mass centre (0, 0 for a flat image); with WriteBack
// the image is replaced by its gradient magnitude.
void EdgeMassCenter(TSampleBitmap& Bitmap, int& X, int& Y, bool WriteBack);
// An a x a 8-bit grey image of Graphic: Graphic itself (as grey) when it is
// a x a already, else Graphic stretched over the square (aspect not kept)
// and Graphic released (null).
QImage SquareGreyBitmap(QImage& Graphic, int a);
TByteMatrix BlockAverageDown(const TByteMatrix& M, int k);
// Nothing for a null image; false when the file cannot be written.
bool SaveBitmapAsJpeg(const QImage& Bitmap, const QString& FileName);
