#include "infrastructure/recognition/certified_coarse_bound.h"

#include "infrastructure/recognition/certified_box_sum.h"
#include "infrastructure/recognition/certified_cost_model.h"
#include "infrastructure/recognition/certified_lanes.h"
#include "infrastructure/recognition/certified_roots.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace wendrel::certified {

namespace {

// Runs of eight placements; a row's runs taken two at a time.
constexpr std::size_t kRun = 2 * kLanes;

// For a row's open runs of eight placements, two runs at a time where
// either is open: the sum over j of `factors[j]` times the row of values
// at `rows[j]`, the sums of the sixteen placements held in registers over
// every j (the rows padded for the last two runs), so that each row and
// factor is read once for all sixteen, written to `out`. The placements
// of a run that is not open are left as they were.
void open_products(const Lanes* factors, const float* const* rows, std::size_t count, std::size_t run_len,
                   const char* open, float* out) {
    for (std::size_t x = 0; x < run_len; x += 2 * kRun) {
        if (!open[x / kRun] && !open[x / kRun + 1]) continue;
        Lanes s0{}, s1{}, s2{}, s3{};
        for (std::size_t j = 0; j < count; ++j) {
            const float* r = rows[j] + x;
            const Lanes f = factors[j];
            s0 += f * load_lanes(r);
            s1 += f * load_lanes(r + kLanes);
            s2 += f * load_lanes(r + 2 * kLanes);
            s3 += f * load_lanes(r + 3 * kLanes);
        }
        store_lanes(out + x, s0);
        store_lanes(out + x + kLanes, s1);
        store_lanes(out + x + 2 * kLanes, s2);
        store_lanes(out + x + 3 * kLanes, s3);
    }
}

// One row of placements' window sums (`qs` the squares', `w` the channels'),
// its blocks' squared sums in floats (`fsq`) and, with a rim, their channel
// sums (`fsk`), and where the window's terms go.
struct RowTerms {
    const double* qs;
    const float* fsq;
    const float* fsk[3];
    const double* w[3];
    double* root_b;
    double* d_window;
    double* root_between;
    std::size_t len;
};

// B, sqrt(B), D_I and sqrt(D_I / n - B) across the row: one loop of doubles
// alone, which the compiler vectorises (square roots two at a time with
// SSE2).
template <bool with_rim>
void window_terms(const RowTerms& row, const BlockLevel& l, double n) {
    const double* const qs = row.qs;
    const float* const fsq = row.fsq;
    const float* const fsk0 = row.fsk[0];
    const float* const fsk1 = row.fsk[1];
    const float* const fsk2 = row.fsk[2];
    const double* const w0 = row.w[0];
    const double* const w1 = row.w[1];
    const double* const w2 = row.w[2];
    double* const root_b = row.root_b;
    double* const d_window = row.d_window;
    double* const root_between = row.root_between;
    const std::size_t row_len = row.len;
    const double inv_m = l.inv_m, inv_m_rim = l.inv_m_rim, float_widen = l.float_widen;
    const double inv_n = 1 / n;
    // The rows written are none of those read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC ivdep
#endif
    for (std::size_t x = 0; x < row_len; ++x) {
        const double q = qs[x];
        const double s0 = w0[x], s1 = w1[x], s2 = w2[x];
        double b = q - fsq[x] * inv_m * (1 - float_widen);
        if constexpr (with_rim) {
            const double r0 = s0 - fsk0[x], r1 = s1 - fsk1[x], r2 = s2 - fsk2[x];
            b -= (r0 * r0 + r1 * r1 + r2 * r2) * inv_m_rim;
        }
        b = std::max(b, 0.0) + kWiden * q;
        root_b[x] = root_above(b);
        // Whole numbers below 2^53: D_I exact. A flat window (D_I 0) scores
        // 0 and is ruled out with the rest: the threshold is above zero
        // here. Its root is taken only for a survivor: the bounds are
        // compared with it squared.
        const double d_i = n * q - (s0 * s0 + s1 * s1 + s2 * s2);
        d_window[x] = std::max(d_i, 0.0);
        // The window's energy between its block means, D_I / n - B, as its
        // own sum: the blocks' squared sums taken up by their float rounding
        // (the channel sums' part, at most q, is multiplied by 1 / n, whose
        // rounding the widening by q covers).
        double between = fsq[x] * inv_m * (1 + float_widen) - (s0 * s0 + s1 * s1 + s2 * s2) * inv_n;
        if constexpr (with_rim) {
            const double r0 = s0 - fsk0[x], r1 = s1 - fsk1[x], r2 = s2 - fsk2[x];
            between += (r0 * r0 + r1 * r1 + r2 * r2) * inv_m_rim;
        }
        between = std::max(between, 0.0) + kWiden * q;
        root_between[x] = root_above(between);
    }
}

// A row's placements padded to whole pairs of runs.
std::size_t row_run_len(std::size_t row_len) { return round_up(row_len, 2 * kRun); }

}  // namespace

