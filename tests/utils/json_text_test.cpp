/*
 * Checks the lenient JSON reader and the two conversions that turn a parsed value into display
 * text or a 64-bit integer. The reader's own rules come first: what it accepts beyond standard
 * JSON and what it still refuses. The conversion tables then feed JSON text through the same
 * reader, so a change in how it classifies a number or literal also shows up there. Doubles built
 * directly in code cover values that the reader does not produce as numbers.
 */
#include "utils/json_text.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

namespace wendrel {
namespace {
namespace json = boost::json;

TEST(ParseLenientJson, ReadsStandardJson) {
    const json::value v = parse_lenient_json(R"({"a": [1, -2, 2.5, true, null, "テキスト"]})");
    const json::array& a = v.at("a").as_array();
    ASSERT_EQ(a.size(), 6u);
    EXPECT_EQ(a[0].as_int64(), 1);
    EXPECT_EQ(a[1].as_int64(), -2);
    EXPECT_EQ(a[2].as_double(), 2.5);
    EXPECT_TRUE(a[3].as_bool());
    EXPECT_TRUE(a[4].is_null());
    EXPECT_EQ(a[5].as_string(), "テキスト");
}

TEST(ParseLenientJson, ReadsBareNonFiniteLiteralsAsStrings) {
    const json::value v = parse_lenient_json("[NaN, Infinity, -Infinity, {\"k\":NaN}]");
    const json::array& a = v.as_array();
    EXPECT_EQ(a[0].as_string(), "NaN");
    EXPECT_EQ(a[1].as_string(), "Infinity");
    EXPECT_EQ(a[2].as_string(), "-Infinity");
    EXPECT_EQ(a[3].at("k").as_string(), "NaN");
}

TEST(ParseLenientJson, LeavesLiteralsInsideStringsAlone) {
    // The escaped quote must not end the first value, or -Infinity after it would look like a bare
    // literal. The key "x\\" is the opposite case: its backslash is itself escaped, so the next
    // quote does close the string.
    const json::value v = parse_lenient_json(R"({"NaN": "Infinity \" -Infinity", "x\\": "NaN"})");
    const json::object& o = v.as_object();
    ASSERT_EQ(o.size(), 2u);
    EXPECT_EQ(o.at("NaN").as_string(), "Infinity \" -Infinity");
    EXPECT_EQ(o.at("x\\").as_string(), "NaN");
}

TEST(ParseLenientJson, ReadsNumbersBeyondTheDoubleRangeAsInfinite) {
    // 1e400 lies above the largest double, about 1.8e308, and becomes infinite with its sign kept.
    // 1e-400 lies below the smallest, about 4.9e-324, and becomes zero. Neither is an error.
    const json::value v = parse_lenient_json("[1e400, -1e400, 1e-400]");
    const json::array& a = v.as_array();
    ASSERT_TRUE(a[0].is_double());
    EXPECT_TRUE(std::isinf(a[0].as_double()) && a[0].as_double() > 0);
    EXPECT_TRUE(std::isinf(a[1].as_double()) && a[1].as_double() < 0);
    EXPECT_EQ(a[2].as_double(), 0.0);
}

TEST(ParseLenientJson, KeepsTheLastOfDuplicateMembers) {
    // The later member replaces the earlier one even when the type differs: the number 1 gives way
    // to a string, and the object counts two members, not three.
    const json::value v = parse_lenient_json(R"({"a": 1, "b": 2, "a": "last"})");
    const json::object& o = v.as_object();
    EXPECT_EQ(o.size(), 2u);
    EXPECT_EQ(o.at("a").as_string(), "last");
    EXPECT_EQ(o.at("b").as_int64(), 2);
}

TEST(ParseLenientJson, RejectsInvalidInput) {
    // Leniency ends at the exact spellings NaN, Infinity and -Infinity: lower-case forms are
    // refused, as are trailing commas, comments, a leading plus and text after the value.
    const char* const bad[] = {
        "",
        "{",
        "{\"a\": 1,}",
        "[nan]",
        "[infinity]",
        "[+1]",
        "// comment\n{}",
        "\xEF\xBB\xBF{}",                  // a byte-order mark is not JSON
        "{\"a\": \"\xff\"}",               // invalid UTF-8 inside a string
        "{\"a\": \"\xed\xa0\x80\"}",       // an encoded surrogate
        "{\"a\": \"\xc3\"}",               // a sequence cut short
        "{\"a\": 1} x",
    };
    for (const char* text : bad) {
        EXPECT_THROW(parse_lenient_json(text), std::runtime_error) << text;
    }
}

TEST(ParseLenientJson, ReasonNamesInvalidUtf8) {
    // EXPECT_THROW checks only the type of the exception, so the message has to be caught and
    // searched by hand.
    try {
        parse_lenient_json("{\"a\": \"\xff\"}");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("UTF-8"), std::string::npos) << e.what();
    }
}

