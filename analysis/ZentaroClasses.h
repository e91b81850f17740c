#pragma once
// Classes and models. A class (TPlateList) is a named list of plates whose
// checked colonies are its samples; a model (TClassList) is a list of classes
// with everything a trained classifier needs: feature and filter sets,
// classifier parameters, normalisation, feature map, principal components
// and the SVM. Both have identity hashes; a model has three byte forms: the
// project file ("DBP"), the database stream and the hash stream.
//
// The checked colonies of a class are its plates in order, each plate's
// checked colonies in plate order; those of a model are its classes in
// order. Feature matrices and sample indices count rows in this order.
//
// The model hash is computed over the feature-list stream, which carries
// its version word: a model hashes differently from one whose lists were
// written without it.
#include "analysis/Cluster.h"
#include "analysis/ExternalClusterLogic.h"
#include "analysis/svmface.h"
#include "platedata/FeatureBase.h"
#include "platedata/ZentaroClasses.h"
#include "platedata/ZentaroTools.h"
#include "runtime/DateTime.h"
#include "runtime/matrices.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class QIODevice;
class TTolvChartCore;

enum TClassifier : uint8_t { cNone = 0, cSVM = 1 };
enum TClusterer : int32_t { clNone = 0, clKMeans = 1, clHierarchical = 2, clRcut = 3, clExternal = 4 };

// How the colonies of a class are clustered; never stored.
struct TClusterPars {
    TClusterer Clusterer = clNone;
    int32_t NumberOfClusters = 0;
    int32_t NumberOfRestarts = 0;
    TClusterDistance ClusterDistance = cdCentroid;
    // Above 0, k-means starts the same way every time.
    int32_t Seed = 0;
};

// What clustering asks and shows. This one asks and shows nothing: it goes
// on with an unsaved model, cuts the tree at its elbow and clusters nothing
// externally. The program's dialogs are TClusterDialogs.
class TClusterUi {
public:
    virtual ~TClusterUi() = default;
    // "The Model is not saved. Continue?"; only a yes goes on.
    virtual bool ContinueUnsaved() { return true; }
    // The merge step to cut Tree at, or nothing for its elbow step.
    virtual std::optional<int> ChooseCut(THgCluster& /*Tree*/) { return std::nullopt; }
    // The clusters of rows made outside, or nothing when cancelled or
    // failed (the failure already shown).
    virtual std::optional<TExternalClusters> ClusterExternally(const TDoubleMatrix& /*rows*/) { return std::nullopt; }
    // A curve for a quick look: the elbow of the merge tree, the cluster
    // counts of the radii.
    virtual void ShowCurve(const TVector& /*Curve*/, const QString& /*Caption*/) {}
};

constexpr int32_t kClassStreamVersion = 1;
constexpr int32_t kProjectStreamVersion = 13;
constexpr int32_t kModelDBStreamVersion = 13;

// One class: owns its plates.
class TPlateList : public TDBList<TPlate> {
public:
    TPlateList() = default;
    ~TPlateList() override;

    // Plate i; null when i is out of range.
    TPlate* List(int i) const { return i >= 0 && i < Count() ? fItems[static_cast<size_t>(i)].get() : nullptr; }
    // Puts Value in slot i and hands back the plate that was there.
    std::unique_ptr<TPlate> SetList(int i, std::unique_ptr<TPlate> Value);
    // Checked colonies of all plates.
    int SelTotal() const;
    // Every plate names class numbers through Value.
    void SetOnGetNameOfClass(const TOnGetNameOfClass& Value);

    // Takes aPlate (aPlate is null afterwards), gives it the next colour of
    // the class palette and returns its index. A plate whose identity hash is
    // in the class already is not taken: -1, and aPlate keeps it (the caller
    // decides; dropping it frees it). Null: -1.
    int Add(std::unique_ptr<TPlate>& aPlate);
    // Frees plate i; nothing for an invalid i.
    void Delete(int i);
    void DeletePlate(const TPlate* pl);
    // Removes plate i and hands it over; an invalid i raises Exception.
    std::unique_ptr<TPlate> RemovePlate(int i);
    // Takes aList's plates from the last to the first; those refused stay in
    // aList.
    void MoveList(TPlateList& aList);
    bool Belongs(const TPlate* aPlate) const { return IndexOf(aPlate) >= 0; }
    // Some plate's identity hash is PlateHash.
    bool IsPlateIn(const QString& PlateHash);
    // Frees the plates and clears the name.
    void Clear();

