// The support vector machine: training and prediction through libsvm, the
// model's streams (golden bytes, old versions, damaged counts), the seeded
// fold split, cross-validation and the grid search on 1 and 8 workers.
#include "analysis/svmface.h"

#include "runtime/Executioner.h"
#include "runtime/Streamtools.h"
#include "runtime/Umd5.h"
#include "support/TempDir.h"

#include <QBuffer>
#include <QFile>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <latch>
#include <limits>
#include <random>
#include <thread>

namespace {

// Stands for a missing value in a sample row, and for a grid point without a rating in the test of
// ties.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// The buffer holds a pointer to the byte array, so the array is declared first and outlives it.
// Writes go straight into the array, and the result can be returned while the buffer is still
// open.
template <class F> QByteArray Written(F write)
{
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    write(b);
    return bytes;
}

QByteArray StreamOf(const TSVMmodel& m)
{
    return Written([&](QIODevice& s) { m.SaveToStream(s); });
}

// The bytes are taken by value because QBuffer wants a pointer to a modifiable array. The copy
// lives until the load returns, and the caller's array stays as it was.
bool Load(TSVMmodel& m, QByteArray bytes)
{
    QBuffer b(&bytes);
    b.open(QIODevice::ReadOnly);
    return m.LoadFromStream(b);
}

struct TData {
    TVector y;
    TDoubleMatrix X;
};

// Points around the given centres, the label of each centre its number from
// 1; Spread 0.5 keeps the classes apart, larger ones mix them.
TData Blobs(int perClass, const std::vector<std::pair<double, double>>& centres, double Spread, unsigned Seed = 7)
{
    std::mt19937 gen(Seed);
    // A draw lies in 0 to 4294967295, so dividing by 2^32 and subtracting 0.5 gives a value from
    // -0.5 up to but not including 0.5. A point therefore stays within Spread / 2 of its centre on
    // both axes. The standard fixes the numbers of mt19937 but not those of its distributions, so
    // this arithmetic keeps the data the same with another standard library.
    const auto uniform = [&] { return static_cast<double>(gen()) / 4294967296.0 - 0.5; };
    TData d;
    // The classes alternate: with two centres the labels run 1, 2, 1, 2. The tests that compare
    // label order, fold contents or exact rates depend on this order.
    for (int i = 0; i < perClass; ++i)
        for (size_t c = 0; c < centres.size(); ++c) {
            d.y.push_back(static_cast<double>(c + 1));
            // A braced list is evaluated from left to right, so the first coordinate always gets
            // the earlier draw. In a plain function call the order would be open and the points
            // could differ between compilers.
            d.X.push_back({centres[c].first + Spread * uniform(), centres[c].second + Spread * uniform()});
        }
    return d;
}

// Gives the tests a small valid setup: 5 folds and a grid whose exponents are -1, 1, 3, 5, 7 for C
// and -5, -3, -1, 1 for gamma, which makes 20 points. Tests that need the larger grid of 110
// points replace cg afterwards.
TAllParams Params(int svm_type, int kernel)
{
    TAllParams p;
    p.svm_pars = TSvmParameter::Defaults();
    p.svm_pars.svm_type = svm_type;
    p.svm_pars.kernel_type = kernel;
    p.svm_pars.gamma = 0.5;
    p.n_fold = 5;
    p.cg = {-1, 7, 2, -5, 1, 2};
    return p;
}

// Labels are small whole numbers, so comparing them exactly as doubles is sound. The probability
// that Test also returns is ignored here.
int Errors(const TSVMmodel& m, const TData& d)
{
    int errors = 0;
    for (size_t i = 0; i < d.y.size(); ++i) {
        double probability;
        errors += m.Test(d.X[i], probability) != d.y[i] ? 1 : 0;
    }
    return errors;
}

// Puts two entries per sample into the list, the label and then the probability, so comparing two
// such lists with EXPECT_EQ demands that both agree to the last bit.
std::vector<double> Predictions(const TSVMmodel& m, const TData& d)
{
    std::vector<double> out;
    for (const TVector& x : d.X) {
        double probability;
        out.push_back(m.Test(x, probability));
        out.push_back(probability);
    }
    return out;
}

} // namespace

TEST(SVMTraining, SeparableClassesArePredictedWithEveryKernel)
{
    const TData two = Blobs(10, {{0, 0}, {3, 3}}, 0.5);
    const TData three = Blobs(10, {{0, 0}, {3, 0}, {0, 3}}, 0.5);
    for (const int kernel : {LINEAR, POLY, RBF, PRECOMPUTED}) {
        for (const TData* d : {&two, &three}) {
            TSVMmodel m;
            TAllParams p = Params(C_SVC, kernel);
            ASSERT_TRUE(m.Train(p, d->y, d->X)) << kernel;
            EXPECT_EQ(Errors(m, *d), 0) << "kernel " << kernel << ", classes " << d->y.back();
            EXPECT_GT(m.SVCount(), 0);
            for (int n = 0; n < m.SVCount(); ++n) {
                // IndexOfSV counts rows from 0, while libsvm's own sv_indices count from 1. The
                // bounds are asserted before the row is used as an index into the training data.
                const int row = m.IndexOfSV(n);
                ASSERT_TRUE(row >= 0 && row < static_cast<int>(d->y.size()));
                if (kernel == PRECOMPUTED) {
                    // With the precomputed kernel the model keeps the full training rows of its
                    // support vectors, in the same order as IndexOfSV numbers them.
                    EXPECT_EQ(m.SupportVectors[static_cast<size_t>(n)], d->X[static_cast<size_t>(row)]);
                }
            }
        }
    }
    // A point far on the side of a class takes its label.
    TSVMmodel m;
    TAllParams p = Params(C_SVC, LINEAR);
    ASSERT_TRUE(m.Train(p, three.y, three.X));
    double probability;
    EXPECT_EQ(m.Test({-2, 5}, probability), 3);
    // A model trained without probabilities reports -1, a value no real estimate can take.
    EXPECT_EQ(probability, -1.0);
}

TEST(SVMTraining, TheProbabilityIsThatOfThePredictedLabelWhateverTheLabelValues)
{
    // Labels 7, 5, 9 in that order: libsvm's label order is 7, 5, 9, so label
    // minus one would point past the estimates.
    TData d = Blobs(15, {{0, 0}, {3, 0}, {0, 3}}, 1.0);
    // Blobs numbers the classes 1, 2, 3 in the order of their centres; these become 7, 5, 9. The
    // mapping reads the old value once per label, so a new 7 or 5 is not mapped again.
    for (double& y : d.y)
        y = y == 1 ? 7 : y == 2 ? 5 : 9;
    TSVMmodel m;
    TAllParams p = Params(C_SVC, LINEAR);
    p.svm_pars.probability = 1;
    ASSERT_TRUE(m.Train(p, d.y, d.X));
    const std::vector<std::pair<TVector, double>> points = {{{0, 0}, 7}, {{3, 0}, 5}, {{0, 3}, 9}};
    for (const auto& [x, label] : points) {
        // Starting from 0 makes the check below fail if Test leaves the variable untouched. The
        // largest of three estimates that sum to 1 is at least 1/3, so a smaller value would
        // belong to another label.
        double probability = 0;
        EXPECT_EQ(m.Test(x, probability), label);
        EXPECT_GT(probability, 1.0 / 3) << label;
        EXPECT_LE(probability, 1.0);
    }
}

