#pragma once

#include "Models/coordinate_loader.h"
#include "infrastructure/recognition/tick_tests.h"

#include <cstdint>
#include <set>
#include <string>

namespace wendrel {

// Which of the scores shown still belong to the regions, frame and files as
// they are now. Every change handed to the scorer has a revision; the scores
// shown are current once a result reflecting the latest revision asked has
// been shown. Until then the tests that the changes since touch are pending
// (their rows say they are being recomputed): the tests of the regions added,
// removed or moved, every test after a new frame or files read again, and
// the dry tick after any change at all.
//
// One thread (the window's); no errors; a plain value.
class ScoreFreshness {
public:
    // `regions`: the regions as first handed to the scorer.
    explicit ScoreFreshness(RegionTable regions = {});

    // A change was handed to the scorer under this revision.
    void asked(std::uint64_t revision);
    // The regions as now handed to the scorer: those that differ from the
    // ones handed before are pending.
    void regions_asked(const RegionTable& regions);
    // A new frame, or the files read again: every test is pending.
    void all_changed();
    // The state the dry tick starts from changed: the dry tick is pending,
    // no test's score.
    void start_state_changed();
    // A result reflecting the changes up to this revision is shown; once it
    // reflects the latest revision asked, nothing is pending any more.
    void shown(std::uint64_t revision);

    // Whether the scores shown reflect every change asked.
    bool current() const { return shown_ >= asked_; }
    // Whether any score or the dry tick is being recomputed.
    bool anything_pending() const { return all_ || dry_ || !regions_.empty(); }
    bool pending(const TemplateTest& test) const { return all_ || regions_.contains(test.region); }
    // The tests of tick_tests() whose rows are being recomputed.
    std::set<const TemplateTest*> pending_tests() const;

private:
    std::uint64_t asked_ = 0;
    std::uint64_t shown_ = 0;
    RegionTable asked_regions_;
    std::set<std::string> regions_;  // the names of the regions changed
    bool all_ = false;
    bool dry_ = false;
};

}  // namespace wendrel
