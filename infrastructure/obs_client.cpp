/*
 * Speaks the obs-websocket protocol to an OBS on the same machine, as coroutines on one executor.
 * A public method builds the request's JSON and passes it to the shared Impl, which queues it for
 * a single writer and sleeps on a timer until the single reader delivers the answer. Requests are
 * accepted only once connect has led to the identified state; when the connection ends, the first
 * reason is kept and later requests fail with it. There is no lock: apart from the atomic
 * `opened`, the state belongs to the executor's thread. Coroutines hold the Impl by shared
 * pointer, so it can outlive the Obs that made it.
 */
#include "infrastructure/obs_client.h"

#include "infrastructure/obs/obs_messages.h"
#include "utils/int_text.h"
#include "utils/system_text.h"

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

#include <atomic>
#include <cstring>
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

// Awaited operations hand back their error code in a tuple instead of throwing it, so that the
// place of the failure can turn it into an ObsError with its own wording.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// The error's text in English: the program's texts on the console are
// English, but the system's own texts follow the desktop's language (once
// the window has set the locale; on Windows, always).
std::string english_message(const boost::system::error_code& ec) {
    if (ec.category() == boost::system::system_category()) return english_system_text(ec.value());
    return ec.message();
}

// Such an image is 4096 * 4096 * 4 bytes = 64 MiB of raw pixels, and about 85 MiB as Base64 text,
// which leaves ample room below 256 MiB.
constexpr std::size_t kMaxMessageSize = 256u * 1024 * 1024;  // a 4096x4096 PNG screenshot fits

std::string ms_text(std::chrono::milliseconds ms) { return std::to_string(ms.count()) + " ms"; }

}  // namespace

// Close code 4009 has a kind of its own, so that callers can tell a wrong password from other
// closes. Code 1001 with reason "bye" gives the kind kicked, "1001" and the text "OBS closed the
// connection: 1001 bye".
ObsError obs_close_error(int code, std::string_view reason) {
    std::string text = "OBS closed the connection: " + std::to_string(code);
    if (!reason.empty()) {
        text += ' ';
        text += reason;
    }
    if (code == 4009) return ObsError(ErrorKind::wrong_password, "", text);
    return ObsError(ErrorKind::kicked, std::to_string(code), text);
}

// Shared ownership lets the detached read and write loops and the handler posted by ~Obs keep this
// state alive until they have finished with it.
struct Obs::Impl : std::enable_shared_from_this<Obs::Impl> {
    // connecting lasts from the start of connect until OBS's Identified; requests pass in
    // identified only. end_connection sets closed and `ended` together, so `ended` may be read
    // whenever the state is closed.
    enum class State { idle, connecting, identified, closed };

    // One outstanding request: the reader fills in the answer (or the reason
    // the connection ended) and cancels the timer, which otherwise expires at
    // the request's deadline.
    struct Slot {
        explicit Slot(const asio::any_io_executor& ex) : timer(ex) {}
        asio::steady_timer timer;
        std::optional<json::object> answer;
        std::optional<ObsError> error;
    };

    // `ws` is built from the member `ex`, which is declared before it and so already holds the
    // executor moved out of the parameter. Keep that order of the members.
    Impl(asio::any_io_executor executor, std::string port, std::string pw, ObsTimeouts t)
        : ex(std::move(executor)), port_text(std::move(port)), password(std::move(pw)), timeouts(t), ws(ex) {}

    asio::any_io_executor ex;
    std::string port_text;
    std::string password;
    ObsTimeouts timeouts;
    websocket::stream<beast::tcp_stream> ws;

    State state = State::idle;
    std::optional<ObsError> ended;  // why requests fail once the state is closed
    // Set before the socket is closed from this side, so that the errors this causes in pending
    // reads and writes are described as our own close and not as a lost connection.
    bool closing_by_us = false;
    bool stopped_connecting = false;  // stop_connecting ended the connect
    bool abandoned = false;        // the owning Obs is gone
    std::atomic<bool> opened{false};  // read by ~Obs on any thread

