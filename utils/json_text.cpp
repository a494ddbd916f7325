#include "utils/json_text.h"

#include "utils/int_text.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parse_options.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_stack.hpp>
#include <unicode/utf8.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace wendrel {
namespace json = boost::json;

namespace {

// Byte offset of the first invalid UTF-8 sequence, or npos.
std::size_t first_invalid_utf8(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        if (c < 0) return static_cast<std::size_t>(start);
    }
    return std::string_view::npos;
}

// Rewrites the bare literals NaN, Infinity and -Infinity outside strings as
// the JSON strings "NaN", "Infinity" and "-Infinity", so that the standard
// parser accepts them and no integer field mistakes them for a number.
std::string quote_non_finite_literals(std::string_view text) {
    static constexpr std::array<std::string_view, 3> kLiterals = {"-Infinity", "Infinity", "NaN"};
    std::string out;
    out.reserve(text.size() + 16);
    bool in_string = false;
    for (std::size_t i = 0; i < text.size();) {
        const char ch = text[i];
        if (in_string) {
            out.push_back(ch);
            if (ch == '\\' && i + 1 < text.size()) {
                out.push_back(text[i + 1]);
                i += 2;
                continue;
            }
            if (ch == '"') in_string = false;
            ++i;
            continue;
        }
        if (ch == '"') {
            in_string = true;
            out.push_back(ch);
            ++i;
            continue;
        }
        bool replaced = false;
        for (std::string_view literal : kLiterals) {
            if (text.substr(i, literal.size()) == literal) {
                out.push_back('"');
                out.append(literal);
                out.push_back('"');
                i += literal.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            out.push_back(ch);
            ++i;
        }
    }
    return out;
}

// Builds a value like the library's own parser, except for doubles: the
// library's quick conversion can be off in the last bits, so every number
// with a fraction or exponent is converted again from its text, exactly.
class ExactNumberHandler {
public:
    static constexpr std::size_t max_object_size = json::object::max_size();
    static constexpr std::size_t max_array_size = json::array::max_size();
    static constexpr std::size_t max_key_size = json::string::max_size();
    static constexpr std::size_t max_string_size = json::string::max_size();

    json::value_stack stack;

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }
    bool on_object_begin(json::error_code&) { return true; }
    bool on_object_end(std::size_t n, json::error_code&) {
        // Of duplicate keys only the last one is kept.
        stack.push_object(n);
        return true;
    }
    bool on_array_begin(json::error_code&) { return true; }
    bool on_array_end(std::size_t n, json::error_code&) {
        stack.push_array(n);
        return true;
    }
    bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
        stack.push_chars(s);
        return true;
    }
    bool on_key(json::string_view s, std::size_t, json::error_code&) {
        stack.push_key(s);
        return true;
    }
    bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
        stack.push_chars(s);
        return true;
    }
    bool on_string(json::string_view s, std::size_t, json::error_code&) {
        stack.push_string(s);
        return true;
    }
    bool on_number_part(json::string_view s, json::error_code&) {
        number_.append(s.data(), s.size());
        return true;
    }
    bool on_int64(std::int64_t i, json::string_view, json::error_code&) {
        number_.clear();
        stack.push_int64(i);
        return true;
    }
    bool on_uint64(std::uint64_t u, json::string_view, json::error_code&) {
        number_.clear();
        stack.push_uint64(u);
        return true;
    }
    bool on_double(double d, json::string_view s, json::error_code&) {
        number_.append(s.data(), s.size());
        double exact = 0.0;
        const auto result = std::from_chars(number_.data(), number_.data() + number_.size(), exact);
        if (result.ec == std::errc::result_out_of_range) {
            // Beyond the double range: infinite; below it: zero.
            exact = std::fabs(d) < 1.0 ? std::copysign(0.0, d) : std::copysign(HUGE_VAL, d);
        } else if (result.ec != std::errc{}) {
            exact = d;
        }
        // A number without fraction or exponent comes here only when it lies
        // beyond the 64-bit integers. Those just below -2^63 round to -2^63
        // itself and would read as the lowest integer, while those just above
        // 2^63 read as out of range; one step further down keeps both sides
        // alike.
        constexpr double kLowest = -9223372036854775808.0;
        if (exact == kLowest && number_.find_first_of(".eE") == std::string::npos) {
            exact = std::nextafter(kLowest, -HUGE_VAL);
        }
        number_.clear();
        stack.push_double(exact);
        return true;
    }
    bool on_bool(bool b, json::error_code&) {
        stack.push_bool(b);
        return true;
    }
    bool on_null(json::error_code&) {
        stack.push_null();
        return true;
    }
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }

