/*
 * Runs a table of single-frame cases through dry_tick and checks what each one decides. Each case
 * gives a starting state and a described screen; the test renders that screen, passes it in with
 * the state, and compares the returned state, picks, result and countdown flag. It then checks
 * that the call left no trace on disk or in the recognizer.
 */
#include "Controller/screen_tick.h"

#include "support/frames.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace wendrel {
namespace {

namespace fs = std::filesystem;
using testing::GameScreen;
using testing::Mark;
using Result = DryTick::Result;
using S = ScreenState;

// The dry tick decides as a real tick does, on one frame, and touches
// nothing: no request (it has no client), no file.
struct DryCase {
    const char* name;
    S from;
    GameScreen frame;
    S reached;
    // Empty means no picks are reported, which differs from a list of -1 entries. Only the case
    // that ends in SELECT expects a list.
    std::optional<SelectionList> picks;
    Result result;
    // True only in the cases that end in BATTLE; a result in the same tick leaves it false.
    bool counted_down;
};

class DryTickTable : public ::testing::TestWithParam<DryCase> {};

TEST_P(DryTickTable, ReachesTheStateOfARealTickWithoutWriting) {
    const DryCase& c = GetParam();
    testing::TempDir dir;
    testing::install_game_files(dir.path());
    ImageRecognizer rec(dir.path());

    const DryTick tick = dry_tick(rec, c.from, testing::as_received(testing::render_screen(c.frame)));

    // The std::string on one side makes this compare the names by content, and a failure prints
    // them.
    EXPECT_EQ(std::string(to_string(tick.state)), to_string(c.reached));
    EXPECT_EQ(tick.picks, c.picks);
    EXPECT_EQ(tick.result, c.result);
    EXPECT_EQ(tick.counted_down, c.counted_down);
    EXPECT_FALSE(fs::exists(dir / "output"));
    // The frame is passed as an argument and must not become the recognizer's current image.
    EXPECT_FALSE(rec.img.has_value());
}

const GameScreen kSelection{.selection = Mark::full, .picks = {1, 4, -1, -1}};
// Must repeat the picks drawn in kSelection, since the frame is read back and compared with this
// list.
const SelectionList kPicks{1, 4, -1, -1};

// One tick can pass through several states. In the last case the full mark leads from OTHER to
// SELECT, the battle mark to BATTLE and the left win mark back to OTHER, so neither picks nor a
// countdown remain.
INSTANTIATE_TEST_SUITE_P(
    States, DryTickTable,
    ::testing::Values(
        DryCase{"OtherStaysOnABlankFrame", S::OTHER, {}, S::OTHER, std::nullopt, Result::none, false},
        DryCase{"OtherEntersSelectionAndReadsThePicks", S::OTHER, kSelection, S::SELECT, kPicks, Result::none,
                false},
        DryCase{"WeakMarkDoesNotEnterSelection", S::OTHER, {.selection = Mark::weak}, S::OTHER, std::nullopt,
                Result::none, false},
        DryCase{"WeakMarkLeavesSelection", S::SELECT, {.selection = Mark::weak}, S::BEFOREBATTLE, std::nullopt,
                Result::none, false},
        DryCase{"BattleMarkDuringSelectionEntersBattle", S::SELECT,
                {.selection = Mark::full, .battle = true}, S::BATTLE, std::nullopt, Result::none, true},
        DryCase{"BattleWithoutResultCountsDown", S::BATTLE, {}, S::BATTLE, std::nullopt, Result::none, true},
        DryCase{"WinOnBothSidesIsAWin", S::BATTLE, {.win_left = true, .win_right = true}, S::OTHER, std::nullopt,
                Result::win, false},
        DryCase{"WinOnTheRightIsALoss", S::BATTLE, {.win_right = true}, S::OTHER, std::nullopt, Result::loss,
                false},
        DryCase{"SelectionBattleAndWinInOneTick", S::OTHER, {.selection = Mark::full, .battle = true, .win_left = true},
                S::OTHER, std::nullopt, Result::win, false}),
    [](const ::testing::TestParamInfo<DryCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wendrel
