/*
 * Runs a scripted WebSocket server on one thread of its own, with a coroutine that accepts
 * connections and one more per connection that takes it through upgrade, Hello, Identify and
 * requests. Sockets and sessions are touched on that thread; calls from a test that need them are
 * posted there and waited for. Scripts, counters and recorded requests are shared under a mutex,
 * and a condition variable wakes tests that wait for them to change. A session's coroutines keep
 * it alive, while the server's list refers to it weakly. Shutdown closes the sockets on the server
 * thread, then stops the context and joins.
 */
#include "support/fake_obs_server.h"

#include "utils/digest.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>


#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <thread>

namespace wendrel::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace json = boost::json;
using tcp = asio::ip::tcp;

namespace {

// Awaited operations hand back their error code as a value instead of throwing, since a peer that
// goes away is an ordinary end of a connection here.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// The string is allocated at the size computed beforehand, then cut to the count that encode()
// really wrote.
std::string base64(const unsigned char* data, std::size_t size) {
    std::string out(beast::detail::base64::encoded_size(size), '\0');
    out.resize(beast::detail::base64::encode(out.data(), data, size));
    return out;
}

// The digest from the system's library, the Base64 from Beast's own: the
// client's encoding is checked against a second one.
std::string sha256_base64(const std::string& text) {
    const Sha256Digest digest = sha256(text);
    return base64(digest.data(), digest.size());
}

// The text is longer than the byte count: 32 random bytes give 44 characters, padding included.
std::string random_base64(std::size_t bytes) {
    std::random_device rd;
    std::vector<unsigned char> data(bytes);
    for (auto& b : data) b = static_cast<unsigned char>(rd());
    return base64(data.data(), data.size());
}

// Wraps a payload in the envelope that messages in both directions share: the operation number in
// "op", the content in "d".
std::string message(int op, json::object d) {
    json::object m;
    m["op"] = op;
    m["d"] = std::move(d);
    return json::serialize(m);
}

}  // namespace

FakeObsReply FakeObsReply::failure(int code, std::string comment) {
    FakeObsReply r;
    r.ok = false;
    r.code = code;
    r.comment = std::move(comment);
    return r;
}

FakeObsReply FakeObsReply::screenshot(std::string image_data) {
    FakeObsReply r;
    r.data["imageData"] = std::move(image_data);
    return r;
}

struct FakeObsServer::Impl {
    // One client connection, used on the server thread only, so its flags need no lock. It lives
    // as long as some coroutine holds a shared_ptr to it.
    struct Session : std::enable_shared_from_this<Session> {
        Session(Impl& server, tcp::socket socket) : server(server), ws(std::move(socket)) {}
        Impl& server;
        websocket::stream<tcp::socket> ws;
        std::deque<std::string> outbox;
        bool writing = false;
        bool identified = false;
        bool gone = false;

        // A Beast stream allows one pending async_write at a time, and delayed answers and events
        // can come while one runs. Texts therefore queue up, and a write loop is started only when
        // none is active. After the connection is gone the text is discarded.
        void send(std::string text) {
            if (gone) return;
            outbox.push_back(std::move(text));
            if (!writing) {
                writing = true;
                asio::co_spawn(ws.get_executor(), write_loop(shared_from_this()), asio::detached);
            }
        }
        static asio::awaitable<void> write_loop(std::shared_ptr<Session> self) {
            while (!self->outbox.empty() && !self->gone) {
                // Moved into the coroutine's own frame, because the buffer must stay valid until
                // the write completes, while the queue may change meanwhile.
                const std::string text = std::move(self->outbox.front());
                self->outbox.pop_front();
                auto [ec, n] = co_await self->ws.async_write(asio::buffer(text), use_tuple);
                if (ec) break;
            }
            self->writing = false;
        }
        // Closes the TCP socket under the WebSocket, so the client gets no close frame. It doesn't
        // lower the connection count: a pending read fails and its coroutine does that, or the
        // caller does.
        void drop() {
            gone = true;
            beast::error_code ec;
            ws.next_layer().close(ec);
        }
    };

    explicit Impl(std::optional<std::string> pw) : password(std::move(pw)) {}

    // Shared with the test's thread, under `mutex`.
    const std::optional<std::string> password;
    mutable std::mutex mutex;
    // Notified after the shared data changes, with the mutex already released; waiters test their
    // own condition again.
    mutable std::condition_variable changed;
    std::map<std::string, Handler, std::less<>> handlers;
    std::vector<FakeObsRequest> received;
    json::object identify;
    int connections = 0;
    int accepted = 0;
    int to_refuse = 0;
    // Copied for each connection as it is accepted, so a change leaves the connections already
    // open as they were.
    Stall stall = Stall::none;
    std::vector<int> close_codes;

