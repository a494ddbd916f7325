/*
 * Builds one table of what a run reads, regions first and templates after, and answers lookups
 * from it. Names that belong to a recognition test are taken from the tick's table, so renaming
 * one there carries over here; the others are written out. The table is made on first use and
 * never changed afterwards, and the lists and lookups return pointers into it instead of copies.
 */
#include "infrastructure/recognition/run_inputs.h"

#include "infrastructure/recognition/selection_strip.h"
#include "infrastructure/recognition/tick_tests.h"

#include <algorithm>

namespace wendrel {

namespace {

// The values follow the field order of RunInput, so reordering that struct means changing this and
// templ(). The two empty values at the end are the fixed sizes, which make_run_inputs fills in for
// the few entries that have one.
RunInput region(std::string name, GameScreen screen, std::string description, WhenMissing when_missing) {
    return {RunInputKind::region, std::move(name), screen, std::move(description), when_missing, {}, {}};
}

RunInput templ(std::string name, GameScreen screen, std::string description, WhenMissing when_missing) {
    return {RunInputKind::template_file, std::move(name), screen, std::move(description), when_missing, {}, {}};
}

std::vector<RunInput> make_run_inputs() {
    const TickTests& t = tick_tests();
    std::vector<RunInput> in;

    // Regions, in the order a match shows them.
    in.push_back(region(t.selection_enter.region, GameScreen::selection,
                        "選出画面の目印（" + t.selection_enter.templ + "）を探す範囲。目印の周りを少し広めに囲みます。",
                        WhenMissing::test_misses));
    in.push_back(region("myPokemon", GameScreen::selection,
                        "選出画面の自分のパーティ全体。output/myParty.jpg に切り出されます。", WhenMissing::run_ends));
    in.push_back(region("opoPokemon", GameScreen::selection,
                        "選出画面の相手のパーティ全体。output/opoParty.jpg に切り出されます。", WhenMissing::run_ends));
    // Row 0 stands for all four picks: the region is taken to depend on the slot alone. If picks
    // ever looked in different places for one slot, the other rows would need entries too.
    for (std::size_t s = 0; s < 6; ++s) {
        const std::string n = std::to_string(s + 1);
        in.push_back(region(t.picks[0][s].region, GameScreen::selection,
                            "自分のパーティの" + n + "番目の枠で、選んだ順番の数字（1～4）が出る場所。",
                            WhenMissing::test_misses));
    }
    // The names must match what strip_layout builds, "pokecrop" plus slot + 1, so slot 0 is
    // pokecrop1. It throws when a picked slot's region is missing, hence run_ends.
    for (int s = 0; s < 6; ++s) {
        const std::string n = std::to_string(s + 1);
        RunInput crop = region("pokecrop" + n, GameScreen::selection,
                               "自分のパーティの" + n + "番目のポケモンの絵。選んだときに選出画像（output/outputSensyutu.jpg）の" +
                                   std::to_string(kStripCellWidth) + "×" + std::to_string(kStripCellHeight) +
                                   "の枠に描かれます。",
                               WhenMissing::run_ends);
        // The strip pastes cuts without scaling, so a region narrower than 461 leaves black in its
        // cell.
        crop.fixed_width = kStripCellWidth;
        crop.fixed_height = kStripCellHeight;
        in.push_back(std::move(crop));
    }
    in.push_back(region(t.battle.region, GameScreen::battle,
                        "対戦画面の目印（" + t.battle.templ + "）を探す範囲。", WhenMissing::test_misses));
    in.push_back(region(t.win_left.region, GameScreen::result,
                        "勝ったときに勝利の目印（" + t.win_left.templ + "）が出る左側の範囲。見つかると勝ちを数えます。",
                        WhenMissing::test_misses));
    in.push_back(region(t.win_right.region, GameScreen::result,
                        "負けたときに同じ目印が出る右側の範囲。見つかると負けを数えます。", WhenMissing::test_misses));

    // Templates.
    in.push_back(templ(t.selection_enter.templ, GameScreen::selection,
                       "選出画面だけに出る目印（選出画面の見出しなど）。", WhenMissing::test_misses));
    // The mirror of the region loop: column 0 stands for all six slots, since the digit is taken
    // to depend on the pick alone. For p = 1 this is the template of the digit 2.
    for (std::size_t p = 0; p < 4; ++p) {
        in.push_back(templ(t.picks[p][0].templ, GameScreen::selection,
                           std::to_string(p + 1) + "番目に選んだ枠に出る数字「" + std::to_string(p + 1) + "」。",
                           WhenMissing::test_misses));
    }
    RunInput null_strip = templ("null.jpg", GameScreen::selection,
                                "まだ何も選んでいないときに選出画像の代わりに出す画像（無地でかまいません）。",
                                WhenMissing::strip_kept);
    null_strip.fixed_width = kStripCellWidth;
    null_strip.fixed_height = kStripCellHeight;
    in.push_back(std::move(null_strip));
    in.push_back(templ(t.battle.templ, GameScreen::battle, "対戦中だけに出る目印。", WhenMissing::test_misses));
    // One entry covers both result tests, which look for the same mark on different sides. A
    // separate picture for win_right would need its own entry.
    in.push_back(templ(t.win_left.templ, GameScreen::result, "勝った側に出る勝利の目印。", WhenMissing::test_misses));
    return in;
}

std::vector<const RunInput*> of_kind(RunInputKind kind) {
    std::vector<const RunInput*> out;
    // Must iterate by reference: the address of a loop copy would dangle once the loop moves on.
    for (const RunInput& input : run_inputs())
        if (input.kind == kind) out.push_back(&input);
    return out;
}

}  // namespace

const std::vector<RunInput>& run_inputs() {
    // Initialised once, even when several threads call first. Since the vector never grows later,
    // pointers to its elements stay valid.
    static const std::vector<RunInput> inputs = make_run_inputs();
    return inputs;
}

std::vector<const RunInput*> run_regions() { return of_kind(RunInputKind::region); }

std::vector<const RunInput*> run_templates() { return of_kind(RunInputKind::template_file); }

// The kind is part of the key, so a region's name asked for as a template gives null. Names are
// compared exactly, including case and the file extension.
const RunInput* find_run_input(RunInputKind kind, const std::string& name) {
    const auto& inputs = run_inputs();
    const auto it = std::find_if(inputs.begin(), inputs.end(),
                                 [&](const RunInput& input) { return input.kind == kind && input.name == name; });
    return it == inputs.end() ? nullptr : &*it;
}

// As the table stands, this gives eight entries: myPokemon, opoPokemon and pokecrop1 to pokecrop6.
// Templates are not looked at, so one marked run_ends would not show up here.
std::vector<const RunInput*> regions_a_run_needs() {
    std::vector<const RunInput*> out;
    for (const RunInput* input : run_regions())
        if (input->when_missing == WhenMissing::run_ends) out.push_back(input);
    return out;
}

}  // namespace wendrel
