/*
 * Checks the pure text side of the OBS protocol, with no connection: JSON from the server is
 * parsed into a message, which is then read as a hello or an answer, and outgoing identify and
 * request texts are compared character by character. Most tests walk a table whose rows hold an
 * input and the expected result, with an empty optional where the reader must refuse. SCOPED_TRACE
 * puts the row's input into a failure's output. The tables also fix which malformed fields reject
 * a whole message and which merely fall back to a default.
 */
#include "infrastructure/obs_client.h"
#include "infrastructure/obs/obs_messages.h"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace wendrel {
namespace {

namespace json = boost::json;

TEST(ObsMessagesTest, ServerMessageNeedsAnIntegerOpAndAnObjectD) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> op;
    };
    // The op has to be a JSON integer that fits std::int64_t. So 2.0 fails as a floating-point
    // number, "2" as a string, and 18446744073709551615, which is 2^64 - 1, as too large, while -3
    // passes because the parser does not judge which ops exist. Broken JSON, empty text and
    // invalid UTF-8 give no message, not an exception.
    const std::vector<Case> cases = {
        {R"({"op":7,"d":{"requestId":"1"}})", 7},
        {R"({"d":{},"op":0,"extra":[1]})", 0},
        {R"({"op":-3,"d":{}})", -3},
        {R"({"op":2})", std::nullopt},
        {R"({"op":2,"d":[]})", std::nullopt},
        {R"({"op":2,"d":null})", std::nullopt},
        {R"({"op":"2","d":{}})", std::nullopt},
        {R"({"op":2.0,"d":{}})", std::nullopt},
        {R"({"op":18446744073709551615,"d":{}})", std::nullopt},
        {R"([{"op":2,"d":{}}])", std::nullopt},
        {R"({"op":2,"d":{})", std::nullopt},
        {"", std::nullopt},
        {"\xff", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto message = parse_server_message(c.text);
        // Checked before either optional is dereferenced; an ASSERT leaves the whole test, so
        // later rows do not run after a mismatch here.
        ASSERT_EQ(message.has_value(), c.op.has_value());
        if (message) {
            EXPECT_EQ(message->op, *c.op);
        }
    }
}