    // Sent as decimal text ("1", "2", ...) and never used twice on a connection, so a late answer
    // cannot be taken for that of another request.
    std::uint64_t next_id = 1;
    // The requests still waiting, by id. An entry is taken out by its answer, by the end of the
    // connection or by the request giving up. The slot is shared because call still reads it after
    // the entry has gone.
    std::unordered_map<std::string, std::shared_ptr<Slot>> pending;
    std::deque<std::string> outbox;
    // True from the start of a write_loop to its end; it keeps a second loop from starting.
    bool writing = false;

    static ObsError closed_by_us() {
        return ObsError(ErrorKind::connection_lost, "", "The connection to OBS has been closed");
    }

    ObsError unreachable(const std::string& message) const {
        return ObsError(ErrorKind::obs_unreachable, port_text, message);
    }

    ObsError describe_end(const beast::error_code& ec) const {
        // Comes before the look at the error: our own close can also show up as a closed WebSocket
        // or an aborted read.
        if (closing_by_us) return closed_by_us();
        if (ec == websocket::error::closed) {
            const auto& reason = ws.reason();
            return obs_close_error(reason.code, std::string_view(reason.reason.data(), reason.reason.size()));
        }
        return ObsError(ErrorKind::connection_lost, "", "The connection to OBS was lost: " + english_message(ec));
    }

    // The connection is over: every waiting request fails with `error`, and
    // so does every later one.
    void end_connection(const ObsError& error) {
        // The first reason stays. When a timeout closes the socket, the read loop then fails too
        // and calls this again, but `ended` still names the timeout, and the slots below are given
        // `ended`, not the later error.
        if (state != State::closed) {
            state = State::closed;
            ended = error;
        }
        // The map is emptied before any waiter is woken, so no slot is left for a second pass.
        // clear follows because a moved-from map has no guaranteed content.
        auto slots = std::move(pending);
        pending.clear();
        for (auto& [id, slot] : slots) {
            slot->error = *ended;
            // Cancelling only schedules the waiting call; it resumes later and finds the error
            // already in its slot.
            slot->timer.cancel();
        }
        outbox.clear();
        // Closing the socket makes a pending read or write complete with an error, and that is how
        // the two loops come to their end.
        beast::get_lowest_layer(ws).close();
    }

    [[noreturn]] void fail_open(const ObsError& error) {
        end_connection(error);
        throw error;
    }

    // The error for a request made outside the identified state. In the closed state it repeats
    // the reason of the end, so a request after a wrong password still reports the wrong password.
    ObsError not_usable() const {
        switch (state) {
            case State::idle: return ObsError("Not connected to OBS");
            case State::connecting: return ObsError("The connection to OBS is still being opened");
            case State::closed: return *ended;
            case State::identified: break;
        }
        return ObsError("The connection to OBS is open");
    }

    ObsError open_error(const std::string& what, const beast::error_code& ec) const {
        // Beast reports a passed deadline with this code. With an `open` limit of 5 seconds the
        // text ends in "no answer within 5000 ms"; other errors count as OBS being unreachable.
        if (ec == beast::error::timeout)
            return ObsError(ErrorKind::timeout, "", what + "no answer within " + ms_text(timeouts.open));
        return unreachable(what + english_message(ec));
    }

    // A step of opening failed: with its error, or with the stop's when
    // stop_connecting ended the connection meanwhile.
    [[noreturn]] void fail_step(const std::string& what, const beast::error_code& ec) {
        if (stopped_connecting) throw *ended;
        fail_open(open_error(what, ec));
    }

    // Has no effect once the connection is identified or closed. Called before connect, it closes
    // the unused client, and the connect that follows throws the stored reason.
    // `stopped_connecting` is therefore never set without `ended`.
    void stop_connecting() {
        if (state != State::idle && state != State::connecting) return;
        stopped_connecting = true;
        closing_by_us = true;
        // Closing the socket ends the step under way (its timer too).
        end_connection(closed_by_us());
    }

