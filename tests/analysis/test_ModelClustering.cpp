// Clustering the colonies of a test class into new classes of the model.
#include "analysis/ClusterDialogs.h"
#include "analysis/ZentaroClasses.h"

#include "ModelFixtures.h"
#include "Registries.h"
#include "components/TolvChartCore.h"
#include "components/qview.h"
#include "runtime/Prompt.h"
#include "support/ScopedRuntime.h"
#include "support/TempDir.h"
#include "support/Widgets.h"

#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace {

constexpr int kGroups = 3;
constexpr int kPerGroup = 6;

// A checked colony: a disc of radius Radius; named "g<group>".
std::unique_ptr<TSample> DiscColony(int group, double Radius)
{
    const TImage img = Disc(512, Radius, 200);
    const QImage q(img.data(), 512, 512, 512, QImage::Format_Grayscale8);
    auto s = std::make_unique<TSample>();
    s->Checked = true;
    s->sName = QStringLiteral("g%1").arg(group);
    s->SetImage(std::make_unique<TSampleBitmap>(q.copy()));
    return s;
}

// Discs of radius about 60, 140 and 220 (group 0, 1, 2), interleaved over
// two plates; the second plate also holds an unchecked colony.
std::unique_ptr<TPlateList> DiscClass(int colonies = kGroups * kPerGroup)
{
    auto c = std::make_unique<TPlateList>();
    c->cname = QStringLiteral("Test");
    std::unique_ptr<TPlate> plates[2];
    for (int p = 0; p < 2; ++p) {
        plates[p] = std::make_unique<TPlate>();
        plates[p]->Barcode = QStringLiteral("B%1").arg(p);
        plates[p]->PlateName = QStringLiteral("Dish%1").arg(p);
    }
    for (int i = 0; i < colonies; ++i) {
        const int group = i % kGroups;
        plates[i % 2]->Add(DiscColony(group, 60 + 80 * group + i / kGroups));
    }
    if (colonies > 1) {
        std::unique_ptr<TSample> off = DiscColony(9, 100);
        off->Checked = false;
        plates[1]->Add(std::move(off));
    }
    for (auto& p : plates)
        if (!p->IsEmpty())
            c->Add(p);
    return c;
}

// Runs act once a dialog's modal loop has started.
void WhenShown(const std::function<void()>& act) { QTimer::singleShot(0, act); }

QStringList ClassNames(const TClassList& m)
{
    QStringList names;
    for (int c = 0; c < m.Count(); ++c)
        names << m.List(c)->cname;
    return names;
}

class ModelClustering : public RegistriesTest {
protected:
    void SetUp() override
    {
        RegistriesTest::SetUp();
        ExtractorRegistry->Extractor(QStringLiteral("Radialds"))->Checked = true;
        saved = SetPrompt(std::unique_ptr<TPrompt>(prompt = new TScriptedPrompt));
    }
    void TearDown() override
    {
        SetPrompt(std::move(saved));
        RegistriesTest::TearDown();
    }

    // Every class is one group of the test class: its plates are copies
    // of the test plates named after the class, holding that group's
    // colonies, whose ClassN in the test class is the class's index.
    void ExpectOneClassPerGroup(const TClassList& m, const TPlateList& test)
    {
        ASSERT_EQ(ClassNames(m), (QStringList{"Cluster_1", "Cluster_2", "Cluster_3"}));
        std::set<QString> groups;
        for (int c = 0; c < m.Count(); ++c) {
            const TPlateList& cls = *m.List(c);
            std::set<QString> names;
            int colonies = 0;
            for (int p = 0; p < cls.Count(); ++p) {
                const TPlate& plate = *cls.List(p);
                EXPECT_TRUE(plate.PlateName == QStringLiteral("Dish0_") + cls.cname ||
                            plate.PlateName == QStringLiteral("Dish1_") + cls.cname)
                    << plate.PlateName.toStdString();
                for (int i = 0; i < plate.Count(); ++i)
                    names.insert(plate.Items(i)->sName);
                colonies += plate.Count();
            }
            EXPECT_EQ(names.size(), 1u) << cls.cname.toStdString();
            EXPECT_EQ(colonies, kPerGroup);
            groups.insert(*names.begin());
            for (const TSample* s : test.GetSampleList()) {
                if (s->sName == *names.begin())
                    EXPECT_EQ(s->ClassN, c);
            }
        }
        EXPECT_EQ(groups.size(), 3u);
        // The unchecked colony is in no cluster.
        const TPlate& second = *test.List(1);
        EXPECT_EQ(second.Items(second.Count() - 1)->ClassN, -1);
        EXPECT_FALSE(m.Saved());
    }

