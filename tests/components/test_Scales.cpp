#include "components/Scales.h"

#include "runtime/Exception.h"
#include "runtime/Streamtools.h"

#include <QBuffer>
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

TScale Made(uint8_t type, float lo, float hi, float np = 0, float negd = 0)
{
    TMinMax g;
    g.Minimum = lo;
    g.Maximum = hi;
    g.NP = np;
    g.NegD = negd;
    TScale s;
    s.Init(g, type);
    return s;
}

QByteArray Saved(const TScale& s)
{
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    s.SaveToStream(b);
    return b.data();
}

void Load(TScale& s, const QByteArray& bytes)
{
    QBuffer b;
    b.setData(bytes);
    b.open(QIODevice::ReadOnly);
    s.LoadFromStream(b);
}

std::string LoadError(TScale& s, const QByteArray& bytes)
{
    try {
        Load(s, bytes);
    } catch (const Exception& e) {
        return e.what();
    }
    return "";
}

// Little-endian bytes of the values, in order.
template <typename... T>
QByteArray Bytes(T... values)
{
    QByteArray out;
    (out.append(reinterpret_cast<const char*>(&values), sizeof values), ...);
    return out;
}

bool SameBytes(const TScale& p, const TScale& q) { return p.Packed() == q.Packed(); }

} // namespace

TEST(Scales, TypeNames)
{
    const char* names[] = {"Linear", "Log", "Bi-o-Log", "LinLog", "ExpLog", "Log^2", "Hyperlog", "BiExp"};
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(ScaleTypeName(uint8_t(t)), QString::fromLatin1(names[t]));
    EXPECT_EQ(ScaleTypeName(8), QString());
}

// Every scale type returns its data through InvTransform, over its range and
// across its joints.
TEST(Scales, RoundTripOverTheRange)
{
    struct Case {
        uint8_t type;
        float lo, hi, np;
    };
    const Case cases[] = {
        {stLin, -100, 100, 0},        {stLog, 0, 1e5f, 0},          {stLogPlusOne, 0, 1e5f, 0},
        {stLinLog, 0, 1e5f, 0},       {stLinLog, -200, 1e5f, 0},    {stExpLog, 0, 1e5f, 0},
        {stExpLog, -200, 1e5f, 0},    {stSqrLN, -100, 1e5f, 0},     {stHyperlog, -500, 1e5f, -80},
        {stHyperlog, 0, 1e5f, 0},     {stBiExp, -300, 1e5f, -300},
    };
    for (const Case& c : cases) {
        const TScale s = Made(c.type, c.lo, c.hi, c.np, 3);
        for (double x = c.lo; x <= c.hi; x += (c.hi - c.lo) / 997 + std::fabs(x) * 0.01) {
            const float xs = float(x);
            // stLog and stLogPlusOne compress values below 0 into a few
            // decades; single precision holds them only near 0.
            if ((c.type == stLog || c.type == stLogPlusOne) && xs < -2)
                continue;
            const float back = s.InvTransform(s.Transform(xs));
            EXPECT_NEAR(back, xs, 2e-5 * std::max(1.0f, std::fabs(xs)) + 2e-4)
                << ScaleTypeName(c.type).toStdString() << " from " << c.lo << " at " << xs;
        }
    }
}

// The pieces meet the logarithm with value and slope, also when the data
// start at or above zero.
TEST(Scales, LinLogJoinsTheLogarithm)
{
    for (uint8_t type : {stLinLog, stExpLog})
        for (float lo : {0.0f, 5.0f, -50.0f}) {
            const TScale s = Made(type, lo, 1000);
            const double w = s.Width, h = w * 1e-3;
            ASSERT_GT(w, 0);
            const double below = s.Transform(w - h), at = s.Transform(w), above = s.Transform(w + h);
            EXPECT_NEAR(at, std::log10(w), 1e-5);
            EXPECT_NEAR((at - below) / h, (above - at) / h, 2e-2 * (above - at) / h) << int(type) << " " << lo;
            const float y = float(std::log10(w)) - 0.01f;
            EXPECT_NEAR(s.Transform(s.InvTransform(y)), y, 1e-5);
        }
    // The fault this guards: from data at or above zero the linear piece
    // jumped away from the logarithm, and its inverse went wrong.
    const TScale s = Made(stLinLog, 0, 1000);
    EXPECT_NEAR(s.InvTransform(s.Transform(0.1f)), 0.1f, 1e-6);
}