// One row: JSON text for the reader, and the text that the parsed value must convert to.
struct TextCase {
    const char* json_text;
    const char* expected;
};

class JsonValueToText : public ::testing::TestWithParam<TextCase> {};

TEST_P(JsonValueToText, GivesTheExpectedText) {
    const json::value v = parse_lenient_json(GetParam().json_text);
    EXPECT_EQ(json_value_to_text(v), GetParam().expected) << GetParam().json_text;
}

// Doubles keep a ".0" when whole, so 4567.0 stays distinct from the integer 4567. Exponents appear
// from 1e16 upwards and below 0.0001, with a sign and at least two digits: 1e15 gives
// 1000000000000000.0, 1.2345e-7 gives 1.2345e-07. 18446744073709551615 still fits an unsigned
// 64-bit integer; 123456789012345678901 does not and is written as a double. Infinity arrives as a
// string and 1e400 as an infinite double, yet both give the same text. A string on its own loses
// its quotes, while one inside an object keeps them.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonValueToText,
    ::testing::Values(TextCase{"4567", "4567"}, TextCase{"-12", "-12"}, TextCase{"0", "0"},
                      TextCase{"18446744073709551615", "18446744073709551615"},
                      TextCase{"2.5", "2.5"}, TextCase{"4567.0", "4567.0"}, TextCase{"-0.0", "-0.0"},
                      TextCase{"0.1", "0.1"}, TextCase{"1e2", "100.0"}, TextCase{"1e16", "1e+16"},
                      TextCase{"1e15", "1000000000000000.0"}, TextCase{"1.5e16", "1.5e+16"},
                      TextCase{"1e-05", "1e-05"}, TextCase{"0.0001", "0.0001"},
                      TextCase{"0.00012", "0.00012"}, TextCase{"1.2345e-7", "1.2345e-07"},
                      TextCase{"1e300", "1e+300"}, TextCase{"123456789012345678901", "1.2345678901234568e+20"},
                      TextCase{"5e-324", "5e-324"}, TextCase{"1.7976931348623157e308", "1.7976931348623157e+308"},
                      TextCase{"0.30000000000000004", "0.30000000000000004"},
                      TextCase{"Infinity", "Infinity"}, TextCase{"-Infinity", "-Infinity"},
                      TextCase{"NaN", "NaN"}, TextCase{"1e400", "Infinity"}, TextCase{"-1e400", "-Infinity"},
                      TextCase{"true", "true"}, TextCase{"false", "false"}, TextCase{"null", "null"},
                      TextCase{"\"テキスト\"", "テキスト"}, TextCase{"[1,2]", "[1,2]"},
                      TextCase{"{\"a\":\"b\"}", "{\"a\":\"b\"}"}));

// The seed is fixed, so each run sees the same sequence and a failing value can be reproduced.
TEST(JsonValueToText, DoubleTextReadsBackAsTheSameDouble) {
    // Random bit patterns cover every magnitude; the reader must convert the
    // text exactly and the writer must give digits that read back unchanged.
    std::mt19937_64 random(20240601);
    int checked = 0;
    while (checked < 20000) {
        const std::uint64_t bits = random();
        double d = 0.0;
        std::memcpy(&d, &bits, sizeof d);
        // An exponent field of all ones means NaN or infinity, about one pattern in 2048. These
        // are drawn again without being counted.
        if (!std::isfinite(d)) continue;
        ++checked;
        const std::string text = json_value_to_text(json::value(d));
        const json::value back = parse_lenient_json(text);
        // A whole double written without ".0" or an exponent would come back as an integer, so the
        // kind is checked before the value.
        ASSERT_TRUE(back.is_double()) << text;
        // This comparison treats 0.0 and -0.0 as equal; the sign of zero is covered by the table
        // above.
        ASSERT_EQ(back.as_double(), d) << text;
    }
}

