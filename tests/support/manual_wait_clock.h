#pragma once

#include "utils/wait_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace wendrel::testing {

// A WaitClock whose time moves only when the test moves it. The thread that
// waits on it wakes at every move (and at its own notifications) and looks at
// the time again; advance() returns once that thread has gone back to
// waiting, so that the test sees everything it did in response.
class ManualWaitClock : public WaitClock {
public:
    time_point now() override {
        std::lock_guard<std::mutex> guard(mutex_);
        return now_;
    }

    void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, time_point) override {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            waiter_cv_ = &cv;
            waiter_mutex_ = lock.mutex();
            ++waits_;
        }
        waited_.notify_all();
        cv.wait(lock);
    }

    // Moves the time on by `d` (nothing for the default) and waits until the
    // waiting thread has seen it and waits again. Every move first waits
    // for the thread's first wait.
    void advance(std::chrono::milliseconds d = std::chrono::milliseconds(0)) { move(d, true); }

    // Moves the time on without waiting for the thread (which may be held
    // up elsewhere).
    void move(std::chrono::milliseconds d, bool settle = false) {
        std::mutex* waiter_mutex = nullptr;
        {
            // Until the thread has waited once its lock is unknown, and a
            // wake-up sent without that lock could fall between its look at
            // the time and its wait, leaving it waiting for good.
            std::unique_lock<std::mutex> lock(mutex_);
            ASSERT_TRUE(waited_.wait_for(lock, std::chrono::seconds(30), [&] { return waits_ > 0; }))
                << "the waiting thread never began to wait";
            waiter_mutex = waiter_mutex_;
        }
        std::uint64_t before = 0;
        // Under the waiter's own lock: the thread looks at the time and waits
        // under that lock, so it sees the new time at its next look, and the
        // wake-up cannot fall between a look and a wait.
        std::unique_lock<std::mutex> waiter_lock(*waiter_mutex);
        {
            std::lock_guard<std::mutex> guard(mutex_);
            now_ += d;
            before = waits_;
            waiter_cv_->notify_all();
        }
        waiter_lock.unlock();
        if (!settle) return;
        std::unique_lock<std::mutex> lock(mutex_);
        ASSERT_TRUE(waited_.wait_for(lock, std::chrono::seconds(30), [&] { return waits_ > before; }))
            << "the waiting thread never waited again";
    }

private:
    std::mutex mutex_;
    std::condition_variable waited_;
    time_point now_{std::chrono::hours(1)};
    std::condition_variable* waiter_cv_ = nullptr;
    std::mutex* waiter_mutex_ = nullptr;
    std::uint64_t waits_ = 0;
};

}  // namespace wendrel::testing
