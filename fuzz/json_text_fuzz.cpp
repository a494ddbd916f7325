// The lenient JSON reader of the data files, and the field conversions
// applied to every value it gives.
#include "utils/json_text.h"

#include <boost/json.hpp>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace {

void convert_all(const boost::json::value& value, int depth) {
    (void)wendrel::json_value_to_text(value);
    (void)wendrel::json_value_to_integer(value);
    if (depth > 64) return;
    if (const auto* array = value.if_array())
        for (const auto& item : *array) convert_all(item, depth + 1);
    if (const auto* object = value.if_object())
        for (const auto& member : *object) convert_all(member.value(), depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    boost::json::value value;
    try {
        value = wendrel::parse_lenient_json(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const std::runtime_error&) {
        return 0;  // refused with a reason: the expected outcome for most inputs
    }
    convert_all(value, 0);
    return 0;
}