CoarseBound::CoarseBound(const RunContext& run, CutWorkspace& workspace)
    : run_(run),
      level_(run.level(0)),
      terms_(workspace.terms(run.image(), run.templ(), level_.kx, level_.ky).coarse) {
    const double n = run.n();
    n_root_a_ = n * std::sqrt(level_.a) * (1 + kWiden) * (1 + kWiden);
    n_root_between_ = n * std::sqrt(level_.between) * (1 + kWiden) * (1 + kWiden);
    block_scale_ =
        n * (1 + (2.0 * static_cast<double>(level_.blocks()) + 4) * 0x1p-24) * (1 + kWiden) * (1 + kWiden);
    need_squared_ = run.need_squared();
}

std::vector<Ranked> CoarseBound::survivors(const TooDear& too_dear, bool& gave_up) {
    gave_up = false;
    if (!run_.in_floats()) return survivors_in_doubles();
    make_maps();
    make_rows();
    const cv::Size placements = run_.placements();
    std::vector<Ranked> out;
    const bool sample = placements.height >= 2 * kSampleStep;
    if (sample) {
        int rows = 0;
        for (int y = 0; y < placements.height; y += kSampleStep, ++rows) row(y, out);
        const double foretold = static_cast<double>(out.size()) * placements.height / rows;
        const double rest = static_cast<double>(placements.height - rows) * placements.width;
        if (too_dear(foretold, rest)) {
            gave_up = true;
            return {};
        }
    }
    for (int y = 0; y < placements.height; ++y)
        if (!sample || y % kSampleStep != 0) row(y, out);
    return out;
}

std::vector<Ranked> CoarseBound::survivors_in_doubles() const {
    // Templates of more than 65,000 pixels, placement by placement.
    std::vector<Ranked> out;
    for (int y = 0; y < run_.placements().height; ++y)
        for (int x = 0; x < run_.placements().width; ++x) {
            const double r = level_bound(run_, level_, {x, y});
            if (r >= 0) out.push_back({r, {x, y}});
        }
    return out;
}

// The sums of every box of the level's block size in the cut, a map a
// channel (whole numbers below 2^24: exact as floats).
void CoarseBound::make_maps() {
    if (terms_.maps_made) return;
    terms_.maps_made = true;
    const CutSums& image = run_.image();
    const cv::Size box_map(image.size().width - level_.bw + 1, image.size().height - level_.bh + 1);
    const std::size_t bw = static_cast<std::size_t>(level_.bw);
    for (int c = 0; c < 3; ++c) {
        const IntegralRows<std::int32_t> sums = image.channel(c);
        // Padded for runs of lanes that read past the last placement
        // (the linear part reads sixteen at a time).
        terms_.maps[c].resize(static_cast<std::size_t>(box_map.area()) + 4 * kLanes);
        float* out = terms_.maps[c].data();
        for (int y = 0; y < box_map.height; ++y) {
            const std::int32_t* r0 = sums.top(y);
            const std::int32_t* r1 = sums.bottom(y, level_.bh);
            float* row = out + map_index(0, y, static_cast<std::size_t>(box_map.width));
            for (std::size_t x = 0; x < static_cast<std::size_t>(box_map.width); ++x)
                row[x] = static_cast<float>(box_sum(r0, r1, x, bw));
        }
    }
    terms_.map_stride = static_cast<std::size_t>(box_map.width);
    // Where the blocks tile the template, the window's terms need the
    // boxes' sums only squared and added over the channels: made once
    // here, each placement then reads one value a block (rather than
    // three). In floats, as the window's terms sum them.
    if (!level_.has_rim()) {
        const std::size_t count = static_cast<std::size_t>(box_map.area());
        terms_.square_map.resize(count + 4 * kLanes);
        const float* const m0 = terms_.maps[0].data();
        const float* const m1 = terms_.maps[1].data();
        const float* const m2 = terms_.maps[2].data();
        float* const out = terms_.square_map.data();
        for (std::size_t i = 0; i < count + 4 * kLanes; ++i) out[i] = m0[i] * m0[i] + m1[i] * m1[i] + m2[i] * m2[i];
    }
}

