/*
 * Checks how user-typed text becomes an integer or a port number, and how Unicode blanks are cut
 * from its ends. The integer cases sit in one table, and each row runs as its own test through a
 * single parameterized body. The port and trimming checks are plain tests that call their function
 * directly. Text that is not accepted is expected as an empty optional, so the parsers are never
 * expected to throw.
 */
#include "utils/int_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace wendrel {
namespace {

struct IntCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold just
    // letters, digits and underscores, as GoogleTest demands.
    const char* name;
    // A std::string rather than a char pointer, so that a row can carry a NUL byte: "embedded_nul"
    // passes its length of 3 explicitly.
    std::string text;
    // nullopt means rejected, which keeps a refused text apart from a valid 0.
    std::optional<std::int64_t> expected;
};

class ParseIntegerText : public ::testing::TestWithParam<IntCase> {};

TEST_P(ParseIntegerText, GivesExpectedValue) {
    const IntCase& c = GetParam();
    // The brackets make blanks at either end of the text visible in a failure message.
    EXPECT_EQ(parse_integer_text(c.text), c.expected) << "text: [" << c.text << "]";
}

// Some literals are split in two because an escape would otherwise swallow the digit after it:
// "\x80" followed directly by "1" would read as \x801. The limits differ by sign:
// 9223372036854775808 is rejected, yet the same digits after a minus are INT64_MIN and accepted.
const IntCase kIntCases[] = {
    // Accepted forms.
    {"plain", "42", 42},
    {"zero", "0", 0},
    {"minus_zero", "-0", 0},
    {"plus_sign", "+5", 5},
    {"minus_sign", "-3", -3},
    {"leading_zeros_and_blanks", " 007 ", 7},
    {"tabs_and_newlines", "\t\n12\r\n", 12},
    {"no_break_space", "\u00a09\u00a0", 9},
    {"ideographic_space", "\u300012\u3000", 12},
    {"full_width_digits", "\uff11\uff12", 12},
    {"full_width_seven", "\uff17", 7},
    {"arabic_indic_digits", "\u0664\u0662", 42},
    {"devanagari_digits", "\u0967\u0966", 10},
    {"mathematical_digits_outside_bmp", "\U0001D7CF\U0001D7CE", 10},  // bold 1 and 0
    {"mixed_scripts", "1\uff12\u0663", 123},
    {"underscore_between_digits", "1_000", 1000},
    {"several_single_underscores", "1_0_0", 100},
    {"signed_with_underscore", "-1_5", -15},
    {"int64_max", "9223372036854775807", INT64_MAX},
    {"int64_min", "-9223372036854775808", INT64_MIN},
    {"int64_max_with_leading_zeros", "0009223372036854775807", INT64_MAX},

    // Rejected forms.
    {"empty", "", std::nullopt},
    {"blanks_only", "   ", std::nullopt},
    {"sign_alone", "+", std::nullopt},
    {"minus_alone", "-", std::nullopt},
    {"decimal_fraction", "1.5", std::nullopt},
    {"decimal_point_zero", "7.0", std::nullopt},
    {"letters", "abc", std::nullopt},
    {"digits_then_letter", "12a", std::nullopt},
    {"blank_inside", "1 000", std::nullopt},
    {"ideographic_space_inside", "1\u3000000", std::nullopt},
    {"double_underscore", "1__0", std::nullopt},
    {"leading_underscore", "_1", std::nullopt},
    {"trailing_underscore", "5_", std::nullopt},
    {"underscore_after_sign", "-_5", std::nullopt},
    {"full_width_minus", "\uff0d5", std::nullopt},
    {"full_width_plus", "\uff0b5", std::nullopt},
    {"double_sign", "--5", std::nullopt},
    {"blank_between_sign_and_digits", "- 5", std::nullopt},
    {"comma_separator", "1,000", std::nullopt},
    {"hexadecimal", "0x10", std::nullopt},
    {"exponent", "1e3", std::nullopt},
    {"superscript_two_is_not_nd", "\u00b2", std::nullopt},
    {"roman_numeral_is_not_nd", "\u2160", std::nullopt},
    {"cjk_numeral_is_not_nd", "\u4e00", std::nullopt},
    {"above_int64_max", "9223372036854775808", std::nullopt},
    {"below_int64_min", "-9223372036854775809", std::nullopt},
    {"far_too_large", "99999999999999999999999999", std::nullopt},
    {"invalid_utf8", "1\xff", std::nullopt},
    {"invalid_utf8_in_blank_area", "\xc3 5", std::nullopt},
    {"encoded_surrogate", "\xed\xa0\x80"
                          "1",
     std::nullopt},
    {"embedded_nul", std::string("1\0"
                                 "2",
                                 3),
     std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Cases, ParseIntegerText, ::testing::ValuesIn(kIntCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The port is integer text of 1 to 65535: the settings' rule for numbers,
// with the range of a TCP port.
TEST(ParsePortText, IntegerTextFromOneTo65535) {
    // 65536 and -1 catch a narrowing done before the range check: cast to 16 bits they would
    // become 0 and 65535, the latter a valid port. The twenty nines exceed even int64.
    const std::pair<std::string, std::optional<std::uint16_t>> cases[] = {
        {"4455", 4455},
        {"1", 1},
        {"65535", 65535},
        {"\uff14\uff14\uff15\uff15", 4455},  // full-width digits
        {" 04455\u3000", 4455},
        {"+4455", 4455},
        {"4_455", 4455},
        {"", std::nullopt},
        {"0", std::nullopt},
        {"65536", std::nullopt},
        {"-1", std::nullopt},
        {"abc", std::nullopt},
        {"44 55", std::nullopt},
        {"4455.0", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_port_text(text), expected) << "[" << text << "]";
}

TEST(TrimUnicodeWhitespace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    // The blank between the word and the 1 must survive.
    EXPECT_EQ(trim_unicode_whitespace(" \t\u00a0\u3000ポート 1\u3000\n"), "ポート 1");
    EXPECT_EQ(trim_unicode_whitespace("\u3000\u3000"), "");
    EXPECT_EQ(trim_unicode_whitespace(""), "");
    EXPECT_EQ(trim_unicode_whitespace("abc"), "abc");
    // The zero width space is not white space and stays.
    EXPECT_EQ(trim_unicode_whitespace("\u200bx\u200b"), "\u200bx\u200b");
}

TEST(TrimUnicodeWhitespace, KeepsInvalidBytesAsTheyAre) {
    EXPECT_EQ(trim_unicode_whitespace(" \xff "), "\xff");
    // These are the first two of the three bytes of U+3000 (e3 80 80), so a cut-off ideographic
    // space must not count as a blank.
    EXPECT_EQ(trim_unicode_whitespace("\xe3\x80"), "\xe3\x80");
}

}  // namespace
}  // namespace wendrel