private:
    std::string number_;
};

// Python's repr of a finite double: the shortest digits that read back as the
// same value, in fixed notation for decimal exponents -4 .. 15 (with ".0" for
// whole numbers) and in scientific notation otherwise ("1e+16", "1.5e-05").
std::string shortest_double_text(double value) {
    std::array<char, 64> buf{};
    const auto result = std::to_chars(buf.data(), buf.data() + buf.size(), value,
                                      std::chars_format::scientific);
    const std::string_view sci(buf.data(), static_cast<std::size_t>(result.ptr - buf.data()));

    // sci is "[-]d[.ddd]e(+|-)XX".
    std::string out;
    std::size_t pos = 0;
    if (sci[pos] == '-') {
        out.push_back('-');
        ++pos;
    }
    const std::size_t e_pos = sci.find('e');
    std::string digits;
    for (std::size_t i = pos; i < e_pos; ++i) {
        if (sci[i] != '.') digits.push_back(sci[i]);
    }
    int exponent = 0;
    {
        std::string_view exp_text = sci.substr(e_pos + 1);
        if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
        std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    }
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    // Position of the decimal point relative to the first digit.
    const int point = exponent + 1;
    const int count = static_cast<int>(digits.size());
    if (point > -4 && point <= 16) {
        if (point <= 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-point), '0');
            out += digits;
        } else if (point >= count) {
            out += digits;
            out.append(static_cast<std::size_t>(point - count), '0');
            out += ".0";
        } else {
            out.append(digits, 0, static_cast<std::size_t>(point));
            out.push_back('.');
            out.append(digits, static_cast<std::size_t>(point));
        }
        return out;
    }
    out.push_back(digits[0]);
    if (count > 1) {
        out.push_back('.');
        out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) out.push_back('0');
    out += std::to_string(magnitude);
    return out;
}

}  // namespace

json::value parse_lenient_json(std::string_view text) {
    if (const std::size_t bad = first_invalid_utf8(text); bad != std::string_view::npos) {
        throw std::runtime_error("invalid UTF-8 at byte " + std::to_string(bad));
    }
    const std::string rewritten = quote_non_finite_literals(text);
    json::basic_parser<ExactNumberHandler> parser{json::parse_options{}};
    parser.handler().stack.reset();
    std::error_code ec;
    const std::size_t used = parser.write_some(false, rewritten.data(), rewritten.size(), ec);
    if (!ec && used < rewritten.size()) ec = json::error::extra_data;
    if (ec) throw std::runtime_error("invalid JSON: " + ec.message());
    return parser.handler().stack.release();
}

std::string json_value_to_text(const json::value& value) {
    switch (value.kind()) {
    case json::kind::int64:
        return std::to_string(value.get_int64());
    case json::kind::uint64:
        return std::to_string(value.get_uint64());
    case json::kind::double_: {
        const double d = value.get_double();
        if (std::isnan(d)) return "NaN";
        if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
        return shortest_double_text(d);
    }
    case json::kind::bool_:
        return value.get_bool() ? "true" : "false";
    case json::kind::null:
        return "null";
    case json::kind::string:
        return std::string(value.get_string());
    case json::kind::array:
    case json::kind::object:
        break;
    }
    return json::serialize(value);
}

std::optional<std::int64_t> json_value_to_integer(const json::value& value) {
    switch (value.kind()) {
    case json::kind::int64:
        return value.get_int64();
    case json::kind::uint64: {
        const std::uint64_t u = value.get_uint64();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    case json::kind::double_: {
        const double d = value.get_double();
        if (!std::isfinite(d)) return std::nullopt;
        const double t = std::trunc(d);
        // [-2^63, 2^63): both bounds are exact doubles.
        constexpr double kLimit = 9223372036854775808.0;
        if (t < -kLimit || t >= kLimit) return std::nullopt;
        return static_cast<std::int64_t>(t);
    }
    case json::kind::bool_:
        return value.get_bool() ? 1 : 0;
    case json::kind::string:
        return parse_integer_text(std::string_view(value.get_string()));
    case json::kind::null:
    case json::kind::array:
    case json::kind::object:
        break;
    }
    return std::nullopt;
}

}  // namespace wendrel
