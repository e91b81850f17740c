#pragma once
// Zernike moment magnitudes of a colony image, computed on a polar
// resampling: one FFT per radius gives the angular frequencies, and each
// moment is the radial polynomial's weighted sum over the radii. The radial
// tables are made by Init for the image side and order and are only read
// afterwards, so one object may serve several threads.
#include "analysis/Imagination.h"
#include "platedata/FeatureBase.h"
#include "runtime/matrices.h"

#include <memory>
#include <vector>

// Rows n = 0 .. N; row n holds R_n^m(rho) for m = n mod 2, n mod 2 + 2, ..., n.
// Made by the three-term recurrence R_n^m = rho (R_{n-1}^{|m-1|} +
// R_{n-1}^{m+1}) - R_{n-2}^m, which stays accurate at high orders where the
// factorial sum cancels.
TDoubleMatrix ZernikeRadialTable(double rho, int N);

// The machinery shared by Zernike and pseudo-Zernike moments: parameter
// "Order" (1 .. 100), the polar table (Width x Width div 2, weighted by
// radius) and the radial values of every sampled radius but the centre.
//
// Moments of orders above Width div 2 - 1 cannot be resolved by the radii
// sampled: the record then holds the moments up to that order, and
// ExpectedSize, once Init has given the width, says so.
class TMomentExtractor : public TFeatureExtractor {
public:
    int Rank() const { return frank; }
    void SetRank(int Value) { SetParValue(0, Value); }
    // Position n of the flattened list of (p, q) pairs.
    static void NtoPQ(int n, int& p, int& q);

    int ParCount() const override { return 1; }
    QString ParName(int n) const override;
    QVariant ParMin(int n) const override;
    QVariant ParMax(int n) const override;
    QVariant ParDefault(int n) const override;
    QVariant GetParValue(int n) const override;
    int ExpectedSize() const override;
    bool Init(int Side) override;
    void Extraction(const uint8_t* M, TFeatureData& Data) const override;

protected:
    // A new order makes the next Init rebuild the tables.
    void StoreParValue(int n, const QVariant& Value) override;
    explicit TMomentExtractor(bool pseudo) : TFeatureExtractor(false), fPseudo(pseudo) {}
    // Rows n = 0 .. N of the class's radial polynomials at rho, each row in
    // the order of its pairs.
    virtual TDoubleMatrix RadialTable(double rho, int N) const = 0;

private:
    struct TPair {
        int n, m, k; // k: position of m in row n of the radial table
    };
    // The (n, m) pairs of the orders 1 .. N in the stored order.
    std::vector<TPair> Pairs(int N) const;
    // The order the tables resolve: frank, cut at Width div 2 - 1.
    int UsableOrder() const;
    void BuildTables();

    bool fPseudo;
    int32_t frank = 0;
    std::unique_ptr<TCircleToRect> CToR;
    // Radial values by pair, then by radius 1 .. Width div 2 - 1.
    std::vector<double> Rtab;
    int fTableWidth = -1;
    int fTableOrder = -1;
};

// "Zernike " (the blank belongs to the identifier): order N gives the pairs
// (n, m), 1 <= n <= N, m = n mod 2 .. n in steps of 2; the value is
// 2 (n + 1) |A + iB| for m > 0 and (n + 1) |A| for m = 0, over the image sum.
class TZernike : public TMomentExtractor {
public:
    TZernike() : TMomentExtractor(false) {}
    uint64_t FeatureID() const override;
    QString FeatureName() const override;

protected:
    TDoubleMatrix RadialTable(double rho, int N) const override { return ZernikeRadialTable(rho, N); }
};
