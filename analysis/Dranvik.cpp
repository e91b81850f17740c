/*
 * Turns square grey images into short frequency profiles. TKorvash transforms the whole image and
 * averages the magnitudes over rings around zero frequency; TMaxFreq first resamples the image to
 * polar form and then transforms along the angle and along the radius separately. Init must
 * succeed for a side before Extraction, as it builds the ring table and the polar resampler that
 * the two extractions rely on. When these do not fit, Extraction returns and leaves Data as it
 * was.
 */
#include "analysis/Dranvik.h"

#include "analysis/ParValues.h"
#include "analysis/fft.h"
#include "runtime/ArrayUtils.h"
#include "runtime/BitmapUtils.h"
#include "runtime/Rounding.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

double Magnitude(double re, double im) { return std::sqrt(re * re + im * im); }

// 2^IntLog2(n): the values a transform of n values takes; 0 for n < 1.
int PowerOfTwoBelow(int n) { return n < 1 ? 0 : 1 << IntLog2(n); }

} // namespace

// ---------------------------------------------------------------------------
// TKorvash

uint64_t TKorvash::FeatureID() const { return FeatureIDFromText(QStringLiteral("TestTest")); }
QString TKorvash::FeatureName() const { return QStringLiteral("Experimental"); }

QString TKorvash::ParName(int n) const { return n == 0 ? QStringLiteral("Number of F") : TFeatureExtractor::ParName(n); }
QVariant TKorvash::ParMin(int n) const { return n == 0 ? QVariant(1) : QVariant(); }
// No upper bound is given below a width of 2, where Width() / 2 would fall under the minimum of 1.
QVariant TKorvash::ParMax(int n) const { return n == 0 && Width() > 1 ? QVariant(Width() / 2) : QVariant(); }

int TKorvash::ExpectedSize() const { return Width() / 2 + 1; }

bool TKorvash::Init(int Side)
{
    if (Side == Width())
        return true;
    const bool ok = TFeatureExtractor::Init(Side);
    // A refusal by the base class leaves CToR and fRing as they were, which is why Extraction
    // compares the size of fRing with the current width.
    if (!ok)
        return ok;
    CToR = std::make_unique<TCircleToRect>(Side, Side, Side, Side, true);
    // Whole frequency radius of every (i, j), 0 <= i, j <= Side div 2.
    const size_t half = static_cast<size_t>(std::max(Side, 0) / 2);
    fRing.resize((half + 1) * (half + 1));
    for (size_t i = 0; i <= half; ++i)
        for (size_t j = 0; j <= half; ++j)
            fRing[i * (half + 1) + j] = RoundToInt(std::sqrt(static_cast<double>(i * i + j * j)));
    return ok;
}

void TKorvash::Extraction(const uint8_t* M, TFeatureData& Data) const
{
    const int W = Width();
    const size_t w = static_cast<size_t>(std::max(W, 0)), half = w / 2;
    if (W <= 0 || fRing.size() != (half + 1) * (half + 1))
        return;
    const int e = IntLog2(W);
    std::vector<double> re(w * w), im(w * w, 0.0);
    for (size_t k = 0; k < re.size(); ++k)
        re[k] = M[k];
    // The 2-D transform is done in place, rows first and then columns, so the column pass must
    // work on the finished rows.
    for (size_t r = 0; r < w; ++r)
        ComplexFFT(re.data() + r * w, im.data() + r * w, e, true);

    // Only the columns 0 .. W div 2 reach the profile.
    ComplexFFTColumns(re.data(), im.data(), e, w, half + 1, true);

    std::vector<double> V(half + 1, 0.0);
    std::vector<int> count(half + 1, 0);
    for (size_t i = 0; i <= half; ++i)
        for (size_t j = 0; j <= half; ++j) {
            const size_t k = static_cast<size_t>(fRing[i * (half + 1) + j]);
            // Corner cells can round to a ring above W div 2, such as ring 3 for side 4; they have
            // no place in the profile and are left out.
            if (k < half + 1) {
                V[k] += Magnitude(re[i * w + j], im[i * w + j]);
                ++count[k];
            }
        }
    // Ring 3 with magnitudes 2 and 4 gives 3 * 6 / 2 = 9. The factor k makes entry 0 vanish, so
    // the image's mean brightness does not show in the profile.
    for (size_t k = 0; k < V.size(); ++k)
        if (count[k] != 0)
            V[k] = static_cast<double>(k) * V[k] / count[k];
    Data.Data = std::move(V);
}

