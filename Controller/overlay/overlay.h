#pragma once

#include "Models/config_model.h"
#include "infrastructure/obs_client.h"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace wendrel {

// The stream's overlay in OBS: the text sources "win", "lose" and "time" and
// the program scene that the screen calls for. Requests go through the
// connection that its owner holds (`client`; none between runs: then nothing
// is sent) and their results are not examined; the model is read under its
// lock for each request alone. Errors: those of the requests. Worker thread
// only.
class Overlay {
public:
    // A scene name of the model: select_, battle_ or other_scene_source_name.
    using SceneField = std::string ConfigFields::*;

    // Both are read at each request; they must outlive the overlay.
    Overlay(const std::atomic<ConfigModel*>& context, const std::shared_ptr<ObsApi>& client);
    Overlay(const Overlay&) = delete;
    Overlay& operator=(const Overlay&) = delete;

    // A count in decimal in its text source ("win" or "lose").
    boost::asio::awaitable<void> send_count(const char* text_source, std::int64_t value);
    // Both tallies of the model, "win" first: what a run sends once it has
    // connected, so that the overlay catches up with changes made meanwhile.
    boost::asio::awaitable<void> send_tallies();
    // The remaining battle time as mm:ss in "time".
    boost::asio::awaitable<void> show_countdown(std::chrono::duration<double> remaining);

    // The screen now calls for `scene`: it is due from here on, and switched
    // to unless the model's name for it is empty, with a console line of the
    // switch (or of OBS's refusal of it).
    boost::asio::awaitable<void> switch_scene(SceneField scene);
    // The same, noted only (the switch follows later).
    void scene_due(SceneField scene) { scene_due_ = scene; }
    // Switches to the scene due, if one is (a restarted OBS has lost it).
    boost::asio::awaitable<void> restore_scene();
    // No scene is due (a run begins).
    void forget_scene() { scene_due_ = nullptr; }

private:
    std::string read_text(std::string ConfigFields::*field) const;

    const std::atomic<ConfigModel*>& context_;
    const std::shared_ptr<ObsApi>& client_;
    SceneField scene_due_ = nullptr;
};

}  // namespace wendrel
