// The analysis road end to end on generated colonies of three kinds: plates
// saved to the private test server and loaded back, a model of three classes
// built from them, features computed on the worker pool, an SVM trained with
// a grid search of C and gamma and tested, the model stored in the database
// and in a project file and read back from both, a new plate classified alike
// by all three, a chart of two features of the colonies drawn offscreen and
// saved as a picture, and an unlabelled plate clustered into the kinds.
#include "analysis/FeatureExecutor.h"
#include "analysis/ModelStorage.h"
#include "analysis/Registration.h"
#include "analysis/ZentaroClasses.h"
#include "components/TolvChart.h"
#include "platedata/FeatureBase.h"
#include "runtime/Colors.h"
#include "runtime/Executioner.h"
#include "runtime/Streamtools.h"
#include "runtime/UMultiThread.h"

#include "analysis/Images.h"
#include "analysis/ModelFixtures.h"
#include "analysis/Registries.h"
#include "support/DbTestSupport.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <vector>

namespace {

struct TKind {
    const char* Name;
    TImage (*Make)(int side, unsigned seed);
    TColor Color; // of its points on the chart
};
const TKind kKinds[] = {
    {"Smooth", &Colony, 0x0000C0},
    {"Rippled", &RippledColony, 0x00A000},
    {"Speckled", &SpeckledColony, 0xC00000},
};
constexpr int kKindCount = 3;
constexpr int kTrainingColonies = 6; // of each kind
constexpr int kNewColonies = 6;      // of the new plate, the kinds in turn

// A plate of generated colonies: colony i of kind kinds[i] from seed
// firstSeed + i.
std::unique_ptr<TPlate> MakePlate(const QString& barcode, int seed, const std::vector<int>& kinds, unsigned firstSeed)
{
    auto p = std::make_unique<TPlate>();
    p->Barcode = barcode;
    p->PlateName = QStringLiteral("Road ") + barcode;
    p->UserName = QStringLiteral("ann");
    p->Experiment = QStringLiteral("road");
    p->DeviceID = 1;
    p->DateTime = FixtureTime(seed);
    p->DPM = 12.5;
    for (size_t i = 0; i < kinds.size(); ++i) {
        const TKind& kind = kKinds[kinds[i]];
        auto s = ImageSample(kind.Make(512, firstSeed + static_cast<unsigned>(i)),
                             QStringLiteral("%1%2").arg(QLatin1Char(kind.Name[0])).arg(i));
        s->xydr.X = 2.0 * static_cast<double>(i);
        s->xydr.Y = -1.5 * static_cast<double>(i);
        s->xydr.D = 1.5;
        s->xydr.R = 0.875;
        p->Add(std::move(s));
    }
    return p;
}

std::vector<int> NewPlateKinds()
{
    std::vector<int> kinds;
    for (int i = 0; i < kNewColonies; ++i)
        kinds.push_back(i % kKindCount);
    return kinds;
}

// What a model made of the colonies of a class.
struct TOutcome {
    std::vector<int32_t> Classes;
    std::vector<double> Probabilities;
};

TOutcome OutcomeOf(const TPlateList& c)
{
    TOutcome o;
    for (const TSample* s : c.GetSampleList()) {
        o.Classes.push_back(s->ClassN);
        o.Probabilities.push_back(s->probability);
    }
    return o;
}

class AnalysisRoad : public PlateDbTest {
protected:
    void SetUp() override
    {
        InitializeFeatureRegistries();
        InitializeExtractors();
        // Four workers whatever the machine: the extraction and the grid
        // search really run in parallel.
        WorkerPool = std::make_unique<TWorkerPool>(4);
        InitializeExecutioner();
        PlateDbTest::SetUp();
    }
    void TearDown() override
    {
        PlateDbTest::TearDown();
        FinalizeExecutioner();
        WorkerPool.reset();
        FinalizeExtractors();
        FinalizeFeatureRegistries();
    }

    int Rows(const char* table)
    {
        const TRows r = Admin->Select(QByteArray("SELECT count(*) FROM ") + table);
        return r.isEmpty() ? -1 : r[0].value(0).toInt();
    }

