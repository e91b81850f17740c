/*
 * Trains support vector machines with libsvm, tunes and rates them by cross-validation, and
 * predicts single samples. Train fills params and problem, lets the grid search choose C and gamma
 * for C-SVC with the radial basis kernel, and then makes the model; Test, the cross-validations
 * and the stream methods work on that shared state. Fold jobs run on a worker pool when there is
 * one, with seeds tied to repetition and fold, so the worker that takes a job does not matter. For
 * a precomputed kernel the support vectors' feature rows are kept too, because the model holds
 * only kernel values.
 */
#include "analysis/svmface.h"

#include "runtime/ErrorMessages.h"
#include "runtime/Exception.h"
#include "runtime/Executioner.h"
#include "runtime/NumberText.h"
#include "runtime/Rounding.h"
#include "runtime/Streamtools.h"
#include "runtime/Syslogger.h"

#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryFile>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace {

const QString kInvalidParameters = QStringLiteral("Invalid SVM Parameters: ");
const QString kAborted = QStringLiteral("Aborted");
// First number of a parameter block that also stores the metric. A block without it begins with
// svm_type, which runs from 0 to 4 in libsvm, so the first number tells the two forms apart.
constexpr int32_t kParamMarker = 100;
// Points of one axis of the grid: a finer grid is a mistake, not a search.
constexpr int kMaxGridSide = 1000;
// Seed of the first (or only) split; repetition r uses 1 - r x 1640531527.
constexpr uint32_t kFirstSeed = 1;

QString FoldsText() { return QStringLiteral("The cross-validation needs at least 2 folds"); }

// Abort of the running task; one asked before a pool run began is not seen
// by the run itself.
bool TaskAborted() { return Executor && Executor->Terminated() && !Executor->Ended(); }

// Unsigned arithmetic wraps modulo 2^32, which is intended: r = 0 gives 1 and r = 1 gives
// 2654435770.
uint32_t RepetitionSeed(int r) { return kFirstSeed - static_cast<uint32_t>(r) * 1640531527u; }

// Counts classes after truncation, as libsvm groups them: labels 1.2 and 1.9 are one class, so a
// problem holding just these two has nothing to separate.
int DistinctClasses(const TVector& y)
{
    std::set<int32_t> labels;
    for (double v : y)
        labels.insert(TruncLabel(v));
    return static_cast<int>(labels.size());
}

// Distances between all rows (mirrored) and the scale of the kernel built on
// them: e = sqrt(sum of all D^2) / l; gamma = 1 / e^2, or 1 when e is 0.
struct TDistances {
    // Full square matrix, so Kernel can look up a pair in either order.
    TDoubleMatrix D;
    double gamma = 1;
    bool zero = true;
};

// Calls dist for j >= i and mirrors the result, so dist has to be symmetric. Pairs off the
// diagonal count twice in S, which makes it the sum over the whole matrix. Two rows at distance 2
// give S = 8, e^2 = 8 / 4 = 2 and gamma = 0.5.
TDistances PairDistances(const TDoubleMatrix& X, TDistanceFunction dist)
{
    const size_t l = X.size();
    TDistances r;
    r.D.assign(l, TVector(l, 0.0));
    double S = 0;
    for (size_t i = 0; i < l; ++i)
        for (size_t j = i; j < l; ++j) {
            const double d = dist(X[i], X[j]);
            r.D[i][j] = r.D[j][i] = d;
            S += (i == j ? 1 : 2) * d * d;
        }
    // Without rows l is 0; the test avoids dividing by it and leads to the zero case with gamma 1.
    const double e = l > 0 ? std::sqrt(S) / static_cast<double>(l) : 0.0;
    r.zero = e == 0;
    r.gamma = r.zero ? 1.0 : 1.0 / (e * e);
    return r;
}

// Radial basis value of a pair from the stored distance. With gamma 0.5 and distance 2 it is
// exp(-2), about 0.135; a row paired with itself at distance 0 gives 1.
double Kernel(const TDistances& d, size_t i, size_t j)
{
    return d.zero ? 1.0 : std::exp(-d.gamma * d.D[i][j] * d.D[i][j]);
}

// The finiteness tests come first so that NaN and infinite bounds are refused. The quotient must
// stay below kMaxGridSide because AxisPoints adds 1 to its floor, which gives at most 1000 points.
bool ValidAxis(double begin, double end, double step)
{
    return std::isfinite(begin) && std::isfinite(end) && std::isfinite(step) && step > 0 && end >= begin &&
           (end - begin) / step < kMaxGridSide;
}

// Both ends count when the step fits: -5 to 15 by 2 gives 11 points. Otherwise the axis stops
// short of the end: 0 to 5 by 2 gives 3 points (0, 2, 4). Call it after ValidAxis has passed,
// which keeps the quotient small enough for int.
int AxisPoints(double begin, double end, double step) { return static_cast<int>(std::floor((end - begin) / step)) + 1; }

} // namespace

