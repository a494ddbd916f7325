/*
 * Checks the client's connection, requests and errors against a scripted server in the same
 * process. Each test makes its own server, sets replies by request type, connects a client and
 * runs its coroutines on the fixture's loop while the test thread waits. The server records what
 * reached it, so a test can compare both the client's result and the messages sent. Much of the
 * file is about failure: the first cause that ends a connection must be the one later requests
 * report, and a client is good for one connection.
 */
#include "infrastructure/obs_client.h"
#include "infrastructure/worker_loop.h"
#include "support/fake_obs_server.h"
#include "support/run_on.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>

#include <functional>
#include <set>
#include <string>
#include <tuple>

namespace wendrel {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using testing::FakeObsReply;
using testing::FakeObsServer;
using ::testing::HasSubstr;

// The third limit is the one for a request's answer.
// UnansweredRequestEndsTheConnectionWithItsTimeout relies on it being shorter than the 800 ms its
// second reply takes.
constexpr ObsTimeouts kShort{1000ms, 1000ms, 500ms};

// Holds just the loop; servers and clients are locals of each test and so are gone before it. make
// leaves the client unconnected for tests about connecting, and connected also runs connect.
class ObsClientTest : public ::testing::Test {
protected:
    template <typename T>
    T run(asio::awaitable<T> task) {
        return testing::run_on(loop.executor(), std::move(task));
    }
    std::unique_ptr<Obs> make(const FakeObsServer& server, std::string password = "",
                              ObsTimeouts timeouts = kShort) {
        return std::make_unique<Obs>(loop.executor(), server.port_text(), std::move(password), timeouts);
    }
    std::unique_ptr<Obs> connected(const FakeObsServer& server, std::string password = "",
                                   ObsTimeouts timeouts = kShort) {
        auto obs = make(server, std::move(password), timeouts);
        run(obs->connect());
        return obs;
    }
    // The ObsError that `task` ends with (kind other, no message, when none).
    template <typename T>
    ObsError failure_of(asio::awaitable<T> task) {
        try {
            // The result of a task that succeeds is dropped. Errors other than ObsError are not
            // caught here and end the test with their own message.
            run(std::move(task));
        } catch (const ObsError& e) {
            return e;
        }
        // FAIL would return without a value, which a function with a result cannot do, so the
        // failure is recorded and a placeholder returned. The test goes on and may report more.
        ADD_FAILURE() << "no ObsError";
        return ObsError("");
    }
    // Its message.
    template <typename T>
    std::string error_of(asio::awaitable<T> task) {
        return failure_of(std::move(task)).what();
    }

