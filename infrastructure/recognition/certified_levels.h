#pragma once

// One level of a template's split for the bounds: its blocks, the template's
// part of the bound (the coefficients g, A and its parts) and the rounding
// each is widened by (certified_match.md derives them). Made once a template
// by TemplateBlocks; read by the bounds.

#include "infrastructure/recognition/exact_score.h"

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <span>
#include <vector>

namespace wendrel::certified {

// The relative widening of every bound made in doubles: far above the
// rounding of the few hundred double operations that make one (each 2^-53).
constexpr double kWiden = 1e-12;

struct BlockLevel {
    int kx = 1, ky = 1;  // blocks across and down
    int bw = 1, bh = 1;  // a block's size
    double inv_m = 0, inv_m_rim = 0;  // 1 / m and 1 / m_rim (0: no rim)
    std::vector<cv::Point> offsets;   // of the blocks in the template
    std::vector<double> g;            // g_ck less the rim's g_c, 3 a block
    double g_rim[3] = {0, 0, 0};
    std::vector<double> root_a_blocks;  // sqrt of each block's part of A (the rim's last), widened
    std::vector<float> root_a_float;    // the same as floats, rounded up
    std::vector<float> g_float;         // g as floats, for the levels run in floats
    double float_widen = 0;  // the relative rounding of its float sums
    double float_slack = 0;  // and of its linear part in floats, at most
    double a = 0;            // A, widened
    double between = 0;      // the template's energy between its block means, widened
    double slack = 0;        // the rounding the linear part in doubles may carry
    double cost = 0;         // per placement (CostModel)

    bool has_rim() const { return inv_m_rim > 0; }
    std::size_t blocks() const { return offsets.size(); }
};

// The levels of `templ` for about `counts` blocks each, coarsest first; a
// count that gives the same split as one before is dropped, and so is a
// finer level no cheaper than an exact check. Throws std::logic_error when
// none is left.
std::vector<BlockLevel> make_levels(const cv::Mat& templ, const TemplateTerms& terms, std::span<const int> counts);

}  // namespace wendrel::certified
