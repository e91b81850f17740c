#pragma once
// Size equalisation and circle-to-square unwrapping of square grey sample
// images, the polar resampler they and the moment extractors share, and the
// profile helpers of size equalisation.
#include "platedata/FeatureBase.h"
#include "runtime/matrices.h"

#include <cstdint>
#include <memory>
#include <vector>

// Byte offsets of the four source pixels around a sample point and their
// bilinear weights.
struct TInterpolationNode {
    int32_t LT = 0, RT = 0, LB = 0, RB = 0;
    double Clt = 0, Crt = 0, Clb = 0, Crb = 0;
};

// Resamples the disc inscribed in a CWidth x CHeight image onto an
// SWidth x SHeight rectangle: row i is the relative radius i / (SHeight - 1)
// (0 when there is one row), column j the angle 2 pi j / SWidth, counter-
// clockwise with y growing downwards. With TimesR every sample is weighted
// by its radius (the area element of polar coordinates). Read-only once
// made, so one table may serve several threads.
class TCircleToRect {
public:
    TCircleToRect(int Circlewidth, int CircleHeight, int SqrWidth, int SqrHeight, bool TimesR);

    int CWidth() const { return fCWidth; }
    int CHeight() const { return fCHeight; }
    int SWidth() const { return fSWidth; }
    int SHeight() const { return fSHeight; }
    int RadiusCount() const { return fSHeight; }
    const std::vector<double>& Radius() const { return fRadius; }
    // Row i, column j of the table.
    const TInterpolationNode& Map(int i, int j) const { return fMap[static_cast<size_t>(i) * static_cast<size_t>(fSWidth) + static_cast<size_t>(j)]; }

    // dst (SWidth x SHeight bytes) := the weighted sums, rounded halves to even.
    void CircleToRect(const uint8_t* src, uint8_t* dst) const;
    // In place; source and target must have the same size.
    void CircleToRect(uint8_t* srcdst) const;
    // The sums unrounded: SHeight rows of SWidth values.
    TDoubleMatrix CircleToRectM(const uint8_t* src) const;

private:
    int fCWidth, fCHeight, fSWidth, fSHeight;
    std::vector<TInterpolationNode> fMap;
    std::vector<double> fRadius;
};

// "STANDARD": zooms the image so that the circle holding the given fraction
// of the intensity fills it.
class TStandardImage : public TFeatureExtractor {
public:
    TStandardImage() : TFeatureExtractor(true) {}

    uint64_t FeatureID() const override;
    QString FeatureName() const override;
    int ParCount() const override { return 3; }
    QString ParName(int n) const override;
    TParType ParType(int n) const override;
    QVariant ParMin(int n) const override;
    QVariant ParMax(int n) const override;
    QVariant ParDefault(int n) const override;
    QVariant GetParValue(int n) const override;
    void Filter(uint8_t* M) const override;

    double fraction = 0; // "Percent of total intensity" / 100
    int32_t thresh = 0;  // pixels below it do not count
    bool Centered = false;

protected:
    void StoreParValue(int n, const QVariant& Value) override;
};

// "ROUNDSQR": unwraps the inscribed disc onto the whole square, in place.
class TRoundToSquare : public TFeatureExtractor {
public:
    TRoundToSquare() : TFeatureExtractor(true) {}

    uint64_t FeatureID() const override;
    QString FeatureName() const override;
    bool Init(int Side) override;
    void Filter(uint8_t* M) const override;

private:
    std::unique_ptr<TCircleToRect> sc;
};

// Centre of the central fraction of a profile's mass, as a fractional index.
double CumulativeCut(const std::vector<int32_t>& Profile, double fraction);
// Column and row sums of the pixels of value threshold or above.
void ProfileSums(const uint8_t* Bytes, int Side, std::vector<int32_t>& Columns, std::vector<int32_t>& Rows,
                 int threshold);
// Floor of log2 of x taken as unsigned; -1 for 0.
int IntLog2(int32_t x);
