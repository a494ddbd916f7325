#include "utils/image_data.h"

#include <opencv2/imgcodecs.hpp>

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

std::uint16_t read_be16(const std::vector<unsigned char>& b, std::size_t pos) {
    return static_cast<std::uint16_t>((b[pos] << 8) | b[pos + 1]);
}

std::uint32_t read_be32(const std::vector<unsigned char>& b, std::size_t pos) {
    return (std::uint32_t{b[pos]} << 24) | (std::uint32_t{b[pos + 1]} << 16) |
           (std::uint32_t{b[pos + 2]} << 8) | std::uint32_t{b[pos + 3]};
}

bool is_jpeg(const std::vector<unsigned char>& b) {
    return b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
}

bool is_png(const std::vector<unsigned char>& b) {
    static constexpr unsigned char sig[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    return b.size() >= sizeof sig && std::equal(std::begin(sig), std::end(sig), b.begin());
}

// Walks the JPEG marker stream (segments and entropy-coded data) up to the
// end-of-image marker. libjpeg only warns about a file that ends early and
// fills the missing rows with grey, so the end marker is what tells a whole
// picture from a cut one. Bytes after the end marker are allowed.
bool jpeg_is_complete(const std::vector<unsigned char>& b) {
    const std::size_t n = b.size();
    std::size_t pos = 2;  // after SOI
    for (;;) {
        if (pos >= n || b[pos] != 0xFF) return false;
        while (pos < n && b[pos] == 0xFF) ++pos;  // fill bytes
        if (pos >= n) return false;
        const unsigned char marker = b[pos++];
        if (marker == 0xD9) return true;  // EOI
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        if (pos + 2 > n) return false;
        const std::size_t length = read_be16(b, pos);
        if (length < 2) return false;
        pos += length;
        if (pos > n) return false;
        if (marker == 0xDA) {  // SOS: entropy-coded data up to the next marker
            for (;;) {
                if (pos + 1 >= n) return false;
                if (b[pos] != 0xFF) {
                    ++pos;
                    continue;
                }
                const unsigned char next = b[pos + 1];
                if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                    pos += 2;  // stuffed byte or restart marker
                } else if (next == 0xFF) {
                    ++pos;  // fill byte before a marker
                } else {
                    break;  // a marker: handled by the outer loop
                }
            }
        }
    }
}

// Walks the PNG chunks up to IEND.
bool png_is_complete(const std::vector<unsigned char>& b) {
    const std::size_t n = b.size();
    std::size_t pos = 8;
    while (pos + 8 <= n) {
        const std::size_t length = read_be32(b, pos);
        const bool iend = b[pos + 4] == 'I' && b[pos + 5] == 'E' && b[pos + 6] == 'N' && b[pos + 7] == 'D';
        if (length > n - pos - 8 || n - pos - 8 - length < 4) return false;  // data + CRC must fit
        if (iend) return true;
        pos += 8 + length + 4;
    }
    return false;
}

}  // namespace

std::vector<unsigned char> decode_base64_lenient(std::string_view text) {
    std::vector<unsigned char> out;
    out.reserve(text.size() / 4 * 3 + 3);
    unsigned bits = 0;
    int group = 0;  // characters of the current group of four
    int pads = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) throw std::runtime_error("Base64 text holds a non-ASCII character");
        if (c == '=') {
            // Padding closes a group of two or three characters and ends the
            // data; a "=" anywhere else is skipped like any character
            // outside the alphabet.
            if (group >= 2 && group + ++pads >= 4) return out;
            continue;
        }
        const int value = kBase64Table[byte];
        if (value < 0) continue;
        bits = (bits << 6) | static_cast<unsigned>(value);
        switch (++group) {
            case 2: out.push_back(static_cast<unsigned char>(bits >> 4)); break;
            case 3: out.push_back(static_cast<unsigned char>(bits >> 2)); break;
            case 4:
                out.push_back(static_cast<unsigned char>(bits));
                group = 0;
                break;
            default: break;
        }
        bits &= 0xFF;  // only the bits not yet written matter
    }
    if (group == 1)
        throw std::runtime_error("Base64 text has a single character left over after its last group of four");
    if (group != 0) throw std::runtime_error("Base64 text lacks its \"=\" padding");
    return out;
}

cv::Mat decode_image_data(const std::optional<std::string>& image_data) {
    if (!image_data) throw std::runtime_error("no image data");
    std::string_view payload = *image_data;
    if (payload.starts_with(kDataPrefix)) {
        const auto comma = payload.find(',');
        if (comma == std::string_view::npos) throw std::runtime_error("data URL without a comma");
        payload.remove_prefix(comma + 1);
    }
    const std::vector<unsigned char> bytes = decode_base64_lenient(payload);
    if (bytes.empty()) throw std::runtime_error("image data is empty");
    if ((is_jpeg(bytes) && !jpeg_is_complete(bytes)) || (is_png(bytes) && !png_is_complete(bytes)))
        throw std::runtime_error("image data is cut short");

    cv::Mat frame;
    try {
        frame = cv::imdecode(bytes, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    } catch (const cv::Exception& e) {
        throw std::runtime_error(std::string("image data cannot be decoded: ") + e.what());
    }
    if (frame.empty()) throw std::runtime_error("image data is not an image");
    return frame;
}

}  // namespace wendrel
