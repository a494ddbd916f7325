#include "utils/image_data.h"

#include "utils/app_error.h"

#include <array>
#include <cstdint>
#include <stdexcept>

namespace wendrel {

namespace {

constexpr std::string_view kDataPrefix = "data:";

// Value of each byte in the standard Base64 alphabet; -1 for every other byte.
constexpr std::array<int, 256> make_base64_table() {
    std::array<int, 256> table{};
    for (auto& v : table) v = -1;
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    return table;
}
constexpr auto kBase64Table = make_base64_table();

// The same values shifted to their place in a group of four characters'
// 24 bits, with the top bit marking a byte outside the alphabet.
constexpr std::uint32_t kNotInAlphabet = 0x80000000u;
constexpr std::array<std::uint32_t, 256> make_shifted_table(int shift) {
    std::array<std::uint32_t, 256> table{};
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = kBase64Table[i] < 0 ? kNotInAlphabet : static_cast<std::uint32_t>(kBase64Table[i]) << shift;
    return table;
}
constexpr auto kShifted0 = make_shifted_table(18);
constexpr auto kShifted1 = make_shifted_table(12);
constexpr auto kShifted2 = make_shifted_table(6);
constexpr auto kShifted3 = make_shifted_table(0);

// The 24 bits of four characters, or kNotInAlphabet set when one is not of it.
std::uint32_t group_bits(const unsigned char* p) {
    return kShifted0[p[0]] | kShifted1[p[1]] | kShifted2[p[2]] | kShifted3[p[3]];
}

// The three bytes of a group's 24 bits.
void put_group(unsigned char* out, std::uint32_t v) {
    out[0] = static_cast<unsigned char>(v >> 16);
    out[1] = static_cast<unsigned char>(v >> 8);
    out[2] = static_cast<unsigned char>(v);
}

}  // namespace

std::vector<unsigned char> decode_base64_lenient(std::string_view text) {
    // At most three bytes for every four characters, and three for a last
    // group cut short.
    std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
    std::size_t n = 0;
    unsigned bits = 0;
    int group = 0;  // characters of the current group of four
    int pads = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        // Whole groups of four alphabet characters, the bulk of any image,
        // at once; anything else (padding, line breaks, stray characters)
        // one character at a time below.
        if (group == 0) {
            // Two groups at a time while both are whole, then one.
            while (i + 8 <= text.size()) {
                const std::uint32_t v0 = group_bits(bytes + i), v1 = group_bits(bytes + i + 4);
                if ((v0 | v1) & kNotInAlphabet) break;
                put_group(out.data() + n, v0);
                put_group(out.data() + n + 3, v1);
                n += 6;
                i += 8;
            }
            if (i + 4 <= text.size()) {
                const std::uint32_t v = group_bits(bytes + i);
                if (!(v & kNotInAlphabet)) {
                    put_group(out.data() + n, v);
                    n += 3;
                    i += 4;
                    continue;
                }
            }
        }
        const char c = text[i++];
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) throw std::runtime_error("Base64 text holds a non-ASCII character");
        if (c == '=') {
            // Padding closes a group of two or three characters and ends the
            // data; a "=" anywhere else is skipped like any character
            // outside the alphabet.
            if (group >= 2 && group + ++pads >= 4) {
                out.resize(n);
                return out;
            }
            continue;
        }
        const int value = kBase64Table[byte];
        if (value < 0) continue;
        bits = (bits << 6) | static_cast<unsigned>(value);
        switch (++group) {
            case 2: out[n++] = static_cast<unsigned char>(bits >> 4); break;
            case 3: out[n++] = static_cast<unsigned char>(bits >> 2); break;
            case 4:
                out[n++] = static_cast<unsigned char>(bits);
                group = 0;
                break;
            default: break;
        }
        bits &= 0xFF;  // only the bits not yet written matter
    }
    if (group == 1)
        throw std::runtime_error("Base64 text has a single character left over after its last group of four");
    if (group != 0) throw std::runtime_error("Base64 text lacks its \"=\" padding");
    out.resize(n);
    return out;
}

EncodedFrame parse_image_data(const std::optional<std::string>& image_data) {
    if (!image_data) throw AppError(ErrorKind::not_an_image, "", "no image data");
    std::string_view payload = *image_data;
    if (payload.starts_with(kDataPrefix)) {
        const auto comma = payload.find(',');
        if (comma == std::string_view::npos) throw AppError(ErrorKind::not_an_image, "", "data URL without a comma");
        payload.remove_prefix(comma + 1);
    }
    std::vector<unsigned char> bytes;
    try {
        bytes = decode_base64_lenient(payload);
    } catch (const std::runtime_error& e) {
        throw AppError(ErrorKind::not_an_image, "", e.what());
    }
    if (bytes.empty()) throw AppError(ErrorKind::not_an_image, "", "image data is empty");
    return EncodedFrame::from_bytes(std::move(bytes));
}

cv::Mat decode_image_bytes(std::span<const unsigned char> bytes) {
    if (bytes.empty()) throw AppError(ErrorKind::not_an_image, "", "image data is empty");
    return EncodedFrame::from_bytes(std::vector<unsigned char>(bytes.begin(), bytes.end())).decode_full();
}

cv::Mat decode_image_data(const std::optional<std::string>& image_data) {
    return parse_image_data(image_data).decode_full();
}

}  // namespace wendrel