void CoarseBound::make_rows() {
    if (terms_.rows_made) return;
    terms_.rows_made = true;
    const std::size_t count = static_cast<std::size_t>(run_.placements().area());
    terms_.row_done.assign(static_cast<std::size_t>(run_.placements().height), 0);
    // Padded for the last row's last run.
    terms_.root_b.resize(count + 2 * kLanes);
    terms_.d_window.resize(count + 2 * kLanes);
    terms_.root_between.resize(count + 2 * kLanes);
    for (auto& w : terms_.window) w.resize(count);
}

// The window's terms of the coarsest bound for one row of placements, the
// same for every template of this size and split: the sums of the squares
// of its blocks' sums (and of their channel sums, for the rim) in floats,
// then in doubles B, sqrt(B), D_I and sqrt(D_I / n - B). In floats the sums
// of the squares carry a rounding of at most 3K * 2^-24 of their size: B is
// taken up by that much of the squares' sum (which it subtracts), then
// widened by far more than the doubles' rounding.
void CoarseBound::window_row(int y) {
    const std::size_t row_len = static_cast<std::size_t>(run_.placements().width);
    const std::size_t at_row = map_index(0, y, row_len);
    const std::size_t run_len = round_up(row_len, 2 * kLanes);
    thread_local std::vector<float> float_store;
    float_store.resize(4 * run_len);
    float* const fsq = float_store.data();
    float* const fsk[3] = {fsq + run_len, fsq + 2 * run_len, fsq + 3 * run_len};
    row_block_squares(y, fsq, fsk, run_len);
    thread_local std::vector<double> q_store;
    q_store.resize(row_len);
    double* const qs = q_store.data();
    row_window_sums(y, qs);
    const double* const w[3] = {terms_.window[0].data() + at_row, terms_.window[1].data() + at_row,
                                terms_.window[2].data() + at_row};
    const RowTerms row{qs, fsq, {fsk[0], fsk[1], fsk[2]}, {w[0], w[1], w[2]}, terms_.root_b.data() + at_row,
                       terms_.d_window.data() + at_row, terms_.root_between.data() + at_row, row_len};
    if (level_.has_rim())
        window_terms<true>(row, level_, run_.n());
    else
        window_terms<false>(row, level_, run_.n());
    terms_.row_done[static_cast<std::size_t>(y)] = 1;
}

// The sums of the squares of a row's blocks' sums (`fsq`) and, with a rim,
// of their channel sums (`fsk`), in floats, a block and a channel at a time
// across the row: eight placements at a time, their sums held in registers
// over every block (the maps padded for the last run).
void CoarseBound::row_block_squares(int y, float* fsq, float* const fsk[3], std::size_t run_len) const {
    const std::size_t blocks_here = level_.blocks();
    const bool rim = level_.has_rim();
    thread_local std::vector<const float*> rows, squares;
    rows.resize(3 * blocks_here);
    squares.resize(blocks_here);
    for (std::size_t k = 0; k < blocks_here; ++k) {
        const std::size_t at = map_index(level_.offsets[k] + cv::Point(0, y), terms_.map_stride);
        for (std::size_t c = 0; c < 3; ++c) rows[c * blocks_here + k] = terms_.maps[c].data() + at;
        if (!rim) squares[k] = terms_.square_map.data() + at;
    }
    for (std::size_t x = 0; x < run_len; x += 2 * kLanes) {
        Lanes sq0{}, sq1{};
        if (rim) {
            for (std::size_t c = 0; c < 3; ++c) {
                Lanes sk0{}, sk1{};
                const float* const* r = rows.data() + c * blocks_here;
                for (std::size_t k = 0; k < blocks_here; ++k) {
                    const Lanes v0 = load_lanes(r[k] + x), v1 = load_lanes(r[k] + x + kLanes);
                    sq0 += v0 * v0;
                    sq1 += v1 * v1;
                    sk0 += v0;
                    sk1 += v1;
                }
                store_lanes(fsk[c] + x, sk0);
                store_lanes(fsk[c] + x + kLanes, sk1);
            }
        } else {
            // The squared sums of the boxes, a block at a time; two sums a
            // run, of alternate blocks, so that four additions are under
            // way at once rather than two waiting each on the one before.
            const float* const* r = squares.data();
            Lanes sq2{}, sq3{};
            std::size_t k = 0;
            for (; k + 1 < blocks_here; k += 2) {
                sq0 += load_lanes(r[k] + x);
                sq1 += load_lanes(r[k] + x + kLanes);
                sq2 += load_lanes(r[k + 1] + x);
                sq3 += load_lanes(r[k + 1] + x + kLanes);
            }
            if (k < blocks_here) {
                sq0 += load_lanes(r[k] + x);
                sq1 += load_lanes(r[k] + x + kLanes);
            }
            sq0 += sq2;
            sq1 += sq3;
        }
        store_lanes(fsq + x, sq0);
        store_lanes(fsq + x + kLanes, sq1);
    }
}

