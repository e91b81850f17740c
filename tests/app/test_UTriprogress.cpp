#include "app/QtUiDelegate.h"
#include "app/UTriprogress.h"

#include "runtime/Prompt.h"
#include "support/Widgets.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

namespace {

// Counts what the state asks of its window.
struct TRecordingHost : TTriprogressHost {
    int Events = 0, Disables = 0, Enables = 0, Shows = 0, Hides = 0;
    std::vector<int> Heights;
    std::vector<std::pair<int, int>> Gauges;
    void ProcessEvents() override { ++Events; }
    void DisableOtherWindows() override { ++Disables; }
    void EnableWindows() override { ++Enables; }
    void ShowWindow() override { ++Shows; }
    void HideWindow() override { ++Hides; }
    void HeightChanged(int h) override { Heights.push_back(h); }
    void GaugeChanged(int bar, int v) override { Gauges.emplace_back(bar, v); }
};

// Installs a scripted prompt for one test and puts the old one back.
class TriprogressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto p = std::make_unique<TScriptedPrompt>();
        prompt = p.get();
        saved = SetPrompt(std::move(p));
    }
    void TearDown() override { SetPrompt(std::move(saved)); }

    TScriptedPrompt* prompt = nullptr;
    std::unique_ptr<TPrompt> saved;
};

// ---------------------------------------------------------------- state

