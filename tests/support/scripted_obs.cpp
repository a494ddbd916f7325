/*
 * Plays an OBS client from a shared Script: a request first records its short text, then waits out
 * the scripted delay, and only then works out its answer. Tests and the coroutines may touch the
 * Script from different threads, so its fields are read and written under its mutex. The lock is
 * not held across a co_await, so a waiting request never blocks a test that inspects or changes
 * the Script.
 */
#include "support/scripted_obs.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace wendrel::testing {
namespace asio = boost::asio;

std::vector<std::string> ScriptedObs::Script::calls_copy() {
    std::lock_guard<std::mutex> g(mutex);
    return calls;
}

// Matches only at the start of the recorded text. With tagged clients "shot:" finds nothing,
// because the entry reads "#1 shot:game"; the prefix must then include the name.
std::size_t ScriptedObs::Script::count(const std::string& prefix) {
    std::lock_guard<std::mutex> g(mutex);
    std::size_t n = 0;
    for (const auto& c : calls) n += c.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

void ScriptedObs::Script::clear_calls() {
    std::lock_guard<std::mutex> g(mutex);
    calls.clear();
}

ScriptedObs::ScriptedObs(std::shared_ptr<Script> script, std::string name)
    : script_(std::move(script)), name_(std::move(name)) {}

void ScriptedObs::record(const std::string& call) {
    // Copied under the lock and called after it, so the hook may itself use count() or
    // calls_copy() without deadlocking on the non-recursive mutex. It gets the text without the
    // client's name.
    std::function<void(const std::string&)> on_call;
    {
        std::lock_guard<std::mutex> g(script_->mutex);
        script_->calls.push_back(name_.empty() ? call : name_ + " " + call);
        on_call = script_->on_call;
    }
    if (on_call) on_call(call);
}

asio::awaitable<void> ScriptedObs::answer_delay() {
    std::chrono::milliseconds delay;
    {
        std::lock_guard<std::mutex> g(script_->mutex);
        delay = script_->delay;
    }
    if (delay.count() > 0) {
        asio::steady_timer timer(co_await asio::this_coro::executor, delay);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

asio::awaitable<void> ScriptedObs::connect() {
    record("connect");
    co_await answer_delay();
    // Read after the delay, so a test can still change the outcome while the connect is waiting.
    bool fail;
    {
        std::lock_guard<std::mutex> g(script_->mutex);
        fail = script_->fail_connect;
    }
    if (fail) throw ObsError("cannot connect to OBS at 127.0.0.1: connection refused");
}

asio::awaitable<void> ScriptedObs::disconnect() {
    record("disconnect");
    co_return;
}

asio::awaitable<std::optional<std::string>> ScriptedObs::get_screenshot(std::string source_name, std::string,
                                                                         int, int, int) {
    record("shot:" + source_name);
    co_await answer_delay();
    std::lock_guard<std::mutex> g(script_->mutex);
    // The provider runs with the mutex held, so it must not call the Script's own locking methods.
    if (script_->screenshot_provider) co_return script_->screenshot_provider();
    if (script_->screenshots.empty()) co_return std::nullopt;
    std::optional<std::string> shot = script_->screenshots.front();
    // With A and B queued, the first request takes A and removes it; B is then alone and answers
    // every later request.
    if (script_->screenshots.size() > 1) script_->screenshots.pop_front();
    co_return shot;
}

asio::awaitable<bool> ScriptedObs::setText(std::string source, std::string text) {
    record("text:" + source + "=" + text);
    co_await answer_delay();
    bool fail;
    {
        std::lock_guard<std::mutex> g(script_->mutex);
        fail = script_->fail_text;
    }
    if (fail) throw ObsError("the OBS connection is closed");
    co_return true;
}

asio::awaitable<bool> ScriptedObs::setScene(std::string sceneName) {
    record("scene:" + sceneName);
    co_await answer_delay();
    std::lock_guard<std::mutex> g(script_->mutex);
    co_return !script_->refuse_scene;
}

asio::awaitable<std::optional<ObsOutputStatus>> ScriptedObs::output_status(Output output) {
    std::function<std::optional<ObsOutputStatus>(Output)> answer;
    std::chrono::milliseconds delay;
    {
        std::lock_guard<std::mutex> g(script_->mutex);
        // Taken before the delay: replacing the function meanwhile affects only later requests.
        // Calling the copy unlocked lets it use the Script.
        answer = script_->output_status;
        delay = script_->status_delay;
    }
    if (!answer) co_return std::nullopt;
    record(output == Output::record ? "status:record" : "status:stream");
    if (delay.count() > 0) {
        asio::steady_timer timer(co_await asio::this_coro::executor, delay);
        co_await timer.async_wait(asio::use_awaitable);
    }
    co_return answer(output);
}

std::function<std::shared_ptr<ObsApi>(asio::any_io_executor, const std::string&, const std::string&)>
ScriptedObs::factory(std::shared_ptr<Script> script, bool tag_calls) {
    return [script, tag_calls](asio::any_io_executor, const std::string&, const std::string&) {
        std::string name = "#";
        {
            std::lock_guard<std::mutex> g(script->mutex);
            // Numbering and the "create" entry share one lock, so entries appear in number order,
            // from "#1". This entry bypasses on_call.
            name += std::to_string(++script->clients_made);
            script->calls.push_back("create " + name);
        }
        return std::make_shared<ScriptedObs>(script, tag_calls ? name : std::string());
    };
}

}  // namespace wendrel::testing