// The window's channel sums of a row of placements, kept, and its sums of
// squares as doubles in `qs` (whole numbers below 2^53: exact), so that the
// loop of the window's terms is one of doubles alone, which the compiler
// vectorises (square roots two at a time with SSE2).
void CoarseBound::row_window_sums(int y, double* qs) const {
    const cv::Size tsize = run_.templ();
    const std::size_t row_len = static_cast<std::size_t>(run_.placements().width);
    const std::size_t tw = static_cast<std::size_t>(tsize.width);
    for (int c = 0; c < 3; ++c) {
        const IntegralRows<std::int32_t> sums = run_.image().channel(c);
        const std::int32_t* r0 = sums.top(y);
        const std::int32_t* r1 = sums.bottom(y, tsize.height);
        double* out = terms_.window[c].data() + map_index(0, y, row_len);
        for (std::size_t x = 0; x < row_len; ++x) out[x] = box_sum(r0, r1, x, tw);
    }
    const IntegralRows<std::int64_t> squares = run_.image().squares();
    const std::int64_t* q0 = squares.top(y);
    const std::int64_t* q1 = squares.bottom(y, tsize.height);
    for (std::size_t x = 0; x < row_len; ++x) qs[x] = static_cast<double>(box_sum(q0, q1, x, tw));
}

// B of a block at a place is its squares' sum less its channel sums squared
// over m (the sums exact), widened, its root taken by root_above and kept
// as a float (rounded from a value 2^-20 above the exact root: still above
// it). Rows made now where not yet made on this cut.
void CoarseBound::root_box_rows(int y) {
    const CutSums& image = run_.image();
    const cv::Size box_map(image.size().width - level_.bw + 1, image.size().height - level_.bh + 1);
    if (!terms_.root_boxes_made) {
        terms_.root_boxes_made = true;
        terms_.root_boxes.resize(terms_.maps[0].size());  // padded as the maps are
        terms_.root_box_row_done.assign(static_cast<std::size_t>(box_map.height), 0);
    }
    const std::size_t width = static_cast<std::size_t>(box_map.width);
    thread_local std::vector<double> q_store;
    q_store.resize(width);
    double* const qs = q_store.data();
    // A block's squares' sum is below 2^31 for blocks of fewer than 11,000
    // pixels: then taken as a 32-bit whole number on the way to a double,
    // in loops the compiler vectorises.
    const bool small_blocks = static_cast<double>(level_.bw) * level_.bh * 3 * 255 * 255 < 0x1p31;
    const IntegralRows<std::int64_t> squares = image.squares();
    const std::size_t bw = static_cast<std::size_t>(level_.bw);
    const double inv_m = level_.inv_m;
    for (int j = 0; j < level_.ky; ++j) {
        const int row = y + j * level_.bh;
        if (terms_.root_box_row_done[static_cast<std::size_t>(row)]) continue;
        terms_.root_box_row_done[static_cast<std::size_t>(row)] = 1;
        const std::size_t at = map_index(0, row, terms_.map_stride);
        const float* const m0 = terms_.maps[0].data() + at;
        const float* const m1 = terms_.maps[1].data() + at;
        const float* const m2 = terms_.maps[2].data() + at;
        const std::int64_t* const q0 = squares.top(row);
        const std::int64_t* const q1 = squares.bottom(row, level_.bh);
        float* const out = terms_.root_boxes.data() + at;
        if (small_blocks) {
            for (std::size_t x = 0; x < width; ++x) qs[x] = static_cast<std::int32_t>(box_sum(q0, q1, x, bw));
        } else {
            for (std::size_t x = 0; x < width; ++x) qs[x] = static_cast<double>(box_sum(q0, q1, x, bw));
        }
        for (std::size_t x = 0; x < width; ++x) {
            const double q = qs[x];
            const double v0 = m0[x], v1 = m1[x], v2 = m2[x];
            const double b = std::max(q - (v0 * v0 + v1 * v1 + v2 * v2) * inv_m, 0.0) + kWiden * q;
            out[x] = static_cast<float>(root_above(b));
        }
    }
}

