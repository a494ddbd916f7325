#include "infrastructure/recognition/certified_decision.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <limits>
#include <stdexcept>
#include <string>

namespace wendrel {

namespace {

std::atomic<std::uint64_t> next_version{1};

// One row of the squares' integral: `here` (the row's first value, after
// its leading 0) from the row's squares `sq` and the row above (`up`). A
// row's running sums are made as four chains over its four quarters at once
// (the additions of one chain wait for each other, those of four do not);
// then, in loops the compiler vectorises, the quarters before and the row
// above are added.
void squares_row(const std::int32_t* sq, std::size_t width, const std::int64_t* up, std::int64_t* here) {
    // A quarter of the row a chain; the last also takes what is left over.
    const std::size_t quarter = width / 4;
    std::int64_t r0 = 0, r1 = 0, r2 = 0, r3 = 0;
    const std::int32_t* const s1 = sq + quarter;
    const std::int32_t* const s2 = sq + 2 * quarter;
    const std::int32_t* const s3 = sq + 3 * quarter;
    std::int64_t* const h1 = here + quarter;
    std::int64_t* const h2 = here + 2 * quarter;
    std::int64_t* const h3 = here + 3 * quarter;
    for (std::size_t i = 0; i < quarter; ++i) {
        r0 += sq[i];
        r1 += s1[i];
        r2 += s2[i];
        r3 += s3[i];
        here[i] = r0;
        h1[i] = r1;
        h2[i] = r2;
        h3[i] = r3;
    }
    for (std::size_t x = 4 * quarter; x < width; ++x) {
        r3 += sq[x];
        here[x] = r3;
    }
    const std::int64_t before[4] = {0, r0, r0 + r1, r0 + r1 + r2};
    for (std::size_t k = 0; k < 4; ++k) {
        const std::size_t from = k * quarter, to = k == 3 ? width : from + quarter;
        const std::int64_t add = before[k];
        for (std::size_t x = from; x < to; ++x) here[x] += up[x] + add;
    }
}

}  // namespace

void CutSums::hold(const cv::Mat& cut) {
    if (cut.type() != CV_8UC3 || cut.empty()) throw std::logic_error("a cut must be a non-empty 8-bit BGR picture");
    if (static_cast<double>(cut.rows) * cut.cols * 255 > std::numeric_limits<std::int32_t>::max())
        throw std::logic_error("a cut too large for exact sums");
    pixels_ = cut;
    version_ = next_version.fetch_add(1, std::memory_order_relaxed);
    made_ = false;
}

void CutSums::make() const {
    if (made_) return;
    made_ = true;
    const cv::Mat& cut = pixels_;
    stride_ = cut.cols + 1;
    const std::size_t stride = static_cast<std::size_t>(stride_);
    const std::size_t cells = stride * static_cast<std::size_t>(cut.rows + 1);
    // The channels apart, then each channel's integral image by OpenCV's
    // (whole numbers throughout: exact), written straight into its buffer.
    cv::split(cut, planes_);
    for (std::size_t c = 0; c < 3; ++c) {
        channels_[c].resize(cells);
        cv::Mat into(cut.rows + 1, stride_, CV_32S, channels_[c].data());
        cv::integral(planes_[c], into, CV_32S);
        if (into.data != reinterpret_cast<uchar*>(channels_[c].data()))
            throw std::logic_error("an integral image made outside its buffer");
    }
    // The squares' integral: a pixel's squares over its channels from the
    // planes (neighbouring values, which the compiler vectorises), then the
    // row's running sums.
    squares_.resize(cells);
    std::fill(squares_.begin(), squares_.begin() + stride_, 0);
    const std::size_t width = static_cast<std::size_t>(cut.cols);
    row_squares_.resize(width);
    std::int32_t* const sq = row_squares_.data();
    for (int y = 0; y < cut.rows; ++y) {
        const unsigned char* b = planes_[0].ptr<unsigned char>(y);
        const unsigned char* g = planes_[1].ptr<unsigned char>(y);
        const unsigned char* r = planes_[2].ptr<unsigned char>(y);
        for (std::size_t x = 0; x < width; ++x) sq[x] = b[x] * b[x] + g[x] * g[x] + r[x] * r[x];
        std::int64_t* const row = squares_.data() + static_cast<std::size_t>(y + 1) * stride;
        row[0] = 0;
        squares_row(sq, width, row - stride + 1, row + 1);
    }
}

namespace certified {

SplitTerms& CutWorkspace::terms(const CutSums& sums, cv::Size templ, int kx, int ky) {
    SplitTerms* found = nullptr;
    for (SplitTerms& sp : splits_)
        if (sp.templ == templ && sp.kx == kx && sp.ky == ky) found = &sp;
    if (!found) {
        if (splits_.size() >= kKeptSplits) splits_.pop_front();
        found = &splits_.emplace_back();
        found->templ = templ;
        found->kx = kx;
        found->ky = ky;
    }
    if (found->cut_version != sums.version()) {
        found->cut_version = sums.version();
        found->coarse.maps_made = found->coarse.rows_made = found->coarse.root_boxes_made = false;
        found->by_blocks.made = false;
        found->fine.phased_made = found->fine.b_made = false;
    }
    return *found;
}

}  // namespace certified

}  // namespace wendrel
