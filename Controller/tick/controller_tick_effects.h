#pragma once

#include "Controller/overlay/overlay.h"
#include "Controller/results/match_tracker.h"
#include "Controller/tick/screen_tick.h"
#include "infrastructure/image_recognizer.h"
#include "utils/lazy_frame.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>

namespace wendrel {

// What ticks keep between them besides the screen state: worker thread
// only, set only inside a tick and carried from one run to the next.
struct TickMemory {
    // The battle start time: the latest entry into BATTLE.
    std::chrono::system_clock::time_point startTime;
    // The selection frame: the current frame at the latest selection entry.
    std::optional<LazyFrame> sensyutuImg;
};

// What the effects of a real tick ask of the controller beyond its pieces.
class TickOperations {
public:
    virtual ~TickOperations() = default;
    // The local wall clock.
    virtual std::chrono::system_clock::time_point now() = 0;
    // A screenshot of the recognition source made the current frame.
    virtual boost::asio::awaitable<void> fetch_frame() = 0;
    // A win (won) or a loss counted, as increment_win or increment_lose
    // count it, and logged as a match.
    virtual boost::asio::awaitable<void> count_result(bool won) = 0;
    // The countdown of the battle (setTimer).
    virtual boost::asio::awaitable<void> count_down() = 0;
    // The recording's and the stream's statuses, as far as OBS tells them
    // within `bound` (output_times). Never throws.
    virtual boost::asio::awaitable<OutputTimes> output_times(std::chrono::milliseconds bound) = 0;
};

// The effects of a real tick: OBS requests through the overlay, files
// through the recogniser, the clock, and what the match tracker notes.
// Made for one tick on the worker thread; everything it is given outlives it.
class ControllerTickEffects : public TickEffects {
public:
    // The pause of a selection entry before its second screenshot.
    static constexpr std::chrono::milliseconds kSelectEntryPause{500};

    ControllerTickEffects(ImageRecognizer& recognizer, Overlay& overlay, MatchTracker& matches, TickMemory& memory,
                          TickOperations& operations);

    bool test(const TemplateTest& test) override;
    void check(const TemplateTest& test) override;
    boost::asio::awaitable<void> enter_selection() override;
    boost::asio::awaitable<void> leave_selection() override;
    void battle_started() override;
    SelectionList read_picks() override;
    void write_strip(const SelectionList& picks) override;
    boost::asio::awaitable<void> count_result(bool won) override;
    boost::asio::awaitable<void> show_other_scene() override;
    boost::asio::awaitable<void> count_down() override;

private:
    ImageRecognizer& recognizer_;
    Overlay& overlay_;
    MatchTracker& matches_;
    TickMemory& memory_;
    TickOperations& operations_;
};

}  // namespace wendrel
