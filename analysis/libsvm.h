#pragma once
// The program's side of libsvm (Debian's shared library, linked): owners of
// libsvm's records, their stream forms, the checks a model must pass before
// libsvm predicts with it, and the seeded fold split of cross-validation.
//
// Stream forms (little-endian, packed, written field by field):
//   node        Int32 index, Double value (12 bytes); index -1 ends a vector
//               and is written with the value 0.0
//   parameter   Int32 svm_type, kernel_type, degree; Double gamma, coef0,
//               cache_size, eps, C; Int32 nr_weight; Double nu, p; Int32
//               shrinking, probability; then nr_weight Int32 labels and
//               nr_weight Double weights. Streams of version 4 and older hold
//               the 88-byte packed record with two 4-byte pointers after
//               nr_weight, or its 96-byte aligned form (4 more bytes after
//               degree and after the pointers), whose nodes are 16 bytes.
//   model       parameter; Int32 k (classes), l (support vectors); k - 1 rows
//               of l Doubles (coefficients); Int32 T and T nodes (the support
//               vectors one after the other); rho, probA, probB as Int32
//               count and Doubles; sv_indices (version 5 on), label and nSV
//               as Int32 count and Int32s. A count is 0 for an absent array.
#include <libsvm/svm.h>

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class QIODevice;

static_assert(LIBSVM_VERSION >= 317, "libsvm 3.17 or later is needed (support vector indices)");

// Empty when the libsvm loaded at run time can be used (3.17 or later; the
// shared library's name is the same for every 3.x).
QString LibsvmProblem();

// libsvm's training parameters with the class weights as vectors of their
// own, so that copies stay valid. New records are all zero.
struct TSvmParameter {
    int32_t svm_type = 0;    // C_SVC, NU_SVC, ONE_CLASS, EPSILON_SVR, NU_SVR
    int32_t kernel_type = 0; // LINEAR, POLY, RBF, SIGMOID, PRECOMPUTED
    int32_t degree = 0;
    double gamma = 0;
    double coef0 = 0;
    double cache_size = 0;
    double eps = 0;
    double C = 0;
    std::vector<int32_t> weight_label; // as many as weight
    std::vector<double> weight;
    double nu = 0;
    double p = 0;
    int32_t shrinking = 0;
    int32_t probability = 0;

    // libsvm's record; its weight arrays point into this object.
    svm_parameter Lib() const;
    static TSvmParameter FromLib(const svm_parameter& p);
    // What libsvm's svm-train takes when given nothing: C-SVC, radial basis,
    // degree 3, gamma 0 (the caller sets 1 / features), cache 100 MB,
    // eps 0.001, C 1, nu 0.5, p 0.1, shrinking, no probabilities.
    static TSvmParameter Defaults();

    void SaveToStream(QIODevice& s) const;
    // Version > 4: the current form (0). Older: the packed form (0) or the
    // aligned one (1, with 16-byte nodes); 2 for a record that is neither, of
    // which everything but the weights has been read. Raises "Stream Read
    // Error" when the bytes run out.
    int LoadFromStream(QIODevice& s, int Version);
};

// Frees a model the way libsvm does, with the weight arrays of its
// parameters (which the program gives every model as blocks of its own).
struct TSvmModelDeleter {
    void operator()(svm_model* m) const;
};
using TSvmModelPtr = std::unique_ptr<svm_model, TSvmModelDeleter>;

// libsvm draws its random numbers from rand() (the probability fit shuffles
// its samples, as does svm_cross_validation). This file defines rand() and
// srand() with a stream for each thread, and an executable that links it
// exports them to libsvm in place of the C library's: each training seeds
// the stream of its own thread, so trainings run side by side and the same
// data give the same model on any thread. A stream draws exactly what the C
// library's rand() draws after the same srand(); a thread that never seeds
// starts as after srand(1), as the C library does. Other code of the process
// that calls rand() gets its thread's stream too.
//
// True when libsvm's rand() is this file's (checked once). Otherwise
// trainings with probability estimates run one at a time after the C
// library's own srand(), with the same results.
bool LibsvmDrawsPerThread();

// svm_train, silenced, after srand(Seed), the model owning copies of the
// weight arrays. Null when libsvm made none.
TSvmModelPtr TrainModel(const svm_problem& problem, const TSvmParameter& param, uint32_t Seed = 1);