// ---- parameter block ---------------------------------------------------

void TAllParams::SaveToStream(QIODevice& s) const
{
    // The marker has to come first, since LoadFromStream decides by it whether a metric follows
    // the libsvm parameters.
    WriteInt32(s, kParamMarker);
    svm_pars.SaveToStream(s);
    WriteInt32(s, metric);
    WriteInt32(s, n_fold);
    for (double v : {cg.c_begin, cg.c_end, cg.c_step, cg.g_begin, cg.g_end, cg.g_step})
        WriteDouble(s, v);
}

// Reads a block with or without the marker. The first number is consumed to find out which, so a
// block without it needs a device that can seek.
void TAllParams::LoadFromStream(QIODevice& s, int Version)
{
    if (ReadInt32(s) >= kParamMarker) {
        svm_pars.LoadFromStream(s, Version);
        metric = ReadInt32(s);
    } else {
        // The number just read was svm_type, the first field of the libsvm parameters; step back
        // its 4 bytes so that they are read from their start. Such a block has no metric, and the
        // field keeps its value.
        if (!s.seek(s.pos() - 4))
            RaiseStreamReadError();
        svm_pars.LoadFromStream(s, Version);
    }
    n_fold = ReadInt32(s);
    for (double* v : {&cg.c_begin, &cg.c_end, &cg.c_step, &cg.g_begin, &cg.g_end, &cg.g_step})
        *v = ReadDouble(s);
}

// ---- model -------------------------------------------------------------

TSVMmodel::TSVMmodel() = default;
TSVMmodel::~TSVMmodel() = default;

// The model goes first: after svm_train its support vectors point into the nodes of the training
// problem, so the problem must live at least as long as the model.
void TSVMmodel::FreeProblemAndModel()
{
    model.reset();
    problem.Clear();
}

// Must run after every change of Metric, because the kernel code calls through Dist and does not
// look at Metric. 0 selects the Euclidean distance, any other value the earth mover's.
void TSVMmodel::SetDistance() { Dist = Metric == 0 ? &EuclideanDistance : &EarthMoverDistance; }

// Pool takes precedence over WorkerPool. The result may be null, and RunJobs then works on the
// calling thread.
TWorkerPool* TSVMmodel::Workers() const { return Pool ? Pool : WorkerPool.get(); }

// libsvm numbers training samples from 1, so a stored index of 5 is returned as 4. The result is
// -1 without a model, without indices or for n outside 0 to l - 1.
int TSVMmodel::IndexOfSV(int n) const
{
    if (!model || !model->sv_indices || n < 0 || n >= model->l)
        return -1;
    return model->sv_indices[n] - 1;
}

// Field order is the format: LoadFromStream reads the same sequence, so a new field needs a higher
// kStreamVersion and a version test in the reader. The 1 or 0 before the model says whether one
// follows.
void TSVMmodel::SaveToStream(QIODevice& s) const
{
    WriteInt32(s, kStreamVersion);
    WriteInt32(s, Metric);
    WriteInt32(s, nFold);
    WriteInt32(s, nRep);
    WriteDoubleMatrix(s, cvmatrix);
    WriteDoubleMatrix(s, SupportVectors);
    WriteInt32(s, model ? 1 : 0);
    if (model)
        SaveModelToStream(s, *model);
    params.SaveToStream(s);
    problem.SaveToStream(s);
}

// Replaces the model and problem with those of the stream. Fields are read according to the
// version: version 4, for example, holds nFold, nRep and cvmatrix, but neither Metric nor
// SupportVectors. Every exception ends in the handler below and becomes false.
bool TSVMmodel::LoadFromStream(QIODevice& s)
{
    FreeProblemAndModel();
    try {
        const int32_t v = ReadInt32(s);
        if (v < 1 || v > kStreamVersion)
            RaiseStreamReadError();
        if (v > 5)
            Metric = ReadInt32(s);
        if (v > 2) {
            if (v > 3) {
                nFold = ReadInt32(s);
                nRep = ReadInt32(s);
            }
            cvmatrix = ReadDoubleMatrix(s);
            if (v > 6)
                SupportVectors = ReadDoubleMatrix(s);
        }
        // In version 1 this is the byte length of a text model; from version 2 on it is a flag,
        // and the model record follows directly.
        const int32_t h = ReadInt32(s);
        if (h > 0) {
            if (v == 1) {
                // The first version kept libsvm's text model.
                if (h > StreamBytesLeft(s))
                    RaiseStreamReadError();
                // The length has been compared with the bytes left, so a damaged count cannot ask
                // for a huge buffer.
                QByteArray text(h, '\0');
                ReadStreamBytes(s, text.data(), h);
                // LoadModelText takes a file name, so the bytes go through a temporary file,
                // flushed before it is opened a second time. The file is removed when tmp leaves
                // its scope.
                QTemporaryFile tmp;
                if (!tmp.open() || tmp.write(text) != h || !tmp.flush())
                    throw Exception("Error loading SVM model!");
                QString error;
                model = LoadModelText(tmp.fileName(), error);
                if (!model)
                    ShowWarning(error);
            } else {
                model = LoadModelFromStream(s, v);
            }
            if (!model)
                throw Exception("Error loading SVM model!");
        }
        params.LoadFromStream(s, v);
        problem.LoadFromStream(s);
        SetDistance();
        return true;
    } catch (const std::exception&) {
        // A failure may come after the model or part of the problem was read; both are dropped so
        // that no half-loaded pair remains. Metric may already have changed, hence SetDistance
        // here too. Other fields read before the failure stay.
        FreeProblemAndModel();
        SetDistance();
        return false;
    }
}

