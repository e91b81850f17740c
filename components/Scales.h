#pragma once
// Value transforms of a chart axis: linear, two logarithms that stay finite
// below 1, linear or exponential pieces joined to a logarithm, a squared
// logarithm, a hyperbolic arcsine and a biexponential (Logicle) scale.
//
// A scale is a plain value. Its coefficients are Singles: every formula
// reads the stored Singles, works in double and rounds to Single where it
// stores or returns, so a scale read back from a stream transforms exactly
// as the one that was written.
//
// Failures: Transform gives its input back when the arithmetic fails;
// InvTransform gives 0 for an invalid operation and sign(y) * MaxSingle for a
// division by zero, an overflow or a bad SqrLn parameter. SqrLn and InvSqrLn
// throw Exception "Base must be >= 0" / "C must be > 0". LoadFromStream
// throws Exception "Truncated Scales stream", "Newer stream format TLogicle"
// or "Stream Read Error" (no data, or a version newer than 7) and then leaves
// the record as it was.
#include "runtime/matrices.h"

#include <QString>

#include <array>
#include <cstdint>

class QIODevice;

// Stored as one byte; other byte values behave as stLin and have no name.
enum TScaleType : uint8_t { stLin, stLog, stLogPlusOne, stLinLog, stExpLog, stSqrLN, stHyperlog, stBiExp };

constexpr double MaxSingle = 3.4028234663852886e38;

QString ScaleTypeName(uint8_t t);

// The stSqrLN pair.
double SqrLn(double x, double B, double C);
double InvSqrLn(double t, double B, double C);
// The Logicle shape parameter for a linear width of W decades.
double LogicleSolveP(double W);

// Biexponential parameters and the constants derived from them.
struct TLogicle {
    double T = 0, W = 0, M = 0, A = 0, NegRange = 0, P = 0;
    double Ca = 0, Cc = 0, Cf = 0, X0 = 0, X1 = 0;

    void Setup(double MaxLinear, double TotalDecades, double NegRange, double ExtraNegDecades);
    void SetW(double Width);
    void Build();
    bool IsBuilt() const { return Ca > 0; }
    // Decades to data (the inverse transform).
    double Calc(double y) const;
    // Data to decades.
    double Transform(double V) const;
    float Transform(float V) const;
    double InvTransform(double y) const { return Calc(y); }
    float InvTransform(float y) const;
    TVector Transform(const TVector& v) const;
    TSingleArray Transform(const TSingleArray& v) const;
    TVector InvTransform(const TVector& v) const;
    TSingleArray InvTransform(const TSingleArray& v) const;

    void SaveToStream(QIODevice& st) const;
    void LoadFromStream(QIODevice& st);
};

// The data summary a scale is set up from.
struct TMinMax {
    float Minimum = 0, Maximum = 0, NP = 0, Width = 0, PosD = 0, NegD = 0;
};

struct TLinearRangeInfo {
    bool Available = false;
    QString Name, ShortName, Units;
    float Value = 0, Min = 0, Max = 0;
    bool Logarithmic = false;
};

struct TScale {
    // Size of the packed record that Hash runs over.
    static constexpr int PackedSize = 141;

    TLogicle Logicle;
    float minval = 0;
    float positivemin1 = 0; // compared, hashed and stored only
    float maxval = 0;
    float NP = 0;
    float decade = 0; // compared, hashed and stored only
    float negdecades = 0;
    uint8_t scaletype = stLin;
    float Width = 0;
    int32_t order = 0;
    float a = 0, b = 0;
    float a1 = 0, b1 = 0; // compared, hashed and stored only
    float c = 0;

    // Each starts from a cleared record, so equal set-ups hash equally.
    void Init(const TMinMax& Global, uint8_t NewScaleType);
    void Init(const TSingleArray& d, float NegDecades, float decades, uint8_t NewScaleType);
    void Init(float Minv, float Maxv, uint8_t NewScaleType);
    void ChangeScaleType(uint8_t NewScaleType);
    void SetOrder(int32_t n);

    float Transform(float x) const;
    double Transform(double x) const;
    TSingleArray Transform(const TSingleArray& v) const;
    TVector Transform(const TVector& v) const;
    TDoubleMatrix Transform(const TDoubleMatrix& m) const;
    TSingleMatrix Transform(const TSingleMatrix& m) const;
    float InvTransform(float y) const;
    double InvTransform(double y) const;
    TSingleArray InvTransform(const TSingleArray& v) const;
    TVector InvTransform(const TVector& v) const;
    TDoubleMatrix InvTransform(const TDoubleMatrix& m) const;
    // v on this scale re-expressed on Scale.
    TSingleArray ConvertTo(const TSingleArray& v, const TScale& Scale) const;
    TVector ConvertTo(const TVector& v, const TScale& Scale) const;

    float Linlog(float x) const;
    float InvLinLog(float y) const;
    static float sinh10(float y);
    static float arcsinh10(float x);

    // FNV-1a over the packed record.
    uint32_t Hash() const;
    bool SameAs(const TScale& Other) const;
    std::array<uint8_t, PackedSize> Packed() const;

    bool HasLinearRange() const;
    QString LinearRangeName() const;
    QString LinearRangeShortName() const;
    QString LinearRangeUnits() const;
    bool LinearRangeIsLog() const;
    bool LinearRangeLimits(float& AMin, float& AMax) const;
    float GetLinearRange() const;
    void SetLinearRange(float Value);
    TLinearRangeInfo LinearRangeInfo() const;

    // Slider positions 0..1000.
    float ParToBarFMX() const;
    int ParToBarVCL() const;
    void BarToPar(int Position);
    void BarToPar(float Position);

    void SaveToStream(QIODevice& st) const;
    void LoadFromStream(QIODevice& st);

private:
    double TransformValue(float x) const;
    double InvTransformValue(float y) const;
    void SetLogCoefficients();
};
