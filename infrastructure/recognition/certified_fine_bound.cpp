#include "infrastructure/recognition/certified_fine_bound.h"

#include "infrastructure/recognition/certified_box_sum.h"

#include <algorithm>

namespace wendrel::certified {

namespace {

// The coefficients a channel, a row of blocks after another, each row padded
// to whole runs, and a mask of the runs' lanes in the row; made for the
// level in use (the calling thread's).
thread_local std::vector<float> coefficients, mask;

}  // namespace

FineBound::FineBound(const RunContext& run, CutWorkspace& workspace, std::size_t level)
    : run_(run),
      level_(run.level(level)),
      terms_(workspace.terms(run.image(), run.templ(), level_.kx, level_.ky).fine),
      kx_run_(round_up(static_cast<std::size_t>(level_.kx), kLanes)) {}

std::vector<Ranked> FineBound::survivors(const std::vector<Ranked>& some) {
    if (!run_.in_floats()) return survivors_in_doubles(some);
    make_phased();
    lay_out_coefficients();
    const std::size_t count = static_cast<std::size_t>(run_.placements().area());
    if (!terms_.b_made) {
        terms_.b_made = true;
        terms_.placement_done.assign(count, 0);
        terms_.b.resize(count);
    }
    v_step_ = static_cast<std::size_t>(level_.bh) * terms_.phased_width;
    const double inv_n = 1.0 / run_.n();
    std::vector<Ranked> kept;
    for (const Ranked& r : some) {
        const WindowSums w = run_.window(r.at);
        if (w.d_window <= 0) continue;
        const std::size_t index = run_.index(r.at);
        const float* v_first[3];
        first_sums(r.at, v_first);
        const double lin = linear_part(v_first);
        // The window's energy about its channel means is at least its
        // energy outside its block means (B): a placement that the bound
        // rules out with D_I / n in B's place needs no B of its own. That
        // is most of them where the template leaves little outside its
        // block means at this level.
        if (!terms_.placement_done[index] &&
            bound_ratio(run_, level_, lin,
                        static_cast<double>(w.d_window) * inv_n * (1 + kWiden) + kWiden * static_cast<double>(w.q),
                        w) < 0)
            continue;
        if (!terms_.placement_done[index]) {
            terms_.b[index] = window_b(v_first, w);
            terms_.placement_done[index] = 1;
        }
        const double b = bound_ratio(run_, level_, lin, terms_.b[index], w);
        if (b >= 0) kept.push_back({b, r.at});
    }
    return kept;
}

std::vector<Ranked> FineBound::survivors_in_doubles(const std::vector<Ranked>& some) const {
    std::vector<Ranked> kept;
    for (const Ranked& r : some) {
        const double b = level_bound(run_, level_, r.at);
        if (b >= 0) kept.push_back({b, r.at});
    }
    return kept;
}

// The box sums laid out by their column's remainder modulo the block width,
// so that the blocks of one row of a placement lie side by side, each row
// padded (with zeros) to be read in whole runs of lanes.
void FineBound::make_phased() {
    if (terms_.phased_made) return;
    terms_.phased_made = true;
    const CutSums& image = run_.image();
    const cv::Size box_map(image.size().width - level_.bw + 1, image.size().height - level_.bh + 1);
    const std::size_t width = static_cast<std::size_t>((box_map.width + level_.bw - 1) / level_.bw) + kLanes;
    const std::size_t height = static_cast<std::size_t>(box_map.height);
    const std::size_t bw = static_cast<std::size_t>(level_.bw);
    // A row of box sums at a time, in a loop over neighbouring values
    // (which the compiler vectorises), then dealt out to the phases.
    thread_local std::vector<float> box_row;
    box_row.resize(static_cast<std::size_t>(box_map.width));
    float* const boxes = box_row.data();
    for (int c = 0; c < 3; ++c) {
        const IntegralRows<std::int32_t> sums = image.channel(c);
        // Every value finite (zero, or a sum of this cut or one before): the
        // padding is read only under a zero mask and zero coefficients.
        terms_.phased[c].resize(bw * height * width);
        float* out = terms_.phased[c].data();
        for (int y = 0; y < box_map.height; ++y) {
            const std::int32_t* r0 = sums.top(y);
            const std::int32_t* r1 = sums.bottom(y, level_.bh);
            for (std::size_t x = 0; x < static_cast<std::size_t>(box_map.width); ++x)
                boxes[x] = static_cast<float>(box_sum(r0, r1, x, bw));
            for (int phase = 0; phase < level_.bw; ++phase) {
                float* row = out + map_index(0, phase * box_map.height + y, width);
                for (int x = phase; x < box_map.width; x += level_.bw, ++row) *row = boxes[x];
            }
        }
    }
    terms_.phased_width = width;
}

void FineBound::lay_out_coefficients() {
    const std::size_t kx = static_cast<std::size_t>(level_.kx);
    const std::size_t ky = static_cast<std::size_t>(level_.ky);
    coefficients.assign(3 * ky * kx_run_, 0.f);
    mask.assign(kx_run_, 0.f);
    std::fill(mask.begin(), mask.begin() + static_cast<std::ptrdiff_t>(kx), 1.f);
    for (std::size_t j = 0; j < ky; ++j)
        for (std::size_t i = 0; i < kx; ++i)
            for (std::size_t c = 0; c < 3; ++c)
                coefficients[(c * ky + j) * kx_run_ + i] = level_.g_float[3 * (j * kx + i) + c];
}

void FineBound::first_sums(cv::Point at, const float* v_first[3]) const {
    const std::size_t height = static_cast<std::size_t>(run_.image().size().height - level_.bh + 1);
    const std::size_t phase = static_cast<std::size_t>(at.x % level_.bw);
    const std::size_t first = static_cast<std::size_t>(at.x / level_.bw);
    const std::size_t offset = (phase * height + static_cast<std::size_t>(at.y)) * terms_.phased_width + first;
    for (std::size_t c = 0; c < 3; ++c) v_first[c] = terms_.phased[c].data() + offset;
}

// The linear part in floats, a run of lanes at once (whole numbers below
// 2^24, exact as floats; the products and sums rounded, which the level's
// float widening covers as it does for the coarsest level), with its slack.
double FineBound::linear_part(const float* const v_first[3]) const {
    const std::size_t ky = static_cast<std::size_t>(level_.ky);
    const std::size_t kx_run = kx_run_, v_step = v_step_;
    Lanes lin{};
    for (std::size_t c = 0; c < 3; ++c) {
        const float* g_row = coefficients.data() + c * ky * kx_run;
        switch (kx_run / kLanes) {
            case 1: lin += linear_rows<1>(g_row, v_first[c], ky, v_step); break;
            case 2: lin += linear_rows<2>(g_row, v_first[c], ky, v_step); break;
            case 3: lin += linear_rows<3>(g_row, v_first[c], ky, v_step); break;
            case 4: lin += linear_rows<4>(g_row, v_first[c], ky, v_step); break;
            default: {
                const float* v_row = v_first[c];
                for (std::size_t j = 0; j < ky; ++j, g_row += kx_run, v_row += v_step)
                    for (std::size_t i = 0; i < kx_run; i += kLanes) lin += load_lanes(g_row + i) * load_lanes(v_row + i);
            }
        }
    }
    double lin_sum = level_.float_slack;
    for (std::size_t lane = 0; lane < kLanes; ++lane) lin_sum += lin[lane];
    return lin_sum;
}

// B of the window at this level: its blocks' squared sums in floats, taken
// up by their rounding (the level's float widening), and their channel sums
// (whole numbers below 2^24 throughout: exact) for the rim.
double FineBound::window_b(const float* const v_first[3], const WindowSums& w) const {
    const std::size_t ky = static_cast<std::size_t>(level_.ky);
    Lanes sq{};
    std::int64_t sk[3] = {0, 0, 0};
    for (std::size_t c = 0; c < 3; ++c) {
        Lanes part{};
        const float* v_row = v_first[c];
        for (std::size_t j = 0; j < ky; ++j, v_row += v_step_)
            for (std::size_t i = 0; i < kx_run_; i += kLanes) {
                const Lanes mv = load_lanes(mask.data() + i) * load_lanes(v_row + i);
                sq += mv * mv;
                part += mv;
            }
        float channel = 0;
        for (std::size_t lane = 0; lane < kLanes; ++lane) channel += part[lane];
        sk[c] = static_cast<std::int64_t>(channel);
    }
    double sq_sum = 0;
    for (std::size_t lane = 0; lane < kLanes; ++lane) sq_sum += sq[lane];
    return certified::window_b(level_, sq_sum * level_.inv_m * (1 - level_.float_widen), w, sk);
}

}  // namespace wendrel::certified