TEST(SVMTraining, ParametersComeBackAsUsedAndBadOnesAreRefusedWithLibsvmsText)
{
    const TData d = Blobs(10, {{0, 0}, {3, 3}}, 0.5);
    {
        // One-class: nu 1.5 becomes 1 and probabilities are switched off
        // before libsvm checks them; gamma < 0 becomes 1 / samples.
        TSVMmodel m;
        // Train takes the record by reference and writes back what it really used, so the checks
        // read p itself and not only the model.
        TAllParams p = Params(ONE_CLASS, RBF);
        p.svm_pars.nu = 1.5;
        p.svm_pars.probability = 1;
        p.svm_pars.gamma = -1;
        ASSERT_TRUE(m.Train(p, d.y, d.X));
        EXPECT_EQ(p.svm_pars.nu, 1.0);
        EXPECT_EQ(p.svm_pars.probability, 0);
        // Two centres with 10 points each make 20 samples, hence 1 / 20.
        EXPECT_EQ(p.svm_pars.gamma, 1.0 / 20);
        EXPECT_EQ(m.Model()->param.nu, 1.0);
    }
    {
        TSVMmodel m;
        TAllParams p = Params(C_SVC, LINEAR);
        p.svm_pars.C = -1;
        // The status joins a fixed prefix with the text of libsvm's parameter check. After a
        // refusal the model pointer must stay null, so a caller can't predict with a half-built
        // model.
        const TStatus s = m.Train(p, d.y, d.X);
        EXPECT_EQ(s.Error(), QStringLiteral("Invalid SVM Parameters: C <= 0"));
        EXPECT_EQ(m.Model(), nullptr);
    }
    {
        // A new record is all zero: libsvm refuses it.
        TSVMmodel m;
        // C is 0 as well, but libsvm's check stops at its first complaint and looks at cache_size
        // before C. That is why this message differs from the one above.
        TAllParams p;
        EXPECT_EQ(m.Train(p, d.y, d.X).Error(), QStringLiteral("Invalid SVM Parameters: cache_size <= 0"));
    }
    // Pairs a change to a valid setup with a part of the expected message. The grid cases switch
    // the kernel to RBF, since the linear setup has no gamma to search for. A step of 1e-300 is
    // positive but useless: -1 + 1e-300 is again -1 in double precision, so a loop over C would
    // not end. A g_end of -10 lies below the g_begin of -5.
    const std::vector<std::pair<std::function<void(TAllParams&, TData&)>, QString>> refused = {
        {[](TAllParams&, TData& t) { t.y.assign(t.y.size(), 1.0); }, "at least two classes"},
        {[](TAllParams&, TData& t) { t.X.clear(); }, "no samples"},
        {[](TAllParams&, TData& t) { t.y.pop_back(); }, "do not match"},
        {[](TAllParams& p, TData&) { p.svm_pars.kernel_type = RBF; p.n_fold = 0; }, "at least 2 folds"},
        {[](TAllParams& p, TData&) { p.svm_pars.kernel_type = RBF; p.cg.c_step = 0; }, "positive steps"},
        {[](TAllParams& p, TData&) { p.svm_pars.kernel_type = RBF; p.cg.g_end = -10; }, "positive steps"},
        {[](TAllParams& p, TData&) { p.svm_pars.kernel_type = RBF; p.cg.c_step = 1e-300; }, "positive steps"},
    };
    for (const auto& [spoil, text] : refused) {
        TSVMmodel m;
        TAllParams p = Params(C_SVC, LINEAR);
        // Parameters and data are fresh copies for each case, so one change can't leak into the
        // next.
        TData t = d;
        spoil(p, t);
        const TStatus s = m.Train(p, t.y, t.X);
        EXPECT_TRUE(s.Error().contains(text)) << s.Error().toStdString();
        EXPECT_EQ(m.Model(), nullptr);
    }
}

TEST(SVMTraining, ProbabilityModelsAreTheSameEveryTime)
{
    // libsvm's probability fit draws from rand(): the program seeds it.
    const TData d = Blobs(20, {{0, 0}, {1, 1}, {0, 1}}, 1.5);
    TWorkerPool pool(8);
    QByteArray first;
    for (int run = 0; run < 3; ++run) {
        // This draw moves the thread's random sequence on before training. The streams can only
        // agree if training seeds the generator itself and does not continue from wherever the
        // sequence stands.
        std::rand();
        TSVMmodel m;
        m.Pool = &pool;
        TAllParams p = Params(C_SVC, RBF);
        p.svm_pars.probability = 1;
        ASSERT_TRUE(m.Train(p, d.y, d.X));
        // Comparing whole streams covers coefficients, probability constants and parameters at
        // once, down to the last bit. The eight workers may finish in another order from run to
        // run, and that must not show either.
        const QByteArray bytes = StreamOf(m);
        if (run == 0)
            first = bytes;
        EXPECT_EQ(bytes, first) << run;
    }
}

// ---- streams -------------------------------------------------------------

TEST(SVMStream, AnEmptyModelHasTheseBytes)
{
    TSVMmodel m;
    const QByteArray bytes = StreamOf(m);
    QByteArray want;
    // Copies the integer in the byte order of the machine, so the expected bytes fit the stream
    // where both orders agree, as on a little-endian processor.
    const auto i32 = [&](int32_t v) { want.append(reinterpret_cast<const char*>(&v), 4); };
    i32(7);                   // version
    i32(0);                   // Metric
    i32(0);                   // nFold
    i32(0);                   // nRep
    i32(0);                   // cvmatrix
    i32(0);                   // SupportVectors
    i32(0);                   // no model
    i32(100);                 // parameter block marker
    want.append(80, '\0');    // the all-zero parameter record
    i32(0);                   // metric
    i32(0);                   // n_fold
    want.append(48, '\0');    // cg
    i32(0);                   // no problem
    EXPECT_EQ(bytes.toHex(), want.toHex());
    // Eight integers before the parameter record make 32 bytes; then come 80 for the record, 8 for
    // metric and n_fold, 48 for the six doubles of cg and 4 for the missing problem: 172.
    EXPECT_EQ(bytes.size(), 172);

    TSVMmodel again;
    // A value the stream does not hold, so the check below shows that loading overwrites Metric
    // and doesn't just leave a default in place.
    again.Metric = 3;
    ASSERT_TRUE(Load(again, bytes));
    EXPECT_EQ(again.Metric, 0);
    EXPECT_EQ(again.Model(), nullptr);
    EXPECT_EQ(StreamOf(again), bytes);
}

TEST(SVMStream, ATrainedModelReadsBackWithItsSupportVectorsPredictionsAndHash)
{
    const TData d = Blobs(12, {{0, 0}, {2, 0}, {1, 2}}, 1.8);
    for (const int kernel : {RBF, PRECOMPUTED}) {
        TSVMmodel m;
        TAllParams p = Params(C_SVC, kernel);
        p.metric = kernel == PRECOMPUTED ? 1 : 0;
        p.svm_pars.probability = 1;
        ASSERT_TRUE(m.Train(p, d.y, d.X));
        // Set by hand after training, because Train runs no cross-validation matrix here and these
        // fields would otherwise be tested with their empty values only.
        m.cvmatrix = {{1, 2}, {3, 4}};
        m.nFold = 5;
        m.nRep = 2;
        const QByteArray bytes = StreamOf(m);

        TSVMmodel again;
        ASSERT_TRUE(Load(again, bytes));
        // Loads the stream and saves it again: equal hashes mean that nothing was lost or
        // rewritten on the way, so a stored hash of a model stays valid after a round trip.
        EXPECT_EQ(StreamMD5Hex(StreamOf(again)), StreamMD5Hex(bytes));
        ASSERT_EQ(again.SVCount(), m.SVCount());
        for (int n = 0; n < m.SVCount(); ++n)
            EXPECT_EQ(again.IndexOfSV(n), m.IndexOfSV(n));
        EXPECT_EQ(again.Metric, p.metric);
        // The distance is a function pointer, so it has to be chosen again from the metric after
        // loading: 0 gives the Euclidean distance, 1 the earth mover's distance.
        EXPECT_EQ(again.Dist, p.metric == 0 ? &EuclideanDistance : &EarthMoverDistance);
        EXPECT_EQ(again.cvmatrix, m.cvmatrix);
        EXPECT_EQ(again.params.svm_pars.C, p.svm_pars.C);
        EXPECT_EQ(again.Problem().Count(), 36);
        EXPECT_EQ(Predictions(again, d), Predictions(m, d)) << kernel;
    }
}