    asio::awaitable<void> connect() {
        // Tested before the state changes: a bad port throws with the client still idle and no
        // socket opened.
        const std::optional<std::uint16_t> port = parse_port_text(port_text);
        if (!port)
            throw ObsError::settings_fault(ErrorKind::obs_unreachable, port_text,
                                           "Invalid OBS port \"" + port_text + "\": expected a number from 1 to 65535");
        if (stopped_connecting) throw *ended;
        if (state != State::idle) throw ObsError("This OBS connection has already been used");
        state = State::connecting;
        // From here on there may be a socket to close, so ~Obs has to post its clean-up to the
        // executor. Before this the state can simply be destroyed.
        opened = true;

        auto& stream = beast::get_lowest_layer(ws);
        const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), *port);
        // The number, whichever digits the settings wrote it in.
        const std::string where = "127.0.0.1:" + std::to_string(*port);

        // One deadline for the TCP connect and the WebSocket handshake together: of 5 seconds, a
        // connect that takes 2 leaves 3 for the handshake.
        stream.expires_after(timeouts.open);
        // The flag is tested besides the error because a stop can run after the connect has
        // succeeded but before this coroutine resumes.
        if (auto [ec] = co_await stream.async_connect(endpoint, use_tuple); ec || stopped_connecting)
            fail_step("Cannot connect to OBS at " + where + ": ", ec);
        // Asks for the JSON form of the protocol, which travels in text messages; the texts built
        // and parsed here are JSON.
        ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
            req.set(beast::http::field::sec_websocket_protocol, "obswebsocket.json");
        }));
        // Beast's default limit is 16 MiB, and a larger message would fail the read and with it
        // the connection.
        ws.read_message_max(kMaxMessageSize);
        if (auto [ec] = co_await ws.async_handshake(where, "/", use_tuple); ec || stopped_connecting)
            fail_step("The WebSocket handshake with OBS at " + where + " failed: ", ec);

        // A fresh deadline for the identification as a whole, not for each of its messages.
        stream.expires_after(timeouts.identify);
        co_await identify();
        if (stopped_connecting) throw *ended;
        // No throw here: after a wrong password, for example, connect returns normally, and the
        // first request throws the wrong_password error kept in `ended`.
        if (state != State::identified) co_return;  // noticed by the requests that follow

        // The read loop may wait any length of time for the next message; the deadline of the
        // identification, left in place, would end a quiet connection.
        stream.expires_never();
        // Bounds the closing handshake of disconnect.
        ws.set_option(websocket::stream_base::timeout{timeouts.open, websocket::stream_base::none(), false});
        ws.text(true);
        // Started only now because Beast allows one read at a time and identify did its own
        // reading until here.
        asio::co_spawn(ex, read_loop(shared_from_this()), asio::detached);
        // If the Obs was destroyed during the connect, abandon could only set the flag, since the
        // state was not yet identified. The close it would have started is made up for here.
        if (abandoned) co_await disconnect();
    }

    // Hello, Identify, Identified. Ends with the state identified, or closed
    // with the reason (a wrong password: 4009 from the server).
    asio::awaitable<void> identify() {
        beast::flat_buffer buffer;
        // Gives no value only after it has ended the connection with the reason, so the code below
        // just returns in that case.
        auto read_message = [&]() -> asio::awaitable<std::optional<ObsServerMessage>> {
            buffer.clear();
            auto [ec, n] = co_await ws.async_read(buffer, use_tuple);
            if (ec) {
                end_connection(ec == beast::error::timeout
                                   ? ObsError(ErrorKind::timeout, "",
                                              "OBS did not identify the connection within " +
                                                  ms_text(timeouts.identify))
                                   : describe_end(ec));
                co_return std::nullopt;
            }
            auto message = parse_server_message(beast::buffers_to_string(buffer.data()));
            if (!message) end_connection(unreachable("OBS sent a message that is not an obs-websocket message"));
            co_return message;
        };

        const auto first = co_await read_message();
        if (!first) co_return;
        const auto hello = read_hello(*first);
        if (!hello) {
            end_connection(unreachable("OBS did not greet the connection with a valid Hello"));
            co_return;
        }
        // Built from the Hello just received, so it cannot be prepared or sent before that message
        // has arrived.
        const std::string text = identify_text(*hello, password);
        ws.text(true);
        if (auto [ec, n] = co_await ws.async_write(asio::buffer(text), use_tuple); ec) {
            end_connection(describe_end(ec));
            co_return;
        }

        // Messages with another op are skipped until Identified comes. The deadline set in connect
        // bounds this loop, however many messages arrive.
        for (;;) {
            const auto message = co_await read_message();
            if (!message) co_return;
            if (message->op == kObsOpIdentified) {
                state = State::identified;
                co_return;
            }
        }
    }

    // `self` is taken by value, so the coroutine's own frame keeps the Impl alive. The loop ends
    // only on a read error, which closing the socket also brings about.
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

    // Hands an answer to the request with its id; everything else (events,
    // messages that make no sense) is passed over.
    void dispatch(const std::string& text) {
        auto message = parse_server_message(text);
        if (!message) return;
        auto answer = read_answer(std::move(*message));
        if (!answer) return;
        const auto it = pending.find(answer->request_id);
        if (it == pending.end()) return;  // late answer to a request that gave up
        auto slot = it->second;
        // Taken out before the waiter is woken: if the connection ends in between, end_connection
        // no longer finds this slot and the answer stands.
        pending.erase(it);
        slot->answer = std::move(answer->d);
        slot->timer.cancel();
    }

    // Only queues the text and returns. A running write_loop picks it up after the write under
    // way; otherwise a new loop is started.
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
            // Moved into a local because the buffer must stay valid for the whole write, while
            // end_connection may clear the outbox in the meantime.
            const std::string text = std::move(self->outbox.front());
            self->outbox.pop_front();
            auto [ec, n] = co_await self->ws.async_write(asio::buffer(text), use_tuple);
            if (ec) {
                self->end_connection(self->describe_end(ec));
                break;
            }
        }
        // Nothing suspends between the last test of the outbox and this line, so a text cannot be
        // queued in between and left without a loop to send it.
        self->writing = false;
    }

    // Sends one request and returns the whole answer, whatever its status says; judging the status
    // is left to the callers. Throws when the connection is not usable, ends, or gives no answer
    // in time.
    asio::awaitable<json::object> call(std::string type, json::object data) {
        if (state != State::identified) throw not_usable();
        std::string id = std::to_string(next_id++);

        auto slot = std::make_shared<Slot>(ex);
        slot->timer.expires_after(timeouts.request);
        // Entered before the request is sent, so that its answer always finds the slot. The
        // deadline set above also counts the time spent in the outbox.
        pending.emplace(id, slot);
        send(request_text(type, id, std::move(data)));

        // The wait ends by an answer, by the end of the connection, by the deadline or by
        // cancellation. The slot is read before the error code: an answer that arrived just as the
        // timer expired is still used.
        auto [ec] = co_await slot->timer.async_wait(use_tuple);
        if (slot->answer) co_return std::move(*slot->answer);
        if (slot->error) throw *slot->error;
        pending.erase(id);
        // Cancelled with neither answer nor error: the waiting task itself was cancelled. Only
        // this request is given up; the connection stays open and a late answer is passed over in
        // dispatch.
        if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
        // A stalled OBS or a half-open socket: the connection is no longer
        // of use, and every request fails with this, the cause, rather than
        // with the closing that follows.
        end_connection(ObsError(ErrorKind::timeout, "",
                                "OBS did not answer " + type + " within " + ms_text(timeouts.request)));
        throw *ended;
    }

    // A refusal by OBS is returned in the Response (`ok` false with its code and comment), not
    // thrown; only an answer without a status is an error.
    asio::awaitable<Response> call_for_response(std::string type, json::object data) {
        const json::object answer = co_await call(std::move(type), std::move(data));
        const auto status = read_request_status(answer);
        if (!status) throw ObsError("OBS answered without a request status");
        Response response;
        response.ok = status->ok;
        response.code = status->code;
        response.comment = status->comment;
        response.response_data_json = response_data_text(answer);
        co_return response;
    }

    // A reading request of the set-up: the answer of a success; ObsRefused
    // for a failure status.
    asio::awaitable<json::object> call_for_reading(std::string type, json::object data) {
        // `type` is copied here, not moved, because the ObsRefused below names it.
        json::object answer = co_await call(type, std::move(data));
        const auto status = read_request_status(answer);
        if (!status) throw ObsError("OBS answered without a request status");
        if (!status->ok) throw ObsRefused(type, status->code, status->comment);
        co_return answer;
    }

    // Like call_for_response, but without the response data: for requests where only acceptance or
    // refusal matters.
    asio::awaitable<ObsRequestStatus> call_for_status(std::string type, json::object data) {
        const json::object answer = co_await call(std::move(type), std::move(data));
        const auto status = read_request_status(answer);
        if (!status) throw ObsError("OBS answered without a request status");
        co_return *status;
    }

    // An identified connection gets the closing handshake, bounded by the timeout set in connect;
    // one still idle or connecting is dropped at once. On a closed one this does nothing, so it
    // may be called again.
    asio::awaitable<void> disconnect() {
        if (state == State::identified) {
            closing_by_us = true;
            auto [ec] = co_await ws.async_close(websocket::close_code::normal, use_tuple);
            (void)ec;  // a failed close leaves the connection just as ended
            end_connection(closed_by_us());
        } else if (state != State::closed) {
            closing_by_us = true;
            end_connection(closed_by_us());
        }
    }

    // The owning Obs is gone: close an open connection in order.
    void abandon() {
        // Read by a connect still under way, which then disconnects by itself. An identified
        // connection is closed by a coroutine of its own, as a plain handler cannot wait for the
        // handshake.
        abandoned = true;
        if (state == State::identified)
            asio::co_spawn(ex, [self = shared_from_this()]() -> asio::awaitable<void> {
                co_await self->disconnect();
            }, asio::detached);
    }
};