    std::unique_ptr<TPlate> LoadPlate(int id)
    {
        auto p = std::make_unique<TPlate>();
        const TStatus st = db->LoadPlate(id, *p, true);
        EXPECT_TRUE(st) << st.Error().toStdString();
        return p;
    }

    // A class of one plate loaded from the server.
    std::unique_ptr<TPlateList> LoadClass(const QString& name, int plateId)
    {
        auto c = std::make_unique<TPlateList>();
        c->cname = name;
        c->Experiment = QStringLiteral("road");
        std::unique_ptr<TPlate> p = LoadPlate(plateId);
        EXPECT_EQ(c->Add(p), 0);
        return c;
    }

    void SavePlates();
    void BuildClasses();
    void CalculateFeatures();
    void TrainWithGridSearch();
    void ClassifyNewPlate();
    void StoreAndReload();
    void DrawChart();
    void ClusterUnlabelledPlate();

    std::vector<std::unique_ptr<TPlate>> Made; // the kinds' plates, then the new one
    std::vector<int> PlateIds;
    TClassList Model;
    TOutcome NewOutcome;
    TempDir Dir;
};

// Plates of the three kinds and a new plate of all three to the server; each
// comes back with its colonies, flags and pixels.
void AnalysisRoad::SavePlates()
{
    for (int k = 0; k < kKindCount; ++k)
        Made.push_back(MakePlate(QStringLiteral("TRAIN%1").arg(k), k, std::vector<int>(kTrainingColonies, k), 1));
    Made.push_back(MakePlate(QStringLiteral("NEW"), kKindCount, NewPlateKinds(), 41));
    for (auto& p : Made) {
        const TResult<int> id = db->SavePlate(*p, false);
        ASSERT_TRUE(id) << id.Error().toStdString();
        PlateIds.push_back(*id);
    }
    EXPECT_EQ(Rows("plate"), 4);
    EXPECT_EQ(Rows("colony"), kKindCount * kTrainingColonies + kNewColonies);

    for (size_t i = 0; i < Made.size(); ++i) {
        std::unique_ptr<TPlate> back = LoadPlate(PlateIds[i]);
        EXPECT_EQ(back->Barcode, Made[i]->Barcode);
        EXPECT_EQ(back->Hash(), Made[i]->Hash());
        ASSERT_EQ(back->Count(), Made[i]->Count());
        for (int j = 0; j < back->Count(); ++j) {
            const TSample* a = Made[i]->Items(j);
            const TSample* b = back->Items(j);
            EXPECT_EQ(b->sName, a->sName);
            EXPECT_TRUE(b->Checked);
            ASSERT_NE(b->Image(), nullptr);
            EXPECT_EQ(b->Image()->MemCopy(), a->Image()->MemCopy()) << i << ' ' << j;
        }
    }
}

// A model of three classes, one loaded plate each.
void AnalysisRoad::BuildClasses()
{
    Model.LastName = QStringLiteral("Three kinds");
    for (int k = 0; k < kKindCount; ++k)
        ASSERT_EQ(Model.Add(LoadClass(QString::fromLatin1(kKinds[k].Name), PlateIds[static_cast<size_t>(k)])), k);
    EXPECT_EQ(Model.SelTotal(), kKindCount * kTrainingColonies);
    EXPECT_EQ(Model.NameOfClass(2), QStringLiteral("Speckled"));
}

// Texture and radial features of every colony through the program's
// executor on the worker pool; the pool's features equal those of one
// colony computed on this thread.
void AnalysisRoad::CalculateFeatures()
{
    UseItem(*ExtractorRegistry, "Haralick", {2, 32});
    UseItem(*ExtractorRegistry, "Radialds", {});
    ASSERT_TRUE(Model.CalculateFeatures(Model.GetSampleList()));
    EXPECT_EQ(ExtractionError, 0);
    EXPECT_EQ(Model.FeatureSetNew.Count(), 2);
    EXPECT_EQ(Executor->ProgressCount(), 100);

    const std::vector<TSample*> samples = Model.GetSampleList();
    const size_t width = samples.front()->FeaturesNew.AsOneVector().size();
    EXPECT_GT(width, 13u);
    for (const TSample* s : samples) {
        const std::vector<double> row = s->FeaturesNew.AsOneVector();
        EXPECT_EQ(row.size(), width) << s->sName.toStdString();
        for (double v : row)
            EXPECT_TRUE(std::isfinite(v)) << s->sName.toStdString();
    }

    const TSample& pooled = *samples.back();
    TSample alone;
    alone.SetImage(pooled.Image()->CreateCopy());
    TFeatureExecutor(Model.FeatureSetNew, {&alone}).ExtractFeaturesNew(alone);
    EXPECT_EQ(alone.FeaturesNew.AsOneVector(), pooled.FeaturesNew.AsOneVector());
}

// Normalisation, feature map and principal components, then a C-SVC with
// the radial basis kernel and probability estimates whose C and gamma a grid
// search picks; the cross-validation of the trained model keeps the kinds
// apart.
void AnalysisRoad::TrainWithGridSearch()
{
    Model.Classifier = cSVM;
    Model.ClassifierPars.NormalizeColumns = true;
    Model.ClassifierPars.Reduction = true;
    Model.ClassifierPars.Correlation = 0.95;
    Model.ClassifierPars.PCAReduction = 1;
    Model.ClassifierPars.PCACount = 4;
    ASSERT_TRUE(Model.SetNormalizationVectors());
    ASSERT_TRUE(Model.BuildFeatureMap());
    EXPECT_FALSE(Model.FeatureMap.empty());
    ASSERT_TRUE(Model.DoPCA(false));
    EXPECT_EQ(Model.FeatureFinalCount(), 4);

    TAllParams pars;
    pars.svm_pars = TSvmParameter::Defaults();
    pars.svm_pars.svm_type = C_SVC;
    pars.svm_pars.kernel_type = RBF;
    pars.svm_pars.probability = 1;
    pars.n_fold = 3;
    pars.cg = {-1, 7, 2, -7, 1, 2}; // log2 C from -1 to 7, log2 gamma from -7 to 1
    const TStatus trained = Model.TeachSVM(pars);
    ASSERT_TRUE(trained) << trained.Error().toStdString();
    ASSERT_TRUE(Model.Trained);
    TSVMmodel& svm = *Model.SVM;
    ASSERT_EQ(svm.MPData.rate.size(), 25u);
    for (double r : svm.MPData.rate)
        EXPECT_TRUE(std::isfinite(r));
    const int best = TSVMmodel::BestGridPoint(svm.MPData);
    ASSERT_GE(best, 0);
    EXPECT_EQ(pars.svm_pars.C, svm.MPData.c[static_cast<size_t>(best)]);
    EXPECT_EQ(pars.svm_pars.gamma, svm.MPData.g[static_cast<size_t>(best)]);
    EXPECT_GE(svm.MPData.rate[static_cast<size_t>(best)], 90);
    EXPECT_GT(svm.SVCount(), 0);

    // Each kind's colonies, averaged over two splits, mostly predicted as
    // that kind.
    const TResult<TDoubleMatrix> cv = svm.CrossValidationMatrix(3, 2);
    ASSERT_TRUE(cv) << cv.Error().toStdString();
    ASSERT_EQ(cv->size(), static_cast<size_t>(kKindCount));
    for (size_t i = 0; i < cv->size(); ++i) {
        const TVector& row = (*cv)[i];
        EXPECT_EQ(std::accumulate(row.begin(), row.end(), 0.0), kTrainingColonies) << i;
        EXPECT_GT(row[i], kTrainingColonies / 2.0) << i;
    }
}

// The colonies of the new plate, loaded from the server, fall into their
// kinds.
void AnalysisRoad::ClassifyNewPlate()
{
    const std::unique_ptr<TPlateList> fresh = LoadClass(QStringLiteral("New"), PlateIds.back());
    const TStatus st = Model.Test(*fresh);
    ASSERT_TRUE(st) << st.Error().toStdString();
    NewOutcome = OutcomeOf(*fresh);
    EXPECT_EQ(NewOutcome.Classes, NewPlateKinds());
    for (double p : NewOutcome.Probabilities) {
        EXPECT_GT(p, 1.0 / kKindCount);
        EXPECT_LE(p, 1.0);
    }
}

// What a model has learned: normalisation, map, components and its SVM.
QByteArray Learned(const TClassList& m)
{
    return WrittenBytes([&m](QIODevice& b) {
        m.SaveToHashStream(b);
        if (m.SVM)
            m.SVM->SaveToStream(b);
    });
}

QByteArray ProjectStream(TClassList& m)
{
    return WrittenBytes([&m](QIODevice& b) { m.SaveToStream(b); });
}

// The model through the database and through a project file: both read back
// with what it learned, and each classifies a fresh copy of the new plate,
// computing its features again, exactly as the model did. The database copy
// keeps the model's identity hash; the project file's plates carry no
// barcode, which the plates' hashes include, so its copy is compared by its
// stream.
void AnalysisRoad::StoreAndReload()
{
    const QString hash = Model.Hash();
    const QByteArray learned = Learned(Model);
    const TResult<int> id = SaveModel(*db, Model, false);
    ASSERT_TRUE(id) << id.Error().toStdString();
    EXPECT_EQ(Rows("plate"), 4); // the classes' plates are the stored ones
    EXPECT_EQ(Rows("model"), 1);
    auto fromDb = std::make_unique<TClassList>();
    const TStatus loaded = LoadModel(*db, *id, *fromDb, true);
    ASSERT_TRUE(loaded) << loaded.Error().toStdString();

    const QString file = Dir.file(QStringLiteral("road.dbp"));
    ASSERT_TRUE(Model.SaveToFile(file));
    auto fromFile = std::make_unique<TClassList>();
    const TStatus read = fromFile->LoadFromFile(file);
    ASSERT_TRUE(read) << read.Error().toStdString();

    const struct {
        const char* name;
        TClassList& model;
    } copies[] = {{"database", *fromDb}, {"project file", *fromFile}};
    EXPECT_EQ(fromDb->Hash(), hash);
    EXPECT_EQ(ProjectStream(*fromFile), ProjectStream(Model));
    for (const auto& c : copies) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Learned(c.model), learned);
        EXPECT_EQ(c.model.LastName, Model.LastName);
        EXPECT_TRUE(c.model.Trained);
        ASSERT_NE(c.model.SVM, nullptr);
        ASSERT_EQ(c.model.Count(), kKindCount);
        EXPECT_EQ(c.model.SelTotal(), kKindCount * kTrainingColonies);
        const std::unique_ptr<TPlateList> fresh = LoadClass(QStringLiteral("New"), PlateIds.back());
        const TStatus st = c.model.Test(*fresh);
        ASSERT_TRUE(st) << st.Error().toStdString();
        const TOutcome o = OutcomeOf(*fresh);
        EXPECT_EQ(o.Classes, NewOutcome.Classes);
        EXPECT_EQ(o.Probabilities, NewOutcome.Probabilities);
    }
    EXPECT_TRUE(Prompts().History.empty()) << Prompts().Texts().join(QLatin1Char('\n')).toStdString();
}