// Writes the libsvm model alone; the training problem, params and cross-validation results are
// kept only by SaveToStream.
TStatus TSVMmodel::SaveToFile(const QString& name) const
{
    if (!model)
        return Failure(QStringLiteral("There is no SVM model to save"));
    QString error;
    if (!SaveModelText(name, *model, error))
        return Failure(error);
    return {};
}

// The old model is gone even when the new file cannot be read. A precomputed-kernel model loaded
// this way has no feature rows, so PredictionRow returns an empty row for it and Test gives no
// prediction.
TStatus TSVMmodel::LoadFromFile(const QString& name)
{
    FreeProblemAndModel();
    // A text file holds no feature rows: those of an earlier model would
    // give wrong predictions.
    SupportVectors.clear();
    QString error;
    model = LoadModelText(name, error);
    SetDistance();
    if (!model)
        return Failure(error);
    return {};
}

// ---- training and prediction -------------------------------------------

TSvmProblem TSVMmodel::PrecomputedProblem(const TVector& y, const TDoubleMatrix& X, double& gamma) const
{
    // Sample i: (0, i + 1), then (j + 1, K(i, j)) for every sample j, then
    // the terminator.
    const int l = static_cast<int>(y.size());
    const TDistances d = PairDistances(X, Dist);
    // The caller stores this in the training parameters. It thus reaches model->param.gamma, where
    // PredictionRow reads it to build kernel values on the same scale as in training.
    gamma = d.gamma;
    TSvmProblem p = TSvmProblem::Sized(l, l + 2);
    p.y = y;
    for (int i = 0; i < l; ++i) {
        svm_node* v = p.Vector(i);
        // For a precomputed kernel libsvm takes the sample number, counted from 1, from the value
        // of the node with index 0.
        v[0] = {0, static_cast<double>(i + 1)};
        for (int j = 0; j < l; ++j)
            v[j + 1] = {j + 1, Kernel(d, static_cast<size_t>(i), static_cast<size_t>(j))};
    }
    return p;
}

// Works on params, a copy of param, and hands the copy back through param, so the caller sees the
// gamma and C actually used. The two checks on the samples return before that and leave param as
// it was.
TStatus TSVMmodel::Train(TAllParams& param, const TVector& yy, const TDoubleMatrix& Xx)
{
    FreeProblemAndModel();
    SupportVectors.clear();
    params = param;
    Metric = param.metric;
    SetDistance();
    if (Xx.empty())
        return Failure(QStringLiteral("There are no samples to train with"));
    if (Xx.size() != yy.size())
        return Failure(QStringLiteral("The labels do not match the samples"));

    TSvmParameter& sp = params.svm_pars;
    if (sp.gamma < 0)
        sp.gamma = 1.0 / static_cast<double>(yy.size());
    if (sp.kernel_type == PRECOMPUTED)
        problem = PrecomputedProblem(yy, Xx, sp.gamma);
    else
        problem = TSvmProblem::Plain(yy, Xx);
    // libsvm refuses nu > 1 and one-class probabilities: fixed before its check.
    if (sp.svm_type == ONE_CLASS) {
        sp.nu = std::min(sp.nu, 1.0);
        sp.probability = 0;
    }

    // Failures from here on also return the adjusted parameters to the caller.
    const auto fail = [&](const QString& text) {
        param = params;
        return Failure(text);
    };
    // Tested before the first call into libsvm, since the library loaded at run time can be older
    // than the one compiled against.
    if (const QString p = LibsvmProblem(); !p.isEmpty())
        return fail(kInvalidParameters + p);
    // Both records are views: lib points into problem and lp into the weight vectors of sp. The
    // grid search below may change C and gamma in sp, which lp does not follow, so TrainModel is
    // given sp.
    const svm_problem lib = problem.Lib();
    const svm_parameter lp = sp.Lib();
    if (const char* error = svm_check_parameter(&lib, &lp))
        return fail(kInvalidParameters + QString::fromLatin1(error));
    if ((sp.svm_type == C_SVC || sp.svm_type == NU_SVC) && DistinctClasses(yy) < 2)
        return fail(QStringLiteral("Classification needs samples of at least two classes"));
    // The search replaces the caller's C and gamma with the best grid point. It needs the problem
    // built above and at least 2 folds; for this type and kernel, training fails without them.
    if (sp.svm_type == C_SVC && sp.kernel_type == RBF)
        if (const TStatus s = gridMP(params.cg); !s)
            return fail(s.Error());

    if (OnProgress)
        OnProgress(0);
    // Last point at which an abort takes effect, as TrainModel is given no means of stopping.
    if (TaskAborted())
        return fail(kAborted);
    try {
        model = TrainModel(lib, sp, kFirstSeed);
    } catch (const std::exception&) {
        model.reset();
    }
    param = params;
    if (!model)
        return Failure(QStringLiteral("libsvm could not train the SVM"));
    // Row m of SupportVectors belongs to model->SV[m], an order PredictionRow relies on. The
    // indices count from 1, hence the - 1.
    if (sp.kernel_type == PRECOMPUTED)
        for (int m = 0; m < model->l; ++m)
            SupportVectors.push_back(Xx[static_cast<size_t>(model->sv_indices[m] - 1)]);
    return {};
}