TEST(SVMStream, AProblemWithMissingValuesReadsBackAsItWas)
{
    const TData d{{1, 2, 1, 2}, {{NaN, 1, 2}, {3, 4, 5}, {6, NaN, NaN}, {7, 8, 9}}};
    TSVMmodel m;
    TAllParams p = Params(C_SVC, LINEAR);
    ASSERT_TRUE(m.Train(p, d.y, d.X));
    TSVMmodel again;
    ASSERT_TRUE(Load(again, StreamOf(m)));
    ASSERT_EQ(again.Problem().Count(), 4);
    for (int i = 0; i < 4; ++i) {
        const svm_node* a = m.Problem().Vector(i);
        const svm_node* b = again.Problem().Vector(i);
        // VectorLength counts the closing node with index -1 too, so the loop below compares the
        // ends as well. It has to be asserted first, or the loop could run past the end of the
        // shorter vector.
        ASSERT_EQ(VectorLength(b), VectorLength(a)) << i;
        for (int j = 0; j < VectorLength(a); ++j) {
            EXPECT_EQ(b[j].index, a[j].index);
            // NaN is not equal to itself, so this comparison would also fail if a node held a NaN
            // for a missing value.
            EXPECT_EQ(b[j].value, a[j].value);
        }
    }
    EXPECT_EQ(StreamOf(again), StreamOf(m));
}

namespace {

// The packed 88-byte parameter record of streams up to version 4.
void WriteOldParam(QIODevice& s, int kernel, double gamma, double C)
{
    WriteInt32(s, C_SVC);
    WriteInt32(s, kernel);
    WriteInt32(s, 3);
    for (double v : {gamma, 0.0, 100.0, 0.001, C})
        WriteDouble(s, v);
    WriteInt32(s, 0);          // nr_weight
    // The value is not zero on purpose of the test data: a reader has to skip these 8 bytes, since
    // addresses from another run mean nothing.
    WriteInt64(s, 0x12345678); // the two pointers
    WriteDouble(s, 0.5);
    WriteDouble(s, 0.1);
    WriteInt32(s, 1);
    WriteInt32(s, 0);
}

// A version-4 stream by hand: no Metric, no SupportVectors, the 88-byte
// packed parameter record, a model record without sv_indices.
QByteArray Version4(bool Marker)
{
    return Written([&](QIODevice& s) {
        WriteInt32(s, 4);
        WriteInt32(s, 5); // nFold
        WriteInt32(s, 3); // nRep
        WriteDoubleMatrix(s, {{2, 0}, {0.5, 1.5}});
        WriteInt32(s, 1);
        WriteOldParam(s, LINEAR, 0.5, 1);
        // Two classes (labels 1, 2), one support vector each: x = 0 and x = 2.
        WriteInt32(s, 2);
        // After the class count comes the number of support vectors, then (2 - 1) x 2 = 2
        // coefficients. The node count of 4 that follows includes the closing node of each vector.
        WriteInt32(s, 2);
        WriteDouble(s, 0.5);
        WriteDouble(s, -0.5);
        WriteInt32(s, 4);
        for (const auto& [i, v] : {std::pair{1, 0.0}, {-1, 0.0}, {1, 2.0}, {-1, 0.0}}) {
            WriteInt32(s, i);
            WriteDouble(s, v);
        }
        WriteInt32(s, 1);
        WriteDouble(s, 1.0); // rho: f(x) = 0.5 (0 x) - 0.5 (2 x) - 1 = -x - 1
        // Two zero counts: this model has neither of the two arrays of probability constants.
        WriteInt32(s, 0);
        WriteInt32(s, 0);
        WriteIntegerArray(s, {1, 2});
        WriteIntegerArray(s, {1, 1});
        if (Marker)
            WriteInt32(s, 100);
        // The training parameters differ from those inside the model record, C 8 against 1 and
        // gamma 0.25 against 0.5, so a test can tell which of the two records was read into
        // params.
        WriteOldParam(s, LINEAR, 0.25, 8);
        if (Marker)
            WriteInt32(s, 1);
        WriteInt32(s, 5); // n_fold
        // The order is begin, end and step for C, then the same for gamma, all as exponents of 2.
        for (double v : {-5.0, 15.0, 2.0, -15.0, 3.0, 2.0})
            WriteDouble(s, v);
        WriteInt32(s, 0);
    });
}

} // namespace

TEST(SVMStream, AVersion4StreamIsReadWithOrWithoutTheParameterMarker)
{
    for (const bool marker : {false, true}) {
        TSVMmodel m;
        // Version 4 has no field for Metric, so a value set before loading must survive it.
        m.Metric = 9;
        ASSERT_TRUE(Load(m, Version4(marker))) << marker;
        EXPECT_EQ(m.Metric, 9); // not in version 4
        EXPECT_EQ(m.nFold, 5);
        EXPECT_EQ(m.nRep, 3);
        EXPECT_EQ(m.cvmatrix, (TDoubleMatrix{{2, 0}, {0.5, 1.5}}));
        ASSERT_EQ(m.SVCount(), 2);
        EXPECT_EQ(m.IndexOfSV(0), -1); // no sv_indices before version 5
        EXPECT_EQ(m.params.svm_pars.C, 8);
        // The metric is written only together with the marker; without it the field keeps its 0.
        EXPECT_EQ(m.params.metric, marker ? 1 : 0);
        EXPECT_EQ(m.params.n_fold, 5);
        EXPECT_EQ(m.params.cg.g_begin, -15);
        EXPECT_EQ(m.Model()->param.cache_size, 100);
        double probability;
        EXPECT_EQ(m.Test({-3}, probability), 1); // f = 2 > 0: the first label
        EXPECT_EQ(m.Test({3}, probability), 2);  // f = -4
        EXPECT_EQ(m.Problem().Count(), 0);
        // Written again as version 7, it reads back the same.
        TSVMmodel again;
        // Saving always uses the newest layout, so this checks that values missing from the old
        // stream, such as sv_indices, are still written in a form that loads.
        ASSERT_TRUE(Load(again, StreamOf(m)));
        EXPECT_EQ(StreamOf(again), StreamOf(m));
    }
}

namespace {

// Where the counts of a model record lie, for a record of k classes, l
// support vectors and T nodes without weights.
struct TRecord {
    QByteArray bytes;
    qsizetype at = 0; // start of the record in bytes
    int k = 0, l = 0, T = 0;
    qsizetype K() const { return at + 80; }
    qsizetype L() const { return K() + 4; }
    qsizetype Nodes() const { return L() + 4 + qsizetype{k - 1} * l * 8; }
    qsizetype Rho() const { return Nodes() + 4 + qsizetype{T} * 12; }
    qsizetype ProbA() const { return Rho() + 4 + qsizetype{k} * (k - 1) / 2 * 8; }
    // Skips the two counts of the probability constants, 4 bytes each, which are 0 for a model
    // trained without probabilities. For a model with them this position would be wrong.
    qsizetype SvIndices() const { return ProbA() + 8; }
    qsizetype Label() const { return SvIndices() + 4 + qsizetype{l} * 4; }
    qsizetype NSV() const { return Label() + 4 + qsizetype{k} * 4; }
    // Calling data() on a shared QByteArray detaches it first, so changing a copied record leaves
    // the original alone. The memcpy needs no alignment of the position.
    void Set(qsizetype pos, int32_t v) { std::memcpy(bytes.data() + pos, &v, 4); }
    int32_t Get(qsizetype pos) const
    {
        int32_t v;
        std::memcpy(&v, bytes.constData() + pos, 4);
        return v;
    }
};

TRecord TrainedRecord()
{
    const TData d = Blobs(6, {{0, 0}, {2, 0}, {1, 2}}, 2.0);
    TSVMmodel m;
    TAllParams p = Params(C_SVC, LINEAR);
    // An EXPECT and not an ASSERT, because a fatal assertion returns without a value and so only
    // compiles in a function that returns void.
    EXPECT_TRUE(m.Train(p, d.y, d.X));
    TRecord r;
    r.bytes = StreamOf(m);
    // Seven integers of 4 bytes put the record at byte 28. This holds only while both matrices are
    // empty, as they are for a linear kernel without a cross-validation matrix.
    r.at = 7 * 4; // version, Metric, nFold, nRep, two empty matrices, presence
    r.k = m.Model()->nr_class;
    r.l = m.Model()->l;
    for (int i = 0; i < r.l; ++i)
        r.T += VectorLength(m.Model()->SV[i]);
    return r;
}

} // namespace

