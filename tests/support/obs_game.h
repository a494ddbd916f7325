#pragma once

// The game played in front of the real OBS Studio of the test run: a base
// directory with the game's data files, a game scene whose image input
// `capture` shows one screen at a time, the scenes of the three phases and
// the text inputs "win", "lose" and "time".

#include "support/frames.h"
#include "support/real_obs.h"
#include "support/temp_dir.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace wendrel::testing {

class ObsGameTest : public RealObsTest {
protected:
    // Every name this fixture gives OBS starts with unique_name(prefix).
    explicit ObsGameTest(std::string_view prefix);

    // Installs the game's files in `base`, creates the scenes and inputs
    // (the image input showing a blank screen) and shows the game scene.
    void SetUp() override;

    // Writes base/config/settings.json with this OBS's port and the game's
    // capture as the recognition source, and nothing else.
    void write_port_and_source();

    // Shows `screen` in the image input and waits until OBS renders it. The
    // picture is written to `name`.png on its first use, so a name stands for
    // one screen throughout a test.
    void show(const std::string& name, const GameScreen& screen);
    // The "text" setting of a text input ("" when it has none).
    std::string text_of(const std::string& input);
    std::string scene_now();

    // Checks `condition` every 50 ms until it holds or `limit` has passed;
    // the last check decides.
    bool eventually(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::seconds(20));
    // What eventually does between two checks: sleep. A test whose code
    // works through an event loop keeps that loop going instead.
    virtual void pause(std::chrono::milliseconds time);

    TempDir base;
    TempDir pictures;

    const std::string run_name;
    const std::string game_scene = run_name + " game";
    const std::string select_scene = run_name + " 選出";
    const std::string battle_scene = run_name + " 対戦";
    const std::string other_scene = run_name + " その他";
    const std::string capture = run_name + " capture";

private:
    std::filesystem::path picture(const std::string& name, const GameScreen& screen);
    boost::asio::awaitable<void> prepare();
};

}  // namespace wendrel::testing