// Needs a model. An empty result means that no row can be built, because the distance function or
// some support vectors' feature rows are absent; Test then gives no prediction.
std::vector<svm_node> TSVMmodel::PredictionRow(const TVector& x) const
{
    if (model->param.kernel_type != PRECOMPUTED)
        return PlainRow(x);
    // Position k holds the kernel with the support vector whose training
    // sample number is k (libsvm reads it there), 0 elsewhere.
    const int l = model->l;
    if (!Dist || static_cast<int>(SupportVectors.size()) < l)
        return {};
    // The row must reach the largest sample number among the support vectors. Numbers 2 and 5 give
    // last = 5 and 7 nodes: 0 to 5 and the terminator.
    int last = 0;
    for (int m = 0; m < l; ++m)
        last = std::max(last, static_cast<int>(model->SV[m][0].value));
    std::vector<svm_node> row(static_cast<size_t>(last) + 2);
    row[0] = {0, 0.0};
    for (int k = 1; k <= last; ++k)
        row[static_cast<size_t>(k)] = {k, 0.0};
    row[static_cast<size_t>(last) + 1] = {-1, 0.0};
    const double gamma = model->param.gamma;
    for (int m = 0; m < l; ++m) {
        const double d = Dist(x, SupportVectors[static_cast<size_t>(m)]);
        row[static_cast<size_t>(model->SV[m][0].value)].value = std::exp(-gamma * d * d);
    }
    return row;
}

// Returns the predicted label or value. probability stays at -1 unless the model is a classifier
// with probability estimates; a return of 0.0 with -1 is also the answer when no prediction could
// be made.
double TSVMmodel::Test(const TVector& yy, double& probability) const
{
    probability = -1.0;
    if (!model || !LibsvmProblem().isEmpty())
        return 0.0;
    const std::vector<svm_node> row = PredictionRow(yy);
    if (row.empty())
        return 0.0;
    const int type = model->param.svm_type;
    if ((type == C_SVC || type == NU_SVC) && svm_check_probability_model(model.get())) {
        const int k = svm_get_nr_class(model.get());
        std::vector<double> estimates(static_cast<size_t>(k));
        std::vector<int> labels(static_cast<size_t>(k));
        const double label = svm_predict_probability(model.get(), row.data(), estimates.data());
        svm_get_labels(model.get(), labels.data());
        // The estimates come in the model's own class order, which svm_get_labels reports and
        // which need not be sorted, so the predicted label has to be looked up.
        for (int i = 0; i < k; ++i)
            if (labels[static_cast<size_t>(i)] == label)
                probability = estimates[static_cast<size_t>(i)];
        return label;
    }
    return svm_predict(model.get(), row.data());
}

// ---- cross-validation --------------------------------------------------

