// The life of a model: features, normalisation, feature map, principal
// components, training, testing and reports.
#include "analysis/FeatureExecutor.h"
#include "analysis/Registration.h"
#include "analysis/ZentaroClasses.h"

#include "ModelFixtures.h"
#include "support/ScopedRuntime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

namespace {

class WorkflowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitializeFeatureRegistries();
        InitializeExtractors();
    }
    void TearDown() override
    {
        FinalizeExtractors();
        FinalizeFeatureRegistries();
    }

    // A model whose classes have the given feature rows.
    static std::unique_ptr<TClassList> RowModel(std::initializer_list<TDoubleMatrix> classes)
    {
        auto m = std::make_unique<TClassList>();
        int i = 0;
        for (const TDoubleMatrix& rows : classes)
            m->Add(RowClass(QStringLiteral("K%1").arg(i++), rows));
        return m;
    }

    ScopedRuntime runtime;
};

// Two classes of 20 rows over 10 columns. Every column holds the noise
// -2..2 four times (its own order), class B adds shift[k]: each class has
// the same sample SD in every column, so a column separates the classes by
// shift[k] / (2 SD).
std::unique_ptr<TClassList> SeparationModel(const TVector& shift)
{
    std::mt19937 gen(5);
    TDoubleMatrix a(20, TVector(shift.size())), b = a;
    for (size_t k = 0; k < shift.size(); ++k)
        for (TDoubleMatrix* m : {&a, &b}) {
            std::vector<double> noise;
            for (int r = 0; r < 20; ++r)
                noise.push_back(r % 5 - 2);
            std::shuffle(noise.begin(), noise.end(), gen);
            for (size_t r = 0; r < 20; ++r)
                (*m)[r][k] = noise[r] + (m == &b ? shift[k] : 0.0);
        }
    auto m = std::make_unique<TClassList>();
    m->Add(RowClass(QStringLiteral("A"), a));
    m->Add(RowClass(QStringLiteral("B"), b));
    return m;
}

std::vector<int32_t> Columns(const TFeatureMap& map)
{
    std::vector<int32_t> c;
    for (const TFeatureMapGroup& g : map) {
        EXPECT_EQ(g.size(), 1u);
        c.push_back(g.front().ind);
    }
    return c;
}

// Six rows along the axes with sample variances 6, 3 and 1.
TDoubleMatrix AxisRows()
{
    const double a = std::sqrt(15.0), b = std::sqrt(7.5), c = std::sqrt(2.5);
    return {{a, 0, 0}, {-a, 0, 0}, {0, b, 0}, {0, -b, 0}, {0, 0, c}, {0, 0, -c}};
}

} // namespace

// ------------------------------------------------------------- normalisation

TEST_F(WorkflowTest, NormalisationLearnsMeansAndInverseDeviations)
{
    auto m = RowModel({{{1, 5, 2}, {3, 5, 2}}, {{5, 5, 8}}});
    ASSERT_TRUE(m->SetNormalizationVectors());
    EXPECT_EQ(m->FeatureOffset, (TVector{3, 5, 4}));
    ASSERT_EQ(m->FeatureNorm.size(), 3u);
    EXPECT_DOUBLE_EQ(m->FeatureNorm[0], 0.5);
    EXPECT_DOUBLE_EQ(m->FeatureNorm[1], 1.0); // constant column
    EXPECT_DOUBLE_EQ(m->FeatureNorm[2], 1 / std::sqrt(12.0));
    EXPECT_EQ(m->RawFeatureCount(), 3);
    EXPECT_FALSE(m->Saved());

    // Rows of different lengths are refused and change nothing.
    auto ragged = RowModel({{{1, 2}, {1, 2, 3}}});
    ragged->FeatureOffset = {7};
    EXPECT_FALSE(ragged->SetNormalizationVectors());
    EXPECT_EQ(ragged->FeatureOffset, TVector{7});
    auto infinite = RowModel({{{1, 2}, {1, INFINITY}}});
    EXPECT_FALSE(infinite->SetNormalizationVectors());
}

