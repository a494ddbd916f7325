#pragma once

#include "utils/encoded_frame.h"

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace wendrel {

// A frame that decodes only the pixels asked for. Made either from a
// screenshot kept encoded (decoded part by part, each part exactly as a full
// decode would give it) or from pixels already decoded. Copies share the
// frame and what has been decoded of it, so a kept copy (the selection frame)
// never pays twice for the same pixels. The pixels are never changed. Not
// for use from two threads at once.
class LazyFrame {
public:
    // No frame: size 0x0.
    LazyFrame() = default;
    // Pixels already decoded (8-bit BGR); the frame shares them.
    LazyFrame(cv::Mat decoded);  // NOLINT: a decoded frame is a frame
    explicit LazyFrame(EncodedFrame encoded);

    cv::Size size() const;
    bool empty() const { return size().empty(); }

    // Decodes every rectangle (clipped to the frame) that is not decoded yet,
    // in one pass over the encoded rows.
    void prepare(std::span<const cv::Rect> rects) const;

    // The pixels of a rectangle, clipped to the frame: a view that shares the
    // decoded part holding them, decoded now if no part holds them yet. Empty
    // when nothing of the rectangle lies in the frame.
    cv::Mat pixels(const cv::Rect& rect) const;

    // The whole frame, decoded once.
    const cv::Mat& full() const;

    // Whether two frames are the same frame (copies of one another).
    friend bool operator==(const LazyFrame& a, const LazyFrame& b) { return a.state_ == b.state_; }

private:
    struct State {
        EncodedFrame encoded;
        cv::Size size;
        cv::Mat full;
        std::vector<std::pair<cv::Rect, cv::Mat>> parts;  // decoded rectangles
    };
    const cv::Mat* part_holding(const cv::Rect& rect, cv::Rect* at) const;

    std::shared_ptr<State> state_;
};

}  // namespace wendrel
