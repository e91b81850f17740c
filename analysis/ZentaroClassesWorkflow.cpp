// The model workflow of TClassList: features, normalisation, feature map,
// principal components, training, testing and reports.
#include "analysis/FeatureExecutor.h"
#include "analysis/Rclustering.h"
#include "analysis/ZentaroClasses.h"

#include "components/TolvChartCore.h"
#include "numerics/Alglib.h"
#include "numerics/SimpleHisto.h"
#include "numerics/pcasvd.h"
#include "runtime/ArrayUtils.h"
#include "runtime/ErrorMessages.h"
#include "runtime/Exception.h"
#include "runtime/Executioner.h"
#include "runtime/NumberText.h"
#include "runtime/Rounding.h"
#include "runtime/Syslogger.h"
#include "runtime/Utils.h"


#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numeric>

namespace {

// Side of the images the filters and extractors are initialised for.
constexpr int kSampleSide = 512;

// The checked colonies of pl that have features, and their rows.
void AppendClassRows(const TPlateList& pl, double Label, TDoubleMatrix& Rows, TVector* Labels,
                     std::vector<TSample*>* Samples)
{
    for (TSample* s : pl.GetSampleList()) {
        // A colony without a feature vector is skipped before anything is pushed, so index r means
        // the same colony in Rows, Labels and Samples. TeachSVM, Test and Cluster depend on this
        // to get from a matrix row back to its colony.
        TVector row = s->FeaturesNew.AsOneVector();
        if (row.empty())
            continue;
        Rows.push_back(std::move(row));
        if (Labels)
            Labels->push_back(Label);
        if (Samples)
            Samples->push_back(s);
    }
}

// True for an empty row as well, so callers that need columns must test the size themselves.
bool AllFinite(const TVector& row)
{
    return std::all_of(row.begin(), row.end(), [](double v) { return std::isfinite(v); });
}

// Rows that a normalisation, a PCA or a training can use.
TStatus CheckRows(const TDoubleMatrix& X)
{
    for (const TVector& row : X) {
        // The first row sets the expected length. An empty matrix never enters the loop and
        // passes, which is why callers test for emptiness separately.
        if (row.size() != X.front().size())
            return Failure(QStringLiteral("The colonies' feature vectors differ in length: calculate the features again"));
        if (!AllFinite(row))
            return Failure(QStringLiteral("A colony's features are not finite numbers"));
    }
    return {};
}

void FillFromRegistry(const TFeatureExtractorList& Registry, TFeatureDataList& Set)
{
    Set.Clear();
    for (const auto& item : Registry)
        if (item->Checked)
            Set.Add(item->CreateParsCopy());
}

// Class means and sample SDs of every column of Rows.
struct TColumnStats {
    TVector Mean, SD;
};

TColumnStats ColumnStats(const TDoubleMatrix& Rows)
{
    TColumnStats st;
    // Transposing turns each feature into one vector, so Mean[k] and SD[k] both describe column k
    // of Rows.
    for (const TVector& column : TransposeMatrix(Rows)) {
        double m = 0, sd = 0;
        MeanAndStdDev(column, m, sd);
        st.Mean.push_back(m);
        st.SD.push_back(sd);
    }
    return st;
}

// Per group, the best |mean difference| / (SD sum) over the pairs of classes.
TVector Separations(const std::vector<TColumnStats>& Classes, size_t Groups)
{
    // Starting at 0 means that a group keeps 0 when there are fewer than two classes to compare.
    // Worked example: means 1 and 4 with SDs 0.5 and 1 give |1 - 4| / 1.5 = 2, and with more
    // classes the largest such value wins.
    TVector sep(Groups, 0.0);
    for (size_t k = 0; k < Groups; ++k)
        for (size_t a = 0; a < Classes.size(); ++a)
            for (size_t b = a + 1; b < Classes.size(); ++b) {
                const double s = Classes[a].SD[k] + Classes[b].SD[k];
                // Avoids a division by zero. A pair in which both classes are constant in this
                // group adds nothing, even if their means differ.
                if (s > 0)
                    sep[k] = std::max(sep[k], std::fabs(Classes[a].Mean[k] - Classes[b].Mean[k]) / s);
            }
    return sep;
}

QString FloatText(double x) { return GeneralFloatText(x, TFormatSettings::User()); }

// The clusters of the rows of M by the method of Pars; kn 0 when the user
// cancelled.
TResult<TExternalClusters> ClusterRows(const TDoubleMatrix& M, const TClusterPars& Pars, TClusterUi& ui)
{
    TExternalClusters r;
    switch (Pars.Clusterer) {
    case clKMeans: {
        std::optional<TIntArray> xyc = KMeansClusters(M, Pars.NumberOfClusters, Pars.NumberOfRestarts, Pars.Seed);
        if (!xyc)
            return Failure(QStringLiteral("K-means could not cluster %1 colonies into %2 clusters with %3 restarts")
                               .arg(M.size())
                               .arg(Pars.NumberOfClusters)
                               .arg(Pars.NumberOfRestarts));
        r.XYC = std::move(*xyc);
        r.kn = Pars.NumberOfClusters;
        return r;
    }
    case clHierarchical: {
        THgCluster hg;
        hg.DistanceFunction = EuclideanDistance;
        hg.ClusterMetric = Pars.ClusterDistance;
        const int step = hg.HGCluster(M);
        if (hg.Elbow.size() > 1)
            ui.ShowCurve(hg.Elbow, QStringLiteral("Elbow"));
        // When ChooseCut returns no step, the tree is cut at the step HGCluster returned.
        // CutAtStep also sets r.kn, the number of clusters at that cut.
        const std::optional<int> chosen = ui.ChooseCut(hg);
        r.XYC = hg.CutAtStep(chosen.value_or(step), r.kn);
        return r;
    }
    case clRcut: {
        TVector counts;
        // Assignments and cluster count both come back through reference arguments. The distance
        // is the one Cluster uses for its histogram, whereas the hierarchical branch is fixed to
        // the Euclidean one.
        RadiusClustering(r.XYC, M, SelectedDistance, r.kn, &counts);
        if (r.kn == 0)
            return Failure(QStringLiteral("Radius clustering needs at least two colonies"));
        ui.ShowCurve(counts, QStringLiteral("Clusters by radius"));
        return r;
    }
    case clExternal:
        // No answer from the user becomes an empty result, which Cluster takes as a cancel: it
        // returns success and keeps the model's classes.
        return ui.ClusterExternally(M).value_or(TExternalClusters{});
    default:
        return Failure(QStringLiteral("No clustering method selected"));
    }
}


} // namespace