namespace {

// Runs Count jobs on Pool (the calling thread without one); false when the
// run was stopped or the task aborted.
bool RunJobs(TWorkerPool* Pool, int Count, const std::function<void(int)>& Job, const TOnProgress& Progress)
{
    if (!Pool) {
        for (int i = 0; i < Count; ++i) {
            if (TaskAborted())
                return false;
            Job(i);
            // The 64-bit product keeps large counts from overflowing; 3 finished jobs of 8 report
            // 37.
            if (Progress)
                Progress(static_cast<int>(int64_t{i + 1} * 100 / Count));
        }
        return true;
    }
    const bool ended = Pool->RunAndWait(
        Count,
        [&](int i) {
            // A job that starts after an abort does no work and stops the pool, so the remaining
            // jobs are not begun for nothing.
            if (TaskAborted()) {
                Pool->Stop();
                return;
            }
            Job(i);
        },
        Progress);
    // Asks once more, so that an abort arriving during the last jobs still discards the results.
    return ended && !TaskAborted();
}

// Regression types get the mean squared error and the squared correlation, all others the
// percentage of exact matches, so 3 right of 4 give 75. y must not be empty, as both branches
// divide by its size.
TCVScores Scores(const TVector& y, const std::vector<double>& t, int svm_type)
{
    TCVScores r;
    const double l = static_cast<double>(y.size());
    if (svm_type == EPSILON_SVR || svm_type == NU_SVR) {
        double error = 0, sumv = 0, sumy = 0, sumvv = 0, sumyy = 0, sumvy = 0;
        for (size_t i = 0; i < y.size(); ++i) {
            error += (t[i] - y[i]) * (t[i] - y[i]);
            sumv += t[i];
            sumy += y[i];
            sumvv += t[i] * t[i];
            sumyy += y[i] * y[i];
            sumvy += t[i] * y[i];
        }
        r.MeanSquaredError = error / l;
        // Constant predictions or constant labels leave no variance, and the quotient is NaN: y =
        // 1, 2, 3 with t = 2, 2, 2 gives 0 / 0.
        r.SquaredCorrelationCoefficient = ((l * sumvy - sumv * sumy) * (l * sumvy - sumv * sumy)) /
                                          ((l * sumvv - sumv * sumv) * (l * sumyy - sumy * sumy));
    } else {
        int correct = 0;
        for (size_t i = 0; i < y.size(); ++i)
            correct += t[i] == y[i] ? 1 : 0;
        r.Accuracy = 100.0 * correct / l;
    }
    return r;
}

// Predictions of one seeded cross-validation; false when stopped.
bool CrossValidate(const TSvmProblem& problem, const TSvmParameter& pars, int folds, TWorkerPool* Pool,
                   std::vector<double>& target)
{
    const svm_problem lib = problem.Lib();
    const TFoldSplit split = StratifiedFolds(lib, pars.svm_type, folds, kFirstSeed);
    // Sized before the jobs start, because they write into it side by side. Each sample lies in
    // one fold, so no two jobs touch the same entry and no lock is needed.
    target.assign(static_cast<size_t>(lib.l), 0.0);
    return RunJobs(
        Pool, split.Folds(), [&](int f) { PredictFold(lib, pars, split, f, target, kFirstSeed + static_cast<uint32_t>(f)); },
        {});
}

} // namespace

// Rates svm_pars on the stored problem, while the number of folds comes from params. The stored
// model is neither used nor changed.
TResult<TCVScores> TSVMmodel::CrossValidation(const TSvmParameter& svm_pars) const
{
    if (problem.Empty())
        return Failure(QStringLiteral("There are no samples to cross-validate"));
    if (params.n_fold < 2)
        return Failure(FoldsText());
    const svm_problem lib = problem.Lib();
    const svm_parameter lp = svm_pars.Lib();
    if (const char* error = svm_check_parameter(&lib, &lp))
        return Failure(kInvalidParameters + QString::fromLatin1(error));
    std::vector<double> target;
    try {
        if (!CrossValidate(problem, svm_pars, params.n_fold, Workers(), target))
            return Failure(kAborted);
    } catch (const std::exception& e) {
        return Failure(QString::fromLocal8Bit(e.what()));
    }
    return Scores(problem.y, target, svm_pars.svm_type);
}

