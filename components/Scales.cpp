#include "components/Scales.h"

#include "runtime/ArrayUtils.h"
#include "runtime/Exception.h"
#include "runtime/Rounding.h"
#include "runtime/Streamtools.h"
#include "runtime/fmath.h"

#include <QIODevice>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

static_assert(std::endian::native == std::endian::little, "the packed scale record is little-endian");

namespace {

constexpr double Ln10 = 2.302585092994046;
constexpr double SqrtE = 1.6487212707001282;
constexpr double TwoSqrtE = 3.2974425414002564;
constexpr int CurrentVersion = 7;
constexpr int LogicleVersion = 2;

[[noreturn]] void Truncated() { throw Exception("Truncated Scales stream"); }

void Need(QIODevice& st, qint64 n)
{
    if (StreamBytesLeft(st) < n)
        Truncated();
}

// Sign as the scales use it: 0 for 0 (and NaN).
double SignOf(double v) { return v > 0 ? 1.0 : (v < 0 ? -1.0 : 0.0); }

double ClampToSingle(double x) { return std::isnan(x) ? x : std::clamp(x, -MaxSingle, MaxSingle); }

double Pow10(double x) { return std::exp(x * Ln10); }

// f of each element, in a new array or matrix of the same shape.
template <typename Array, typename F>
Array Map(const Array& v, F f)
{
    Array r(v.size());
    std::transform(v.begin(), v.end(), r.begin(), f);
    return r;
}

// Stored type byte to the current numbering.
uint8_t TypeFromStream(uint8_t t, int version)
{
    if (version < CurrentVersion && t > 0)
        --t;
    return t <= stBiExp ? t : uint8_t(stLin);
}

template <typename T>
void Put(std::array<uint8_t, TScale::PackedSize>& bytes, int offset, T value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

template <typename T>
T Get(const uint8_t* bytes, int offset)
{
    T value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

bool Near(double p, double q, double r) { return std::fabs(p - q) <= std::max(std::min(std::fabs(p), std::fabs(q)) * r, r); }

// The obsolete sub-block of old Logicle streams: skipped by its size.
void SkipObsoleteBlock(QIODevice& st)
{
    Need(st, 9);
    uint8_t skipped[9];
    ReadStreamBytes(st, skipped, 9);
    for (int i = 0; i < 2; ++i) {
        int32_t count = 0;
        ReadInt32Var(st, count);
        if (count < 0 || qint64(count) * 8 > StreamBytesLeft(st))
            RaiseStreamReadError();
        st.seek(st.pos() + qint64(count) * 8);
    }
}

} // namespace

QString ScaleTypeName(uint8_t t)
{
    static const char* const names[] = {"Linear", "Log", "Bi-o-Log", "LinLog", "ExpLog", "Log^2", "Hyperlog", "BiExp"};
    return t <= stBiExp ? QString::fromLatin1(names[t]) : QString();
}

double SqrLn(double x, double B, double C)
{
    if (B < 0)
        throw Exception("Base must be >= 0");
    if (C <= 0)
        throw Exception("C must be > 0");
    const double d = x - B;
    const double s = std::sqrt(d * d + 4 * C);
    // The positive root of u^2 - d u - C = 0, without cancellation.
    const double u = d >= 0 ? (d + s) / 2 : 2 * C / (s - d);
    const double l = std::log(B + u);
    return l * l;
}

double InvSqrLn(double t, double B, double C)
{
    if (B < 0)
        throw Exception("Base must be >= 0");
    if (C <= 0)
        throw Exception("C must be > 0");
    double v = t > 0 ? std::exp(std::sqrt(t)) : B + 1e-6;
    if (v <= B)
        v = B + 1e-6;
    return v - C / (v - B);
}

double LogicleSolveP(double W)
{
    if (W <= 0)
        return 1;
    const double k = W * Ln10 / 2;
    double d = 2 * k;
    for (int i = 0; i < 60; ++i) {
        const double e = std::exp(-d);
        const double step = (d - k - k * e) / (k * e + 1);
        d -= step;
        if (d < k)
            d = k;
        if (std::fabs(step) <= (std::fabs(d) + 1) * 1e-15)
            break;
    }
    return std::exp(d);
}

// ---------------------------------------------------------------- TLogicle

void TLogicle::Setup(double MaxLinear, double TotalDecades, double aNegRange, double ExtraNegDecades)
{
    if (TotalDecades <= 0)
        TotalDecades = 4.5;
    if (MaxLinear <= 0) {
        M = TotalDecades;
        T = Exp10(M);
    } else {
        T = MaxLinear;
        M = std::max(std::log10(T), 1.0);
    }
    A = ExtraNegDecades;
    NegRange = aNegRange;
    W = NegRange != 0 ? (M - std::log10(T / std::fabs(NegRange))) / 2 : 0;
    Build();
}

void TLogicle::SetW(double Width)
{
    W = Width;
    Build();
}

void TLogicle::Build()
{
    Ca = Cc = Cf = X0 = X1 = 0;
    if (!(T > 0) || !(M > 0))
        return;
    const double Mc = std::min(M, 30.0);
    A = std::clamp(A, 0.0, Mc / 2);
    W = std::clamp(W, 0.0, (Mc - A) / 2);
    P = LogicleSolveP(W);
    const double r = 1 / P;
    X1 = A + W;
    X0 = A + 2 * W;
    const double k = X0 * (1 + r);
    const double D = (Exp10(Mc) - Exp10(X1)) + (Exp10(k - X1 * r) - Exp10(k - Mc * r));
    if (!(D > 0))
        return;
    Ca = T / D;
    Cc = Ca * Exp10(k);
    Cf = Ca * (Exp10(X1) - Exp10(k - X1 * r));
    if (!std::isfinite(Ca) || !std::isfinite(Cc) || !std::isfinite(Cf) || Ca <= 0)
        Ca = Cc = Cf = 0;
}

double TLogicle::Calc(double y) const
{
    if (!IsBuilt())
        return y;
    return Ca * Exp10(std::min(y, 300.0)) - Cc * Exp10(std::min(-y / P, 300.0)) - Cf;
}

double TLogicle::Transform(double V) const
{
    if (!IsBuilt())
        return V;
    const double s = Ca * Exp10(X0);
    if (s <= 0)
        return V;
    const double z = (V + Cf) / s;
    if (z == 0)
        return X0;
    // The root d of 10^d - 10^(-d/P) = z, bracketed, by Newton steps that
    // stay inside the bracket and bisection otherwise.
    double lo, hi;
    if (z > 0) {
        lo = std::max(std::log10(z), 0.0);
        hi = std::log10(z + 1);
    } else {
        lo = -P * std::log10(1 - z);
        hi = std::min(-P * std::log10(-z), 0.0);
    }
    if (!(lo < hi))
        return X0 + lo;
    double d = (lo + hi) / 2;
    for (int i = 0; i < 60; ++i) {
        const double e1 = Pow10(std::min(d, 300.0));
        const double e2 = Pow10(std::min(-d / P, 300.0));
        const double f = e1 - e2 - z;
        if (f == 0)
            break;
        if (f > 0)
            hi = d;
        else
            lo = d;
        const double tol = (std::fabs(d) + 1) * 1e-15;
        const double step = f / ((e1 + e2 / P) * Ln10);
        if (std::fabs(step) <= tol)
            break;
        const double next = d - step;
        if (next > lo && next < hi) {
            d = next;
            continue;
        }
        if (hi - lo <= tol)
            break;
        d = (lo + hi) / 2;
    }
    return X0 + d;
}

float TLogicle::Transform(float V) const { return static_cast<float>(Transform(static_cast<double>(V))); }
float TLogicle::InvTransform(float y) const { return static_cast<float>(Calc(y)); }

TVector TLogicle::Transform(const TVector& v) const
{
    return Map(v, [this](double x) { return Transform(x); });
}

TSingleArray TLogicle::Transform(const TSingleArray& v) const
{
    return Map(v, [this](float x) { return Transform(x); });
}

TVector TLogicle::InvTransform(const TVector& v) const
{
    return Map(v, [this](double y) { return Calc(y); });
}

TSingleArray TLogicle::InvTransform(const TSingleArray& v) const
{
    return Map(v, [this](float y) { return InvTransform(y); });
}

void TLogicle::SaveToStream(QIODevice& st) const
{
    WriteInt32(st, LogicleVersion);
    for (double v : {T, W, M, A, NegRange, P})
        WriteDouble(st, v);
}

void TLogicle::LoadFromStream(QIODevice& st)
{
    Need(st, 4);
    int32_t version = 0;
    ReadInt32Var(st, version);
    if (version > LogicleVersion)
        throw Exception("Newer stream format TLogicle");
    Need(st, version < 2 ? 40 : 48);
    TLogicle read = *this;
    ReadDoubleVar(st, read.T);
    ReadDoubleVar(st, read.W);
    ReadDoubleVar(st, read.M);
    read.A = 0;
    if (version >= 2)
        ReadDoubleVar(st, read.A);
    ReadDoubleVar(st, read.NegRange);
    ReadDoubleVar(st, read.P);
    if (version < 2) {
        SkipObsoleteBlock(st);
        SkipObsoleteBlock(st);
    }
    read.Build();
    *this = read;
}

// ------------------------------------------------------------------ TScale

void TScale::SetLogCoefficients()
{
    if (negdecades <= 0)
        negdecades = 1;
    b = static_cast<float>(Exp10(-static_cast<double>(negdecades)));
    a = static_cast<float>((1.0 - b) * (1.0 - b));
    c = static_cast<float>(2.0 - b);
}

void TScale::Init(const TMinMax& Global, uint8_t NewScaleType)
{
    *this = TScale{};
    negdecades = Global.NegD;
    minval = Global.Minimum;
    maxval = Global.Maximum;
    NP = Global.NP;
    Width = Global.Width;
    scaletype = NewScaleType;
    switch (scaletype) {
    case stLog:
        SetLogCoefficients();
        break;
    case stLogPlusOne:
        a = negdecades > 0 ? static_cast<float>(Exp10(-static_cast<double>(negdecades))) : 0.0f;
        break;
    case stLinLog:
    case stExpLog:
        if (minval < 0)
            Width = static_cast<float>(SqrtE * std::exp(LambertW(-static_cast<double>(minval) / TwoSqrtE, true, false)));
        else
            Width = 0.27182817f;
        // The order setter makes the piece below Width meet the logarithm
        // with value and slope, whatever minval is.
        SetOrder(scaletype == stExpLog ? 0 : 1);
        break;
    case stSqrLN:
        b = 1;
        c = 100;
        break;
    case stHyperlog:
        Width = NP < 0 && maxval > 0 ? std::min(-NP, static_cast<float>(maxval * 0.001)) : 0.0f;
        break;
    case stBiExp:
        Logicle.Setup(maxval, 7, NP, 0);
        break;
    default:
        Width = 0;
        break;
    }
}

void TScale::Init(const TSingleArray& d, float NegDecades, float decades, uint8_t NewScaleType)
{
    TMinMax g;
    MinMaxSingle(d, g.Minimum, g.Maximum, false);
    g.NP = NegativePercentile(d, 5);
    g.PosD = decades;
    g.NegD = NegDecades;
    Init(g, NewScaleType);
}

void TScale::Init(float Minv, float Maxv, uint8_t NewScaleType)
{
    TMinMax g;
    g.Minimum = Minv;
    g.Maximum = Maxv;
    Init(g, NewScaleType);
}

void TScale::ChangeScaleType(uint8_t NewScaleType)
{
    TMinMax g;
    g.Minimum = minval;
    g.Maximum = maxval;
    g.NP = NP;
    g.PosD = maxval > 1 ? static_cast<float>(std::log10(static_cast<double>(maxval))) : 1.0f;
    g.NegD = negdecades;
    Init(g, NewScaleType);
}

void TScale::SetOrder(int32_t n)
{
    order = n;
    if (!(Width > 0))
        return;
    const double w = Width;
    const double L = std::log10(w);
    if (n == 0) {
        b = static_cast<float>(1 / (w * Ln10 * L));
        a = static_cast<float>(L / std::exp(b * w));
    } else {
        a = static_cast<float>(1 / (w * Ln10));
        b = static_cast<float>(L - 0.43429448190325176);
    }
}

float TScale::Linlog(float x) const
{
    if (!(Width > 0))
        return 0;
    if (x <= Width)
        return static_cast<float>(order != 0 ? double(a) * x + b : a * std::exp(double(b) * x));
    return static_cast<float>(std::log10(static_cast<double>(x)));
}

float TScale::InvLinLog(float y) const
{
    if (!(Width > 0))
        return 0;
    if (y <= std::log10(static_cast<double>(Width)))
        return static_cast<float>(order != 0 ? (double(y) - b) / a : std::log(double(y) / a) / b);
    return static_cast<float>(Exp10(y));
}

float TScale::sinh10(float y)
{
    if (std::fabs(y) > 38)
        return static_cast<float>(SignOf(y) * MaxSingle);
    return static_cast<float>((Exp10(y) - Exp10(-static_cast<double>(y))) / 2);
}

float TScale::arcsinh10(float x)
{
    const double v = x;
    if (v >= 0)
        return static_cast<float>(std::log10(v + std::sqrt(v * v + 1)));
    return static_cast<float>(-std::log10(-v + std::sqrt(v * v + 1)));
}

double TScale::TransformValue(float xs) const
{
    const double x = xs;
    switch (scaletype) {
    case stLin:
        return x;
    case stLog:
        return x < 1 ? std::log10(b + a / (c - x)) : std::log10(x);
    case stLogPlusOne:
        return x < 1 ? std::log10(a + (1.0 - a) * (1.0 - a) / (2.0 - a - x)) : std::log10(x);
    case stLinLog:
    case stExpLog:
        if (!(Width > 0))
            return 0;
        if (x <= Width)
            return order != 0 ? a * x + b : a * std::exp(b * x);
        return std::log10(x);
    case stSqrLN:
        return SqrLn(x, b, c);
    case stHyperlog: {
        if (Width == 0)
            return arcsinh10(xs);
        const double w = Width;
        return SignOf(x) * std::log10((std::fabs(x) + std::sqrt(x * x + 4 * w * w)) / (2 * w));
    }
    case stBiExp:
        return Logicle.Transform(x);
    default:
        return x;
    }
}

double TScale::InvTransformValue(float ys) const
{
    const double y = ys;
    switch (scaletype) {
    case stLin:
        return y;
    case stLog: {
        const double r = Exp10(y);
        if (r >= 1)
            return r;
        return r <= b ? double(NP) : c - a / (r - b);
    }
    case stLogPlusOne: {
        const double r = Exp10(y);
        return r < 1 && r > a ? ((2.0 - a) * r - 1) / (r - a) : r;
    }
    case stLinLog:
    case stExpLog:
        if (!(Width > 0))
            return 0;
        if (y <= std::log10(static_cast<double>(Width)))
            return order != 0 ? (y - b) / a : std::log(y / a) / b;
        return Exp10(y);
    case stSqrLN:
        return InvSqrLn(y, b, c);
    case stHyperlog:
        return Width == 0 ? double(sinh10(ys)) : 2.0 * Width * sinh10(ys);
    case stBiExp:
        return Logicle.Calc(y);
    default:
        return y;
    }
}

float TScale::Transform(float x) const
{
    double r;
    try {
        r = TransformValue(x);
    } catch (const Exception&) {
        return x;
    }
    // What would have raised: a NaN made from a number, an infinity made
    // from a finite value, and a result beyond the Single range.
    if (std::isnan(r))
        return std::isnan(x) ? static_cast<float>(r) : x;
    const float f = static_cast<float>(r);
    if (std::isinf(f) && (std::isfinite(x) || std::isfinite(r)))
        return x;
    return f == -std::numeric_limits<float>::infinity() ? 0.0f : f;
}

double TScale::Transform(double x) const { return Transform(static_cast<float>(ClampToSingle(x))); }

float TScale::InvTransform(float y) const
{
    double r;
    try {
        r = InvTransformValue(y);
    } catch (const Exception&) {
        return static_cast<float>(SignOf(y) * MaxSingle);
    }
    // An invalid operation gives 0; a division by zero or an overflow the
    // largest Single of y's sign.
    if (std::isnan(r))
        return std::isnan(y) ? static_cast<float>(r) : 0.0f;
    const float f = static_cast<float>(r);
    if (std::isinf(f) && (std::isfinite(y) || std::isfinite(r)))
        return static_cast<float>(SignOf(y) * MaxSingle);
    return f;
}

double TScale::InvTransform(double y) const { return InvTransform(static_cast<float>(ClampToSingle(y))); }

TSingleArray TScale::Transform(const TSingleArray& v) const
{
    return Map(v, [this](float x) { return Transform(x); });
}

TVector TScale::Transform(const TVector& v) const
{
    return Map(v, [this](double x) { return Transform(x); });
}

TDoubleMatrix TScale::Transform(const TDoubleMatrix& m) const
{
    return Map(m, [this](const auto& row) { return Transform(row); });
}

TSingleMatrix TScale::Transform(const TSingleMatrix& m) const
{
    return Map(m, [this](const auto& row) { return Transform(row); });
}

TSingleArray TScale::InvTransform(const TSingleArray& v) const
{
    return Map(v, [this](float y) { return InvTransform(y); });
}

TVector TScale::InvTransform(const TVector& v) const
{
    return Map(v, [this](double y) { return InvTransform(y); });
}

TDoubleMatrix TScale::InvTransform(const TDoubleMatrix& m) const
{
    return Map(m, [this](const auto& row) { return InvTransform(row); });
}

TSingleArray TScale::ConvertTo(const TSingleArray& v, const TScale& Scale) const
{
    return Scale.Transform(InvTransform(v));
}

TVector TScale::ConvertTo(const TVector& v, const TScale& Scale) const
{
    return SingleToDoubleArray(ConvertTo(DoubleToSingleArray(v), Scale));
}

std::array<uint8_t, TScale::PackedSize> TScale::Packed() const
{
    std::array<uint8_t, PackedSize> bytes{};
    int offset = 0;
    for (double v : {Logicle.T, Logicle.W, Logicle.M, Logicle.A, Logicle.NegRange, Logicle.P, Logicle.Ca, Logicle.Cc,
                     Logicle.Cf, Logicle.X0, Logicle.X1}) {
        Put(bytes, offset, v);
        offset += 8;
    }
    for (float v : {minval, positivemin1, maxval, NP, decade, negdecades}) {
        Put(bytes, offset, v);
        offset += 4;
    }
    Put(bytes, 112, scaletype);
    Put(bytes, 113, Width);
    Put(bytes, 117, order);
    offset = 121;
    for (float v : {a, b, a1, b1, c}) {
        Put(bytes, offset, v);
        offset += 4;
    }
    return bytes;
}

uint32_t TScale::Hash() const
{
    uint32_t h = 2166136261u;
    for (uint8_t byte : Packed()) {
        h ^= byte;
        h *= 16777619u;
    }
    return h;
}

bool TScale::SameAs(const TScale& Other) const
{
    if (scaletype != Other.scaletype || order != Other.order)
        return false;
    const float mine[] = {minval, positivemin1, maxval, NP, decade, negdecades, Width, a, b, a1, b1, c};
    const float theirs[] = {Other.minval, Other.positivemin1, Other.maxval, Other.NP, Other.decade, Other.negdecades,
                            Other.Width,  Other.a,            Other.b,      Other.a1, Other.b1,     Other.c};
    for (size_t i = 0; i < std::size(mine); ++i)
        if (!Near(mine[i], theirs[i], 1e-4))
            return false;
    const TLogicle& L = Logicle;
    const TLogicle& O = Other.Logicle;
    const double lm[] = {L.T, L.W, L.M, L.A, L.NegRange, L.P};
    const double lo[] = {O.T, O.W, O.M, O.A, O.NegRange, O.P};
    for (size_t i = 0; i < std::size(lm); ++i)
        if (!Near(lm[i], lo[i], 1e-12))
            return false;
    return true;
}

// ------------------------------------------------------- linear-range parameter

bool TScale::LinearRangeLimits(float& AMin, float& AMax) const
{
    AMin = AMax = 0;
    switch (scaletype) {
    case stLog:
    case stLogPlusOne:
        AMin = 0.1f;
        AMax = maxval > 10 ? static_cast<float>(std::log10(static_cast<double>(maxval))) : 1.0f;
        break;
    case stLinLog:
    case stExpLog:
        AMin = 1.5f;
        AMax = maxval;
        break;
    case stSqrLN:
        AMin = 1;
        AMax = maxval;
        break;
    case stHyperlog:
        AMin = static_cast<float>(maxval * 0.001);
        AMax = maxval;
        break;
    case stBiExp:
        AMax = static_cast<float>((Logicle.M - Logicle.A) / 2);
        break;
    default:
        break;
    }
    return AMax > AMin;
}

bool TScale::HasLinearRange() const
{
    float lo, hi;
    return scaletype >= stLog && scaletype <= stBiExp && LinearRangeLimits(lo, hi);
}

QString TScale::LinearRangeName() const
{
    if (scaletype == stLog || scaletype == stLogPlusOne)
        return QStringLiteral("Negative decades");
    return scaletype >= stLinLog && scaletype <= stBiExp ? QStringLiteral("Linear width") : QString();
}

QString TScale::LinearRangeShortName() const
{
    if (scaletype == stLog || scaletype == stLogPlusOne)
        return QStringLiteral("neg");
    return scaletype >= stLinLog && scaletype <= stBiExp ? QStringLiteral("W") : QString();
}

QString TScale::LinearRangeUnits() const
{
    return scaletype == stLog || scaletype == stLogPlusOne || scaletype == stBiExp ? QStringLiteral("dec") : QString();
}

bool TScale::LinearRangeIsLog() const { return scaletype >= stLinLog && scaletype <= stBiExp; }

float TScale::GetLinearRange() const
{
    switch (scaletype) {
    case stLog:
    case stLogPlusOne:
        return negdecades;
    case stLinLog:
    case stExpLog:
    case stHyperlog:
        return Width;
    case stSqrLN:
        return c > 0 ? static_cast<float>(std::sqrt(static_cast<double>(c))) : 0.0f;
    case stBiExp:
        return static_cast<float>(Logicle.W);
    default:
        return 0;
    }
}

void TScale::SetLinearRange(float Value)
{
    float lo, hi;
    if (!LinearRangeLimits(lo, hi) || std::isnan(Value))
        return;
    const float v = std::clamp(Value, lo, hi);
    switch (scaletype) {
    case stLog:
        negdecades = v;
        SetLogCoefficients();
        break;
    case stLogPlusOne:
        negdecades = v;
        a = static_cast<float>(Exp10(-static_cast<double>(v)));
        break;
    case stLinLog:
    case stExpLog:
        Width = v;
        SetOrder(order);
        break;
    case stSqrLN:
        c = static_cast<float>(double(v) * v);
        if (c <= 0)
            c = 1;
        break;
    case stHyperlog:
        Width = v;
        break;
    case stBiExp:
        Logicle.SetW(v);
        break;
    default:
        break;
    }
}

TLinearRangeInfo TScale::LinearRangeInfo() const
{
    TLinearRangeInfo info;
    info.Available = HasLinearRange();
    info.Name = LinearRangeName();
    info.ShortName = LinearRangeShortName();
    info.Units = LinearRangeUnits();
    info.Logarithmic = LinearRangeIsLog();
    if (info.Available) {
        LinearRangeLimits(info.Min, info.Max);
        info.Value = std::clamp(GetLinearRange(), info.Min, info.Max);
    }
    return info;
}

float TScale::ParToBarFMX() const
{
    float lo, hi;
    if (!HasLinearRange() || !LinearRangeLimits(lo, hi))
        return 0;
    const double v = std::clamp(GetLinearRange(), lo, hi);
    if (!LinearRangeIsLog())
        return static_cast<float>(1000 * (v - lo) / (double(hi) - lo));
    if (lo > 0)
        return static_cast<float>(1000 * std::log10(v / lo) / std::log10(double(hi) / lo));
    return static_cast<float>(1000 * std::log10(9 * v / hi + 1));
}

int TScale::ParToBarVCL() const
{
    const float p = ParToBarFMX();
    return std::isfinite(p) ? RoundToInt(p) : 0;
}

void TScale::BarToPar(int Position) { BarToPar(static_cast<float>(Position)); }

void TScale::BarToPar(float Position)
{
    float lo, hi;
    if (!HasLinearRange() || !LinearRangeLimits(lo, hi))
        return;
    const double t = std::clamp(double(Position), 0.0, 1000.0) / 1000;
    double v;
    if (!LinearRangeIsLog())
        v = lo + t * (double(hi) - lo);
    else if (lo > 0)
        v = lo * Exp10(t * std::log10(double(hi) / lo));
    else
        v = hi * (Exp10(t) - 1) / 9;
    SetLinearRange(static_cast<float>(v));
}

// ------------------------------------------------------------------ streams

void TScale::SaveToStream(QIODevice& st) const
{
    WriteInt32(st, CurrentVersion);
    Logicle.SaveToStream(st);
    for (float v : {minval, positivemin1, maxval, NP, decade, negdecades})
        WriteSingle(st, v);
    WriteByte(st, scaletype);
    WriteSingle(st, Width);
    WriteInt32(st, order);
    for (float v : {a, b, a1, b1, c})
        WriteSingle(st, v);
}

void TScale::LoadFromStream(QIODevice& st)
{
    if (StreamBytesLeft(st) < 4)
        RaiseStreamReadError();
    int32_t version = 0;
    ReadInt32Var(st, version);
    if (version > CurrentVersion)
        RaiseStreamReadError();
    if (version < 3 || version == 4)
        return;
    TScale read = *this;
    if (version == 3) {
        Need(st, 49);
        uint8_t raw[49];
        ReadStreamBytes(st, raw, 49);
        read.minval = Get<float>(raw, 0);
        read.positivemin1 = Get<float>(raw, 4);
        read.maxval = Get<float>(raw, 8);
        read.NP = Get<float>(raw, 12);
        read.decade = Get<float>(raw, 16);
        read.scaletype = TypeFromStream(raw[20], version);
        read.Width = Get<float>(raw, 21);
        read.order = Get<int32_t>(raw, 25);
        read.a = Get<float>(raw, 29);
        read.b = Get<float>(raw, 33);
        read.a1 = Get<float>(raw, 37);
        read.b1 = Get<float>(raw, 41);
        read.c = Get<float>(raw, 45);
        *this = read;
        return;
    }
    read.Logicle.LoadFromStream(st);
    Need(st, version == 5 ? 49 : 53);
    for (float* f : {&read.minval, &read.positivemin1, &read.maxval, &read.NP, &read.decade})
        ReadSingleVar(st, *f);
    if (version >= 6)
        ReadSingleVar(st, read.negdecades);
    read.scaletype = TypeFromStream(ReadByte(st), version);
    ReadSingleVar(st, read.Width);
    ReadInt32Var(st, read.order);
    for (float* f : {&read.a, &read.b, &read.a1, &read.b1, &read.c})
        ReadSingleVar(st, *f);
    *this = read;
}