// Why libsvm cannot predict with m: the records a prediction reads must
// agree with each other. Empty when it can.
QString ModelDefect(const svm_model& m);
// The largest sample number a precomputed-kernel model refers to; prediction
// rows reach that far.
constexpr int kMaxPrecomputedSerial = 1 << 20;

// The model stream. The reader returns null for a damaged record (after
// checking every count against the bytes left and against the other counts,
// and the result with ModelDefect); it never raises.
void SaveModelToStream(QIODevice& s, const svm_model& m);
TSvmModelPtr LoadModelFromStream(QIODevice& s, int Version);

// libsvm's text model files. The text is checked first for what would make
// svm_load_model read out of bounds, and the model with ModelDefect; a model
// of libsvm 3.30 with one-class probability marks is refused. Error: the
// reason, for the user.
TSvmModelPtr LoadModelText(const QString& FileName, QString& Error);
// Written to a temporary file beside FileName that then replaces it.
bool SaveModelText(const QString& FileName, const svm_model& m, QString& Error);

// A training problem that owns its memory: labels, the vector of each sample
// and one block holding every node. Moves keep the pointers valid.
class TSvmProblem {
public:
    TSvmProblem() = default;
    TSvmProblem(TSvmProblem&&) = default;
    TSvmProblem& operator=(TSvmProblem&&) = default;
    TSvmProblem(const TSvmProblem&) = delete;
    TSvmProblem& operator=(const TSvmProblem&) = delete;

    // Row i: one node (j + 1, X[i][j]) for every value that is not NaN.
    static TSvmProblem Plain(const std::vector<double>& y, const std::vector<std::vector<double>>& X);
    // Samples with vectors of Count nodes each, all set by the caller; every
    // vector must end with a node of index -1.
    static TSvmProblem Sized(int Samples, int Count);

    int Count() const { return static_cast<int>(y.size()); }
    bool Empty() const { return y.empty(); }
    void Clear();
    svm_problem Lib() const;
    // The first node of sample i.
    svm_node* Vector(int i) const { return x[static_cast<size_t>(i)]; }
    std::vector<double> y;

    // Int32 l; when l > 0: l Doubles, Int32 n, l x n nodes. n is the node
    // count of the longest vector; shorter ones are padded with terminators.
    void SaveToStream(QIODevice& s) const;
    // A vector runs to its first terminator, which may lie in a later
    // sample's nodes (streams of older versions wrote the first sample's
    // count for all); the block always ends with one.
    void LoadFromStream(QIODevice& s);

private:
    std::vector<svm_node*> x;
    std::vector<svm_node> fNodes;
};

// Node count of the vector at v, its terminator included.
int VectorLength(const svm_node* v);
// Row of the nodes of x (NaN left out) and a terminator.
std::vector<svm_node> PlainRow(const std::vector<double>& x);

// The random source of the fold split: s := s x 214013 + 2531011 (mod 2^32),
// each draw (s >> 16) and 32767.
class TSvmRandom {
public:
    explicit TSvmRandom(uint32_t Seed) : fState(Seed) {}
    int Next()
    {
        fState = fState * 214013u + 2531011u;
        return static_cast<int>((fState >> 16) & 32767u);
    }

private:
    uint32_t fState;
};

// Samples in fold order and where each fold starts (Folds() + 1 entries).
struct TFoldSplit {
    std::vector<int32_t> Perm;
    std::vector<int32_t> Start;
    int Folds() const { return static_cast<int>(Start.size()) - 1; }
};

// libsvm's split for cross-validation with the random source above: min(
// Folds, l) folds; C-SVC and nu-SVC (fewer folds than samples) stratified by
// the truncated label, classes in order of first appearance (-1 then +1
// swapped), each class shuffled and dealt out in equal parts; other types a
// plain shuffle. Folds >= 1 and a problem with samples.
TFoldSplit StratifiedFolds(const svm_problem& problem, int svm_type, int Folds, uint32_t Seed);

// Trains on every sample of Split outside fold Fold and writes the
// prediction of each sample inside it to Target (by sample number).
// Predictions use probabilities when param asks for them and the type is
// C-SVC or nu-SVC. An empty training set or no model leaves the fold's
// targets alone.
void PredictFold(const svm_problem& problem, const TSvmParameter& param, const TFoldSplit& Split, int Fold,
                 std::vector<double>& Target, uint32_t Seed);

// (int) of a label, as libsvm groups classes; labels beyond Int32 (or NaN)
// become INT32_MIN, as x86 does, without undefined behaviour.
int32_t TruncLabel(double y);
