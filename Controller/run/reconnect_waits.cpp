/*
 * Turns a reconnect attempt number into a wait: a fixed table gives the base, and a random factor
 * between 0.8 and 1.2 spreads it.
 */
#include "Controller/run/reconnect_waits.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <random>

namespace wendrel {
namespace {

ReconnectWaits::Random system_random() {
    struct Source {
        std::mutex mutex;
        std::mt19937 engine{std::random_device{}()};
        std::uniform_real_distribution<double> uniform{0.0, 1.0};
    };
    // Held by shared_ptr because std::function needs a copyable callable and a mutex is not one;
    // copies of the function therefore draw from one engine.
    auto source = std::make_shared<Source>();
    return [source] {
        std::lock_guard<std::mutex> guard(source->mutex);
        return source->uniform(source->engine);
    };
}

}  // namespace

ReconnectWaits::ReconnectWaits(Random random) : random_(random ? std::move(random) : system_random()) {}

std::chrono::milliseconds ReconnectWaits::nominal(int attempt) {
    using namespace std::chrono_literals;
    // Zero or a negative attempt counts as the first; unclamped it would reach default and wait 10
    // s.
    switch (std::max(attempt, 1)) {
        case 1: return 1s;
        case 2: return 2s;
        case 3: return 4s;
        case 4: return 8s;
        default: return 10s;
    }
}

std::chrono::milliseconds ReconnectWaits::operator()(int attempt) const {
    const double base = static_cast<double>(nominal(attempt).count());
    // [0, 1) onto [-1, 1); a source out of range is held to it.
    const double r = std::clamp(random_(), 0.0, 1.0);
    const double factor = 1.0 + kJitter * (2.0 * r - 1.0);
    // Attempt 3 with r = 0.75: factor 1.1, so 4000 ms becomes 4400 ms.
    return std::chrono::milliseconds(std::llround(base * factor));
}

}  // namespace wendrel
