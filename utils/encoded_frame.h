#pragma once

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <memory>
#include <span>
#include <vector>

namespace wendrel {

// The part of `r` inside a frame of `size`, computed without overflow for
// any rectangle; empty when nothing is left.
cv::Rect clip_to_frame(const cv::Rect& r, cv::Size size);

// A screenshot kept as its encoded bytes (JPEG or PNG), with its header read
// and checked, so that only the pixels a pass looks at need decoding.
// Immutable after construction; cheap to copy and to move (the bytes are
// shared). A default-constructed frame is empty: size 0×0.
class EncodedFrame {
public:
    enum class Format { none, jpeg, png };

    // Largest frame accepted, in each direction.
    static constexpr int kMaxWidth = 7680;
    static constexpr int kMaxHeight = 4320;

    EncodedFrame() = default;

    // Checks the signature (JPEG or PNG only), reads the declared size from
    // the header and refuses frames larger than kMaxWidth × kMaxHeight, and
    // checks that the file is whole (JPEG markers up to the end-of-image
    // marker, PNG chunks up to IEND). No pixel is decoded. Throws AppError:
    // not_an_image, frame_too_large or cut_short.
    static EncodedFrame from_bytes(std::vector<unsigned char> bytes);

    int width() const { return width_; }
    int height() const { return height_; }
    cv::Size size() const { return {width_, height_}; }
    bool empty() const { return width_ == 0 || height_ == 0; }
    Format format() const { return format_; }
    std::span<const unsigned char> bytes() const;

    // The pixels of each rectangle clipped to the frame (an empty Mat where
    // nothing is left), exactly equal to the same rectangle of decode_full().
    // All rectangles come from one forward pass over the rows they cover;
    // rows below the last one asked for are not read. Each result owns its
    // pixels (8-bit BGR). Throws AppError(cut_short) when a row that is
    // needed lies beyond the end of the data, not_an_image for data that the
    // decoder cannot read.
    std::vector<cv::Mat> decode_regions(std::span<const cv::Rect> rects) const;

    // The whole frame, 8-bit BGR, exactly as
    // cv::imdecode(bytes, IMREAD_COLOR | IMREAD_IGNORE_ORIENTATION) gives
    // it. Throws AppError like decode_regions, cut_short also for a JPEG
    // whose scan ends early.
    cv::Mat decode_full() const;

private:
    std::shared_ptr<const std::vector<unsigned char>> bytes_;
    Format format_ = Format::none;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace wendrel