// Cell (a, b) is the mean number of samples per repetition with label a that were predicted as b:
// 3 such cases in 2 repetitions give 1.5. Without finite labels or repetitions the matrix is
// empty; for regression types it is all zero.
TResult<TDoubleMatrix> TSVMmodel::CrossValidationMatrix(int n_fold, int n_rep)
{
    nFold = n_fold;
    nRep = n_rep;
    // Rows and columns follow the label values; labels with gaps keep their
    // samples.
    std::vector<int64_t> labels;
    for (double y : problem.y)
        if (std::isfinite(y))
            labels.push_back(RoundHalfEven(y));
    std::sort(labels.begin(), labels.end());
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
    classN = static_cast<int>(labels.size());
    if (classN == 0 || n_rep <= 0)
        return TDoubleMatrix();
    TDoubleMatrix result(static_cast<size_t>(classN), TVector(static_cast<size_t>(classN), 0.0));
    const TSvmParameter& pars = params.svm_pars;
    if (pars.svm_type == EPSILON_SVR || pars.svm_type == NU_SVR)
        return result;
    if (n_fold < 2)
        return Failure(FoldsText());
    const svm_problem lib = problem.Lib();
    const svm_parameter lp = pars.Lib();
    if (const char* error = svm_check_parameter(&lib, &lp))
        return Failure(kInvalidParameters + QString::fromLatin1(error));

    // Splits and result vectors are complete before the jobs start, so the workers only read the
    // splits and write to separate entries.
    std::vector<TFoldSplit> splits;
    std::vector<std::vector<double>> predicted(static_cast<size_t>(n_rep), std::vector<double>(static_cast<size_t>(lib.l), 0.0));
    for (int r = 0; r < n_rep; ++r)
        splits.push_back(StratifiedFolds(lib, pars.svm_type, n_fold, RepetitionSeed(r)));
    // Can be smaller than n_fold, since a split has no more folds than samples. It depends on the
    // sample count and not on the seed, so the first split speaks for all.
    CVFolds = splits[0].Folds();
    try {
        const bool ended = RunJobs(
            Workers(), n_rep * CVFolds,
            [&](int q) {
                // Jobs run through the folds of one repetition before the next: with 5 folds, job
                // 7 is fold 2 of repetition 1.
                const int r = q / CVFolds, f = q % CVFolds;
                PredictFold(lib, pars, splits[static_cast<size_t>(r)], f, predicted[static_cast<size_t>(r)],
                            RepetitionSeed(r) + static_cast<uint32_t>(f));
            },
            OnProgress);
        if (!ended)
            return Failure(kAborted);
    } catch (const std::exception& e) {
        return Failure(QString::fromLocal8Bit(e.what()));
    }

    // Row or column of a value, found by binary search in the sorted labels after the same
    // rounding they went through. Values that match no label give -1 and are not counted.
    const auto classOf = [&](double v) -> int {
        if (!std::isfinite(v))
            return -1;
        const auto it = std::lower_bound(labels.begin(), labels.end(), RoundHalfEven(v));
        return it != labels.end() && *it == RoundHalfEven(v) ? static_cast<int>(it - labels.begin()) : -1;
    };
    for (const std::vector<double>& p : predicted)
        for (int i = 0; i < lib.l; ++i) {
            const int a = classOf(lib.y[i]), b = classOf(p[static_cast<size_t>(i)]);
            if (a >= 0 && b >= 0)
                result[static_cast<size_t>(a)][static_cast<size_t>(b)] += 1;
        }
    for (TVector& row : result)
        for (double& cell : row)
            cell /= n_rep;
    return result;
}

// ---- grid search -------------------------------------------------------

int TSVMmodel::BestGridPoint(const TGridMPData& Data)
{
    // Starting below 0 lets a point with a rate of 0 win when nothing is better.
    double bestRate = -1, bestC = 1.7e308, bestG = 1.7e308;
    int best = -1;
    const size_t points = std::min({Data.c.size(), Data.g.size(), Data.rate.size()});
    for (size_t q = 0; q < points; ++q) {
        const double rate = Data.rate[q], c = Data.c[q], g = Data.g[q];
        // NaN marks a point without a rating.
        if (std::isnan(rate))
            continue;
        // On equal rates the smaller C wins, but only at the same gamma; otherwise the earlier
        // point stays. If (C 2, gamma 0.5) leads with 90, an equal (1, 0.5) replaces it and an
        // equal (1, 0.25) does not.
        if (rate > bestRate || (rate == bestRate && g == bestG && c < bestC)) {
            bestRate = rate;
            bestC = c;
            bestG = g;
            best = static_cast<int>(q);
        }
    }
    return best;
}

// Both searches give the same ratings, because a job's seed depends on its fold alone; they differ
// in job order, threads and the way progress is reported.
TStatus TSVMmodel::gridMP(const TCGamma& cg) { return SearchGrid(cg, true); }

TStatus TSVMmodel::grid(const TCGamma& cg) { return SearchGrid(cg, false); }