    // A model of one class that is not saved.
    static std::unique_ptr<TClassList> UnsavedModel()
    {
        auto m = std::make_unique<TClassList>();
        m->Add(FixtureClass(QStringLiteral("Rods"), {1}));
        m->SetSaved(false);
        return m;
    }

    ScopedRuntime runtime;
    TScriptedPrompt* prompt = nullptr;
    std::unique_ptr<TPrompt> saved;
};

} // namespace

TEST_F(ModelClustering, KMeansMakesOneClassPerGroup)
{
    auto test = DiscClass();
    test->ClusterPars = {clKMeans, 3, 5, cdCentroid, 7};
    TClassList m;
    m.ClassifierPars.NormalizeColumns = true;
    TTolvChartCore chart;
    TClusterUi silent;
    ASSERT_TRUE(m.Cluster(*test, &chart, silent));
    ExpectOneClassPerGroup(m, *test);
    EXPECT_EQ(m.RawFeatureCount(), static_cast<int>(test->GetSampleList()[0]->FeaturesNew.AsOneVector().size()));
    ASSERT_EQ(chart.Series.Count(), 1);
    EXPECT_EQ(chart.Series[0]->Count(), 256);
    const QString log = ScopedRuntime::LogText();
    EXPECT_LT(log.indexOf(QStringLiteral("Clustering started")), log.indexOf(QStringLiteral("Clustering ended")));
}

TEST_F(ModelClustering, HierarchicalCutsWhereTheDialogSaysAndShowsTheElbow)
{
    auto test = DiscClass();
    test->ClusterPars = {clHierarchical, 0, 0, cdMean, 0};
    TClassList m;
    m.Add(FixtureClass(QStringLiteral("Rods"), {1}));
    m.SetSaved(true);
    TClusterDialogs dialogs;
    int shown = -1;
    WhenShown([&] {
        auto* spin = Child<QSpinBox>(dialogs.CutForm(), "SpinEdit1");
        shown = spin->maximum();
        // Three clusters of 18 colonies remain after 15 merges.
        spin->setValue(14);
        Child<QPushButton>(dialogs.CutForm(), "Ok")->click();
    });
    ASSERT_TRUE(m.Cluster(*test, nullptr, dialogs));
    EXPECT_EQ(shown, 16);
    ExpectOneClassPerGroup(m, *test);
    EXPECT_TRUE(prompt->History.empty());
    const TQuickview* elbow = dialogs.CurveWindow(QStringLiteral("Elbow"));
    ASSERT_NE(elbow, nullptr);
    EXPECT_EQ(elbow->windowTitle(), QStringLiteral("Elbow"));
    ASSERT_EQ(elbow->ChartCore().Series.Count(), 1);
    EXPECT_EQ(elbow->ChartCore().Series[0]->Count(), 17);
}

TEST_F(ModelClustering, RadiusClusteringFindsTheGroupsAndShowsTheCounts)
{
    auto test = DiscClass();
    test->ClusterPars.Clusterer = clRcut;
    TClassList m;
    TClusterDialogs dialogs;
    ASSERT_TRUE(m.Cluster(*test, nullptr, dialogs));
    ExpectOneClassPerGroup(m, *test);
    const TQuickview* counts = dialogs.CurveWindow(QStringLiteral("Clusters by radius"));
    ASSERT_NE(counts, nullptr);
    EXPECT_EQ(counts->ChartCore().Series[0]->Count(), 256);
}

TEST_F(ModelClustering, ExternalClustersAreReadBeforeTheModelIsCleared)
{
    TempDir dir;
    auto test = DiscClass();
    test->ClusterPars.Clusterer = clExternal;
    auto m = UnsavedModel();
    TClusterDialogs dialogs;
    dialogs.ExternalForm().AskExportName = [&] { return dir.file(QStringLiteral("rows.csv")); };
    QByteArray result = "0\n1\nseven\n";
    dialogs.ExternalForm().AskResultName = [&] { return dir.write(QStringLiteral("back.csv"), result); };

    // A bad result: shown, and the model stays as it was.
    prompt->Answers = {mbYes};
    WhenShown([&] { Child<QPushButton>(dialogs.ExternalForm(), "Done")->click(); });
    ASSERT_TRUE(m->Cluster(*test, nullptr, dialogs));
    EXPECT_EQ(ClassNames(*m), QStringList{"Rods"});
    ASSERT_EQ(prompt->History.size(), 2u);
    EXPECT_TRUE(prompt->History[1].text.contains(QStringLiteral("Line 3"))) << prompt->History[1].text.toStdString();

    // The colonies in row order are the groups 0, 1, 2, ... of the test class.
    result.clear();
    for (const TSample* s : test->GetSampleList())
        result += s->sName.mid(1).toLatin1() + '\n';
    prompt->Answers = {mbYes};
    WhenShown([&] { Child<QPushButton>(dialogs.ExternalForm(), "Done")->click(); });
    ASSERT_TRUE(m->Cluster(*test, nullptr, dialogs));
    ExpectOneClassPerGroup(*m, *test);
    EXPECT_EQ(TempDir::read(dir.file(QStringLiteral("rows.csv"))).count('\n'), kGroups * kPerGroup);
}