    WorkerLoop loop;
};

// Puts the name of the source into the answer, so that a test can tell which request an answer
// belongs to.
static FakeObsReply echo_source(const json::object& data) {
    return FakeObsReply::screenshot("img:" + std::string(data.at("sourceName").as_string()));
}

TEST_F(ObsClientTest, IdentifiesWithoutAuthenticationWhenNotAsked) {
    FakeObsServer server;
    auto obs = connected(server, "unused password");
    // The whole message is compared as text, which also fixes the order of its members. No
    // "authentication" may appear although the client was given a password.
    EXPECT_EQ(json::serialize(server.last_identify()), R"({"rpcVersion":1,"ignoreNonFatalRequestChecks":false})");
    EXPECT_TRUE(run(obs->setScene("Scene")));
}

TEST_F(ObsClientTest, AuthenticatesWithThePassword) {
    const std::string password = "pä ss:wört 秘密";
    // The server asks for this password, and its characters outside ASCII make the test cover the
    // bytes that go into the hash.
    FakeObsServer server(password);
    auto obs = connected(server, password);
    EXPECT_TRUE(run(obs->setScene("Scene")));

    const json::object identify = server.last_identify();
    std::vector<std::string> keys;
    for (const auto& member : identify) keys.emplace_back(member.key());
    EXPECT_THAT(keys, ::testing::ElementsAre("rpcVersion", "authentication", "ignoreNonFatalRequestChecks"));
    EXPECT_EQ(identify.at("rpcVersion"), 1);
    // The value itself is not compared here. That it is right follows from the request above,
    // which a server with another password would not have answered.
    EXPECT_TRUE(identify.at("authentication").is_string());
    EXPECT_EQ(identify.at("ignoreNonFatalRequestChecks"), false);
}

TEST_F(ObsClientTest, WrongPasswordMakesEveryRequestFailWithTheCloseReason) {
    FakeObsServer server("right");
    auto obs = make(server, "wrong");
    run(obs->connect());  // connect does not judge the identification
    // Asks twice, because the close reason must be kept: the second request starts on a connection
    // that has already ended and still has to name the password.
    for (int i = 0; i < 2; ++i) {
        const ObsError e = failure_of(obs->setScene("Scene"));
        EXPECT_EQ(e.kind(), ErrorKind::wrong_password);
        EXPECT_THAT(e.what(), HasSubstr("4009"));
        EXPECT_THAT(e.what(), HasSubstr("Authentication failed."));
    }
    EXPECT_THAT(error_of(obs->get_screenshot("game")), HasSubstr("4009"));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ObsClientTest, BadPortTextFailsWithoutContactingAnything) {
    FakeObsServer server;
    const std::string p = server.port_text();
    // Besides texts that are no number, the list has numbers outside 1 to 65535: "0", "00", 65536,
    // a negative one and one too long for an integer. A full-width plus sign, a blank between
    // digits, and a port with a host or path around it are refused too.
    const std::vector<std::string> ports = {
        "", "abc", "0", "00", "65536", "99999999999999999999", "-1", "-" + p, "＋" + p,
        p + ".0", p + "/x", "127.0.0.1:" + p, p.substr(0, 1) + " " + p.substr(1), "４ ４",
    };
    for (const auto& port : ports) {
        SCOPED_TRACE("port \"" + port + "\"");
        Obs obs(loop.executor(), port, "", kShort);
        // The constructor takes any text; the port is judged when connect runs.
        const ObsError e = failure_of(obs.connect());
        EXPECT_EQ(e.kind(), ErrorKind::obs_unreachable);
        // The detail is the text as it was given, not a number read from it, so a message can show
        // the user what was typed.
        EXPECT_EQ(e.detail(), port);
        EXPECT_THAT(e.what(), HasSubstr("\"" + port + "\""));
        EXPECT_THAT(error_of(obs.setScene("Scene")), HasSubstr("Not connected"));
    }
    EXPECT_EQ(server.connection_count(), 0);
    EXPECT_TRUE(server.client_close_codes().empty());
}

// The port is read as the settings read a number: blanks at both ends, a
// plus sign, leading zeros, an underscore between digits and the digits of
// any script (full-width ones as a Japanese keyboard types them) give the
// same port.
TEST_F(ObsClientTest, PortTextIsReadAsTheSettingsReadANumber) {
    FakeObsServer server;
    const std::string p = server.port_text();
    std::string full_width;
    // The full-width digits are U+FF10 to U+FF19, in UTF-8 the bytes EF BC 90 to EF BC 99. A "4"
    // becomes EF BC 94.
    for (const char c : p) full_width += "\xef\xbc" + std::string(1, static_cast<char>('\x90' + (c - '0')));
    const std::vector<std::string> ports = {" " + p, p + "\n", "+" + p, "0" + p, "\u3000" + full_width,
                                            p.substr(0, 1) + "_" + p.substr(1)};
    for (const auto& port : ports) {
        SCOPED_TRACE("port \"" + port + "\"");
        Obs obs(loop.executor(), port, "", kShort);
        run(obs.connect());
        EXPECT_EQ(server.connection_count(), 1);
        run(obs.disconnect());
        // Waits until the server has seen the connection go, as the next round expects to find
        // exactly one.
        EXPECT_TRUE(server.wait_for_connection_count(0, 5s));
    }
}

TEST_F(ObsClientTest, PortWithoutServerFailsConnect) {
    std::string port;
    {
        // Takes a port and gives it up again at the end of the block, so that the address is valid
        // but nobody listens there.
        FakeObsServer gone;
        port = gone.port_text();
    }
    Obs obs(loop.executor(), port, "", kShort);
    const ObsError e = failure_of(obs.connect());
    EXPECT_EQ(e.kind(), ErrorKind::obs_unreachable);
    EXPECT_EQ(e.detail(), port);
    EXPECT_THAT(e.what(), HasSubstr("Cannot connect to OBS at 127.0.0.1:" + port));
    // After a failed connect a request reports the same kind of error.
    EXPECT_EQ(failure_of(obs.setScene("Scene")).kind(), ErrorKind::obs_unreachable);
}

// The window sets the desktop's locale, under which the system's own texts
// turn Japanese: the console's English text must not take them in. Windows
// words its texts in the user's display language whatever the C locale
// (the Japanese one of the Windows tests' Wine).
TEST_F(ObsClientTest, RefusedConnectIsWordedInEnglishUnderAJapaneseLocale) {
    // With a null pointer setlocale just tells the current locale. The name is copied, since a
    // later call may overwrite the text it points to.
    const std::string before = std::setlocale(LC_ALL, nullptr);
#ifndef _WIN32
    // The call in the condition also sets the locale, so past this line the Japanese one is in
    // force.
    if (std::setlocale(LC_ALL, "ja_JP.UTF-8") == nullptr) GTEST_SKIP() << "no ja_JP.UTF-8 locale here";
#endif
    std::string port;
    {
        FakeObsServer gone;
        port = gone.port_text();
    }
    Obs obs(loop.executor(), port, "", kShort);
    const ObsError e = failure_of(obs.connect());
    // The locale belongs to the whole process. It is put back before the comparison, so that other
    // tests do not run under it.
    std::setlocale(LC_ALL, before.c_str());
    // Compares the full text, since a search for the English part would miss words of the system
    // added around it.
    EXPECT_EQ(std::string(e.what()), "Cannot connect to OBS at 127.0.0.1:" + port + ": Connection refused");
}

TEST_F(ObsClientTest, ListenerThatNeverUpgradesTimesOut) {
    // Connections wait in the backlog: TCP opens, the upgrade never comes.
    asio::io_context io;
    // Port 0 lets the system choose a free one. accept is not called; the system completes the TCP
    // handshake by itself, so the client gets as far as sending its upgrade request.
    asio::ip::tcp::acceptor silent(io, {asio::ip::address_v4::loopback(), 0});
    const std::string port = std::to_string(silent.local_endpoint().port());
    // The limit of 300 ms must come back in the message below.
    Obs obs(loop.executor(), port, "", {300ms, 300ms, 300ms});
    const ObsError e = failure_of(obs.connect());
    EXPECT_EQ(e.kind(), ErrorKind::timeout);
    EXPECT_THAT(e.what(), HasSubstr("no answer within 300 ms"));
}

// stop_connecting ends a connect wherever it waits, at once: with the limits
// at a minute, only the stop ends it. The connect fails as closed by this
// side, and the server sees the connection go.
TEST_F(ObsClientTest, StopConnectingEndsAConnectAtOnce) {
    constexpr ObsTimeouts kMinute{60s, 60s, 60s};
    const auto stopped_after = [this](Obs& obs, std::chrono::milliseconds delay) {
        // Both coroutine lambdas capture nothing and get obs and delay as parameters. Parameters
        // are kept with the coroutine, whereas captures would live in the lambda object, which can
        // be gone when the coroutine resumes.
        return failure_of([](Obs& obs, std::chrono::milliseconds delay) -> asio::awaitable<void> {
            auto stop = [](Obs& obs, std::chrono::milliseconds delay) -> asio::awaitable<void> {
                asio::steady_timer timer(co_await asio::this_coro::executor, delay);
                co_await timer.async_wait(asio::use_awaitable);
                obs.stop_connecting();
            };
            // Runs the connect and the delayed stop side by side on the same executor. The
            // connect's error is what the pair ends with, and failure_of picks it up.
            co_await (obs.connect() && stop(obs, delay));
        }(obs, delay));
    };
    // Two places where a connect can wait: for the answer to the WebSocket upgrade, and for the
    // Hello after it.
    for (const auto stall : {FakeObsServer::Stall::upgrade, FakeObsServer::Stall::hello}) {
        SCOPED_TRACE(stall == FakeObsServer::Stall::upgrade ? "the upgrade unanswered" : "no Hello");
        FakeObsServer server;
        server.stall_connections(stall);
        auto obs = make(server, "", kMinute);
        const auto began = std::chrono::steady_clock::now();
        const ObsError e = stopped_after(*obs, 100ms);
        // Five seconds leave room for a slow machine and are still far below the limits of a
        // minute, so no time-out can be taken for the stop.
        EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
        EXPECT_EQ(e.kind(), ErrorKind::connection_lost) << e.what();
        EXPECT_EQ(std::string(e.what()), "The connection to OBS has been closed");
        EXPECT_TRUE(server.wait_for_connection_count(0, 5s));
        // Over for good: a request fails the same way, a disconnect is a no-op.
        EXPECT_EQ(failure_of(obs->setScene("Scene")).kind(), ErrorKind::connection_lost);
        run(obs->disconnect());
        EXPECT_TRUE(server.requests().empty());
    }

    // Stopped before it begins: the connect fails so too, contacting nothing.
    FakeObsServer server;
    auto obs = make(server, "", kMinute);
    // The call is wrapped in a coroutine so that it runs on the loop's executor, as it does in the
    // cases above, and not on the test's thread.
    testing::run_on(loop.executor(), [](Obs& obs) -> asio::awaitable<void> {
        obs.stop_connecting();
        co_return;
    }(*obs));
    EXPECT_EQ(failure_of(obs->connect()).kind(), ErrorKind::connection_lost);
    EXPECT_EQ(server.connections_accepted(), 0);

    // An open connection is left alone.
    auto open = connected(server);
    testing::run_on(loop.executor(), [](Obs& obs) -> asio::awaitable<void> {
        obs.stop_connecting();
        co_return;
    }(*open));
    EXPECT_TRUE(run(open->setScene("Scene")));
}

TEST_F(ObsClientTest, RequestsCarryExactlyTheirMembersInOrder) {
    struct Case {
        const char* name;
        std::function<asio::awaitable<void>(Obs&)> call;
        const char* type;
        const char* data;
    };
    // The data is compared as serialised text, so a changed order, an extra member or a number
    // sent as a string all fail. The Japanese names must go out as they are, without escapes.
    const std::vector<Case> cases = {
        {"get_screenshot", [](Obs& o) -> asio::awaitable<void> { co_await o.get_screenshot("ゲーム"); },
         "GetSourceScreenshot",
         R"({"sourceName":"ゲーム","imageFormat":"jpg","imageWidth":1920,"imageHeight":1080,"imageCompressionQuality":100})"},
        {"setText", [](Obs& o) -> asio::awaitable<void> { co_await o.setText("time", "19:59"); },
         "SetInputSettings", R"({"inputName":"time","inputSettings":{"text":"19:59"}})"},
        {"setScene", [](Obs& o) -> asio::awaitable<void> { co_await o.setScene("選出"); },
         "SetCurrentProgramScene", R"({"sceneName":"選出"})"},
        {"takeScreenshot",
         [](Obs& o) -> asio::awaitable<void> { co_await o.takeScreenshot("/tmp/shot.jpg", "game"); },
         "SaveSourceScreenshot",
         R"({"sourceName":"game","imageFormat":"jpg","imageFilePath":"/tmp/shot.jpg","imageWidth":1920,"imageHeight":1080,"imageCompressionQuality":100})"},
    };
    FakeObsServer server;
    auto obs = connected(server);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the requests of the case before, so that the one checked below is this case's own.
        server.clear_requests();
        run(c.call(*obs));
        const auto requests = server.requests();
        // Ends the test here if there is none, since the next lines read the first element.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].type, c.type);
        EXPECT_FALSE(requests[0].id.empty());
        EXPECT_EQ(json::serialize(requests[0].data), c.data);
    }
}

