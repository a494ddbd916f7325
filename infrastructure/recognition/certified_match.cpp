#include "infrastructure/recognition/certified_match.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace wendrel {

namespace {

// The relative widening of every bound: far above the rounding of the few
// hundred double operations that make one (each 2^-53).
constexpr double kWiden = 1e-12;

// Work estimates, in multiply-adds on one vector lane.
constexpr double kPlacementOverhead = 24;

double exact_work(const TemplateTerms& t) { return 1.5 * static_cast<double>(t.area) + kPlacementOverhead; }

void require_bgr(const cv::Mat& picture, const char* what) {
    if (picture.type() != CV_8UC3 || picture.empty())
        throw std::logic_error(std::string(what) + " must be a non-empty 8-bit BGR picture");
}

// About `wanted` blocks across `length` pixels: a count that divides it
// exactly when one lies near (no rim left over), else the count itself.
int blocks_across(int length, int wanted) {
    const int fit = std::clamp(wanted, 1, length);
    for (int d = 0; d <= fit / 4; ++d) {
        if (length % (fit + d) == 0 && length / (fit + d) >= 1) return fit + d;
        if (fit - d >= 1 && length % (fit - d) == 0) return fit - d;
    }
    return fit;
}

// lin += g * v, sq += v * v (and sk += v when asked) over n values.
void accumulate(const float* __restrict v, float g, float* __restrict lin, float* __restrict sq,
                float* __restrict sk, int n) {
    for (int x = 0; x < n; ++x) {
        lin[x] += g * v[x];
        sq[x] += v[x] * v[x];
    }
    if (sk)
        for (int x = 0; x < n; ++x) sk[x] += v[x];
}

struct Ranked {
    double ratio;  // bound (or estimate) / sqrt(D_T * D_I)
    cv::Point at;
};

}  // namespace

void CutSums::assign(const cv::Mat& cut) {
    require_bgr(cut, "a cut");
    if (static_cast<double>(cut.rows) * cut.cols * 255 > std::numeric_limits<std::int32_t>::max())
        throw std::logic_error("a cut too large for exact sums");
    pixels_ = cut;
    stride_ = cut.cols + 1;
    const std::size_t cells = static_cast<std::size_t>(stride_) * static_cast<std::size_t>(cut.rows + 1);
    // Only the first row and column are zero; the rest is written below.
    for (auto& c : channels_) {
        c.resize(cells);
        std::fill(c.begin(), c.begin() + stride_, 0);
    }
    squares_.resize(cells);
    std::fill(squares_.begin(), squares_.begin() + stride_, 0);
    for (int y = 0; y < cut.rows; ++y) {
        const unsigned char* p = cut.ptr<unsigned char>(y);
        const std::size_t above = static_cast<std::size_t>(y) * static_cast<std::size_t>(stride_);
        const std::size_t here = above + static_cast<std::size_t>(stride_);
        std::int32_t r0 = 0, r1 = 0, r2 = 0;
        std::int64_t rq = 0;
        for (auto& c : channels_) c[here] = 0;
        squares_[here] = 0;
        for (int x = 0; x < cut.cols; ++x, p += 3) {
            r0 += p[0];
            r1 += p[1];
            r2 += p[2];
            rq += p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
            const std::size_t i = static_cast<std::size_t>(x) + 1;
            channels_[0][here + i] = channels_[0][above + i] + r0;
            channels_[1][here + i] = channels_[1][above + i] + r1;
            channels_[2][here + i] = channels_[2][above + i] + r2;
            squares_[here + i] = squares_[above + i] + rq;
        }
    }
}

std::int64_t CutSums::sum(int channel, int x, int y, int w, int h) const {
    const std::int32_t* c = channels_[channel].data();
    const std::size_t top = static_cast<std::size_t>(y) * static_cast<std::size_t>(stride_) + static_cast<std::size_t>(x);
    const std::size_t bottom = top + static_cast<std::size_t>(h) * static_cast<std::size_t>(stride_);
    return static_cast<std::int64_t>(c[bottom + static_cast<std::size_t>(w)]) - c[bottom] -
           c[top + static_cast<std::size_t>(w)] + c[top];
}

std::int64_t CutSums::sqsum(int x, int y, int w, int h) const {
    const std::int64_t* c = squares_.data();
    const std::size_t top = static_cast<std::size_t>(y) * static_cast<std::size_t>(stride_) + static_cast<std::size_t>(x);
    const std::size_t bottom = top + static_cast<std::size_t>(h) * static_cast<std::size_t>(stride_);
    return c[bottom + static_cast<std::size_t>(w)] - c[bottom] - c[top + static_cast<std::size_t>(w)] + c[top];
}

