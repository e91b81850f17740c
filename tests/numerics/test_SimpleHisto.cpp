#include "numerics/Histogrm.h"
#include "numerics/SimpleHisto.h"
#include "runtime/Exception.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>

namespace {

using H = TSimplehistogram;

// Exposes the operations the analyses reach as a derived class.
class TOpenHisto : public TSimplehistogram {
public:
    explicit TOpenHisto(TSimplehistogram&& h) : TSimplehistogram(std::move(h)) {}
    using TSimplehistogram::ComputeDerivative;
};

// A histogram over lo..hi with the given counts.
H WithCounts(float lo, float hi, const TVector& counts)
{
    H h = H::CreateEmpty(lo, hi, static_cast<int>(counts.size()));
    h.Yvalue = counts;
    h.GetStats();
    return h;
}

std::string ThrownBy(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Exception& e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(SimpleHistoBinning, ValueGoesToTheCentreAtOrBelowIt)
{
    // Step 1, centres 0.5 .. 7.5.
    H h = H::CreateEmpty(0, 8, 8);
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double x;
        int bin;
    } cases[] = {{-5, 0},     {0.4, 0}, {0.5, 0},   {1.4999, 0}, {1.5, 1}, {2.5, 2}, {7.4999, 6},
                 {7.5, 7},    {8, 7},   {1e300, 7}, {inf, 7},    {-inf, 0}};
    for (const auto& c : cases) {
        h.Reset();
        h.AddValue(c.x);
        EXPECT_EQ(h.Yvalue[c.bin], 1) << c.x;
        EXPECT_EQ(h.Total, 1) << c.x;
        EXPECT_EQ(h.MaxY, 1) << c.x;
    }
}

TEST(SimpleHistoBinning, TenValuesOverTenBins)
{
    H h = H::CreateFromDoubles({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 10);
    EXPECT_DOUBLE_EQ(h.Step(), 0.9);
    ASSERT_EQ(h.Count(), 10);
    EXPECT_DOUBLE_EQ(h.Xvalue[0], 0.45);
    EXPECT_DOUBLE_EQ(h.Xvalue[9], 8.55);
    // 1 sits at position 0.611: bin 0 with the 0; 9 is in the last bin.
    EXPECT_EQ(h.Yvalue, (TVector{2, 1, 1, 1, 0, 1, 1, 1, 1, 1}));
    EXPECT_EQ(h.Total, 10);
    EXPECT_DOUBLE_EQ(h.SumX, 45);
    EXPECT_FLOAT_EQ(h.Average(), 4.5f);
}

TEST(SimpleHistoBinning, SinglePathRoundsThePositionToSinglePrecision)
{
    // With 10 bins over 0..1 these floats sit just below a bin position as
    // doubles and on it once the position is rounded to a float.
    const TSingleArray v{0.0f, 0.35f, 0.45f, 0.65f, 0.95f, 1.0f};
    H single = H::CreateFromSingles(v, 10);
    H dbl = H::CreateFromDoubles(SingleToDoubleArray(v), 10);
    EXPECT_EQ(single.Yvalue, (TVector{1, 0, 0, 1, 1, 0, 1, 0, 0, 2}));
    EXPECT_EQ(dbl.Yvalue, (TVector{1, 0, 1, 1, 0, 1, 0, 0, 1, 1}));

    H h = H::CreateEmpty(0, 1, 10);
    h.AddValue(0.35f);
    h.AddValue(static_cast<double>(0.35f));
    EXPECT_EQ(h.Yvalue[3], 1);
    EXPECT_EQ(h.Yvalue[2], 1);
}

TEST(SimpleHistoConstruction, DegenerateData)
{
    // Empty Single data: two bins at 0 and 1, one apart.
    H e = H::CreateFromSingles({}, 100);
    EXPECT_EQ(e.Xvalue, (TVector{0, 1}));
    EXPECT_EQ(e.Yvalue, (TVector{0, 0}));
    EXPECT_EQ(e.Step(), 1);
    EXPECT_EQ(e.YSigma, 0);

    // Constant Single data: three bins one apart holding 0, n, 0; nothing is
    // added, and EndUpdate runs on the counts they hold.
    H s = H::CreateFromSingles(TSingleArray(7, 5.0f), 100);
    EXPECT_EQ(s.Xvalue, (TVector{4, 5, 6}));
    EXPECT_EQ(s.Yvalue, (TVector{0, 7, 0}));
    EXPECT_EQ(s.Total, 0);
    EXPECT_EQ(s.MinXValue(), 4);
    EXPECT_EQ(s.MaxXValue(), 6);
    EXPECT_EQ(s.Step(), 1);
    EXPECT_FLOAT_EQ(s.GetBinLeft(1), 4.5f);
    EXPECT_FLOAT_EQ(s.GetBinRight(1), 5.5f);
    EXPECT_DOUBLE_EQ(s.YSigma, 7 / std::sqrt(2.0));

    // Constant Double data: one bin holding n.
    H d = H::CreateFromDoubles(TVector(7, 5.0), 100);
    EXPECT_EQ(d.Xvalue, (TVector{5}));
    EXPECT_EQ(d.Yvalue, (TVector{7}));
    EXPECT_EQ(d.Total, 0);
    EXPECT_EQ(d.YSigma, 0);
    H d0 = H::CreateFromDoubles({}, 100);
    EXPECT_EQ(d0.Xvalue, (TVector{0}));
    EXPECT_EQ(d0.Yvalue, (TVector{0}));

    // Matrix over constant data: a scale of width 0, every value in bin 0.
    H m = H::CreateFromMatrix({{3, 3}, {3}}, 16);
    ASSERT_EQ(m.Count(), 16);
    EXPECT_EQ(m.Xvalue, TVector(16, 0.0));
    EXPECT_EQ(m.Yvalue[0], 3);
    EXPECT_EQ(m.Total, 3);
    EXPECT_EQ(H::CreateFromMatrix({}, 4).Total, 0);
    EXPECT_EQ(H::CreateFromSingleMatrix({{2, 2, 2}}, 4).Yvalue[0], 3);

    // The Integer and Int64 forms never run EndUpdate.
    EXPECT_EQ(H::CreateFromIntegers({4, 4, 4}, 10).YSigma, 0);
    EXPECT_EQ(H::CreateFromInt64s({4, 4, 4}, 10).Yvalue, (TVector{0, 3, 0}));
}

TEST(SimpleHistoConstruction, SizeTakesTheFirstValuesOverTheWholeScale)
{
    const TVector v{0, 1, 2, 3, 10};
    const struct {
        int size;
        int total;
    } cases[] = {{-1, 5}, {3, 3}, {99, 5}, {0, 0}, {-5, 0}};
    for (const auto& c : cases) {
        H d = H::CreateFromDoubles(v, 5, c.size);
        EXPECT_EQ(d.Total, c.total) << c.size;
        EXPECT_EQ(d.MaxXValue(), 10) << c.size;
        H s = H::CreateFromSingles(DoubleToSingleArray(v), 5, c.size);
        EXPECT_EQ(s.Total, c.total) << c.size;
        if (c.total > 0) {
            EXPECT_EQ(s.MaxXValue(), 10) << c.size;
        }
    }
    // Scale from the whole array, values from the first three only.
    TSimplehistogram h;
    EXPECT_TRUE(h.CreateXScale(v, 5, 3));
    EXPECT_DOUBLE_EQ(h.Step(), 2);
    EXPECT_FALSE(h.CreateXScale(TVector{2, 2}, 5, -1));
    EXPECT_FALSE(h.CreateXScale(TSingleArray{}, 5, -1));
}

TEST(SimpleHistoConstruction, BufferAndIntegerFormsBinLikeTheSingleArray)
{
    const uint8_t bytes[] = {0, 255, 128, 128, 7};
    const TSingleArray asFloats{0, 255, 128, 128, 7};
    const H ref = H::CreateFromSingles(asFloats, 4);
    const H fromBytes = H::CreateFromByteBuffer(bytes, 5, 4);
    const H fromFloats = H::CreateFromSingleBuffer(asFloats.data(), 5, 4);
    const H fromInts = H::CreateFromIntegers({0, 255, 128, 128, 7}, 4);
    const H fromInt64s = H::CreateFromInt64s({0, 255, 128, 128, 7}, 4);
    for (const H* h : {&fromBytes, &fromFloats, &fromInts, &fromInt64s}) {
        EXPECT_EQ(h->Xvalue, ref.Xvalue);
        EXPECT_EQ(h->Yvalue, ref.Yvalue);
        EXPECT_EQ(h->Total, 5);
    }
    EXPECT_EQ(fromBytes.YSigma, ref.YSigma);
    EXPECT_EQ(fromInts.YSigma, 0);
    // A negative size reads nothing.
    EXPECT_EQ(H::CreateFromByteBuffer(bytes, -3, 4).Xvalue, (TVector{0, 1}));
}

TEST(SimpleHistoConstruction, RangeConstructorsKeepTheEnds)
{
    H v = H::CreateFromDoublesInRange({-1, 0, 5, 10, 11}, 0, 10, 10);
    EXPECT_EQ(v.Total, 3);
    EXPECT_EQ(v.MinXValue(), 0);
    EXPECT_EQ(v.MaxXValue(), 10);
    EXPECT_EQ(v.Yvalue[0], 1);
    EXPECT_EQ(v.Yvalue[9], 1);
    H m = H::CreateFromMatrixInRange({{-1, 0}, {5, 10, 11}}, 0, 10, 10);
    EXPECT_EQ(m.Yvalue, v.Yvalue);

    // Mean -/+ 1 sample deviation of 1, 2, 3, 10: 4 -/+ 4.0825.
    const double sd = std::sqrt((9 + 4 + 1 + 36) / 3.0);
    H r = H::CreateAroundMean({{1, 2}, {3, 10}}, 1, 8);
    EXPECT_DOUBLE_EQ(r.MinXValue(), 4 - sd);
    EXPECT_DOUBLE_EQ(r.MaxXValue(), 4 + sd);
    EXPECT_EQ(r.Total, 3);
    // Short rows count with the elements they have.
    H ragged = H::CreateAroundMean({{1, 2, 3}, {10}}, 1, 8);
    EXPECT_DOUBLE_EQ(ragged.MinXValue(), 4 - sd);
    EXPECT_EQ(ragged.Yvalue, r.Yvalue);
    // One element: deviation 0; none: mean 0 and deviation 1.
    EXPECT_EQ(H::CreateAroundMean({{5}}, 2, 4).MaxXValue(), 5);
    EXPECT_EQ(H::CreateAroundMean({}, 2, 4).MaxXValue(), 2);
}

TEST(SimpleHistoStatistics, AgreeWithADirectComputation)
{
    std::mt19937 gen(7);
    std::normal_distribution<double> dist(50, 12);
    TVector v(500);
    for (double& x : v)
        x = dist(gen);
    H h = H::CreateFromDoubles(v, 24);
    double mean = 0;
    for (double x : v)
        mean += x;
    EXPECT_NEAR(h.Average(), mean / v.size(), 1e-4);

    // Direct sums over the bins.
    double w = 0, sxy = 0, maxY = 0, noise = 0;
    for (int i = 0; i < h.Count(); ++i) {
        w += h.Yvalue[i];
        sxy += h.Xvalue[i] * h.Yvalue[i];
        maxY = std::max(maxY, h.Yvalue[i]);
        if (i > 0)
            noise += std::pow(h.Yvalue[i] - h.Yvalue[i - 1], 2);
    }
    const double m = sxy / w;
    double ss = 0;
    for (int i = 0; i < h.Count(); ++i)
        ss += std::pow(h.Xvalue[i] - m, 2) * h.Yvalue[i];
    EXPECT_DOUBLE_EQ(h.YSigma, std::sqrt(0.5 * noise / (h.Count() - 1)));
    EXPECT_EQ(h.MaxY, maxY);

    EXPECT_NEAR(h.XSigma(), std::sqrt(ss / (w - 1)), 1e-9);
    EXPECT_EQ(h.Total, 500);
    EXPECT_NEAR(h.SumX, sxy, 1e-6);

    double s1 = 0, s2 = 0, count = 0, mean3 = 0, var = 0;
    EXPECT_NEAR(h.IntervalAverageAndSigma(0, h.Count() - 1, s1), m, 1e-9);
    EXPECT_NEAR(s1, std::sqrt(ss / (w - 1)), 1e-9);
    EXPECT_NEAR(h.IntervalAverageAndSigma1(0, h.Count() - 1, s2), m, 1e-9);
    EXPECT_NEAR(s2, s1, 1e-9);
    h.IntervalStats(h.Xvalue.front(), h.Xvalue.back(), count, mean3, var);
    EXPECT_EQ(count, 500);
    EXPECT_NEAR(mean3, m, 1e-9);
    EXPECT_NEAR(var, ss / (w - 1), 1e-6);
    EXPECT_NEAR(h.IntervalAverage(-1e9, 1e9), m, 1e-9);
    EXPECT_NEAR(h.CV(1e9, -1e9), s1 / m, 1e-12);

    // A sub-interval by values: the bins whose centres lie inside.
    const double x1 = h.Xvalue[5] - 0.01, x2 = h.Xvalue[10] + 0.01;
    double sub = 0, subW = 0;
    for (int i = 5; i <= 10; ++i) {
        sub += h.Xvalue[i] * h.Yvalue[i];
        subW += h.Yvalue[i];
    }
    EXPECT_NEAR(h.IntervalAverage(x1, x2), sub / subW, 1e-9);
    EXPECT_DOUBLE_EQ(h.IntervalCount(x1, x2), subW);
    EXPECT_DOUBLE_EQ(h.IntervalPercent(x1, x2), 100 * subW / 500);
    double sigma = 0;
    EXPECT_NEAR(h.IntervalAverageAndSigma(x2, x1, sigma), sub / subW, 1e-9);
}

TEST(SimpleHistoStatistics, IntervalEdgeCases)
{
    // Centres 1, 2, 3, 4.
    H h = WithCounts(0.5f, 4.5f, {1, 5, 5, 2});
    double x0 = -1;
    EXPECT_EQ(h.IntervalMax(0, 10, x0), 5);
    EXPECT_EQ(x0, 2); // the first of equal counts
    EXPECT_EQ(h.IntervalMax(2.2, 2.8, x0), 0);
    EXPECT_EQ(x0, 2.2);

    EXPECT_EQ(h.IntervalAverage(5, 9), 0); // no centre at or above 5
    EXPECT_EQ(h.IntervalAverage(2.2, 2.8), 0);
    double sigma = 7;
    EXPECT_EQ(h.IntervalAverageAndSigma(5.0, 9.0, sigma), 0);
    EXPECT_EQ(sigma, 0);
    // Bin indices are limited to the bins.
    EXPECT_DOUBLE_EQ(h.IntervalAverageAndSigma(-4, 40, sigma), h.IntervalAverageAndSigma(0, 3, sigma));

    const struct {
        double x1, x2, count;
    } counts[] = {{0, 10, 13},  {2, 3, 10}, {1.4, 3.4, 11}, {3.6, 9, 2},        {4.4, 9, 2},
                  {5, 9, 0},    {-9, -5, 0}, {3, 2, 0},      {NAN, NAN, 13},     {1e300, 1e301, 0}};
    for (const auto& c : counts)
        EXPECT_EQ(h.IntervalCount(c.x1, c.x2), c.count) << c.x1 << ".." << c.x2;
    EXPECT_EQ(WithCounts(0, 1, {4}).IntervalCount(7, 8), 4);
    EXPECT_EQ(H().IntervalCount(0, 1), 0);
    EXPECT_EQ(H().IntervalPercent(0, 1), 0);
    // Bins whose count is not above 0 are skipped.
    EXPECT_DOUBLE_EQ(WithCounts(0.5f, 4.5f, {-1, 2, 1, 0}).CV(0, 10), std::sqrt(1.0 / 3) / (7.0 / 3));
    EXPECT_DOUBLE_EQ(WithCounts(0.5f, 4.5f, {0, 2, 2, 0}).CV(0, 10), std::sqrt(1.0 / 3) / 2.5);
}

TEST(SimpleHistoStatistics, AutoCVLeavesTheEndBinsOut)
{
    // Half the percentage is trimmed from each side, end bins excluded:
    // with 1400 counts in them the cut is still 2.3.
    {
        H ends = WithCounts(0.5f, 7.5f, {500, 10, 1, 1, 1, 10, 900});
        int n1 = -1, n2 = -1;
        const double cv = ends.AutoCV(20, n1, n2);
        // The first bins cross the cut; the end bins are too full to step back into.
        EXPECT_EQ(n1, 1);
        EXPECT_EQ(n2, 5);
        double sigma;
        const double mean = ends.IntervalAverageAndSigma(1, 5, sigma);
        EXPECT_DOUBLE_EQ(cv, sigma / mean);
        double x1 = 0, x2 = 0;
        ends.AutoCV(20, x1, x2);
        EXPECT_EQ(x1, 2);
        EXPECT_EQ(x2, 6);
    }

    // Trimming from the lower side first: 1 (right), 1 (left), 2 (right).
    H simm = WithCounts(0.5f, 7.5f, {700, 1, 2, 10, 2, 1, 800});
    double x1 = 0, x2 = 0;
    const double cv = simm.AutoCVSimm(20, x1, x2);
    EXPECT_EQ(x1, 3);
    EXPECT_EQ(x2, 5);
    double sigma;
    const double mean = simm.IntervalAverageAndSigma(2, 4, sigma);
    EXPECT_DOUBLE_EQ(cv, sigma / mean);

    // Fewer than three bins hold no inner bin: 0, and nothing is read.
    std::vector<H> small;
    small.emplace_back();
    small.push_back(H::CreateFromDoubles({}, 4));
    small.push_back(H::CreateFromSingles({}, 4));
    for (const H& h : small) {
        int n1 = 0, n2 = 0;
        EXPECT_EQ(h.AutoCV(20, n1, n2), 0);
        EXPECT_LT(n2, n1);
        double a = 11, b = 12;
        EXPECT_EQ(h.AutoCV(20, a, b), 0);
        EXPECT_EQ(h.AutoCVSimm(20, a, b), 0);
        EXPECT_EQ(a, 11);
        EXPECT_EQ(b, 12);
    }
}

TEST(SimpleHistoStatistics, AutoCVStepsBackIntoAnEndBin)
{
    // Centres 1 .. n. When the bin that crosses the cut is nearer to it by
    // more than its neighbour's count, the interval steps back to that
    // neighbour, the end bins included. Values worked out by hand.
    const struct {
        TVector counts;
        int n1, n2;
        double cv;
    } cases[] = {
        {{3, 10, 1, 1, 1, 10, 2}, 0, 6, 0.5564180756019026},   // both ends
        {{3, 10, 1, 1, 1, 10, 900}, 0, 5, 0.5632434760353632}, // bin 0 only
        {{4, 2, 5, 1, 1, 1, 6, 3, 1}, 1, 8, 0.4271101307669643}, // the last bin only
        {{0, 10, 1, 1, 1, 10, 0}, 0, 6, 0.48265364958171136},  // empty ends add nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.counts));
        const H h = WithCounts(0.5f, static_cast<float>(c.counts.size()) + 0.5f, c.counts);
        int n1 = -1, n2 = -1;
        EXPECT_DOUBLE_EQ(h.AutoCV(20, n1, n2), c.cv);
        EXPECT_EQ(n1, c.n1);
        EXPECT_EQ(n2, c.n2);
        double x1 = 0, x2 = 0;
        h.AutoCV(20, x1, x2);
        EXPECT_EQ(x1, c.n1 + 1);
        EXPECT_EQ(x2, c.n2 + 1);
    }
}

TEST(SimpleHistoArrays, SortedValuesAndInterval)
{
    H h = WithCounts(2.5f, 4.5f, {2, 1}); // centres 3 and 4
    EXPECT_EQ(h.GetSortedValues(0, 10), (TVector{0, 3, 3, 4}));
    EXPECT_EQ(h.GetSortedValues(3.5, 10), (TVector{0, 4}));
    EXPECT_EQ(h.GetSortedValues(5, 10), (TVector{0}));
    h.Yvalue = {-2, 1};
    EXPECT_EQ(h.GetSortedValues(0, 10), (TVector{0, 4}));
    h.Yvalue = {2.5, 1.5}; // halves to even
    EXPECT_EQ(h.GetSortedValues(0, 10), (TVector{0, 3, 3, 4, 4}));

    TVector x0{9}, y0{9};
    h.GetInterval(3.5, 10, x0, y0);
    EXPECT_EQ(x0, (TVector{4}));
    EXPECT_EQ(y0, (TVector{1.5}));
    h.GetInterval(5, 10, x0, y0);
    EXPECT_TRUE(x0.empty());
    EXPECT_TRUE(y0.empty());
}

TEST(SimpleHistoArrays, EqualizedAndRescaled)
{
    H h = WithCounts(0, 4, {1, 2, 3, 4});
    const TVector eq = h.Equalized();
    ASSERT_EQ(eq.size(), 4u);
    EXPECT_DOUBLE_EQ(eq[0], 0);
    EXPECT_DOUBLE_EQ(eq[1], 2.0 / 3);
    EXPECT_DOUBLE_EQ(eq[2], 5.0 / 3);
    EXPECT_DOUBLE_EQ(eq[3], 3);
    EXPECT_EQ(H::Equalized(TVector{5, 0, 0}), (TVector{0, 0, 0}));
    EXPECT_TRUE(H().Equalized().empty());

    // Windows share their end bin: 0..2, 2..4, 4..4.
    H r = WithCounts(0, 5, {1, 2, 3, 4, 5});
    EXPECT_EQ(r.RescaleD(3), (TVector{2, 4, 5}));
    EXPECT_EQ(r.Rescale(3), (TSingleArray{2, 4, 5}));
    EXPECT_EQ(r.RescaleD(1), (TVector{1}));
    EXPECT_TRUE(r.RescaleD(0).empty());
    EXPECT_TRUE(r.Rescale(-2).empty());
    EXPECT_EQ(H().RescaleD(3), (TVector{0, 0, 0}));
    EXPECT_EQ(H().RescaleD(1), (TVector{0}));
    EXPECT_EQ(WithCounts(0, 1, {7}).RescaleD(3), (TVector{7, 7, 7}));
    EXPECT_EQ(WithCounts(0, 2, {1, 3}).RescaleD(4).size(), 4u);
    EXPECT_TRUE(r.Map(0, 1, 10).empty());

    H big = H::CreateEmpty(0, 2, 2);
    big.Yvalue = {1e308, 1e308};
    EXPECT_EQ(ThrownBy([&] { big.RescaleD(2); }), "Histo RescaleD overflow");
    EXPECT_TRUE(std::isinf(big.Rescale(2)[0]));
}

TEST(SimpleHistoLookups, ValueValueXAndXindex)
{
    H h = WithCounts(0, 4, {0, 2, 4, 6}); // centres 0.5 .. 3.5
    EXPECT_FLOAT_EQ(h.Value(2.0f), 3.0f);
    EXPECT_FLOAT_EQ(h.Value(-1.0f), 0.0f);
    EXPECT_FLOAT_EQ(h.Value(4.0f), 0.0f); // past the last interpolation step
    EXPECT_FLOAT_EQ(H().Value(1.0f), 0.0f);

    EXPECT_FLOAT_EQ(h.ValueX(1.5f), 2.0f);
    EXPECT_FLOAT_EQ(h.ValueX(-3.0f), 0.5f);
    EXPECT_FLOAT_EQ(h.ValueX(10.0f), 3.5f);
    EXPECT_FLOAT_EQ(h.ValueX(NAN), 0.5f);
    EXPECT_FLOAT_EQ(H().ValueX(1.0f), 0.0f);

    EXPECT_EQ(h.Xindex(1.5), 2);
    EXPECT_EQ(h.Xindex(-1), 0);
    EXPECT_EQ(h.Xindex(100), 3);

    EXPECT_EQ(ThrownBy([&] { h.GetBinLeft(4); }), "List index out of bounds (4)");
    EXPECT_EQ(ThrownBy([&] { h.GetBinRight(-1); }), "List index out of bounds (-1)");
}

TEST(SimpleHistoLookups, DerivativeOfTheCounts)
{
    TOpenHisto h(WithCounts(0, 5, {1, 4, 9, 16, 25}));
    h.ComputeDerivative();
    EXPECT_EQ(h.Derivative, (TVector{8, 8, 12, 16, 16}));
    for (int n : {0, 1, 2}) {
        TOpenHisto s(n == 0 ? H() : WithCounts(0, 1, TVector(n, 3.0)));
        s.ComputeDerivative();
        EXPECT_EQ(s.Derivative, TVector(n, 0.0)) << n;
    }
}

TEST(SimpleHistoShift, MovesFromTheUnshiftedCounts)
{
    H h = WithCounts(0, 5, {1, 2, 3, 4, 5});
    h.Shift(2);
    EXPECT_EQ(h.Yvalue, (TVector{0, 0, 1, 2, 3}));
    EXPECT_EQ(h.FullShift(), 2);
    EXPECT_EQ(h.Total, 6);
    h.Shift(-2);
    EXPECT_EQ(h.Yvalue, (TVector{1, 2, 3, 4, 5}));
    h.Shift(h.Count());
    EXPECT_EQ(h.Yvalue, TVector(5, 0.0));
    EXPECT_EQ(h.Total, 0);
    h.SetFullShift(-1);
    EXPECT_EQ(h.Yvalue, (TVector{2, 3, 4, 5, 0}));
    h.Shift(INT_MAX);
    h.Shift(INT_MAX);
    EXPECT_EQ(h.Yvalue, TVector(5, 0.0));
    h.SetFullShift(0);
    EXPECT_EQ(h.Yvalue, (TVector{1, 2, 3, 4, 5}));

    H one = WithCounts(0, 1, {4});
    one.Shift(1);
    EXPECT_EQ(one.Yvalue, (TVector{4}));
    EXPECT_EQ(one.FullShift(), 0);
}

TEST(SimpleHistoIndices, ListsPerBinAndOutcastLocation)
{
    // Scale 1..9 in 4 bins: centres 2, 4, 6, 8.
    H h = H::CreateWithIndices(TVector{5, 1, 9, 1, 3}, 4);
    ASSERT_TRUE(h.Indices.has_value());
    ASSERT_EQ(h.Indices->size(), 4u);
    EXPECT_EQ((*h.Indices)[0], (std::vector<int32_t>{1, 3, 4}));
    EXPECT_EQ((*h.Indices)[1], (std::vector<int32_t>{0}));
    EXPECT_TRUE((*h.Indices)[2].empty());
    EXPECT_EQ((*h.Indices)[3], (std::vector<int32_t>{2}));
    EXPECT_EQ((*h.Indices)[1].XValue, 4);
    EXPECT_EQ(h.Total, 5);
    EXPECT_EQ(h.YSigma, 0);

    // Target round(2.5) = 2 samples: bin 0 alone; round(4.0): bins 0 and 1.
    EXPECT_DOUBLE_EQ(h.OutcastLocation(0.5), 2.0 * (1 + 3 + 4) / (2.0 * 3));
    EXPECT_DOUBLE_EQ(h.OutcastLocation(0.8), 16.0 / 10);

    H w = H::CreateWithIndices(std::vector<uint16_t>{5, 1, 9, 1, 3}, 4);
    EXPECT_EQ(w.Yvalue, h.Yvalue);
    w.AddValue(7, 5.0);
    EXPECT_EQ((*w.Indices)[1], (std::vector<int32_t>{0, 7}));

    // Constant data: the one bin, no lists.
    H c = H::CreateWithIndices(TVector{2, 2}, 4);
    EXPECT_FALSE(c.Indices.has_value());
    EXPECT_EQ(c.Yvalue, (TVector{2}));
    EXPECT_EQ(c.OutcastLocation(0.5), 0);

    H plain = H::CreateEmpty(0, 4, 4);
    EXPECT_EQ(ThrownBy([&] { plain.AddValue(0, 1.0); }), "List index out of bounds (0)");
    EXPECT_EQ(plain.Total, 0);
    EXPECT_EQ(plain.Yvalue[0], 0);
}

TEST(SimpleHistoConstruction, Gaussian)
{
    H z = H::CreateGaussian(10, 0, 3, 50);
    EXPECT_EQ(z.Xvalue, (TVector{9, 10, 11}));
    EXPECT_EQ(z.Yvalue, (TVector{0, 1, 0}));
    EXPECT_EQ(z.MinXValue(), 9);
    EXPECT_EQ(z.MaxXValue(), 11);
    EXPECT_EQ(z.Step(), 1);
    EXPECT_EQ(z.MaxY, 1);
    EXPECT_EQ(z.Total, 0);

    H g = H::CreateGaussian(10, 2, 3, 12);
    ASSERT_EQ(g.Count(), 12);
    EXPECT_EQ(g.MinXValue(), 4);
    EXPECT_EQ(g.Step(), 1);
    for (int i = 0; i < 12; ++i)
        EXPECT_DOUBLE_EQ(g.Yvalue[i], std::exp(-0.5 * std::pow((g.Xvalue[i] - 10) / 2, 2)));
    EXPECT_EQ(g.MaxY, 1);
    EXPECT_EQ(g.Total, 0);
    EXPECT_EQ(g.YSigma, 0);
}

TEST(SimpleHistoClone, CopiesEverythingButTheTextTag)
{
    TOpenHisto h(H::CreateWithIndices(TVector{5, 1, 9, 1, 3}, 4));
    h.ComputeDerivative();
    h.Shift(1);
    h.Tag = 3;
    h.col = 4;
    h.row = 5;
    h.ProbMaxInd = 6;
    h.LeftSigma = 0.5;
    h.RightSigma = 0.25;
    h.StringTag = QStringLiteral("mine");

    std::unique_ptr<TSimplehistogram> c = h.Clone();
    EXPECT_EQ(c->Xvalue, h.Xvalue);
    EXPECT_EQ(c->Yvalue, h.Yvalue);
    EXPECT_EQ(c->Derivative, h.Derivative);
    EXPECT_EQ(c->Step(), h.Step());
    EXPECT_EQ(c->MinXValue(), h.MinXValue());
    EXPECT_EQ(c->MaxXValue(), h.MaxXValue());
    EXPECT_EQ(c->SumX, h.SumX);
    EXPECT_EQ(c->Total, h.Total);
    EXPECT_EQ(c->YSigma, h.YSigma);
    EXPECT_EQ(c->MaxY, h.MaxY);
    EXPECT_EQ(c->Tag, 3);
    EXPECT_EQ(c->col, 4);
    EXPECT_EQ(c->row, 5);
    EXPECT_EQ(c->ProbMaxInd, 6);
    EXPECT_EQ(c->LeftSigma, 0.5);
    EXPECT_EQ(c->RightSigma, 0.25);
    EXPECT_TRUE(c->StringTag.isEmpty());
    // The shadow and the shift came along: shifting back restores the counts.
    EXPECT_EQ(c->FullShift(), 1);
    c->Shift(-1);
    EXPECT_EQ(c->Yvalue, (TVector{3, 1, 0, 1}));
    // Index lists are the clone's own.
    ASSERT_TRUE(c->Indices.has_value());
    (*c->Indices)[0].push_back(99);
    EXPECT_EQ((*h.Indices)[0].size(), 3u);
    EXPECT_EQ((*c->Indices)[1].XValue, 4);

    // A Thistogram clones into a Thistogram, also through the base.
    Thistogram t(H::CreateFromDoubles({1, 2, 3}, 3));
    t.StringTag = QStringLiteral("t");
    std::unique_ptr<Thistogram> tc = t.Clone();
    EXPECT_EQ(tc->Yvalue, t.Yvalue);
    const TSimplehistogram& base = t;
    EXPECT_NE(dynamic_cast<Thistogram*>(base.Clone().get()), nullptr);
}

TEST(SimpleHistoFailures, RaiseWithAMessage)
{
    EXPECT_EQ(ThrownBy([] { H::CreateEmpty(0, 1, 0); }), "Invalid number of histogram bins");
    EXPECT_EQ(ThrownBy([] { H::CreateFromDoubles({1, 2}, -3); }), "Invalid number of histogram bins");
    EXPECT_EQ(ThrownBy([] { H::CreateFromMatrix({{1}}, 0); }), "Invalid number of histogram bins");
    EXPECT_EQ(ThrownBy([] { H::CreateGaussian(0, 1, 3, 0); }), "Invalid number of histogram bins");
    // Degenerate data build no scale, so they need no bin count.
    EXPECT_EQ(H::CreateFromDoubles({1, 1}, 0).Yvalue, (TVector{2}));

    H h = H::CreateEmpty(0, 4, 4);
    EXPECT_EQ(ThrownBy([&] { h.AddValue(std::nan("")); }), "Invalid floating point operation");
    EXPECT_EQ(ThrownBy([&] { h.AddValue(std::nanf("")); }), "Invalid floating point operation");
    EXPECT_EQ(h.Total, 0);
    EXPECT_EQ(ThrownBy([] { H::CreateFromDoubles({1, NAN, 3}, 4); }), "Invalid floating point operation");
    EXPECT_EQ(ThrownBy([] { H().AddValue(1.0); }), "Histogram has no bins");
}

TEST(SimpleHistoMisc, AddValuesResetAndConstants)
{
    EXPECT_EQ(H::MinBinCount(), 64);
    H h = H::CreateEmpty(0, 4, 4);
    h.AddValues(TVector{0.5, 1.5, 2.5, 3.5}, 1, 2);
    EXPECT_EQ(h.Yvalue, (TVector{0, 1, 1, 0}));
    h.AddValues(TSingleArray{0.5f, 3.5f}, -5, 50); // limited to the array
    EXPECT_EQ(h.Yvalue, (TVector{1, 1, 1, 1}));
    h.AddValues(TVector{3.5});
    h.AddValues(TSingleArray{3.5f});
    EXPECT_EQ(h.Total, 6);
    h.EndUpdate();
    EXPECT_GT(h.YSigma, 0);
    h.Reset();
    EXPECT_EQ(h.Yvalue, TVector(4, 0.0));
    EXPECT_EQ(h.Total, 0);
    EXPECT_EQ(h.SumX, 0);
    EXPECT_EQ(h.YSigma, 0);
    EXPECT_EQ(h.MaxY, 0);
    EXPECT_EQ(h.Step(), 1);
    EXPECT_EQ(h.Average(), 0);
}