TEST_F(ModelClustering, OnlyYesGoesOnWithAnUnsavedModel)
{
    auto test = DiscClass();
    test->ClusterPars = {clKMeans, 3, 5, cdCentroid, 7};
    for (int answer : {mbNo, mbCancel}) {
        auto m = UnsavedModel();
        TClusterDialogs dialogs;
        prompt->History.clear();
        prompt->Answers = {answer};
        ASSERT_TRUE(m->Cluster(*test, nullptr, dialogs));
        EXPECT_EQ(ClassNames(*m), QStringList{"Rods"}) << answer;
        ASSERT_EQ(prompt->History.size(), 1u);
        EXPECT_EQ(prompt->History[0].text, QStringLiteral("The Model is not saved. Continue?"));
        EXPECT_EQ(prompt->History[0].type, TMsgType::Warning);
        EXPECT_EQ(test->GetSampleList()[0]->FeaturesNew.Count(), 0) << "nothing was calculated";
    }
    auto m = UnsavedModel();
    TClusterDialogs dialogs;
    prompt->Answers = {mbYes};
    ASSERT_TRUE(m->Cluster(*test, nullptr, dialogs));
    ExpectOneClassPerGroup(*m, *test);
}

TEST_F(ModelClustering, WithoutClustersNoClassIsBuiltAndTheUserIsTold)
{
    auto test = DiscClass();
    TClusterUi silent;
    struct TCase {
        TClusterPars pars;
        const char* text;
    };
    const TCase cases[] = {
        {{clNone, 3, 5, cdCentroid, 7}, "No clustering method"},
        {{clKMeans, 19, 5, cdCentroid, 7}, "K-means could not cluster 18 colonies into 19 clusters"},
        {{clKMeans, 3, 0, cdCentroid, 7}, "with 0 restarts"},
    };
    for (const TCase& c : cases) {
        test->ClusterPars = c.pars;
        auto m = UnsavedModel();
        const TStatus st = m->Cluster(*test, nullptr, silent);
        ASSERT_FALSE(st) << c.text;
        EXPECT_TRUE(st.Error().contains(QString::fromLatin1(c.text))) << st.Error().toStdString();
        EXPECT_EQ(ClassNames(*m), QStringList{"Rods"});
        EXPECT_FALSE(m->Saved());
    }
    // A class of the model is not clustered into it.
    auto m = UnsavedModel();
    EXPECT_FALSE(m->Cluster(*m->List(0), nullptr, silent));
    EXPECT_EQ(ClassNames(*m), QStringList{"Rods"});
}

TEST_F(ModelClustering, OneColonyGivesNoElbowCurve)
{
    auto test = DiscClass(1);
    test->ClusterPars.Clusterer = clHierarchical;
    TClassList m;
    TClusterDialogs dialogs;
    ASSERT_TRUE(m.Cluster(*test, nullptr, dialogs));
    EXPECT_EQ(dialogs.CurveWindow(QStringLiteral("Elbow")), nullptr);
    ASSERT_EQ(ClassNames(m), QStringList{"Cluster_1"});
    EXPECT_EQ(m.List(0)->List(0)->PlateName, QStringLiteral("Dish0_Cluster_1"));
    EXPECT_EQ(m.List(0)->List(0)->Count(), 1);
}

TEST_F(ModelClustering, EmptyClustersLeaveGapsInTheNames)
{
    auto test = DiscClass();
    TClassList m;
    m.Add(FixtureClass(QStringLiteral("Rods"), {1}));
    const std::vector<TSample*> S = test->GetSampleList();
    TIntArray xyc;
    for (const TSample* s : S)
        xyc.push_back(s->sName == QStringLiteral("g1") ? 2 : 0);
    m.CreateClusters(*test, S, xyc, 3);
    EXPECT_EQ(ClassNames(m), (QStringList{"Rods", "Cluster_2", "Cluster_4"}));
    EXPECT_EQ(m.List(2)->Count(), 2);
    EXPECT_EQ(m.List(2)->SelTotal(), kPerGroup);
}
