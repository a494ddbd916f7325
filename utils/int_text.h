#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wendrel {

// Removes Unicode white space (ICU's White_Space property, so U+00A0 and
// U+3000 too) from both ends of a UTF-8 text. Invalid UTF-8 is kept as is.
std::string trim_unicode_whitespace(std::string_view utf8);

// Reads "integer text": white space at both ends ignored, an optional ASCII
// sign directly followed by decimal digits of any script (general category
// Nd, counted by their digit value), a single '_' only between two digits.
// No value when the text does not have that form or the value does not fit
// a signed 64-bit integer.
std::optional<std::int64_t> parse_integer_text(std::string_view utf8);

// Reads the OBS port: integer text (as above, so full-width digits too)
// whose value is 1 to 65535. No value otherwise, also for an empty text.
std::optional<std::uint16_t> parse_port_text(std::string_view utf8);

}  // namespace wendrel
