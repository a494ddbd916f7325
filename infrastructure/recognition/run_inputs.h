#pragma once

// Everything a run reads from the data folder, in one table: every region of
// config/coordinate.json and every template of image/ that a tick, the party
// crops or the selection strip look up, each with what it frames or shows in
// the streamer's words and what its absence does. The tests of a tick come
// from the table of recognition tests (tick_tests.h); this table names them
// again beside the regions and files the tick does not test, so that the
// calibration studio's lists and health check, the control program's start
// check and the READMEs all speak of the same entries.

#include <optional>
#include <string>
#include <vector>

namespace wendrel {

// The screen of a match on which an input is seen, in the order a match
// shows them.
enum class GameScreen { selection, battle, result };

// What a run does when the input is missing.
enum class WhenMissing {
    test_misses,  // the tests that use it never find their mark; the run goes on
    run_ends,     // the run ends with an error the first time it is needed
    strip_kept,   // the selection strip keeps its last content when no pick is seen
};

enum class RunInputKind { region, template_file };

struct RunInput {
    RunInputKind kind;
    std::string name;         // the region's name, or the template's file name in image/
    GameScreen screen;        // where it is seen
    std::string description;  // what it frames or shows, in plain Japanese
    WhenMissing when_missing;
    // The picture size the program draws it into, where it fixes one (the
    // strip's cells for the "pokecrop" regions, and "null.jpg", written in the
    // strip's place).
    std::optional<int> fixed_width;
    std::optional<int> fixed_height;
};

// Every input, regions first, each group in the order a match shows them:
// sensyutu, myPokemon, opoPokemon, banme1..6 and pokecrop1..6 by slot,
// battle, winleft, winright; recogSensyutu.jpg, num1..4.jpg, null.jpg,
// recogBattle.jpg, win.jpg.
const std::vector<RunInput>& run_inputs();

std::vector<const RunInput*> run_regions();
std::vector<const RunInput*> run_templates();

// The entry of that kind and name, or null when the run never reads it.
const RunInput* find_run_input(RunInputKind kind, const std::string& name);

// The regions whose absence ends a run, in the table's order.
std::vector<const RunInput*> regions_a_run_needs();

}  // namespace wendrel
