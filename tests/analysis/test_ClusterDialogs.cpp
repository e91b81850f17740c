#include "analysis/ClusterForm.h"
#include "analysis/ClusterFormLogic.h"
#include "analysis/ExternalCluster.h"
#include "ClusterFixtures.h"
#include "runtime/NumberText.h"
#include "runtime/Prompt.h"
#include "support/TempDir.h"
#include "support/Widgets.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

namespace {
// Runs act once the dialog's modal loop has started.
void WhenShown(const std::function<void()>& act) { QTimer::singleShot(0, act); }

QStringList GridTexts(const QTableWidget& grid)
{
    QStringList texts;
    for (int r = 0; r < grid.rowCount(); ++r)
        for (int c = 0; c < grid.columnCount(); ++c)
            if (const QTableWidgetItem* item = grid.item(r, c))
                texts << item->text();
    return texts;
}

class ScriptedPrompt : public ::testing::Test {
protected:
    void SetUp() override { saved = SetPrompt(std::unique_ptr<TPrompt>(prompt = new TScriptedPrompt)); }
    void TearDown() override { SetPrompt(std::move(saved)); }
    TScriptedPrompt* prompt = nullptr;
    std::unique_ptr<TPrompt> saved;
};
} // namespace

TEST(ClusterForm, ShowsTheCutsOfTheSpinEditOnTheGrid)
{
    THgCluster hg;
    hg.HGCluster(ThreeGroups());
    TClusterForm form;
    form.Prepare(hg);
    auto* spin = Child<QSpinBox>(form, "SpinEdit1");
    auto* grid = Child<QTableWidget>(form, "DrawGrid1");
    EXPECT_EQ(form.windowTitle(), QStringLiteral("ClusterForm"));
    EXPECT_EQ(spin->minimum(), 0);
    EXPECT_EQ(spin->maximum(), 16);
    EXPECT_EQ(spin->value(), hg.CutStep);
    EXPECT_EQ(GridTexts(*grid), (QStringList{QStringLiteral("0\n6"), QStringLiteral("1\n6"), QStringLiteral("2\n6")}));

    spin->setValue(16);
    EXPECT_EQ(GridTexts(*grid), QStringList{QStringLiteral("0\n18")});
    spin->setValue(0);
    EXPECT_EQ(GridTexts(*grid).size(), 17);

    Child<QScrollBar>(form, "ScrollBar1")->setValue(100);
    EXPECT_EQ(grid->columnWidth(0), 100);
    EXPECT_EQ(grid->rowHeight(0), 100);
    EXPECT_EQ(grid->columnCount(), std::max(1, grid->viewport()->width() / 100));

    spin->setValue(16);
    Child<QCheckBox>(form, "ShowD")->setChecked(true);
    const QStringList shown = GridTexts(*grid);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].split(QLatin1Char('\n')).size(), 3);
}

TEST(ClusterForm, OkGivesTheStepShownAndCancelNothing)
{
    THgCluster hg;
    hg.HGCluster(ThreeGroups());
    TClusterForm form;
    WhenShown([&] {
        Child<QSpinBox>(form, "SpinEdit1")->setValue(15);
        Child<QPushButton>(form, "Ok")->click();
    });
    int step = -7;
    EXPECT_TRUE(ClusterFormExecute(form, hg, step));
    EXPECT_EQ(step, 15);

    WhenShown([&] {
        Child<QSpinBox>(form, "SpinEdit1")->setValue(3);
        Child<QPushButton>(form, "Cancel")->click();
    });
    EXPECT_FALSE(ClusterFormExecute(form, hg, step));
    EXPECT_EQ(step, 15);

    // One row: no merge to cut, and no dialog.
    THgCluster single;
    single.HGCluster({{1, 2}});
    EXPECT_FALSE(form.Execute(single));
}

// The grid at the moment it is first seen: the dialog runs as its caller
// runs it, and nothing resizes it before the look.
TEST(ClusterForm, LaysTheCellsOutForTheWidthItIsShownAt)
{
    THgCluster hg;
    hg.HGCluster(ThreeGroups());
    hg.CutStep = 0; // 17 clusters
    TClusterForm form;
    auto* grid = Child<QTableWidget>(form, "DrawGrid1");
    int width = 0, columns = 0, rows = 0;
    QStringList firstRow;
    WhenShown([&] {
        width = grid->viewport()->width();
        columns = grid->columnCount();
        rows = grid->rowCount();
        for (int c = 0; c < columns; ++c)
            if (const QTableWidgetItem* item = grid->item(0, c))
                firstRow << item->text();
        Child<QPushButton>(form, "Cancel")->click();
    });
    int step = -1;
    ASSERT_FALSE(ClusterFormExecute(form, hg, step));
    const int cell = TClusterFormLogic::kDefaultCell;
    ASSERT_GT(width, 2 * cell);
    EXPECT_EQ(columns, width / cell);
    EXPECT_EQ(rows, (17 + columns - 1) / columns);
    EXPECT_EQ(firstRow.size(), std::min(17, width / cell));

    // Shown again in a narrower window (as narrow as its buttons allow): fewer
    // cells a row.
    const int wide = columns;
    form.resize(3 * cell, 300);
    WhenShown([&] {
        width = grid->viewport()->width();
        columns = grid->columnCount();
        Child<QPushButton>(form, "Cancel")->click();
    });
    ASSERT_FALSE(ClusterFormExecute(form, hg, step));
    EXPECT_EQ(columns, std::max(1, width / cell));
    EXPECT_LT(columns, wide);
}

