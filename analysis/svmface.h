#pragma once
// The support vector machine of a model: a libsvm model with the problem it
// was trained on, the training parameters, the grid-search results and a
// cross-validation matrix, and the model's stream (embedded in model files
// and the svm table).
//
// Training of C-SVC with the radial basis kernel first searches C and gamma
// on a grid, rating every point by cross-validation on the worker pool. The
// folds come from the program's own seeded split, and every training seeds
// the random numbers of its own thread (probability estimates draw them), so
// the same data give the same model, grid and matrix on any number of
// threads.
//
// Failures the user should read come back as TStatus/TResult texts; streams
// never raise out of LoadFromStream.
#include "analysis/libsvm.h"
#include "numerics/Metrics.h"
#include "runtime/Result.h"
#include "runtime/UMultiThread.h"
#include "runtime/matrices.h"

#include <QString>

#include <cstdint>

class QIODevice;

// Ranges of log2(C) and log2(gamma) of the grid search.
struct TCGamma {
    double c_begin = 0;
    double c_end = 0;
    double c_step = 0;
    double g_begin = 0;
    double g_end = 0;
    double g_step = 0;
};

struct TAllParams {
    TSvmParameter svm_pars;
    int32_t metric = 0; // precomputed kernel: 0 Euclidean, else earth mover's
    int32_t n_fold = 0; // folds of the cross-validation
    TCGamma cg;

    // Int32 100 (a marker: no svm_type is that large), the parameter record,
    // metric, n_fold, the six Doubles of cg.
    void SaveToStream(QIODevice& s) const;
    // Without the marker (older blocks) metric keeps its value. The marker
    // is recognised by its value in every version.
    void LoadFromStream(QIODevice& s, int Version);
};

// The grid points of the last search, i-major: C, gamma and accuracy.
struct TGridMPData {
    TVector c;
    TVector g;
    TVector rate;
};

// Scores of one cross-validation: Accuracy (percent of exact predictions)
// for classification and one-class, the other two for regression.
struct TCVScores {
    double Accuracy = 0;
    double MeanSquaredError = 0;
    double SquaredCorrelationCoefficient = 0;
};

class TSVMmodel {
public:
    static constexpr int32_t kStreamVersion = 7;

    TSVMmodel();
    ~TSVMmodel();
    TSVMmodel(const TSVMmodel&) = delete;
    TSVMmodel& operator=(const TSVMmodel&) = delete;

    // ---- the model and its streams ----

    // Version 7: Int32 7, Metric, nFold, nRep; cvmatrix and SupportVectors
    // (matrices); Int32 1 and the model record, or Int32 0; the parameter
    // block; the problem (TSvmProblem's stream).
    void SaveToStream(QIODevice& s) const;
    // Versions 1 to 7; fields an older version lacks keep their values.
    // False (no model, no problem) for anything damaged; Dist follows Metric.
    bool LoadFromStream(QIODevice& s);
    // libsvm's own text format (see LoadModelText, SaveModelText).
    TStatus SaveToFile(const QString& name) const;
    TStatus LoadFromFile(const QString& name);

    const svm_model* Model() const { return model.get(); }
    const TSvmProblem& Problem() const { return problem; }
    int SVCount() const { return model ? model->l : 0; }
    // The 0-based training row of support vector n; -1 when not known.
    int IndexOfSV(int n) const;

    // ---- training and prediction ----

    // Trains on the rows Xx with the labels yy. param comes back with the
    // parameters used (gamma < 0 becomes 1 / samples, one-class gets nu <= 1
    // and no probabilities, the grid's C and gamma) once the problem is
    // built. Precomputed kernel: Dist follows param.metric.
    TStatus Train(TAllParams& param, const TVector& yy, const TDoubleMatrix& Xx);
    // The label (or value) predicted for yy. probability: the estimate of the
    // predicted label when the model has probability estimates, else -1.
    // Without a usable model: 0 and -1.
    double Test(const TVector& yy, double& probability) const;

    // Cross-validation of the current problem with params.n_fold folds of
    // the seeded split (seed 1).
    TResult<TCVScores> CrossValidation(const TSvmParameter& svm_pars) const;
    // classN x classN: how often (averaged over n_rep seeded splits into
    // n_fold folds) a sample of the i-th smallest label was predicted as the
    // j-th. Regression gives zeros. Empty for a problem without labels or
    // n_rep <= 0.
    TResult<TDoubleMatrix> CrossValidationMatrix(int n_fold, int n_rep);

    // Grid search of C and gamma for params.svm_pars (C-SVC with the radial
    // basis kernel only): sets C and gamma of the best point, fills MPData,
    // net, netX and netY. gridMP rates the points on the worker pool, grid on
    // the calling thread.
    TStatus gridMP(const TCGamma& cg);
    TStatus grid(const TCGamma& cg);
    // Index of the best point of Data (i-major): the highest rate; of equal
    // rates with equal gamma the smaller C. -1 when no point is rated (NaN).
    static int BestGridPoint(const TGridMPData& Data);

    // ---- text problems ----

    // A libsvm problem file as a dense matrix: one row per non-blank line,
    // as many columns as the largest index, NaN where a line has no value.
    // Numbers are read with ".".
    TStatus ReadProblem(const QString& fname, TVector& Y, TDoubleMatrix& X);
    // Trains with libsvm's defaults (gamma 1 / features) and saves the model
    // as TestFileName + ".testsvm".
    TStatus TestSVM(const TVector& Y, const TDoubleMatrix& X);
    // Nine samples of the label -1 on a 3 x 3 grid.
    static TStatus CreateTestFile(const QString& fname);
    // Q[i][j] = y[i] y[j] exp(-gamma D(i, j)^2) with D = Dist and gamma the
    // precomputed kernel's scale.
    TDoubleMatrix QMatrix(const TVector& y, const TDoubleMatrix& X) const;

    // ---- fields ----
    TGridMPData MPData;
    QString TestFileName;
    int CVFolds = 0;
    TOnProgress OnProgress;
    TAllParams params;
    TDoubleMatrix SupportVectors; // precomputed kernel: rows of the support vectors
    TDoubleMatrix net;            // grid accuracy [i][j]
    TVector netX, netY;           // log2(C), log2(gamma) of the grid
    int32_t nFold = 0;
    int32_t nRep = 0;
    int classN = 0;
    TDoubleMatrix cvmatrix; // kept with the model, stored in its stream
    TDistanceFunction Dist = &EuclideanDistance;
    int32_t Metric = 0;
    // The pool the parallel jobs run on; null: the program's WorkerPool
    // (none: on the calling thread).
    TWorkerPool* Pool = nullptr;

private:
    void FreeProblemAndModel();
    void SetDistance();
    TSvmProblem PrecomputedProblem(const TVector& y, const TDoubleMatrix& X, double& gamma) const;
    std::vector<svm_node> PredictionRow(const TVector& x) const;
    TStatus SearchGrid(const TCGamma& cg, bool Parallel);
    TWorkerPool* Workers() const;

    // A trained model's vectors point into the problem: declared after it,
    // the model is freed first.
    TSvmProblem problem;
    TSvmModelPtr model;
};
