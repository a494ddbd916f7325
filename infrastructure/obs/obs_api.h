#pragma once

#include "infrastructure/obs/obs_messages.h"
#include "utils/app_error.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wendrel {

// What the rest of the program needs of an OBS connection, and the errors it
// gives, apart from the client that speaks the protocol (obs_client): the
// sessions over a connection know only this.

// OBS answered a request with a failure status: `code` and `comment` are
// OBS's (0 and empty when unknown). Not a fault of the link: the connection
// stays usable.
class ObsStatusRefusal : public AppError {
public:
    int code() const noexcept { return code_; }
    const std::string& comment() const noexcept { return comment_; }

protected:
    // `what` is followed by " (code: comment)" unless the code is unknown.
    ObsStatusRefusal(const std::string& detail, const std::string& what, int code, std::string comment)
        : AppError(ErrorKind::other, detail,
                   what + (code != 0 ? " (" + std::to_string(code) + (comment.empty() ? "" : ": " + comment) + ")"
                                     : std::string())),
          code_(code),
          comment_(std::move(comment)) {}

private:
    int code_;
    std::string comment_;
};

// OBS answered the screenshot request of a source with a failure status:
// not ready (207, while it starts, exits or switches scene collection), no
// such source (600), a source that renders nothing (702), … `detail` is the
// source name.
class SourceRefused : public ObsStatusRefusal {
public:
    explicit SourceRefused(const std::string& source, int code = 0, std::string comment = {})
        : ObsStatusRefusal(source, "OBS gives no screenshot of the source \"" + source + "\"", code,
                           std::move(comment)) {}
};

// OBS answered a request of the set-up (a list of inputs, scenes, kinds, an
// input's settings) with a failure status. `detail` is the request type.
class ObsRefused : public ObsStatusRefusal {
public:
    ObsRefused(const std::string& request_type, int code, std::string comment)
        : ObsStatusRefusal(request_type, "OBS refused " + request_type, code, std::move(comment)) {}
};

// The requests that look at and add to OBS's set-up: what inputs and scenes
// it has, and new ones. They never change or remove anything that exists.
// Each suspends the calling task on the worker loop until its answer has
// come. Errors: ObsError of the link (also for an answer without the list
// asked for), ObsRefused when OBS refuses a reading request; a refused
// creation is the returned status.
class ObsSetupApi {
public:
    virtual ~ObsSetupApi() = default;

    // "GetInputList": every input, whatever its kind.
    virtual boost::asio::awaitable<std::vector<ObsInputEntry>> get_input_list() = 0;
    // "GetSceneList": the scenes and the program scene.
    virtual boost::asio::awaitable<ObsSceneList> get_scene_list() = 0;
    // "GetInputKindList" (versioned kinds): what inputs this OBS can make.
    virtual boost::asio::awaitable<std::vector<std::string>> get_input_kind_list() = 0;
    // "GetInputSettings" of the input `input_name`.
    virtual boost::asio::awaitable<boost::json::object> get_input_settings(std::string input_name) = 0;
    // "CreateScene".
    virtual boost::asio::awaitable<ObsRequestStatus> create_scene(std::string scene_name) = 0;
    // "CreateInput": a new input of `input_kind` with `input_settings`, shown
    // in the scene `scene_name`.
    virtual boost::asio::awaitable<ObsRequestStatus> create_input(std::string scene_name, std::string input_name,
                                                                  std::string input_kind,
                                                                  boost::json::object input_settings) = 0;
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
    // The set-up requests through this connection, or null for a client
    // that has none (a stand-in of the tests): then OBS is not looked at.
    virtual ObsSetupApi* setup_requests() { return nullptr; }

    // The recording's or the stream's status (GetRecordStatus,
    // GetStreamStatus): no value when OBS refuses the request or its answer
    // tells no status. Errors: ObsError of the link. By default no value,
    // for a client that has no outputs to tell of.
    enum class Output { record, stream };
    virtual boost::asio::awaitable<std::optional<ObsOutputStatus>> output_status(Output) { co_return std::nullopt; }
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

// Makes the client of a connection from the port text and the password.
using ObsFactory = std::function<std::shared_ptr<ObsApi>(
    boost::asio::any_io_executor executor, const std::string& port, const std::string& password)>;

}  // namespace wendrel
