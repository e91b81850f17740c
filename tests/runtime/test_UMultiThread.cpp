/*
 * Exercises TWorkerPool, which spreads item indexes or (first, count) ranges over worker threads
 * while the caller waits in RunAndWait(). Jobs run on the workers, so what they share is atomic or
 * locked, except where a single worker makes plain data enough. Progress and the terminate
 * callback come back on the calling thread. The recurring checks are that each index runs exactly
 * once, that a stopped run returns false and a failed one throws, and that the pool is free for
 * another run afterwards.
 */
#include "ThreadRefusal.h"
#include "runtime/Exception.h"
#include "runtime/UMultiThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace {

using TRange = std::pair<int, int>;

// Ranges the pool handed out, from any worker.
struct TRangeLog {
    std::mutex lock;
    std::vector<TRange> ranges;
    void Add(int first, int count)
    {
        std::lock_guard<std::mutex> l(lock);
        ranges.emplace_back(first, count);
    }
    // Workers add their ranges in no fixed order, so tests compare a copy sorted by first index.
    std::vector<TRange> Sorted()
    {
        std::lock_guard<std::mutex> l(lock);
        std::vector<TRange> r = ranges;
        std::sort(r.begin(), r.end());
        return r;
    }
};

// A deadlock fails the test after this long instead of hanging it.
constexpr auto kDeadlockGuard = std::chrono::seconds(60);

} // namespace

TEST(WorkerPool, EveryIndexOnceForCountsAroundTheWorkerCount)
{
    for (const int workers : {1, 4}) {
        TWorkerPool pool(workers);
        EXPECT_EQ(pool.WorkerCount(), workers);
        for (const int count : {1, 2, 3, 4, 5, 10, 97, 1000}) {
            // 0 leaves the chunk size to the pool, and 2000 is larger than every count, so one
            // range must then cover everything.
            for (const int chunk : {0, 1, 3, 4, 5, 2000}) {
                SCOPED_TRACE(testing::Message() << workers << " workers, count " << count << ", chunk " << chunk);
                // The vector gets its full size at once because atomics can be neither copied nor
                // moved, which rules out growing it.
                std::vector<std::atomic<int>> items(static_cast<size_t>(count));
                EXPECT_TRUE(pool.RunAndWait(count, [&](int i) { ++items[static_cast<size_t>(i)]; }, {}, chunk));
                for (int i = 0; i < count; ++i)
                    ASSERT_EQ(items[static_cast<size_t>(i)].load(), 1) << "item " << i;

                // The range form: consecutive ranges of the chunk size cover the count.
                TRangeLog log;
                EXPECT_TRUE(pool.RunAndWait(count, [&](int first, int n) { log.Add(first, n); }, {}, chunk));
                // Chunk 0 is expected to hand out single indexes, just as chunk 1 does.
                const int size = std::max(1, chunk);
                int next = 0;
                for (const TRange& r : log.Sorted()) {
                    // `next` is where the following range has to begin, so a gap, an overlap or a
                    // repeat fails here. With count 5 and chunk 3 the ranges are (0, 3) and (3,
                    // 2), and `next` goes 0, 3, 5.
                    ASSERT_EQ(r.first, next);
                    ASSERT_EQ(r.second, std::min(size, count - next));
                    next += r.second;
                }
                EXPECT_EQ(next, count);
                EXPECT_FALSE(pool.Busy());
            }
        }
    }
}

