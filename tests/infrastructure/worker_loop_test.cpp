/*
 * Checks that WorkerLoop runs coroutine tasks on one worker thread, starts them in the order of
 * submission and reports how a task ended through an optional Done callback, whose exception_ptr
 * is null after a normal end. The test thread learns of progress through promises set on the
 * worker and reads the order of events from a Journal. Where tasks have no Done of their own,
 * drain must run before the journal is read.
 */
#include "infrastructure/worker_loop.h"
#include "support/run_on.h"


#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace wendrel {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A record of events written from the worker thread and read by the test.
class Journal {
public:
    void add(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    // Returns a copy made under the lock, so the caller can walk it while the worker thread goes
    // on adding events.
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

// Submits a task that does nothing but signal; once it has run, everything
// submitted before it has started.
void drain(WorkerLoop& loop) {
    std::promise<void> done;
    // The empty task never waits, so its Done follows straight after its start. Earlier tasks that
    // never wait have ended by then too, but one paused in pause_for may still be open.
    loop.submit([]() -> asio::awaitable<void> { co_return; }, [&](std::exception_ptr) { done.set_value(); });
    // A failed ASSERT returns from drain alone, not from the calling test, and it compiles only in
    // a function that returns void.
    ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

TEST(WorkerLoop, StartsTasksInSubmissionOrder) {
    WorkerLoop loop;
    Journal journal;
    for (int i = 0; i < 50; ++i)
        loop.submit([&journal, i]() -> asio::awaitable<void> {
            journal.add(std::to_string(i));
            co_return;
        });
    drain(loop);
    std::vector<std::string> expected;
    for (int i = 0; i < 50; ++i) expected.push_back(std::to_string(i));
    EXPECT_EQ(journal.events(), expected);
}

TEST(WorkerLoop, TasksInterleaveOnlyWhereTheyWait) {
    WorkerLoop loop;
    Journal journal;
    std::promise<void> both_done;
    int remaining = 2;  // worker thread only
    auto done = [&](std::exception_ptr) {
        // A promise can be set only once, so only the second Done sets it, whichever task it
        // belongs to.
        if (--remaining == 0) both_done.set_value();
    };
    loop.submit([&]() -> asio::awaitable<void> {
        journal.add("A start");
        co_await pause_for(60ms);
        // After the wait the coroutine still reaches journal through the captures of its lambda,
        // so the loop must keep the task object alive until the coroutine ends, not just until it
        // first pauses.
        journal.add("A end");
    }, done);
    loop.submit([&]() -> asio::awaitable<void> {
        journal.add("B start");
        co_await pause_for(10ms);
        journal.add("B end");
    }, done);
    ASSERT_EQ(both_done.get_future().wait_for(10s), std::future_status::ready);
    // A pauses at once for 60 ms, which lets B start; B is due after 10 ms and so ends first.
    // Tasks run strictly one after the other would give A start, A end, B start, B end.
    EXPECT_THAT(journal.events(), ::testing::ElementsAre("A start", "B start", "B end", "A end"));
}

TEST(WorkerLoop, ReportsNormalEndAndErrorsOnTheWorkerThread) {
    WorkerLoop loop;
    // The error is looked at on the worker thread (see CaughtError).
    struct Outcome {
        std::optional<testing::CaughtError> error;
        bool on_worker = false;
    };
    auto submit = [&](WorkerLoop::Task task) {
        // A promise cannot be copied; holding it by shared_ptr keeps the Done lambda copyable.
        auto promise = std::make_shared<std::promise<Outcome>>();
        auto future = promise->get_future();
        loop.submit(std::move(task), [promise, &loop](std::exception_ptr e) {
            Outcome outcome;
            if (e) outcome.error = testing::CaughtError::from(e);
            // Asked inside Done, because the answer depends on the calling thread; the test thread
            // only receives the result.
            outcome.on_worker = loop.running_in_this_thread();
            promise->set_value(std::move(outcome));
        });
        EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
        return future.get();
    };

    const Outcome ok = submit([]() -> asio::awaitable<void> { co_return; });
    EXPECT_FALSE(ok.error);
    EXPECT_TRUE(ok.on_worker);

    const Outcome after_wait = submit([]() -> asio::awaitable<void> {
        co_await pause_for(5ms);
        // Thrown after the coroutine has been resumed, long after the task function returned its
        // awaitable, so the error has to reach Done by way of the coroutine.
        throw std::runtime_error("broken after a wait");
    });
    ASSERT_TRUE(after_wait.error);
    EXPECT_TRUE(after_wait.on_worker);
    EXPECT_EQ(after_wait.error->kind, testing::CaughtError::Kind::runtime);
    EXPECT_EQ(after_wait.error->message, "broken after a wait");

    // A task function that throws before it makes its coroutine.
    const Outcome early = submit([]() -> asio::awaitable<void> { throw std::logic_error("no coroutine"); });
    ASSERT_TRUE(early.error);
    EXPECT_EQ(early.error->message, "no coroutine");

    // The loop goes on after failed tasks, and after a Done that throws.
    loop.submit([]() -> asio::awaitable<void> { co_return; },
                [](std::exception_ptr) { throw std::runtime_error("done handler failed"); });
    EXPECT_FALSE(submit([]() -> asio::awaitable<void> { co_return; }).error);
}

TEST(WorkerLoop, AcceptsTasksFromSeveralThreadsInTheirOrder) {
    WorkerLoop loop;
    Journal journal;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i)
                loop.submit([&journal, t, i]() -> asio::awaitable<void> {
                    journal.add(std::to_string(t) + ":" + std::to_string(i));
                    co_return;
                });
        });
    for (auto& th : threads) th.join();
    // The threads are joined first, so all 400 submissions have been made and the task that drain
    // submits comes after them.
    drain(loop);