// ------------------------------------------------------------------ features

TStatus TClassList::CalculateFeatures(const std::vector<TSample*>& Samples)
{
    LogLine(QStringLiteral("Feature extraction started"));
    ExtractionError = 0;
    if (!FilterRegistry || !ExtractorRegistry)
        return Failure(QStringLiteral("No features selected"));
    // Tested before any settings are applied, so a second call cannot change the registries under
    // a running extraction.
    if (FilterRegistry->RunActive() || ExtractorRegistry->RunActive())
        return Failure(QStringLiteral("Features are being extracted already"));
    // The direction of the settings depends on the model. A model that already has a feature set
    // imposes it on the registries here; a model without one adopts the checked registry items
    // further down.
    if (!FeatureSetNew.IsEmpty()) {
        // Both registries or neither: the filters are not set for extractors
        // that refuse the model's settings.
        if (TStatus st = CheckSettings(); !st)
            return st;
        if (TStatus st = FilterRegistry->ApplySettings(FilterSet); !st)
            return st;
        if (TStatus st = ExtractorRegistry->ApplySettings(FeatureSetNew); !st)
            return st;
    }
    // Comes before the model adopts anything from the registries, so a call with nothing selected
    // leaves an empty feature set empty.
    if (ExtractorRegistry->Init(kSampleSide) <= 0)
        return Failure(QStringLiteral("No features selected"));
    FilterRegistry->Init(kSampleSide);
    if (FeatureSetNew.IsEmpty()) {
        FillFromRegistry(*ExtractorRegistry, FeatureSetNew);
        FillFromRegistry(*FilterRegistry, FilterSet);
        fSaved = false;
    }

    TFeatureExecutor fe(FeatureSetNew, Samples);
    bool ended = false;
    TStatus run;
    {
        // Both run objects are scoped to this block and are destroyed as soon as the extraction
        // ends, also when it throws. With an Executor the work runs inside its Execute call and
        // reports progress; without one Extract is called directly with an empty callback.
        const TRegistryRun filters(*FilterRegistry), extractors(*ExtractorRegistry);
        if (Executor)
            run = Executor->Execute(QStringLiteral("Feature Extraction"),
                                    [&](const TOnProgress& Progress) { ended = fe.Extract(Progress); });
        else
            ended = fe.Extract({});
    }
    // An extraction error is only logged. The returned status depends on run and ended alone.
    if (ExtractionError != 0)
        LogLine(QStringLiteral("Feature Extraction Error %1").arg(ExtractionError.load()));
    LogLine(QStringLiteral("Feature extraction ended"));
    // Checked before ended, because a failed Execute carries its own message, which the general
    // "Aborted" would hide.
    if (!run)
        return run;
    if (!ended)
        return Failure(QStringLiteral("Aborted"));
    return {};
}