// Rates every pair of C and gamma by cross-validation and stores the best in params.svm_pars.
// Other types and kernels return success with nothing changed.
TStatus TSVMmodel::SearchGrid(const TCGamma& cg, bool Parallel)
{
    TSvmParameter& sp = params.svm_pars;
    if (sp.svm_type != C_SVC || sp.kernel_type != RBF)
        return {};
    if (!ValidAxis(cg.c_begin, cg.c_end, cg.c_step) || !ValidAxis(cg.g_begin, cg.g_end, cg.g_step))
        return Failure(QStringLiteral("The grid of C and gamma needs positive steps, ends not below the "
                                      "beginnings and at most %1 points a side")
                           .arg(kMaxGridSide));
    if (params.n_fold < 2)
        return Failure(FoldsText());
    if (problem.Empty())
        return Failure(QStringLiteral("There are no samples to cross-validate"));

    const int nC = AxisPoints(cg.c_begin, cg.c_end, cg.c_step);
    const int nG = AxisPoints(cg.g_begin, cg.g_end, cg.g_step);
    netX.resize(static_cast<size_t>(nC));
    netY.resize(static_cast<size_t>(nG));
    // The axes hold exponents of 2. Each is computed from its index rather than by repeated
    // addition, so rounding errors do not build up along the axis.
    for (int i = 0; i < nC; ++i)
        netX[static_cast<size_t>(i)] = cg.c_begin + i * cg.c_step;
    for (int j = 0; j < nG; ++j)
        netY[static_cast<size_t>(j)] = cg.g_begin + j * cg.g_step;
    const size_t points = static_cast<size_t>(nC) * static_cast<size_t>(nG);
    MPData.c.assign(points, 0.0);
    MPData.g.assign(points, 0.0);
    MPData.rate.assign(points, std::numeric_limits<double>::quiet_NaN());
    // Gamma varies fastest: with nG = 4, point 6 has the C of row 1 and the gamma of column 2. An
    // exponent of -5 becomes 0.03125.
    for (size_t q = 0; q < points; ++q) {
        MPData.c[q] = std::exp2(netX[q / static_cast<size_t>(nG)]);
        MPData.g[q] = std::exp2(netY[q % static_cast<size_t>(nG)]);
    }

    // Every point is rated on the same seeded split; a job is one fold of
    // one point, so that the workers share the slow points' folds too. Each
    // point has its own copy of the parameters, probability estimates as the
    // caller asked: with them libsvm predicts the label of the largest
    // probability, which need not be the vote's.
    const svm_problem lib = problem.Lib();
    const TFoldSplit split = StratifiedFolds(lib, sp.svm_type, params.n_fold, kFirstSeed);
    const int folds = split.Folds();
    // Jobs are numbered with int, so the product is checked in size_t first: a million points with
    // 2148 folds would already be too many.
    if (points * static_cast<size_t>(folds) > static_cast<size_t>(std::numeric_limits<int>::max()))
        return Failure(QStringLiteral("The grid of C and gamma has too many points for this cross-validation"));
    std::vector<TSvmParameter> pars(points, sp);
    for (size_t q = 0; q < points; ++q) {
        pars[q].C = MPData.c[q];
        pars[q].gamma = MPData.g[q];
    }
    // Exact predictions of each job; -1 for a fold whose training raised.
    std::vector<int> correct(points * static_cast<size_t>(folds), 0);
    const auto job = [&](int n) {
        const int f = n % folds;
        // Full length, because PredictFold writes by sample number; only the entries of this fold
        // are read afterwards.
        std::vector<double> target(static_cast<size_t>(lib.l), 0.0);
        try {
            PredictFold(lib, pars[static_cast<size_t>(n / folds)], split, f, target, kFirstSeed + static_cast<uint32_t>(f));
        } catch (const std::exception&) {
            // Keeps one failed training from ending the whole search; the point it belongs to is
            // later rated 0.
            correct[static_cast<size_t>(n)] = -1;
            return;
        }
        for (int j = split.Start[static_cast<size_t>(f)]; j < split.Start[static_cast<size_t>(f) + 1]; ++j) {
            const int i = split.Perm[static_cast<size_t>(j)];
            correct[static_cast<size_t>(n)] += target[static_cast<size_t>(i)] == lib.y[i] ? 1 : 0;
        }
    };
    bool ended = true;
    if (Parallel) {
        // Training takes longer the larger C is: the largest go first, so
        // that no worker starts one while the others run out of work.
        const int jobs = static_cast<int>(points) * folds;
        // Reversing the order is harmless, as each job stores its count under its own number.
        ended = RunJobs(Workers(), jobs, [&](int n) { job(jobs - 1 - n); }, OnProgress);
    } else {
        for (int i = 0; i < nC && ended; ++i) {
            if (Syslog)
                Syslog->Progress(i * 100 / std::max(nC - 1, 1));
            // All jobs of one C value: with 4 gammas and 5 folds, i = 1 covers jobs 20 to 39.
            for (int n = i * nG * folds; n < (i + 1) * nG * folds && ended; ++n) {
                ended = !TaskAborted();
                if (ended)
                    job(n);
            }
        }
    }
    // Adds up the folds of a point; since together they hold each sample once, the sum is divided
    // by the full sample count. One failed fold turns the sum to -1, which ends the inner loop.
    for (size_t q = 0; q < points && ended; ++q) {
        int sum = 0;
        for (size_t f = 0; f < static_cast<size_t>(folds) && sum >= 0; ++f) {
            const int c = correct[q * static_cast<size_t>(folds) + f];
            sum = c < 0 ? -1 : sum + c;
        }
        MPData.rate[q] = sum < 0 ? 0.0 : 100.0 * sum / lib.l;
    }
    // Leaves before net, C and gamma are touched; the axes and MPData already belong to the
    // stopped search, with all its rates NaN.
    if (!ended)
        return Failure(kAborted);

    net.assign(static_cast<size_t>(nC), TVector(static_cast<size_t>(nG), 0.0));
    for (size_t q = 0; q < points; ++q)
        net[q / static_cast<size_t>(nG)][q % static_cast<size_t>(nG)] = MPData.rate[q];
    const int best = BestGridPoint(MPData);
    if (best < 0)
        return Failure(QStringLiteral("No point of the grid of C and gamma could be rated"));
    sp.C = MPData.c[static_cast<size_t>(best)];
    sp.gamma = MPData.g[static_cast<size_t>(best)];
    return {};
}

// ---- text problems -----------------------------------------------------

