#pragma once

// What every step of one decision shares: the pair and the threshold
// (RunContext, fixed for the decision), the bound of one level taken in
// doubles placement by placement, and the exact checks with the best of
// them (ExactChecks). Internal to the certified matcher.

#include "infrastructure/recognition/certified_levels.h"
#include "infrastructure/recognition/certified_decision.h"

#include <opencv2/core/types.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace wendrel::certified {

// A placement left by a bound, with what ranks it for the exact checks.
struct Ranked {
    double ratio;  // bound (or estimate) / sqrt(D_T * D_I)
    cv::Point at;
    double lin = 0;  // of the coarsest level: its linear part, at least
};

// The window's own sums at a placement, exact: its channel sums s_c, its
// squares' sum q and D_I = n q - sum_c s_c^2.
struct WindowSums {
    std::int64_t s[3] = {0, 0, 0};
    std::int64_t q = 0;
    std::int64_t d_window = 0;
};

class RunContext {
public:
    RunContext(const CutSums& image, const TemplateBlocks& blocks, const Fraction& threshold);

    const CutSums& image() const { return image_; }
    const TemplateBlocks& blocks() const { return blocks_; }
    const TemplateTerms& terms() const { return blocks_.terms(); }
    const BlockLevel& level(std::size_t i) const { return blocks_.level(i); }
    const Fraction& threshold() const { return threshold_; }
    cv::Size templ() const { return blocks_.picture().size(); }
    cv::Size placements() const { return placements_; }
    double n() const { return static_cast<double>(terms().area); }
    double d_templ() const { return d_templ_; }
    std::size_t index(cv::Point p) const { return map_index(p, static_cast<std::size_t>(placements_.width)); }

    WindowSums window(cv::Point p) const;
    // The least right-hand side the bound must reach: threshold *
    // sqrt(D_T * D_I), made smaller by more than its rounding.
    double needed(std::int64_t d_window) const;
    // The same squared over D_I, for comparisons with D_I as it is (its root
    // is not needed to rule a placement out; both sides are at least 0 where
    // they are compared).
    double need_squared() const;
    // The fallback's: threshold^2 * D_T, made smaller by more than its
    // rounding, against a numerator squared over D_I.
    double numerator_need_squared() const;
    // Whether the template's block sums are whole numbers below 2^24, exact
    // as floats: the levels then run in floats, a run of placements at once
    // (and the coarsest level's survivors carry their linear part); else in
    // doubles, placement by placement.
    bool in_floats() const { return static_cast<double>(terms().area) * 255 < 0x1p24; }
    // Whether the coarsest level takes its bound block by block itself, over
    // every placement it does not rule out by its bound over all the blocks:
    // in floats, where the blocks tile the template (no rim), so that each
    // block's part of B is that of a box and can be mapped once a cut.
    bool blocks_in_coarse_bound() const { return in_floats() && !level(0).has_rim(); }

private:
    const CutSums& image_;
    const TemplateBlocks& blocks_;
    Fraction threshold_;
    double threshold_value_;  // as a double, for the bounds only
    cv::Size placements_;
    double d_templ_;
};

// B of a level at a placement, from the sum of its blocks' squared sums over
// m (`sq`) and their channel sums (`sk`), widened.
double window_b(const BlockLevel& l, double sq, const WindowSums& w, const std::int64_t sk[3]);

// The bound from its linear part and B, over sqrt(D_T * D_I); negative when
// it cannot reach the threshold.
double bound_ratio(const RunContext& run, const BlockLevel& l, double lin, double b, const WindowSums& w);

// The bound of one level at one placement in doubles, over sqrt(D_T * D_I);
// negative when it cannot reach the threshold.
double level_bound(const RunContext& run, const BlockLevel& l, cv::Point p);

// The exact checks of one decision and the best placement they met.
class ExactChecks {
public:
    explicit ExactChecks(const RunContext& run);

    // Whether the placement reaches the threshold, decided exactly; the
    // best checked so far is kept.
    bool check(cv::Point p);
    // The ranked placements checked, the most promising first, until one
    // reaches the threshold.
    bool check_ranked(std::vector<Ranked>& ranked);
    bool any_checked() const { return any_checked_; }

    PlacementDecision& decision() { return out_; }

private:
    const RunContext& run_;
    PlacementDecision out_;
    bool any_checked_ = false;
};

}  // namespace wendrel::certified
