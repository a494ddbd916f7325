#pragma once

#include <boost/json/object.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendrel {

// The obs-websocket 5 messages of the OBS link, built and read without any
// connection: the client does the I/O, these functions the meaning.

// Operation codes ("op") of the messages the link sends or reads.
inline constexpr std::int64_t kObsOpHello = 0;
inline constexpr std::int64_t kObsOpIdentify = 1;
inline constexpr std::int64_t kObsOpIdentified = 2;
inline constexpr std::int64_t kObsOpRequest = 6;
inline constexpr std::int64_t kObsOpRequestResponse = 7;

// One message from the server: {"op": <integer>, "d": {...}}.
struct ObsServerMessage {
    std::int64_t op = 0;
    boost::json::object d;
};

// No value for text that is not such a message (not JSON, not an object, an
// "op" that is not an integer, a "d" that is not an object).
std::optional<ObsServerMessage> parse_server_message(std::string_view text);

// What a Hello asks of the client: the challenge and salt when the server
// wants authentication.
struct ObsHello {
    struct Challenge {
        std::string challenge;
        std::string salt;
    };
    std::optional<Challenge> authentication;
};

// No value when the message is not a Hello, or asks for authentication
// without a text challenge and salt.
std::optional<ObsHello> read_hello(const ObsServerMessage& message);

// base64(sha256(base64(sha256(password + salt)) + challenge)).
std::string obs_authentication(std::string_view password, std::string_view salt, std::string_view challenge);

// The Identify message answering `hello`: rpcVersion 1, the authentication
// when asked for, ignoreNonFatalRequestChecks false, no event subscriptions.
std::string identify_text(const ObsHello& hello, std::string_view password);

// A request message: {"op":6,"d":{"requestType","requestId","requestData"}}.
std::string request_text(std::string_view request_type, std::string_view request_id,
                         boost::json::object request_data);

// An answer to a request: its id and the whole "d".
struct ObsAnswer {
    std::string request_id;
    boost::json::object d;
};

// No value unless the message is a RequestResponse with a text requestId.
std::optional<ObsAnswer> read_answer(ObsServerMessage message);

// The request status of an answer's "d"; no value when it has no boolean
// "result". A code or comment of another type reads as 0 or "".
struct ObsRequestStatus {
    bool ok = false;
    int code = 0;
    std::string comment;
};
std::optional<ObsRequestStatus> read_request_status(const boost::json::object& answer_d);

// The "imageData" text of a screenshot answer; no value when the response
// data or the member is missing or not a text.
std::optional<std::string> read_image_data(const boost::json::object& answer_d);

// What GetRecordStatus and GetStreamStatus answer about an output: whether
// it is active, and how far it has come: the time of what it has put out,
// a recording's pauses left out, so that it is the place in the file.
struct ObsOutputStatus {
    bool active = false;
    std::chrono::milliseconds timecode{0};

    bool operator==(const ObsOutputStatus&) const = default;
};
// The request types of the recording's and the stream's status (no request
// data).
inline constexpr std::string_view kObsGetRecordStatus = "GetRecordStatus";
inline constexpr std::string_view kObsGetStreamStatus = "GetStreamStatus";
// No value when the response data has no boolean "outputActive". The time
// is "outputDuration" (milliseconds) or, without it, "outputTimecode"
// ("HH:MM:SS.mmm"); 0 when neither reads.
std::optional<ObsOutputStatus> read_output_status(const boost::json::object& answer_d);

// The answer's response data as JSON text, "{}" when it has none.
std::string response_data_text(const boost::json::object& answer_d);

// What the set-up requests read. Each reader gives no value when the answer
// has no response data or the list member is not an array; an entry of the
// wrong shape (a name that is not a text) is passed over.

// One entry of "GetInputList": its name and kind, versioned
// ("text_ft2_source_v2") and not ("text_ft2_source"; the kind itself when
// OBS sends none).
struct ObsInputEntry {
    std::string name;
    std::string kind;
    std::string unversioned_kind;

    bool operator==(const ObsInputEntry&) const = default;
};
std::optional<std::vector<ObsInputEntry>> read_input_list(const boost::json::object& answer_d);

// "GetSceneList": the scenes' names and the program scene ("" when OBS
// names none).
struct ObsSceneList {
    std::vector<std::string> scenes;
    std::string current_program_scene;

    bool operator==(const ObsSceneList&) const = default;
};
std::optional<ObsSceneList> read_scene_list(const boost::json::object& answer_d);

// "GetInputKindList": the kinds OBS offers on this machine.
std::optional<std::vector<std::string>> read_input_kinds(const boost::json::object& answer_d);

// "GetInputSettings": the input's settings object (without OBS's defaults).
std::optional<boost::json::object> read_input_settings(const boost::json::object& answer_d);

}  // namespace wendrel