std::vector<TSample*> TClassList::CalculateFeatures(const TPlateList& TestList)
{
    if (TestList.IsEmpty())
        return {};
    std::vector<TSample*> samples = TestList.GetSampleList();
    // An empty result stands both for nothing to do and for a failure, and the message is dropped.
    // Callers that need the reason use the overload that returns a TStatus.
    if (!CalculateFeatures(samples))
        return {};
    return samples;
}

// ---------------------------------------------------------- the raw rows

TDoubleMatrix TClassList::GetFeatureMatrix(TVector* Classes, std::vector<TSample*>* Samples) const
{
    TDoubleMatrix rows;
    // Labels are the class index plus 1, so the class at index 2 gets label 3. ClassOfPrediction
    // subtracts the 1 again; the two must change together.
    for (int c = 0; c < Count(); ++c)
        AppendClassRows(*List(c), c + 1, rows, Classes, Samples);
    return rows;
}

// ------------------------------------------------------------- normalisation

TStatus TClassList::SetNormalizationVectors()
{
    TDoubleMatrix X = GetFeatureMatrix();
    if (TStatus st = CheckRows(X); !st)
        return st;
    // X is a local copy, so the scaled values are thrown away and only the offsets and factors
    // stay. Later rows, including those of a test list, are scaled with these stored vectors and
    // not with their own statistics.
    StandardizeColumns(X, FeatureOffset, FeatureNorm);
    fSaved = false;
    return {};
}

TDoubleMatrix TClassList::NormalizeMatrix(const TDoubleMatrix& mat) const
{
    if (!ClassifierPars.NormalizeColumns)
        return mat;
    if (mat.empty() || mat.front().empty())
        return {};
    const size_t cols = mat.front().size();
    // Vectors of another length, for instance before SetNormalizationVectors has run, cannot be
    // applied to these columns, so the matrix is returned unscaled.
    if (cols != FeatureOffset.size() || cols != FeatureNorm.size())
        return mat;
    TDoubleMatrix r(mat.size(), TVector(cols, 0.0));
    // Rows may differ in length here, since NeigboughDistribution does not call CheckRows. A
    // shorter row keeps zeros in its missing columns and a longer one is cut to cols. FeatureNorm
    // is a factor, not a divisor: value 14 with offset 10 and factor 0.5 becomes 2.
    for (size_t j = 0; j < mat.size(); ++j)
        for (size_t i = 0; i < std::min(cols, mat[j].size()); ++i)
            r[j][i] = (mat[j][i] - FeatureOffset[i]) * FeatureNorm[i];
    return r;
}

TVector TClassList::NormalizeVector(const TVector& vec) const
{
    // Same rule as for a matrix: unless both stored vectors match the length, the values pass
    // through unscaled.
    if (!ClassifierPars.NormalizeColumns || vec.size() != FeatureOffset.size() || vec.size() != FeatureNorm.size())
        return vec;
    TVector r(vec.size());
    for (size_t i = 0; i < vec.size(); ++i)
        r[i] = (vec[i] - FeatureOffset[i]) * FeatureNorm[i];
    return r;
}

// --------------------------------------------------------------- feature map