TEST(ObsMessagesTest, HelloGivesTheChallengeWhenAuthenticationIsAsked) {
    struct Case {
        const char* text;
        bool valid;
        std::optional<std::string> challenge;
    };
    // A missing authentication key means that no password is wanted. A key that is present must
    // hold an object with both values as text; null is refused, not taken for missing, so a
    // damaged challenge cannot pass as an open server. The last row parses well but has op 2, so
    // it is no hello.
    const std::vector<Case> cases = {
        {R"({"op":0,"d":{"obsWebSocketVersion":"5.1.0","rpcVersion":1}})", true, std::nullopt},
        {R"({"op":0,"d":{"authentication":{"challenge":"c","salt":"s"}}})", true, "c"},
        {R"({"op":0,"d":{"authentication":{"challenge":"c"}}})", false, std::nullopt},
        {R"({"op":0,"d":{"authentication":{"challenge":1,"salt":"s"}}})", false, std::nullopt},
        {R"({"op":0,"d":{"authentication":"c"}})", false, std::nullopt},
        {R"({"op":0,"d":{"authentication":null}})", false, std::nullopt},
        {R"({"op":2,"d":{"negotiatedRpcVersion":1}})", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto message = parse_server_message(c.text);
        ASSERT_TRUE(message);
        const auto hello = read_hello(*message);
        ASSERT_EQ(hello.has_value(), c.valid);
        if (!hello) continue;
        // The outer optional says whether this is a hello at all, the inner one whether it asks
        // for a password.
        ASSERT_EQ(hello->authentication.has_value(), c.challenge.has_value());
        if (c.challenge) {
            EXPECT_EQ(hello->authentication->challenge, *c.challenge);
            EXPECT_EQ(hello->authentication->salt, "s");
        }
    }
}

TEST(ObsMessagesTest, IdentifyCarriesTheAuthenticationOnlyWhenAsked) {
    // base64(sha256(base64(sha256("pä ss秘" "salt")) "challenge")), worked out with openssl.
    EXPECT_EQ(obs_authentication("pä ss秘", "salt", "challenge"), "6tDBx9XVPbX9xpXAiWnwBFDNdw6mpShkJo0DB4bM9NY=");
    // The worked example of the obs-websocket 5 protocol documentation.
    EXPECT_EQ(obs_authentication("supersecretpassword", "lM3MkjlwJWiUj5dS0ybMDgWBctciSHY4B5sXIx3uuxQ=",
                                 "+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY="),
              "1Ct943GAT+6YQUUX47Ia/ncufilbe6+oD6lY+5kaCu4=");

    // Without a challenge the password must leave no trace in the text. The comparison is of whole
    // strings, so the order of the keys counts too.
    EXPECT_EQ(identify_text(ObsHello{}, "ignored"),
              R"({"op":1,"d":{"rpcVersion":1,"ignoreNonFatalRequestChecks":false}})");
    // The same password, salt and challenge as in the first check above, so the same digest must
    // turn up inside the message.
    const ObsHello asked{ObsHello::Challenge{"challenge", "salt"}};
    EXPECT_EQ(identify_text(asked, "pä ss秘"),
              R"({"op":1,"d":{"rpcVersion":1,"authentication":"6tDBx9XVPbX9xpXAiWnwBFDNdw6mpShkJo0DB4bM9NY=",)"
              R"("ignoreNonFatalRequestChecks":false}})");
}

TEST(ObsMessagesTest, RequestTextKeepsTheDataAsGiven) {
    EXPECT_EQ(request_text("SetInputSettings", "12", json::object{{"inputName", "勝ち"}}),
              R"({"op":6,"d":{"requestType":"SetInputSettings","requestId":"12","requestData":{"inputName":"勝ち"}}})");
}

TEST(ObsMessagesTest, OnlyResponsesWithATextIdAreAnswers) {
    struct Case {
        const char* text;
        std::optional<std::string> id;
    };
    // Both the op and the type of the id decide. An empty id is still text and is passed on, the
    // number 5 is not converted, and an event with op 5 is no answer even when it carries a
    // requestId.
    const std::vector<Case> cases = {
        {R"({"op":7,"d":{"requestType":"X","requestId":"5","requestStatus":{"result":true,"code":100}}})", "5"},
        {R"({"op":7,"d":{"requestId":""}})", ""},
        {R"({"op":7,"d":{"requestId":5}})", std::nullopt},
        {R"({"op":7,"d":{}})", std::nullopt},
        {R"({"op":5,"d":{"eventType":"InputSettingsChanged","requestId":"5"}})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto message = parse_server_message(c.text);
        ASSERT_TRUE(message);
        // The message is given away here, so it must not be read again below.
        const auto answer = read_answer(std::move(*message));
        ASSERT_EQ(answer.has_value(), c.id.has_value());
        if (answer) {
            EXPECT_EQ(answer->request_id, *c.id);
        }
    }
}

TEST(ObsMessagesTest, AnswerReadsStatusImageAndResponseData) {
    struct Case {
        const char* d;
        std::optional<bool> ok;
        int code;
        std::string comment;
        std::optional<std::string> image;
        std::string data;
    };
    // Only a boolean result makes a status; a code or comment of the wrong type falls back to 0 or
    // "" without losing it. The code 4294967396 is 2^32 + 100: cut to 32 bits it would turn into
    // 100, so the expected 0 shows that the range is checked first. Response data that is absent
    // or not an object reads as "{}".
    const std::vector<Case> cases = {
        {R"({"requestStatus":{"result":true,"code":100},"responseData":{"imageData":"data:,AA"}})", true, 100, "",
         "data:,AA", R"({"imageData":"data:,AA"})"},
        {R"({"requestStatus":{"result":false,"code":600,"comment":"No source"}})", false, 600, "No source",
         std::nullopt, "{}"},
        {R"({"requestStatus":{"result":true,"code":"100","comment":7},"responseData":{"imageData":1}})", true, 0,
         "", std::nullopt, R"({"imageData":1})"},
        {R"({"requestStatus":{"result":true,"code":4294967396},"responseData":[]})", true, 0, "", std::nullopt,
         "{}"},
        {R"({"requestStatus":{"result":1,"code":100}})", std::nullopt, 0, "", std::nullopt, "{}"},
        {R"({"requestStatus":true})", std::nullopt, 0, "", std::nullopt, "{}"},
        {R"({})", std::nullopt, 0, "", std::nullopt, "{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.d);
        const json::object d = json::parse(c.d).as_object();
        const auto status = read_request_status(d);
        ASSERT_EQ(status.has_value(), c.ok.has_value());
        if (status) {
            EXPECT_EQ(status->ok, *c.ok);
            EXPECT_EQ(status->code, c.code);
            EXPECT_EQ(status->comment, c.comment);
        }
        // Image and data are read for every row, since they do not depend on a usable status.
        EXPECT_EQ(read_image_data(d), c.image);
        EXPECT_EQ(response_data_text(d), c.data);
    }
}

TEST(ObsMessagesTest, OutputStatusReadsActiveAndTimecode) {
    using std::chrono::milliseconds;
    struct Case {
        const char* d;
        std::optional<bool> active;  // no value: no status
        milliseconds timecode;
    };
    // 01:02:03.456 is 3600000 + 120000 + 3000 + 456 = 3723456 ms. In the timecode text, hours may
    // run past two digits and a fraction of .4 means 400 ms, but 61 minutes, single-digit fields
    // and a four-digit fraction are refused. A time that cannot be read gives zero and keeps the
    // status; an outputActive that is not a boolean gives no status, even beside a good duration.
    const std::vector<Case> cases = {
        // As OBS 29 answers GetRecordStatus: the duration decides.
        {R"({"responseData":{"outputActive":true,"outputPaused":false,"outputTimecode":"01:02:03.456",)"
         R"("outputDuration":3723456,"outputBytes":1}})",
         true, milliseconds(3723456)},
        {R"({"responseData":{"outputActive":false,"outputTimecode":"00:00:00.000","outputDuration":0}})", false,
         milliseconds(0)},
        // Without a usable duration, the timecode text.
        {R"({"responseData":{"outputActive":true,"outputTimecode":"101:02:03.4"}})", true,
         milliseconds(((101 * 60 + 2) * 60 + 3) * 1000 + 400)},
        {R"({"responseData":{"outputActive":true,"outputDuration":-5,"outputTimecode":"00:00:07"}})", true,
         milliseconds(7000)},
        {R"({"responseData":{"outputActive":true,"outputDuration":"12"}})", true, milliseconds(0)},
        {R"({"responseData":{"outputActive":true,"outputTimecode":"00:61:00.000"}})", true, milliseconds(0)},
        {R"({"responseData":{"outputActive":true,"outputTimecode":"0:1:2"}})", true, milliseconds(0)},
        {R"({"responseData":{"outputActive":true,"outputTimecode":"00:00:01.2345"}})", true, milliseconds(0)},
        // No status at all.
        {R"({"responseData":{"outputActive":1,"outputDuration":5}})", std::nullopt, milliseconds(0)},
        {R"({"responseData":{}})", std::nullopt, milliseconds(0)},
        {R"({"requestStatus":{"result":true}})", std::nullopt, milliseconds(0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.d);
        const auto status = read_output_status(json::parse(c.d).as_object());
        ASSERT_EQ(status.has_value(), c.active.has_value());
        // Rows without a status have no time to compare; their zero is a filler.
        if (!status) continue;
        EXPECT_EQ(status->active, *c.active);
        EXPECT_EQ(status->timecode, c.timecode);
    }
}

TEST(ObsMessagesTest, CloseCodeGivesTheKind) {
    struct Case {
        int code;
        const char* reason;
        ErrorKind kind;
        const char* detail;
        const char* message;
    };
    // Of these codes only 4009 means a wrong password, and it leaves the detail empty; the others
    // count as kicked and carry the code as text. With an empty reason the message ends right
    // after the code, without a trailing space.
    const std::vector<Case> cases = {
        {4009, "Authentication failed.", ErrorKind::wrong_password, "",
         "OBS closed the connection: 4009 Authentication failed."},
        {4011, "You have been disconnected by the user.", ErrorKind::kicked, "4011",
         "OBS closed the connection: 4011 You have been disconnected by the user."},
        {4007, "", ErrorKind::kicked, "4007", "OBS closed the connection: 4007"},
        {1001, "", ErrorKind::kicked, "1001", "OBS closed the connection: 1001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const ObsError e = obs_close_error(c.code, c.reason);
        EXPECT_EQ(e.kind(), c.kind);
        EXPECT_EQ(e.detail(), c.detail);
        // what() returns a char pointer, so the contents are compared here, not the addresses.
        EXPECT_STREQ(e.what(), c.message);
    }
}

}  // namespace
}  // namespace wendrel
