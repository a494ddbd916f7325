#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace wendrel {

// The misses of a recognition run's template tests: a region that is not in
// the region table, a template file that is not there. Such a miss comes
// back at every pass, several times a second, for as long as the files stay
// as they are. Its console line is printed when it first comes in a run and
// then at most once a minute; the misses of each pass are kept, so that the
// run can show the one that repeats until a pass goes without it.
class MissReporter {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    using Print = std::function<void(std::string_view)>;

    static constexpr std::chrono::seconds kRepeatEvery{60};

    // By default the steady clock and standard output.
    explicit MissReporter(Now now = {}, Print print = {});

    // A miss: `line` is its console line, `shown` its short form for the
    // window. The same line stands for the same miss.
    void report(const std::string& line, const std::string& shown);

    // Ends a pass: the short form of the first miss reported since the end
    // of the pass before, or empty when there was none.
    std::string end_pass();

    // A run begins: every miss is new again (its line is printed when it
    // first comes), and nothing of a pass is kept.
    void start_afresh();

private:
    Now now_;
    Print print_;
    std::unordered_map<std::string, Clock::time_point> printed_;  // by line: when it was last printed
    std::string first_of_pass_;
};

}  // namespace wendrel
