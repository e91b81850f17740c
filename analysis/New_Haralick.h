#pragma once
// Texture features from grey-level co-occurrence matrices (GLCM): the
// thirteen Haralick features at one distance, and the GLCM correlation over
// a series of distances.
//
// Both read the Width x Width image given to Init. The matrix pairs every
// pixel with its right and its lower neighbour at the distance, is made
// symmetric, and loses its two corner cells (pairs of the darkest and of the
// brightest level) before it is normalised. Negative distances count as 0.
#include "platedata/FeatureBase.h"
#include "runtime/matrices.h"

#include <cstdint>

// The symmetric co-occurrence counts of the w x h bytes at distance d, with
// grey values quantised to v >> shift: L = 256 >> shift rows and columns.
TDoubleMatrix BuildGLCM(const uint8_t* Bytes, int w, int h, int d, int shift);
// The correlation of a co-occurrence matrix; normalises M in place. The
// covariance itself when either standard deviation is 0.
double GLCMCorrelation(TDoubleMatrix& M);
// The thirteen features, in their stored order, of a co-occurrence matrix
// (normalised here; all zeros for an empty one).
std::vector<double> HaralickFeatures(TDoubleMatrix M);

// "Haralick": the thirteen features at distance "Distance".
class THaralick : public TFeatureExtractor {
public:
    THaralick() : TFeatureExtractor(false) {}

    uint64_t FeatureID() const override;
    int ParCount() const override { return 2; }
    QString ParName(int n) const override;
    std::optional<QStringList> ParValueList(int n) const override;
    QVariant GetParValue(int n) const override;
    int ExpectedSize() const override { return 13; }
    bool Init(int Side) override;
    void Extraction(const uint8_t* M, TFeatureData& Data) const override;

    int32_t Dist = 0;
    int32_t LevelCount = 0;
    int32_t LevelShift = 0; // 8 - log2(LevelCount), set by Init

protected:
    void StoreParValue(int n, const QVariant& Value) override;
};

// "GLCMCorr": the correlation at the distances 1, 1 + Step, ... up to
// "Max distance".
class TPixelCorrelation : public TFeatureExtractor {
public:
    // The largest "Max distance": as many distances as a sample image (512 x
    // 512) has pixels. A larger one is refused (ParRefusal) when it is set,
    // read from a stream or an ini file, and a model carrying one is refused
    // when it is read; capping it would change the length of the vectors
    // stored with the colonies.
    static constexpr int32_t MaxDist = 512 * 512;

    TPixelCorrelation() : TFeatureExtractor(false) {}

    uint64_t FeatureID() const override;
    QString FeatureName() const override;
    int ParCount() const override { return 3; }
    QString ParName(int n) const override;
    std::optional<QStringList> ParValueList(int n) const override;
    QVariant GetParValue(int n) const override;
    QString ParRefusal(int n, const QVariant& Value) const override;
    int ExpectedSize() const override;
    bool Init(int Side) override;
    void Extraction(const uint8_t* M, TFeatureData& Data) const override;

    int32_t Dist = 0;
    int32_t Step = 0;
    int32_t LevelCount = 0;
    int32_t LevelShift = 0;

protected:
    void StoreParValue(int n, const QVariant& Value) override;
};