// The clients it makes use the constructor's default timeouts.
ObsFactory real_obs_factory() {
    return [](asio::any_io_executor executor, const std::string& port, const std::string& password) {
        return std::make_shared<Obs>(std::move(executor), port, password);
    };
}

Obs::Obs(asio::any_io_executor executor, std::string port, std::string password, ObsTimeouts timeouts)
    : impl_(std::make_shared<Impl>(std::move(executor), std::move(port), std::move(password), timeouts)) {}

Obs::~Obs() {
    // The connection belongs to the executor's thread; the posted handler
    // keeps the state alive until it has been closed there.
    if (impl_ && impl_->opened.load()) asio::post(impl_->ex, [impl = impl_] { impl->abandon(); });
}

asio::awaitable<void> Obs::connect() {
    // The copy lives in the coroutine's frame, so the state survives if the Obs is destroyed while
    // this is suspended. The other coroutines of the class do the same.
    auto impl = impl_;
    co_await impl->connect();
}

asio::awaitable<void> Obs::disconnect() {
    auto impl = impl_;
    co_await impl->disconnect();
}

// Runs directly and is not posted, so it must be called on the executor's thread.
void Obs::stop_connecting() { impl_->stop_connecting(); }

asio::awaitable<std::optional<std::string>> Obs::get_screenshot(std::string source_name, std::string image_format,
                                                                int image_width, int image_height, int quality) {
    auto impl = impl_;
    json::object data;
    // Copied, not moved: SourceRefused needs the name again if OBS refuses the request.
    data["sourceName"] = source_name;
    data["imageFormat"] = std::move(image_format);
    data["imageWidth"] = image_width;
    data["imageHeight"] = image_height;
    data["imageCompressionQuality"] = quality;
    const json::object answer = co_await impl->call("GetSourceScreenshot", std::move(data));
    const auto status = read_request_status(answer);
    if (!status) throw ObsError("OBS answered without a request status");
    if (!status->ok) throw SourceRefused(source_name, status->code, status->comment);
    co_return read_image_data(answer);
}

