/*
 * Limits how often the same console line is printed, and separately keeps the first miss of the
 * current pass.
 */
#include "Controller/run/miss_reporter.h"

#include "utils/console.h"

#include <utility>

namespace wendrel {

MissReporter::MissReporter(Now now, Print print)
    : now_(now ? std::move(now) : Now(&Clock::now)),
      print_(print ? std::move(print) : Print(&console_line)) {}

void MissReporter::report(const std::string& line, const std::string& shown) {
    if (first_of_pass_.empty()) first_of_pass_ = shown;
    const Clock::time_point now = now_();
    const auto it = printed_.find(line);
    // Printed at 0 s, a line is held back at 59 s and printed at 60 s; held-back calls do not move
    // the stored time.
    if (it != printed_.end() && now - it->second < kRepeatEvery) return;
    printed_[line] = now;
    print_(line);
}

std::string MissReporter::end_pass() { return std::exchange(first_of_pass_, std::string()); }

void MissReporter::start_afresh() {
    printed_.clear();
    first_of_pass_.clear();
}

}  // namespace wendrel
