/*
 * Tells which shown scores are out of date by comparing two revisions that never go down, and
 * gathers the changes made since until the two meet.
 */
#include "studio/model/score_freshness.h"

#include <algorithm>
#include <utility>

namespace wendrel {

ScoreFreshness::ScoreFreshness(RegionTable regions) : asked_regions_(std::move(regions)) {}

void ScoreFreshness::asked(std::uint64_t revision) { asked_ = std::max(asked_, revision); }

void ScoreFreshness::regions_asked(const RegionTable& regions) {
    for (const auto& [name, c] : asked_regions_) {
        const auto it = regions.find(name);
        if (it == regions.end() || it->second != c) regions_.insert(name);
    }
    // The loop above finds moved and removed regions; this one finds the added ones.
    for (const auto& [name, c] : regions)
        if (!asked_regions_.contains(name)) regions_.insert(name);
    asked_regions_ = regions;
}

void ScoreFreshness::all_changed() { all_ = true; }

void ScoreFreshness::start_state_changed() { dry_ = true; }

void ScoreFreshness::shown(std::uint64_t revision) {
    shown_ = std::max(shown_, revision);
    // With revision 7 asked, showing 5 clears nothing, even what 5 already covered.
    if (!current()) return;
    regions_.clear();
    all_ = false;
    dry_ = false;
}

std::set<const TemplateTest*> ScoreFreshness::pending_tests() const {
    std::set<const TemplateTest*> tests;
    for (const TemplateTest* test : tick_tests().all())
        if (pending(*test)) tests.insert(test);
    return tests;
}

}  // namespace wendrel