TEST_F(WorkflowTest, NormaliseMatrixAndVectorTable)
{
    TClassList m;
    m.FeatureOffset = {1, 2};
    m.FeatureNorm = {2, 0.5};
    const struct {
        const char* name;
        bool on;
        TDoubleMatrix in, out;
    } cases[] = {
        {"off: the input", false, {{3, 4}}, {{3, 4}}},
        {"on", true, {{3, 4}, {1, 2}}, {{4, 1}, {0, 0}}},
        {"a shorter row is filled with 0", true, {{3, 4}, {2}}, {{4, 1}, {2, 0}}},
        {"other column count: unchanged", true, {{3, 4, 5}}, {{3, 4, 5}}},
        {"no rows", true, {}, {}},
        {"empty first row", true, {{}}, {}},
    };
    for (const auto& c : cases) {
        m.ClassifierPars.NormalizeColumns = c.on;
        EXPECT_EQ(m.NormalizeMatrix(c.in), c.out) << c.name;
    }
    m.ClassifierPars.NormalizeColumns = true;
    EXPECT_EQ(m.NormalizeVector({3, 4}), (TVector{4, 1}));
    EXPECT_EQ(m.NormalizeVector({3}), TVector{3});
    // Without offsets every matrix stays as it is.
    m.FeatureOffset.clear();
    EXPECT_EQ(m.NormalizeMatrix({{3, 4}}), (TDoubleMatrix{{3, 4}}));
}

// --------------------------------------------------------------- feature map