TStatus TSVMmodel::ReadProblem(const QString& fname, TVector& Y, TDoubleMatrix& X)
{
    // Kept even when the file cannot be opened; TestSVM derives the name of its output from it.
    TestFileName = fname;
    Y.clear();
    X.clear();
    QFile f(fname);
    if (!f.open(QIODevice::ReadOnly))
        return Failure(QStringLiteral("Cannot open %1").arg(fname));
    // A colon separates like a blank, so "1 1:0.5 3:2" becomes five tokens: the label and two
    // pairs. A well-formed line therefore has an odd number of tokens.
    static const QRegularExpression separators(QStringLiteral("[\\t :]+"));
    const TFormatSettings fs = TFormatSettings::Invariant();
    std::vector<std::vector<std::pair<int, double>>> rows;
    int m = 0, number = 0;
    while (!f.atEnd()) {
        // Blank lines count too, so the number in the message matches the line in the file.
        ++number;
        const QString line = QString::fromLatin1(f.readLine()).trimmed();
        if (line.isEmpty())
            continue;
        const QStringList tokens = line.split(separators, Qt::SkipEmptyParts);
        const auto bad = [&] { return Failure(QStringLiteral("Line %1 of %2 is no libsvm sample").arg(number).arg(fname)); };
        double label = 0;
        if (tokens.size() % 2 == 0 || !ParseFloat(tokens[0], fs, label))
            return bad();
        std::vector<std::pair<int, double>> pairs;
        for (qsizetype t = 1; t + 1 < tokens.size(); t += 2) {
            bool ok = false;
            const int index = tokens[t].toInt(&ok);
            double value = 0;
            if (!ok || index < 1 || !ParseFloat(tokens[t + 1], fs, value))
                return bad();
            pairs.emplace_back(index, value);
            m = std::max(m, index);
        }
        Y.push_back(label);
        rows.push_back(std::move(pairs));
    }
    // Indices a sample does not list stay NaN, which TSvmProblem::Plain leaves out again: "1 1:0.5
    // 3:2" becomes 0.5, NaN, 2. If a line repeats an index, its last value holds.
    X.assign(rows.size(), TVector(static_cast<size_t>(m), std::numeric_limits<double>::quiet_NaN()));
    for (size_t i = 0; i < rows.size(); ++i)
        for (const auto& [index, value] : rows[i])
            X[i][static_cast<size_t>(index) - 1] = value;
    return {};
}

// Trains on the given samples with default parameters and writes the model beside the file last
// named to ReadProblem. The object's own model and problem are not touched.
TStatus TSVMmodel::TestSVM(const TVector& Y, const TDoubleMatrix& X)
{
    if (X.empty() || X[0].empty() || X.size() != Y.size())
        return Failure(QStringLiteral("There are no samples to train with"));
    if (TestFileName.isEmpty())
        return Failure(QStringLiteral("No problem file has been read"));
    // Declared before the model so that it is destroyed after it; the model's support vectors
    // point into its nodes.
    const TSvmProblem p = TSvmProblem::Plain(Y, X);
    TSvmParameter par = TSvmParameter::Defaults();
    par.gamma = 1.0 / static_cast<double>(X[0].size());
    const TSvmModelPtr m = TrainModel(p.Lib(), par);
    if (!m)
        return Failure(QStringLiteral("libsvm could not train the SVM"));
    QString error;
    if (!SaveModelText(TestFileName + QStringLiteral(".testsvm"), *m, error))
        return Failure(error);
    return {};
}

// Writes nine samples labelled -1, whose two features each run through 0.4, 0.5 and 0.6. Nothing
// appears under fname until commit succeeds.
TStatus TSVMmodel::CreateTestFile(const QString& fname)
{
    const TFormatSettings fs = TFormatSettings::Invariant();
    QByteArray text;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            text += (QStringLiteral("-1 1:") + GeneralFloatText((i + 4) / 10.0, fs) + QStringLiteral(" 2:") +
                     GeneralFloatText((j + 4) / 10.0, fs) + QLatin1Char('\n'))
                        .toLatin1();
    QSaveFile f(fname);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size() || !f.commit())
        return Failure(QStringLiteral("Cannot write %1").arg(fname));
    return {};
}

// Label-signed kernel matrix: labels 1 and -1 at distance 2, with gamma 0.5, give -exp(-2), about
// -0.135. If y and X differ in length, only the samples present in both are used, for the scale as
// well.
TDoubleMatrix TSVMmodel::QMatrix(const TVector& y, const TDoubleMatrix& X) const
{
    const size_t l = std::min(y.size(), X.size());
    const TDistances d = PairDistances(TDoubleMatrix(X.begin(), X.begin() + static_cast<ptrdiff_t>(l)), Dist);
    TDoubleMatrix Q(l, TVector(l, 1.0));
    if (!d.zero)
        for (size_t i = 0; i < l; ++i)
            for (size_t j = 0; j < l; ++j)
                Q[i][j] = y[i] * y[j] * Kernel(d, i, j);
    return Q;
}
