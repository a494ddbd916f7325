#include "utils/wait_clock.h"

namespace wendrel {
namespace {

class SteadyWaitClock final : public WaitClock {
public:
    time_point now() override { return std::chrono::steady_clock::now(); }

    void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                    time_point deadline) override {
        // No deadline: a plain wait (the far end of the clock would overflow
        // the conversion inside a timed wait).
        if (deadline == time_point::max()) {
            cv.wait(lock);
        } else {
            cv.wait_until(lock, deadline);
        }
    }
};

}  // namespace

WaitClock& steady_wait_clock() {
    static SteadyWaitClock clock;
    return clock;
}

}  // namespace wendrel