// With "ShowD" a cell's last line is the merge distance, short enough for
// the default cell: a full-precision number breaks at its decimal point.
TEST(ClusterForm, ShowDPrintsTheDistanceShortEnoughForItsCell)
{
    THgCluster hg;
    TDoubleMatrix rows = ThreeGroups();
    rows.push_back({3.5008012345678, 200}); // far from the groups: a long distance
    hg.HGCluster(rows);
    hg.CutStep = hg.StepCount() - 2;
    TClusterForm form;
    Child<QCheckBox>(form, "ShowD")->setChecked(true);
    auto* grid = Child<QTableWidget>(form, "DrawGrid1");
    QStringList texts;
    int widest = 0;
    WhenShown([&] {
        texts = GridTexts(*grid);
        const QFontMetrics fm(grid->font());
        for (const QString& text : texts)
            for (const QString& line : text.split(QLatin1Char('\n')))
                widest = std::max(widest, fm.horizontalAdvance(line));
        Child<QPushButton>(form, "Cancel")->click();
    });
    int step = -1;
    ASSERT_FALSE(ClusterFormExecute(form, hg, step));
    ASSERT_EQ(texts.size(), 2);
    for (const QString& text : texts)
        EXPECT_EQ(text.split(QLatin1Char('\n')).size(), 3) << text.toStdString();
    // Room for the cell's margins.
    EXPECT_LE(widest, TClusterFormLogic::kDefaultCell - 8) << texts.join(QLatin1Char('|')).toStdString();
}

// The distance with four significant digits in the user's number text.
TEST(ClusterFormLogic, DistanceTextHasFourSignificantDigits)
{
    const std::tuple<double, const char*> cases[] = {
        {3.5008012345678, "3.501"},  {98.24959945, "98.25"},       {123456.7, "123500"}, {0.000123456, "0.0001235"},
        {1.23456e-7, "1.235E-7"},    {2, "2"},                     {0.1, "0.1"},         {9999.6, "10000"},
        {1234.5, "1234"}, // half to even
    };
    const QChar separator = TFormatSettings::User().DecimalSeparator;
    for (const auto& [distance, expected] : cases) {
        // Two rows that far apart merge once, at exactly that distance.
        THgCluster hg;
        hg.HGCluster({{0}, {distance}});
        TClusterFormLogic logic(hg);
        logic.ShowD = true;
        logic.SetStep(0);
        ASSERT_EQ(logic.ClusterCount(), 1);
        const QStringList lines = logic.CellText(0).split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), 3);
        EXPECT_EQ(lines[2].toStdString(), QString::fromLatin1(expected).replace(QLatin1Char('.'), separator).toStdString())
            << distance;
    }
}

using ExternalClusterDialog = ScriptedPrompt;

TEST_F(ExternalClusterDialog, ExportsWaitsAndReadsTheResult)
{
    TempDir dir;
    const QString out = dir.file(QStringLiteral("rows.csv"));
    TExternalCluster form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("External Cluster"));
    form.AskExportName = [&] { return out; };
    form.AskResultName = [&] { return dir.write(QStringLiteral("back.csv"), "1\n0\n1\n"); };
    QByteArray seen;
    WhenShown([&] {
        seen = TempDir::read(out);
        Child<QPushButton>(form, "Done")->click();
    });
    TIntArray xyc;
    int kn = 0;
    EXPECT_TRUE(ExternalClusterExecute(form, {{1.5}, {2}, {3}, {4}}, xyc, kn));
    EXPECT_EQ(seen, QByteArray("1.5\r\n2\r\n3\r\n4\r\n"));
    EXPECT_EQ(xyc, (TIntArray{1, 0, 1, 0}));
    EXPECT_EQ(kn, 2);
    EXPECT_TRUE(prompt->History.empty());
}

TEST_F(ExternalClusterDialog, CancelsAndBadFilesGiveNoClusters)
{
    TempDir dir;
    const TDoubleMatrix rows{{1}, {2}};
    TExternalCluster form;
    TIntArray xyc{5, 5};
    int kn = 9;

    form.AskExportName = [] { return QString(); };
    EXPECT_FALSE(ExternalClusterExecute(form, rows, xyc, kn));
    EXPECT_EQ(xyc, (TIntArray{0, 0}));
    EXPECT_EQ(kn, 0);

    form.AskExportName = [&] { return dir.file(QStringLiteral("rows.csv")); };
    bool asked = false;
    form.AskResultName = [&] {
        asked = true;
        return dir.write(QStringLiteral("back.csv"), "0\n1\n");
    };
    WhenShown([&] { Child<QPushButton>(form, "Cancel")->click(); });
    EXPECT_FALSE(ExternalClusterExecute(form, rows, xyc, kn));
    EXPECT_FALSE(asked);

    form.AskResultName = [&] { return dir.write(QStringLiteral("back.csv"), "0\nseven\n"); };
    WhenShown([&] { Child<QPushButton>(form, "Done")->click(); });
    EXPECT_FALSE(ExternalClusterExecute(form, rows, xyc, kn));
    EXPECT_EQ(kn, 0);
    ASSERT_EQ(prompt->History.size(), 1u);
    EXPECT_TRUE(prompt->History[0].text.contains(QStringLiteral("Line 2"))) << prompt->History[0].text.toStdString();

    form.AskExportName = [&] { return dir.file(QStringLiteral("no/folder/rows.csv")); };
    EXPECT_FALSE(ExternalClusterExecute(form, rows, xyc, kn));
    EXPECT_EQ(prompt->History.size(), 2u);
}
