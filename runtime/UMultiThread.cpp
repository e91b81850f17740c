/*
 * Splits the indices below Count into chunks that a fixed set of threads works off while the
 * caller waits. Run keeps a TRun on its stack, StartWorkers hands it to the threads, WorkerLoop
 * and Work process it, and WaitAllWorkers returns once the last worker is done. fLock guards the
 * run pointer, the seats and the first error, while chunks are handed out through an atomic index.
 * One run holds the pool at a time; other callers wait on fIdle, and a call from inside a run is
 * carried out by RunInline.
 */
#include "runtime/UMultiThread.h"

#include "runtime/Exception.h"

#include <algorithm>
#include <chrono>
#include <string>

std::unique_ptr<TWorkerPool> WorkerPool;

namespace {

// How often a waiting caller reports progress.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// The pool the current thread works for, if any.
thread_local const TWorkerPool* tWorkerOf = nullptr;

std::thread StandardThreadStart(std::function<void()> Body) { return std::thread(std::move(Body)); }

std::atomic<TThreadStart> gThreadStart{StandardThreadStart};

int Percent(int64_t done, int count)
{
    // An empty run counts as 100. The product needs 64 bits: 30,000,000 of 40,000,000 passes
    // through 3,000,000,000 to give 75.
    return count > 0 ? static_cast<int>(std::clamp<int64_t>(done * 100 / count, 0, 100)) : 100;
}

} // namespace

std::thread StartThread(std::function<void()> Body) { return gThreadStart.load()(std::move(Body)); }

TThreadStart SetThreadStart(TThreadStart Start)
{
    return gThreadStart.exchange(Start ? Start : StandardThreadStart);
}

struct TWorkerPool::TRun {
    TRun(int count, int chunk, const TRangeJob& job) : Count(count), Chunk(chunk), Job(job) {}
    const int Count;
    const int Chunk;
    // A reference, not a copy; it stays valid because Run does not return while a worker still
    // uses it.
    const TRangeJob& Job;
    // 64 bits: workers overshoot Count by up to a chunk each.
    std::atomic<int64_t> Next{0};
    std::atomic<int64_t> Done{0};
    // The first exception of a job or of the progress sink; under fLock.
    std::exception_ptr Error;
};

TWorkerPool::TWorkerPool(int Workers)
    : fWorkerCount(Workers > 0 ? Workers : std::max(1, static_cast<int>(std::thread::hardware_concurrency())))
{
}

TWorkerPool::~TWorkerPool()
{
    {
        std::lock_guard<std::mutex> l(fLock);
        // Set under the lock, so a worker about to sleep cannot miss the wake-up. A worker in a
        // run finishes that first.
        fQuit = true;
    }
    fWake.notify_all();
    for (std::thread& t : fThreads)
        t.join();
}

bool TWorkerPool::Busy() const
{
    std::lock_guard<std::mutex> l(fLock);
    return fBusy;
}

bool TWorkerPool::InRun() const
{
    if (tWorkerOf == this)
        return true;
    std::lock_guard<std::mutex> l(fLock);
    // Recognises the thread that started the run, for example when its progress callback asks for
    // another run.
    return fBusy && fWaiter == std::this_thread::get_id();
}

bool TWorkerPool::RunAndWait(int Count, const TItemJob& Job, const TOnProgress& OnProgress, int ChunkSize,
                             const TOnTerminate& OnTerminate)
{
    const TRunOptions Options{OnProgress, ChunkSize, OnTerminate};
    if (!Job)
        return Run(0, TRangeJob(), Options);
    return Run(
        Count,
        [this, &Job](int First, int N) {
            // Stopped() is asked before each item, so a stop can cut a chunk short; for a range
            // job the pool looks only between chunks.
            for (int i = First; i < First + N && !Stopped(); ++i)
                Job(i);
        },
        Options);
}

bool TWorkerPool::RunAndWait(int Count, const TRangeJob& Job, const TOnProgress& OnProgress, int ChunkSize,
                             const TOnTerminate& OnTerminate)
{
    return Run(Job ? Count : 0, Job, {OnProgress, ChunkSize, OnTerminate});
}

bool TWorkerPool::Run(int Count, const TRangeJob& Job, const TRunOptions& Options)
{
    // The workers may all be busy with the run that asks: waiting for them
    // would never end.
    if (InRun())
        return RunInline(Count, Job, Options);

    TRun run(Count, std::max(1, Options.ChunkSize), Job);
    {
        std::unique_lock<std::mutex> l(fLock);
        fIdle.wait(l, [this] { return !fBusy; });
        fBusy = true;
        fWaiter = std::this_thread::get_id();
    }
    // Reset only after the pool is claimed; any earlier, it would cancel a stop meant for the run
    // still going.
    fStop = false;
    if (Count > 0) {
        try {
            StartWorkers(run);
        } catch (const std::exception& e) {
            // No worker has the run yet: it fails as a whole, the pool is free.
            run.Error = std::make_exception_ptr(Exception(std::string("Cannot start a worker thread: ") + e.what()));
        }
        if (!run.Error)
            WaitAllWorkers(run, Options.OnProgress);
    }
    // Read before the pool is released, because the next run resets fStop.
    const bool ended = !fStop;
    {
        std::lock_guard<std::mutex> l(fLock);
        fBusy = false;
        fWaiter = std::thread::id();
    }
    fIdle.notify_one();
    // The pool is already released here, so the callback may start another run. It is also called
    // after a failed run, before the error is rethrown.
    if (Options.OnTerminate)
        Options.OnTerminate(1);
    if (run.Error)
        std::rethrow_exception(run.Error);
    return ended;
}