TEST(TriprogressPercent, Table)
{
    struct Case {
        int index, count, expected;
    };
    const Case cases[] = {
        {0, 10, 10},   {9, 10, 100}, {100, 0, 100}, {4, 10, 50},  {1, 3, 66},
        {0, 0, 0},     {0, 1, 100},  {37, 0, 37},
        // Outside 0..100 a gauge stays at its limit.
        {150, 0, 100}, {-5, 0, 0},   {20, 10, 100}, {1, -1, 0},
        // Index * 100 would overflow 32 bits.
        {INT_MAX, 1, 100}, {INT_MAX / 50, INT_MAX / 100, 100}, {INT_MIN, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TTriprogressState::Percent(c.index, c.count), c.expected) << c.index << " of " << c.count;
}

TEST(TriprogressState, ProgressSetsOnlyItsBarAndAlwaysPumps)
{
    TRecordingHost host;
    TTriprogressState s(&host);
    s.Progress(1, 0, 10);
    s.Progress(2, 9, 10);
    s.Progress(3, 100, 0);
    EXPECT_EQ(s.Gauge(1), 10);
    EXPECT_EQ(s.Gauge(2), 100);
    EXPECT_EQ(s.Gauge(3), 100);
    s.Progress(4, 1, 1);
    s.Progress(0, 1, 1);
    s.Progress(-1, 1, 1);
    EXPECT_EQ(s.Gauge(1), 10);
    EXPECT_EQ(s.Gauge(2), 100);
    EXPECT_EQ(s.Gauge(3), 100);
    EXPECT_EQ(host.Gauges.size(), 3u);
    EXPECT_EQ(host.Events, 6);
}

TEST(TriprogressState, NestingHeightsAndOneEnableAtTheEnd)
{
    TRecordingHost host;
    TTriprogressState s(&host);
    s.ShowModalish();
    EXPECT_EQ(s.Height(), 114);
    EXPECT_TRUE(s.Visible());
    EXPECT_EQ(host.Disables, 1);
    EXPECT_EQ(host.Shows, 1);
    s.ShowModalish();
    EXPECT_EQ(s.Height(), 165);
    s.ShowModalish();
    EXPECT_EQ(s.Height(), 217);
    s.ShowModalish(); // deeper: no change
    EXPECT_EQ(s.Height(), 217);
    EXPECT_EQ(s.ShownCount(), 4);
    EXPECT_EQ((std::vector<int>{114, 165, 217}), host.Heights);
    EXPECT_EQ(host.Disables, 1);
    EXPECT_EQ(host.Shows, 1);

    for (int i = 0; i < 3; ++i)
        s.HideModalish();
    EXPECT_TRUE(s.Visible());
    EXPECT_EQ(host.Enables, 0);
    EXPECT_EQ(host.Hides, 0);
    s.HideModalish();
    EXPECT_FALSE(s.Visible());
    EXPECT_EQ(host.Enables, 1);
    EXPECT_EQ(host.Hides, 1);

    // Hidden already: the depth stays 0 and nothing else happens.
    s.HideModalish();
    EXPECT_EQ(s.ShownCount(), 0);
    EXPECT_EQ(host.Enables, 1);
    EXPECT_EQ(host.Hides, 1);

    // Shown again from depth 0: one bar again.
    s.ShowModalish();
    EXPECT_EQ(s.Height(), 114);
    EXPECT_EQ(host.Disables, 2);
}

TEST(TriprogressState, AbortIsResetOnlyWhenFirstShown)
{
    TTriprogressState s;
    s.ShowModalish();
    s.Button1Click();
    EXPECT_TRUE(s.Abort);
    // An inner operation still sees the outer Stop.
    s.ShowModalish();
    EXPECT_TRUE(s.Abort);
    // The next report still updates its bar; the caller polls Abort.
    s.Progress(2, 4, 10);
    EXPECT_EQ(s.Gauge(2), 50);
    EXPECT_TRUE(s.Abort);
    s.HideModalish();
    s.HideModalish();
    EXPECT_TRUE(s.Abort); // kept until the next showing
    s.ShowModalish();
    EXPECT_FALSE(s.Abort);
}

TEST(TriprogressState, StopStartsTheTimerAndShowStopsIt)
{
    TTriprogressState s;
    s.ShowModalish();
    s.ShowModalish();
    EXPECT_FALSE(s.TimerRunning());
    s.Button1Click();
    EXPECT_EQ(s.SavedShowCount(), 2);
    EXPECT_TRUE(s.TimerRunning());
    s.ShowModalish();
    EXPECT_FALSE(s.TimerRunning());
}

TEST_F(TriprogressTest, NoQuestionWhenTheDepthChanged)
{
    TRecordingHost host;
    TTriprogressState s(&host);
    s.ShowModalish();
    s.ShowModalish();
    s.Button1Click();
    s.HideModalish(); // the inner operation ended before the timer fired
    s.TimerTimer();
    EXPECT_TRUE(prompt->History.empty());
    EXPECT_TRUE(s.TimerRunning()); // still shown
    EXPECT_EQ(s.ShownCount(), 1);
    EXPECT_EQ(host.Enables, 0);
}

TEST_F(TriprogressTest, KeepWaitingAnswers)
{
    struct Case {
        const char* name;
        int depth;
        int answer;
        int depthAfter;
        bool timerAfter;
        int enables;
    };
    const Case cases[] = {
        {"yes at depth 1", 1, mbYes, 1, true, 0},
        {"yes at depth 3", 3, mbYes, 3, true, 0},
        {"no at depth 2", 2, mbNo, 1, true, 0},
        {"no at depth 1", 1, mbNo, 0, false, 1},
        {"closed box keeps waiting", 1, mbCancel, 1, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompt->History.clear();
        prompt->Answers = {c.answer};
        TRecordingHost host;
        TTriprogressState s(&host);
        for (int i = 0; i < c.depth; ++i)
            s.ShowModalish();
        s.Button1Click();
        s.TimerTimer();
        ASSERT_EQ(prompt->History.size(), 1u);
        EXPECT_EQ(prompt->History[0].type, TMsgType::Confirmation);
        EXPECT_EQ(prompt->History[0].text, QStringLiteral("Keep waiting?"));
        EXPECT_EQ(s.ShownCount(), c.depthAfter);
        EXPECT_EQ(s.Visible(), c.depthAfter > 0);
        EXPECT_EQ(s.TimerRunning(), c.timerAfter);
        EXPECT_EQ(host.Enables, c.enables);
    }
}

TEST_F(TriprogressTest, AskedAgainWhileTheDepthStaysAndNotAfterNo)
{
    TTriprogressState s;
    s.ShowModalish();
    s.ShowModalish();
    s.Button1Click();
    prompt->Answers = {mbYes, mbYes, mbNo};
    s.TimerTimer();
    s.TimerTimer();
    s.TimerTimer(); // No: one level taken away
    EXPECT_EQ(prompt->History.size(), 3u);
    EXPECT_EQ(s.ShownCount(), 1);
    s.TimerTimer(); // the depth differs from the one at Stop now
    EXPECT_EQ(prompt->History.size(), 3u);
    EXPECT_TRUE(s.TimerRunning());
}

TEST_F(TriprogressTest, NoAtDepthOneThenTheOperationEnds)
{
    TRecordingHost host;
    TTriprogressState s(&host);
    s.ShowModalish();
    s.Button1Click();
    prompt->Answers = {mbNo};
    s.TimerTimer();
    EXPECT_FALSE(s.Visible());
    EXPECT_EQ(host.Enables, 1);
    // The running operation leaves later: nothing is enabled twice.
    s.HideModalish();
    EXPECT_EQ(s.ShownCount(), 0);
    EXPECT_EQ(host.Enables, 1);
    EXPECT_EQ(host.Hides, 1);
    // A late tick while hidden asks nothing and stops the timer.
    s.TimerTimer();
    EXPECT_EQ(prompt->History.size(), 1u);
    EXPECT_FALSE(s.TimerRunning());
}

// ---------------------------------------------------------------- window

TEST_F(TriprogressTest, WindowControls)
{
    TTriprogress w;
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Progress"));
    for (const char* name : {"Plate", "Clas_s", "Model"}) {
        auto* bar = w.findChild<QProgressBar*>(QString::fromLatin1(name));
        ASSERT_NE(bar, nullptr) << name;
        EXPECT_EQ(bar->value(), 0);
        EXPECT_EQ(bar->maximum(), 100);
    }
    QStringList labels;
    for (QLabel* l : w.findChildren<QLabel*>())
        if (l->objectName() != QStringLiteral("WaitText"))
            labels << l->text();
    labels.sort();
    // Empty until a statement waits.
    EXPECT_EQ(Child<QLabel>(w, "WaitText")->text(), QString());
    EXPECT_EQ(labels, (QStringList{"Class", "Model", "Plate"}));
    auto* stop = w.findChild<QPushButton*>(QStringLiteral("Button1"));
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->text(), QStringLiteral("Stop"));
    auto* timer = w.findChild<QTimer*>(QStringLiteral("Timer"));
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), 3000);
    EXPECT_FALSE(timer->isActive());
}

