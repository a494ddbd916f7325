#include "infrastructure/recognition/certified_fallback.h"

#include "infrastructure/recognition/certified_box_sum.h"

#include <cmath>
#include <vector>

namespace wendrel::certified {

namespace {

// D_I of a row of placements, from the integral images as doubles (whole
// numbers below 2^53: exact).
void row_d_window(const RunContext& run, int y, double* d_row) {
    const CutSums& image = run.image();
    const cv::Size tsize = run.templ();
    const std::int32_t* c0[3];
    const std::int32_t* c1[3];
    for (int c = 0; c < 3; ++c) {
        const IntegralRows<std::int32_t> sums = image.channel(c);
        c0[c] = sums.top(y);
        c1[c] = sums.bottom(y, tsize.height);
    }
    const IntegralRows<std::int64_t> squares = image.squares();
    const std::int64_t* q0 = squares.top(y);
    const std::int64_t* q1 = squares.bottom(y, tsize.height);
    const std::size_t w = static_cast<std::size_t>(tsize.width);
    const std::size_t pw = static_cast<std::size_t>(run.placements().width);
    const double n = run.n();
    for (std::size_t x = 0; x < pw; ++x) {
        const double s0 = box_sum(c0[0], c1[0], x, w);
        const double s1 = box_sum(c0[1], c1[1], x, w);
        const double s2 = box_sum(c0[2], c1[2], x, w);
        const double q = static_cast<double>(box_sum(q0, q1, x, w));
        d_row[x] = n * q - (s0 * s0 + s1 * s1 + s2 * s2);
    }
}

}  // namespace

// The comparison is made a row at a time, squared (both sides positive),
// the right-hand side widened by far more than the doubles' rounding.
bool transform_fallback(const RunContext& run, const Numerators& numerators, ExactChecks& checks) {
    checks.decision().path = DecisionPath::fallback;
    std::vector<Ranked> candidates;
    const double n = run.n();
    const int pw = run.placements().width;
    const double t2 = run.numerator_need_squared();
    thread_local std::vector<double> d_store;
    d_store.resize(static_cast<std::size_t>(pw));
    double* const d_row = d_store.data();
    for (int y = 0; y < run.placements().height; ++y) {
        row_d_window(run, y, d_row);
        const float* row = numerators.num->ptr<float>(y);
        for (int x = 0; x < pw; ++x) {
            const double d_i = d_row[x];
            if (d_i <= 0) continue;  // a flat window scores 0
            const double high = (static_cast<double>(row[x]) + numerators.error) * n;
            if (high > 0 && high * high >= t2 * d_i)
                candidates.push_back({high / std::sqrt(run.d_templ() * d_i), {x, y}});
        }
    }
    return checks.check_ranked(candidates);
}

}  // namespace wendrel::certified