TStatus TClassList::BuildFeatureMap()
{
    fSaved = false;
    // Cleared before any check, so a failure or an early return leaves no map from earlier
    // features behind.
    FeatureMap.clear();
    if (!ClassifierPars.Reduction)
        return {};
    const TDoubleMatrix raw = GetFeatureMatrix();
    if (TStatus st = CheckRows(raw); !st)
        return st;
    if (raw.empty())
        return {};
    // The correlation groups are built on normalised rows, so the normalisation vectors have to be
    // current before this call.
    const TFeatureMap map = BuildCorrelationFeatureMap(NormalizeMatrix(raw), ClassifierPars.Correlation);
    const int groups = static_cast<int>(map.size());
    const int maxPar = ClassifierPars.MaxParNumber;
    // With at most two groups, or a limit that excludes none (10 allowed, 8 found), ranking has no
    // effect and the map is kept in its own order.
    if (groups <= 2 || (maxPar > 0 && maxPar >= groups)) {
        FeatureMap = map;
        return {};
    }

    std::vector<TColumnStats> classes;
    for (int c = 0; c < Count(); ++c) {
        TDoubleMatrix rows;
        AppendClassRows(*List(c), 0, rows, nullptr, nullptr);
        // Classes without rows are left out, so an index into classes is not a class index. The
        // local map is passed because FeatureMap is still empty at this point.
        if (!rows.empty())
            classes.push_back(ColumnStats(ReduceMatrixByFeatureMap(NormalizeMatrix(rows), map)));
    }
    const TVector sep = Separations(classes, map.size());
    std::vector<size_t> order(map.size());
    std::iota(order.begin(), order.end(), 0);
    // Largest first; a separation that is not a number ranks last.
    std::stable_sort(order.begin(), order.end(), [&sep](size_t a, size_t b) {
        // Plain > on values that are not numbers would break the strict ordering that the sort
        // requires. Equal separations keep the order of the map because the sort is stable.
        return !std::isnan(sep[a]) && (std::isnan(sep[b]) || sep[a] > sep[b]);
    });

    size_t keep = 0;
    // A positive limit takes precedence and Resolution is then ignored. The earlier return
    // guarantees that maxPar is below the number of groups, so order[i] stays in range.
    if (maxPar > 0)
        keep = static_cast<size_t>(maxPar);
    else {
        const double best = sep[order.front()];
        // Written as a negated >= so that a best value that is not a number also lands here. No
        // group reaches the required separation, so the whole map is kept and the user is told.
        if (!(best >= ClassifierPars.Resolution)) {
            FeatureMap = map;
            ShowInfo(QStringLiteral("Max Resolution ") + FloatText(best) + QStringLiteral(" less then reguired ") +
                     FloatText(ClassifierPars.Resolution));
            return {};
        }
        // The order is descending, so the first group below the limit ends the count. Separations
        // 3.1, 2.4 and 0.9 with Resolution 2 keep two groups; at least one is kept because best
        // passed the test above.
        while (keep < order.size() && sep[order[keep]] >= ClassifierPars.Resolution)
            ++keep;
    }
    // Groups are stored by falling separation, which fixes the column order of the reduced matrix.
    // Principal components calculated with an earlier map no longer match and have to be
    // calculated again.
    for (size_t i = 0; i < keep; ++i)
        FeatureMap.push_back(map[order[i]]);
    return {};
}

// ------------------------------------------------------ principal components

TStatus TClassList::DoPCA(bool DoAnyway)
{
    // The old axes are dropped even when none are calculated afterwards. With DoAnyway the axes
    // are calculated although PCAReduction is 0; Pipeline still does not apply them in that case.
    PC.clear();
    fSaved = false;
    TClassifierPars& cp = ClassifierPars;
    if (cp.PCAReduction == 0 && !DoAnyway)
        return {};
    if (cp.PCAReduction == 1 && cp.PCACount < 1)
        return Failure(QStringLiteral("The number of principal components must be at least 1"));
    const TDoubleMatrix raw = GetFeatureMatrix();
    if (raw.empty())
        return {};
    if (TStatus st = CheckRows(raw); !st)
        return st;
    // The preparation must be the same as in Pipeline, normalising first and reducing second,
    // because the axes only fit rows with those columns.
    TDoubleMatrix X = NormalizeMatrix(raw);
    if (cp.Reduction)
        X = ReduceMatrixByFeatureMap(X, FeatureMap);
    TVector evals;
    try {
        const TPca pca(X);
        if (pca.Count() < 2)
            return Failure(QStringLiteral("The principal components need at least 2 axes"));
        PC = pca.evects;
        evals = pca.evals;
    } catch (const Exception& e) {
        return Failure(QString::fromStdString(e.what()));
    }

    // The sum of the eigenvalues is the total variance, the base of both percentages below. When
    // it is 0 no share can be calculated and PCAPercent stays as it was.
    const double V = std::accumulate(evals.begin(), evals.end(), 0.0);
    const int n = static_cast<int>(evals.size());
    if (cp.PCAReduction == 1) {
        // Fixed count: the count is limited to the axes found, and the percentage follows from it.
        // Eigenvalues 6, 3 and 1 with a count of 2 give 100 * 9 / 10 = 90.
        cp.PCACount = std::min(static_cast<int>(PC.size()), cp.PCACount);
        if (V > 0)
            cp.PCAPercent = 100 * std::accumulate(evals.begin(), evals.begin() + cp.PCACount, 0.0) / V;
    } else if (cp.PCAReduction == 2) {
        // Fixed percentage: axes are added until their share reaches PCAPercent. Eigenvalues 6, 3
        // and 1 with 85 start at 60, reach 90 with the second axis and stop at a count of 2. The
        // limit n ends the loop when rounding keeps the sum just below 100.
        cp.PCACount = 1;
        if (V > 0) {
            double explained = evals[0] / V;
            while (cp.PCAPercent > 100 * explained && cp.PCACount < n) {
                explained += evals[static_cast<size_t>(cp.PCACount)] / V;
                ++cp.PCACount;
            }
        }
    }
    return {};
}

