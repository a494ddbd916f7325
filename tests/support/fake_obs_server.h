#pragma once

#include <boost/json/object.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendrel::testing {

// How the fake server answers one request.
struct FakeObsReply {
    bool ok = true;
    int code = 100;                    // requestStatus.code
    std::string comment;               // requestStatus.comment, sent when not empty
    boost::json::object data;          // responseData, sent when not empty
    std::chrono::milliseconds delay{0};  // answer after this long (other requests go on meanwhile)
    bool no_answer = false;            // never answer
    bool drop_connection = false;      // cut the TCP connection instead of answering
    int close_code = 0;                // when set, close the connection with it instead of answering
    std::string close_reason;          // sent with close_code

    static FakeObsReply failure(int code, std::string comment);
    static FakeObsReply screenshot(std::string image_data);  // success with "imageData"
};

struct FakeObsRequest {
    std::string type;
    std::string id;
    boost::json::object data;  // requestData ({} when absent)
};

// An in-process obs-websocket 5 server on 127.0.0.1 and a random port, run by
// its own thread. It greets with Hello (asking for authentication when it has
// a password), checks Identify the way OBS does (a wrong password closes
// with 4009 "Authentication failed.", anything but Identify first closes
// with 4007), then answers requests as scripted with on(). Requests of
// unscripted types succeed with no response data.
class FakeObsServer {
public:
    explicit FakeObsServer(std::optional<std::string> password = std::nullopt);
    ~FakeObsServer();
    FakeObsServer(const FakeObsServer&) = delete;
    FakeObsServer& operator=(const FakeObsServer&) = delete;

    unsigned short port() const;
    std::string port_text() const;

    // The handler runs on the server's thread, once per request of that type.
    using Handler = std::function<FakeObsReply(const boost::json::object& request_data)>;
    void on(std::string request_type, Handler handler);

    // Requests received after identification, in arrival order.
    std::vector<FakeObsRequest> requests() const;
    std::vector<FakeObsRequest> requests_of(std::string_view type) const;
    void clear_requests();
    bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;

    // The "d" member of the latest Identify message received (empty before).
    boost::json::object last_identify() const;

    // Sends an event (op 5) to every identified connection.
    void send_event(std::string event_type, boost::json::object event_data = {});

    // Cuts every connection (TCP close, no close frame); returns once done.
    // Not to be called from a handler (use drop_connection there).
    void drop_all_connections();

    // The next `n` connections are closed as soon as they are accepted, before
    // the WebSocket upgrade (as if nothing listened on the port yet).
    void refuse_connections(int n);
    // Connections accepted so far, refused ones included.
    int connections_accepted() const;

    // How the connections accepted from now on stall, as a frozen OBS does:
    // they stay open but the server never answers the WebSocket upgrade
    // (upgrade) or never greets with Hello (hello); none: they are served.
    enum class Stall { none, upgrade, hello };
    void stall_connections(Stall where);

    // Connections open right now.
    int connection_count() const;
    bool wait_for_connection_count(int n, std::chrono::milliseconds timeout) const;
    // Connections that the client ended with a close frame, and its code.
    std::vector<int> client_close_codes() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace wendrel::testing
