#pragma once

#include <opencv2/core/mat.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendrel {

// Decodes the screenshot that OBS returns (a data URL, or bare Base64) into a
// frame: 8-bit, 3 channels, BGR, at the image's own size. Throws
// std::runtime_error for no value, a data URL without a comma, text that is
// not Base64, bytes that are no image and an image that is cut short.
cv::Mat decode_image_data(const std::optional<std::string>& image_data);

// The Base64 step on its own: standard alphabet, characters outside it
// skipped, "=" padding required for an incomplete last group, a single
// leftover character and any non-ASCII character rejected.
std::vector<unsigned char> decode_base64_lenient(std::string_view text);

}  // namespace wendrel