std::vector<int> TemplateBlocks::default_counts() { return {16, 64, 256}; }

TemplateBlocks::TemplateBlocks(const cv::Mat& templ, std::span<const int> counts)
    : picture_(templ), terms_(template_terms(templ)) {
    const double n = static_cast<double>(terms_.area);
    const double exact = exact_work(terms_);
    for (const int count : counts) {
        // Blocks about as wide as they are high.
        Level l;
        const double across = std::sqrt(static_cast<double>(count) * templ.cols / templ.rows);
        l.kx = blocks_across(templ.cols, static_cast<int>(std::lround(across)));
        l.ky = blocks_across(templ.rows, static_cast<int>(std::lround(count / static_cast<double>(l.kx))));
        if (!levels_.empty() && levels_.back().kx == l.kx && levels_.back().ky == l.ky) continue;
        const int blocks = l.kx * l.ky;
        l.cost = 4.5 * blocks + kPlacementOverhead;
        if (!levels_.empty() && l.cost >= exact) break;  // no cheaper than deciding exactly
        l.bw = templ.cols / l.kx;
        l.bh = templ.rows / l.ky;
        const double m = static_cast<double>(l.bw) * l.bh;
        const double m_rim = n - blocks * m;
        l.inv_m = 1.0 / m;
        l.inv_m_rim = m_rim > 0 ? 1.0 / m_rim : 0;

        // The block sums of the template, and what the rim keeps of each
        // channel's.
        std::vector<std::int64_t> block_sums(3 * static_cast<std::size_t>(blocks), 0);
        std::int64_t rim[3] = {terms_.sum[0], terms_.sum[1], terms_.sum[2]};
        for (int j = 0; j < l.ky; ++j)
            for (int i = 0; i < l.kx; ++i) {
                l.offsets.emplace_back(i * l.bw, j * l.bh);
                const std::size_t k = static_cast<std::size_t>(j * l.kx + i);
                for (int y = 0; y < l.bh; ++y) {
                    const unsigned char* p = templ.ptr<unsigned char>(j * l.bh + y) + 3 * i * l.bw;
                    for (int x = 0; x < l.bw; ++x, p += 3)
                        for (int c = 0; c < 3; ++c) block_sums[3 * k + static_cast<std::size_t>(c)] += p[c];
                }
                for (int c = 0; c < 3; ++c) rim[c] -= block_sums[3 * k + static_cast<std::size_t>(c)];
            }
        double a = static_cast<double>(terms_.sqsum);
        double g_abs = 0;
        for (int c = 0; c < 3; ++c) {
            if (m_rim > 0) {
                const double r = static_cast<double>(rim[c]);
                l.g_rim[c] = n * r / m_rim - static_cast<double>(terms_.sum[c]);
                a -= r * r / m_rim;
                g_abs += std::fabs(l.g_rim[c]) * n * 255;
            }
        }
        l.g.resize(block_sums.size());
        for (std::size_t i = 0; i < block_sums.size(); ++i) {
            const double b = static_cast<double>(block_sums[i]);
            const double g = n * b / m - static_cast<double>(terms_.sum[i % 3]);
            l.g[i] = g - l.g_rim[i % 3];
            a -= b * b / m;
            g_abs += std::fabs(l.g[i]) * m * 255;
        }
        l.a = std::max(a, 0.0) + kWiden * static_cast<double>(terms_.sqsum);
        // In floats: each coefficient rounded (2^-24), each product and each
        // of the 3K additions too; 4 * 3K * 2^-24 covers them with room.
        l.g_float.assign(l.g.begin(), l.g.end());
        l.float_widen = 4.0 * (3.0 * blocks + 4) * std::ldexp(1.0, -24);
        double g_float_abs = 0;
        for (const float g : l.g_float) g_float_abs += std::fabs(static_cast<double>(g)) * m * 255;
        // The rounded coefficients against the exact ones, and the sums'
        // rounding, over the largest size the linear part can take.
        l.float_slack = l.float_widen * g_float_abs + 1;
        l.slack = kWiden * g_abs + 1;
        levels_.push_back(std::move(l));
    }
    if (levels_.empty()) throw std::logic_error("a template split into no blocks");
}