    // Declared after the shared data: destroyed first, with the coroutines
    // that use that data.
    asio::io_context context;
    tcp::acceptor acceptor{context};
    // Entries stay after their session has ended, so each use has to lock() the pointer and skip
    // the empty ones.
    std::vector<std::weak_ptr<Session>> sessions;  // server thread only
    std::thread thread;
    // Written before the thread starts and not changed afterwards, which is why port() reads it
    // without the lock.
    unsigned short bound_port = 0;

    // Goes on until accepting fails, as it does when the destructor closes the acceptor.
    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
            if (ec) co_return;
            bool refuse = false;
            Stall stalls = Stall::none;
            {
                // The refusal and the stall mode are settled together and copied out, so that the
                // mutex isn't held across a co_await. A refused connection counts in `accepted`
                // but not in `connections`.
                std::lock_guard lock(mutex);
                ++accepted;
                if (to_refuse > 0) {
                    --to_refuse;
                    refuse = true;
                }
                stalls = stall;
            }
            changed.notify_all();
            if (refuse) {
                beast::error_code ignored;
                socket.close(ignored);
                continue;
            }
            auto session = std::make_shared<Session>(*this, std::move(socket));
            sessions.push_back(session);
            {
                // Counted before serve() is spawned, because session_ended() takes the connection
                // off again.
                std::lock_guard lock(mutex);
                ++connections;
            }
            changed.notify_all();
            asio::co_spawn(context, serve(session, stalls), asio::detached);
        }
    }

    // Must run exactly once per session, or the count goes wrong: each way out of serve() either
    // calls it or passes through one helper that does. The count and the close code change under
    // one lock, so a test woken by the lower count already finds the code.
    void session_ended(const std::shared_ptr<Session>& session, std::optional<int> close_code) {
        session->gone = true;
        {
            std::lock_guard lock(mutex);
            --connections;
            if (close_code) close_codes.push_back(*close_code);
        }
        changed.notify_all();
    }

    // A stalled connection: whatever comes is read and left unanswered,
    // until the client closes it.
    asio::awaitable<void> stay_silent(std::shared_ptr<Session> s) {
        char sink[1024];
        for (;;) {
            // Reads below the WebSocket layer, so even a close frame is swallowed as plain bytes.
            // That is why the session ends without a close code.
            auto [ec, n] = co_await s->ws.next_layer().async_read_some(asio::buffer(sink), use_tuple);
            if (ec) break;
        }
        session_ended(s, std::nullopt);
    }

    // Takes one connection through its stages in order. Messages are read one at a time and each
    // request is answered, or its delayed answer scheduled, before the next read, so handlers
    // never overlap.
    asio::awaitable<void> serve(std::shared_ptr<Session> s, Stall stalls) {
        if (stalls == Stall::upgrade) {
            co_await stay_silent(s);
            co_return;
        }
        beast::flat_buffer buffer;
        http::request<http::string_body> upgrade;
        // The upgrade request is read separately, before the WebSocket accept, so that its headers
        // can be looked at first.
        if (auto [ec, n] = co_await http::async_read(s->ws.next_layer(), buffer, upgrade, use_tuple); ec) {
            session_ended(s, std::nullopt);
            co_return;
        }
        const bool wants_json = upgrade[http::field::sec_websocket_protocol].find("obswebsocket.json") !=
                                beast::string_view::npos;
        // The subprotocol is confirmed only if the client offered it; a WebSocket client has to
        // fail a connection whose server picks one that it didn't ask for.
        s->ws.set_option(websocket::stream_base::decorator([wants_json](websocket::response_type& res) {
            if (wants_json) res.set(http::field::sec_websocket_protocol, "obswebsocket.json");
        }));
        // Allows messages of up to 256 MiB; Beast fails the read of a larger one.
        s->ws.read_message_max(256u * 1024 * 1024);
        if (auto [ec] = co_await s->ws.async_accept(upgrade, use_tuple); ec) {
            session_ended(s, std::nullopt);
            co_return;
        }
        s->ws.text(true);
        if (stalls == Stall::hello) {
            co_await stay_silent(s);
            co_return;
        }

        json::object hello;
        hello["obsWebSocketVersion"] = "5.1.0";
        hello["rpcVersion"] = 1;
        // Both live in this coroutine's frame, so the Identify check below uses the very values
        // sent in Hello. Without a password they stay empty and Hello has no "authentication"
        // member.
        std::string challenge, salt;
        if (password) {
            challenge = random_base64(32);
            salt = random_base64(32);
            json::object auth;
            auth["challenge"] = challenge;
            auth["salt"] = salt;
            hello["authentication"] = std::move(auth);
        }
        s->send(message(0, std::move(hello)));

        for (;;) {
            buffer.clear();
            auto [ec, n] = co_await s->ws.async_read(buffer, use_tuple);
            if (ec) {
                std::optional<int> code;
                // The client's code exists only if it closed with a close frame; a connection that
                // was simply cut records none.
                if (ec == websocket::error::closed) code = s->ws.reason().code;
                session_ended(s, code);
                co_return;
            }
            json::error_code jec;
            json::value v = json::parse(beast::buffers_to_string(buffer.data()), jec);
            // Each pointer is null if the step before it failed, so broken JSON, a non-object and
            // a missing member all end in the same close. The operation must be an integer: 1
            // passes, 1.0 is parsed as a double and is rejected.
            const json::object* m = (!jec && v.is_object()) ? &v.as_object() : nullptr;
            const json::value* op = m ? m->if_contains("op") : nullptr;
            const json::value* dv = m ? m->if_contains("d") : nullptr;
            if (!op || !op->is_int64() || !dv || !dv->is_object()) {
                co_await close_with(s, 4002, "The message could not be decoded.");
                co_return;
            }
            const json::object& d = dv->as_object();

            if (!s->identified) {
                if (op->as_int64() != 1) {
                    co_await close_with(s, 4007, "The session has not been identified.");
                    co_return;
                }
                if (password) {
                    // Two rounds: the password with the salt is hashed and encoded, then that
                    // Base64 text with the challenge is hashed and encoded again. The order of
                    // both concatenations matters.
                    const std::string expected =
                        sha256_base64(sha256_base64(*password + salt) + challenge);
                    const json::value* given = d.if_contains("authentication");
                    if (!given || !given->is_string() || given->as_string() != expected) {
                        co_await close_with(s, 4009, "Authentication failed.");
                        co_return;
                    }
                }
                {
                    // Stored only after the password check, so a rejected Identify leaves the
                    // previous one in place.
                    std::lock_guard lock(mutex);
                    identify = d;
                }
                changed.notify_all();
                // Nothing is awaited between setting the flag and queuing the reply, so an event
                // posted by a test can't get ahead of "Identified".
                s->identified = true;
                json::object identified;
                identified["negotiatedRpcVersion"] = 1;
                s->send(message(2, std::move(identified)));
                continue;
            }

            // Other operations from an identified client are read and ignored, without an answer
            // or an entry in `received`.
            if (op->as_int64() != 6) continue;
            co_await answer(s, d);
            // The answer may have dropped or closed the connection, which has then been counted
            // out already; another read would count it out twice.
            if (s->gone) co_return;
        }
    }

    // Marks the session as gone first, so nothing more is queued during the close handshake. The
    // code isn't recorded, as `close_codes` holds those of clients.
    asio::awaitable<void> close_with(std::shared_ptr<Session> s, std::uint16_t code, const char* reason) {
        s->gone = true;
        auto [ec] = co_await s->ws.async_close(websocket::close_reason(static_cast<websocket::close_code>(code), reason), use_tuple);
        (void)ec;
        session_ended(s, std::nullopt);
    }

    // A missing or mistyped member leaves its field empty, and the request is still recorded and
    // answered.
    asio::awaitable<void> answer(std::shared_ptr<Session> s, const json::object& d) {
        FakeObsRequest request;
        if (const json::value* t = d.if_contains("requestType"); t && t->is_string())
            request.type = std::string(t->as_string());
        if (const json::value* i = d.if_contains("requestId"); i && i->is_string())
            request.id = std::string(i->as_string());
        if (const json::value* rd = d.if_contains("requestData"); rd && rd->is_object())
            request.data = rd->as_object();
        // Copied under the lock but called after its release, so a handler may itself call on() or
        // requests() without blocking on the mutex.
        Handler handler;
        {
            std::lock_guard lock(mutex);
            received.push_back(request);
            if (auto it = handlers.find(request.type); it != handlers.end()) handler = it->second;
        }
        // Tests are woken before the handler runs, so a request that they see may not have been
        // answered yet.
        changed.notify_all();

        const FakeObsReply reply = handler ? handler(request.data) : FakeObsReply{};
        // The outcomes exclude each other in this order: drop, close, silence, answer. A delay
        // applies only to an answer.
        if (reply.drop_connection) {
            s->drop();
            session_ended(s, std::nullopt);
            co_return;
        }
        if (reply.close_code != 0) {
            co_await close_with(s, static_cast<std::uint16_t>(reply.close_code), reply.close_reason.c_str());
            co_return;
        }
        if (reply.no_answer) co_return;

        json::object status;
        status["result"] = reply.ok;
        status["code"] = reply.code;
        if (!reply.comment.empty()) status["comment"] = reply.comment;
        json::object out;
        out["requestType"] = request.type;
        out["requestId"] = request.id;
        out["requestStatus"] = std::move(status);
        if (!reply.data.empty()) out["responseData"] = reply.data;
        std::string text = message(7, std::move(out));
        if (reply.delay.count() <= 0) {
            s->send(std::move(text));
            co_return;
        }
        // Later, while this connection goes on reading: answers may overtake.
        asio::co_spawn(context, [s, text = std::move(text), delay = reply.delay]() -> asio::awaitable<void> {
            // With delays of 50 ms for a first request and 0 for a second, the second answer
            // leaves first. If the connection ends during the wait, send() discards the text.
            asio::steady_timer timer(s->ws.get_executor(), delay);
            co_await timer.async_wait(use_tuple);
            s->send(std::move(text));
        }, asio::detached);
    }

    // Runs `f` on the server thread and blocks until it has finished, which makes the captures by
    // reference valid. Called on the server thread itself it would wait forever, since that thread
    // is the one to run `f`.
    template <typename F>
    void run_on_server(F f) {
        std::promise<void> done;
        asio::post(context, [&] {
            f();
            done.set_value();
        });
        done.get_future().wait();
    }
};

