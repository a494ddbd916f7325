/*
 * Translates between obs-websocket JSON text and typed values, keeping no state between calls.
 * Incoming text passes through parse_server_message, and its "op" then decides whether read_hello
 * or read_answer accepts it. The "d" that read_answer hands out is what the later readers take
 * apart, starting with the request status and going on to the response data. In the other
 * direction, identify_text and request_text wrap their data in the same op and d envelope. Input
 * of the wrong shape gives an empty optional, while a secondary member that does not fit falls
 * back to a default.
 */
#include "infrastructure/obs/obs_messages.h"

#include "utils/digest.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <stdexcept>

namespace wendrel {

namespace json = boost::json;

namespace {

// Null stands both for a missing key and for a value that is not an object, so callers need a
// single check before going deeper.
const json::object* object_member(const json::object& o, std::string_view key) {
    const json::value* v = o.if_contains(key);
    return v ? v->if_object() : nullptr;
}

// Base64(SHA-256(text)).
std::string sha256_base64(std::string_view text) { return base64_encode(sha256(text)); }

}  // namespace

std::optional<ObsServerMessage> parse_server_message(std::string_view text) {
    json::error_code ec;
    // The error-code overload reports malformed text through ec instead of throwing, so bad input
    // ends in the empty optional below.
    json::value v = json::parse(text, ec);
    if (ec || !v.is_object()) return std::nullopt;
    json::object& o = v.as_object();
    const json::value* op = o.if_contains("op");
    json::value* d = o.if_contains("d");
    // Only a number parsed as a signed integer passes: 7 is accepted, while 7.0 is held as a
    // double and rejects the message.
    if (!op || !op->is_int64() || !d || !d->is_object()) return std::nullopt;
    return ObsServerMessage{op->as_int64(), std::move(d->as_object())};
}

std::optional<ObsHello> read_hello(const ObsServerMessage& message) {
    if (message.op != kObsOpHello) return std::nullopt;
    ObsHello hello;
    // A Hello without this member is valid and leaves the challenge unset, which means no password
    // is needed. Once the member is there it must be complete, because going on without a
    // challenge would send an Identify lacking the authentication the server asked for.
    if (const json::value* auth_value = message.d.if_contains("authentication")) {
        const json::object* auth = auth_value->if_object();
        if (!auth) return std::nullopt;
        const json::value* challenge = auth->if_contains("challenge");
        const json::value* salt = auth->if_contains("salt");
        if (!challenge || !challenge->is_string() || !salt || !salt->is_string()) return std::nullopt;
        hello.authentication = ObsHello::Challenge{std::string(challenge->as_string()),
                                                   std::string(salt->as_string())};
    }
    return hello;
}

// Salt and challenge have the same type, so swapping them compiles but yields a different hash.
// The salt goes into the inner hash with the password; the challenge is appended to the Base64
// text of that hash, not to its raw bytes.
std::string obs_authentication(std::string_view password, std::string_view salt, std::string_view challenge) {
    std::string secret_input(password);
    secret_input += salt;
    std::string auth_input = sha256_base64(secret_input);
    auth_input += challenge;
    return sha256_base64(auth_input);
}

std::string identify_text(const ObsHello& hello, std::string_view password) {
    json::object d;
    d["rpcVersion"] = 1;
    // The member is left out altogether when the Hello carried no challenge, and the password is
    // then unused.
    if (hello.authentication)
        d["authentication"] =
            obs_authentication(password, hello.authentication->salt, hello.authentication->challenge);
    d["ignoreNonFatalRequestChecks"] = false;
    json::object message;
    message["op"] = kObsOpIdentify;
    message["d"] = std::move(d);
    return json::serialize(message);
}

// The request_id comes back in the "requestId" that read_answer extracts, which is how an answer
// can be matched to its request. Empty request_data is still sent, as an empty object.
std::string request_text(std::string_view request_type, std::string_view request_id,
                         json::object request_data) {
    json::object d;
    d["requestType"] = request_type;
    d["requestId"] = request_id;
    d["requestData"] = std::move(request_data);
    json::object message;
    message["op"] = kObsOpRequest;
    message["d"] = std::move(d);
    return json::serialize(message);
}

std::optional<ObsAnswer> read_answer(ObsServerMessage message) {
    if (message.op != kObsOpRequestResponse) return std::nullopt;
    const json::value* id = message.d.if_contains("requestId");
    if (!id || !id->is_string()) return std::nullopt;
    // The id is copied before message.d is moved out, since the pointer refers into that object.
    // The copy also leaves "requestId" in the "d" handed on.
    std::string request_id(id->as_string());
    return ObsAnswer{std::move(request_id), std::move(message.d)};
}

std::optional<ObsRequestStatus> read_request_status(const json::object& answer_d) {
    const json::object* status = object_member(answer_d, "requestStatus");
    // A null status makes result null too, so after the next check status can be dereferenced in
    // the rest of the function.
    const json::value* result = status ? status->if_contains("result") : nullptr;
    if (!result || !result->is_bool()) return std::nullopt;
    ObsRequestStatus out;
    out.ok = result->as_bool();
    if (const json::value* code = status->if_contains("code"); code && code->is_int64()) {
        const std::int64_t c = code->as_int64();
        // Codes are small; one beyond int reads like a code of another type.
        if (c >= INT32_MIN && c <= INT32_MAX) out.code = static_cast<int>(c);
    }
    if (const json::value* comment = status->if_contains("comment"); comment && comment->is_string())
        out.comment = std::string(comment->as_string());
    return out;
}

std::optional<std::string> read_image_data(const json::object& answer_d) {
    const json::object* response = object_member(answer_d, "responseData");
    const json::value* image = response ? response->if_contains("imageData") : nullptr;
    if (!image || !image->is_string()) return std::nullopt;
    return std::string(image->as_string());
}

namespace {

// Null covers missing response data, a missing key and a value that is not an array. An empty
// array is not null, so the list readers return an empty list for it rather than no value.
const json::array* response_array(const json::object& answer_d, std::string_view key) {
    const json::object* response = object_member(answer_d, "responseData");
    const json::value* list = response ? response->if_contains(key) : nullptr;
    return list ? list->if_array() : nullptr;
}

std::string text_member(const json::object& o, std::string_view key) {
    const json::value* v = o.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

// "HH:MM:SS.mmm" (hours of any length, the fraction optional).
std::optional<std::chrono::milliseconds> timecode_duration(std::string_view text) {
    // Hours, minutes and seconds, in that order. For "01:02:03.5" they become 1, 2 and 3, which is
    // 3723 seconds; the fraction adds 500, giving 3723500 ms.
    std::int64_t parts[3] = {0, 0, 0};
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (at >= text.size() || text[at] != ':') return std::nullopt;
            ++at;
        }
        const std::size_t begin = at;
        // Stopping at nine digits keeps the arithmetic within 64 bits: 999999999 hours are about
        // 3.6e15 ms. A tenth digit is left unread and then fails the test for ':'.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - begin < 9)
            parts[i] = parts[i] * 10 + (text[at++] - '0');
        // Every part needs a digit, and minutes and seconds need exactly two with a value up to
        // 59. So "100:00:00" is read, but "1:5:00" and "1:60:00" are not.
        if (at == begin || (i > 0 && (at - begin != 2 || parts[i] > 59))) return std::nullopt;
    }
    std::int64_t millis = 0;
    if (at < text.size()) {
        if (text[at] != '.') return std::nullopt;
        int digits = 0;
        for (++at; at < text.size(); ++at, ++digits) {
            // A fourth fraction digit rejects the whole text instead of being rounded or cut off.
            if (text[at] < '0' || text[at] > '9' || digits == 3) return std::nullopt;
            millis = millis * 10 + (text[at] - '0');
        }
        // Pads a short fraction to milliseconds: ".5" has read 5 with one digit, and two more
        // steps make it 500.
        for (; digits < 3; ++digits) millis *= 10;
    }
    return std::chrono::milliseconds((parts[0] * 3600 + parts[1] * 60 + parts[2]) * 1000 + millis);
}

}  // namespace