TEST(SVMStream, DamagedCountsAreRefusedBeforeAnythingIsAllocated)
{
    const TRecord good = TrainedRecord();
    ASSERT_EQ(good.k, 3);
    // These checks make sure that the computed positions really hit the counts. If the layout
    // moved, the cases below would damage other bytes and might be refused for the wrong reason.
    ASSERT_EQ(good.Get(good.K()), 3);
    ASSERT_EQ(good.Get(good.Rho()), 3);
    ASSERT_EQ(good.Get(good.NSV()), 3);
    TSVMmodel ok;
    ASSERT_TRUE(Load(ok, good.bytes));

    // A vector needs at least its closing node, so l - 1 nodes are too few for l vectors. Writing
    // index 5 over the last node removes one closing -1 and leaves its vector open. Raising one
    // nSV entry by 1 makes the sum l + 1. The truncated case ends just before the count of nSV.
    const std::vector<std::pair<const char*, std::function<void(TRecord&)>>> cases = {
        {"no classes", [](TRecord& r) { r.Set(r.K(), 0); }},
        {"a billion classes", [](TRecord& r) { r.Set(r.K(), 1000000000); }},
        {"no support vectors", [](TRecord& r) { r.Set(r.L(), 0); }},
        {"more support vectors than nodes", [](TRecord& r) { r.Set(r.Nodes(), r.l - 1); }},
        {"nodes beyond the stream", [](TRecord& r) { r.Set(r.Nodes(), 0x7fffffff); }},
        {"too few vector ends", [](TRecord& r) { r.Set(r.Nodes() + 4 + qsizetype{r.T - 1} * 12, 5); }},
        {"rho of the wrong count", [](TRecord& r) { r.Set(r.Rho(), 2); }},
        {"rho absent", [](TRecord& r) { r.Set(r.Rho(), 0); }},
        {"a negative count", [](TRecord& r) { r.Set(r.Rho(), -3); }},
        {"sv_indices of the wrong count", [](TRecord& r) { r.Set(r.SvIndices(), r.l + 1); }},
        {"labels of the wrong count", [](TRecord& r) { r.Set(r.Label(), 2); }},
        {"labels absent", [](TRecord& r) { r.Set(r.Label(), 0); }},
        {"nSV not adding up", [](TRecord& r) { r.Set(r.NSV() + 4, r.Get(r.NSV() + 4) + 1); }},
        {"a negative nSV", [](TRecord& r) { r.Set(r.NSV() + 4, -1); }},
        {"unknown type", [](TRecord& r) { r.Set(r.at, 7); }},
        {"cut short", [](TRecord& r) { r.bytes.truncate(r.NSV()); }},
    };
    for (const auto& [what, spoil] : cases) {
        TRecord r = good;
        spoil(r);
        TSVMmodel m;
        // A refused stream must leave neither a model nor a problem behind, so the object is as
        // empty as before the call.
        EXPECT_FALSE(Load(m, r.bytes)) << what;
        EXPECT_EQ(m.Model(), nullptr) << what;
        EXPECT_EQ(m.Problem().Count(), 0) << what;
    }
}

TEST(SVMStream, VectorEndsAreWrittenAsMinusOneAndZero)
{
    // libsvm leaves the value of a loaded vector's end uninitialised.
    const TRecord r = TrainedRecord();
    QByteArray bytes = r.bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::ReadOnly);
    // Goes past the stream's header, since LoadModelFromStream reads just the model record. The
    // version is passed along because sv_indices depend on it.
    b.seek(r.at);
    const TSvmModelPtr m = LoadModelFromStream(b, 7);
    ASSERT_TRUE(m);
    // The reference is saved before the end values are changed. Equal bytes afterwards show that
    // the writer puts a fixed value there and does not copy what is in memory.
    const QByteArray before = Written([&](QIODevice& s) { SaveModelToStream(s, *m); });
    for (int i = 0; i < m->l; ++i)
        m->SV[i][VectorLength(m->SV[i]) - 1].value = 123.0;
    EXPECT_EQ(Written([&](QIODevice& s) { SaveModelToStream(s, *m); }), before);
}

TEST(SVMStream, OldParameterRecordsArePackedOrAligned)
{
    // The aligned form has 4 bytes of padding after the three leading integers, which moves the
    // doubles from offset 12 to 16, and 4 more after the pointers. That turns 88 bytes into 96.
    const auto record = [](bool aligned, int32_t nr_weight, int32_t probability) {
        return Written([&](QIODevice& s) {
            WriteInt32(s, NU_SVC);
            WriteInt32(s, RBF);
            WriteInt32(s, 2);
            if (aligned)
                WriteInt32(s, 0);
            for (double v : {0.25, 1.0, 40.0, 0.01, 4.0})
                WriteDouble(s, v);
            WriteInt32(s, nr_weight);
            WriteInt64(s, 0);
            if (aligned)
                WriteInt32(s, 0);
            WriteDouble(s, 0.3);
            WriteDouble(s, 0.2);
            WriteInt32(s, 1);
            WriteInt32(s, probability);
        });
    };
    // The result is 0 for a packed record, 1 for an aligned one and 2 if neither form gives
    // plausible values, as with 5 weights or a probability flag of 7. The position shows how many
    // bytes were taken.
    const struct {
        QByteArray bytes;
        int result;
        qint64 size;
    } cases[] = {
        {record(false, 0, 1), 0, 88},
        {record(true, 0, 1), 1, 96},
        {record(true, 5, 1), 2, 96},
        {record(true, 0, 7), 2, 96},
    };
    for (const auto& c : cases) {
        // The extra zero bytes let a reader look at 96 bytes even when the record has 88. The
        // position check then proves that it goes back to the end of the packed form.
        QByteArray bytes = c.bytes + QByteArray(16, '\0');
        QBuffer b(&bytes);
        b.open(QIODevice::ReadOnly);
        TSvmParameter p;
        EXPECT_EQ(p.LoadFromStream(b, 4), c.result);
        EXPECT_EQ(b.pos(), c.size);
        if (c.result < 2) {
            EXPECT_EQ(p.svm_type, NU_SVC);
            EXPECT_EQ(p.degree, 2);
            EXPECT_EQ(p.C, 4.0);
            EXPECT_EQ(p.nu, 0.3);
            EXPECT_EQ(p.probability, 1);
        }
    }
    // The current form carries the class weights.
    TSvmParameter w = TSvmParameter::Defaults();
    w.weight_label = {1, 3};
    w.weight = {0.5, 2.0};
    QByteArray bytes = Written([&](QIODevice& s) { w.SaveToStream(s); });
    // A class weight takes 12 bytes, an integer label and a double, after the fixed 80: 104 in
    // all.
    EXPECT_EQ(bytes.size(), 80 + 2 * 12);
    QBuffer b(&bytes);
    b.open(QIODevice::ReadOnly);
    TSvmParameter r;
    EXPECT_EQ(r.LoadFromStream(b, 7), 0);
    EXPECT_EQ(r.weight_label, w.weight_label);
    EXPECT_EQ(r.weight, w.weight);
}

// ---- libsvm's text files -------------------------------------------------

