#pragma once
// The worker splitter: a count of independent items run on a pool of worker
// threads while the caller waits. Items are handed out from one shared
// counter, a chunk at a time, so a slow item holds up only the worker that
// runs it while the others take the rest.
//
//     WorkerPool->RunAndWait(Count, [&](int i) { Process(i); });
//     WorkerPool->RunAndWait(Count, [&](int i) { Process(i); }, Progress);
//     WorkerPool->RunAndWait(Count, [&](int First, int N) { ... }, Progress, 16);
//
// Jobs of one run execute at the same time on several threads: they may only
// write what belongs to their own items.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Percent of the run's items done (0..100).
using TOnProgress = std::function<void(int Percent)>;
// Called with 1 once a run is over.
using TOnTerminate = std::function<void(int)>;

// The worker pool and the task executor start their threads here. The
// system may refuse a thread (std::system_error); tests put a starter that
// refuses in place of the standard one to see that a refusal is survived.
using TThreadStart = std::thread (*)(std::function<void()> Body);
std::thread StartThread(std::function<void()> Body);
// Null: the standard starter. Returns the one replaced.
TThreadStart SetThreadStart(TThreadStart Start);

class TWorkerPool {
public:
    // The job of one item.
    using TItemJob = std::function<void(int Index)>;
    // The job of items First .. First + Count - 1; a long range may poll
    // Stopped() between its items and return early.
    using TRangeJob = std::function<void(int First, int Count)>;

    // Workers: the number of worker threads; 0: one per hardware thread.
    // The threads start with the first run.
    explicit TWorkerPool(int Workers = 0);
    // Ends the workers; no run may be under way.
    ~TWorkerPool();
    TWorkerPool(const TWorkerPool&) = delete;
    TWorkerPool& operator=(const TWorkerPool&) = delete;

    int WorkerCount() const { return fWorkerCount; }

    // Runs Job for every item of 0 .. Count - 1 and returns once all workers
    // are done: true when the run went to its end, false when it was stopped
    // (the items not yet handed out were skipped). Count <= 0 or an empty
    // Job starts nothing. When a job throws, the run stops and the first
    // exception is rethrown here once every worker is idle.
    //   OnProgress: percent done, now and then while the caller waits and
    //     once at the end, on the calling thread;
    //   ChunkSize: items handed to a worker at a time (0 or 1: one);
    //   OnTerminate: called with 1 once the run is over, on the calling thread.
    // A worker thread the system refuses fails the run with Exception
    // ("Cannot start a worker thread: ...") before any item ran; the pool
    // stays usable.
    // Called from inside a run of this pool (a job, or a progress report) the
    // items run in order on the calling thread instead, under the same stop
    // flag. Runs of other threads wait for the pool to be free.
    bool RunAndWait(int Count, const TItemJob& Job, const TOnProgress& OnProgress = {}, int ChunkSize = 0,
                    const TOnTerminate& OnTerminate = {});
    bool RunAndWait(int Count, const TRangeJob& Job, const TOnProgress& OnProgress = {}, int ChunkSize = 0,
                    const TOnTerminate& OnTerminate = {});

    // Asks the run under way to stop (any thread): no further items are
    // handed out. A new run clears the request.
    void Stop() { fStop = true; }
    bool Stopped() const { return fStop.load(); }
    // A run started by RunAndWait is under way.
    bool Busy() const;

private:
    struct TRun;

    struct TRunOptions {
        TOnProgress OnProgress;
        int ChunkSize;
        TOnTerminate OnTerminate;
    };
    bool Run(int Count, const TRangeJob& Job, const TRunOptions& Options);
    bool RunInline(int Count, const TRangeJob& Job, const TRunOptions& Options);
    bool InRun() const;
    void StartWorkers(TRun& run);
    void WaitAllWorkers(TRun& run, const TOnProgress& OnProgress);
    void WorkerLoop();
    void Work(TRun& run);

    const int fWorkerCount;
    std::vector<std::thread> fThreads;

    mutable std::mutex fLock;
    std::condition_variable fWake;  // workers: a run has seats, or quit
    std::condition_variable fOver;  // waiter: the last worker of the run is done
    std::condition_variable fIdle;  // callers: the pool is free again
    TRun* fRun = nullptr;
    int fSeats = 0;  // workers still to join the run
    int fActive = 0; // workers of the run not yet done
    bool fBusy = false;
    bool fQuit = false;
    std::thread::id fWaiter;
    std::atomic<bool> fStop{false};
};

// The program's one pool, from InitializeUMultiThread to FinalizeUMultiThread.
extern std::unique_ptr<TWorkerPool> WorkerPool;
void InitializeUMultiThread();
void FinalizeUMultiThread();