TEST_F(WorkflowTest, FeatureMapKeepsTheGroupsThatSeparateTheClassesBest)
{
    const TVector shift{0.2, 3, 0.4, 2, 0.6, 4, 0.8, 1, 0.1, 0.3};
    const double sd = std::sqrt(40.0 / 19);
    const struct {
        const char* name;
        bool reduction;
        int32_t maxPar;
        double resolution;
        std::vector<int32_t> columns;
    } cases[] = {
        {"reduction off: no map", false, 3, 0, {}},
        {"the 3 most separating, best first", true, 3, 0, {5, 1, 3}},
        {"MaxParNumber not below the groups: as built", true, 10, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"down to the resolution", true, 0, 1.5 / (2 * sd), {5, 1, 3}},
        {"best below the resolution: as built", true, 0, 5, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (const auto& c : cases) {
        auto m = SeparationModel(shift);
        m->FeatureMap = {{{0, 1}}};
        m->ClassifierPars.Reduction = c.reduction;
        m->ClassifierPars.Correlation = 0.99;
        m->ClassifierPars.MaxParNumber = c.maxPar;
        m->ClassifierPars.Resolution = c.resolution;
        ASSERT_TRUE(m->BuildFeatureMap()) << c.name;
        EXPECT_EQ(Columns(m->FeatureMap), c.columns) << c.name;
    }
    EXPECT_TRUE(ScopedRuntime::LogText().contains(QStringLiteral("Info: Max Resolution 1.37")));
    EXPECT_TRUE(ScopedRuntime::LogText().contains(QStringLiteral(" less then reguired 5")));

    // Two groups are kept without ranking.
    auto two = SeparationModel({0, 4});
    two->ClassifierPars.Reduction = true;
    two->ClassifierPars.Correlation = 0.99;
    two->ClassifierPars.MaxParNumber = 1;
    ASSERT_TRUE(two->BuildFeatureMap());
    EXPECT_EQ(Columns(two->FeatureMap), (std::vector<int32_t>{0, 1}));
}

TEST_F(WorkflowTest, CorrelatedColumnsShareAGroup)
{
    auto m = RowModel({{{1, 2, 5}, {2, 4, 1}, {3, 6, 4}, {4, 8, 2}}});
    m->ClassifierPars.Reduction = true;
    m->ClassifierPars.Correlation = 0.7; // 4 rows: a perfect pair scores 0.75
    ASSERT_TRUE(m->BuildFeatureMap());
    ASSERT_EQ(m->FeatureMap.size(), 2u);
    EXPECT_EQ(m->FeatureMap[0].size(), 2u);
    EXPECT_EQ(m->FeatureVector({2, 4, 7}), (TVector{3, 7}));
}

// ------------------------------------------------------ principal components

TEST_F(WorkflowTest, PcaModeTwoKeepsTheFewestComponentsReachingThePercentage)
{
    const struct {
        double percent;
        int count;
    } cases[] = {{0, 1}, {59, 1}, {61, 2}, {89, 2}, {91, 3}, {100, 3}};
    for (const auto& c : cases) {
        auto m = RowModel({AxisRows()});
        m->ClassifierPars.PCAReduction = 2;
        m->ClassifierPars.PCAPercent = c.percent;
        ASSERT_TRUE(m->DoPCA(false));
        EXPECT_EQ(m->ClassifierPars.PCACount, c.count) << c.percent;
        EXPECT_EQ(m->ClassifierPars.PCAPercent, c.percent);
        ASSERT_EQ(m->PC.size(), 3u);
        EXPECT_NEAR(std::fabs(m->PC[0][0]), 1, 1e-9); // largest variance first
        EXPECT_NEAR(std::fabs(m->PC[1][1]), 1, 1e-9);
        m->FeatureOffset = {0, 0, 0};
        EXPECT_EQ(m->FeatureFinalCount(), c.count);
        EXPECT_EQ(m->FeatureMatrix().front().size(), static_cast<size_t>(c.count));
    }
}

TEST_F(WorkflowTest, PcaModeOneSetsThePercentageAndRefusesWhatLeavesNoAxes)
{
    auto m = RowModel({AxisRows()});
    m->ClassifierPars.PCAReduction = 1;
    m->ClassifierPars.PCACount = 2;
    ASSERT_TRUE(m->DoPCA(false));
    EXPECT_NEAR(m->ClassifierPars.PCAPercent, 90, 1e-9);
    m->ClassifierPars.PCACount = 7;
    ASSERT_TRUE(m->DoPCA(false));
    EXPECT_EQ(m->ClassifierPars.PCACount, 3);

    m->ClassifierPars.PCACount = 0;
    EXPECT_FALSE(m->DoPCA(false));
    EXPECT_TRUE(m->PC.empty());

    // One column gives one axis only.
    auto one = RowModel({{{1}, {2}, {4}}});
    one->ClassifierPars.PCAReduction = 1;
    one->ClassifierPars.PCACount = 1;
    EXPECT_FALSE(one->DoPCA(false));
    EXPECT_TRUE(one->PC.empty());

    // Off: no components unless asked for anyway.
    m->ClassifierPars.PCAReduction = 0;
    EXPECT_TRUE(m->DoPCA(false));
    EXPECT_TRUE(m->PC.empty());
    EXPECT_TRUE(m->DoPCA(true));
    EXPECT_EQ(m->PC.size(), 3u);
}

TEST_F(WorkflowTest, FinalCountIsTheSmallestOfComponentsCountAndGroups)
{
    TClassList m;
    m.FeatureOffset = TVector(6, 0.0);
    m.ClassifierPars.Reduction = true;
    m.FeatureMap = {{{0, 1}}, {{1, 1}}, {{2, 1}, {3, 1}}};
    m.ClassifierPars.PCAReduction = 1;
    m.ClassifierPars.PCACount = 5;
    m.PC = TDoubleMatrix(4, TVector(3, 0.0));
    EXPECT_EQ(m.FeatureFinalCount(), 3);
    m.ClassifierPars.PCAReduction = 0;
    EXPECT_EQ(m.FeatureFinalCount(), 3);
    m.ClassifierPars.Reduction = false;
    EXPECT_EQ(m.FeatureFinalCount(), 6);
}

// ------------------------------------------------------------------ training

TEST_F(WorkflowTest, TrainingChoosesTheSvmTypeByClassesWithCheckedColonies)
{
    TAllParams pars;
    pars.svm_pars = TSvmParameter::Defaults();
    pars.svm_pars.kernel_type = LINEAR;
    pars.svm_pars.probability = 1;

    TClassList none;
    EXPECT_EQ(none.TeachSVM(pars).Error(), QStringLiteral("No classes"));

    // The second class has no checked colony: one-class, no probabilities.
    auto m = RowModel({{{0, 0}, {1, 0}, {0, 1}, {1, 1}}, {{5, 5}}});
    m->List(1)->GetSampleList()[0]->Checked = false;
    ASSERT_TRUE(m->TeachSVM(pars));
    EXPECT_EQ(pars.svm_pars.svm_type, ONE_CLASS);
    EXPECT_EQ(pars.svm_pars.probability, 0);
    EXPECT_TRUE(m->Trained);
    EXPECT_TRUE(ScopedRuntime::LogText().contains(
        QStringLiteral("Warning: Switching to one-class SVM for it is only one class defined")));

    // Two classes and a one-class request: C-SVC.
    auto two = RowModel({{{0, 0}, {0, 1}}, {{5, 5}, {5, 6}}});
    ASSERT_TRUE(two->TeachSVM(pars));
    EXPECT_EQ(pars.svm_pars.svm_type, C_SVC);
    EXPECT_TRUE(ScopedRuntime::LogText().contains(QStringLiteral("Switching to C-SVC.")));
    int sv = 0;
    for (int c = 0; c < 2; ++c)
        for (const TSample* s : two->List(c)->GetSampleList())
            sv += s->SupportVector ? 1 : 0;
    EXPECT_EQ(sv, two->SVM->SVCount());
    EXPECT_GT(sv, 0);
}

TEST_F(WorkflowTest, TrainingRefusesRowsItCannotUse)
{
    TAllParams pars;
    pars.svm_pars = TSvmParameter::Defaults();
    pars.svm_pars.kernel_type = LINEAR;
    const struct {
        const char* name;
        TDoubleMatrix a, b;
    } cases[] = {
        {"rows of different lengths", {{0, 0}, {0, 1, 2}}, {{5, 5}}},
        {"a value that is not a number", {{0, 0}, {0, NAN}}, {{5, 5}}},
    };
    for (const auto& c : cases) {
        auto m = RowModel({c.a, c.b});
        m->SVM = FixtureSVM();
        m->Trained = true;
        EXPECT_FALSE(m->TeachSVM(pars)) << c.name;
        EXPECT_TRUE(m->SVM) << c.name; // the old one stays
    }
    // Colonies without features give no rows.
    TDoubleMatrix empty(2);
    auto m = RowModel({empty});
    for (TSample* s : m->GetSampleList())
        s->FeaturesNew.Clear();
    EXPECT_FALSE(m->TeachSVM(pars));
    EXPECT_FALSE(m->SVM);
}

// ------------------------------------------------------------------- testing

TEST_F(WorkflowTest, TwoKindsOfColoniesAreLearnedAndRecognised)
{
    for (const char* id : {"Haralick", "Radialds"})
        ExtractorRegistry->Extractor(QString::fromLatin1(id))->Checked = true;
    TClassList m;
    m.Add(ColonyClass(QStringLiteral("Smooth"), false, {1, 2, 3, 4, 5, 6, 7, 8}));
    m.Add(ColonyClass(QStringLiteral("Rippled"), true, {1, 2, 3, 4, 5, 6, 7, 8}));
    m.ClassifierPars.NormalizeColumns = true;
    m.ClassifierPars.PCAReduction = 1;
    m.ClassifierPars.PCACount = 4;
    m.Classifier = cSVM;
    ASSERT_TRUE(m.CalculateFeatures(m.GetSampleList()));
    ASSERT_TRUE(m.SetNormalizationVectors());
    ASSERT_TRUE(m.BuildFeatureMap());
    ASSERT_TRUE(m.DoPCA(false));
    TAllParams pars;
    pars.svm_pars = TSvmParameter::Defaults();
    pars.svm_pars.kernel_type = LINEAR;
    ASSERT_TRUE(m.TeachSVM(pars));
    EXPECT_EQ(m.FeatureFinalCount(), 4);
    const TDoubleMatrix pc = m.PC;

    auto test = ColonyClass(QStringLiteral("New"), false, {21, 22, 23});
    auto rippled = ColonyClass(QStringLiteral("New2"), true, {21, 22, 23});
    std::unique_ptr<TPlate> p = rippled->RemovePlate(0);
    test->Add(p);
    // A checked colony without an image.
    auto bare = std::make_unique<TSample>();
    bare->Checked = true;
    test->List(0)->Add(std::move(bare));
    ASSERT_TRUE(m.Test(*test));

    std::vector<int32_t> classes;
    for (const TSample* s : test->GetSampleList())
        classes.push_back(s->ClassN);
    EXPECT_EQ(classes, (std::vector<int32_t>{0, 0, 0, -1, 1, 1, 1}));
    EXPECT_EQ(ExtractionError, 1);
    // The model keeps its own axes; the test class's are kept beside them.
    EXPECT_EQ(m.PC, pc);
    EXPECT_FALSE(m.TestPC.empty());
    EXPECT_NE(m.TestPC, pc);
    EXPECT_TRUE(ScopedRuntime::LogText().contains(QStringLiteral("SVM classification ended")));

    // A one-class model calls its outliers unclassified.
    TClassList one;
    one.Add(ColonyClass(QStringLiteral("Smooth"), false, {1, 2, 3, 4, 5, 6, 7, 8}));
    one.FeatureSetNew = m.FeatureSetNew;
    one.FilterSet = m.FilterSet;
    one.ClassifierPars.NormalizeColumns = true;
    one.Classifier = cSVM;
    ASSERT_TRUE(one.CalculateFeatures(one.GetSampleList()));
    ASSERT_TRUE(one.SetNormalizationVectors());
    pars.svm_pars.kernel_type = RBF;
    pars.svm_pars.gamma = 1.0 / one.FeatureFinalCount();
    pars.svm_pars.nu = 0.1;
    ASSERT_TRUE(one.TeachSVM(pars));
    auto mixed = ColonyClass(QStringLiteral("Mixed"), false, {1, 2});
    std::unique_ptr<TPlate> far = ColonyClass(QStringLiteral("Far"), true, {31})->RemovePlate(0);
    mixed->Add(far);
    ASSERT_TRUE(one.Test(*mixed));
    const std::vector<TSample*> ms = mixed->GetSampleList();
    EXPECT_EQ(ms.back()->ClassN, -1);
    EXPECT_TRUE(ms[0]->ClassN == 0 || ms[1]->ClassN == 0);
}

TEST_F(WorkflowTest, TestWithoutPlatesChangesNothing)
{
    auto m = RowModel({AxisRows()});
    m->PC = {{1, 0}, {0, 1}};
    m->TestPC = {{3}};
    TPlateList empty;
    ASSERT_TRUE(m->Test(empty));
    EXPECT_EQ(m->PC, (TDoubleMatrix{{1, 0}, {0, 1}}));
    EXPECT_EQ(m->TestPC, TDoubleMatrix{{3}});
}

// ------------------------------------------------------------------- reports

TEST_F(WorkflowTest, ReportListsFeaturesWithTheirCurrentParameters)
{
    TClassList m;
    ExtractorRegistry->Extractor(QStringLiteral("Haralick"))->SetParValue(0, 3);
    ExtractorRegistry->Extractor(QStringLiteral("Haralick"))->SetParValue(1, 16);
    m.FeatureSetNew.Add(FixtureFeature("Haralick", {}));
    m.FeatureSetNew.Add(FixtureFeature("Unknown1", {}));
    const TFeatureExtractor* h = ExtractorRegistry->Extractor(QStringLiteral("Haralick"));
    EXPECT_EQ(m.Report(), (QStringList{QStringLiteral("Features"), QStringLiteral("  ") + h->GetFeatureName(),
                                       QStringLiteral("    ") + h->ParName(0) + QStringLiteral(" = 3"),
                                       QStringLiteral("    ") + h->ParName(1) + QStringLiteral(" = 16"),
                                       QStringLiteral("Unknown1"), QStringLiteral("Classifier: None")}));
    m.Classifier = cSVM;
    EXPECT_EQ(m.Report().back(), QStringLiteral("Classifier: SVM"));
}

TEST_F(WorkflowTest, DistanceDistributionBinsEveryPairFromSmallestToLargest)
{
    auto m = RowModel({{{0, 0}, {3, 4}, {6, 8}}});
    const TVector h = m->NeigboughDistribution();
    ASSERT_EQ(h.size(), 256u);
    EXPECT_EQ(h.front(), 2); // the two distances of 5
    EXPECT_EQ(h.back(), 1);  // the distance of 10
    EXPECT_EQ(std::accumulate(h.begin(), h.end(), 0.0), 3);
    EXPECT_TRUE(TClassList().NeigboughDistribution().empty());
}