// Only "text" is sent, and obs-websocket by default lays such settings over the existing ones, so
// font and colour stay. False means that OBS refused; a lost connection or a timeout throws.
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

namespace {

// Turns an accepted answer whose data could not be read into an ObsError naming the request, so
// callers get either a complete value or an exception.
template <typename T>
T read_or_fail(std::optional<T> value, const char* request_type) {
    if (!value) throw ObsError(std::string("OBS answered ") + request_type + " without what it asks for");
    return std::move(*value);
}

}  // namespace

asio::awaitable<std::vector<ObsInputEntry>> Obs::get_input_list() {
    auto impl = impl_;
    const json::object answer = co_await impl->call_for_reading("GetInputList", {});
    co_return read_or_fail(read_input_list(answer), "GetInputList");
}

asio::awaitable<ObsSceneList> Obs::get_scene_list() {
    auto impl = impl_;
    const json::object answer = co_await impl->call_for_reading("GetSceneList", {});
    co_return read_or_fail(read_scene_list(answer), "GetSceneList");
}

asio::awaitable<std::vector<std::string>> Obs::get_input_kind_list() {
    auto impl = impl_;
    json::object data;
    // Asks for the kinds with their version suffix, such as "text_ft2_source_v2", unlike the
    // unversioned kinds that the inputs are compared by.
    data["unversioned"] = false;
    const json::object answer = co_await impl->call_for_reading("GetInputKindList", std::move(data));
    co_return read_or_fail(read_input_kinds(answer), "GetInputKindList");
}

