#pragma once

#include "infrastructure/obs/obs_api.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendrel {

// The OBS client: the connection that ObsApi stands for, over obs-websocket 5.

// The error for a connection that the server closed with `code` and `reason`.
ObsError obs_close_error(int code, std::string_view reason);

// Time limits of the link. A limit that passes ends the operation with an
// ObsError naming it.
//   open:     TCP connect plus WebSocket upgrade (connect fails); also bounds
//             the closing handshake of disconnect.
//   identify: from the upgrade to Identified. When it passes, connect still
//             returns, and every later request fails with the reason.
//   request:  from sending a request to its answer; each request separately.
//             A request without an answer in time ends the connection (OBS
//             stalled, or the socket went half-open while the machine slept):
//             it and every waiting and later request fail with its error.
struct ObsTimeouts {
    std::chrono::milliseconds open{5000};
    std::chrono::milliseconds identify{5000};
    std::chrono::milliseconds request{10000};
};

// The obs-websocket 5 client: one WebSocket connection to 127.0.0.1:<port>
// (plain ws, subprotocol obswebsocket.json). The port text must be 1..65535
// in ASCII digits; anything else makes connect fail before any connection.
//
// Every operation must run on `executor`, which must be single-threaded (the
// worker loop): several tasks may have requests outstanding at once; answers
// are paired with their requests by id. Once the server has closed the
// connection (4009 for a wrong password) or it was lost, every request fails
// with an ObsError carrying the close code and reason. Destroying a connected
// Obs closes its connection on the executor; the executor's io_context must
// outlive the Obs. The password is never logged.
class Obs : public ObsApi, public ObsSetupApi {
public:
    Obs(boost::asio::any_io_executor executor, std::string port, std::string password,
        ObsTimeouts timeouts = {});
    ~Obs() override;
    Obs(const Obs&) = delete;
    Obs& operator=(const Obs&) = delete;

    boost::asio::awaitable<void> connect() override;
    boost::asio::awaitable<void> disconnect() override;
    void stop_connecting() override;
    boost::asio::awaitable<std::optional<std::string>> get_screenshot(
        std::string source_name, std::string image_format = "jpg", int image_width = 1920,
        int image_height = 1080, int quality = 100) override;
    boost::asio::awaitable<bool> setText(std::string source, std::string text) override;
    boost::asio::awaitable<bool> setScene(std::string sceneName) override;
    ObsSetupApi* setup_requests() override { return this; }
    boost::asio::awaitable<std::vector<ObsInputEntry>> get_input_list() override;
    boost::asio::awaitable<ObsSceneList> get_scene_list() override;
    boost::asio::awaitable<std::vector<std::string>> get_input_kind_list() override;
    boost::asio::awaitable<boost::json::object> get_input_settings(std::string input_name) override;
    boost::asio::awaitable<ObsRequestStatus> create_scene(std::string scene_name) override;
    boost::asio::awaitable<ObsRequestStatus> create_input(std::string scene_name, std::string input_name,
                                                          std::string input_kind,
                                                          boost::json::object input_settings) override;
    boost::asio::awaitable<std::optional<ObsOutputStatus>> output_status(Output output) override;
    boost::asio::awaitable<bool> takeScreenshot(std::string filename, std::string source,
                                                std::string image_format = "jpg",
                                                int image_width = 1920, int image_height = 1080,
                                                int quality = 100);

    // Any request with raw JSON request data; the answer's status and
    // response data. For tests and tools.
    struct Response {
        bool ok = false;
        int code = 0;
        std::string comment;
        std::string response_data_json;  // "{}" when absent
    };
    boost::asio::awaitable<Response> request(std::string request_type, std::string request_data_json);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

// The real client.
ObsFactory real_obs_factory();

}  // namespace wendrel