TEST(SVMText, ModelFilesRoundTripAndVersion1StreamsHoldOne)
{
    TempDir tmp;
    const TData d = Blobs(10, {{0, 0}, {3, 0}, {0, 3}}, 1.0);
    TSVMmodel m;
    TAllParams p = Params(C_SVC, RBF);
    ASSERT_TRUE(m.Train(p, d.y, d.X));
    const QString name = tmp.file(QStringLiteral("model.txt"));
    ASSERT_TRUE(m.SaveToFile(name));
    // The folder must hold nothing else, so a temporary file used while saving may not stay
    // behind.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files), QStringList{QStringLiteral("model.txt")});

    TSVMmodel loaded;
    ASSERT_TRUE(loaded.LoadFromFile(name));
    EXPECT_EQ(loaded.SVCount(), m.SVCount());
    // The text form rounds the vectors, but no probabilities were fitted, so only labels and -1
    // are compared and small rounding does not reach them.
    EXPECT_EQ(Predictions(loaded, d), Predictions(m, d));
    // The file holds no training parameters: they are 0, not what malloc
    // left, so that the model's stream is the same at every load.
    EXPECT_EQ(loaded.Model()->param.C, 0);
    EXPECT_EQ(loaded.Model()->param.cache_size, 0);
    EXPECT_EQ(loaded.Model()->param.coef0, 0);
    EXPECT_EQ(loaded.Model()->param.gamma, m.Model()->param.gamma);
    TSVMmodel twice;
    ASSERT_TRUE(twice.LoadFromFile(name));
    EXPECT_EQ(StreamOf(twice), StreamOf(loaded));

    // Version 1: the text itself, loaded through a private temporary file.
    const QByteArray text = TempDir::read(name);
    // The text is stored with its length in front. After it comes the old parameter record,
    // n_fold, 48 zero bytes for cg and a zero for the missing problem.
    const QByteArray v1 = Written([&](QIODevice& s) {
        WriteInt32(s, 1);
        WriteInt32(s, static_cast<int32_t>(text.size()));
        WriteStreamBytes(s, text.constData(), text.size());
        WriteOldParam(s, RBF, 0.5, 1); // a block without the marker
        WriteInt32(s, 5);
        WriteStreamBytes(s, QByteArray(48, '\0').constData(), 48);
        WriteInt32(s, 0);
    });
    TSVMmodel old;
    ASSERT_TRUE(Load(old, v1));
    EXPECT_EQ(Predictions(old, d), Predictions(m, d));
    EXPECT_FALSE(QFile::exists(QStringLiteral("Tempfile.000")));

    // libsvm's files of the other types pass the checks too.
    for (const int type : {NU_SVC, ONE_CLASS, EPSILON_SVR, NU_SVR}) {
        TSVMmodel other;
        // The class numbers 1 to 3 serve as target values for the regression types, and one-class
        // training needs no classes, so the same data suits all four.
        TAllParams q = Params(type, type == NU_SVC ? POLY : LINEAR);
        ASSERT_TRUE(other.Train(q, d.y, d.X)) << type;
        ASSERT_TRUE(other.SaveToFile(name));
        TSVMmodel back;
        ASSERT_TRUE(back.LoadFromFile(name)) << type;
        EXPECT_EQ(back.Model()->param.svm_type, type);
        // libsvm writes the vectors' values with 8 digits.
        const std::vector<double> a = Predictions(back, d), b = Predictions(other, d);
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i)
            EXPECT_NEAR(a[i], b[i], 1e-6) << type;
    }
}

TEST(SVMText, DamagedAndNewerModelFilesAreRefused)
{
    TempDir tmp;
    // The smallest complete header: two classes with one support vector each. Most damaged cases
    // are this header with one thing changed, so the good case first proves that the rest of the
    // text is accepted.
    const QByteArray head = "svm_type c_svc\nkernel_type linear\nnr_class 2\ntotal_sv 2\nrho 0.5\nlabel 1 2\nnr_sv 1 1\n";
    const QByteArray good = head + "SV\n1 1:0 \n-1 1:2 \n";
    // With three classes a line needs two coefficients, so the lone 1 on the second line is one
    // short. The nr_sv case reads well as text but sums to 3 instead of 2, so it is caught by the
    // later check of the model and has another message. A null error means that the file must
    // load.
    const struct {
        const char* what;
        QByteArray text;
        const char* error;
    } cases[] = {
        {"good", good, nullptr},
        {"one-class probabilities of libsvm 3.30",
         "svm_type one_class\nkernel_type rbf\ngamma 0.5\nnr_class 2\ntotal_sv 1\nrho 0.1\nprob_density_marks 0.1 "
         "0.2\nSV\n1 1:0\n",
         "3.30 or later"},
        {"fewer lines than support vectors", head + "SV\n1 1:0 \n", "damaged"},
        {"rho before nr_class", "svm_type c_svc\nkernel_type linear\nrho 0.5\nnr_class 2\ntotal_sv 1\nSV\n1 1:0\n", "damaged"},
        {"nr_class twice", head + "nr_class 5\nSV\n1 1:0 \n-1 1:2 \n", "damaged"},
        {"a line short of coefficients",
         "svm_type c_svc\nkernel_type linear\nnr_class 3\ntotal_sv 3\nrho 1 2 3\nlabel 1 2 3\nnr_sv 1 1 1\n"
         "SV\n1 0.5 1:0\n1\n-1 1 1:2\n",
         "damaged"},
        {"more nodes than the first pass counts", head + "SV\n1 1:0 \n-1 a::", "damaged"},
        {"support vector counts not adding up", QByteArray(good).replace("nr_sv 1 1", "nr_sv 1 2"), "Bad SVM model"},
        {"a huge class count", "svm_type c_svc\nkernel_type linear\nnr_class 100000\ntotal_sv 1\nrho 1\nSV\n1 1:0\n",
         "damaged"},
        {"no SV section", head, "damaged"},
        {"unknown key", "bogus 1\n" + good, "damaged"},
    };
    for (const auto& c : cases) {
        const QString name = tmp.write(QStringLiteral("m.txt"), c.text);
        TSVMmodel m;
        const TStatus s = m.LoadFromFile(name);
        if (!c.error) {
            EXPECT_TRUE(s) << c.what << ": " << s.Error().toStdString();
            continue;
        }
        EXPECT_FALSE(s) << c.what;
        EXPECT_TRUE(s.Error().contains(QLatin1String(c.error))) << c.what << ": " << s.Error().toStdString();
        EXPECT_EQ(m.Model(), nullptr);
    }
}

TEST(SVMText, ProblemFilesAreReadAsDenseRowsAndTheTestFileTrains)
{
    TempDir tmp;
    // Covers a blank line, tabs, a carriage return, an exponent, a plus sign, indices out of order
    // and an index left out.
    const QString name = tmp.write(QStringLiteral("p.txt"), "2 1:0.5 3:1.5\n\n-1\t3:2e-1 1:-4\r\n+1 2:1\n");
    TSVMmodel m;
    TVector Y;
    TDoubleMatrix X;
    ASSERT_TRUE(m.ReadProblem(name, Y, X));
    EXPECT_EQ(m.TestFileName, name);
    EXPECT_EQ(Y, (TVector{2, -1, 1}));
    ASSERT_EQ(X.size(), 3u);
    ASSERT_EQ(X[0].size(), 3u);
    EXPECT_EQ(X[0][0], 0.5);
    // Index 2 does not occur in the first line, and the dense row shows that as NaN and not as 0.
    EXPECT_TRUE(std::isnan(X[0][1]));
    EXPECT_EQ(X[0][2], 1.5);
    EXPECT_EQ(X[1][0], -4); // the largest index need not be last
    EXPECT_EQ(X[1][2], 0.2);
    EXPECT_EQ(X[2][1], 1);

    // In turn: a decimal comma, a label that is no number, an index below 1, a value without an
    // index, and separators only.
    for (const char* bad : {"1 1:2,5\n", "x 1:2\n", "1 0:2\n", "1 1:2 3\n", ":::\n"}) {
        const QString f = tmp.write(QStringLiteral("bad.txt"), bad);
        const TStatus s = m.ReadProblem(f, Y, X);
        EXPECT_TRUE(s.Error().contains(QStringLiteral("Line 1"))) << bad;
    }

    const QString test = tmp.file(QStringLiteral("test.txt"));
    ASSERT_TRUE(TSVMmodel::CreateTestFile(test));
    EXPECT_EQ(TempDir::read(test).left(36), QByteArray("-1 1:0.4 2:0.4\n-1 1:0.4 2:0.5\n-1 1:0"));
    ASSERT_TRUE(m.ReadProblem(test, Y, X));
    EXPECT_EQ(Y.size(), 9u);
    EXPECT_EQ(X[8], (TVector{0.6, 0.6}));
    Y[8] = 1; // libsvm needs two classes to make a model file worth reading
    // TestSVM gets no file name; it uses the one remembered by the last ReadProblem and writes the
    // model beside that file. The read above must therefore come first.
    ASSERT_TRUE(m.TestSVM(Y, X));
    TSVMmodel saved;
    EXPECT_TRUE(saved.LoadFromFile(test + QStringLiteral(".testsvm")));
    EXPECT_EQ(saved.Model()->param.gamma, 0.5);
}