    // Colonies of all plates, checked or not.
    int FileCount() const;
    // 0 for an empty class.
    int GetMinSelSampleDimention() const;
    std::vector<TSample*> GetSampleList() const;
    // Checked colonies without a model name.
    std::vector<TSample*> GetDeclassifiedSampleList() const;
    std::vector<TSample*> GetSamplesOfClass(int32_t n) const;
    // Position among the class's checked colonies of the IndexInClass-th
    // checked colony of class aClass; -1 when there is none.
    int AbsIndex(int32_t aClass, int IndexInClass) const;
    // Copies of the thumbnails of the checked colonies of class n.
    std::vector<std::unique_ptr<TThumbBitmap>> GetThumbsOfClass(int32_t n) const;
    // Every colony loses its model name, network class and one-hot vector.
    void Declassify();
    bool SampleExists(const TSample* Sample) const;
    void SetClass(int32_t n);
    // One row per checked colony: its feature records joined.
    TDoubleMatrix GetFeatureMatrix() const;
    TSingleMatrix GetFeatureSingleMatrix() const;

    // MD5 over the plate count (Int64) and each plate's hash of its checked
    // colonies; name, experiment and clustering do not count.
    QString Hash() override;
    // Int32 1, the name, Int32 plate count, every plate with all colonies.
    void SaveToStream(QIODevice& st);
    // Reads a class stream; plates already in the class are dropped. On an
    // error the class is as it was.
    void LoadFromStream(QIODevice& st);

    // The cached plate hashes follow a plate's colony count, barcode,
    // device and time; whoever moves colonies of a plate in the list says so.
    void InvalidateHashes() { fHashes.clear(); }
    // Exchanges plates, name, experiment, time, clustering and row id.
    void Swap(TPlateList& other);

    QString cname;
    TDateTime UpdateTime = 0;
    QString Experiment;
    TClusterPars ClusterPars;

private:
    // Used only through the operations above, which keep the hash cache.
    using TDBList<TPlate>::Insert;
    using TDBList<TPlate>::InsertRange;
    using TDBList<TPlate>::Extract;
    using TDBList<TPlate>::ExtractAll;

    struct TCachedHash {
        QString Hash;
        int Colonies = 0;
        QString Barcode;
        int32_t DeviceID = 0;
        TDateTime DateTime = 0;
    };
    const QString& PlateHash(TPlate& p);
    void Forget(const TPlate* p) { fHashes.erase(p); }
    std::unordered_map<const TPlate*, TCachedHash> fHashes;
};

// One model: owns its classes.
class TClassList : public TDBList<TPlateList> {
public:
    TClassList();
    ~TClassList() override;

    // Class i; null when i is out of range.
    TPlateList* List(int i) const { return i >= 0 && i < Count() ? fItems[static_cast<size_t>(i)].get() : nullptr; }
    // Puts Value in slot i, hands back the class that was there.
    std::unique_ptr<TPlateList> SetList(int i, std::unique_ptr<TPlateList> Value);
    // The n-th checked colony of the model; null when there is none.
    TSample* SelSample(int n) const;
    int SelTotal() const;
    // Colonies of all classes and plates, checked or not.
    int Total() const;
    // The most plates in one class.
    int MaxDirCount() const;
    // The model equals its last saved form, or has no class.
    bool Saved() const { return fSaved || IsEmpty(); }
    void SetSaved(bool Value) { fSaved = Value; }

    // Frees the classes and the SVM, empties PC, Trained false, LastName
    // empty. Normalisation, feature map, feature and filter sets, classifier
    // parameters and the saved flag stay.
    void Clear();
    // Null: -1. No duplicate test.
    int Add(std::unique_ptr<TPlateList> aPlateList);
    void Delete(int i);
    void DeletePlateList(const TPlateList* pl);
    // Frees plate pl in whichever class holds it.
    void DeletePlate(const TPlate* pl);
    bool Belongs(const TPlate* aPlate) const;
    // ASCII case ignored; -1 when none.
    int IndexByClassName(const QString& cn) const;
    // "Class1", "Class2", ...: the first name not in use.
    QString DefaultClassName() const;
    // "N/A" out of range; the name, or the index when the name is blank.
    QString NameOfClass(int i) const;
    // NameOfClass of this model, for the plates of its classes.
    TOnGetNameOfClass NameOfClassFunction() const;
    std::vector<TSample*> GetSampleList() const;
    int GetMinSelSampleDimention() const;

