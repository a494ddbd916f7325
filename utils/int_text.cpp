#include "utils/int_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <limits>

namespace wendrel {
namespace {

// Decodes the code point at byte offset i (advancing i); negative when the
// bytes there are not valid UTF-8.
UChar32 next_code_point(std::string_view text, std::size_t& i) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    auto pos = static_cast<std::int32_t>(i);
    UChar32 c = 0;
    U8_NEXT(s, pos, length, c);
    i = static_cast<std::size_t>(pos);
    return c;
}

// The code point that ends at byte offset end (moving end back to its start);
// negative when the bytes there are not valid UTF-8.
UChar32 previous_code_point(std::string_view text, std::size_t& end) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    auto pos = static_cast<std::int32_t>(end);
    UChar32 c = 0;
    U8_PREV(s, 0, pos, c);
    end = static_cast<std::size_t>(pos);
    return c;
}

bool is_white_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

// The decimal value of a digit of any script (general category Nd), or -1.
int decimal_digit_value(UChar32 c) {
    if (c < 0 || u_charType(c) != U_DECIMAL_DIGIT_NUMBER) return -1;
    return static_cast<int>(u_charDigitValue(c));
}

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (next_code_point(text, i) < 0) return false;
    }
    return true;
}

}  // namespace

std::string trim_unicode_whitespace(std::string_view utf8) {
    std::size_t begin = 0;
    while (begin < utf8.size()) {
        std::size_t next = begin;
        if (!is_white_space(next_code_point(utf8, next))) break;
        begin = next;
    }
    std::size_t end = utf8.size();
    while (end > begin) {
        std::size_t prev = end;
        const UChar32 c = previous_code_point(utf8, prev);
        if (prev < begin || !is_white_space(c)) break;
        end = prev;
    }
    return std::string(utf8.substr(begin, end - begin));
}

std::optional<std::int64_t> parse_integer_text(std::string_view utf8) {
    if (!is_valid_utf8(utf8)) return std::nullopt;
    const std::string text = trim_unicode_whitespace(utf8);

    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }

    // Accumulated as a negative number so that the smallest int64 fits.
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    bool overflow = false;
    bool any_digit = false;
    bool after_underscore = false;
    while (i < text.size()) {
        if (text[i] == '_') {
            // A single underscore, only directly after a digit; the digit
            // that must follow it is checked below.
            if (!any_digit || after_underscore) return std::nullopt;
            after_underscore = true;
            ++i;
            continue;
        }
        const int digit = decimal_digit_value(next_code_point(text, i));
        if (digit < 0) return std::nullopt;
        if (!overflow) {
            if (value < (kMin + digit) / 10) {
                overflow = true;
            } else {
                value = value * 10 - digit;
            }
        }
        any_digit = true;
        after_underscore = false;
    }
    if (!any_digit || after_underscore || overflow) return std::nullopt;
    if (negative) return value;
    if (value == kMin) return std::nullopt;
    return -value;
}

std::optional<std::uint16_t> parse_port_text(std::string_view utf8) {
    const std::optional<std::int64_t> value = parse_integer_text(utf8);
    if (!value || *value < 1 || *value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

}  // namespace wendrel