TEST_F(ObsClientTest, ResultsFollowTheRequestStatus) {
    struct Case {
        const char* name;
        FakeObsReply reply;
        std::optional<std::string> screenshot;
        // Whether the reply is a success. It is the expected result of the three calls that give a
        // bool, and it decides whether get_screenshot returns or throws.
        bool flag;
    };
    // A success that carries data, but not the member a screenshot needs.
    FakeObsReply no_image;
    no_image.data["imageWidth"] = 1920;
    // The status decides first: a failure stays one even when it brings imageData. A success
    // without a usable imageData, be it absent or a number, gives no value and no error.
    const std::vector<Case> cases = {
        {"success", FakeObsReply::screenshot("data:image/jpg;base64,AAAA"), "data:image/jpg;base64,AAAA", true},
        {"not found", FakeObsReply::failure(600, "No source was found by the name of `x`."), std::nullopt, false},
        {"failure with data", [] {
             auto r = FakeObsReply::failure(702, "failed");
             r.data["imageData"] = "data:,AAAA";
             return r;
         }(), std::nullopt, false},
        {"success without imageData", no_image, std::nullopt, true},
        {"imageData not a text", [] {
             FakeObsReply r;
             r.data["imageData"] = 5;
             return r;
         }(), std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeObsServer server;
        // The same reply is set for all four request types, so one case covers every call made
        // below.
        for (const char* type : {"GetSourceScreenshot", "SetInputSettings", "SetCurrentProgramScene",
                                 "SaveSourceScreenshot"})
            server.on(type, [reply = c.reply](const json::object&) { return reply; });
        auto obs = connected(server);
        if (c.flag) {
            EXPECT_EQ(run(obs->get_screenshot("game")), c.screenshot);
        } else {
            // A refused screenshot names the source and OBS's answer; the
            // connection stays usable.
            try {
                run(obs->get_screenshot("game"));
                ADD_FAILURE() << "no SourceRefused";
            } catch (const AppError& e) {  // as run_on gives it back
                EXPECT_EQ(e.detail(), "game");
                // For the "not found" case this is "(600: No source was found by the name of
                // `x`.)", the code and comment as the server sent them.
                EXPECT_THAT(e.what(), HasSubstr("(" + std::to_string(c.reply.code) + ": " + c.reply.comment + ")"));
            }
        }
        // These calls report a refusal as false and not as an error. They go over the same
        // connection, so they also show that the refused screenshot did not end it.
        EXPECT_EQ(run(obs->setText("win", "3")), c.flag);
        EXPECT_EQ(run(obs->setScene("other")), c.flag);
        EXPECT_EQ(run(obs->takeScreenshot("/tmp/x.jpg", "game")), c.flag);
    }
}

// The recording's and the stream's status: each asked for by its own type,
// with no data; a refusal or an answer without a status gives no value.
TEST_F(ObsClientTest, OutputStatusAsksTheOutputsOwnRequest) {
    FakeObsServer server;
    server.on("GetRecordStatus", [](const json::object&) {
        FakeObsReply r;
        r.data["outputActive"] = true;
        r.data["outputPaused"] = false;
        r.data["outputTimecode"] = "00:01:05.250";
        // 65250 ms is the 1 minute and 5.25 seconds of the timecode text, so the two members of
        // the reply agree.
        r.data["outputDuration"] = 65250;
        return r;
    });
    server.on("GetStreamStatus", [](const json::object&) { return FakeObsReply::failure(702, "no stream output"); });
    auto obs = connected(server);
    const auto record = run(obs->output_status(ObsApi::Output::record));
    ASSERT_TRUE(record.has_value());
    EXPECT_TRUE(record->active);
    EXPECT_EQ(record->timecode, 65250ms);
    EXPECT_EQ(run(obs->output_status(ObsApi::Output::stream)), std::nullopt);

    // Replaces the reply while the client stays connected; the next request gets the new one.
    server.on("GetStreamStatus", [](const json::object&) { return FakeObsReply(); });  // success, no data
    EXPECT_EQ(run(obs->output_status(ObsApi::Output::stream)), std::nullopt);
    ASSERT_EQ(server.requests_of("GetRecordStatus").size(), 1u);
    EXPECT_TRUE(server.requests_of("GetRecordStatus")[0].data.empty());
    EXPECT_EQ(server.requests_of("GetStreamStatus").size(), 2u);
}

TEST_F(ObsClientTest, RawRequestGivesStatusAndResponseData) {
    FakeObsServer server;
    server.on("GetInputSettings", [](const json::object& data) {
        FakeObsReply r;
        r.data["inputSettings"] = json::object{{"text", data.at("inputName")}};
        return r;
    });
    server.on("Broken", [](const json::object&) { return FakeObsReply::failure(400, "bad field"); });
    auto obs = connected(server);

    // The raw form takes and returns its data as JSON text. The reply puts the requested name into
    // "text", which shows that the data reached the server.
    const auto ok = run(obs->request("GetInputSettings", R"({"inputName":"win"})"));
    EXPECT_TRUE(ok.ok);
    // 100 is obs-websocket's code for success.
    EXPECT_EQ(ok.code, 100);
    EXPECT_EQ(ok.response_data_json, R"({"inputSettings":{"text":"win"}})");

    const auto failed = run(obs->request("Broken", "{}"));
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.code, 400);
    EXPECT_EQ(failed.comment, "bad field");
    // An answer without data gives an empty object and not an empty string, so a caller can parse
    // it in either case.
    EXPECT_EQ(failed.response_data_json, "{}");

    // Valid JSON is not enough: request data must be an object, so an array ends in an error.
    EXPECT_THAT(error_of(obs->request("Broken", "[1]")), HasSubstr("not a JSON object"));
}

