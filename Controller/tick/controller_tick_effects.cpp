#include "Controller/tick/controller_tick_effects.h"

#include "infrastructure/worker_loop.h"

#include <chrono>
#include <string>

namespace wendrel {
namespace asio = boost::asio;

ControllerTickEffects::ControllerTickEffects(ImageRecognizer& recognizer, Overlay& overlay, MatchTracker& matches,
                                             TickMemory& memory, TickOperations& operations)
    : recognizer_(recognizer), overlay_(overlay), matches_(matches), memory_(memory), operations_(operations) {}

bool ControllerTickEffects::test(const TemplateTest& test) { return recognizer_.decide(test).found; }

void ControllerTickEffects::check(const TemplateTest& test) { recognizer_.check(test); }

asio::awaitable<void> ControllerTickEffects::enter_selection() {
    // Where the recording is as the selection screen appears, where the
    // match's chapter begins: asked within the entry's pause, which stays
    // as long as it was.
    const auto began = std::chrono::steady_clock::now();
    const OutputTimes at = co_await operations_.output_times(kSelectEntryPause);
    const auto asked = std::chrono::steady_clock::now() - began;
    if (asked < kSelectEntryPause) co_await pause_for(kSelectEntryPause - asked);
    co_await overlay_.switch_scene(&ConfigFields::select_scene_source_name);
    co_await operations_.fetch_frame();
    // The rest of the tick reads the selection screen from this frame, and
    // the strip of this and later ticks is cut from it.
    static const std::string crops[] = {"myPokemon", "opoPokemon"};
    recognizer_.prepare(tests_made_in(ScreenState::SELECT), crops);
    recognizer_.prepare_strip(*recognizer_.img);
    recognizer_.cropAndSaveByCoordName("myPokemon", "myParty.jpg");
    recognizer_.cropAndSaveByCoordName("opoPokemon", "opoParty.jpg");
    memory_.sensyutuImg = recognizer_.img;
    matches_.selection_entered(at);
}

asio::awaitable<void> ControllerTickEffects::leave_selection() {
    co_await overlay_.switch_scene(&ConfigFields::battle_scene_source_name);
}

void ControllerTickEffects::battle_started() {
    memory_.startTime = operations_.now();
    // The clock is read once, so the memory and the tracker hold the same start time.
    matches_.battle_began(memory_.startTime);
}

SelectionList ControllerTickEffects::read_picks() {
    const SelectionList picks = recognizer_.recognizeSensyutu();
    // Runs on each tick that reaches its SELECT step, so the tracker can receive several lists for
    // one selection.
    matches_.picks_read(picks);
    return picks;
}

void ControllerTickEffects::write_strip(const SelectionList& picks) {
    // The optional must hold a frame here; enter_selection fills it before run_tick moves to
    // SELECT.
    recognizer_.cropSensyutu(*memory_.sensyutuImg, picks);
}

asio::awaitable<void> ControllerTickEffects::count_result(bool won) {
    // The screen after a result is the other one, even if OBS misses the count's text.
    overlay_.scene_due(&ConfigFields::other_scene_source_name);
    co_await operations_.count_result(won);
}

asio::awaitable<void> ControllerTickEffects::show_other_scene() {
    co_await overlay_.switch_scene(&ConfigFields::other_scene_source_name);
}

asio::awaitable<void> ControllerTickEffects::count_down() { co_await operations_.count_down(); }

}  // namespace wendrel