// The first two of the model's final features, one point series per class,
// drawn offscreen and saved as a picture in which every class shows in its
// colour where its points lie.
void AnalysisRoad::DrawChart()
{
    TTolvChart chart;
    chart.SetBackColor(0xFFFFFF);
    chart.SetSize(480, 360);
    chart.SetTitle(Model.LastName);
    chart.SetShowLegend(true);
    for (int k = 0; k < kKindCount; ++k) {
        const TDoubleMatrix X = Model.FeatureMatrix(*Model.List(k));
        ASSERT_EQ(X.size(), static_cast<size_t>(kTrainingColonies));
        ASSERT_GE(X.front().size(), 2u);
        auto* s = chart.AddSeries<TTolvPointSeries>();
        s->SetTitle(Model.NameOfClass(k));
        s->SetColor(kKinds[k].Color);
        s->PointSize = 5;
        for (const TVector& row : X)
            s->AddXY(static_cast<float>(row[0]), static_cast<float>(row[1]));
    }

    // Kept beside the other end-to-end artefacts when the run names a folder.
    const QString folder = qEnvironmentVariable("SABREVO_E2E_ARTEFACTS", Dir.path());
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = QDir(folder).filePath(QStringLiteral("analysis_road_chart.bmp"));
    QFile::remove(file);
    const TStatus saved = chart.SaveToFile(file);
    ASSERT_TRUE(saved) << saved.Error().toStdString();
    ASSERT_TRUE(QFileInfo::exists(file));
    QImage picture;
    ASSERT_TRUE(picture.load(file));
    EXPECT_EQ(picture.size(), QSize(480, 360));

    const TRect& plot = chart.PanelRect();
    for (int k = 0; k < kKindCount; ++k) {
        const auto* s = static_cast<const TTolvPointSeries*>(chart.Series[k]);
        int shown = 0;
        for (const QPoint& q : s->Points()) {
            const QPoint at = q + QPoint(plot.Left, plot.Top);
            if (picture.rect().contains(at) && (picture.pixel(at) & 0xFFFFFF) == (ColorToRgb(kKinds[k].Color) & 0xFFFFFF))
                ++shown;
        }
        EXPECT_GT(shown, 0) << kKinds[k].Name;
    }
}

