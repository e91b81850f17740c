#include "ThreadRefusal.h"
#include "runtime/ErrorMessages.h"
#include "runtime/Exception.h"
#include "runtime/Executioner.h"
#include "support/ScopedRuntime.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>
#include <vector>

namespace {

// Records the executor's events as a window would see them: ShowTask runs an
// event loop until the task's end arrives. Before that it may act (Abort).
class TRecordingUi : public TExecutorUi {
public:
    std::function<void(TExecutor&)> OnShow;
    std::vector<int> Progress;
    std::vector<bool> Ended;
    std::vector<std::thread::id> Threads;
    bool ProgressAfterEnd = false;

    void ShowTask(TExecutor& e) override
    {
        Threads.push_back(std::this_thread::get_id());
        if (OnShow)
            OnShow(e);
        if (Ended.empty())
            fLoop.exec();
    }
    void TaskProgress(TExecutor&, int p) override
    {
        Threads.push_back(std::this_thread::get_id());
        ProgressAfterEnd |= !Ended.empty();
        Progress.push_back(p);
    }
    void TaskEnded(TExecutor&, bool failed) override
    {
        Threads.push_back(std::this_thread::get_id());
        Ended.push_back(failed);
        fLoop.quit();
    }

private:
    QEventLoop fLoop;
};

// Waits without an event loop and counts events that arrive anyway.
class TCountingSilentUi : public TExecutorUi {
public:
    int Events = 0;
    void TaskProgress(TExecutor&, int) override { ++Events; }
    void TaskEnded(TExecutor&, bool) override { ++Events; }
};

class ExecutorTest : public ::testing::Test {
protected:
    ScopedRuntime rt;
};

} // namespace

TEST_F(ExecutorTest, SilentlyRunsTheTaskOnAThreadOfItsOwn)
{
    TExecutor ex;
    std::thread::id taskThread;
    int sum = 0;
    const TStatus s = ex.Execute(QStringLiteral("Sum"), [&](const TOnProgress& progress) {
        taskThread = std::this_thread::get_id();
        for (int i = 1; i <= 10; ++i) {
            sum += i;
            progress(i * 10);
        }
    });
    EXPECT_TRUE(s.Ok()) << s.Error().toStdString();
    EXPECT_EQ(sum, 55);
    EXPECT_NE(taskThread, std::this_thread::get_id());
    EXPECT_EQ(ex.TaskName(), QStringLiteral("Sum"));
    EXPECT_EQ(ex.ProgressCount(), 100);
    EXPECT_TRUE(ex.Ended());
    EXPECT_FALSE(ex.WasAborted());
}

TEST_F(ExecutorTest, EventsReachTheDelegateOnTheCallingThreadInOrder)
{
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails);
        TRecordingUi ui;
        TExecutor ex(nullptr, ui);
        const TStatus s = ex.Execute(QStringLiteral("Count"), [&](const TOnProgress& progress) {
            for (int p : {10, 40, 70})
                progress(p);
            if (fails)
                throw Exception("count failed");
        });
        EXPECT_EQ(s.Ok(), !fails);
        ASSERT_EQ(ui.Ended, std::vector<bool>{fails});
        // Reports may be merged while one is on its way; the last one arrives.
        ASSERT_FALSE(ui.Progress.empty());
        EXPECT_EQ(ui.Progress.back(), 70);
        EXPECT_FALSE(ui.ProgressAfterEnd);
        for (const std::thread::id& t : ui.Threads)
            EXPECT_EQ(t, std::this_thread::get_id());
    }
}

TEST_F(ExecutorTest, ATaskThatRaisesFailsWithItsMessageWhichIsLogged)
{
    TExecutor ex;
    const TStatus s = ex.Execute(QStringLiteral("Feature Extraction"),
                                 [](const TOnProgress&) { throw Exception("no image"); });
    EXPECT_FALSE(s.Ok());
    EXPECT_EQ(s.Error(), QStringLiteral("no image"));
    EXPECT_EQ(ex.Error(), QStringLiteral("no image"));
    EXPECT_TRUE(ErrorQueue->GetText().contains(QStringLiteral("ERROR: Feature Extraction: no image")));
    Syslog->Flush();
    EXPECT_TRUE(ScopedRuntime::LogText().contains(QStringLiteral("ERROR: Feature Extraction: no image")));

    // Not a std::exception: still a failure with a text.
    const TStatus other = ex.Execute(QStringLiteral("Other"), [](const TOnProgress&) { throw 42; });
    EXPECT_FALSE(other.Ok());
    EXPECT_EQ(other.Error(), QStringLiteral("Unknown error"));

    // The next task starts clean.
    EXPECT_TRUE(ex.Execute(QStringLiteral("Fine"), [](const TOnProgress&) {}).Ok());
    EXPECT_TRUE(ex.Error().isEmpty());
}

