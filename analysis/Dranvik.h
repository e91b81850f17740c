#pragma once
// Fourier-spectrum profiles of colony images: the radial profile of the 2-D
// spectrum, and the angular and radial frequency profile of the polar
// resampling.
#include "analysis/Imagination.h"
#include "platedata/FeatureBase.h"

#include <QImage>

#include <memory>
#include <vector>

// "TestTest": the magnitudes of the 2-D spectrum summed over rings of whole
// frequency radius 0 .. Width div 2, each ring mean times its radius.
class TKorvash : public TFeatureExtractor {
public:
    TKorvash() : TFeatureExtractor(false) {}

    uint64_t FeatureID() const override;
    QString FeatureName() const override;
    // The parameter "Number of F" is described but not offered.
    QString ParName(int n) const override;
    QVariant ParMin(int n) const override;
    QVariant ParMax(int n) const override;
    int ExpectedSize() const override;
    // Nothing to do when the side is unchanged; otherwise the parameters are
    // checked and the polar table is made for the new side.
    bool Init(int Side) override;
    void Extraction(const uint8_t* M, TFeatureData& Data) const override;

    // A grey image of the rings of the image (row: ring, column: one of 256
    // angles), each sample weighted by its radius.
    QImage FFTBitamp(const uint8_t* image) const;

    int32_t FNumber = 0;

protected:
    std::unique_ptr<TCircleToRect> CToR;

private:
    std::vector<int32_t> fRing; // ring of each (i, j), made by Init
};

// "MaxFrequ": the polar resampling's angular frequencies l .. 1 summed over
// the radii, then its radial frequencies 1 .. h summed over the angles
// (l and h a quarter of the angle and radius counts, as powers of two).
class TMaxFreq : public TKorvash {
public:
    uint64_t FeatureID() const override;
    QString FeatureName() const override;
    int ParCount() const override { return 1; }
    QString ParName(int n) const override;
    QVariant ParMin(int n) const override;
    QVariant ParMax(int n) const override;
    QVariant ParDefault(int n) const override;
    QVariant GetParValue(int n) const override;
    // The length the extraction produces ("Features Count" does not set it).
    int ExpectedSize() const override;
    void Extraction(const uint8_t* M, TFeatureData& Data) const override;

protected:
    void StoreParValue(int n, const QVariant& Value) override;
};
