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

// How many blocks of about `edge` pixels split `length`: a count that
// divides it exactly when one lies near (no rim left over), else as many
// whole blocks as fit.
int blocks_across(int length, int edge) {
    const int fit = std::max(1, length / std::max(1, edge));
    for (int d = 0; d <= fit / 4; ++d) {
        if (length % (fit + d) == 0 && length / (fit + d) >= 1) return fit + d;
        if (fit - d >= 1 && length % (fit - d) == 0) return fit - d;
    }
    return fit;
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
    for (auto& c : channels_) c.assign(cells, 0);
    squares_.assign(cells, 0);
    for (int y = 0; y < cut.rows; ++y) {
        const unsigned char* p = cut.ptr<unsigned char>(y);
        const std::size_t above = static_cast<std::size_t>(y) * static_cast<std::size_t>(stride_);
        const std::size_t here = above + static_cast<std::size_t>(stride_);
        std::int32_t r0 = 0, r1 = 0, r2 = 0;
        std::int64_t rq = 0;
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

std::vector<int> TemplateBlocks::default_edges() { return {16, 8, 4}; }

TemplateBlocks::TemplateBlocks(const cv::Mat& templ, std::span<const int> edges)
    : picture_(templ), terms_(template_terms(templ)) {
    const double n = static_cast<double>(terms_.area);
    const double exact = exact_work(terms_);
    for (const int edge : edges) {
        Level l;
        l.kx = blocks_across(templ.cols, edge);
        l.ky = blocks_across(templ.rows, edge);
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

    // The coarsest level over every placement. The sums of every block-sized
    // box of the cut are made first (a map a channel), so that a block's sum
    // at a placement is one value read; then eight placements of a row at a
    // time gather their blocks, their sums held in registers.
    std::vector<Ranked> first_level() const {
        const TemplateBlocks::Level& l = blocks.levels_.front();
        const int pw = placements.width;
        const cv::Size box_map(image.size().width - l.bw + 1, image.size().height - l.bh + 1);
        const std::size_t map_cells = static_cast<std::size_t>(box_map.area());
        thread_local std::vector<double> maps[3];
        const std::size_t stride = static_cast<std::size_t>(image.stride_);
        for (int c = 0; c < 3; ++c) {
            maps[c].resize(map_cells);
            double* out = maps[c].data();
            for (int y = 0; y < box_map.height; ++y) {
                const std::int32_t* r0 = image.channels_[c].data() + static_cast<std::size_t>(y) * stride;
                const std::int32_t* r1 = r0 + static_cast<std::size_t>(l.bh) * stride;
                double* row = out + static_cast<std::size_t>(y) * static_cast<std::size_t>(box_map.width);
                for (int x = 0; x < box_map.width; ++x) row[x] = r1[x + l.bw] - r1[x] - r0[x + l.bw] + r0[x];
            }
        }
        const bool rim = l.inv_m_rim > 0;
        const std::size_t map_stride = static_cast<std::size_t>(box_map.width);
        std::vector<Ranked> survivors;
        constexpr int kLanes = 8;
        for (int y = 0; y < placements.height; ++y) {
            for (int x0 = 0; x0 < pw; x0 += kLanes) {
                const int lanes = std::min(kLanes, pw - x0);
                double lin[kLanes] = {}, sq[kLanes] = {}, sk[3][kLanes] = {};
                for (std::size_t k = 0; k < l.offsets.size(); ++k) {
                    const cv::Point o = l.offsets[k];
                    const std::size_t at = static_cast<std::size_t>(y + o.y) * map_stride +
                                           static_cast<std::size_t>(x0 + o.x);
                    for (int c = 0; c < 3; ++c) {
                        const double g = l.g[3 * k + static_cast<std::size_t>(c)];
                        const double* v = maps[c].data() + at;
                        if (lanes == kLanes) {
                            for (int i = 0; i < kLanes; ++i) {
                                lin[i] += g * v[i];
                                sq[i] += v[i] * v[i];
                            }
                            if (rim)
                                for (int i = 0; i < kLanes; ++i) sk[c][i] += v[i];
                        } else {
                            for (int i = 0; i < lanes; ++i) {
                                lin[i] += g * v[i];
                                sq[i] += v[i] * v[i];
                                sk[c][i] += v[i];
                            }
                        }
                    }
                }
                for (int i = 0; i < lanes; ++i) {
                    std::int64_t s[3], q;
                    const cv::Point p(x0 + i, y);
                    const std::int64_t d_i = d_window(p, s, q);
                    if (d_i <= 0) continue;
                    // Block sums are whole numbers far below 2^53: exact.
                    const std::int64_t kept[3] = {static_cast<std::int64_t>(sk[0][i]), static_cast<std::int64_t>(sk[1][i]),
                                                  static_cast<std::int64_t>(sk[2][i])};
                    const double r = finish(l, lin[i], sq[i] * l.inv_m, s, kept, q, d_i);
                    if (r >= 0) survivors.push_back({r, p});
                }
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
        for (const cv::Point w : witnesses) {
            if (all.contains(w) && run.exact(w)) {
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
        std::vector<Ranked> kept;
        for (const Ranked& r : survivors) {
            const double b = run.bound(l, r.at);
            if (b >= 0) kept.push_back({b, r.at});
        }
        survivors = std::move(kept);
        if (survivors.empty()) return run.out;
    }
    if (too_dear(survivors.size(), exact_work(blocks.terms())) && fall_back()) return run.out;
    run.check_all(survivors);
    return run.out;
}

}  // namespace wendrel
