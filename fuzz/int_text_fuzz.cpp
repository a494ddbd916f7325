// Integer text and Unicode trimming.
#include "utils/int_text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const std::string trimmed = wendrel::trim_unicode_whitespace(text);
    if (trimmed.size() > text.size()) std::abort();
    if (wendrel::trim_unicode_whitespace(trimmed) != trimmed) std::abort();  // trimming is idempotent

    const auto value = wendrel::parse_integer_text(text);
    // Surrounding white space never changes the value.
    if (wendrel::parse_integer_text(trimmed) != value) std::abort();
    // A value read back from its own decimal text is the same value.
    if (value && wendrel::parse_integer_text(std::to_string(*value)) != value) std::abort();
    return 0;
}
