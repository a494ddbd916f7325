#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace wendrel::testing {

// Polls `condition` until it holds or `limit` has passed; its last answer.
// For what another thread brings about: a test waits for the condition,
// never for a time.
inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

}  // namespace wendrel::testing