// Port 0 lets the system choose a free port, which is read back after binding. The accept loop is
// spawned before the thread starts, because run() returns at once when the context has no work.
// Clients can connect as soon as the constructor returns.
FakeObsServer::FakeObsServer(std::optional<std::string> password)
    : impl_(std::make_shared<Impl>(std::move(password))) {
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    impl_->bound_port = impl_->acceptor.local_endpoint().port();
    asio::co_spawn(impl_->context, impl_->accept_loop(), asio::detached);
    impl_->thread = std::thread([impl = impl_.get()] { impl->context.run(); });
}

FakeObsServer::~FakeObsServer() {
    impl_->run_on_server([impl = impl_.get()] {
        beast::error_code ec;
        impl->acceptor.close(ec);
        for (auto& weak : impl->sessions)
            if (auto s = weak.lock()) s->drop();
    });
    // Makes run() return even if delayed answers are still waiting on their timers; without it
    // join() could wait for them.
    impl_->context.stop();
    impl_->thread.join();
}

unsigned short FakeObsServer::port() const { return impl_->bound_port; }

std::string FakeObsServer::port_text() const { return std::to_string(port()); }

// Replaces an earlier handler of the same type, from the next request that is looked up.
void FakeObsServer::on(std::string request_type, Handler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->handlers[std::move(request_type)] = std::move(handler);
}