TEST_F(ObsClientTest, ConcurrentRequestsGetTheirOwnAnswersWhateverTheOrder) {
    FakeObsServer server;
    server.on("GetSourceScreenshot", [](const json::object& data) {
        auto r = echo_source(data);
        // The first request is answered last. The answers come back as "fast", then the two texts
        // at about 100 ms, then "slow" at 200 ms, so matching them by order of arrival would fail.
        if (data.at("sourceName") == "slow") r.delay = 200ms;
        return r;
    });
    server.on("SetInputSettings", [](const json::object& data) {
        FakeObsReply r = data.at("inputName") == "missing" ? FakeObsReply::failure(600, "no such input")
                                                           : FakeObsReply{};
        r.delay = 100ms;
        return r;
    });
    // A wide limit for the answers, so that the delays set above cannot run into a time-out on a
    // busy machine.
    auto obs = connected(server, "", {1000ms, 1000ms, 5000ms});
    Obs& o = *obs;
    auto [slow, fast, text_ok, text_missing] = run(
        [&o]() -> asio::awaitable<std::tuple<std::optional<std::string>, std::optional<std::string>, bool, bool>> {
            co_return co_await (o.get_screenshot("slow") && o.get_screenshot("fast") &&
                                o.setText("win", "1") && o.setText("missing", "1"));
        }());
    EXPECT_EQ(slow, "img:slow");
    EXPECT_EQ(fast, "img:fast");
    EXPECT_TRUE(text_ok);
    EXPECT_FALSE(text_missing);

    std::set<std::string> ids;
    // A set drops duplicates, so four entries mean that each of the four requests had its own id.
    for (const auto& r : server.requests()) ids.insert(r.id);
    EXPECT_EQ(ids.size(), 4u);
}