TEST(SVMTraining, QMatrixUsesThePrecomputedKernelsScale)
{
    TSVMmodel m;
    const TVector y{1, -1, 1};
    const TDoubleMatrix X{{0, 0}, {3, 4}, {0, 0}};
    // D: 0, 5, 0 / 5, 0, 5 / 0, 5, 0; S = 4 x 25 = 100; e = 10 / 3.
    const TDoubleMatrix Q = m.QMatrix(y, X);
    // The scale is the squared sample count over S, 9 / 100, so k = exp(-2.25), about 0.105. The
    // entries for samples with different labels carry a minus sign.
    const double k = std::exp(-(9.0 / 100) * 25);
    const TDoubleMatrix want{{1, -k, 1}, {-k, 1, -k}, {1, -k, 1}};
    ASSERT_EQ(Q.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j)
            EXPECT_NEAR(Q[i][j], want[i][j], 1e-15);
    // Equal points make all distances and S zero, so there is no scale to divide by; the expected
    // result is a matrix of ones.
    EXPECT_EQ(m.QMatrix(y, {{1}, {1}, {1}}), TDoubleMatrix(3, TVector(3, 1.0)));
}

// ---- folds, cross-validation, grid ---------------------------------------

TEST(SVMFolds, TheRandomSourceAndTheStratifiedSplitOfSeed1)
{
    TSvmRandom r(1);
    const std::vector<int> draws = {r.Next(), r.Next(), r.Next(), r.Next(), r.Next()};
    EXPECT_EQ(draws, (std::vector<int>{41, 18467, 6334, 26500, 19169}));

    const auto split = [](std::vector<double> y, int svm_type, int folds) {
        // Null vectors are enough, because the split looks at the labels and not at the nodes. The
        // labels come in by value since svm_problem needs a modifiable pointer.
        std::vector<svm_node*> x(y.size(), nullptr);
        const svm_problem p{static_cast<int>(y.size()), y.data(), x.data()};
        return StratifiedFolds(p, svm_type, folds, 1);
    };
    // Class 1 gives one sample to each fold, class 2 one, one and two.
    const TFoldSplit s = split({1, 1, 1, 2, 2, 2, 2}, C_SVC, 3);
    EXPECT_EQ(s.Start, (std::vector<int32_t>{0, 2, 4, 7}));
    // The folds are {2, 3}, {0, 6} and {1, 5, 4}. The shares come from whole-number division:
    // class 2 has 4 samples and its folds end at 4/3 = 1, 8/3 = 2 and 12/3 = 4, so the last fold
    // gets two.
    EXPECT_EQ(s.Perm, (std::vector<int32_t>{2, 3, 0, 6, 1, 5, 4}));
    EXPECT_EQ(split({1, 1, 1, 2, 2, 2, 2}, C_SVC, 3).Perm, s.Perm);
    // -1 before +1: class 0 is +1, so every fold starts with +1 samples.
    const TFoldSplit pm = split({-1, -1, 1, 1, 1}, C_SVC, 2);
    EXPECT_EQ(pm.Start, (std::vector<int32_t>{0, 2, 5}));
    // The folds are {4, 0} and {2, 3, 1}: the three +1 samples split into one and two, and a -1
    // sample closes each fold.
    EXPECT_EQ(pm.Perm, (std::vector<int32_t>{4, 0, 2, 3, 1}));
    // Regression: a plain shuffle.
    const TFoldSplit plain = split({0.5, 1.5, 2.5, 3.5, 4.5, 5.5}, EPSILON_SVR, 3);
    EXPECT_EQ(plain.Start, (std::vector<int32_t>{0, 2, 4, 6}));
    EXPECT_EQ(plain.Perm, (std::vector<int32_t>{5, 3, 4, 2, 0, 1}));
    // More folds than samples: leave-one-out.
    EXPECT_EQ(split({1, 2, 1}, C_SVC, 10).Folds(), 3);
}

namespace {

// The C library's own sequence after srand(Seed): its generator on a private
// state of the default size.
std::vector<int> CLibrarySequence(unsigned Seed, int Count)
{
    char state[128] = {};
    // The structure must be zero before initstate_r, which otherwise takes its state pointer for
    // an earlier state and writes to it.
    random_data data{};
    initstate_r(Seed, state, sizeof state, &data);
    std::vector<int> out(static_cast<size_t>(Count));
    for (int& v : out) {
        int32_t r = 0;
        random_r(&data, &r);
        v = r;
    }
    return out;
}

// Draws on the calling thread, so the result depends on which thread calls it and on how that
// thread was seeded.
std::vector<int> Draws(int Count)
{
    std::vector<int> out(static_cast<size_t>(Count));
    for (int& v : out)
        v = std::rand();
    return out;
}

} // namespace

TEST(SVMRandom, EachThreadDrawsTheCLibrarysSequence)
{
    // The C library's rand() and srand() themselves, behind the program's.
    const auto libRand = reinterpret_cast<int (*)()>(dlsym(RTLD_NEXT, "rand"));
    const auto libSrand = reinterpret_cast<void (*)(unsigned)>(dlsym(RTLD_NEXT, "srand"));
    ASSERT_TRUE(libRand && libSrand);
    // If both were the same function, the program's rand() would not be in place and the loop
    // below would compare the library with itself.
    ASSERT_NE(reinterpret_cast<void*>(libRand), reinterpret_cast<void*>(&rand));
    constexpr int n = 5000;
    // The list includes 0 and the seeds around 2^31, where the number read as a signed 32-bit
    // value reaches its maximum or turns negative, and 2^32 - 1, which reads as -1.
    for (const unsigned seed : {0u, 1u, 2u, 3u, 41u, 12345u, 1640531527u, 2147483646u, 2147483647u, 2147483648u,
                                2654435769u, 4294967295u}) {
        SCOPED_TRACE(seed);
        const std::vector<int> want = CLibrarySequence(seed, n);
        std::srand(seed);
        EXPECT_EQ(Draws(n), want);
        // Seeding the library's generator separately shows that the reference sequence is right
        // too, and not only equal to the program's.
        libSrand(seed);
        std::vector<int> lib(n);
        for (int& v : lib)
            v = libRand();
        EXPECT_EQ(lib, want);
    }
    // 0 is taken as 1; a thread that never seeds draws as after srand(1).
    std::srand(0);
    const std::vector<int> zero = Draws(100);
    EXPECT_EQ(zero, CLibrarySequence(1, 100));
    std::vector<int> fresh;
    std::thread([&] { fresh = Draws(100); }).join();
    EXPECT_EQ(fresh, zero);

    // Two threads seeded alike draw alike, in turns.
    constexpr int turns = 2000;
    std::vector<int> drawn[2];
    // Counts the draws of both threads. Thread 0 waits for the even values 0, 2, 4 and thread 1
    // for the odd ones, so the draws strictly alternate. With one shared state a thread would miss
    // the values taken by the other.
    std::atomic<int> turn{0};
    const auto take = [&](int me) {
        std::srand(99);
        for (int k = 0; k < turns; ++k) {
            while (turn.load() != 2 * k + me)
                std::this_thread::yield();
            drawn[me].push_back(std::rand());
            ++turn;
        }
    };
    std::thread a(take, 0), b(take, 1);
    a.join();
    b.join();
    EXPECT_EQ(drawn[0], CLibrarySequence(99, turns));
    EXPECT_EQ(drawn[1], drawn[0]);
}