TEST(Scales, LogBelowOne)
{
    const TScale s = Made(stLog, 0, 1000, 0, 3);
    EXPECT_FLOAT_EQ(s.b, 0.001f);
    EXPECT_FLOAT_EQ(s.Transform(0.0f), float(std::log10(s.b + double(s.a) / s.c)));
    EXPECT_NEAR(s.Transform(0.9999999f), 0.0f, 1e-6);
    EXPECT_FLOAT_EQ(s.Transform(1.0f), 0.0f);
    EXPECT_NEAR(s.Transform(-1e30f), -3.0f, 1e-5);
    // Below b the inverse gives the negative percentile.
    TScale np = Made(stLog, 0, 1000, -7, 3);
    EXPECT_FLOAT_EQ(np.InvTransform(-3.5f), -7.0f);
    // A scale without negative decades gets one.
    EXPECT_FLOAT_EQ(Made(stLog, 0, 10).negdecades, 1.0f);
}

TEST(Scales, InfinitiesAndPieces)
{
    const TScale lin = Made(stLin, 0, 1);
    EXPECT_EQ(lin.Transform(-kInf), 0.0f);
    EXPECT_EQ(lin.Transform(-double(kInf)), -MaxSingle);
    EXPECT_EQ(lin.Transform(kInf), kInf);
    EXPECT_TRUE(std::isnan(lin.Transform(std::nanf(""))));
    EXPECT_EQ(TScale::sinh10(39), float(MaxSingle));
    EXPECT_EQ(TScale::sinh10(-39), -float(MaxSingle));
    const TScale hyper = Made(stHyperlog, 0, 100);
    ASSERT_EQ(hyper.Width, 0.0f);
    for (float x : {-1e6f, -3.0f, 0.0f, 0.5f, 1e20f})
        EXPECT_EQ(hyper.Transform(x), TScale::arcsinh10(x));
    // (ln(B + u))^2 with u the positive root of u^2 - (x - B) u - C = 0, on
    // either side of B; InvSqrLn gives x back.
    EXPECT_DOUBLE_EQ(SqrLn(2, 1, 100), 5.970363475824304);
    EXPECT_DOUBLE_EQ(SqrLn(0.5, 1, 100), 5.641557770454566);
    for (double x : {0.5, 2.0, 1e4})
        EXPECT_NEAR(InvSqrLn(SqrLn(x, 1, 100), 1, 100), x, 1e-9 * std::max(1.0, x));
    EXPECT_THROW(SqrLn(1, -1, 1), Exception);
    EXPECT_THROW(InvSqrLn(1, 0, 0), Exception);
}

// Failing arithmetic: Transform gives its input back; InvTransform gives 0
// for an invalid operation and the largest Single of y's sign otherwise.
TEST(Scales, ArithmeticFailures)
{
    TScale bad = Made(stSqrLN, 0, 100);
    bad.c = 0;
    EXPECT_EQ(bad.Transform(5.0f), 5.0f);
    EXPECT_EQ(bad.InvTransform(2.0f), float(MaxSingle));
    EXPECT_EQ(bad.InvTransform(-2.0f), -float(MaxSingle));

    TScale lin = Made(stLinLog, 0, 100);
    lin.a = 0; // division by zero below Width
    EXPECT_EQ(lin.InvTransform(-3.0f), -float(MaxSingle));
    EXPECT_EQ(lin.InvTransform(lin.b), 0.0f) << "0 / 0 is invalid";
    TScale ex = Made(stExpLog, -50, 100);
    ASSERT_GT(ex.a, 0);
    EXPECT_EQ(ex.InvTransform(-1.0f), 0.0f) << "ln of a negative number";
    EXPECT_EQ(Made(stLog, 0, 1).InvTransform(40.0f), float(MaxSingle)) << "beyond the Single range";
    // log10(0) of an unbuilt piece: the input comes back.
    TScale zero = Made(stLog, 0, 1);
    zero.b = 0;
    zero.a = 0;
    EXPECT_EQ(zero.Transform(0.5f), 0.5f);
}