TEST_F(TriprogressTest, ClosingWhileShownIsAStop)
{
    TTriprogress w;
    w.ShowModalish();
    EXPECT_FALSE(w.close());
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.Abort());
    w.HideModalish();
    EXPECT_FALSE(w.isVisible());
}

TEST_F(TriprogressTest, WindowShowsOneBarPerDepth)
{
    TTriprogress w;
    auto* plate = w.findChild<QProgressBar*>(QStringLiteral("Plate"));
    auto* clas = w.findChild<QProgressBar*>(QStringLiteral("Clas_s"));
    auto* model = w.findChild<QProgressBar*>(QStringLiteral("Model"));
    const std::vector<std::vector<bool>> shown = {{true, false, false}, {true, true, false}, {true, true, true}};
    int lastHeight = 0;
    for (size_t depth = 0; depth < shown.size(); ++depth) {
        SCOPED_TRACE(depth + 1);
        w.ShowModalish();
        EXPECT_TRUE(w.isVisible());
        EXPECT_EQ(plate->isVisible(), shown[depth][0]);
        EXPECT_EQ(clas->isVisible(), shown[depth][1]);
        EXPECT_EQ(model->isVisible(), shown[depth][2]);
        EXPECT_GT(w.height(), lastHeight);
        lastHeight = w.height();
    }
    w.ShowModalish();
    EXPECT_EQ(w.height(), lastHeight);
    for (int i = 0; i < 4; ++i)
        w.HideModalish();
    EXPECT_FALSE(w.isVisible());
}

TEST_F(TriprogressTest, WindowProgressSetsTheBarAndPumpsEvents)
{
    TTriprogress w;
    w.ShowModalish();
    bool ran = false;
    QMetaObject::invokeMethod(qApp, [&ran] { ran = true; }, Qt::QueuedConnection);
    w.Progress(2, 1, 4);
    EXPECT_TRUE(ran);
    EXPECT_EQ(w.findChild<QProgressBar*>(QStringLiteral("Clas_s"))->value(), 50);
    w.Progress(1, 100, 0);
    EXPECT_EQ(w.findChild<QProgressBar*>(QStringLiteral("Plate"))->value(), 100);
    w.Progress(1, 250, 0); // kept at the limit rather than ignored by the bar
    EXPECT_EQ(w.findChild<QProgressBar*>(QStringLiteral("Plate"))->value(), 100);
    w.Progress(1, 0, 0);
    EXPECT_EQ(w.findChild<QProgressBar*>(QStringLiteral("Plate"))->value(), 0);
    w.HideModalish();
}

TEST_F(TriprogressTest, OtherWindowsDisabledAndExactlyThoseRestored)
{
    QWidget enabled;
    enabled.show();
    QWidget alreadyDisabled;
    alreadyDisabled.setEnabled(false);
    alreadyDisabled.show();
    auto gone = std::make_unique<QWidget>();
    gone->show();

    TTriprogress w;
    w.ShowModalish();
    EXPECT_TRUE(w.isEnabled());
    EXPECT_FALSE(enabled.isEnabled());
    EXPECT_FALSE(alreadyDisabled.isEnabled());
    EXPECT_FALSE(gone->isEnabled());
    w.ShowModalish();
    w.HideModalish();
    EXPECT_FALSE(enabled.isEnabled()); // still one level deep
    gone.reset();                      // closed while the window was shown
    w.HideModalish();
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(enabled.isEnabled());
    EXPECT_FALSE(alreadyDisabled.isEnabled());

    // An extra leave touches nothing.
    enabled.setEnabled(false);
    w.HideModalish();
    EXPECT_FALSE(enabled.isEnabled());
}

