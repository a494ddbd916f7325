#pragma once

#include "infrastructure/obs/obs_messages.h"
#include "utils/app_error.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace wendrel {

// OBS answered the screenshot request of a source with a failure status:
// not ready (207, while it starts, exits or switches scene collection), no
// such source (600), a source that renders nothing (702), … `detail` is the
// source name; `code` and `comment` are OBS's (0 and empty when unknown).
// Not a fault of the link: the connection stays usable.
class SourceRefused : public AppError {
public:
    explicit SourceRefused(const std::string& source, int code = 0, std::string comment = {})
        : AppError(ErrorKind::other, source,
                   "OBS gives no screenshot of the source \"" + source + "\"" +
                       (code != 0 ? " (" + std::to_string(code) + (comment.empty() ? "" : ": " + comment) + ")"
                                  : std::string())),
          code_(code),
          comment_(std::move(comment)) {}

    int code() const noexcept { return code_; }
    const std::string& comment() const noexcept { return comment_; }

private:
    int code_;
    std::string comment_;
};

// What the controller needs of an OBS connection. Every operation suspends
// the calling task on the worker loop until its answer has come.
class ObsApi {
public:
    virtual ~ObsApi() = default;

    virtual boost::asio::awaitable<void> connect() = 0;
    virtual boost::asio::awaitable<void> disconnect() = 0;
    // Ends a connect in progress at once (opening, upgrade, Hello, Identify):
    // it fails with ObsError of kind connection_lost, the connection closed;
    // a connect not begun yet fails so too. An open connection is left to
    // disconnect. Not a wait: on the executor's thread, while the connect
    // waits. By default nothing, for a client whose connect never waits on
    // OBS.
    virtual void stop_connecting() {}
    // The screenshot as a data URL, or no value when its answer holds no
    // image data. Errors: SourceRefused when OBS answers with a failure
    // status (207 not ready, 600 no such source, 702 nothing rendered, …),
    // ObsError of the link.
    virtual boost::asio::awaitable<std::optional<std::string>> get_screenshot(
        std::string source_name, std::string image_format = "jpg", int image_width = 1920,
        int image_height = 1080, int quality = 100) = 0;
    virtual boost::asio::awaitable<bool> setText(std::string source, std::string text) = 0;
    virtual boost::asio::awaitable<bool> setScene(std::string sceneName) = 0;

    // The recording's or the stream's status (GetRecordStatus,
    // GetStreamStatus): no value when OBS refuses the request or its answer
    // tells no status. Errors: ObsError of the link. By default no value,
    // for a client that has no outputs to tell of.
    enum class Output { record, stream };
    virtual boost::asio::awaitable<std::optional<ObsOutputStatus>> output_status(Output output);
};

// Failures of the link, by kind:
//   obs_unreachable  nothing accepts the connection, the upgrade fails, the
//                    server does not greet with a Hello, or the port text is
//                    not a port; detail: the port text
//   wrong_password   the server closed with 4009 (authentication failed)
//   kicked           the server closed with any other code; detail: the code
//   connection_lost  the connection broke without a close from the server,
//                    or was closed by this side
//   timeout          no answer within a time limit (ObsTimeouts); a request
//                    that gets none ends the connection
//   other            misuse (a request before connect, a second connect) or
//                    an answer without a request status
// what() is the full English description, close reason included.
class ObsError : public AppError {
public:
    using AppError::AppError;
    explicit ObsError(const std::string& message) : AppError(ErrorKind::other, "", message) {}

    // An error of the settings rather than of the link (a port text that is
    // no port): connecting again cannot mend it.
    static ObsError settings_fault(ErrorKind kind, std::string detail, const std::string& message) {
        ObsError error(kind, std::move(detail), message);
        error.settings_fault_ = true;
        return error;
    }
    bool is_settings_fault() const noexcept { return settings_fault_; }

private:
    bool settings_fault_ = false;
};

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
class Obs : public ObsApi {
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

// Makes the client of a connection from the port text and the password.
using ObsFactory = std::function<std::shared_ptr<ObsApi>(
    boost::asio::any_io_executor executor, const std::string& port, const std::string& password)>;

// The real client.
ObsFactory real_obs_factory();

}  // namespace wendrel