TEST(Scales, LinearRangeAndSlider)
{
    TScale s = Made(stLinLog, -100, 5000);
    float lo, hi;
    ASSERT_TRUE(s.LinearRangeLimits(lo, hi));
    EXPECT_EQ(lo, 1.5f);
    EXPECT_EQ(hi, 5000.0f);
    s.SetLinearRange(1e9f);
    EXPECT_EQ(s.Width, 5000.0f);
    s.SetLinearRange(-3);
    EXPECT_EQ(s.Width, 1.5f);
    EXPECT_NEAR(s.Transform(1.5f), std::log10(1.5), 1e-6) << "the order setter ran";

    TScale lin = Made(stLin, 0, 10);
    const auto before = lin.Packed();
    lin.SetLinearRange(3);
    lin.BarToPar(500);
    EXPECT_EQ(lin.Packed(), before);
    EXPECT_FALSE(lin.HasLinearRange());
    EXPECT_EQ(lin.ParToBarVCL(), 0);
    EXPECT_FALSE(lin.LinearRangeInfo().Available);

    // Each slider kind: position -> parameter -> position within one step.
    for (uint8_t type : {stLog, stLogPlusOne, stLinLog, stExpLog, stSqrLN, stHyperlog, stBiExp}) {
        TScale t = Made(type, -100, 1e5f, -100, 2);
        ASSERT_TRUE(t.HasLinearRange()) << int(type);
        for (int pos : {0, 1, 333, 999, 1000}) {
            t.BarToPar(pos);
            const float par = t.GetLinearRange();
            const int back = t.ParToBarVCL();
            EXPECT_LE(std::abs(back - pos), 1) << int(type) << " at " << pos;
            t.BarToPar(back);
            EXPECT_NEAR(t.GetLinearRange(), par, std::fabs(par) * 1e-2 + 1e-3);
        }
        const TLinearRangeInfo info = t.LinearRangeInfo();
        EXPECT_TRUE(info.Available);
        EXPECT_EQ(info.Logarithmic, type >= stLinLog);
        EXPECT_GE(info.Value, info.Min);
        EXPECT_LE(info.Value, info.Max);
    }
    EXPECT_EQ(Made(stBiExp, 0, 1e5f).LinearRangeUnits(), QString("dec"));
    EXPECT_EQ(Made(stSqrLN, 0, 1e5f).LinearRangeName(), QString("Linear width"));
    EXPECT_EQ(Made(stLog, 0, 1e5f).LinearRangeShortName(), QString("neg"));
}