TEST_F(ExecutorTest, ARefusedTaskThreadFailsThatTaskOnly)
{
    TRecordingUi ui;
    TExecutor ex(nullptr, ui);
    bool ran = false;
    TStatus refused;
    {
        const TThreadRefusal refusal;
        try {
            refused = ex.Execute(QStringLiteral("Feature Extraction"), [&](const TOnProgress&) { ran = true; });
        } catch (const std::exception& e) {
            ADD_FAILURE() << "Execute raised: " << e.what();
        }
        EXPECT_TRUE(refusal.Refused());
    }
    const QString message = QStringLiteral("Cannot start the task's thread: Resource temporarily unavailable");
    EXPECT_FALSE(refused.Ok());
    EXPECT_EQ(refused.Error(), message);
    EXPECT_FALSE(ran);
    // Nothing was shown: there is no task to show or to abort.
    EXPECT_TRUE(ui.Threads.empty());
    EXPECT_TRUE(ErrorQueue->GetText().contains(QStringLiteral("ERROR: Feature Extraction: ") + message));

    // The next task runs on its own thread, shown with its Abort, not on
    // the caller's thread (the window's, in the program).
    std::thread::id taskThread;
    const TStatus next = ex.Execute(QStringLiteral("Next"), [&](const TOnProgress& p) {
        taskThread = std::this_thread::get_id();
        p(50);
    });
    EXPECT_TRUE(next.Ok()) << next.Error().toStdString();
    EXPECT_NE(taskThread, std::this_thread::get_id());
    EXPECT_EQ(ui.Ended, std::vector<bool>{false});
    EXPECT_TRUE(ex.Error().isEmpty());
}

TEST_F(ExecutorTest, AbortEndsThePoolsRunAndExecuteFails)
{
    TWorkerPool pool(4);
    TRecordingUi ui;
    TExecutor ex(&pool, ui);
    std::promise<void> started;
    ui.OnShow = [&](TExecutor& e) {
        started.get_future().wait();
        e.Abort();
    };
    std::atomic<int> items{0};
    bool runEnded = true;
    bool sawTerminated = false;
    const TStatus s = ex.Execute(QStringLiteral("Long"), [&](const TOnProgress& progress) {
        runEnded = pool.RunAndWait(
            100000,
            [&](int i) {
                // Every worker holds its first item until the pool stops.
                ++items;
                if (i == 0)
                    started.set_value();
                while (!pool.Stopped())
                    std::this_thread::yield();
            },
            progress);
        sawTerminated = ex.Terminated();
    });
    EXPECT_FALSE(s.Ok());
    EXPECT_EQ(s.Error(), QStringLiteral("Aborted"));
    EXPECT_TRUE(ex.WasAborted());
    EXPECT_FALSE(runEnded);
    EXPECT_TRUE(sawTerminated);
    EXPECT_LE(items.load(), pool.WorkerCount());
    EXPECT_EQ(ui.Ended, std::vector<bool>{false});

    // The next task is not aborted.
    ui.OnShow = nullptr;
    ui.Ended.clear();
    EXPECT_TRUE(ex.Execute(QStringLiteral("Short"), [](const TOnProgress&) {}).Ok());
    EXPECT_FALSE(ex.WasAborted());
    EXPECT_FALSE(ex.Terminated());
}

TEST_F(ExecutorTest, AnExecuteFromInsideTheTaskRunsThereUnderTheSameAbort)
{
    TRecordingUi ui;
    TExecutor ex(nullptr, ui);
    std::thread::id outerThread, innerThread;
    TStatus inner, failing;
    const TStatus outer = ex.Execute(QStringLiteral("Outer"), [&](const TOnProgress& progress) {
        outerThread = std::this_thread::get_id();
        progress(10);
        inner = ex.Execute(QStringLiteral("Inner"), [&](const TOnProgress& p) {
            innerThread = std::this_thread::get_id();
            p(60);
        });
        failing = ex.Execute(QStringLiteral("Inner"), [](const TOnProgress&) { throw Exception("inner failed"); });
    });
    EXPECT_TRUE(outer.Ok());
    EXPECT_TRUE(inner.Ok());
    EXPECT_EQ(innerThread, outerThread);
    EXPECT_EQ(failing.Error(), QStringLiteral("inner failed"));
    // One window: one showing, one end; the inner progress went to it.
    EXPECT_EQ(ui.Ended, std::vector<bool>{false});
    ASSERT_FALSE(ui.Progress.empty());
    EXPECT_EQ(ui.Progress.back(), 60);
    EXPECT_EQ(ex.TaskName(), QStringLiteral("Outer"));
}

TEST_F(ExecutorTest, EventsLeftWhenExecuteReturnsAreDropped)
{
    // A delegate without an event loop leaves the task's events queued; they
    // must not reach it after Execute returned.
    TCountingSilentUi ui;
    TExecutor ex(nullptr, ui);
    EXPECT_TRUE(ex.Execute(QStringLiteral("Quiet"), [](const TOnProgress& p) { p(50); }).Ok());
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(ui.Events, 0);
}

TEST_F(ExecutorTest, TheProgramsExecutorStopsTheProgramsPool)
{
    InitializeUMultiThread();
    InitializeExecutioner();
    ASSERT_TRUE(Executor);
    EXPECT_EQ(&Executor->Ui(), &TExecutorUi::Silent());
    Executor->Abort();
    EXPECT_TRUE(WorkerPool->Stopped());
    std::atomic<int> n{0};
    EXPECT_TRUE(Executor
                    ->Execute(QStringLiteral("Pool"),
                              [&](const TOnProgress& p) {
                                  WorkerPool->RunAndWait(100, [&](int) { ++n; }, p);
                              })
                    .Ok());
    EXPECT_EQ(n.load(), 100);
    EXPECT_EQ(Executor->ProgressCount(), 100);
    FinalizeExecutioner();
    FinalizeUMultiThread();
    EXPECT_FALSE(Executor);
}
