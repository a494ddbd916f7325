/*
 * Serves pixels of a frame on demand and keeps what it has decoded in a state shared by copies. A
 * request is clipped to the frame, then looked up in the whole frame or in the decoded parts. On a
 * miss, prepare decodes the rectangles not yet covered, and the lookup is repeated. Once the whole
 * frame exists it answers every request and the parts are dropped.
 */
#include "utils/lazy_frame.h"

#include <algorithm>

namespace wendrel {

namespace {

bool contains(const cv::Rect& outer, const cv::Rect& inner) { return (outer & inner) == inner; }

}  // namespace

LazyFrame::LazyFrame(cv::Mat decoded) : state_(std::make_shared<State>()) {
    state_->size = decoded.size();
    state_->full = std::move(decoded);
}

LazyFrame::LazyFrame(EncodedFrame encoded) : state_(std::make_shared<State>()) {
    state_->size = encoded.size();
    state_->encoded = std::move(encoded);
}

cv::Size LazyFrame::size() const { return state_ ? state_->size : cv::Size(); }

// Needs a non-null state_ and a rectangle already clipped. On a hit, `at` is the rectangle in the
// part's own coordinates: for a part at (100,50), a rectangle at (120,60) becomes (20,10). The
// pointer lasts only until parts changes.
const cv::Mat* LazyFrame::part_holding(const cv::Rect& rect, cv::Rect* at) const {
    if (!state_->full.empty()) {
        *at = rect;
        return &state_->full;
    }
    for (const auto& [where, pixels] : state_->parts) {
        if (contains(where, rect)) {
            *at = rect - where.tl();
            return &pixels;
        }
    }
    return nullptr;
}

void LazyFrame::prepare(std::span<const cv::Rect> rects) const {
    if (!state_ || !state_->full.empty()) return;
    std::vector<cv::Rect> missing;
    for (const cv::Rect& r : rects) {
        const cv::Rect c = clip_to_frame(r, state_->size);
        cv::Rect at;
        if (c.empty() || part_holding(c, &at)) continue;
        missing.push_back(c);
    }
    // A rectangle inside another one that is decoded anyway is served from it.
    std::vector<cv::Rect> wanted;
    for (std::size_t i = 0; i < missing.size(); ++i) {
        bool inside = false;
        for (std::size_t j = 0; j < missing.size() && !inside; ++j) {
            if (i == j || !contains(missing[j], missing[i])) continue;
            // Of two equal rectangles the first is kept.
            inside = missing[j] != missing[i] || j < i;
        }
        if (!inside) wanted.push_back(missing[i]);
    }
    if (wanted.empty()) return;
    if (state_->encoded.format() != EncodedFrame::Format::jpeg) {
        full();  // other formats are decoded whole
        return;
    }
    std::vector<cv::Mat> decoded = state_->encoded.decode_regions(wanted);
    for (std::size_t i = 0; i < wanted.size(); ++i) state_->parts.emplace_back(wanted[i], std::move(decoded[i]));
}

cv::Mat LazyFrame::pixels(const cv::Rect& rect) const {
    if (!state_) return cv::Mat();
    const cv::Rect c = clip_to_frame(rect, state_->size);
    if (c.empty()) return cv::Mat();
    cv::Rect at;
    // The returned view shares counted pixel memory, so it outlives the clearing of parts in
    // full().
    if (const cv::Mat* part = part_holding(c, &at)) return (*part)(at);
    prepare(std::span<const cv::Rect>(&c, 1));
    // This lookup finds a part: prepare has stored either c itself or the whole frame.
    const cv::Mat* part = part_holding(c, &at);
    return (*part)(at);
}

const cv::Mat& LazyFrame::full() const {
    static const cv::Mat none;
    if (!state_) return none;
    if (state_->full.empty() && !state_->size.empty()) {
        state_->full = state_->encoded.decode_full();
        state_->parts.clear();  // everything is in the whole frame now
    }
    return state_->full;
}

}  // namespace wendrel