TEST(Scales, HashCoversEveryByteAndInitClearsTheRecord)
{
    const TScale base = Made(stBiExp, -10, 1000, -10);
    // Each field at its offset of the packed record changes the hash.
    using Edit = void (*)(TScale&);
    const std::pair<int, Edit> fields[] = {
        {0, [](TScale& s) { s.Logicle.T += 1; }},    {8, [](TScale& s) { s.Logicle.W += 1; }},
        {16, [](TScale& s) { s.Logicle.M += 1; }},   {24, [](TScale& s) { s.Logicle.A += 1; }},
        {32, [](TScale& s) { s.Logicle.NegRange += 1; }}, {40, [](TScale& s) { s.Logicle.P += 1; }},
        {48, [](TScale& s) { s.Logicle.Ca += 1; }},  {56, [](TScale& s) { s.Logicle.Cc += 1; }},
        {64, [](TScale& s) { s.Logicle.Cf += 1; }},  {72, [](TScale& s) { s.Logicle.X0 += 1; }},
        {80, [](TScale& s) { s.Logicle.X1 += 1; }},  {88, [](TScale& s) { s.minval += 1; }},
        {92, [](TScale& s) { s.positivemin1 += 1; }}, {96, [](TScale& s) { s.maxval += 1; }},
        {100, [](TScale& s) { s.NP += 1; }},         {104, [](TScale& s) { s.decade += 1; }},
        {108, [](TScale& s) { s.negdecades += 1; }}, {112, [](TScale& s) { s.scaletype = stLog; }},
        {113, [](TScale& s) { s.Width += 1; }},      {117, [](TScale& s) { s.order += 1; }},
        {121, [](TScale& s) { s.a += 1; }},          {125, [](TScale& s) { s.b += 1; }},
        {129, [](TScale& s) { s.a1 += 1; }},         {133, [](TScale& s) { s.b1 += 1; }},
        {137, [](TScale& s) { s.c += 1; }},
    };
    for (const auto& [offset, edit] : fields) {
        TScale changed = base;
        edit(changed);
        const auto p = base.Packed(), q = changed.Packed();
        int first = 0;
        while (first < TScale::PackedSize && p[size_t(first)] == q[size_t(first)])
            ++first;
        EXPECT_GE(first, offset);
        EXPECT_LT(first, offset + 8);
        EXPECT_NE(changed.Hash(), base.Hash()) << offset;
    }
    TScale p = base, q = base;
    p.positivemin1 = 1;
    q.Logicle.Cf += 1;
    EXPECT_NE(p.Hash(), base.Hash());
    EXPECT_NE(q.Hash(), base.Hash());
    EXPECT_TRUE(q.SameAs(base)) << "derived constants are not compared";

    // A record that held another scale before hashes as a fresh one.
    TScale dirty;
    dirty.a1 = 5;
    dirty.decade = 2;
    dirty.order = 9;
    dirty.Logicle.Setup(100, 4, -1, 0);
    dirty.Init(0, 10, stHyperlog);
    TScale clean;
    clean.Init(0, 10, stHyperlog);
    EXPECT_EQ(dirty.Hash(), clean.Hash());

    TScale near = base;
    near.maxval *= 1.00005f;
    near.a += 1e-5f;
    EXPECT_TRUE(near.SameAs(base));
    near.maxval *= 1.001f;
    EXPECT_FALSE(near.SameAs(base));
    TScale other = base;
    other.order = 1;
    EXPECT_FALSE(other.SameAs(base));
}

TEST(Scales, InitForms)
{
    TScale s;
    s.Init(TSingleArray{-10, -20, 0, 5, 30, -1}, 2, 4, stHyperlog);
    EXPECT_EQ(s.minval, -20.0f);
    EXPECT_EQ(s.maxval, 30.0f);
    EXPECT_EQ(s.NP, -20.0f);
    EXPECT_EQ(s.negdecades, 2.0f);
    EXPECT_FLOAT_EQ(s.Width, 0.03f);
    TScale e;
    e.Init(TSingleArray{}, 0, 0, stLog);
    EXPECT_EQ(e.minval, 0.0f);
    EXPECT_EQ(e.maxval, 0.0f);
    TScale c = Made(stLin, -5, 50, -2, 3);
    c.ChangeScaleType(stLog);
    EXPECT_EQ(c.scaletype, stLog);
    EXPECT_EQ(c.negdecades, 3.0f);
    EXPECT_EQ(c.minval, -5.0f);
    TScale big = Made(9, 0, 1);
    EXPECT_EQ(big.Transform(3.0f), 3.0f);
}