void TClassList::DoPCA(const TPlateList& TestList)
{
    // These axes belong to the test list alone: they use all normalised features without the
    // feature map and leave PC untouched. On unusable rows or an exception TestPC stays empty and
    // no error reaches the caller.
    TestPC.clear();
    TDoubleMatrix raw;
    AppendClassRows(TestList, 0, raw, nullptr, nullptr);
    if (raw.empty() || !CheckRows(raw))
        return;
    try {
        const TPca pca(NormalizeMatrix(raw));
        if (pca.Count() >= 2)
            TestPC = pca.evects;
    } catch (const Exception& e) {
        LogLine(QStringLiteral("Principal components of the test class: %1").arg(QString::fromStdString(e.what())));
    }
}

int TClassList::FeatureFinalCount() const
{
    const int n = ClassifierPars.Reduction && !FeatureMap.empty() ? static_cast<int>(FeatureMap.size())
                                                                   : RawFeatureCount();
    if (ClassifierPars.PCAReduction <= 0)
        return n;
    // Taking the smallest of the three keeps PCAVector from indexing past PC: 12 axes, a count of
    // 5 and 40 features give 5. Without calculated axes the result is 0, so projected rows are
    // empty and training or testing reports an empty feature matrix.
    return std::min({static_cast<int>(PC.size()), ClassifierPars.PCACount, n});
}

TDoubleMatrix TClassList::PCAMatrix(const TDoubleMatrix& mat) const
{
    if (mat.empty() || mat.front().empty())
        return {};
    TDoubleMatrix r;
    r.reserve(mat.size());
    for (const TVector& row : mat)
        r.push_back(PCAVector(row));
    return r;
}

TVector TClassList::PCAVector(const TVector& vec) const
{
    if (vec.empty())
        return {};
    const int k = std::max(FeatureFinalCount(), 0);
    TVector r(static_cast<size_t>(k));
    // Each output value is the projection of the row onto one axis. The row must already be
    // normalised and reduced as it was when DoPCA calculated PC.
    for (int i = 0; i < k; ++i)
        r[static_cast<size_t>(i)] = DotProduct(vec, PC[static_cast<size_t>(i)]);
    return r;
}

// ------------------------------------------------------------------ pipeline

TDoubleMatrix TClassList::FeatureMatrix(const TPlateList& pl, std::vector<TSample*>* Samples) const
{
    TDoubleMatrix rows;
    AppendClassRows(pl, 0, rows, nullptr, Samples);
    return Pipeline(rows);
}

TDoubleMatrix TClassList::FeatureMatrix(TVector* Classes, std::vector<TSample*>* Samples) const
{
    return Pipeline(GetFeatureMatrix(Classes, Samples));
}

TDoubleMatrix TClassList::Pipeline(const TDoubleMatrix& raw) const
{
    // Training and testing both pass through here, so a model sees the same columns in the same
    // order each time. The steps cannot be swapped: the offsets belong to raw columns, the map to
    // normalised ones and the axes to reduced ones.
    TDoubleMatrix X = NormalizeMatrix(raw);
    if (ClassifierPars.Reduction)
        X = ReduceMatrixByFeatureMap(X, FeatureMap);
    if (ClassifierPars.PCAReduction > 0)
        X = PCAMatrix(X);
    return X;
}