double transform_work(cv::Size transform, cv::Size placements) {
    const double n = static_cast<double>(transform.area());
    return 4 * 1.5 * n * std::log2(std::max(n, 2.0)) + 6.0 * n + 12.0 * placements.area();
}

// One decision's run over the placements.
struct CertificateRun {
    const CutSums& image;
    const TemplateBlocks& blocks;
    const Fraction& t;
    const TemplateTerms& terms;
    cv::Size placements;
    double threshold;  // t as a double, for the bounds only
    double d_templ;

    PlacementDecision out;
    bool have_exact = false;

    const TemplateBlocks::Level& level(std::size_t i) const { return blocks.levels_[i]; }
    double exact_cost() const { return exact_work(terms); }

    std::int64_t d_window(cv::Point p, std::int64_t s[3], std::int64_t& q) const {
        const cv::Size sz = blocks.picture_.size();
        for (int c = 0; c < 3; ++c) s[c] = image.sum(c, p.x, p.y, sz.width, sz.height);
        q = image.sqsum(p.x, p.y, sz.width, sz.height);
        return terms.area * q - (s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    }

    // The least right-hand side the bound must reach: threshold *
    // sqrt(D_T * D_I), made smaller by more than its rounding.
    double needed(std::int64_t d_i) const {
        return threshold * std::sqrt(d_templ * static_cast<double>(d_i)) * (1 - kWiden);
    }

    bool exact(cv::Point p) {
        const PlacementTerms pt = placement_terms(image.pixels_, blocks.picture_, terms, p);
        const double score = score_value(pt.x, terms.spread, pt.d_window);
        if (!have_exact || score > out.score) {
            out.score = score;
            out.at = p;
            have_exact = true;
        }
        if (reaches(t, pt.x, terms.spread, pt.d_window)) {
            out.found = true;
            out.score = score;
            out.at = p;
            return true;
        }
        return false;
    }

    // The bound of one level at one placement, over sqrt(D_T * D_I);
    // negative when it cannot reach the threshold.
    double bound(const TemplateBlocks::Level& l, cv::Point p) const {
        std::int64_t s[3], q;
        const std::int64_t d_i = d_window(p, s, q);
        if (d_i <= 0) return -1;  // a flat window scores 0
        double lin = 0, sq = 0;
        std::int64_t sk[3] = {0, 0, 0};
        for (std::size_t k = 0; k < l.offsets.size(); ++k) {
            const cv::Point o = p + l.offsets[k];
            for (int c = 0; c < 3; ++c) {
                const std::int64_t v = image.sum(c, o.x, o.y, l.bw, l.bh);
                lin += l.g[3 * k + static_cast<std::size_t>(c)] * static_cast<double>(v);
                sq += static_cast<double>(v) * static_cast<double>(v);
                sk[c] += v;
            }
        }
        return finish(l, lin, sq * l.inv_m, s, sk, q, d_i);
    }

    double finish(const TemplateBlocks::Level& l, double lin, double sq, const std::int64_t s[3],
                  const std::int64_t sk[3], std::int64_t q, std::int64_t d_i) const {
        double b = static_cast<double>(q) - sq;
        if (l.inv_m_rim > 0) {
            for (int c = 0; c < 3; ++c) {
                const double r = static_cast<double>(s[c] - sk[c]);
                lin += l.g_rim[c] * static_cast<double>(s[c]);
                b -= r * r * l.inv_m_rim;
            }
        }
        b = std::max(b, 0.0) + kWiden * static_cast<double>(q);
        const double n = static_cast<double>(terms.area);
        const double ub = lin + l.slack + n * std::sqrt(l.a * b) * (1 + kWiden);
        const double need = needed(d_i);
        if (ub < need) return -1;
        return ub / std::sqrt(d_templ * static_cast<double>(d_i));
    }

    // The sums of every box of a level's block size in the cut, a map a
    // channel (whole numbers below 2^24: exact as floats); the maps' row
    // length.
    std::size_t build_maps(const TemplateBlocks::Level& l, std::vector<float> (&maps)[3]) const {
        const cv::Size box_map(image.size().width - l.bw + 1, image.size().height - l.bh + 1);
        const std::size_t stride = static_cast<std::size_t>(image.stride_);
        for (int c = 0; c < 3; ++c) {
            maps[c].resize(static_cast<std::size_t>(box_map.area()));
            float* out = maps[c].data();
            for (int y = 0; y < box_map.height; ++y) {
                const std::int32_t* r0 = image.channels_[c].data() + static_cast<std::size_t>(y) * stride;
                const std::int32_t* r1 = r0 + static_cast<std::size_t>(l.bh) * stride;
                float* row = out + static_cast<std::size_t>(y) * static_cast<std::size_t>(box_map.width);
                for (int x = 0; x < box_map.width; ++x)
                    row[x] = static_cast<float>(r1[x + l.bw] - r1[x] - r0[x + l.bw] + r0[x]);
            }
        }
        return static_cast<std::size_t>(box_map.width);
    }

    // A finer level over the survivors of the one before, their block sums
    // read from the level's maps, the sums made in doubles (exact products
    // of whole numbers below 2^24 and 2^53, rounded only in the sums).
    std::vector<Ranked> filter(const TemplateBlocks::Level& l, const std::vector<Ranked>& survivors) const {
        if (static_cast<double>(terms.area) * 255 >= 0x1p24) {
            std::vector<Ranked> kept;
            for (const Ranked& r : survivors) {
                const double b = bound(l, r.at);
                if (b >= 0) kept.push_back({b, r.at});
            }
            return kept;
        }
        thread_local std::vector<float> maps[3];
        const std::size_t map_stride = build_maps(l, maps);
        const float* const map[3] = {maps[0].data(), maps[1].data(), maps[2].data()};
        std::vector<std::size_t> offsets;
        for (const cv::Point o : l.offsets)
            offsets.push_back(static_cast<std::size_t>(o.y) * map_stride + static_cast<std::size_t>(o.x));
        std::vector<Ranked> kept;
        for (const Ranked& r : survivors) {
            std::int64_t s[3], q;
            const std::int64_t d_i = d_window(r.at, s, q);
            if (d_i <= 0) continue;
            const std::size_t at = static_cast<std::size_t>(r.at.y) * map_stride + static_cast<std::size_t>(r.at.x);
            double lin = 0, sq = 0, sk[3] = {0, 0, 0};
            for (std::size_t k = 0; k < offsets.size(); ++k) {
                const std::size_t i = at + offsets[k];
                for (int c = 0; c < 3; ++c) {
                    const double v = map[c][i];
                    lin += l.g[3 * k + static_cast<std::size_t>(c)] * v;
                    sq += v * v;
                    sk[c] += v;
                }
            }
            const std::int64_t kept_sums[3] = {static_cast<std::int64_t>(sk[0]), static_cast<std::int64_t>(sk[1]),
                                               static_cast<std::int64_t>(sk[2])};
            const double b = finish(l, lin, sq * l.inv_m, s, kept_sums, q, d_i);
            if (b >= 0) kept.push_back({b, r.at});
        }
        return kept;
    }

    // The coarsest level over every placement, a row of placements at a
    // time, in doubles that vectorise: the sums of every block-sized box of
    // the cut first (a map a channel), so that a block's sum at a placement
    // is one value read; then eight placements at a time gather their
    // blocks, their sums held in registers; then the window's own sums and
    // the comparison for the whole row. Every value here is a whole number
    // below 2^53 (exact in a double) until the products of the bound, which
    // the widening covers.
    std::vector<Ranked> first_level() const {
        const TemplateBlocks::Level& l = blocks.levels_.front();
        if (static_cast<double>(terms.area) * 255 >= 0x1p24) {
            // Sums past a float's whole numbers (templates of more than
            // 65,000 pixels): the same bound in doubles, placement by
            // placement.
            std::vector<Ranked> survivors;
            for (int y = 0; y < placements.height; ++y)
                for (int x = 0; x < placements.width; ++x) {
                    const double r = bound(l, {x, y});
                    if (r >= 0) survivors.push_back({r, {x, y}});
                }
            return survivors;
        }
        const int pw = placements.width;
        const cv::Size tsize = blocks.picture_.size();
        thread_local std::vector<float> maps[3];
        const std::size_t map_stride = build_maps(l, maps);
        const std::size_t stride = static_cast<std::size_t>(image.stride_);
        const bool rim = l.inv_m_rim > 0;
        const std::size_t row_len = static_cast<std::size_t>(pw);
        // Ten rows of values, in one buffer of the thread's (reached once:
        // a thread's own variable costs a call at every use).
        thread_local std::vector<double> rows_store;
        rows_store.resize(10 * row_len);
        double* const lin = rows_store.data();
        double* const sq = lin + row_len;
        double* const sk[3] = {sq + row_len, sq + 2 * row_len, sq + 3 * row_len};
        double* const ws[3] = {sq + 4 * row_len, sq + 5 * row_len, sq + 6 * row_len};
        double* const wq = sq + 7 * row_len;
        double* const ratio = sq + 8 * row_len;
        const float* const map[3] = {maps[0].data(), maps[1].data(), maps[2].data()};
        const double n = static_cast<double>(terms.area);
        const double t2 = threshold * threshold * d_templ * (1 - kWiden) * (1 - kWiden);
        const double inv_m = l.inv_m, inv_m_rim = l.inv_m_rim, a = l.a, slack = l.slack;
        const double g_rim[3] = {l.g_rim[0], l.g_rim[1], l.g_rim[2]};
        const double float_widen = l.float_widen, float_slack = l.float_slack;
        std::vector<Ranked> survivors;
        thread_local std::vector<float> float_store;
        float_store.resize(5 * row_len);
        float* const flin = float_store.data();
        float* const fsq = flin + row_len;
        float* const fsk[3] = {fsq + row_len, fsq + 2 * row_len, fsq + 3 * row_len};
        for (int y = 0; y < placements.height; ++y) {
            std::fill(flin, flin + 5 * row_len, 0.f);
            // A block and a channel at a time across the whole row: plain
            // loops over neighbouring values, which the compiler vectorises.
            for (std::size_t k = 0; k < l.offsets.size(); ++k) {
                const cv::Point o = l.offsets[k];
                const std::size_t at = static_cast<std::size_t>(y + o.y) * map_stride + static_cast<std::size_t>(o.x);
                for (int c = 0; c < 3; ++c) {
                    const float g = l.g_float[3 * k + static_cast<std::size_t>(c)];
                    accumulate(map[c] + at, g, flin, fsq, rim ? fsk[c] : nullptr, pw);
                }
            }
            for (int x = 0; x < pw; ++x) {
                lin[x] = flin[x];
                sq[x] = fsq[x];
            }
            if (rim)
                for (int c = 0; c < 3; ++c)
                    for (int x = 0; x < pw; ++x) sk[c][x] = fsk[c][x];
            // The window's sums, from the integral images.
            for (int c = 0; c < 3; ++c) {
                const std::int32_t* r0 = image.channels_[c].data() + static_cast<std::size_t>(y) * stride;
                const std::int32_t* r1 = r0 + static_cast<std::size_t>(tsize.height) * stride;
                double* out = ws[c];
                for (int x = 0; x < pw; ++x)
                    out[x] = r1[x + tsize.width] - r1[x] - r0[x + tsize.width] + r0[x];
            }
            {
                const std::int64_t* r0 = image.squares_.data() + static_cast<std::size_t>(y) * stride;
                const std::int64_t* r1 = r0 + static_cast<std::size_t>(tsize.height) * stride;
                double* out = wq;
                for (int x = 0; x < pw; ++x)
                    out[x] = static_cast<double>(r1[x + tsize.width] - r1[x] - r0[x + tsize.width] + r0[x]);
            }
            // In floats the sums of the blocks' products and squares carry a
            // rounding of at most 3K * 2^-24 of their sizes: the bound takes
            // the linear part up by that much of its largest size, and B up
            // by that much of the squares' sum (which it subtracts).
            // bound = lin + slack + n sqrt(A B), against threshold *
            // sqrt(D_T D_I), compared squared (both sides positive).
            for (int x = 0; x < pw; ++x) {
                const double s0 = ws[0][x], s1 = ws[1][x], s2 = ws[2][x], q = wq[x];
                double l_x = lin[x] + float_slack;
                double b = q - sq[x] * inv_m * (1 - float_widen);
                if (rim) {
                    const double r0 = s0 - sk[0][x], r1 = s1 - sk[1][x], r2 = s2 - sk[2][x];
                    l_x += g_rim[0] * s0 + g_rim[1] * s1 + g_rim[2] * s2;
                    b -= (r0 * r0 + r1 * r1 + r2 * r2) * inv_m_rim;
                }
                b = std::max(b, 0.0) + kWiden * q;
                const double ub = l_x + slack + n * std::sqrt(a * b) * (1 + kWiden);
                const double d_i = n * q - (s0 * s0 + s1 * s1 + s2 * s2);
                // A flat window (d_i 0) scores 0 and is ruled out with the
                // rest: the threshold is above zero here.
                ratio[x] = (ub > 0 && d_i > 0 && ub * ub >= t2 * d_i) ? ub : -1;
            }
            for (int x = 0; x < pw; ++x) {
                const double ub = ratio[x];
                if (ub < 0) continue;
                const double s0 = ws[0][x], s1 = ws[1][x], s2 = ws[2][x], q = wq[x];
                const double d_i = n * q - (s0 * s0 + s1 * s1 + s2 * s2);
                survivors.push_back({ub / std::sqrt(d_templ * d_i), cv::Point(x, y)});
            }
        }
        return survivors;
    }

    // Exact checks of the ranked placements, the most promising first.
    bool check_all(std::vector<Ranked>& ranked) {
        std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) { return a.ratio > b.ratio; });
        out.survivors = ranked.size();
        for (const Ranked& r : ranked)
            if (exact(r.at)) return true;
        return false;
    }

    bool fallback(const Numerators& nm) {
        out.path = DecisionPath::fallback;
        std::vector<Ranked> candidates;
        const double n = static_cast<double>(terms.area);
        for (int y = 0; y < placements.height; ++y) {
            const float* row = nm.num->ptr<float>(y);
            for (int x = 0; x < placements.width; ++x) {
                std::int64_t s[3], q;
                const std::int64_t d_i = d_window({x, y}, s, q);
                if (d_i <= 0) continue;
                const double high = (static_cast<double>(row[x]) + nm.error) * n;
                if (high >= needed(d_i))
                    candidates.push_back({high / std::sqrt(d_templ * static_cast<double>(d_i)), {x, y}});
            }
        }
        return check_all(candidates);
    }
};

