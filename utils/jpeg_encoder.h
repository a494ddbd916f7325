#pragma once

#include <opencv2/core/mat.hpp>

#include <vector>

namespace wendrel {

// An 8-bit BGR image as a baseline JPEG of the given quality (1..100) with
// the colour at full resolution (4:4:4 sampling), encoded as OpenCV's writer
// encodes otherwise (accurate integer DCT, standard tables scaled by the
// quality): small pictures whose colour edges matter lose nothing to
// subsampling. Throws AppError(other) when libjpeg refuses the image.
std::vector<unsigned char> encode_jpeg_full_colour(const cv::Mat& bgr, int quality);

}  // namespace wendrel