// An unlabelled plate of the three kinds, stored and loaded back, clustered
// by seeded k-means into three new classes of a fresh model: each class holds
// the colonies of one kind.
void AnalysisRoad::ClusterUnlabelledPlate()
{
    std::vector<int> kinds;
    for (int i = 0; i < 4 * kKindCount; ++i)
        kinds.push_back(i % kKindCount);
    std::unique_ptr<TPlate> plate = MakePlate(QStringLiteral("UNLABELLED"), 9, kinds, 500);
    const TResult<int> saved = db->SavePlate(*plate, false);
    ASSERT_TRUE(saved) << saved.Error().toStdString();
    const int id = *saved;
    TPlateList unlabelled;
    unlabelled.cname = QStringLiteral("Unlabelled");
    std::unique_ptr<TPlate> loaded = LoadPlate(id);
    ASSERT_EQ(unlabelled.Add(loaded), 0);
    unlabelled.ClusterPars = {clKMeans, kKindCount, 10, cdCentroid, 1};

    TClassList clusters;
    // Unnormalised: scaled to one spread, the many texture columns that do
    // not tell the kinds apart would weigh as much as the few that do.
    clusters.ClassifierPars.NormalizeColumns = false;
    TClusterUi ui;
    const TStatus st = clusters.Cluster(unlabelled, nullptr, ui);
    ASSERT_TRUE(st) << st.Error().toStdString();
    ASSERT_EQ(clusters.Count(), kKindCount);
    std::vector<int> kindOfCluster(kKindCount, -1);
    int placed = 0;
    for (int c = 0; c < kKindCount; ++c) {
        EXPECT_EQ(clusters.NameOfClass(c), QStringLiteral("Cluster_%1").arg(c + 1));
        for (const TSample* s : clusters[c]->GetSampleList()) {
            const int kind = kinds[static_cast<size_t>(std::lround(s->xydr.X / 2.0))];
            if (kindOfCluster[c] < 0)
                kindOfCluster[c] = kind;
            EXPECT_EQ(kind, kindOfCluster[c]) << "cluster " << c;
            ++placed;
        }
    }
    EXPECT_EQ(placed, 4 * kKindCount);
    std::vector<int> sorted = kindOfCluster;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2})) << "one cluster per kind";
}

} // namespace

TEST_F(AnalysisRoad, ThreeKindsOfColoniesFromPlatesToAChart)
{
    ASSERT_NO_FATAL_FAILURE(SavePlates());
    ASSERT_NO_FATAL_FAILURE(BuildClasses());
    ASSERT_NO_FATAL_FAILURE(CalculateFeatures());
    ASSERT_NO_FATAL_FAILURE(TrainWithGridSearch());
    ASSERT_NO_FATAL_FAILURE(ClassifyNewPlate());
    ASSERT_NO_FATAL_FAILURE(StoreAndReload());
    ASSERT_NO_FATAL_FAILURE(DrawChart());
    ASSERT_NO_FATAL_FAILURE(ClusterUnlabelledPlate());
}
