#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace wendrel {

// The time and the timed wait of a thread that sleeps until a deadline or a
// notification, behind one seam so that tests move the time by hand.
class WaitClock {
public:
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~WaitClock() = default;

    virtual time_point now() = 0;
    // Waits on `cv` with `lock` held on entry and on return, until `deadline`
    // (time_point::max() for none) or a notification. May return early: the
    // caller checks its own condition again.
    virtual void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                            time_point deadline) = 0;
};

// The steady clock of the machine.
WaitClock& steady_wait_clock();

}  // namespace wendrel
