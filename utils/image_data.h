#pragma once

#include "utils/encoded_frame.h"

#include <opencv2/core/mat.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wendrel {

// Takes the screenshot that OBS returns (a data URL, or bare Base64) as far
// as a checked EncodedFrame: the payload cut from the data URL, the Base64
// decoded, the image's signature, declared size and completeness checked; no
// pixel decoded. Throws AppError: not_an_image for no value, a data URL
// without a comma, text that is not Base64, no bytes and bytes that are
// neither JPEG nor PNG; frame_too_large and cut_short as
// EncodedFrame::from_bytes.
EncodedFrame parse_image_data(const std::optional<std::string>& image_data);

// The whole frame of such a screenshot: 8-bit, 3 channels, BGR, at the
// image's own size, the orientation tag not applied. Same errors as
// parse_image_data, and those of decoding.
cv::Mat decode_image_data(const std::optional<std::string>& image_data);

// The same for image bytes as they are, without the data URL and Base64
// steps.
cv::Mat decode_image_bytes(std::span<const unsigned char> bytes);

// The Base64 step on its own: standard alphabet, characters outside it
// skipped, "=" padding required for an incomplete last group, a single
// leftover character and any non-ASCII character rejected.
std::vector<unsigned char> decode_base64_lenient(std::string_view text);

}  // namespace wendrel