// One row of placements: the template's bound alone, then (where the blocks
// tile the template) the same taken block by block, against the window's
// terms; the linear part only over the runs both leave open,
//
//   lin + slack + n sqrt(A) sqrt(B) >= threshold sqrt(D_T) sqrt(D_I),
//
// (compared squared where the left-hand side is positive). The survivors
// are added to `out`.
void CoarseBound::row(int y, std::vector<Ranked>& out) {
    if (!terms_.row_done[static_cast<std::size_t>(y)]) window_row(y);
    const std::size_t run_len = row_run_len(static_cast<std::size_t>(run_.placements().width));
    thread_local std::vector<char> open_store;
    open_store.assign(run_len / kRun, 0);
    char* const open = open_store.data();
    if (!open_by_template(y, open)) return;
    const bool by_blocks = run_.blocks_in_coarse_bound();
    thread_local std::vector<float> residual_store;
    const float* residual = nullptr;
    if (by_blocks) {
        residual_store.resize(run_len);
        block_residuals(y, open, run_len, residual_store.data());
        residual = residual_store.data();
        if (!open_by_blocks(y, open, residual)) return;
    }
    // The linear part over the open runs.
    const std::size_t terms_here = 3 * level_.blocks();
    thread_local std::vector<const float*> rows;
    rows.resize(terms_here);
    for (std::size_t k = 0; k < level_.blocks(); ++k) {
        const std::size_t at = map_index(level_.offsets[k] + cv::Point(0, y), terms_.map_stride);
        for (std::size_t c = 0; c < 3; ++c) rows[3 * k + c] = terms_.maps[c].data() + at;
    }
    thread_local std::vector<Lanes> g;
    g.resize(terms_here);
    for (std::size_t j = 0; j < terms_here; ++j) g[j] = broadcast(level_.g_float[j]);
    thread_local std::vector<float> lin_store;
    lin_store.resize(run_len);
    open_products(g.data(), rows.data(), terms_here, run_len, open, lin_store.data());
    keep_survivors(y, open, lin_store.data(), residual, out);
}

// First a bound of the template's alone, without its block sums: the part
// of X its block means carry is at most (Cauchy-Schwarz again)
// n sqrt(between_T * between_I), the energies between the block means, so
//
//   X <= n (sqrt(between_T) sqrt(between_I) + sqrt(A) sqrt(B)).
//
// Whole runs, without branches (the last run reads on into the next row, or
// the padding: finite values, which at worst open a run to no survivor).
bool CoarseBound::open_by_template(int y, char* open) const {
    const std::size_t row_len = static_cast<std::size_t>(run_.placements().width);
    const std::size_t at_row = map_index(0, y, row_len);
    const double* root_b = terms_.root_b.data() + at_row;
    const double* d_window = terms_.d_window.data() + at_row;
    const double* root_between = terms_.root_between.data() + at_row;
    const double carried = n_root_between_, n_root_a = n_root_a_, need2 = need_squared_;
    bool any = false;
    for (std::size_t x0 = 0; x0 < row_len; x0 += kRun) {
#if defined(__GNUC__)
        // Two placements at a time in a vector of doubles.
        typedef double Pair __attribute__((vector_size(2 * sizeof(double))));
        typedef long long PairMask __attribute__((vector_size(2 * sizeof(long long))));
        const auto load = [](const double* from) {
            Pair v;
            std::memcpy(&v, from, sizeof v);
            return v;
        };
        const Pair zero{0, 0}, c2{carried, carried}, s2{n_root_a, n_root_a}, n2{need2, need2};
        PairMask mask{0, 0};
        for (std::size_t x = x0; x < x0 + kRun; x += 2) {
            const Pair d = load(d_window + x);
            const Pair u = c2 * load(root_between + x) + s2 * load(root_b + x);
            mask |= (d > zero) & (u * u >= n2 * d);
        }
        const bool is_open = (mask[0] | mask[1]) != 0;
#else
        bool is_open = false;
        for (std::size_t x = x0; x < x0 + kRun; ++x) {
            const double u = carried * root_between[x] + n_root_a * root_b[x];
            is_open |= (d_window[x] > 0) & (u * u >= need2 * d_window[x]);
        }
#endif
        open[x0 / kRun] = is_open;
        any |= is_open;
    }
    return any;
}

