#include "Controller/tick/screen_tick.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>

namespace wendrel {
namespace asio = boost::asio;

std::vector<const TemplateTest*> tests_made_in(ScreenState state) {
    const TickTests& tests = tick_tests();
    std::vector<const TemplateTest*> out{&tests.selection_enter};
    if (state != ScreenState::BATTLE) out.push_back(&tests.battle);
    if (state == ScreenState::SELECT) {
        for (const auto& pick : tests.picks)
            for (const auto& slot : pick) out.push_back(&slot);
        out.push_back(&tests.selection_stay);
    } else if (state == ScreenState::BATTLE) {
        out.push_back(&tests.win_left);
        out.push_back(&tests.win_right);
    }
    return out;
}

asio::awaitable<void> run_tick(ScreenState& state, TickEffects& effects) {
    const TickTests& tests = tick_tests();

    // Step 1: the selection check, entering or leaving the selection screen.
    const bool selection = effects.test(tests.selection_enter);
    if (state == ScreenState::SELECT) {
        if (!selection) {
            state = ScreenState::BEFOREBATTLE;
            co_await effects.leave_selection();
        }
    } else if (selection) {
        co_await effects.enter_selection();
        state = ScreenState::SELECT;
    }

    // Step 2: the battle check, made in every state. In BATTLE its outcome
    // changes nothing, so there it is only checked: its console lines and
    // errors come as ever, and the bottom of the frame, where the battle mark
    // usually sits, need not be decoded.
    if (state == ScreenState::BATTLE) {
        effects.check(tests.battle);
    } else if (effects.test(tests.battle)) {
        state = ScreenState::BATTLE;
        effects.battle_started();
    }

    // Step 3: the work of the state the first two steps left.
    switch (state) {
        case ScreenState::SELECT: {
            const SelectionList picks = effects.read_picks();
            effects.write_strip(picks);
            if (!effects.test(tests.selection_stay)) state = ScreenState::BEFOREBATTLE;
            break;
        }
        case ScreenState::BATTLE: {
            // Both result tests are always made; a banner on both sides is a win.
            const bool won = effects.test(tests.win_left);
            const bool lost = effects.test(tests.win_right);
            if (won || lost) {
                // The result is taken as soon as it is counted, so that a
                // count whose text does not reach OBS (the link broke) is
                // not counted again from the next frame.
                state = ScreenState::OTHER;
                co_await effects.count_result(won);
                co_await effects.show_other_scene();
            } else {
                co_await effects.count_down();
            }
            break;
        }
        case ScreenState::UNKNOWN:
        case ScreenState::BEFOREBATTLE:
        case ScreenState::OTHER:
            break;
    }
}

namespace {

class DryEffects : public TickEffects {
public:
    DryEffects(ImageRecognizer& recognizer, const LazyFrame& frame, DryTick& notes)
        : recognizer_(recognizer), frame_(frame), notes_(notes) {}

    bool test(const TemplateTest& test) override { return recognizer_.decide(test, frame_).found; }
    void check(const TemplateTest& test) override { recognizer_.check(test, frame_); }
    asio::awaitable<void> enter_selection() override {
        notes_.entered_selection = true;
        co_return;
    }
    asio::awaitable<void> leave_selection() override {
        notes_.left_selection = true;
        co_return;
    }
    void battle_started() override { notes_.battle_started = true; }
    SelectionList read_picks() override { return recognizer_.recognizeSensyutu(frame_); }
    void write_strip(const SelectionList& picks) override { notes_.picks = picks; }
    asio::awaitable<void> count_result(bool won) override {
        notes_.result = won ? DryTick::Result::win : DryTick::Result::loss;
        co_return;
    }
    asio::awaitable<void> show_other_scene() override { co_return; }
    asio::awaitable<void> count_down() override {
        notes_.counted_down = true;
        co_return;
    }

private:
    ImageRecognizer& recognizer_;
    const LazyFrame& frame_;
    DryTick& notes_;
};

}  // namespace

DryTick dry_tick(ImageRecognizer& recognizer, ScreenState from, const LazyFrame& frame) {
    DryTick notes;
    notes.state = from;
    DryEffects effects(recognizer, frame, notes);
    // The dry effects never wait, so the tick runs to its end within run().
    asio::io_context io;
    std::exception_ptr error;
    asio::co_spawn(io, run_tick(notes.state, effects), [&](std::exception_ptr e) { error = e; });
    io.run();
    if (error) std::rethrow_exception(error);
    return notes;
}

}  // namespace wendrel