TVector TClassList::FeatureVector(const TVector& vec) const
{
    if (vec.empty())
        return vec;
    // The vector travels as a matrix of one row, so it gets the same treatment as the training
    // rows.
    return Pipeline({vec}).front();
}

// ---------------------------------------------------------- training, test

TStatus TClassList::TeachSVM(TAllParams& pars, const TOnProgress& Progress)
{
    if (IsEmpty())
        return Failure(QStringLiteral("No classes"));
    int classes = 0;
    // Only classes with a selection count; a defined class with nothing selected does not make the
    // problem a multi-class one.
    for (int c = 0; c < Count(); ++c)
        classes += List(c)->SelTotal() > 0 ? 1 : 0;
    TSvmParameter& sp = pars.svm_pars;
    // pars is the caller's object, so a switch of the SVM type here stays visible to the caller
    // after the call.
    if (classes == 1 && sp.svm_type != ONE_CLASS) {
        ShowWarning(QStringLiteral("Switching to one-class SVM for it is only one class defined"));
        sp.svm_type = ONE_CLASS;
        sp.probability = 0;
    } else if (classes >= 2 && sp.svm_type == ONE_CLASS) {
        ShowWarning(QStringLiteral("Can not apply one-class SVM to multi-class data !\rSwitching to C-SVC."));
        sp.svm_type = C_SVC;
    }

    TVector y;
    std::vector<TSample*> samples;
    // y and samples are filled row by row with raw. The support vector indices further down are
    // row numbers and are resolved through samples.
    const TDoubleMatrix raw = GetFeatureMatrix(&y, &samples);
    if (raw.empty())
        return Failure(QStringLiteral("No colony with features to train on"));
    if (TStatus st = CheckRows(raw); !st)
        return st;
    TDoubleMatrix X;
    try {
        X = Pipeline(raw);
    } catch (const Exception& e) {
        return Failure(QString::fromStdString(e.what()));
    }
    if (X.empty() || X.front().empty())
        return Failure(QStringLiteral("Feature Matrix is empty"));
    // Checked a second time because scaling and projection can overflow to values that are not
    // finite even when the raw features were fine.
    if (TStatus st = CheckRows(X); !st)
        return st;

    // The previous model is given up only after the input has passed the checks above. From here
    // on a failed training leaves no model behind.
    fSaved = false;
    SVM.reset();
    Trained = false;
    auto svm = std::make_unique<TSVMmodel>();
    svm->OnProgress = Progress;
    if (TStatus st = svm->Train(pars, y, X); !st)
        return Failure(QStringLiteral("Error in SVM.Train: ") + st.Error());
    // Marks of the previous model are cleared on all colonies, also those no longer checked, which
    // the loop below would not reach.
    for (TSample* s : GetAllSamples())
        s->SupportVector = false;
    for (int j = 0; j < svm->SVCount(); ++j) {
        const int row = svm->IndexOfSV(j);
        if (row >= 0 && row < static_cast<int>(samples.size()))
            samples[static_cast<size_t>(row)]->SupportVector = true;
    }
    SVM = std::move(svm);
    Trained = true;
    return {};
}

std::vector<TSample*> TClassList::GetAllSamples() const
{
    std::vector<TSample*> all;
    for (int c = 0; c < Count(); ++c)
        for (int p = 0; p < List(c)->Count(); ++p) {
            // Walks the plates directly instead of using GetSampleList, so unchecked colonies are
            // included.
            const TPlate* plate = List(c)->List(p);
            for (int i = 0; i < plate->Count(); ++i)
                all.push_back(plate->Items(i));
        }
    return all;
}

int32_t TClassList::ClassOfPrediction(double Value) const
{
    // Training labels are the class index plus 1, so a prediction of 3 means the class at index 2.
    if (SVM->params.svm_pars.svm_type != ONE_CLASS)
        return RoundToInt(Value) - 1;
    // One-class predictions are +1 (inside) and -1 (an outlier).
    const TVector& labels = SVM->Problem().y;
    // A one-class model is trained on a single label, so the first one names the class of every
    // inlier. Outliers get -1, the mark for unclassified.
    if (Value <= 0 || labels.empty())
        return -1;
    return RoundToInt(labels.front()) - 1;
}