TEST(Scales, Logicle)
{
    TLogicle l;
    l.Setup(0, 0, 0, 0);
    EXPECT_DOUBLE_EQ(l.M, 4.5);
    EXPECT_NEAR(l.T, std::pow(10, 4.5), 1e-9 * l.T);
    EXPECT_EQ(l.W, 0);
    EXPECT_EQ(l.P, 1);
    ASSERT_TRUE(l.IsBuilt());
    EXPECT_NEAR(l.Calc(4.5), l.T, 1e-9 * l.T);
    EXPECT_NEAR(l.Calc(l.X1), 0, 1e-9);
    l.Setup(262144, 4.5, -150, 0);
    ASSERT_TRUE(l.IsBuilt());
    for (double v : {-150.0, -1.0, 0.0, 3.0, 1000.0, 262144.0})
        EXPECT_NEAR(l.Calc(l.Transform(v)), v, 1e-9 * std::max(1.0, std::fabs(v)));
    TLogicle bad;
    bad.Setup(0, 0, 0, 0);
    bad.T = -1;
    bad.Build();
    EXPECT_FALSE(bad.IsBuilt());
    EXPECT_EQ(bad.Transform(7.0), 7.0);
    EXPECT_EQ(bad.Calc(7.0), 7.0);
    EXPECT_EQ(LogicleSolveP(0), 1);
    const double p = LogicleSolveP(1);
    const double d = std::log(p), k = 1.151292546497023;
    EXPECT_NEAR(d - k * (1 + std::exp(-d)), 0, 1e-12);
}

// Version 7, field by field.
TEST(Scales, StreamGoldenBytes)
{
    TScale s = Made(stLinLog, -40, 800, -3, 2);
    s.positivemin1 = 0.5f;
    s.decade = 3;
    s.a1 = 7;
    s.b1 = 8;
    s.Logicle.Setup(100, 4, -2, 0.5);
    const TLogicle& L = s.Logicle;
    const QByteArray expected = Bytes(int32_t(7), int32_t(2), L.T, L.W, L.M, L.A, L.NegRange, L.P, s.minval,
                                      s.positivemin1, s.maxval, s.NP, s.decade, s.negdecades, uint8_t(stLinLog),
                                      s.Width, s.order, s.a, s.b, s.a1, s.b1, s.c);
    EXPECT_EQ(expected.size(), 109);
    EXPECT_EQ(Saved(s), expected);
    TScale back;
    Load(back, expected);
    EXPECT_TRUE(SameBytes(back, s));
}

TEST(Scales, OlderStreams)
{
    const TScale init = Made(stBiExp, -10, 1000, -10, 5);
    // Version 3: 49 raw bytes in the old numbering; negdecades and the
    // Logicle stay.
    TScale v3 = init;
    Load(v3, Bytes(int32_t(3), 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, uint8_t(4), 6.0f, int32_t(1), 7.0f, 8.0f, 9.0f, 10.0f,
                   11.0f));
    EXPECT_EQ(v3.minval, 1);
    EXPECT_EQ(v3.positivemin1, 2);
    EXPECT_EQ(v3.maxval, 3);
    EXPECT_EQ(v3.NP, 4);
    EXPECT_EQ(v3.decade, 5);
    EXPECT_EQ(v3.scaletype, stLinLog);
    EXPECT_EQ(v3.Width, 6);
    EXPECT_EQ(v3.order, 1);
    EXPECT_EQ(v3.a, 7);
    EXPECT_EQ(v3.c, 11);
    EXPECT_EQ(v3.negdecades, 5);
    EXPECT_EQ(v3.Logicle.T, init.Logicle.T);
    EXPECT_EQ(v3.Logicle.Ca, init.Logicle.Ca);

    for (int32_t version : {-1, 0, 2, 4}) {
        TScale same = init;
        Load(same, Bytes(version, 1.0f, 2.0f));
        EXPECT_TRUE(SameBytes(same, init)) << version;
    }

    // Version 5: no negdecades; a Logicle block of version 1 with its two
    // obsolete sub-blocks, skipped.
    const QByteArray obsolete = Bytes(uint8_t(1), int32_t(2), int32_t(3), int32_t(2), 1.0, 2.0, int32_t(0));
    const QByteArray v5 = Bytes(int32_t(5), int32_t(1), 1000.0, 0.5, 3.0, -10.0, 1.0) + obsolete + obsolete +
                          Bytes(-10.0f, 0.0f, 1000.0f, -10.0f, 0.0f, uint8_t(8), 0.0f, int32_t(0), 0.0f, 0.0f, 0.0f,
                                0.0f, 0.0f);
    TScale r5 = init;
    Load(r5, v5);
    EXPECT_EQ(r5.scaletype, stBiExp);
    EXPECT_EQ(r5.negdecades, 5) << "not in version 5";
    EXPECT_EQ(r5.Logicle.A, 0);
    EXPECT_DOUBLE_EQ(r5.Logicle.W, 0.5);
    EXPECT_TRUE(r5.Logicle.IsBuilt());
    EXPECT_NE(r5.Logicle.P, 1.0) << "rebuilt";

    // Type bytes outside the numbering become stLin.
    TScale t = init;
    t.scaletype = 9;
    QByteArray bytes = Saved(t);
    TScale r7;
    Load(r7, bytes);
    EXPECT_EQ(r7.scaletype, stLin);
}