    // MD5 over the hash stream, the feature set, the SVM stream (when there
    // is an SVM) and the class hashes. Name, filters and classifier
    // parameters do not count.
    QString Hash() override;
    // Trained, FeatureNorm, FeatureOffset, Classifier, PC, FeatureMap.
    void SaveToHashStream(QIODevice& st) const;
    // Int32 13 and the hash stream; the model counts as saved.
    void SaveToDBStream(QIODevice& st);
    // Every database stream version; on an error nothing changes, else
    // TestPC is dropped with the axes it was read against.
    void LoadFromDBStream(QIODevice& st);
    // The project stream, version 13; the model counts as saved.
    void SaveToStream(QIODevice& st);
    // Project streams of version 1 to 13. Raises Exception and leaves the
    // model and the registries as they were when the stream is refused: "It
    // is not a project file! Scram!" without the magic, "damaged model file"
    // when its SVM cannot be read (the stream position is lost then), the
    // refusal of CheckSettings(true) (logged), the stream errors otherwise.
    void LoadFromStream(QIODevice& st);
    // Written to a temporary file that replaces fname only when complete.
    TStatus SaveToFile(const QString& fname);
    // LoadFromStream on the file; the error text when it cannot be opened or
    // read (the model is then as it was).
    TStatus LoadFromFile(const QString& fname);
    // Whether the registries take the model's filter and feature settings,
    // as CalculateFeatures sets them: TFeatureExtractorList::CheckSettings of
    // both, its text when refused. A read model is refused for values only:
    // parameter bytes that older programs wrote in other forms fail when
    // features are calculated, as ever. Without registries nothing is
    // refused.
    TStatus CheckSettings(bool ValuesOnly = false) const;
    // Exchanges everything the project stream holds with src (classes,
    // sets, parameters, normalisation, map, PC, SVM, Trained, LastName) and
    // drops the test class's axes (TestPC), which belonged to the model
    // replaced.
    void TakeContents(TClassList& src);

    // ---- the workflow: features, normalisation, map, PCA, SVM ----
    //
    // A model is built in this order: CalculateFeatures on GetSampleList,
    // SetNormalizationVectors, BuildFeatureMap, DoPCA(false), TeachSVM; then
    // Test classifies new plates. Raw rows come from the checked colonies
    // that have features (a colony whose extraction failed has none and
    // gives no row); FeatureMatrix and FeatureVector apply normalisation,
    // map and projection in that order.

    // Features of Samples with the model's own filter and feature sets: the
    // registries are set from them, both or neither (a model without a
    // feature set takes the registries' checked items first); a refusal of
    // CheckSettings leaves them as they were. Runs on the program's Executor
    // (the calling thread without one) and worker pool. Fails with "No features
    // selected", while another extraction runs, and when aborted; a colony
    // that fails only sets ExtractionError, logged once at the end.
    TStatus CalculateFeatures(const std::vector<TSample*>& Samples);
    // The checked colonies of TestList after CalculateFeatures on them;
    // empty without plates or when the calculation failed.
    std::vector<TSample*> CalculateFeatures(const TPlateList& TestList);
    // Column means and 1 / SD (sample SD; 1 for a constant column) of the raw
    // rows. Refused for rows of different lengths or non-finite values.
    TStatus SetNormalizationVectors();
    // The correlation map of the normalised rows when Reduction is on (else
    // none), cut to the groups that best separate the classes (see
    // MaxParNumber and Resolution); groups whose separation is not a number
    // rank last.
    TStatus BuildFeatureMap();
    // Principal components of the normalised, mapped rows when PCAReduction
    // is on or DoAnyway. Mode 1 keeps PCACount (at least 1) and sets
    // PCAPercent; mode 2 keeps the fewest components whose share of the
    // variance reaches PCAPercent. Refused when fewer than 2 axes result.
    TStatus DoPCA(bool DoAnyway);
    // Principal components of the normalised rows of TestList, into TestPC;
    // the model's PC stays.
    void DoPCA(const TPlateList& TestList);
    int RawFeatureCount() const { return static_cast<int>(FeatureOffset.size()); }
    int FeatureFinalCount() const;