bool TWorkerPool::RunInline(int Count, const TRangeJob& Job, const TRunOptions& Options)
{
    const int chunk = std::max(1, Options.ChunkSize);
    int reported = -1;
    // fStop is not reset here: it belongs to the outer run, so stopping that one ends this one
    // too. Count 10 in chunks of 4 gives 4, 4 and 2 items and reports 40, 80 and 100.
    for (int64_t first = 0; first < Count && !fStop; first += chunk) {
        const int n = static_cast<int>(std::min<int64_t>(chunk, Count - first));
        Job(static_cast<int>(first), n);
        const int p = Percent(first + n, Count);
        if (Options.OnProgress && p != reported) {
            reported = p;
            Options.OnProgress(p);
        }
    }
    if (Options.OnTerminate)
        Options.OnTerminate(1);
    return !fStop;
}

void TWorkerPool::StartWorkers(TRun& run)
{
    // Only as many workers as there are chunks; the others sleep on.
    const int64_t chunks = (int64_t{run.Count} + run.Chunk - 1) / run.Chunk;
    // Ten items in chunks of 4 make 3 chunks, so only 3 of 8 workers get a seat.
    const int seats = static_cast<int>(std::min<int64_t>(fWorkerCount, chunks));
    {
        std::lock_guard<std::mutex> l(fLock);
        // Room first: a started thread must never be dropped unjoined.
        fThreads.reserve(static_cast<size_t>(fWorkerCount));
        // Threads are kept between runs. If a start throws, those already running stay asleep and
        // the next run adds the rest.
        while (static_cast<int>(fThreads.size()) < fWorkerCount)
            fThreads.push_back(StartThread([this] { WorkerLoop(); }));
        fRun = &run;
        fSeats = seats;
        // Set to the full number at once, so the caller cannot stop waiting before a late worker
        // has taken its seat.
        fActive = seats;
    }
    fWake.notify_all();
}

void TWorkerPool::WaitAllWorkers(TRun& run, const TOnProgress& OnProgress)
{
    const auto over = [this] { return fActive == 0; };
    int reported = -1;
    std::unique_lock<std::mutex> l(fLock);
    for (;;) {
        if (OnProgress)
            fOver.wait_for(l, kProgressInterval, over);
        else
            fOver.wait(l, over);
        const bool done = over();
        const int p = Percent(run.Done.load(), run.Count);
        if (OnProgress && p != reported && !run.Error) {
            reported = p;
            // The callback runs without the lock, so workers can finish meanwhile.
            l.unlock();
            try {
                OnProgress(p);
            } catch (...) {
                // The run's jobs still use it: stop them before leaving.
                l.lock();
                if (!run.Error)
                    run.Error = std::current_exception();
                fStop = true;
                continue;
            }
            l.lock();
        }
        if (done)
            break;
    }
    fRun = nullptr;
}

void TWorkerPool::WorkerLoop()
{
    tWorkerOf = this;
    std::unique_lock<std::mutex> l(fLock);
    for (;;) {
        fWake.wait(l, [this] { return fQuit || fSeats > 0; });
        if (fQuit)
            return;
        // Seat and run pointer are taken under one lock, and the run stays valid until this worker
        // lowers fActive.
        --fSeats;
        TRun& run = *fRun;
        l.unlock();
        Work(run);
        l.lock();
        // The run must not be touched after this: at 0 the caller may return and its TRun is gone.
        if (--fActive == 0)
            fOver.notify_all();
    }
}

void TWorkerPool::Work(TRun& run)
{
    while (!fStop) {
        // Gives each chunk to one worker: with Count 10 and Chunk 4 the starts are 0, 4 and 8, and
        // a worker that draws 12 leaves.
        const int64_t first = run.Next.fetch_add(run.Chunk);
        if (first >= run.Count)
            return;
        const int n = static_cast<int>(std::min<int64_t>(run.Chunk, run.Count - first));
        try {
            run.Job(static_cast<int>(first), n);
        } catch (...) {
            std::lock_guard<std::mutex> l(fLock);
            if (!run.Error)
                run.Error = std::current_exception();
            // Other workers complete the chunk they are in and then leave their loops.
            fStop = true;
            return;
        }
        run.Done += n;
    }
}

void InitializeUMultiThread() { WorkerPool = std::make_unique<TWorkerPool>(); }

void FinalizeUMultiThread() { WorkerPool.reset(); }
