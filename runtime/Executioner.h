#pragma once
// The task executor: runs one long procedure on a thread of its own while
// the caller waits, showing the task's name and progress and offering Abort
// through its delegate. The task learns of Abort by polling Terminated();
// Abort also stops the worker pool's run.
//
//     const TStatus s = Executor->Execute(QStringLiteral("Feature Extraction"),
//         [&](const TOnProgress& progress) { WorkerPool->RunAndWait(n, job, progress); });
//
// The task's thread reports to the calling thread by queued events, which
// reach the delegate while its window runs an event loop; without one (the
// silent delegate) the caller just waits.
#include "runtime/Result.h"
#include "runtime/UMultiThread.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QObject;
class TExecutor;

// The task; it reports its progress (0..100) through the sink it receives.
using TProcRef = std::function<void(const TOnProgress& Progress)>;

// How the executor shows a running task. The default shows nothing.
class TExecutorUi {
public:
    virtual ~TExecutorUi() = default;
    // On the thread that called Execute, once the task's thread runs;
    // returns when the task has ended. The default waits for it.
    virtual void ShowTask(TExecutor& Executor);
    // On the same thread, from its event loop while ShowTask runs one: the
    // task's latest progress, and its end (Failed: it raised; its message is
    // in the log and in Executor.Error()).
    virtual void TaskProgress(TExecutor& /*Executor*/, int /*Position*/) {}
    virtual void TaskEnded(TExecutor& /*Executor*/, bool /*Failed*/) {}

    static TExecutorUi& Silent();
};

class TExecutor {
public:
    // Pool: the pool whose run Abort stops (may be null).
    explicit TExecutor(TWorkerPool* Pool = nullptr, TExecutorUi& Ui = TExecutorUi::Silent());
    ~TExecutor();
    TExecutor(const TExecutor&) = delete;
    TExecutor& operator=(const TExecutor&) = delete;

    void SetUi(TExecutorUi& Ui) { fUi = &Ui; }
    TExecutorUi& Ui() const { return *fUi; }

    // Runs MainProc on a new thread and shows it until it ends. Fails with
    // "Aborted" when Abort was asked, and with the exception's message when
    // the task raised (the message is logged). When the system refuses the
    // thread nothing runs or is shown and Execute fails with "Cannot start
    // the task's thread: ..." (logged).
    // Called again while a task runs, MainProc runs on the calling thread
    // under the running task's Abort and window: from the task's own thread
    // with its progress sink, from another thread without progress.
    TStatus Execute(const QString& aTaskName, const TProcRef& MainProc);

    // "Abort": stops the pool's run and asks the task to end (any thread).
    void Abort();
    // Abort was asked; the task should return soon.
    bool Terminated() const { return fTerminated.load(); }
    bool WasAborted() const { return fWasAborted.load(); }
    // The last progress the task reported.
    int ProgressCount() const { return fProgressCount.load(); }
    const QString& TaskName() const { return fTaskName; }
    // Whether the task has returned or raised, and what it raised.
    bool Ended() const { return fEnded.load(); }
    QString Error() const;
    // Blocks until the task's thread has ended; on the thread of Execute.
    void WaitForTask();

private:
    class TReceiver;
    void ThreadBody(const TProcRef& MainProc);
    void ReportProgress(int Position);
    void PostToReceiver(bool Ended, bool Failed);
    TStatus RunHere(const QString& aTaskName, const TProcRef& MainProc, const TOnProgress& Progress);
    void SetError(const QString& Text);

    TWorkerPool* fPool;
    TExecutorUi* fUi;
    QString fTaskName;
    std::atomic<bool> fRunning{false};
    std::atomic<bool> fWasAborted{false};
    std::atomic<bool> fTerminated{false};
    std::atomic<int> fProgressCount{0};
    // A progress event is on its way: later reports only update the count.
    std::atomic<bool> fProgressPosted{false};
    std::atomic<bool> fEnded{false};
    mutable std::mutex fErrorLock;
    QString fError;
    // Stores the progress and posts it to the calling thread.
    const TOnProgress fSink;
    std::unique_ptr<QObject> fReceiver;
    std::thread fThread;
};

// The program's executor, from InitializeExecutioner to its finalisation;
// its Abort stops the program's worker pool.
extern std::unique_ptr<TExecutor> Executor;
void InitializeExecutioner(TExecutorUi& Ui = TExecutorUi::Silent());
void FinalizeExecutioner();