std::vector<FakeObsRequest> FakeObsServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->received;
}

std::vector<FakeObsRequest> FakeObsServer::requests_of(std::string_view type) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<FakeObsRequest> out;
    for (const auto& r : impl_->received)
        if (r.type == type) out.push_back(r);
    return out;
}

void FakeObsServer::clear_requests() {
    std::lock_guard lock(impl_->mutex);
    impl_->received.clear();
}

// Counts requests that came before the call too, and returns false if there are still fewer than
// `n` at the timeout.
bool FakeObsServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->received.size() >= n; });
}

boost::json::object FakeObsServer::last_identify() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->identify;
}

void FakeObsServer::send_event(std::string event_type, boost::json::object event_data) {
    json::object d;
    d["eventType"] = std::move(event_type);
    d["eventIntent"] = 1;
    d["eventData"] = std::move(event_data);
    const std::string text = message(5, std::move(d));
    // Returns once the event is queued on the sessions, which may be before it is written.
    impl_->run_on_server([&] {
        for (auto& weak : impl_->sessions)
            if (auto s = weak.lock(); s && s->identified) s->send(text);
    });
}

// The sockets are closed on return, but the count falls only when each session's read fails;
// wait_for_connection_count() covers that gap.
void FakeObsServer::drop_all_connections() {
    impl_->run_on_server([&] {
        for (auto& weak : impl_->sessions)
            if (auto s = weak.lock(); s && !s->gone) s->drop();
    });
}

// Sets the number rather than adding to it: 3 followed by 1 refuses one more connection.
void FakeObsServer::refuse_connections(int n) {
    std::lock_guard lock(impl_->mutex);
    impl_->to_refuse = n;
}

void FakeObsServer::stall_connections(Stall where) {
    std::lock_guard lock(impl_->mutex);
    impl_->stall = where;
}

int FakeObsServer::connections_accepted() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->accepted;
}

int FakeObsServer::connection_count() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connections;
}

bool FakeObsServer::wait_for_connection_count(int n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    // Needs the exact count at the moment of a check, so a value that is passed through quickly
    // can be missed.
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->connections == n; });
}

std::vector<int> FakeObsServer::client_close_codes() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->close_codes;
}

}  // namespace wendrel::testing