// A request without an answer in time means a stalled OBS or a half-open
// socket: the connection ends, and the requests waiting with it and those
// after it fail with the time-out, the cause, not with the closing that
// follows it.
TEST_F(ObsClientTest, UnansweredRequestEndsTheConnectionWithItsTimeout) {
    FakeObsServer server;
    server.on("SetCurrentProgramScene", [](const json::object&) {
        FakeObsReply r;
        r.no_answer = true;
        return r;
    });
    server.on("SetInputSettings", [](const json::object&) {
        FakeObsReply r;
        r.delay = 800ms;  // still waiting when the scene request times out
        return r;
    });
    auto obs = connected(server);
    const auto both = [&]() -> asio::awaitable<std::tuple<std::string, std::string>> {
        // Turns the outcome of each task into a text within the task itself. An error leaving one
        // side of && would cancel the other, and its own message would be lost.
        const auto message = [](auto task) -> asio::awaitable<std::string> {
            try {
                co_await std::move(task);
            } catch (const ObsError& e) {
                co_return std::string(e.what());
            }
            co_return std::string("no error");
        };
        co_return co_await (message(obs->setScene("battle")) && message(obs->setText("win", "1")));
    };
    const auto [scene, text] = run(both());
    EXPECT_THAT(scene, HasSubstr("did not answer SetCurrentProgramScene"));
    // The text request has waited less than its answer takes, yet it must report the scene
    // request's time-out word for word.
    EXPECT_EQ(text, scene);
    const ObsError later = failure_of(obs->get_screenshot("capture"));
    EXPECT_EQ(later.kind(), ErrorKind::timeout);
    EXPECT_EQ(std::string(later.what()), scene);
    ASSERT_TRUE(server.wait_for_connection_count(0, 5s));
    // The time-out has already ended the connection, so this must return without an error.
    run(obs->disconnect());  // nothing left to close
}

