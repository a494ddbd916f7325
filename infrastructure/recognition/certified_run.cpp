/*
 * Bounds a placement's score from above in doubles and decides the placements left over in whole
 * numbers. level_bound reads the window's exact sums, adds up the linear part and the squared sums
 * block by block, gets B from window_b and passes both to bound_ratio, which compares the result
 * with needed(). ExactChecks goes back to the pixels through placement_terms and reaches, and its
 * decision holds the best placement checked so far.
 */
#include "infrastructure/recognition/certified_run.h"

#include "infrastructure/recognition/certified_box_sum.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace wendrel::certified {

// Keeps references to `image` and `blocks`, so both must outlive the run. An image 100 wide and a
// template 30 wide give 71 columns of placements.
RunContext::RunContext(const CutSums& image, const TemplateBlocks& blocks, const Fraction& threshold)
    : image_(image),
      blocks_(blocks),
      threshold_(threshold),
      threshold_value_(static_cast<double>(threshold.num) / static_cast<double>(threshold.den)),
      placements_(image.size().width - blocks.picture().cols + 1, image.size().height - blocks.picture().rows + 1),
      d_templ_(static_cast<double>(blocks.terms().spread)) {}

WindowSums RunContext::window(cv::Point p) const {
    const cv::Size sz = templ();
    WindowSums w;
    for (int c = 0; c < 3; ++c) w.s[c] = image_.sum(c, p.x, p.y, sz.width, sz.height);
    w.q = image_.sqsum(p.x, p.y, sz.width, sz.height);
    w.d_window = terms().area * w.q - (w.s[0] * w.s[0] + w.s[1] * w.s[1] + w.s[2] * w.s[2]);
    return w;
}

// The shrinking lowers the value only for a threshold above zero; witness_reaches skips
// level_bound for the others.
double RunContext::needed(std::int64_t d_window) const {
    return threshold_value_ * std::sqrt(d_templ_ * static_cast<double>(d_window)) * (1 - kWiden);
}

double RunContext::need_squared() const {
    const double need = threshold_value_ * std::sqrt(d_templ_) * (1 - kWiden) * (1 - kWiden);
    return need * need * (1 - kWiden);
}

double RunContext::numerator_need_squared() const {
    return threshold_value_ * threshold_value_ * d_templ_ * (1 - kWiden) * (1 - kWiden);
}

double window_b(const BlockLevel& l, double sq, const WindowSums& w, const std::int64_t sk[3]) {
    double b = static_cast<double>(w.q) - sq;
    if (l.has_rim()) {
        for (int c = 0; c < 3; ++c) {
            const double r = static_cast<double>(w.s[c] - sk[c]);
            b -= r * r * l.inv_m_rim;
        }
    }
    // The difference can be far smaller than q while its rounding grows with q, so the widening is
    // a share of q, not of b. The clamp keeps the later root from a negative value.
    return std::max(b, 0.0) + kWiden * static_cast<double>(w.q);
}

double bound_ratio(const RunContext& run, const BlockLevel& l, double lin, double b, const WindowSums& w) {
    // The block coefficients have the rim's already taken off, so the rim's applies to the whole
    // window: with g 5 for a block and 2 for the rim, over sums 10 and 4, 3 * 10 + 2 * 14 = 5 * 10
    // + 2 * 4 = 58.
    if (l.has_rim())
        for (int c = 0; c < 3; ++c) lin += l.g_rim[c] * static_cast<double>(w.s[c]);
    const double ub = lin + l.slack + run.n() * std::sqrt(l.a * b) * (1 + kWiden);
    if (ub < run.needed(w.d_window)) return -1;
    return ub / std::sqrt(run.d_templ() * static_cast<double>(w.d_window));
}

double level_bound(const RunContext& run, const BlockLevel& l, cv::Point p) {
    const WindowSums w = run.window(p);
    if (w.d_window <= 0) return -1;  // a flat window scores 0
    double lin = 0, sq = 0;
    std::int64_t sk[3] = {0, 0, 0};
    const IntegralRows<std::int32_t> sums[3] = {run.image().channel(0), run.image().channel(1),
                                                run.image().channel(2)};
    for (std::size_t k = 0; k < l.blocks(); ++k) {
        const cv::Point o = p + l.offsets[k];
        for (int c = 0; c < 3; ++c) {
            const std::int64_t v = sums[c].box(o.x, o.y, l.bw, l.bh);
            lin += l.g[3 * k + static_cast<std::size_t>(c)] * static_cast<double>(v);
            sq += static_cast<double>(v) * static_cast<double>(v);
            sk[c] += v;
        }
    }
    return bound_ratio(run, l, lin, window_b(l, sq * l.inv_m, w, sk), w);
}

ExactChecks::ExactChecks(const RunContext& run) : run_(run) {
    out_.score = -std::numeric_limits<double>::infinity();
}

bool ExactChecks::check(cv::Point p) {
    const TemplateTerms& terms = run_.terms();
    const PlacementTerms pt = placement_terms(run_.image().pixels(), run_.blocks().picture(), terms, p);
    const double score = score_value(pt.x, terms.spread, pt.d_window);
    if (!any_checked_ || score > out_.score) {
        out_.score = score;
        out_.at = p;
        any_checked_ = true;
    }
    // Rounded scores can misorder two nearly equal placements, so one that reaches the threshold
    // replaces the best even when its score is not higher.
    if (reaches(run_.threshold(), pt.x, terms.spread, pt.d_window)) {
        out_.found = true;
        out_.score = score;
        out_.at = p;
        return true;
    }
    return false;
}

bool ExactChecks::check_ranked(std::vector<Ranked>& ranked) {
    std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) { return a.ratio > b.ratio; });
    // Counts the whole list, though the loop may stop at its first hit.
    out_.survivors = ranked.size();
    for (const Ranked& r : ranked)
        if (check(r.at)) return true;
    return false;
}

}  // namespace wendrel::certified
