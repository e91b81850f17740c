// Features of many colonies on the worker pool: every colony must get
// exactly what one thread gives it, whatever the order the workers take.
#include "analysis/FeatureExecutor.h"

#include "ModelFixtures.h"
#include "Registries.h"
#include "runtime/Executioner.h"
#include "runtime/UMultiThread.h"
#include "support/ScopedRuntime.h"

#include <gtest/gtest.h>

namespace {

class FeatureExecutorTest : public RegistriesTest {
protected:
    void SetUp() override
    {
        RegistriesTest::SetUp();
        UseItem(*FilterRegistry, "HISTOEQU", {});
        UseItem(*ExtractorRegistry, "Haralick", {2, 32});
        UseItem(*ExtractorRegistry, "Radialds", {});
        UseItem(*ExtractorRegistry, "Zernike ", {12});
    }

    // 16 colonies of both kinds.
    static std::unique_ptr<TPlateList> Colonies()
    {
        auto c = ColonyClass(QStringLiteral("A"), false, {1, 2, 3, 4, 5, 6, 7, 8});
        auto b = ColonyClass(QStringLiteral("B"), true, {11, 12, 13, 14, 15, 16, 17, 18});
        std::unique_ptr<TPlate> p = b->RemovePlate(0);
        c->Add(p);
        return c;
    }

    static std::vector<std::vector<double>> Features(const TPlateList& c)
    {
        std::vector<std::vector<double>> f;
        for (const TSample* s : c.GetSampleList())
            f.push_back(s->FeaturesNew.AsOneVector());
        return f;
    }

    static std::vector<std::vector<double>> RunOn(int workers, const TFeatureDataList& set, TPlateList& c)
    {
        TWorkerPool pool(workers);
        TFeatureExecutor fe(set, c.GetSampleList());
        fe.Pool = &pool;
        EXPECT_TRUE(fe.Extract({}));
        return Features(c);
    }

    ScopedRuntime runtime;
};

TFeatureDataList SetOfRegistry()
{
    TFeatureDataList set;
    for (const auto& e : *ExtractorRegistry)
        if (e->Checked)
            set.Add(e->CreateParsCopy());
    return set;
}

} // namespace

TEST_F(FeatureExecutorTest, AllCoresGiveBitForBitWhatOneThreadGives)
{
    FilterRegistry->Init(512);
    ASSERT_EQ(ExtractorRegistry->Init(512), 3);
    const TFeatureDataList set = SetOfRegistry();
    auto serial = Colonies(), parallel = Colonies();
    const auto one = RunOn(1, set, *serial);
    const auto many = RunOn(8, set, *parallel);
    ASSERT_EQ(one.size(), 16u);
    EXPECT_FALSE(one[0].empty());
    EXPECT_EQ(one, many);
    EXPECT_NE(one[0], one[8]);
    EXPECT_EQ(ExtractionError, 0);
    // Every colony records the filters that ran on its image.
    EXPECT_TRUE(FilterRegistry->SameExtractors(parallel->GetSampleList()[3]->FilterSet));
}

TEST_F(FeatureExecutorTest, CurrentRecordsAreKeptAndFailuresLeaveNoFeatures)
{
    FilterRegistry->Init(512);
    ExtractorRegistry->Init(512);
    const TFeatureDataList set = SetOfRegistry();
    auto c = ColonyClass(QStringLiteral("A"), false, {1, 2});
    RunOn(4, set, *c);
    TSample* s = c->GetSampleList()[0];
    // Features that match the registries are not computed again.
    s->FeaturesNew[0]->Data = {42.0};
    TFeatureExecutor fe(set, {s});
    fe.ExtractFeaturesNew(*s);
    EXPECT_EQ(s->FeaturesNew[0]->Data, std::vector<double>{42.0});

    // Other settings: computed again.
    ExtractorRegistry->Extractor(QStringLiteral("Haralick"))->SetParValue(0, 3);
    ExtractorRegistry->Init(512);
    fe.ExtractFeaturesNew(*s);
    EXPECT_GT(s->FeaturesNew[0]->Data.size(), 1u);

    // A colony without an image, or with an image of another size, keeps no
    // stale features.
    ExtractorRegistry->Extractor(QStringLiteral("Haralick"))->SetParValue(0, 2);
    ExtractorRegistry->Init(512);
    TSample* t = c->GetSampleList()[1];
    std::unique_ptr<TSampleBitmap> img = t->SetImage(nullptr);
    ExtractionError = 0;
    fe.ExtractFeaturesNew(*t);
    EXPECT_EQ(ExtractionError, 1);
    EXPECT_FALSE(t->FeaturesNew.IsEmpty()); // still current
    ExtractorRegistry->Extractor(QStringLiteral("Haralick"))->SetParValue(0, 4);
    ExtractorRegistry->Init(512);
    fe.ExtractFeaturesNew(*t);
    EXPECT_TRUE(t->FeaturesNew.IsEmpty());

    std::unique_ptr<TSample> u = ColonySample(false, 9);
    ExtractionError = 0;
    ExtractorRegistry->size = 256 * 256; // registries set up for other images
    fe.ExtractFeaturesNew(*u);
    EXPECT_EQ(ExtractionError, 3);
    EXPECT_TRUE(u->FeaturesNew.IsEmpty());

    const TFeatureDataList none;
    TFeatureExecutor empty(none, {});
    ExtractorRegistry->Init(512);
    ExtractionError = 0;
    empty.ExtractFeaturesNew(*u);
    EXPECT_EQ(ExtractionError, 3);
}

