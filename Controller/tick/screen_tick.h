#pragma once

#include "Controller/tick/screen_state.h"
#include "infrastructure/image_recognizer.h"
#include "infrastructure/recognition/tick_tests.h"

#include <boost/asio/awaitable.hpp>

#include <opencv2/core/mat.hpp>

#include <optional>
#include <vector>

namespace wendrel {

// Everything a tick does apart from deciding: the template tests and the
// effects of the transitions. The controller's effects send OBS requests and
// write files; a dry tick's effects only take notes.
class TickEffects {
public:
    virtual ~TickEffects() = default;

    // A test on the current frame.
    virtual bool test(const TemplateTest& test) = 0;
    // A test whose outcome the tick does not read: only its console lines
    // and errors, without looking at the frame's pixels.
    virtual void check(const TemplateTest& test) = 0;
    // Entry into the selection screen: pause, select scene, second screenshot
    // made the current frame, party crops, selection frame kept.
    virtual boost::asio::awaitable<void> enter_selection() = 0;
    // Leaving the selection screen when its mark fades: the battle scene.
    virtual boost::asio::awaitable<void> leave_selection() = 0;
    virtual void battle_started() = 0;
    // The selection list from the current frame, and the strip written for it.
    virtual SelectionList read_picks() = 0;
    virtual void write_strip(const SelectionList& picks) = 0;
    // A win (won) or a loss counted, and after it the switch to the other scene.
    virtual boost::asio::awaitable<void> count_result(bool won) = 0;
    virtual boost::asio::awaitable<void> show_other_scene() = 0;
    // The battle countdown sent.
    virtual boost::asio::awaitable<void> count_down() = 0;
};

// The tests whose pixels a tick begun in `state` looks at unless it changes
// state on the way: the selection check, the battle check outside BATTLE
// (in BATTLE its outcome changes nothing), in SELECT the picks and the second
// selection check, in BATTLE the two result tests.
std::vector<const TemplateTest*> tests_made_in(ScreenState state);

// One tick of the screen-state machine. `state` is moved at each transition
// as soon as the step that makes it has completed, so an effect that fails
// leaves the state that the last completed step reached; a result moves it
// to OTHER before it is counted (the count is made at once, its text to OBS
// may fail after it).
boost::asio::awaitable<void> run_tick(ScreenState& state, TickEffects& effects);

// What one tick would do on a frame, decided by the controller's own logic
// but without any OBS request, file write or pause: the frame stands for the
// second screenshot of a selection entry as well.
struct DryTick {
    enum class Result { none, win, loss };

    ScreenState state = ScreenState::OTHER;  // the state the tick reaches
    bool entered_selection = false;
    bool left_selection = false;  // step 1 switched to the battle scene
    bool battle_started = false;
    std::optional<SelectionList> picks;  // read in the selection screen
    Result result = Result::none;
    bool counted_down = false;
};

// Runs the tick from `from` on `frame` with the recogniser's regions and
// templates. Console lines for missing regions or templates are printed as in
// a real tick; errors (a region smaller than its template) are thrown.
DryTick dry_tick(ImageRecognizer& recognizer, ScreenState from, const LazyFrame& frame);

}  // namespace wendrel