TEST(SVMRandom, LibsvmDrawsFromTheStreamOfItsThread)
{
    ASSERT_TRUE(LibsvmDrawsPerThread());
    // Two classes: libsvm's probability fit shuffles the l samples with l
    // draws of rand(), so the thread's next draw is the (l + 1)-th.
    const TData d = Blobs(20, {{0, 0}, {1, 1}}, 1.5);
    // The structures given to libsvm are plain ones with pointers, so problem and par stay in
    // named variables for as long as a training may use them.
    const TSvmProblem problem = TSvmProblem::Plain(d.y, d.X);
    const svm_problem lib = problem.Lib();
    TSvmParameter par = Params(C_SVC, RBF).svm_pars;
    par.probability = 1;
    const svm_parameter lp = par.Lib();
    svm_set_print_string_function([](const char*) {});
    // With 40 samples the fit takes 40 draws, so the last entry of these 41 is the one expected
    // next.
    const std::vector<int> want = CLibrarySequence(5, lib.l + 1);
    struct TDrawn {
        int next = 0;
        std::vector<double> probA;
    };
    const auto train = [&](TDrawn& out) {
        svm_model* m = svm_train(&lib, &lp);
        // Drawn right after training, before anything else could use the sequence, so it tells how
        // far libsvm has moved it.
        out.next = std::rand();
        // Two classes form one pair and so have one constant. It is copied before the model is
        // freed.
        out.probA.assign(m->probA, m->probA + 1);
        svm_free_and_destroy_model(&m);
    };
    TDrawn alone;
    std::srand(5);
    train(alone);
    EXPECT_EQ(alone.next, want.back());

    // Side by side on two threads seeded alike: the same draws, the same fit.
    TDrawn drawn[2];
    // Both threads seed first and then wait for each other, so that their trainings overlap.
    // Without this one could finish before the other starts, and a shared state might go
    // unnoticed.
    std::latch start(2);
    const auto run = [&](TDrawn& out) {
        std::srand(5);
        start.arrive_and_wait();
        train(out);
    };
    std::thread a(run, std::ref(drawn[0])), b(run, std::ref(drawn[1]));
    a.join();
    b.join();
    for (const TDrawn& t : drawn) {
        EXPECT_EQ(t.next, want.back());
        EXPECT_EQ(t.probA, alone.probA);
    }
}

TEST(SVMGrid, TheSameBestPointOnOneAndOnEightWorkers)
{
    const TData d = Blobs(20, {{0, 0}, {1, 0}, {0, 1}}, 1.6);
    std::vector<TGridMPData> grids;
    std::vector<TAllParams> used;
    for (const int workers : {1, 8}) {
        TWorkerPool pool(workers);
        TSVMmodel m;
        m.Pool = &pool;
        int last = -1;
        m.OnProgress = [&](int p) { last = p; };
        TAllParams p = Params(C_SVC, RBF);
        // The exponents give 11 values of C, from -5 to 15, and 10 of gamma, from -15 to 3: 110
        // points.
        p.cg = {-5, 15, 2, -15, 3, 2};
        ASSERT_TRUE(m.Train(p, d.y, d.X));
        EXPECT_EQ(m.netX.size(), 11u);
        EXPECT_EQ(m.netY.size(), 10u);
        EXPECT_EQ(m.MPData.rate.size(), 110u);
        // Gamma runs fastest in the flat list, so point (i, j) has index 10 i + j, and the last
        // one is 10 x 10 + 9 = 109.
        EXPECT_EQ(m.net[10][9], m.MPData.rate[109]);
        EXPECT_EQ(last, 0); // the grid's 100, then 0 before the final training
        const int best = TSVMmodel::BestGridPoint(m.MPData);
        EXPECT_EQ(p.svm_pars.C, m.MPData.c[static_cast<size_t>(best)]);
        EXPECT_EQ(p.svm_pars.gamma, m.MPData.g[static_cast<size_t>(best)]);
        EXPECT_EQ(m.Model()->param.C, p.svm_pars.C);
        grids.push_back(m.MPData);
        used.push_back(p);
    }
    // The rates are compared exactly: which worker takes a point, and when, may not change its
    // value.
    EXPECT_EQ(grids[0].rate, grids[1].rate);
    EXPECT_EQ(used[0].svm_pars.C, used[1].svm_pars.C);
    EXPECT_EQ(used[0].svm_pars.gamma, used[1].svm_pars.gamma);
    // Not every point rates alike, or the test would prove little.
    EXPECT_NE(*std::min_element(grids[0].rate.begin(), grids[0].rate.end()),
              *std::max_element(grids[0].rate.begin(), grids[0].rate.end()));

    // The serial search rates the same.
    TSVMmodel serial;
    TAllParams p = Params(C_SVC, RBF);
    p.cg = {-5, 15, 2, -15, 3, 2};
    ASSERT_TRUE(serial.Train(p, d.y, d.X));
    ASSERT_TRUE(serial.grid(p.cg));
    EXPECT_EQ(serial.MPData.rate, grids[0].rate);
}

namespace {

// Accuracy (percent) of a cross-validation run by libsvm itself on the given
// split: fold f trains on the other folds in split order after srand(1 + f),
// as the program seeds its folds, and predicts its own samples (with
// probabilities when par asks for them).
double LibsvmAccuracy(const TData& d, const svm_parameter& par, const TFoldSplit& split)
{
    const int l = static_cast<int>(d.y.size());
    std::vector<std::vector<svm_node>> rows;
    for (const TVector& x : d.X) {
        std::vector<svm_node> row;
        // Indices start at 1, as libsvm expects, and all values are written, zeros included.
        for (size_t j = 0; j < x.size(); ++j)
            row.push_back({static_cast<int>(j) + 1, x[j]});
        row.push_back({-1, 0.0});
        rows.push_back(row);
    }
    svm_set_print_string_function([](const char*) {});
    int correct = 0;
    for (int f = 0; f + 1 < static_cast<int>(split.Start.size()); ++f) {
        const int begin = split.Start[static_cast<size_t>(f)], end = split.Start[static_cast<size_t>(f) + 1];
        std::vector<double> y;
        std::vector<svm_node*> x;
        // The samples keep the order of the split. That matters for an exact comparison, since
        // libsvm's shuffle and the order of its labels depend on the order of its input.
        for (int j = 0; j < l; ++j)
            if (j < begin || j >= end) {
                const int i = split.Perm[static_cast<size_t>(j)];
                y.push_back(d.y[static_cast<size_t>(i)]);
                // The pointers are taken after rows is complete, so it can no longer grow and
                // move. A model from svm_train refers to these nodes too, so rows must outlive it.
                x.push_back(rows[static_cast<size_t>(i)].data());
            }
        const svm_problem sub{static_cast<int>(y.size()), y.data(), x.data()};
        // Seeding for each fold makes its result independent of the folds before it, so the
        // program can run them in any order and still match.
        std::srand(1 + static_cast<unsigned>(f));
        svm_model* model = svm_train(&sub, &par);
        // svm_predict_probability fills one value per class, so the array takes its size from the
        // model of this fold.
        std::vector<double> estimates(static_cast<size_t>(svm_get_nr_class(model)));
        for (int j = begin; j < end; ++j) {
            const int i = split.Perm[static_cast<size_t>(j)];
            svm_node* row = rows[static_cast<size_t>(i)].data();
            const double label =
                par.probability ? svm_predict_probability(model, row, estimates.data()) : svm_predict(model, row);
            correct += label == d.y[static_cast<size_t>(i)] ? 1 : 0;
        }
        svm_free_and_destroy_model(&model);
    }
    // Multiplies before dividing: the rates are compared without tolerance, and 100 x (correct /
    // l) could round differently in the last bit.
    return 100.0 * correct / l;
}

} // namespace

