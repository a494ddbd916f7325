#include "infrastructure/obs_client.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>

#include <openssl/evp.h>

#include <atomic>
#include <deque>
#include <unordered_map>
#include <utility>

namespace wendrel {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace json = boost::json;
using tcp = asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kMaxMessageSize = 256u * 1024 * 1024;  // a 4096x4096 PNG screenshot fits

std::string ms_text(std::chrono::milliseconds ms) { return std::to_string(ms.count()) + " ms"; }

// Base64(SHA-256(text)), as obs-websocket's authentication uses it.
std::string sha256_base64(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw ObsError("SHA-256 is not available");
    std::string out(4 * ((length + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest,
                                        static_cast<int>(length));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

// 1..65535 in ASCII digits, nothing else.
std::optional<unsigned short> parse_port(std::string_view text) {
    if (text.empty()) return std::nullopt;
    unsigned long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned long>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    if (value == 0) return std::nullopt;
    return static_cast<unsigned short>(value);
}

const json::object* object_member(const json::object& o, std::string_view key) {
    const json::value* v = o.if_contains(key);
    return v ? v->if_object() : nullptr;
}

}  // namespace

struct Obs::Impl : std::enable_shared_from_this<Obs::Impl> {
    enum class State { idle, connecting, identified, closed };

    // One outstanding request: the reader fills in the answer (or the reason
    // the connection ended) and cancels the timer, which otherwise expires at
    // the request's deadline.
    struct Slot {
        explicit Slot(const asio::any_io_executor& ex) : timer(ex) {}
        asio::steady_timer timer;
        std::optional<json::object> answer;
        std::optional<std::string> error;
    };

    Impl(asio::any_io_executor executor, std::string port, std::string pw, ObsTimeouts t)
        : ex(std::move(executor)), port_text(std::move(port)), password(std::move(pw)), timeouts(t), ws(ex) {}

    asio::any_io_executor ex;
    std::string port_text;
    std::string password;
    ObsTimeouts timeouts;
    websocket::stream<beast::tcp_stream> ws;

    State state = State::idle;
    std::string ended_message;  // why requests fail once the state is closed
    bool closing_by_us = false;
    bool abandoned = false;        // the owning Obs is gone
    std::atomic<bool> opened{false};  // read by ~Obs on any thread

    std::uint64_t next_id = 1;
    std::unordered_map<std::string, std::shared_ptr<Slot>> pending;
    std::deque<std::string> outbox;
    bool writing = false;

    std::string describe_end(const beast::error_code& ec) const {
        if (closing_by_us) return "The connection to OBS has been closed";
        if (ec == websocket::error::closed) {
            const auto& reason = ws.reason();
            std::string text = "OBS closed the connection: " + std::to_string(reason.code);
            if (!reason.reason.empty()) text += " " + std::string(reason.reason.data(), reason.reason.size());
            return text;
        }
        return "The connection to OBS was lost: " + ec.message();
    }

    // The connection is over: every waiting request fails with `message`,
    // and so does every later one.
    void end_connection(const std::string& message) {
        if (state != State::closed) {
            state = State::closed;
            ended_message = message;
        }
        auto slots = std::move(pending);
        pending.clear();
        for (auto& [id, slot] : slots) {
            slot->error = ended_message;
            slot->timer.cancel();
        }
        outbox.clear();
        beast::get_lowest_layer(ws).close();
    }

    [[noreturn]] void fail_open(const std::string& message) {
        end_connection(message);
        throw ObsError(message);
    }

    std::string not_usable_message() const {
        switch (state) {
            case State::idle: return "Not connected to OBS";
            case State::connecting: return "The connection to OBS is still being opened";
            case State::closed: return ended_message;
            case State::identified: break;
        }
        return {};
    }

    asio::awaitable<void> connect() {
        const auto port = parse_port(port_text);
        if (!port)
            throw ObsError("Invalid OBS port \"" + port_text + "\": expected a number from 1 to 65535");
        if (state != State::idle) throw ObsError("This OBS connection has already been used");
        state = State::connecting;
        opened = true;

        auto& stream = beast::get_lowest_layer(ws);
        const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), *port);
        const std::string where = "127.0.0.1:" + port_text;

        stream.expires_after(timeouts.open);
        if (auto [ec] = co_await stream.async_connect(endpoint, use_tuple); ec)
            fail_open("Cannot connect to OBS at " + where + ": " +
                      (ec == beast::error::timeout ? "no answer within " + ms_text(timeouts.open) : ec.message()));
        ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
            req.set(beast::http::field::sec_websocket_protocol, "obswebsocket.json");
        }));
        ws.read_message_max(kMaxMessageSize);
        if (auto [ec] = co_await ws.async_handshake(where, "/", use_tuple); ec)
            fail_open("The WebSocket handshake with OBS at " + where + " failed: " +
                      (ec == beast::error::timeout ? "no answer within " + ms_text(timeouts.open) : ec.message()));

        stream.expires_after(timeouts.identify);
        co_await identify();
        if (state != State::identified) co_return;  // noticed by the requests that follow

        stream.expires_never();
        // Bounds the closing handshake of disconnect.
        ws.set_option(websocket::stream_base::timeout{timeouts.open, websocket::stream_base::none(), false});
        ws.text(true);
        asio::co_spawn(ex, read_loop(shared_from_this()), asio::detached);
        if (abandoned) co_await disconnect();
    }

    // Hello, Identify, Identified. Ends with the state identified, or closed
    // with the reason (a wrong password: 4009 from the server).
    asio::awaitable<void> identify() {
        beast::flat_buffer buffer;
        auto read_json = [&]() -> asio::awaitable<std::optional<json::object>> {
            buffer.clear();
            auto [ec, n] = co_await ws.async_read(buffer, use_tuple);
            if (ec) {
                end_connection(ec == beast::error::timeout
                                   ? "OBS did not identify the connection within " + ms_text(timeouts.identify)
                                   : describe_end(ec));
                co_return std::nullopt;
            }
            json::error_code jec;
            json::value v = json::parse(beast::buffers_to_string(buffer.data()), jec);
            if (jec || !v.is_object()) {
                end_connection("OBS sent a message that is not a JSON object");
                co_return std::nullopt;
            }
            co_return std::move(v.as_object());
        };

        auto hello = co_await read_json();
        if (!hello) co_return;
        const json::value* op = hello->if_contains("op");
        const json::object* hello_d = object_member(*hello, "d");
        if (!op || !op->is_int64() || op->as_int64() != 0 || !hello_d) {
            end_connection("OBS did not greet the connection with Hello");
            co_return;
        }

        json::object identify_d;
        identify_d["rpcVersion"] = 1;
        if (const json::object* auth = object_member(*hello_d, "authentication")) {
            const json::value* challenge = auth->if_contains("challenge");
            const json::value* salt = auth->if_contains("salt");
            if (!challenge || !challenge->is_string() || !salt || !salt->is_string()) {
                end_connection("OBS asked for authentication without a challenge and salt");
                co_return;
            }
            const std::string secret = sha256_base64(password + std::string(salt->as_string()));
            identify_d["authentication"] = sha256_base64(secret + std::string(challenge->as_string()));
        }
        identify_d["ignoreNonFatalRequestChecks"] = false;
        json::object identify_msg;
        identify_msg["op"] = 1;
        identify_msg["d"] = std::move(identify_d);
        const std::string text = json::serialize(identify_msg);
        ws.text(true);
        if (auto [ec, n] = co_await ws.async_write(asio::buffer(text), use_tuple); ec) {
            end_connection(describe_end(ec));
            co_return;
        }

        for (;;) {
            auto message = co_await read_json();
            if (!message) co_return;
            const json::value* mop = message->if_contains("op");
            if (mop && mop->is_int64() && mop->as_int64() == 2) {
                state = State::identified;
                co_return;
            }
        }
    }

    static asio::awaitable<void> read_loop(std::shared_ptr<Impl> self) {
        beast::flat_buffer buffer;
        for (;;) {
            buffer.clear();
            auto [ec, n] = co_await self->ws.async_read(buffer, use_tuple);
            if (ec) {
                self->end_connection(self->describe_end(ec));
                co_return;
            }
            self->dispatch(beast::buffers_to_string(buffer.data()));
        }
    }

    // Hands an answer (op 7) to the request with its id; everything else
    // (events, messages that make no sense) is passed over.
    void dispatch(const std::string& text) {
        json::error_code jec;
        json::value v = json::parse(text, jec);
        if (jec || !v.is_object()) return;
        const json::value* op = v.as_object().if_contains("op");
        const json::object* d = object_member(v.as_object(), "d");
        if (!op || !op->is_int64() || op->as_int64() != 7 || !d) return;
        const json::value* id = d->if_contains("requestId");
        if (!id || !id->is_string()) return;
        const auto it = pending.find(std::string(id->as_string()));
        if (it == pending.end()) return;  // late answer to a request that gave up
        auto slot = it->second;
        pending.erase(it);
        slot->answer = std::move(*d);
        slot->timer.cancel();
    }

    void send(std::string text) {
        outbox.push_back(std::move(text));
        if (!writing) {
            writing = true;
            asio::co_spawn(ex, write_loop(shared_from_this()), asio::detached);
        }
    }

    // Beast allows one write at a time: requests queue here.
    static asio::awaitable<void> write_loop(std::shared_ptr<Impl> self) {
        while (!self->outbox.empty() && self->state == State::identified) {
            const std::string text = std::move(self->outbox.front());
            self->outbox.pop_front();
            auto [ec, n] = co_await self->ws.async_write(asio::buffer(text), use_tuple);
            if (ec) {
                self->end_connection(self->describe_end(ec));
                break;
            }
        }
        self->writing = false;
    }

    asio::awaitable<json::object> call(std::string type, json::object data) {
        if (state != State::identified) throw ObsError(not_usable_message());
        std::string id = std::to_string(next_id++);
        json::object d;
        d["requestType"] = type;
        d["requestId"] = id;
        d["requestData"] = std::move(data);
        json::object message;
        message["op"] = 6;
        message["d"] = std::move(d);

        auto slot = std::make_shared<Slot>(ex);
        slot->timer.expires_after(timeouts.request);
        pending.emplace(id, slot);
        send(json::serialize(message));

        auto [ec] = co_await slot->timer.async_wait(use_tuple);
        if (slot->answer) co_return std::move(*slot->answer);
        if (slot->error) throw ObsError(*slot->error);
        pending.erase(id);
        if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
        throw ObsError("OBS did not answer " + type + " within " + ms_text(timeouts.request));
    }

    asio::awaitable<Response> call_for_response(std::string type, json::object data) {
        const json::object answer = co_await call(std::move(type), std::move(data));
        const json::object* status = object_member(answer, "requestStatus");
        const json::value* result = status ? status->if_contains("result") : nullptr;
        if (!result || !result->is_bool()) throw ObsError("OBS answered without a request status");
        Response response;
        response.ok = result->as_bool();
        if (const json::value* code = status->if_contains("code"); code && code->is_int64())
            response.code = static_cast<int>(code->as_int64());
        if (const json::value* comment = status->if_contains("comment"); comment && comment->is_string())
            response.comment = std::string(comment->as_string());
        const json::object* data_out = object_member(answer, "responseData");
        response.response_data_json = data_out ? json::serialize(*data_out) : "{}";
        co_return response;
    }

    asio::awaitable<void> disconnect() {
        if (state == State::identified) {
            closing_by_us = true;
            auto [ec] = co_await ws.async_close(websocket::close_code::normal, use_tuple);
            (void)ec;  // a failed close leaves the connection just as ended
            end_connection("The connection to OBS has been closed");
        } else if (state != State::closed) {
            closing_by_us = true;
            end_connection("The connection to OBS has been closed");
        }
    }

    // The owning Obs is gone: close an open connection in order.
    void abandon() {
        abandoned = true;
        if (state == State::identified)
            asio::co_spawn(ex, [self = shared_from_this()]() -> asio::awaitable<void> {
                co_await self->disconnect();
            }, asio::detached);
    }
};