std::optional<std::vector<ObsInputEntry>> read_input_list(const json::object& answer_d) {
    const json::array* inputs = response_array(answer_d, "inputs");
    if (!inputs) return std::nullopt;
    std::vector<ObsInputEntry> out;
    for (const json::value& v : *inputs) {
        const json::object* input = v.if_object();
        const json::value* name = input ? input->if_contains("inputName") : nullptr;
        // One unreadable entry is dropped without giving up the list, so the result can be shorter
        // than the array OBS sent.
        if (!name || !name->is_string()) continue;
        ObsInputEntry entry{std::string(name->as_string()), text_member(*input, "inputKind"),
                            text_member(*input, "unversionedInputKind")};
        // Code that judges an input by its unversioned kind can rely on this fallback; the field
        // is empty only when the kind is empty too.
        if (entry.unversioned_kind.empty()) entry.unversioned_kind = entry.kind;
        out.push_back(std::move(entry));
    }
    return out;
}

std::optional<ObsSceneList> read_scene_list(const json::object& answer_d) {
    const json::array* scenes = response_array(answer_d, "scenes");
    if (!scenes) return std::nullopt;
    ObsSceneList out;
    for (const json::value& v : *scenes) {
        const json::object* scene = v.if_object();
        const json::value* name = scene ? scene->if_contains("sceneName") : nullptr;
        if (name && name->is_string()) out.scenes.emplace_back(name->as_string());
    }
    // The dereference holds because response_array found "scenes" inside this same object, so
    // "responseData" is known to be there.
    out.current_program_scene = text_member(*object_member(answer_d, "responseData"), "currentProgramSceneName");
    return out;
}