TEST(SVMGrid, ProbabilityModelsRateEveryPointWithProbabilities)
{
    // Three mixed classes: the label of the largest probability is often not
    // the vote's, so the two ways rate the grid differently.
    const TData d = Blobs(30, {{0, 0}, {1, 0}, {0, 1}}, 1.6);
    const TCGamma cg{-5, 15, 2, -15, 3, 2};
    TAllParams base = Params(C_SVC, RBF);
    base.svm_pars.probability = 1;
    base.cg = cg;

    // The program's split of seed 1, held to fixed values by the test of the
    // split itself.
    std::vector<svm_node*> none(d.y.size(), nullptr);
    TVector labels = d.y;
    const svm_problem problem{static_cast<int>(labels.size()), labels.data(), none.data()};
    const TFoldSplit split = StratifiedFolds(problem, C_SVC, base.n_fold, 1);
    svm_parameter par = base.svm_pars.Lib();
    TGridMPData want;
    std::vector<double> voted;
    // C is the outer loop, as in the program's flat list, so equal positions mean equal points.
    // The steps are whole numbers and exact as doubles, so the end values are reached.
    for (double c = cg.c_begin; c <= cg.c_end; c += cg.c_step)
        for (double g = cg.g_begin; g <= cg.g_end; g += cg.g_step) {
            par.C = std::exp2(c);
            par.gamma = std::exp2(g);
            want.c.push_back(par.C);
            want.g.push_back(par.gamma);
            par.probability = 1;
            want.rate.push_back(LibsvmAccuracy(d, par, split));
            // The same point is rated again by votes alone, only to show that this data gives
            // other rates that way.
            par.probability = 0;
            voted.push_back(LibsvmAccuracy(d, par, split));
        }
    ASSERT_EQ(want.rate.size(), 110u);
    ASSERT_NE(want.rate, voted); // or the data would not tell the two apart
    const size_t best = static_cast<size_t>(TSVMmodel::BestGridPoint(want));

    for (const int workers : {1, 8}) {
        SCOPED_TRACE(workers);
        TWorkerPool pool(workers);
        TSVMmodel m;
        m.Pool = &pool;
        TAllParams p = base;
        ASSERT_TRUE(m.Train(p, d.y, d.X));
        EXPECT_EQ(m.MPData.rate, want.rate);
        EXPECT_EQ(p.svm_pars.C, want.c[best]);
        EXPECT_EQ(p.svm_pars.gamma, want.g[best]);
        EXPECT_EQ(p.svm_pars.probability, 1);
        const TResult<TCVScores> s = m.CrossValidation(p.svm_pars);
        ASSERT_TRUE(s);
        // Validating the chosen parameters once more uses the same split and fold seeds, so it
        // must return exactly the rate of the best grid point.
        EXPECT_EQ(s->Accuracy, want.rate[best]);
    }
}

TEST(SVMGrid, TiesKeepTheFirstPointOrOfEqualGammaTheSmallerC)
{
    // The three lists are C, gamma and rate, so the points are (1, 1), (1, 2), (4, 1), (4, 2) and
    // (2, 2).
    const TGridMPData data{{1, 1, 4, 4, 2}, {1, 2, 1, 2, 2}, {80, 90, 90, 70, 90}};
    // 90 at (1, 2) first; (4, 1) differs in gamma; (2, 2) has the same gamma
    // and a larger C.
    EXPECT_EQ(TSVMmodel::BestGridPoint(data), 1);
    // Equal rate and equal gamma: the later point wins because its C of 2 is below 4.
    const TGridMPData smaller{{4, 2}, {1, 1}, {50, 50}};
    EXPECT_EQ(TSVMmodel::BestGridPoint(smaller), 1);
    // A NaN never compares as greater, so no point is chosen and the caller gets -1 instead of an
    // index.
    const TGridMPData none{{1}, {1}, {NaN}};
    EXPECT_EQ(TSVMmodel::BestGridPoint(none), -1);
}

TEST(SVMCrossValidation, MatrixIsTheSameOnAnyWorkerCountAndKeepsLabelsWithGaps)
{
    // Labels 1 and 3: without the gap's row the samples of 3 would be lost.
    TData d = Blobs(12, {{0, 0}, {1.2, 0}}, 1.5);
    for (double& y : d.y)
        y = y == 2 ? 3 : 1;
    std::vector<TDoubleMatrix> results;
    for (const int workers : {1, 8}) {
        TWorkerPool pool(workers);
        TSVMmodel m;
        m.Pool = &pool;
        TAllParams p = Params(C_SVC, LINEAR);
        p.svm_pars.probability = 1;
        ASSERT_TRUE(m.Train(p, d.y, d.X));
        const TResult<TDoubleMatrix> r = m.CrossValidationMatrix(4, 3);
        ASSERT_TRUE(r) << r.Error().toStdString();
        EXPECT_EQ(m.classN, 2);
        EXPECT_EQ(m.CVFolds, 4);
        EXPECT_EQ(m.nFold, 4);
        EXPECT_EQ(m.nRep, 3);
        ASSERT_EQ(r->size(), 2u);
        // A row holds the samples of one true class. It sums to 12 and not to 36 after three
        // repetitions, so the counts are means over the repetitions.
        EXPECT_EQ((*r)[0][0] + (*r)[0][1], 12.0);
        EXPECT_EQ((*r)[1][0] + (*r)[1][1], 12.0);
        results.push_back(*r);
        EXPECT_EQ(m.CrossValidationMatrix(0, 3).Error(), QStringLiteral("The cross-validation needs at least 2 folds"));
        // Too few folds are an error, but zero repetitions are a valid request with an empty
        // result.
        EXPECT_TRUE(m.CrossValidationMatrix(4, 0)->empty());
    }
    EXPECT_EQ(results[0], results[1]);

    // Regression: a zero matrix of the distinct labels' size.
    TSVMmodel svr;
    TAllParams p = Params(EPSILON_SVR, LINEAR);
    // The targets 1, 2 and 3 are three distinct labels, which gives the size of the matrix below.
    ASSERT_TRUE(svr.Train(p, {1, 2, 3, 2, 1}, {{1}, {2}, {3}, {2.1}, {0.9}}));
    EXPECT_EQ(*svr.CrossValidationMatrix(3, 2), TDoubleMatrix(3, TVector(3, 0.0)));
}

TEST(SVMCrossValidation, ScoresOfClassificationAndRegression)
{
    const TData d = Blobs(10, {{0, 0}, {4, 4}}, 0.5);
    TSVMmodel m;
    TAllParams p = Params(C_SVC, LINEAR);
    ASSERT_TRUE(m.Train(p, d.y, d.X));
    const TResult<TCVScores> s = m.CrossValidation(p.svm_pars);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Accuracy, 100.0);

    TSVMmodel svr;
    TAllParams q = Params(EPSILON_SVR, LINEAR);
    // Deviations up to 0.01 cost nothing in training, so the fit may follow the line closely
    // enough for the limits below.
    q.svm_pars.p = 0.01;
    TVector y;
    TDoubleMatrix X;
    for (int i = 0; i < 20; ++i) {
        X.push_back({i / 10.0});
        // The points lie exactly on y = 2x + 1: for i = 10, x is 1 and y is 3.
        y.push_back(2 * i / 10.0 + 1);
    }
    ASSERT_TRUE(svr.Train(q, y, X));
    const TResult<TCVScores> r = svr.CrossValidation(q.svm_pars);
    ASSERT_TRUE(r);
    EXPECT_LT(r->MeanSquaredError, 0.01);
    EXPECT_GT(r->SquaredCorrelationCoefficient, 0.99);

    // The fold count comes from the model's own params and not from the record passed in, so
    // changing it here is enough to have the call refused.
    m.params.n_fold = 0;
    EXPECT_FALSE(m.CrossValidation(p.svm_pars));
}

TEST(SVMGrid, AnAbortedTaskStopsTheSearch)
{
    // The executioner is started after the threading unit and shut down before it.
    InitializeUMultiThread();
    InitializeExecutioner();
    const TData d = Blobs(20, {{0, 0}, {1, 0}}, 1.6);
    TSVMmodel m;
    TAllParams p = Params(C_SVC, RBF);
    p.cg = {-5, 15, 2, -15, 3, 2};
    // Kept outside the task, so that the status of Train can be checked apart from the one Execute
    // returns.
    TStatus trained;
    // Aborted before the pool's run begins: the run itself would not see it.
    const TStatus s = Executor->Execute(QStringLiteral("Training"), [&](const TOnProgress&) {
        Executor->Abort();
        trained = m.Train(p, d.y, d.X);
    });
    EXPECT_EQ(s.Error(), QStringLiteral("Aborted"));
    EXPECT_EQ(trained.Error(), QStringLiteral("Aborted"));
    EXPECT_EQ(m.Model(), nullptr);
    FinalizeExecutioner();
    FinalizeUMultiThread();
}