TStatus TClassList::Test(TPlateList& TestList)
{
    const std::vector<TSample*> S = TestList.GetSampleList();
    if (TestList.IsEmpty() || S.empty())
        return {};
    if (TStatus st = CalculateFeatures(S); !st)
        return st;
    TStatus result;
    if (SVM && Classifier == cSVM) {
        LogLine(QStringLiteral("SVM classification started"));
        for (TSample* s : S) {
            // Reset before anything can fail, so a colony that is skipped below does not keep the
            // result of an earlier test.
            s->ClassN = -1;
            s->probability = -1;
        }
        // Rows that do not fit the model are left unclassified.
        TDoubleMatrix raw;
        std::vector<TSample*> rowSamples, usable;
        AppendClassRows(TestList, 0, raw, nullptr, &rowSamples);
        TDoubleMatrix fitting;
        // usable grows together with fitting, so X[r] belongs to usable[r] even after rows have
        // been dropped. A RawFeatureCount of 0 sets no length requirement. raw[r] is moved out and
        // must not be read afterwards.
        for (size_t r = 0; r < raw.size(); ++r)
            if (AllFinite(raw[r]) && (RawFeatureCount() == 0 || static_cast<int>(raw[r].size()) == RawFeatureCount())) {
                fitting.push_back(std::move(raw[r]));
                usable.push_back(rowSamples[r]);
            }
        TDoubleMatrix X;
        try {
            X = Pipeline(fitting);
        } catch (const Exception& e) {
            result = Failure(QString::fromStdString(e.what()));
        }
        // Runs only while result is still good, so that the message of an exception in Pipeline is
        // not replaced.
        if (result && (X.empty() || X.front().empty()))
            result = Failure(QStringLiteral("Feature Matrix is empty"));
        if (result)
            for (size_t r = 0; r < X.size(); ++r) {
                double probability = -1;
                const double value = SVM->Test(X[r], probability);
                usable[r]->ClassN = ClassOfPrediction(value);
                usable[r]->probability = probability;
            }
        LogLine(QStringLiteral("SVM classification ended"));
    } else
        LogLine(QStringLiteral("SVM is not trained"));
    // Runs whether or not the classification worked; its problems are only logged and do not
    // change result.
    DoPCA(TestList);
    return result;
}

// ------------------------------------------------------------------- reports

QStringList TClassList::Report() const
{
    QStringList r{QStringLiteral("Features")};
    for (const auto& fd : FeatureSetNew) {
        const TFeatureExtractor* e = ExtractorRegistry ? ExtractorRegistry->Extractor(fd->FeatureID) : nullptr;
        // An extractor that is not registered cannot supply parameter names, so only the name
        // stored with the feature data is listed.
        if (!e) {
            r.append(fd->FeatureName());
            continue;
        }
        r.append(QStringLiteral("  ") + e->GetFeatureName());
        for (int n = 0; n < e->ParCount(); ++n)
            r.append(QStringLiteral("    ") + e->ParName(n) + QStringLiteral(" = ") + VarText(e->GetParValue(n)));
    }
    r.append(Classifier == cSVM ? QStringLiteral("Classifier: SVM") : QStringLiteral("Classifier: None"));
    return r;
}

TVector TClassList::NeigboughDistribution() const
{
    // Distances are taken between normalised rows, without the feature map or the principal
    // components.
    const TDoubleMatrix X = NormalizeMatrix(GetFeatureMatrix());
    if (X.empty())
        return {};
    // The distances are kept because the histogram needs its range before the first value is
    // added. Their number is n(n - 1) / 2, so 1000 colonies already give 499500.
    std::vector<float> d;
    float mn = FLT_MAX, mx = 0;
    for (size_t i = 0; i < X.size(); ++i)
        for (size_t j = i + 1; j < X.size(); ++j) {
            // Over the length both rows have.
            double sum = 0;
            for (size_t k = 0; k < std::min(X[i].size(), X[j].size()); ++k)
                sum += (X[i][k] - X[j][k]) * (X[i][k] - X[j][k]);
            const float v = static_cast<float>(std::sqrt(sum));
            mn = std::min(mn, v);
            mx = std::max(mx, v);
            d.push_back(v);
        }
    TSimplehistogram h = TSimplehistogram::CreateEmpty(mn, mx, 256);
    for (float v : d)
        h.AddValue(v);
    return h.Yvalue;
}

