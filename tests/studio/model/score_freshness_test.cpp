#include "studio/model/score_freshness.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

namespace wendrel {
namespace {

std::set<std::string> pending_regions(const ScoreFreshness& f) {
    std::set<std::string> regions;
    for (const TemplateTest* test : f.pending_tests()) regions.insert(test->region);
    return regions;
}

// The regions of the game's tests, as first handed to the scorer.
RegionTable start_regions() {
    RegionTable regions;
    for (const TemplateTest* test : tick_tests().all()) regions[test->region] = {0, 10, 0, 10};
    return regions;
}

// Only the regions added, removed or moved are pending, whatever else the
// table holds; the scores are current again once the latest revision shows,
// not when an older one does, nor when an older one comes after it.
TEST(ScoreFreshnessTest, AnEditMarksTheRegionsItChangesUntilTheLatestRevisionShows) {
    const TickTests& t = tick_tests();
    RegionTable regions = start_regions();
    ScoreFreshness f(regions);
    f.asked(1);
    f.shown(1);
    ASSERT_TRUE(f.current());
    ASSERT_FALSE(f.anything_pending());

    regions[t.battle.region] = {1, 10, 0, 10};   // moved
    regions.erase(t.win_left.region);            // removed
    regions["myMark"] = {0, 5, 0, 5};            // added, no test reads it
    f.asked(2);
    f.asked(3);
    f.regions_asked(regions);
    EXPECT_FALSE(f.current());
    EXPECT_TRUE(f.anything_pending());
    EXPECT_EQ(pending_regions(f), (std::set<std::string>{t.battle.region, t.win_left.region}));
    EXPECT_TRUE(f.pending(t.battle));
    EXPECT_FALSE(f.pending(t.selection_enter));

    // The same table handed again changes nothing more.
    f.regions_asked(regions);
    EXPECT_EQ(pending_regions(f), (std::set<std::string>{t.battle.region, t.win_left.region}));

    f.shown(2);  // a result of the first of the two changes
    EXPECT_FALSE(f.current());
    EXPECT_EQ(pending_regions(f), (std::set<std::string>{t.battle.region, t.win_left.region}));
    f.shown(3);
    EXPECT_TRUE(f.current());
    EXPECT_FALSE(f.anything_pending());
    EXPECT_TRUE(f.pending_tests().empty());
    f.shown(2);  // late, and older than the one shown
    EXPECT_TRUE(f.current());

    // The region put back where it was is a change of its own.
    regions[t.battle.region] = {0, 10, 0, 10};
    f.asked(4);
    f.regions_asked(regions);
    EXPECT_EQ(pending_regions(f), (std::set<std::string>{t.battle.region}));
}

TEST(ScoreFreshnessTest, WhatEachKindOfChangeLeavesPending) {
    const struct {
        const char* what;
        std::function<void(ScoreFreshness&)> change;
        std::size_t pending_tests;
        bool anything_pending;  // the dry tick, at least
    } cases[] = {
        {"a new frame or files", [](ScoreFreshness& f) { f.all_changed(); }, tick_tests().all().size(), true},
        {"the state the dry tick starts from", [](ScoreFreshness& f) { f.start_state_changed(); }, 0, true},
        {"the same regions", [](ScoreFreshness& f) { f.regions_asked(start_regions()); }, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScoreFreshness f(start_regions());
        f.asked(5);
        c.change(f);
        EXPECT_EQ(f.pending_tests().size(), c.pending_tests);
        EXPECT_EQ(f.anything_pending(), c.anything_pending);
        EXPECT_FALSE(f.current());
        f.shown(5);
        EXPECT_TRUE(f.current());
        EXPECT_FALSE(f.anything_pending());
    }
}

}  // namespace
}  // namespace wendrel