Obs::Obs(asio::any_io_executor executor, std::string port, std::string password, ObsTimeouts timeouts)
    : impl_(std::make_shared<Impl>(std::move(executor), std::move(port), std::move(password), timeouts)) {}

Obs::~Obs() {
    // The connection belongs to the executor's thread; the posted handler
    // keeps the state alive until it has been closed there.
    if (impl_ && impl_->opened.load()) asio::post(impl_->ex, [impl = impl_] { impl->abandon(); });
}

asio::awaitable<void> Obs::connect() {
    auto impl = impl_;
    co_await impl->connect();
}

asio::awaitable<void> Obs::disconnect() {
    auto impl = impl_;
    co_await impl->disconnect();
}

asio::awaitable<std::optional<std::string>> Obs::get_screenshot(std::string source_name, std::string image_format,
                                                                int image_width, int image_height, int quality) {
    auto impl = impl_;
    json::object data;
    data["sourceName"] = std::move(source_name);
    data["imageFormat"] = std::move(image_format);
    data["imageWidth"] = image_width;
    data["imageHeight"] = image_height;
    data["imageCompressionQuality"] = quality;
    const json::object answer = co_await impl->call("GetSourceScreenshot", std::move(data));
    const json::object* status = object_member(answer, "requestStatus");
    const json::value* result = status ? status->if_contains("result") : nullptr;
    if (!result || !result->is_bool()) throw ObsError("OBS answered without a request status");
    if (!result->as_bool()) co_return std::nullopt;
    const json::object* response = object_member(answer, "responseData");
    const json::value* image = response ? response->if_contains("imageData") : nullptr;
    if (!image || !image->is_string()) co_return std::nullopt;
    co_return std::string(image->as_string());
}