// ---------------------------------------------------------------- clustering

TStatus TClassList::Cluster(TPlateList& TestList, TTolvChartCore* chart, TClusterUi& ui)
{
    // The model's classes are cleared further down while TestList is still being read, so the list
    // must not be one of them.
    if (IndexOf(&TestList) >= 0)
        return Failure(QStringLiteral("A class of the model cannot be clustered into it"));
    // Declining returns success with nothing changed; callers cannot tell it from a finished
    // clustering by the status.
    if (!Saved() && !ui.ContinueUnsaved())
        return {};
    const std::vector<TSample*> checked = TestList.GetSampleList();
    if (checked.empty())
        return {};
    if (TStatus st = CalculateFeatures(checked); !st)
        return st;
    TDoubleMatrix M;
    std::vector<TSample*> S;
    AppendClassRows(TestList, 0, M, nullptr, &S);
    if (M.empty())
        return Failure(QStringLiteral("No colony with features to cluster"));
    if (TStatus st = CheckRows(M); !st)
        return st;
    // The scaling comes from the clustered colonies themselves, not from the model. It stays in
    // local variables until clusters exist, so a cancel or a failure keeps the model's own
    // vectors.
    TVector offset, norm;
    if (ClassifierPars.NormalizeColumns)
        StandardizeColumns(M, offset, norm);
    if (chart)
        chart->QuickPlot(PairwiseDistanceHistogram(M, SelectedDistance));

    LogLine(QStringLiteral("Clustering started"));
    const TResult<TExternalClusters> r = ClusterRows(M, TestList.ClusterPars, ui);
    LogLine(QStringLiteral("Clustering ended"));
    if (!r)
        return Failure(r.Error());
    if (r->kn == 0)
        return {};

    // The old classes are dropped only now, after every failure and cancel above has returned.
    Clear();
    FeatureOffset = std::move(offset);
    if (ClassifierPars.NormalizeColumns)
        FeatureNorm = std::move(norm);
    for (int p = 0; p < TestList.Count(); ++p) {
        const TPlate* plate = TestList.List(p);
        // Covers colonies that were unchecked or had no features too. CreateClusters selects by
        // ClassN, so an old class number would otherwise put them into a cluster.
        for (int i = 0; i < plate->Count(); ++i)
            plate->Items(i)->ClassN = -1;
    }
    CreateClusters(TestList, S, r->XYC, r->kn);
    return {};
}

void TClassList::CreateClusters(const TPlateList& TestList, const std::vector<TSample*>& SampleList,
                                const TIntArray& XYC, int kn)
{
    // XYC holds zero-based cluster numbers in the order of SampleList; the loop below matches them
    // against c.
    for (size_t i = 0; i < std::min(SampleList.size(), XYC.size()); ++i)
        SampleList[i]->ClassN = XYC[i];
    // Read once before the loop, because Add changes Count(). With 2 classes present and kn 3 the
    // names run from Cluster_3 to Cluster_5.
    const int m = Count();
    for (int c = 0; c < kn; ++c) {
        auto cls = std::make_unique<TPlateList>();
        cls->cname = QStringLiteral("Cluster_%1").arg(m + c + 1);
        for (int p = 0; p < TestList.Count(); ++p) {
            const TPlate* plate = TestList.List(p);
            // Clusters are built from copies, so the plates of TestList keep their colonies; only
            // ClassN changes on them.
            std::unique_ptr<TPlate> clone = plate->ClonNoSamples();
            clone->PlateName = plate->PlateName + QStringLiteral("_") + cls->cname;
            // Without it, copies of plates of one device and time could share
            // an identity and the class would refuse all but the first.
            clone->Barcode = plate->Barcode;
            for (int i = 0; i < plate->Count(); ++i)
                if (plate->Items(i)->ClassN == c)
                    clone->Add(plate->Items(i)->Clon());
            // Plates without a colony in this cluster are left out. A cluster that ends up without
            // plates is not added, and its number is then missing from the names.
            if (!clone->IsEmpty())
                cls->Add(clone);
        }
        if (!cls->IsEmpty())
            Add(std::move(cls));
    }
    fSaved = false;
}