std::optional<std::vector<std::string>> read_input_kinds(const json::object& answer_d) {
    const json::array* kinds = response_array(answer_d, "inputKinds");
    if (!kinds) return std::nullopt;
    std::vector<std::string> out;
    for (const json::value& v : *kinds) {
        if (v.is_string()) out.emplace_back(v.as_string());
    }
    return out;
}

std::optional<json::object> read_input_settings(const json::object& answer_d) {
    const json::object* response = object_member(answer_d, "responseData");
    const json::object* settings = response ? object_member(*response, "inputSettings") : nullptr;
    if (!settings) return std::nullopt;
    // Returns a copy, so the settings outlive the answer they came from.
    return *settings;
}

std::optional<ObsOutputStatus> read_output_status(const json::object& answer_d) {
    const json::object* response = object_member(answer_d, "responseData");
    const json::value* active = response ? response->if_contains("outputActive") : nullptr;
    if (!active || !active->is_bool()) return std::nullopt;
    ObsOutputStatus out;
    out.active = active->as_bool();
    const json::value* duration = response->if_contains("outputDuration");
    // A duration of 0 counts as an answer, and the timecode is then not consulted. A negative or
    // non-integer duration falls through to the timecode text.
    if (duration && duration->is_int64() && duration->as_int64() >= 0) {
        out.timecode = std::chrono::milliseconds(duration->as_int64());
    } else if (const json::value* code = response->if_contains("outputTimecode"); code && code->is_string()) {
        // An unreadable timecode becomes 0 ms instead of failing the call, so the active flag
        // still reaches the caller.
        out.timecode = timecode_duration(std::string_view(code->as_string())).value_or(std::chrono::milliseconds(0));
    }
    return out;
}

std::string response_data_text(const json::object& answer_d) {
    const json::object* data = object_member(answer_d, "responseData");
    return data ? json::serialize(*data) : "{}";
}

}  // namespace wendrel