QImage TKorvash::FFTBitamp(const uint8_t* image) const
{
    const int W = Width();
    const int rings = W / 2;
    if (rings <= 0)
        return QImage();
    // e is the centre in pixel coordinates, 3.5 for W = 8. The rings then have radii 0.5 to 3.5,
    // so the outermost just reaches the edge pixels and has weight 1. At least one ring means W >=
    // 2, so e is not zero.
    const double c = 2 * std::numbers::pi / 256, e = (W - 1) / 2.0;
    TDoubleMatrix m(static_cast<size_t>(rings), TVector(256));
    for (int i = 1; i <= rings; ++i) {
        const double radius = i - 0.5;
        for (int j = 0; j < 256; ++j) {
            const double angle = c / 2 + j * c;
            m[static_cast<size_t>(i - 1)][static_cast<size_t>(j)] =
                BilinearByte(image, W, e + radius * std::cos(angle), e - radius * std::sin(angle), 0) * radius / e;
        }
    }
    return DoubleMatrixToGreyBitmap(m);
}

// ---------------------------------------------------------------------------
// TMaxFreq

uint64_t TMaxFreq::FeatureID() const { return FeatureIDFromText(QStringLiteral("MaxFrequ")); }
QString TMaxFreq::FeatureName() const { return QStringLiteral("MaxFrequency"); }

QString TMaxFreq::ParName(int n) const { return n == 0 ? QStringLiteral("Features Count") : TFeatureExtractor::ParName(n); }
QVariant TMaxFreq::ParMin(int n) const { return n == 0 ? QVariant(5) : QVariant(); }
QVariant TMaxFreq::ParMax(int n) const { return n == 0 ? QVariant(1000) : QVariant(); }
QVariant TMaxFreq::ParDefault(int n) const { return n == 0 ? QVariant(5) : QVariant(); }
QVariant TMaxFreq::GetParValue(int n) const { return n == 0 ? QVariant(FNumber) : QVariant(); }

void TMaxFreq::StoreParValue(int n, const QVariant& Value)
{
    if (n == 0)
        FNumber = ParToInt(Value);
}

// Width 100 is cut to 64, giving 2 * 16 = 32 values: a quarter for the angles and a quarter for
// the radii.
int TMaxFreq::ExpectedSize() const { return 2 * (PowerOfTwoBelow(Width()) / 4); }

void TMaxFreq::Extraction(const uint8_t* M, TFeatureData& Data) const
{
    if (!CToR || CToR->SHeight() <= 0)
        return;
    const TDoubleMatrix P = CToR->CircleToRectM(M);
    const size_t R = static_cast<size_t>(PowerOfTwoBelow(CToR->SHeight()));
    const size_t A = static_cast<size_t>(PowerOfTwoBelow(CToR->SWidth()));
    // The table is square; one exponent serves both directions.
    if (R != A)
        return;
    const int e = IntLog2(CToR->SHeight());
    const size_t l = A / 4, h = R / 4;
    std::vector<double> result(l + h, 0.0);

    // Angular frequencies, highest first: one transform per radius.
    std::vector<double> re(A), im(A);
    for (size_t r = 0; r < R; ++r) {
        std::copy(P[r].begin(), P[r].begin() + static_cast<std::ptrdiff_t>(A), re.begin());
        std::fill(im.begin(), im.end(), 0.0);
        // The transform overwrites its input, so both arrays are filled anew for each radius.
        ComplexFFT(re.data(), im.data(), e, true);
        if (A > 3)
            for (size_t p = 0; p < l; ++p)
                result[l - 1 - p] += Magnitude(re[p + 1], im[p + 1]);
    }

    // Radial frequencies: one transform per angle.
    re.resize(R * A);
    // Read from P again, because the angular pass left transformed values in re.
    for (size_t r = 0; r < R; ++r)
        std::copy(P[r].begin(), P[r].begin() + static_cast<std::ptrdiff_t>(A), re.begin() + static_cast<std::ptrdiff_t>(r * A));
    im.assign(R * A, 0.0);
    ComplexFFTColumns(re.data(), im.data(), e, A, A, true);
    // Rows of re are now radial frequencies, so (p + 1) * A + a is frequency p + 1 at angle a.
    // These follow the angular part in rising order, which puts the lowest frequencies of both
    // parts side by side in the middle.
    if (R > 3)
        for (size_t a = 0; a < A; ++a)
            for (size_t p = 0; p < h; ++p)
                result[l + p] += Magnitude(re[(p + 1) * A + a], im[(p + 1) * A + a]);
    Data.Data = std::move(result);
}
