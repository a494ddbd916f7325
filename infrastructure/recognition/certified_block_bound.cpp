/*
 * Tests again the placements that survived the coarse bound, with the part outside the block means
 * bounded region by region, and keeps those that still reach the need. Each placement brings its
 * linear part from the coarse bound, so only the residual is summed here. The regions' roots
 * depend on the window and the split but not on the template's pixels, so they are kept in the
 * workspace and used again. The coarse bound's maps and window terms must be filled first.
 */
#include "infrastructure/recognition/certified_block_bound.h"

#include "infrastructure/recognition/certified_box_sum.h"
#include "infrastructure/recognition/certified_cost_model.h"
#include "infrastructure/recognition/certified_roots.h"

#include <algorithm>
#include <cmath>

namespace wendrel::certified {

namespace {

// The key is the one CoarseBound uses, so both work on the same terms.
SplitTerms& coarsest_terms(const RunContext& run, CutWorkspace& workspace) {
    return workspace.terms(run.image(), run.templ(), run.level(0).kx, run.level(0).ky);
}

}  // namespace

BlockBound::BlockBound(const RunContext& run, CutWorkspace& workspace)
    : run_(run),
      level_(run.level(0)),
      coarse_(coarsest_terms(run, workspace).coarse),
      terms_(coarsest_terms(run, workspace).by_blocks) {
    // The slots are cleared once for these terms; later bounds on them find the roots already
    // made. A slot of -1 means none yet.
    if (!terms_.made) {
        terms_.made = true;
        terms_.slot.assign(static_cast<std::size_t>(run.placements().area()), -1);
        terms_.root_b.clear();
    }
}

double BlockBound::cost() const { return CostModel::block_bound(level_.root_a_blocks.size()); }

std::vector<Ranked> BlockBound::survivors(const std::vector<Ranked>& some) {
    const std::size_t regions = level_.root_a_blocks.size();
    const double n = run_.n();
    const double need2 = run_.need_squared();
    std::vector<Ranked> kept;
    for (const Ranked& r : some) {
        const double* root_b = window_roots(r);
        double residual = 0;
        for (std::size_t k = 0; k < regions; ++k) residual += level_.root_a_blocks[k] * root_b[k];
        // `r.lin` already holds the float slack and the rim's linear part.
        const double u = r.lin + n * residual * (1 + kWiden) * (1 + kWiden);
        const double d = coarse_.d_window[run_.index(r.at)];
        // The sign is tested before squaring, or a very negative `u` would pass.
        if (u > 0 && d > 0 && u * u >= need2 * d) kept.push_back({u / std::sqrt(run_.d_templ() * d), r.at, r.lin});
    }
    return kept;
}

// The blocks' channel sums from the coarse bound's maps (exact as floats),
// their squares' from the integral image; B of each block first, then the
// roots in a loop of their own (which the compiler vectorises), each widened
// by far more than its rounding (its sums exact).
const double* BlockBound::window_roots(const Ranked& r) {
    const std::size_t regions = level_.root_a_blocks.size();
    const std::size_t index = run_.index(r.at);
    if (terms_.slot[index] >= 0) return terms_.root_b.data() + static_cast<std::size_t>(terms_.slot[index]) * regions;
    // Slots count groups of `regions` roots: with 17 regions, slot 2 starts at value 34.
    terms_.slot[index] = static_cast<std::int32_t>(terms_.root_b.size() / regions);
    const std::size_t blocks_here = level_.blocks();
    WindowSums rest = run_.window(r.at);
    thread_local std::vector<double> b_store, q_store;
    b_store.resize(regions);
    q_store.resize(regions);
    const IntegralRows<std::int64_t> squares = run_.image().squares();
    for (std::size_t k = 0; k < blocks_here; ++k) {
        const cv::Point o = r.at + level_.offsets[k];
        const std::size_t at = map_index(o, coarse_.map_stride);
        const std::int64_t q = squares.box(o.x, o.y, level_.bw, level_.bh);
        double b = static_cast<double>(q);
        for (std::size_t c = 0; c < 3; ++c) {
            const double v = coarse_.maps[c][at];
            rest.s[c] -= static_cast<std::int64_t>(v);
            // With sums 8, 0, 0 over 4 pixels and q = 20, b is 20 - 64 / 4 = 4.
            b -= v * v * level_.inv_m;
        }
        rest.q -= q;
        b_store[k] = b;
        q_store[k] = static_cast<double>(q);
    }
    if (regions > blocks_here) {
        // The rim: what the blocks leave of the window's sums.
        double b = static_cast<double>(rest.q);
        for (int c = 0; c < 3; ++c) b -= static_cast<double>(rest.s[c]) * static_cast<double>(rest.s[c]) * level_.inv_m_rim;
        b_store[blocks_here] = b;
        q_store[blocks_here] = static_cast<double>(rest.q);
    }
    const std::size_t from = terms_.root_b.size();
    // This may move the storage, so a pointer returned earlier holds only until the next
    // placement's roots are made.
    terms_.root_b.resize(from + regions);
    double* const out = terms_.root_b.data() + from;
    // The widening goes by q, not b: where the subtraction nearly cancels, the rounding is still
    // of q's size.
    for (std::size_t k = 0; k < regions; ++k) out[k] = root_above(std::max(b_store[k], 0.0) + kWiden * q_store[k]);
    return out;
}

}  // namespace wendrel::certified