TEST_F(ObsClientTest, DroppedConnectionFailsWaitingAndLaterRequests) {
    FakeObsServer server;
    server.on("SetCurrentProgramScene", [](const json::object&) {
        FakeObsReply r;
        r.no_answer = true;
        return r;
    });
    auto obs = connected(server, "", {1000ms, 1000ms, 30000ms});
    Obs& o = *obs;
    // The request has to be left waiting while this thread goes on, which run would not allow. The
    // completion handler passes its outcome from the loop to the test through this promise.
    std::promise<std::string> outcome;
    asio::co_spawn(loop.executor(), o.setScene("battle"), [&](std::exception_ptr e, bool) {
        outcome.set_value(e ? testing::CaughtError::from(e).message : "no error");
    });
    // Drops the connection once the request has arrived. Earlier, the test could meet a request
    // that was not yet sent instead of one that waits.
    ASSERT_TRUE(server.wait_for_requests(1, 5s));
    server.drop_all_connections();
    auto future = outcome.get_future();
    // The limit on the wait keeps a request that does not end from blocking the test for good.
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);  // long before the 30 s limit
    EXPECT_THAT(future.get(), HasSubstr("connection to OBS was lost"));
    const ObsError later = failure_of(obs->setText("win", "1"));
    EXPECT_EQ(later.kind(), ErrorKind::connection_lost);
    EXPECT_THAT(later.what(), HasSubstr("connection to OBS was lost"));
}

