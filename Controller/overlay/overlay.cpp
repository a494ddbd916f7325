/*
 * Turns counts, the remaining time and scene names into OBS requests, each awaited before the
 * next. A request holds its own copy of the shared client, so the client stays alive until the
 * answer even if the owner lets go of it meanwhile. Model fields are copied out under the model's
 * lock, which is released before anything is awaited.
 */
#include "Controller/overlay/overlay.h"

#include "utils/console.h"
#include "utils/mmss_text.h"

#include <utility>

namespace wendrel {
namespace asio = boost::asio;

Overlay::Overlay(const std::atomic<ConfigModel*>& context, const std::shared_ptr<ObsApi>& client)
    : context_(context), client_(client) {}

asio::awaitable<void> Overlay::send_count(const char* text_source, std::int64_t value) {
    if (std::shared_ptr<ObsApi> client = client_) co_await client->setText(text_source, std::to_string(value));
}

asio::awaitable<void> Overlay::send_tallies() {
    ConfigModel* model = context_.load();
    if (model == nullptr) co_return;
    const auto [win, lose] =
        model->with_lock([](const ConfigFields& f) { return std::pair{f.win_count, f.lose_count}; });
    co_await send_count("win", win);
    co_await send_count("lose", lose);
}

asio::awaitable<void> Overlay::show_countdown(std::chrono::duration<double> remaining) {
    if (std::shared_ptr<ObsApi> client = client_) co_await client->setText("time", format_mmss(remaining));
}

asio::awaitable<void> Overlay::switch_scene(SceneField scene) {
    // Noted ahead of the checks below: a switch skipped for want of a connection can still be made
    // by restore_scene.
    scene_due_ = scene;
    const std::string name = read_text(scene);
    if (name.empty()) co_return;
    std::shared_ptr<ObsApi> client = client_;
    if (!client) co_return;
    // One console line per switch asked of OBS, for the log of the stream.
    const bool switched = co_await client->setScene(name);
    console_line(switched ? "シーンを「" + name + "」に切り替えました" : "シーン「" + name + "」に切り替えられませんでした");
}

asio::awaitable<void> Overlay::restore_scene() {
    // What is kept is the field, not its text, so a name edited since then is the one used.
    if (scene_due_ != nullptr) co_await switch_scene(scene_due_);
}

std::string Overlay::read_text(std::string ConfigFields::*field) const {
    ConfigModel* model = context_.load();
    if (model == nullptr) return {};
    return model->with_lock([field](const ConfigFields& f) { return f.*field; });
}

}  // namespace wendrel