TEST_F(TriprogressTest, StopButtonThenNoHidesAndEnables)
{
    QWidget other;
    other.show();
    TTriprogress w;
    w.ShowModalish();
    w.findChild<QPushButton*>(QStringLiteral("Button1"))->click();
    EXPECT_TRUE(w.Abort());
    auto* timer = w.findChild<QTimer*>(QStringLiteral("Timer"));
    EXPECT_TRUE(timer->isActive());

    prompt->Answers = {mbYes};
    w.TimerTimer();
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(timer->isActive());

    prompt->Answers = {mbNo};
    w.TimerTimer();
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(other.isEnabled());
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(prompt->History.size(), 2u);
    w.HideModalish(); // the operation's own leave
    EXPECT_EQ(w.State().ShownCount(), 0);
}

TEST_F(TriprogressTest, TheProgramsDelegateShowsItForWorkWithProgress)
{
    QWidget other;
    other.show();
    {
        TQtUiDelegate ui;
        // Work without progress only shows a busy cursor.
        ui.BeginWork(false);
        EXPECT_TRUE(other.isEnabled());
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        ui.EndWork();
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);

        ui.BeginWork(true);
        EXPECT_EQ(ui.ProgressWindow().parentWidget(), nullptr);
        EXPECT_FALSE(other.isEnabled());
        ui.Progress(1, 4, 10);
        EXPECT_EQ(ui.ProgressWindow().State().Gauge(1), 50);
        EXPECT_FALSE(ui.StopRequested());
        ui.ProgressWindow().Button1Click();
        EXPECT_TRUE(ui.StopRequested());
        // Gone while shown: the other windows come back.
    }
    EXPECT_TRUE(other.isEnabled());
}

// A statement that waits for the server shows the window with what it waits
// for and a Stop that works; the plate bar is busy meanwhile, as nothing is
// done yet. A wait inside shown work keeps its one bar and the window.
TEST_F(TriprogressTest, TheProgramsDelegateShowsAStatementsWaitWithItsStop)
{
    QWidget other;
    other.show();
    TQtUiDelegate ui;
    TTriprogress& w = ui.ProgressWindow();
    auto* plate = Child<QProgressBar>(w, "Plate");
    const QString held = QStringLiteral("Another client holds the data: Waiting for table metadata lock");

    ui.Waiting(held);
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(other.isEnabled());
    EXPECT_EQ(w.WaitingText(), held);
    EXPECT_EQ(plate->maximum(), 0); // busy, not a share done
    EXPECT_TRUE(ui.KeepWaiting());
    Child<QPushButton>(w, "Button1")->click();
    EXPECT_FALSE(ui.KeepWaiting());
    ui.Waiting(QString());
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(other.isEnabled());
    EXPECT_EQ(w.WaitingText(), QString());

    // The next wait is not stopped by the last one's Stop: neither in its
    // first moment, before its window shows, nor after.
    EXPECT_TRUE(ui.KeepWaiting());
    ui.Waiting(held);
    EXPECT_TRUE(ui.KeepWaiting());
    ui.Waiting(QString());

    ui.BeginWork(true);
    ui.Progress(1, 100, 0);
    ui.Waiting(held);
    EXPECT_EQ(w.State().ShownCount(), 1);
    EXPECT_EQ(plate->maximum(), 0);
    ui.Waiting(QString());
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(plate->maximum(), 100);
    EXPECT_EQ(plate->value(), 100);
    ui.EndWork();
    EXPECT_FALSE(w.isVisible());
}

TEST_F(TriprogressTest, ShownAboveTheWindowItWorksForAndReachableThere)
{
    TQtUiDelegate ui;
    // A stay-on-top dialog running modally, as Plate Info does when a scan
    // loads a plate.
    QDialog dialog;
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
    bool ran = false;
    QTimer::singleShot(0, &dialog, [&] {
        ran = true;
        ui.BeginWork(true);
        TTriprogress& w = ui.ProgressWindow();
        EXPECT_TRUE(w.isVisible());
        ASSERT_NE(w.windowHandle(), nullptr);
        EXPECT_EQ(w.windowHandle()->transientParent(), dialog.windowHandle());
        EXPECT_TRUE(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        // The dialog's modality does not block its Stop: a click through the
        // window, as the window system delivers it.
        const QWidget* stop = w.findChild<QPushButton*>(QStringLiteral("Button1"));
        QTest::mouseClick(w.windowHandle(), Qt::LeftButton, {}, stop->mapTo(&w, stop->rect().center()));
        EXPECT_TRUE(ui.StopRequested());
        ui.EndWork();
        dialog.accept();
    });
    ExecAbove(dialog);
    EXPECT_TRUE(ran);

    // For a plain window: above it, not on top of everything.
    QWidget main;
    main.show();
    main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    ui.BeginWork(true);
    EXPECT_EQ(ui.ProgressWindow().windowHandle()->transientParent(), main.windowHandle());
    EXPECT_FALSE(ui.ProgressWindow().windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    ui.EndWork();
}

} // namespace