// The reader gives NaN as a string, so a NaN double has to be built here to reach the conversion.
TEST(JsonValueToText, NonFiniteDoublesHaveTheirNames) {
    EXPECT_EQ(json_value_to_text(json::value(std::numeric_limits<double>::quiet_NaN())), "NaN");
    EXPECT_EQ(json_value_to_text(json::value(std::numeric_limits<double>::infinity())), "Infinity");
    EXPECT_EQ(json_value_to_text(json::value(-std::numeric_limits<double>::infinity())), "-Infinity");
}

struct IntegerCase {
    const char* json_text;
    // No value means the input has no integer form, which differs from 0: false gives 0, while an
    // empty string gives nothing.
    std::optional<std::int64_t> expected;
};

class JsonValueToInteger : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(JsonValueToInteger, GivesTheExpectedInteger) {
    const json::value v = parse_lenient_json(GetParam().json_text);
    EXPECT_EQ(json_value_to_integer(v), GetParam().expected) << GetParam().json_text;
}

// Fractions are cut toward zero, so -10.9 gives -10 and -0.5 gives 0. Strings may hold outer
// spaces, a plus sign, underscores or a full-width digit, but "7.0" is refused although the number
// 7.0 gives 7. The lower limit is the delicate part: -9223372036854775809 and -9223372036854776832
// both round to -2^63 as doubles, the same value as the accepted -9.223372036854775808e18, so
// merely rounding the digits to a double would wrongly let them through.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonValueToInteger,
    ::testing::Values(
        IntegerCase{"42", 42}, IntegerCase{"-5", -5}, IntegerCase{"10.9", 10}, IntegerCase{"-10.9", -10},
        IntegerCase{"2.9", 2}, IntegerCase{"-2.9", -2}, IntegerCase{"-0.5", 0}, IntegerCase{"1e3", 1000},
        IntegerCase{"7.0", 7}, IntegerCase{"true", 1}, IntegerCase{"false", 0},
        IntegerCase{"\"1920\"", 1920}, IntegerCase{"\" +7 \"", 7}, IntegerCase{"\"\uff17\"", 7},
        IntegerCase{"\"1_000\"", 1000}, IntegerCase{"9223372036854775807", INT64_MAX},
        IntegerCase{"-9223372036854775808", INT64_MIN},
        IntegerCase{"-9.223372036854775808e18", INT64_MIN},
        // Beyond int64, also where the reader gives an unsigned integer.
        IntegerCase{"9223372036854775808", std::nullopt}, IntegerCase{"18446744073709551615", std::nullopt},
        IntegerCase{"-9223372036854775809", std::nullopt}, IntegerCase{"-9223372036854776832", std::nullopt},
        IntegerCase{"9.3e18", std::nullopt}, IntegerCase{"-9.3e18", std::nullopt},
        IntegerCase{"1e300", std::nullopt}, IntegerCase{"1e400", std::nullopt},
        IntegerCase{"-1e400", std::nullopt}, IntegerCase{"NaN", std::nullopt},
        IntegerCase{"Infinity", std::nullopt}, IntegerCase{"-Infinity", std::nullopt},
        IntegerCase{"\"7.0\"", std::nullopt}, IntegerCase{"\"\"", std::nullopt},
        IntegerCase{"\"0x10\"", std::nullopt}, IntegerCase{"\"abc\"", std::nullopt},
        IntegerCase{"null", std::nullopt}, IntegerCase{"[1]", std::nullopt},
        IntegerCase{"{\"a\":1}", std::nullopt}));

}  // namespace
}  // namespace wendrel
