#pragma once

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <span>
#include <vector>

namespace wendrel {

// What a JPEG header declares, read without decoding any pixel.
struct JpegInfo {
    int width = 0;
    int height = 0;
    // Each component's sampling factors, horizontal and vertical, in
    // component order (Y, Cb, Cr for a colour image): all 1x1 when the
    // colour is kept at full resolution (4:4:4), 2x2 for Y in 4:2:0.
    std::vector<cv::Size> sampling;
};

// Reads the markers up to the first scan. Throws AppError: not_an_image for
// bytes that libjpeg cannot read as a JPEG header, cut_short when they end
// before the first scan.
JpegInfo read_jpeg_info(std::span<const unsigned char> bytes);

// The whole image, 8-bit BGR, with the settings of OpenCV's JPEG reader
// (accurate integer IDCT, smooth chroma upsampling), so the pixels equal
// those of cv::imdecode with IMREAD_COLOR. Grey images give three equal
// channels; CMYK and YCCK images are converted by OpenCV's rule. Throws
// AppError: cut_short when the data ends before the last row (libjpeg only
// warns and fills the rest with grey), not_an_image when libjpeg cannot
// decode it.
cv::Mat decode_jpeg(std::span<const unsigned char> bytes);

// The pixels of each rectangle, which must lie inside the image and be
// non-empty, equal to the same rectangles of decode_jpeg(bytes). One forward
// pass: rows between and below the rectangles are skipped without being
// transformed, columns outside their span are not transformed either, and
// reading stops after the last row needed. Same errors as decode_jpeg, but
// data that ends below the last row needed is not noticed.
std::vector<cv::Mat> decode_jpeg_regions(std::span<const unsigned char> bytes, std::span<const cv::Rect> rects);

}  // namespace wendrel