// A bad stream changes nothing and allocates nothing.
TEST(Scales, BadStreams)
{
    const TScale init = Made(stHyperlog, -10, 1000, -10, 5);
    const QByteArray good = Saved(Made(stLog, 0, 50, 0, 2));
    struct Case {
        QByteArray bytes;
        std::string error;
    };
    QByteArray newer = good;
    newer[4] = 3;
    QByteArray huge = Bytes(int32_t(5), int32_t(1), 1.0, 1.0, 1.0, 1.0, 1.0) +
                      Bytes(uint8_t(1), int32_t(2), int32_t(3), int32_t(0x7FFFFFFF));
    const Case cases[] = {
        {QByteArray(), "Stream Read Error"},
        {Bytes(int32_t(8)) + good.mid(4), "Stream Read Error"},
        {good.left(80), "Truncated Scales stream"},
        {good.left(6), "Truncated Scales stream"},
        {Bytes(int32_t(3), 1.0f), "Truncated Scales stream"},
        {newer, "Newer stream format TLogicle"},
        {huge, "Stream Read Error"},
        {Bytes(int32_t(5), int32_t(1), 1.0, 1.0, 1.0, 1.0, 1.0, uint8_t(0)), "Truncated Scales stream"},
    };
    for (const Case& c : cases) {
        TScale s = init;
        EXPECT_EQ(LoadError(s, c.bytes), c.error) << c.bytes.toHex().toStdString();
        EXPECT_TRUE(SameBytes(s, init)) << c.bytes.toHex().toStdString();
    }
}

TEST(Scales, ConvertBetweenScales)
{
    const TScale log = Made(stLog, 0, 1000, 0, 2), hyper = Made(stHyperlog, -5, 1000, -5);
    const TSingleArray data{0.5f, 3, 200};
    const TSingleArray onLog = log.Transform(data);
    const TSingleArray onHyper = log.ConvertTo(onLog, hyper);
    ASSERT_EQ(onHyper.size(), 3u);
    for (size_t i = 0; i < data.size(); ++i)
        EXPECT_NEAR(hyper.InvTransform(onHyper[i]), data[i], 1e-4 * data[i]);
    const TVector asDouble = log.ConvertTo(TVector{onLog.begin(), onLog.end()}, hyper);
    EXPECT_FLOAT_EQ(float(asDouble[2]), onHyper[2]);
    const TDoubleMatrix m = hyper.Transform(TDoubleMatrix{{1, 2, 3}, {4}});
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[1].size(), 1u);
    EXPECT_FLOAT_EQ(float(hyper.InvTransform(m[1])[0]), 4.0f);
}