asio::awaitable<json::object> Obs::get_input_settings(std::string input_name) {
    auto impl = impl_;
    json::object data;
    data["inputName"] = std::move(input_name);
    const json::object answer = co_await impl->call_for_reading("GetInputSettings", std::move(data));
    co_return read_or_fail(read_input_settings(answer), "GetInputSettings");
}

// A refusal comes back as the status with its code, so the caller can decide what it means; an
// exception means that no usable answer came.
asio::awaitable<ObsRequestStatus> Obs::create_scene(std::string scene_name) {
    auto impl = impl_;
    json::object data;
    data["sceneName"] = std::move(scene_name);
    co_return co_await impl->call_for_status("CreateScene", std::move(data));
}

asio::awaitable<ObsRequestStatus> Obs::create_input(std::string scene_name, std::string input_name,
                                                    std::string input_kind, json::object input_settings) {
    auto impl = impl_;
    json::object data;
    data["sceneName"] = std::move(scene_name);
    data["inputName"] = std::move(input_name);
    data["inputKind"] = std::move(input_kind);
    data["inputSettings"] = std::move(input_settings);
    // The new input is shown in the scene from the start.
    data["sceneItemEnabled"] = true;
    co_return co_await impl->call_for_status("CreateInput", std::move(data));
}

asio::awaitable<std::optional<ObsOutputStatus>> Obs::output_status(Output output) {
    auto impl = impl_;
    const std::string_view type = output == Output::record ? kObsGetRecordStatus : kObsGetStreamStatus;
    const json::object answer = co_await impl->call(std::string(type), json::object());
    const auto status = read_request_status(answer);
    // A refusal or a missing status gives no value instead of an error, unlike the reading
    // requests above. A lost connection or a timeout still throws from call.
    if (!status || !status->ok) co_return std::nullopt;
    co_return read_output_status(answer);
}

asio::awaitable<bool> Obs::takeScreenshot(std::string filename, std::string source, std::string image_format,
                                          int image_width, int image_height, int quality) {
    auto impl = impl_;
    json::object data;
    data["sourceName"] = std::move(source);
    data["imageFormat"] = std::move(image_format);
    // OBS writes the file itself, so the path is resolved by the OBS process and no image data
    // comes back.
    data["imageFilePath"] = std::move(filename);
    data["imageWidth"] = image_width;
    data["imageHeight"] = image_height;
    data["imageCompressionQuality"] = quality;
    co_return (co_await impl->call_for_response("SaveSourceScreenshot", std::move(data))).ok;
}

asio::awaitable<Obs::Response> Obs::request(std::string request_type, std::string request_data_json) {
    auto impl = impl_;
    json::error_code jec;
    // Parsed before anything is sent, so bad input does not touch the connection. Empty text fails
    // the parse, and "[1]" parses but is refused because it is not an object; "{}" is the way to
    // send no data.
    json::value data = json::parse(request_data_json, jec);
    if (jec || !data.is_object()) throw ObsError("Request data is not a JSON object: " + request_data_json);
    co_return co_await impl->call_for_response(std::move(request_type), std::move(data.as_object()));
}

}  // namespace wendrel