TEST(WorkerPool, ChunksOfTheGivenSizeAndMoreChunksThanWorkers)
{
    TWorkerPool pool(4);
    const struct {
        int count, chunk;
        std::vector<TRange> ranges;
    } cases[] = {
        {10, 4, {{0, 4}, {4, 4}, {8, 2}}},
        {10, 5, {{0, 5}, {5, 5}}},
        {2, 0, {{0, 1}, {1, 1}}},
        // Nine chunks on four workers: none is dropped.
        {17, 2, {{0, 2}, {2, 2}, {4, 2}, {6, 2}, {8, 2}, {10, 2}, {12, 2}, {14, 2}, {16, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.count << ", chunk " << c.chunk);
        TRangeLog log;
        pool.RunAndWait(c.count, [&](int first, int n) { log.Add(first, n); }, {}, c.chunk);
        EXPECT_EQ(log.Sorted(), c.ranges);
    }
}

TEST(WorkerPool, ASlowItemDoesNotHoldUpTheOthers)
{
    // Item 0 ends only after every other item: with ranges fixed in advance
    // its worker's next item would wait behind it for ever.
    TWorkerPool pool(4);
    const int count = 10;
    std::mutex lock;
    std::condition_variable cv;
    int others = 0;
    bool waited = false;
    pool.RunAndWait(count, [&](int i) {
        std::unique_lock<std::mutex> l(lock);
        if (i == 0) {
            // The wait releases `lock`, so the other three workers can get through items 1 to 9.
            // On a timeout the predicate is still false, and so is `waited`.
            waited = cv.wait_for(l, kDeadlockGuard, [&] { return others == count - 1; });
        } else {
            ++others;
            cv.notify_all();
        }
    });
    EXPECT_TRUE(waited);
    EXPECT_EQ(others, count - 1);
}

TEST(WorkerPool, NothingToDoReturnsAtOnce)
{
    TWorkerPool pool(4);
    int calls = 0;
    std::vector<int> terminated;
    const TOnTerminate onTerminate = [&](int v) { terminated.push_back(v); };
    EXPECT_TRUE(pool.RunAndWait(0, [&](int) { ++calls; }, {}, 0, onTerminate));
    EXPECT_TRUE(pool.RunAndWait(-3, [&](int) { ++calls; }, {}, 0, onTerminate));
    // An empty function, in the item form or the range form, counts as nothing to do even though
    // the count is 5.
    EXPECT_TRUE(pool.RunAndWait(5, TWorkerPool::TItemJob(), {}, 0, onTerminate));
    EXPECT_TRUE(pool.RunAndWait(5, TWorkerPool::TRangeJob(), {}, 0, onTerminate));
    EXPECT_EQ(calls, 0);
    // The terminate callback still comes once for each of the four runs, with the same value 1
    // that a completed run reports.
    EXPECT_EQ(terminated, (std::vector<int>{1, 1, 1, 1}));
    EXPECT_FALSE(pool.Busy());
}

TEST(WorkerPool, AJobsExceptionReachesTheCallerAndThePoolGoesOn)
{
    TWorkerPool pool(4);
    // Chunk 0 throws in a range of one item. With 7, item 500 is the fourth of the range 497 to
    // 503, so the throw comes in the middle of a range.
    for (const int chunk : {0, 7}) {
        SCOPED_TRACE(chunk);
        std::atomic<int> ran{0};
        int terminated = 0;
        try {
            pool.RunAndWait(
                1000,
                [&](int i) {
                    ++ran;
                    if (i == 500)
                        throw Exception("bad item");
                },
                {}, chunk, [&](int) { ++terminated; });
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            // The exception was thrown on a worker and must arrive on the calling thread with its
            // type and text intact.
            EXPECT_STREQ(e.what(), "bad item");
        }
        EXPECT_EQ(terminated, 1);
        // The stop state outlasts the failed run; the next run clears it.
        EXPECT_TRUE(pool.Stopped());
        EXPECT_FALSE(pool.Busy());

        // The next run starts afresh and does everything.
        std::atomic<int> all{0};
        EXPECT_TRUE(pool.RunAndWait(1000, [&](int) { ++all; }));
        EXPECT_EQ(all.load(), 1000);
    }
    // Every worker throwing at once: one exception, no crash.
    EXPECT_THROW(pool.RunAndWait(100, [](int, int) { throw Exception("all"); }), Exception);
}

TEST(WorkerPool, ARefusedWorkerThreadFailsThatRunAndThePoolGoesOn)
{
    // The first thread, or one after some workers were started.
    for (const int skip : {0, 2}) {
        SCOPED_TRACE(skip);
        TWorkerPool pool(4);
        std::atomic<int> ran{0};
        int terminated = 0;
        {
            // The inner block limits how long threads are refused, so the runs after it can start
            // their workers.
            const TThreadRefusal refusal(skip);
            try {
                pool.RunAndWait(100, [&](int) { ++ran; }, {}, 0, [&](int) { ++terminated; });
                ADD_FAILURE() << "no exception";
            } catch (const Exception& e) {
                EXPECT_STREQ(e.what(), "Cannot start a worker thread: Resource temporarily unavailable");
            } catch (const std::exception& e) {
                // std::thread throws std::system_error when no thread can be started; it would end
                // up here if the pool passed it on unchanged.
                ADD_FAILURE() << "not the pool's message: " << e.what();
            }
            EXPECT_TRUE(refusal.Refused());
        }
        // With skip 2 some workers had already started, yet no item ran: nothing may be handed out
        // before every worker is there.
        EXPECT_EQ(ran.load(), 0);
        EXPECT_EQ(terminated, 1);
        // Still marked busy, every later run would wait for ever.
        ASSERT_FALSE(pool.Busy());

        // Runs from this thread and from another one do everything.
        std::atomic<int> all{0};
        EXPECT_TRUE(pool.RunAndWait(100, [&](int) { ++all; }));
        bool otherEnded = false;
        // A second thread has to wait its turn, so it would hang here if the failed run had not
        // given the pool back.
        std::thread other([&] { otherEnded = pool.RunAndWait(100, [&](int) { ++all; }); });
        other.join();
        EXPECT_TRUE(otherEnded);
        EXPECT_EQ(all.load(), 200);
        EXPECT_FALSE(pool.Busy());
    }
}

TEST(WorkerPool, AFailingProgressSinkStopsTheRunAndReachesTheCaller)
{
    TWorkerPool pool(2);
    std::atomic<int> ran{0};
    // The last report (100) always comes, so the sink fails at the latest then.
    const TOnProgress sink = [](int p) {
        if (p == 100)
            throw Exception("sink");
    };
    EXPECT_THROW(pool.RunAndWait(50, [&](int) { ++ran; }, sink), Exception);
    // The sink throws only at 100, when every item has ended, so all 50 are counted although the
    // run fails.
    EXPECT_EQ(ran.load(), 50);
    EXPECT_FALSE(pool.Busy());
}

TEST(WorkerPool, ANestedRunGoesInlineInsteadOfDeadlocking)
{
    // One worker: waiting for a free worker from inside its job would never end.
    for (const int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        TWorkerPool pool(workers);
        const int outer = 6, inner = 5;
        std::vector<std::atomic<int>> hits(outer * inner);
        std::atomic<int> otherThread{0};
        std::atomic<int> innerTerminated{0};
        EXPECT_TRUE(pool.RunAndWait(outer, [&](int i) {
            // This is the worker running the outer item. The nested run must do its items and its
            // progress reports on this same thread, which is why `progress` needs no lock.
            const std::thread::id me = std::this_thread::get_id();
            std::vector<int> progress;
            EXPECT_TRUE(pool.RunAndWait(
                inner,
                [&](int j) {
                    // Each pair of outer and inner index has its own slot: i = 2, j = 3 is slot 13
                    // of 30.
                    ++hits[static_cast<size_t>(i * inner + j)];
                    if (std::this_thread::get_id() != me)
                        ++otherThread;
                },
                [&](int p) { progress.push_back(p); }, 0, [&](int) { ++innerTerminated; }));
            EXPECT_EQ(progress.back(), 100);
        }));
        for (const auto& h : hits)
            EXPECT_EQ(h.load(), 1);
        EXPECT_EQ(otherThread.load(), 0);
        EXPECT_EQ(innerTerminated.load(), outer);
    }
}

TEST(WorkerPool, ANestedRunFromTheProgressSinkGoesInline)
{
    TWorkerPool pool(2);
    std::atomic<int> inner{0};
    bool nested = false;
    // The sink is called while the outer run still holds the pool, so a nested run that waited for
    // its turn would wait for itself.
    pool.RunAndWait(20, [](int) {}, [&](int p) {
        if (p == 100 && !nested) {
            nested = true;
            pool.RunAndWait(7, [&](int) { ++inner; });
        }
    });
    EXPECT_TRUE(nested);
    EXPECT_EQ(inner.load(), 7);
}

TEST(WorkerPool, ANestedRunThrowsToItsJobAndStopsTheOuterRun)
{
    TWorkerPool pool(1);
    std::vector<int> outerRan;
    EXPECT_THROW(pool.RunAndWait(10,
                                 [&](int i) {
                                     outerRan.push_back(i);
                                     pool.RunAndWait(3, [&](int j) {
                                         if (i == 2 && j == 1)
                                             throw Exception("inner");
                                     });
                                 }),
                 Exception);
    // The single worker takes items in order. Item 2 lets the inner exception through, which ends
    // the outer run, so items 3 to 9 never start.
    EXPECT_EQ(outerRan, (std::vector<int>{0, 1, 2}));
}

TEST(WorkerPool, StopSkipsTheItemsNotYetHandedOut)
{
    TWorkerPool pool(1);
    std::vector<int> ran;
    EXPECT_FALSE(pool.RunAndWait(100, [&](int i) {
        ran.push_back(i);
        if (i == 3)
            pool.Stop();
    }));
    // Item 3 itself still finishes after calling Stop(); item 4 is no longer handed out.
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(pool.Stopped());

    // A range sees the request between its items.
    ran.clear();
    EXPECT_FALSE(pool.RunAndWait(
        100,
        [&](int i) {
            ran.push_back(i);
            if (i == 12)
                pool.Stop();
        },
        {}, 10));
    // Items 10 to 19 form the second range. Stop() at 12 skips 13 to 19, leaving 0 to 12, which is
    // 13 items.
    EXPECT_EQ(ran.size(), 13u);

    // The next run clears the request.
    std::atomic<int> all{0};
    EXPECT_TRUE(pool.RunAndWait(100, [&](int) { ++all; }));
    EXPECT_EQ(all.load(), 100);
    EXPECT_FALSE(pool.Stopped());

    // With several workers the run still ends early and says so.
    TWorkerPool four(4);
    std::atomic<int> some{0};
    EXPECT_FALSE(four.RunAndWait(100000, [&](int) {
        ++some;
        four.Stop();
    }));
    // Each worker asks for the stop within its first item, so none of the four gets to a second
    // one.
    EXPECT_LE(some.load(), 4);
}

TEST(WorkerPool, ProgressOnTheCallingThreadRisesTo100)
{
    TWorkerPool pool(4);
    std::vector<int> progress;
    std::atomic<int> elsewhere{0};
    const std::thread::id me = std::this_thread::get_id();
    int terminated = 0;
    pool.RunAndWait(
        200, [](int) {},
        [&](int p) {
            progress.push_back(p);
            if (std::this_thread::get_id() != me)
                ++elsewhere;
        },
        0,
        [&](int v) {
            terminated = v;
            EXPECT_EQ(std::this_thread::get_id(), me);
        });
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // 200 items share at most 101 percentages, so items that do not change the value must not
    // cause another report.
    EXPECT_EQ(std::set<int>(progress.begin(), progress.end()).size(), progress.size()); // each value once
    EXPECT_EQ(elsewhere.load(), 0);
    EXPECT_EQ(terminated, 1);
}

TEST(WorkerPool, CallersOnSeveralThreadsTakeTurns)
{
    TWorkerPool pool(3);
    const int callers = 4, count = 500;
    std::vector<std::vector<std::atomic<int>>> hits;
    // Each caller has its own row, so an index that went to another caller's job would show up as
    // a wrong count.
    for (int c = 0; c < callers; ++c)
        hits.emplace_back(static_cast<size_t>(count));
    std::vector<std::thread> threads;
    // `c` is captured by value because the loop changes it while the threads are already running.
    for (int c = 0; c < callers; ++c)
        threads.emplace_back([&, c] {
            for (int round = 0; round < 3; ++round)
                pool.RunAndWait(count, [&](int i) { ++hits[static_cast<size_t>(c)][static_cast<size_t>(i)]; });
        });
    for (std::thread& t : threads)
        t.join();
    // Each caller made three runs over the same 500 items, so each slot must hold 3.
    for (const auto& caller : hits)
        for (const auto& h : caller)
            ASSERT_EQ(h.load(), 3);
    EXPECT_FALSE(pool.Busy());
}

TEST(WorkerPool, TheProgramsPoolLivesFromInitialisationToFinalisation)
{
    // The global pool has to be empty at this point, so a test run earlier in the same process
    // must not leave it initialised.
    ASSERT_FALSE(WorkerPool);
    InitializeUMultiThread();
    ASSERT_TRUE(WorkerPool);
    // Only a minimum is checked, so the test does not depend on how many workers the program's
    // pool chooses.
    EXPECT_GE(WorkerPool->WorkerCount(), 1);
    std::atomic<int> n{0};
    WorkerPool->RunAndWait(10, [&](int) { ++n; });
    EXPECT_EQ(n.load(), 10);
    FinalizeUMultiThread();
    EXPECT_FALSE(WorkerPool);
}
