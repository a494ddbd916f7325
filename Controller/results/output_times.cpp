#include "Controller/results/output_times.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdio>

namespace wendrel {
namespace asio = boost::asio;

std::string timecode_text(std::chrono::milliseconds time) {
    const long long seconds = time.count() < 0 ? 0 : time.count() / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

namespace {

// Shared by a wait and its two requests, which may outlive it.
struct Asked {
    explicit Asked(const asio::any_io_executor& ex) : done(ex) {}
    OutputTimes times;
    int left = 2;
    asio::steady_timer done;
};

// Parameters by value: the request may go on after the wait has returned.
asio::awaitable<void> ask(std::shared_ptr<ObsApi> client, std::shared_ptr<Asked> asked, ObsApi::Output output,
                          std::optional<ObsOutputStatus> OutputTimes::*slot) {
    std::optional<ObsOutputStatus> status;
    try {
        status = co_await client->output_status(output);
    } catch (...) {
        // Unknown: an error of the link reaches the run through its next request.
    }
    asked->times.*slot = status;
    if (--asked->left == 0) asked->done.cancel();
}

}  // namespace

asio::awaitable<OutputTimes> output_times(std::shared_ptr<ObsApi> client, std::chrono::milliseconds bound) {
    if (!client) co_return OutputTimes{};
    const auto executor = co_await asio::this_coro::executor;
    auto asked = std::make_shared<Asked>(executor);
    asked->done.expires_after(bound);
    asio::co_spawn(executor, ask(client, asked, ObsApi::Output::record, &OutputTimes::record), asio::detached);
    asio::co_spawn(executor, ask(client, asked, ObsApi::Output::stream, &OutputTimes::stream), asio::detached);
    // Both begin only once this task waits, all on one thread.
    if (asked->left > 0) co_await asked->done.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return asked->times;
}

}  // namespace wendrel