    const auto events = journal.events();
    ASSERT_EQ(events.size(), 400u);
    // Each thread's tasks start in the order that thread submitted them.
    std::vector<int> next(4, 0);
    for (const auto& e : events) {
        // The thread number is a single digit, so the first character is enough. The event "2:17"
        // gives t = 2 and passes only if next[2] is 17; how the four threads mix with each other
        // is left open.
        const int t = e[0] - '0';
        EXPECT_EQ(e, std::to_string(t) + ":" + std::to_string(next[t]));
        ++next[t];
    }
}

TEST(WorkerLoop, SubmitReturnsAtOnceWhileATaskRuns) {
    WorkerLoop loop;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<void> first_running;
    loop.submit([&]() -> asio::awaitable<void> {
        first_running.set_value();
        released.wait();  // blocks the worker thread on purpose
        co_return;
    });
    // Waits until the first task holds the worker thread, so the second is certain to be submitted
    // while the loop is busy.
    first_running.get_future().wait();
    std::promise<void> second_done;
    loop.submit([]() -> asio::awaitable<void> { co_return; }, [&](std::exception_ptr) { second_done.set_value(); });
    auto second = second_done.get_future();
    // Getting here shows that submit did not wait for the running task. The timeout shows that the
    // second task is still queued, as the only worker thread is blocked.
    EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);
    release.set_value();
    EXPECT_EQ(second.wait_for(10s), std::future_status::ready);
}

TEST(WorkerLoop, StopIsIdempotentAndDropsQueuedTasks) {
    auto loop = std::make_unique<WorkerLoop>();
    auto ran = std::make_shared<std::atomic<bool>>(false);
    loop->submit([]() -> asio::awaitable<void> { co_await pause_for(10s); });
    loop->stop();
    loop->submit([ran]() -> asio::awaitable<void> {
        *ran = true;
        co_return;
    });
    loop->stop();
    loop.reset();
    // Read after the loop is destroyed, so the task would also be noticed if the second stop or
    // the destructor ran it.
    EXPECT_FALSE(*ran);
}

}  // namespace
}  // namespace wendrel