TEST_F(ObsClientTest, ServerDroppingTheConnectionInsteadOfAnsweringIsAnError) {
    FakeObsServer server;
    server.on("GetSourceScreenshot", [](const json::object&) {
        FakeObsReply r;
        // The request is received and the connection then ends in place of an answer. The client
        // must report the loss and not wait for its limit.
        r.drop_connection = true;
        return r;
    });
    auto obs = connected(server);
    EXPECT_THAT(error_of(obs->get_screenshot("game")), HasSubstr("lost"));
}

TEST_F(ObsClientTest, DisconnectClosesCleanlyAndForGood) {
    FakeObsServer server;
    auto obs = connected(server);
    ASSERT_EQ(server.connection_count(), 1);
    run(obs->disconnect());
    EXPECT_TRUE(server.wait_for_connection_count(0, 5s));
    // 1000 is the WebSocket code for a normal closure: the client says goodbye and does not just
    // drop the socket.
    EXPECT_THAT(server.client_close_codes(), ::testing::ElementsAre(1000));
    const ObsError after = failure_of(obs->setText("win", "1"));
    EXPECT_EQ(after.kind(), ErrorKind::connection_lost);
    EXPECT_THAT(after.what(), HasSubstr("closed"));
    const ObsError again = failure_of(obs->connect());
    // A closed client cannot be opened again; a new connection needs a new object. The kind is
    // other, since neither OBS nor the network is the cause.
    EXPECT_EQ(again.kind(), ErrorKind::other);
    EXPECT_THAT(again.what(), HasSubstr("already been used"));
    run(obs->disconnect());  // a second disconnect does nothing
}

TEST_F(ObsClientTest, DestroyingAConnectedClientClosesItsConnection) {
    FakeObsServer server;
    auto obs = connected(server);
    ASSERT_EQ(server.connection_count(), 1);
    // No disconnect comes before this. The destructor must close the connection itself, and with
    // the same normal code.
    obs.reset();
    EXPECT_TRUE(server.wait_for_connection_count(0, 5s));
    EXPECT_THAT(server.client_close_codes(), ::testing::ElementsAre(1000));
}

TEST_F(ObsClientTest, EventsAreIgnored) {
    FakeObsServer server;
    server.on("GetSourceScreenshot", [](const json::object& data) {
        auto r = echo_source(data);
        // Keeps the request open long enough for the events below to arrive before its answer.
        r.delay = 200ms;
        return r;
    });
    auto obs = connected(server);
    Obs& o = *obs;
    std::promise<std::optional<std::string>> shot;
    asio::co_spawn(loop.executor(), o.get_screenshot("game"), [&](std::exception_ptr e, std::optional<std::string> v) {
        // An error is stored as text in the same value, so that the comparison at the end shows
        // what went wrong.
        shot.set_value(e ? "error: " + testing::CaughtError::from(e).message : std::move(v));
    });
    ASSERT_TRUE(server.wait_for_requests(1, 5s));
    server.send_event("CurrentProgramSceneChanged", {{"sceneName", "battle"}});
    // This event carries a requestId in its data. It must not be taken for the answer to the
    // waiting request.
    server.send_event("InputSettingsChanged", {{"inputName", "win"}, {"requestId", "1"}});
    auto future = shot.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(future.get(), "img:game");
    EXPECT_TRUE(run(obs->setScene("battle")));
}

}  // namespace
}  // namespace wendrel
