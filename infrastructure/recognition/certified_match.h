#pragma once

// "Does any placement of the template over the cut reach the threshold?",
// answered exactly without a map of scores. Every placement is first bounded
// from above: the template is split into equal blocks (and the rim they leave
// over), whose means carry part of the score's numerator exactly while the
// rest is bounded by Cauchy-Schwarz,
//
//   X <= sum_{c,k} g_ck s_ck(p) + n * sqrt(A * B(p)),
//   g_ck = n * (block sum of T_c) / m_k - S_c,
//   A    = sum of T^2 - sum_{c,k} (block sum of T_c)^2 / m_k,
//   B(p) = sum of I^2 over the window - sum_{c,k} s_ck(p)^2 / m_k,
//
// k running over the blocks and the rim (m_k pixels; s_ck(p) the window's
// sum of channel c over it, the rim's that of the window less its blocks'),
// computed from exact whole-number sums in floats (their products and sums
// rounded) and finished in doubles, widened by far more than their
// rounding, so that it stays a bound. A placement whose bound stays below
// threshold * sqrt(D_T * D_I) cannot reach it; the others (survivors) are
// bounded again with Cauchy-Schwarz taken block by block,
//
//   X <= sum_{c,k} g_ck s_ck(p) + n * sum_k sqrt(A_k * B_k(p)),
//
// then meet finer blocks, and those that survive the finest are decided
// exactly (exact_score.h).
// The finer levels split the template where it leaves the least outside its
// block means, and make a window's B only where D_I / n (never below it)
// does not rule the placement out in its place. What a bound needs of the
// window alone is made once per cut for all templates of one size and split.
// When the survivors would cost more to examine than the transforms cost
// (foretold from a sample of the coarsest level's rows, or counted after a
// level), the transforms' numerators take the bound's place (with a bound
// on their rounding), and again only the placements that may reach the
// threshold are decided exactly.
//
// Why the bound holds, the rounding each float step is widened for and where
// the planner's costs come from: certified_match.md beside this file.
//
// Pure values and functions: no file. A cut's sums keep the cut's integral
// images; a CutWorkspace kept beside them keeps what the bounds made of
// that cut. Neither is for two threads at once.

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

// The estimated work of the transforms over a cut of this size (three forward,
// one back, the products), in the units of the certificate's own estimates.
double transform_work(cv::Size transform, cv::Size placements);

// Whether any placement of the template (`blocks`) over the picture summed in
// `image` reaches `threshold`. `witnesses` are tried first (those outside
// the placements are skipped). The template must fit in the picture. What
// the bounds make of the cut is kept in `workspace` for the next decision
// over the same cut; without one, a workspace of this decision alone.
PlacementDecision decide_placements(const CutSums& image, CutWorkspace& workspace, const TemplateBlocks& blocks,
                                    const Fraction& threshold, std::span<const cv::Point> witnesses,
                                    const DecisionLimits& limits, const NumeratorSource& numerators);
PlacementDecision decide_placements(const CutSums& image, const TemplateBlocks& blocks, const Fraction& threshold,
                                    std::span<const cv::Point> witnesses, const DecisionLimits& limits,
                                    const NumeratorSource& numerators);

}  // namespace wendrel
