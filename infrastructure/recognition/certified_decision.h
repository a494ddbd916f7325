#pragma once

// The values of one decision of the certified matcher: its two inputs, the
// exact sums of a cut (CutSums, with the workspace the bounds keep beside
// them) and a template split into blocks for the bounds (TemplateBlocks);
// its limits and its outcome. The decision itself, and why it is exact:
// certified_match.h.

#include "infrastructure/recognition/certified_box_sum.h"
#include "infrastructure/recognition/certified_levels.h"
#include "infrastructure/recognition/certified_workspace.h"
#include "infrastructure/recognition/exact_score.h"

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace wendrel {

// The exact sums of an 8-bit BGR picture over any rectangle: an integral
// image a channel and one of the squares of all three.
class CutSums {
public:
    CutSums() = default;
    explicit CutSums(const cv::Mat& cut) { assign(cut); }
    // The cut's sums made now.
    void assign(const cv::Mat& cut) {
        hold(cut);
        make();
    }
    // The cut kept, its sums made when first asked for (a decision that a
    // witness settles needs none).
    void hold(const cv::Mat& cut);

    const cv::Mat& pixels() const { return pixels_; }
    cv::Size size() const { return pixels_.size(); }
    // Tells the cuts held apart: another value at every hold, over all
    // sums of the program.
    std::uint64_t version() const { return version_; }

    // Sums over the rectangle at (x, y) of w by h pixels.
    std::int64_t sum(int c, int x, int y, int w, int h) const { return channel(c).box(x, y, w, h); }
    std::int64_t sqsum(int x, int y, int w, int h) const { return squares().box(x, y, w, h); }
    // The integral images themselves, for loops over many boxes (made now
    // if not yet); valid until the next hold.
    certified::IntegralRows<std::int32_t> channel(int c) const {
        if (!made_) make();
        return {channels_[c].data(), static_cast<std::size_t>(stride_)};
    }
    certified::IntegralRows<std::int64_t> squares() const {
        if (!made_) make();
        return {squares_.data(), static_cast<std::size_t>(stride_)};
    }

private:
    // The integral images of the cut held, unless made already.
    void make() const;

    cv::Mat pixels_;
    std::uint64_t version_ = 0;
    // Made of pixels_ by make().
    mutable bool made_ = false;
    mutable int stride_ = 0;  // width + 1
    mutable std::vector<std::int32_t> channels_[3];
    mutable std::vector<std::int64_t> squares_;
    // Working space of make, kept for the next cut.
    mutable std::vector<cv::Mat> planes_;
    mutable std::vector<std::int32_t> row_squares_;
};

// What the bounds make of a cut, kept beside its sums (for every template
// decided over it and its successors' buffers).
using CutWorkspace = certified::CutWorkspace;

// A template split for the bounds: one level a block size, coarsest first.
class TemplateBlocks {
public:
    // About this many blocks a level, coarsest first, each about as wide as
    // it is high; a count that gives the template the same split as the one
    // before is dropped, and so is a level no cheaper than an exact check.
    static std::vector<int> default_counts();
    explicit TemplateBlocks(const cv::Mat& templ, std::span<const int> counts = default_counts());

    const cv::Mat& picture() const { return picture_; }
    const TemplateTerms& terms() const { return terms_; }
    std::size_t levels() const { return levels_.size(); }
    const certified::BlockLevel& level(std::size_t i) const { return levels_[i]; }
    // The blocks of a level, across and down.
    cv::Size grid(std::size_t level) const { return {levels_[level].kx, levels_[level].ky}; }

private:
    cv::Mat picture_;
    TemplateTerms terms_;
    std::vector<certified::BlockLevel> levels_;
};

// How a decision was reached.
enum class DecisionPath {
    flat,         // a flat pattern: nothing is found
    witness,      // a given placement reached the threshold
    certificate,  // the bounds, then exact checks of their survivors
    fallback,     // the transforms' numerators, then exact checks
};

struct PlacementDecision {
    bool found = false;
    DecisionPath path = DecisionPath::certificate;
    // The placement that reached the threshold; when none did, the one of the
    // highest score checked exactly (or of the highest bound). Its score, for
    // reports (a double, never used to decide): -infinity when none was
    // checked exactly.
    cv::Point at;
    double score = 0;
    // Placements examined exactly after the bounds (or the transforms).
    std::size_t survivors = 0;
    // Placements left by the coarsest bound (before any finer one); 0 when
    // the transforms took over on a sample of its rows. Where the blocks
    // tile the template, that bound is already taken block by block.
    std::size_t first_survivors = 0;
    // Of those, the placements left when the coarsest level is bounded again
    // block by block (as many when it is not, or when it already was).
    std::size_t block_survivors = 0;
};

// The transforms' numerators on request: per placement X / n as floats, and a
// bound on how far each may lie from the exact X / n. Null when the
// transforms cannot serve the pair.
struct Numerators {
    const cv::Mat* num = nullptr;
    double error = 0;
};
using NumeratorSource = std::function<Numerators()>;

struct DecisionLimits {
    bool use_witnesses = true;
    // Take the transforms when the survivors' estimated work exceeds this
    // many times the transforms' (0: at the first survivor; infinity: never).
    double fallback_factor = 1.0;
    // The estimated work of the transforms for this pair; 0 when they cannot
    // serve it.
    double transform_work = 0;
    // How many of the witnesses, from the first, are checked exactly at once
    // rather than after the finest bound: a place found on the frame before
    // is most likely found again, and its check needs none of the cut's sums.
    std::size_t sure_witnesses = 0;
};

}  // namespace wendrel
