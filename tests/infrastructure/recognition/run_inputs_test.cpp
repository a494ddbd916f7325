/*
 * Queries the table of a run's inputs, through find_run_input and its list functions, and holds
 * the answers to fixed expectations. The tick's own tests are looked up first, then a few inputs
 * by name, and last the table as a whole is checked for size, descriptions and repeats.
 */
#include "infrastructure/recognition/run_inputs.h"

#include "infrastructure/recognition/tick_tests.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace wendrel {
namespace {

// Every region and template a tick tests is in the table, as a test input: a
// name added to the tick and forgotten here would leave the studio and the
// start check blind to it.
TEST(RunInputs, HoldEveryRegionAndTemplateOfTheTickAsTestInputs) {
    for (const TemplateTest* test : tick_tests().all()) {
        const RunInput* region = find_run_input(RunInputKind::region, test->region);
        // ASSERT, not EXPECT, because the next line dereferences the pointer; a missing entry ends
        // the test here and prints its name.
        ASSERT_NE(region, nullptr) << test->region;
        EXPECT_EQ(region->when_missing, WhenMissing::test_misses) << test->region;
        const RunInput* templ = find_run_input(RunInputKind::template_file, test->templ);
        ASSERT_NE(templ, nullptr) << test->templ;
        EXPECT_EQ(templ->when_missing, WhenMissing::test_misses) << test->templ;
    }
}

TEST(RunInputs, NameTheCropAndStripInputsWithWhatTheirAbsenceDoes) {
    const std::pair<const char*, WhenMissing> expected[] = {
        {"myPokemon", WhenMissing::run_ends},  {"opoPokemon", WhenMissing::run_ends},
        {"pokecrop1", WhenMissing::run_ends},  {"pokecrop6", WhenMissing::run_ends},
    };
    for (const auto& [name, when] : expected) {
        const RunInput* input = find_run_input(RunInputKind::region, name);
        ASSERT_NE(input, nullptr) << name;
        EXPECT_EQ(input->when_missing, when) << name;
    }
    const RunInput* null_strip = find_run_input(RunInputKind::template_file, "null.jpg");
    ASSERT_NE(null_strip, nullptr);
    EXPECT_EQ(null_strip->when_missing, WhenMissing::strip_kept);
    // The fixed sizes are optionals, and an unset one never equals a number, so an entry that lost
    // its size fails here without a separate check.
    EXPECT_EQ(null_strip->fixed_width, 461);
    EXPECT_EQ(null_strip->fixed_height, 101);
    EXPECT_EQ(find_run_input(RunInputKind::region, "pokecrop3")->fixed_width, 461);
}

TEST(RunInputs, AreEighteenRegionsAndEightTemplatesEachNamedOnceAndDescribed) {
    // Entries are keyed by kind and name together, so a region and a template may share a name,
    // while a repeat within one kind makes insert return false.
    std::set<std::pair<RunInputKind, std::string>> seen;
    for (const RunInput& input : run_inputs()) {
        EXPECT_TRUE(seen.insert({input.kind, input.name}).second) << input.name;
        EXPECT_FALSE(input.description.empty()) << input.name;
    }
    EXPECT_EQ(run_regions().size(), 18u);
    EXPECT_EQ(run_templates().size(), 8u);
    EXPECT_EQ(regions_a_run_needs().size(), 8u);
    // The table holds this name as a template, so asking for it as a region must give null.
    EXPECT_EQ(find_run_input(RunInputKind::region, "null.jpg"), nullptr);
}

}  // namespace
}  // namespace wendrel