TEST_F(FeatureExecutorTest, ModelRunsOnTheProgramExecutorWithItsOwnSettings)
{
    InitializeUMultiThread();
    InitializeExecutioner();
    TClassList model;
    model.Add(Colonies());
    ASSERT_TRUE(model.CalculateFeatures(model.GetSampleList()));
    FinalizeExecutioner();
    FinalizeUMultiThread();
    // A new model takes the registries' checked items.
    EXPECT_EQ(model.FeatureSetNew.Count(), 3);
    EXPECT_EQ(model.FilterSet.Count(), 1);
    auto serial = Colonies();
    EXPECT_EQ(Features(*model.List(0)), RunOn(1, model.FeatureSetNew, *serial));
    EXPECT_TRUE(ScopedRuntime::LogText().contains(QStringLiteral("Feature extraction ended")));

    // Other registry settings do not change the model's features: the
    // registries are set from the model first.
    ExtractorRegistry->Extractor(QStringLiteral("Haralick"))->SetParValue(0, 5);
    ExtractorRegistry->Extractor(QStringLiteral("Radialds"))->Checked = false;
    ExtractorRegistry->Extractor(QStringLiteral("TestTest"))->Checked = true;
    ASSERT_TRUE(model.CalculateFeatures(model.GetSampleList()));
    EXPECT_EQ(ExtractorRegistry->Extractor(QStringLiteral("Haralick"))->GetParValue(0).toInt(), 2);
    EXPECT_TRUE(ExtractorRegistry->Extractor(QStringLiteral("Radialds"))->Checked);
    EXPECT_FALSE(ExtractorRegistry->Extractor(QStringLiteral("TestTest"))->Checked);
    EXPECT_TRUE(ExtractorRegistry->SameExtractors(model.FeatureSetNew));
    EXPECT_EQ(Features(*model.List(0)), Features(*serial));
}

TEST_F(FeatureExecutorTest, NothingRunsWithoutExtractorsOrDuringAnotherRun)
{
    for (const auto& e : *ExtractorRegistry)
        e->Checked = false;
    TClassList model;
    model.Add(ColonyClass(QStringLiteral("A"), false, {1}));
    const TStatus none = model.CalculateFeatures(model.GetSampleList());
    EXPECT_EQ(none.Error(), QStringLiteral("No features selected"));
    EXPECT_TRUE(model.GetSampleList()[0]->FeaturesNew.IsEmpty());

    UseItem(*ExtractorRegistry, "Haralick", {2, 32});
    const TRegistryRun run(*ExtractorRegistry);
    EXPECT_FALSE(model.CalculateFeatures(model.GetSampleList()));
    EXPECT_TRUE(model.GetSampleList()[0]->FeaturesNew.IsEmpty());
}

TEST_F(FeatureExecutorTest, AModelsAbsurdMaxDistanceIsRefusedByNameAndTheRegistriesStayAsTheyWere)
{
    // Other filters and Haralick settings than the registries hold, and the
    // pixel correlation with "Distance Step" and "Grey levels" beside the
    // distance.
    const auto model = [&](int32_t dist, int32_t step) {
        auto m = std::make_unique<TClassList>();
        m->Add(ColonyClass(QStringLiteral("A"), false, {1}));
        m->FilterSet.Add(IntRecord("ROUNDSQR", {}));
        m->FeatureSetNew.Add(IntRecord("Haralick", {3, 8}));
        m->FeatureSetNew.Add(IntRecord("GLCMCorr", {dist, step, 16}));
        return m;
    };
    ExtractorRegistry->Extractor(QStringLiteral("GLCMCorr"))->SetParValue(0, 10);
    const std::string before = RegistryState();

    const auto absurd = model(2147483647, 1 << 30);
    const TStatus refused = absurd->CalculateFeatures(absurd->GetSampleList());
    EXPECT_EQ(refused.Error(), QStringLiteral("The model's settings of Pixel Correlation cannot be read: \"Max "
                                              "distance\" of Pixel Correlation is 2147483647; at most 262144 is "
                                              "allowed"));
    EXPECT_TRUE(absurd->GetSampleList()[0]->FeaturesNew.IsEmpty());
    EXPECT_EQ(RegistryState(), before);

    // A few times the image side: applied and extracted as ever.
    const auto wide = model(1536, 512);
    ASSERT_TRUE(wide->CalculateFeatures(wide->GetSampleList()));
    EXPECT_TRUE(FilterRegistry->SameExtractors(wide->FilterSet));
    EXPECT_TRUE(ExtractorRegistry->SameExtractors(wide->FeatureSetNew));
    const TFeatureDataList& f = wide->GetSampleList()[0]->FeaturesNew;
    ASSERT_EQ(f.Count(), 2);
    EXPECT_TRUE(f[1]->Equal(*wide->FeatureSetNew[1]));
    EXPECT_EQ(f[1]->Size(), 3);
}