// Each open run's sum of sqrt(A_k) sqrt(B_k(p)) over the blocks, in floats,
// sixteen placements at a time as the linear part (every term at least 0:
// the sum of K products is within (2K + 4) * 2^-24 of its value, which
// `block_scale_` covers).
void CoarseBound::block_residuals(int y, const char* open, std::size_t run_len, float* out) {
    root_box_rows(y);
    const std::size_t blocks_here = level_.blocks();
    thread_local std::vector<const float*> roots;
    thread_local std::vector<Lanes> root_a;
    roots.resize(blocks_here);
    root_a.resize(blocks_here);
    for (std::size_t k = 0; k < blocks_here; ++k) {
        roots[k] = terms_.root_boxes.data() + map_index(level_.offsets[k] + cv::Point(0, y), terms_.map_stride);
        root_a[k] = broadcast(level_.root_a_float[k]);
    }
    open_products(root_a.data(), roots.data(), blocks_here, run_len, open, out);
}

// The bound of the template's alone again, with the part outside the block
// means bounded block by block: runs it rules out need no linear part.
bool CoarseBound::open_by_blocks(int y, char* open, const float* residual) const {
    const std::size_t row_len = static_cast<std::size_t>(run_.placements().width);
    const std::size_t at_row = map_index(0, y, row_len);
    const double* d_window = terms_.d_window.data() + at_row;
    const double* root_between = terms_.root_between.data() + at_row;
    const double carried = n_root_between_, block_scale = block_scale_, need2 = need_squared_;
    bool any = false;
    for (std::size_t x0 = 0; x0 < row_len; x0 += kRun) {
        if (!open[x0 / kRun]) continue;
        bool is_open = false;
        for (std::size_t x = x0; x < x0 + kRun; ++x) {
            const double u = carried * root_between[x] + block_scale * static_cast<double>(residual[x]);
            is_open |= (d_window[x] > 0) & (u * u >= need2 * d_window[x]);
        }
        open[x0 / kRun] = is_open;
        any |= is_open;
    }
    return any;
}

// The whole bound at the open runs' placements, its linear part `flin` (in
// floats) with the rim's part in doubles; those that reach the need go to
// `out` with their linear part.
void CoarseBound::keep_survivors(int y, const char* open, const float* flin, const float* residual,
                                 std::vector<Ranked>& out) const {
    const int pw = run_.placements().width;
    const std::size_t row_len = static_cast<std::size_t>(pw);
    const std::size_t at_row = map_index(0, y, row_len);
    const double* root_b = terms_.root_b.data() + at_row;
    const double* d_window = terms_.d_window.data() + at_row;
    const double* ws[3] = {terms_.window[0].data() + at_row, terms_.window[1].data() + at_row,
                           terms_.window[2].data() + at_row};
    const bool rim = level_.has_rim();
    const bool by_blocks = residual != nullptr;
    const double slack = level_.float_slack + level_.slack;
    const double g_rim[3] = {level_.g_rim[0], level_.g_rim[1], level_.g_rim[2]};
    const double n_root_a = n_root_a_, block_scale = block_scale_, need2 = need_squared_;
    thread_local std::vector<double> ub_store, lin_kept;
    ub_store.resize(row_len);
    lin_kept.resize(row_len);
    double* const ub = ub_store.data();
    double* const lx = lin_kept.data();
    for (int x = 0; x < pw; ++x) {
        if (!open[static_cast<std::size_t>(x) / kRun]) {
            ub[x] = -1;
            continue;
        }
        double l_x = static_cast<double>(flin[x]) + slack;
        if (rim) l_x += g_rim[0] * ws[0][x] + g_rim[1] * ws[1][x] + g_rim[2] * ws[2][x];
        double u = l_x + n_root_a * root_b[x];
        if (by_blocks) u = std::min(u, l_x + block_scale * static_cast<double>(residual[x]));
        lx[x] = l_x;
        ub[x] = (u > 0 && d_window[x] > 0 && u * u >= need2 * d_window[x]) ? u : -1;
    }
    const double d_templ = run_.d_templ();
    for (int x = 0; x < pw; ++x) {
        if (ub[x] < 0) continue;
        out.push_back({ub[x] / std::sqrt(d_templ * d_window[x]), cv::Point(x, y), lx[x]});
    }
}

}  // namespace wendrel::certified
