#pragma once

#include "infrastructure/obs_client.h"

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace wendrel::testing {

// An in-process stand-in for the OBS client: answers at once (or after a set
// delay, on the caller's executor), serves scripted screenshots and records
// every call as a short text:
//   "connect", "disconnect", "shot:<source>", "scene:<name>", "text:<source>=<text>"
//   (and "status:record", "status:stream" when the script answers them).
// The record is shared by every client a factory made, in call order, so tests
// can see how two runs' clients interleave.
class ScriptedObs : public ObsApi {
public:
    struct Script {
        std::mutex mutex;
        std::vector<std::string> calls;
        // Served in order; the last one repeats. Empty: no value.
        std::deque<std::optional<std::string>> screenshots;
        // When set, decides the screenshot instead of the queue.
        std::function<std::optional<std::string>()> screenshot_provider;
        std::chrono::milliseconds delay{0};  // before each answer
        bool fail_connect = false;
        bool fail_text = false;  // setText throws (a lost connection)
        bool refuse_scene = false;  // setScene answers false (no such scene)
        // Called with each call's short text as it is made, before it is
        // answered (not under the mutex): time that passes meanwhile.
        std::function<void(const std::string& call)> on_call;
        // When set, answers output_status after `status_delay` (and may
        // throw); its calls are recorded as "status:record" and
        // "status:stream". Unset: no value at once, nothing recorded.
        std::function<std::optional<ObsOutputStatus>(ObsApi::Output)> output_status;
        std::chrono::milliseconds status_delay{0};
        int clients_made = 0;

        std::vector<std::string> calls_copy();
        std::size_t count(const std::string& prefix);
        void clear_calls();
    };

    ScriptedObs(std::shared_ptr<Script> script, std::string name);

    boost::asio::awaitable<void> connect() override;
    boost::asio::awaitable<void> disconnect() override;
    boost::asio::awaitable<std::optional<std::string>> get_screenshot(std::string source_name,
                                                                      std::string image_format, int image_width,
                                                                      int image_height, int quality) override;
    boost::asio::awaitable<bool> setText(std::string source, std::string text) override;
    boost::asio::awaitable<bool> setScene(std::string sceneName) override;
    boost::asio::awaitable<std::optional<ObsOutputStatus>> output_status(Output output) override;

    // A factory for StateController; clients are named "#1", "#2", ... and
    // prefix their calls with that name when `tag_calls` is set.
    static std::function<std::shared_ptr<ObsApi>(boost::asio::any_io_executor, const std::string&,
                                                 const std::string&)>
    factory(std::shared_ptr<Script> script, bool tag_calls = false);

private:
    boost::asio::awaitable<void> answer_delay();
    void record(const std::string& call);

    std::shared_ptr<Script> script_;
    std::string name_;
};

}  // namespace wendrel::testing