    // Raw rows of the model; Classes gets the class index + 1 of each row,
    // Samples the colony of each row.
    TDoubleMatrix GetFeatureMatrix(TVector* Classes = nullptr, std::vector<TSample*>* Samples = nullptr) const;
    // The pipeline on the rows of a class, of the model (with labels and
    // colonies as GetFeatureMatrix gives them), and on one vector.
    TDoubleMatrix FeatureMatrix(const TPlateList& pl, std::vector<TSample*>* Samples = nullptr) const;
    TDoubleMatrix FeatureMatrix(TVector* Classes = nullptr, std::vector<TSample*>* Samples = nullptr) const;
    TVector FeatureVector(const TVector& vec) const;
    // The steps. NormalizeMatrix: the input when NormalizeColumns is off or
    // its column count differs from FeatureOffset; empty for no rows.
    TDoubleMatrix NormalizeMatrix(const TDoubleMatrix& mat) const;
    TVector NormalizeVector(const TVector& vec) const;
    // Each row's dot products with the first FeatureFinalCount rows of PC.
    TDoubleMatrix PCAMatrix(const TDoubleMatrix& mat) const;
    TVector PCAVector(const TVector& vec) const;

    // Trains the SVM on the model's rows, labelled class index + 1. One
    // class with checked colonies trains a one-class SVM, more a C-SVC
    // (pars is switched, with a warning, and comes back with the parameters
    // used). Refused without classes, without rows, for rows of different
    // lengths or non-finite values; "Error in SVM.Train" when training
    // fails (no SVM then). The support vectors' colonies are flagged.
    TStatus TeachSVM(TAllParams& pars, const TOnProgress& Progress = {});
    // Classifies the checked colonies of TestList: ClassN from 0, -1 for a
    // colony without features and a one-class outlier; probability from
    // the SVM. Then DoPCA(TestList). Nothing happens for a list without plates.
    TStatus Test(TPlateList& TestList);
    // "Features", the feature set with the registered extractors' current
    // parameters, and the classifier.
    QStringList Report() const;
    // Bin counts (256 bins, smallest to largest) of the Euclidean distances
    // between all pairs of normalised rows; empty without rows.
    TVector NeigboughDistribution() const;

    // ---- clustering into new classes ----

    // Clusters the checked colonies of TestList that have features by the
    // method of its ClusterPars and makes a class of each cluster
    // (CreateClusters); the histogram of the rows' distances goes to chart
    // when given. Nothing happens when ui does not go on with an unsaved
    // model, when there is nothing to cluster or the external clustering is
    // cancelled. Refused (the model as it was) without a method, when
    // k-means makes no assignment, and for rows it cannot use. The model is
    // cleared only once the clusters are known.
    TStatus Cluster(TPlateList& TestList, TTolvChartCore* chart, TClusterUi& ui);
    // SampleList[i] gets cluster XYC[i] as its ClassN; every cluster 0..kn - 1
    // with a colony becomes the class "Cluster_" + (classes before + c + 1),
    // holding, for each plate of TestList with colonies of the cluster, a copy
    // of the plate named plate + "_" + class name with copies of them.
    void CreateClusters(const TPlateList& TestList, const std::vector<TSample*>& SampleList, const TIntArray& XYC,
                        int kn);

    TFeatureDataList FeatureSetNew;
    TFeatureDataList FilterSet;
    TClassifierPars ClassifierPars;
    TVector FeatureNorm;
    TVector FeatureOffset;
    TFeatureMap FeatureMap;
    TOnProgress OnProgress;
    TClassifier Classifier = cNone;
    TDoubleMatrix PC;
    // The axes of the last test class (DoPCA of a class); never stored.
    TDoubleMatrix TestPC;
    std::unique_ptr<TSVMmodel> SVM;
    bool Trained = false;
    QString LastName = QStringLiteral("Incognito");
    TDateTime UpdateTime = 0;

private:
    // Normalisation, map and projection of raw rows.
    TDoubleMatrix Pipeline(const TDoubleMatrix& raw) const;
    // Every colony of every plate of every class.
    std::vector<TSample*> GetAllSamples() const;
    // The class number (from 0, -1 for none) of a prediction of the SVM.
    int32_t ClassOfPrediction(double Value) const;

    bool fSaved = false;
};
