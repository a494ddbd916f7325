#pragma once

#include <chrono>
#include <functional>

namespace wendrel {

// The waits of a run between two attempts to reach OBS: 1 s, 2 s, 4 s, 8 s,
// then every 10 s, each moved by up to ±20 % at random, so that several
// tools cut off by the same OBS restart do not all come back in step.
class ReconnectWaits {
public:
    // Uniform in [0, 1).
    using Random = std::function<double()>;

    // By default a generator seeded from the system's random source.
    explicit ReconnectWaits(Random random = {});

    // The wait before reconnect attempt `attempt` (1 for the first after a
    // failure), jitter included.
    std::chrono::milliseconds operator()(int attempt) const;

    // The same without jitter.
    static std::chrono::milliseconds nominal(int attempt);

    static constexpr double kJitter = 0.2;

private:
    Random random_;
};

}  // namespace wendrel
