#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wendrel {

// Parses the lenient JSON dialect of the data files: standard JSON plus the
// bare literals NaN, Infinity and -Infinity (read as the strings "NaN",
// "Infinity" and "-Infinity"), numbers beyond the double range (infinite)
// and duplicate member names (the last one counts). Invalid UTF-8 or invalid
// JSON throws std::runtime_error with a readable reason.
boost::json::value parse_lenient_json(std::string_view text);

// The text a JSON number gives in a text field: an integer keeps its digits;
// a double gives the shortest text that reads back as the same double in the
// usual float form ("2.5", "4567.0", "1e+300"); a non-finite double gives
// "Infinity", "-Infinity" or "NaN". Other kinds give their JSON text.
std::string json_value_to_text(const boost::json::value& value);

// The integer a JSON value gives in an integer field: an integer its value,
// a finite double truncated toward zero (when it fits), true 1, false 0, a
// string read as integer text. No value for anything else.
std::optional<std::int64_t> json_value_to_integer(const boost::json::value& value);

}  // namespace wendrel