asio::awaitable<bool> Obs::setText(std::string source, std::string text) {
    auto impl = impl_;
    json::object settings;
    settings["text"] = std::move(text);
    json::object data;
    data["inputName"] = std::move(source);
    data["inputSettings"] = std::move(settings);
    co_return (co_await impl->call_for_response("SetInputSettings", std::move(data))).ok;
}

asio::awaitable<bool> Obs::setScene(std::string sceneName) {
    auto impl = impl_;
    json::object data;
    data["sceneName"] = std::move(sceneName);
    co_return (co_await impl->call_for_response("SetCurrentProgramScene", std::move(data))).ok;
}

asio::awaitable<bool> Obs::takeScreenshot(std::string filename, std::string source, std::string image_format,
                                          int image_width, int image_height, int quality) {
    auto impl = impl_;
    json::object data;
    data["sourceName"] = std::move(source);
    data["imageFormat"] = std::move(image_format);
    data["imageFilePath"] = std::move(filename);
    data["imageWidth"] = image_width;
    data["imageHeight"] = image_height;
    data["imageCompressionQuality"] = quality;
    co_return (co_await impl->call_for_response("SaveSourceScreenshot", std::move(data))).ok;
}

asio::awaitable<Obs::Response> Obs::request(std::string request_type, std::string request_data_json) {
    auto impl = impl_;
    json::error_code jec;
    json::value data = json::parse(request_data_json, jec);
    if (jec || !data.is_object()) throw ObsError("Request data is not a JSON object: " + request_data_json);
    co_return co_await impl->call_for_response(std::move(request_type), std::move(data.as_object()));
}

}  // namespace wendrel