PlacementDecision decide_placements(const CutSums& image, const TemplateBlocks& blocks, const Fraction& t,
                                    std::span<const cv::Point> witnesses, const DecisionLimits& limits,
                                    const NumeratorSource& numerators) {
    const cv::Size templ = blocks.picture().size();
    const cv::Size cut = image.size();
    if (cut.width < templ.width || cut.height < templ.height)
        throw std::logic_error("a template larger than the picture it is decided in");
    CertificateRun run{image,
                       blocks,
                       t,
                       blocks.terms(),
                       {cut.width - templ.width + 1, cut.height - templ.height + 1},
                       static_cast<double>(t.num) / static_cast<double>(t.den),
                       static_cast<double>(blocks.terms().spread),
                       {},
                       false};
    run.out.score = -std::numeric_limits<double>::infinity();
    if (blocks.terms().spread == 0) {
        run.out.path = DecisionPath::flat;
        return run.out;
    }
    const cv::Rect all(cv::Point(), run.placements);
    if (limits.use_witnesses) {
        // The finest bound first: a witness it rules out is not checked.
        const std::size_t finest = blocks.levels() - 1;
        for (const cv::Point w : witnesses) {
            if (all.contains(w) && (t.num <= 0 || run.bound(run.level(finest), w) >= 0) && run.exact(w)) {
                run.out.path = DecisionPath::witness;
                return run.out;
            }
        }
    }
    run.out.path = DecisionPath::certificate;
    if (t.num <= 0) {
        // A threshold at or below zero: the bounds prune nothing worth it;
        // nearly any placement reaches it.
        for (int y = 0; y < run.placements.height; ++y)
            for (int x = 0; x < run.placements.width; ++x)
                if (run.exact({x, y})) return run.out;
        return run.out;
    }

    const auto too_dear = [&](std::size_t count, double each) {
        return limits.transform_work > 0 &&
               static_cast<double>(count) * each > limits.fallback_factor * limits.transform_work;
    };
    const auto fall_back = [&]() -> bool {
        if (!numerators) return false;
        const Numerators nm = numerators();
        if (!nm.num) return false;
        run.fallback(nm);
        return true;
    };

    std::vector<Ranked> survivors = run.first_level();
    run.out.first_survivors = survivors.size();
    if (survivors.empty()) return run.out;
    if (!run.have_exact) run.out.at = std::max_element(survivors.begin(), survivors.end(), [](auto& a, auto& b) {
                                          return a.ratio < b.ratio;
                                      })->at;
    for (std::size_t level = 1; level < blocks.levels(); ++level) {
        const auto& l = run.level(level);
        if (too_dear(survivors.size(), l.cost) && fall_back()) return run.out;
        survivors = run.filter(l, survivors);
        if (survivors.empty()) return run.out;
    }
    if (too_dear(survivors.size(), exact_work(blocks.terms())) && fall_back()) return run.out;
    run.check_all(survivors);
    return run.out;
}

}  // namespace wendrel
