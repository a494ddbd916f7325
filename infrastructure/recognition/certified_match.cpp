#include "infrastructure/recognition/certified_match.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace wendrel {

namespace {

// The relative widening of every bound: far above the rounding of the few
// hundred double operations that make one (each 2^-53).
constexpr double kWiden = 1e-12;

// A root taken in floats (four at a time in a vector, where doubles go two
// at a time), made an upper bound of the exact root of `v`: `v` is 0 or at
// least 1e-12 (a widening of a whole number of at least 1; never a float's
// subnormal) and below a float's range, so its rounding to a float and the
// float root each lie within 2^-24 of their value, which a widening by 2^-20
// covers with room.
inline double root_above(double v) {
    return static_cast<double>(std::sqrt(static_cast<float>(v))) * (1 + 0x1p-20);
}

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

// The template's sums over any rectangle, a channel, for choosing splits.
class TemplateIntegral {
public:
    explicit TemplateIntegral(const cv::Mat& templ) : size_(templ.size()), stride_(templ.cols + 1) {
        for (auto& c : sums_) c.assign(static_cast<std::size_t>(stride_) * static_cast<std::size_t>(templ.rows + 1), 0);
        for (int y = 0; y < templ.rows; ++y) {
            const unsigned char* p = templ.ptr<unsigned char>(y);
            std::int64_t row[3] = {0, 0, 0};
            for (int x = 0; x < templ.cols; ++x, p += 3)
                for (std::size_t c = 0; c < 3; ++c) {
                    row[c] += p[c];
                    sums_[c][at(x + 1, y + 1)] = sums_[c][at(x + 1, y)] + row[c];
                }
        }
        for (int y = 0; y < templ.rows; ++y) {
            const unsigned char* p = templ.ptr<unsigned char>(y);
            for (int x = 0; x < 3 * templ.cols; ++x) squares_ += p[x] * p[x];
        }
        double spread = static_cast<double>(squares_);
        for (std::size_t c = 0; c < 3; ++c) {
            const double s = static_cast<double>(sum(c, 0, 0, size_.width, size_.height));
            spread -= s * s / static_cast<double>(size_.area());
        }
        spread_ = std::max(spread, 0.0);
    }
    cv::Size size() const { return size_; }
    std::int64_t sum(std::size_t c, int x, int y, int w, int h) const {
        return sums_[c][at(x + w, y + h)] - sums_[c][at(x, y + h)] - sums_[c][at(x + w, y)] + sums_[c][at(x, y)];
    }
    double squares() const { return static_cast<double>(squares_); }
    // The energy about the channel means (A of a single block).
    double spread() const { return spread_; }

private:
    std::size_t at(int x, int y) const { return static_cast<std::size_t>(y) * static_cast<std::size_t>(stride_) + static_cast<std::size_t>(x); }
    cv::Size size_;
    int stride_;
    std::vector<std::int64_t> sums_[3];
    std::int64_t squares_ = 0;
    double spread_ = 0;
};

// The template's energy outside the means of a split into kx by ky blocks
// (and the rim they leave): A of the bound, unwidened.
double residual(const TemplateIntegral& t, int kx, int ky) {
    const int bw = t.size().width / kx, bh = t.size().height / ky;
    const double m = static_cast<double>(bw) * bh;
    const double m_rim = static_cast<double>(t.size().area()) - kx * ky * m;
    double a = t.squares();
    for (std::size_t c = 0; c < 3; ++c) {
        double inside = 0;
        for (int j = 0; j < ky; ++j)
            for (int i = 0; i < kx; ++i) {
                const double b = static_cast<double>(t.sum(c, i * bw, j * bh, bw, bh));
                inside += b;
                a -= b * b / m;
            }
        if (m_rim > 0) {
            const double r = static_cast<double>(t.sum(c, 0, 0, t.size().width, t.size().height)) - inside;
            a -= r * r / m_rim;
        }
    }
    return a;
}

// Of the splits into between half and twice `count` blocks, none more than
// twice as wide as high or the other way, the one of the least residual
// energy; of those within a thousandth of the template's spread of it, the
// one of the fewest blocks.
cv::Size least_residual_grid(const TemplateIntegral& t, int count) {
    const cv::Size size = t.size();
    struct Option {
        cv::Size grid;
        double a;
    };
    std::vector<Option> options;
    for (int kx = 1; kx <= size.width; ++kx)
        for (int ky = 1; ky <= size.height; ++ky) {
            const int blocks = kx * ky;
            if (2 * blocks < count || blocks > 2 * count) continue;
            const int bw = size.width / kx, bh = size.height / ky;
            if (bw > 2 * bh || bh > 2 * bw) continue;
            options.push_back({{kx, ky}, residual(t, kx, ky)});
        }
    if (options.empty()) {
        // A template too thin for square blocks: as many as it has pixels
        // across its short side allows.
        const int across = std::clamp(static_cast<int>(std::lround(std::sqrt(count * static_cast<double>(size.width) / size.height))), 1, size.width);
        return {across, std::clamp(count / across, 1, size.height)};
    }
    double least = options.front().a;
    for (const Option& o : options) least = std::min(least, o.a);
    const double near = least + 1e-3 * t.spread();
    const Option* best = nullptr;
    for (const Option& o : options)
        if (o.a <= near && (!best || o.grid.area() < best->grid.area())) best = &o;
    return best->grid;
}

// Four floats side by side, which the compiler keeps in a vector register
// (a compiler without vector types gets a plain array of them).
constexpr std::size_t kLanes = 4;
#if defined(__GNUC__)
typedef float Lanes __attribute__((vector_size(kLanes * sizeof(float))));
#else
struct Lanes {
    float v[kLanes];
    float& operator[](std::size_t i) { return v[i]; }
    float operator[](std::size_t i) const { return v[i]; }
    Lanes& operator+=(const Lanes& o) {
        for (std::size_t i = 0; i < kLanes; ++i) v[i] += o.v[i];
        return *this;
    }
    friend Lanes operator*(const Lanes& a, const Lanes& b) {
        Lanes r;
        for (std::size_t i = 0; i < kLanes; ++i) r.v[i] = a.v[i] * b.v[i];
        return r;
    }
};
#endif
Lanes broadcast(float value) {
    Lanes v{};
    for (std::size_t i = 0; i < kLanes; ++i) v[i] = value;
    return v;
}
Lanes load_lanes(const float* from) {
    Lanes v;
    std::memcpy(&v, from, sizeof v);
    return v;
}

void store_lanes(float* to, Lanes v) { std::memcpy(to, &v, sizeof v); }

// The products of `rows` rows of coefficients (`runs` runs of lanes each,
// one row after another) with the rows of sums `v_step` apart, added lane by
// lane; the runs unrolled.
template <std::size_t runs>
Lanes linear_rows(const float* g_row, const float* v_row, std::size_t rows, std::size_t v_step) {
    Lanes lin{};
    for (std::size_t j = 0; j < rows; ++j, g_row += runs * kLanes, v_row += v_step)
        for (std::size_t i = 0; i < runs * kLanes; i += kLanes) lin += load_lanes(g_row + i) * load_lanes(v_row + i);
    return lin;
}

struct Ranked {
    double ratio;  // bound (or estimate) / sqrt(D_T * D_I)
    cv::Point at;
    double lin = 0;  // of the coarsest level: its linear part, at least
};

}  // namespace

void CutSums::hold(const cv::Mat& cut) {
    require_bgr(cut, "a cut");
    if (static_cast<double>(cut.rows) * cut.cols * 255 > std::numeric_limits<std::int32_t>::max())
        throw std::logic_error("a cut too large for exact sums");
    pixels_ = cut;
    made_ = false;
    for (Split& sp : splits_) sp.current = false;
}

void CutSums::make() const {
    if (made_) return;
    made_ = true;
    const cv::Mat& cut = pixels_;
    stride_ = cut.cols + 1;
    const std::size_t cells = static_cast<std::size_t>(stride_) * static_cast<std::size_t>(cut.rows + 1);
    // The channels apart, then each channel's integral image by OpenCV's
    // (whole numbers throughout: exact), written straight into its buffer.
    cv::split(cut, planes_);
    for (std::size_t c = 0; c < 3; ++c) {
        channels_[c].resize(cells);
        cv::Mat into(cut.rows + 1, stride_, CV_32S, channels_[c].data());
        cv::integral(planes_[c], into, CV_32S);
        if (into.data != reinterpret_cast<uchar*>(channels_[c].data()))
            throw std::logic_error("an integral image made outside its buffer");
    }
    // The squares' integral: a pixel's squares over its channels from the
    // planes (neighbouring values, which the compiler vectorises); then a
    // row's running sums, as four chains over its four quarters at once
    // (the additions of one chain wait for each other, those of four do
    // not); then, in loops the compiler vectorises, the quarters before
    // and the row above added.
    squares_.resize(cells);
    std::fill(squares_.begin(), squares_.begin() + stride_, 0);
    const std::size_t width = static_cast<std::size_t>(cut.cols);
    row_squares_.resize(width);
    std::int32_t* const sq = row_squares_.data();
    // A quarter of the row a chain; the last also takes what is left over.
    const std::size_t quarter = width / 4;
    for (int y = 0; y < cut.rows; ++y) {
        const unsigned char* b = planes_[0].ptr<unsigned char>(y);
        const unsigned char* g = planes_[1].ptr<unsigned char>(y);
        const unsigned char* r = planes_[2].ptr<unsigned char>(y);
        for (std::size_t x = 0; x < width; ++x) sq[x] = b[x] * b[x] + g[x] * g[x] + r[x] * r[x];
        const std::size_t above = static_cast<std::size_t>(y) * static_cast<std::size_t>(stride_);
        std::int64_t* const here = squares_.data() + above + static_cast<std::size_t>(stride_) + 1;
        const std::int64_t* const up = squares_.data() + above + 1;
        here[-1] = 0;
        std::int64_t r0 = 0, r1 = 0, r2 = 0, r3 = 0;
        const std::int32_t* const s1 = sq + quarter;
        const std::int32_t* const s2 = sq + 2 * quarter;
        const std::int32_t* const s3 = sq + 3 * quarter;
        std::int64_t* const h1 = here + quarter;
        std::int64_t* const h2 = here + 2 * quarter;
        std::int64_t* const h3 = here + 3 * quarter;
        for (std::size_t i = 0; i < quarter; ++i) {
            r0 += sq[i];
            r1 += s1[i];
            r2 += s2[i];
            r3 += s3[i];
            here[i] = r0;
            h1[i] = r1;
            h2[i] = r2;
            h3[i] = r3;
        }
        for (std::size_t x = 4 * quarter; x < width; ++x) {
            r3 += sq[x];
            here[x] = r3;
        }
        const std::int64_t before[4] = {0, r0, r0 + r1, r0 + r1 + r2};
        for (std::size_t k = 0; k < 4; ++k) {
            const std::size_t from = k * quarter, to = k == 3 ? width : from + quarter;
            const std::int64_t add = before[k];
            for (std::size_t x = from; x < to; ++x) here[x] += up[x] + add;
        }
    }
}

std::int64_t CutSums::sum(int channel, int x, int y, int w, int h) const {
    make();
    const std::int32_t* c = channels_[channel].data();
    const std::size_t top = static_cast<std::size_t>(y) * static_cast<std::size_t>(stride_) + static_cast<std::size_t>(x);
    const std::size_t bottom = top + static_cast<std::size_t>(h) * static_cast<std::size_t>(stride_);
    return static_cast<std::int64_t>(c[bottom + static_cast<std::size_t>(w)]) - c[bottom] -
           c[top + static_cast<std::size_t>(w)] + c[top];
}

std::int64_t CutSums::sqsum(int x, int y, int w, int h) const {
    make();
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
    const TemplateIntegral integral(templ);
    for (const int count : counts) {
        Level l;
        if (levels_.empty()) {
            // The coarsest level, over every placement: blocks about as wide
            // as they are high.
            const double across = std::sqrt(static_cast<double>(count) * templ.cols / templ.rows);
            l.kx = blocks_across(templ.cols, static_cast<int>(std::lround(across)));
            l.ky = blocks_across(templ.rows, static_cast<int>(std::lround(count / static_cast<double>(l.kx))));
        } else {
            // A finer level, over survivors only: of the splits near the
            // count, the one that leaves the template the least energy
            // outside its block means (A), which the bound pays for at every
            // placement; a template drawn in cells gets the split of its
            // cells.
            const cv::Size grid = least_residual_grid(integral, count);
            l.kx = grid.width;
            l.ky = grid.height;
        }
        bool seen = false;
        for (const Level& before : levels_) seen = seen || (before.kx == l.kx && before.ky == l.ky);
        if (seen) continue;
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
        std::vector<std::int64_t> block_squares(static_cast<std::size_t>(blocks), 0);
        std::int64_t rim[3] = {terms_.sum[0], terms_.sum[1], terms_.sum[2]};
        std::int64_t rim_squares = terms_.sqsum;
        for (int j = 0; j < l.ky; ++j)
            for (int i = 0; i < l.kx; ++i) {
                l.offsets.emplace_back(i * l.bw, j * l.bh);
                const std::size_t k = static_cast<std::size_t>(j * l.kx + i);
                for (int y = 0; y < l.bh; ++y) {
                    const unsigned char* p = templ.ptr<unsigned char>(j * l.bh + y) + 3 * i * l.bw;
                    for (int x = 0; x < l.bw; ++x, p += 3)
                        for (int c = 0; c < 3; ++c) {
                            block_sums[3 * k + static_cast<std::size_t>(c)] += p[c];
                            block_squares[k] += p[c] * p[c];
                        }
                }
                for (int c = 0; c < 3; ++c) rim[c] -= block_sums[3 * k + static_cast<std::size_t>(c)];
                rim_squares -= block_squares[k];
            }
        // Each block's own part of A (and the rim's, last), as roots widened
        // for the bound taken block by block.
        const double widen_a = kWiden * static_cast<double>(terms_.sqsum);
        for (std::size_t k = 0; k < static_cast<std::size_t>(blocks); ++k) {
            double a_k = static_cast<double>(block_squares[k]);
            for (std::size_t c = 0; c < 3; ++c) {
                const double b = static_cast<double>(block_sums[3 * k + c]);
                a_k -= b * b / m;
            }
            l.root_a_blocks.push_back(std::sqrt(std::max(a_k, 0.0) + widen_a) * (1 + kWiden));
        }
        if (m_rim > 0) {
            double a_rim = static_cast<double>(rim_squares);
            for (int c = 0; c < 3; ++c) a_rim -= static_cast<double>(rim[c]) * static_cast<double>(rim[c]) / m_rim;
            l.root_a_blocks.push_back(std::sqrt(std::max(a_rim, 0.0) + widen_a) * (1 + kWiden));
        }
        // As floats, taken up first by more than a float's rounding (2^-24).
        for (const double root : l.root_a_blocks) l.root_a_float.push_back(static_cast<float>(root * (1 + 0x1p-22)));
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
        // The template's energy between its block means: its spread about
        // the channel means (D_T / n) less A, made as its own sum.
        double between = -static_cast<double>(terms_.sum[0]) * static_cast<double>(terms_.sum[0]) / n -
                         static_cast<double>(terms_.sum[1]) * static_cast<double>(terms_.sum[1]) / n -
                         static_cast<double>(terms_.sum[2]) * static_cast<double>(terms_.sum[2]) / n;
        for (const std::int64_t b : block_sums) between += static_cast<double>(b) * static_cast<double>(b) / m;
        if (m_rim > 0)
            for (int c = 0; c < 3; ++c) between += static_cast<double>(rim[c]) * static_cast<double>(rim[c]) / m_rim;
        l.between = std::max(between, 0.0) + kWiden * static_cast<double>(terms_.sqsum);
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
    // The runs of a row that the bound of the template's alone leaves open.
    mutable const char* open_chunks_ = nullptr;

    const TemplateBlocks::Level& level(std::size_t i) const { return blocks.levels_[i]; }
    // The cut's sums, which everything after the witnesses reads.
    void make_sums() const { image.make(); }
    // Whether the template's block sums are whole numbers below 2^24, exact
    // as floats: the levels then run in floats, a run of placements at once
    // (and the coarsest level's survivors carry their linear part); else in
    // doubles, placement by placement.
    bool in_floats() const { return static_cast<double>(terms.area) * 255 < 0x1p24; }
    // Whether the coarsest level takes its bound block by block itself, over
    // every placement it does not rule out by its bound over all the blocks:
    // in floats, where the blocks tile the template (no rim), so that each
    // block's part of B is that of a box and can be mapped once a cut.
    bool blocks_in_first_level() const { return in_floats() && blocks.levels_.front().inv_m_rim == 0; }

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

    // The same squared, for comparisons with D_I as it is (its root is not
    // needed to rule a placement out; both sides are at least 0 where they
    // are compared).
    double need_squared() const {
        const double need = threshold * std::sqrt(d_templ) * (1 - kWiden) * (1 - kWiden);
        return need * need * (1 - kWiden);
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
        return finish_with(l, lin, window_b(l, sq, s, sk, q), s, d_i);
    }

    // B of a level at a placement, from the sum of its blocks' squared sums
    // over m (`sq`) and their channel sums, widened.
    static double window_b(const TemplateBlocks::Level& l, double sq, const std::int64_t s[3], const std::int64_t sk[3],
                           std::int64_t q) {
        double b = static_cast<double>(q) - sq;
        if (l.inv_m_rim > 0) {
            for (int c = 0; c < 3; ++c) {
                const double r = static_cast<double>(s[c] - sk[c]);
                b -= r * r * l.inv_m_rim;
            }
        }
        return std::max(b, 0.0) + kWiden * static_cast<double>(q);
    }

    // The bound from its linear part and B, over sqrt(D_T * D_I); negative
    // when it cannot reach the threshold.
    double finish_with(const TemplateBlocks::Level& l, double lin, double b, const std::int64_t s[3],
                       std::int64_t d_i) const {
        if (l.inv_m_rim > 0)
            for (int c = 0; c < 3; ++c) lin += l.g_rim[c] * static_cast<double>(s[c]);
        const double n = static_cast<double>(terms.area);
        const double ub = lin + l.slack + n * std::sqrt(l.a * b) * (1 + kWiden);
        const double need = needed(d_i);
        if (ub < need) return -1;
        return ub / std::sqrt(d_templ * static_cast<double>(d_i));
    }

    // The cut's terms for this template's split at a level, made now if no
    // template of the same size and split asked for them on this cut.
    CutSums::Split& split(const TemplateBlocks::Level& l) const {
        const cv::Size tsize = blocks.picture_.size();
        CutSums::Split* found = nullptr;
        for (CutSums::Split& sp : image.splits_)
            if (sp.templ == tsize && sp.kx == l.kx && sp.ky == l.ky) found = &sp;
        if (!found) {
            // A handful of sizes and splits in use; the oldest goes when a
            // run moves on to others.
            if (image.splits_.size() >= 16) image.splits_.pop_front();
            found = &image.splits_.emplace_back();
            found->templ = tsize;
            found->kx = l.kx;
            found->ky = l.ky;
        }
        if (!found->current) {
            found->current = true;
            found->maps_made = found->phased_made = found->rows_made = found->fine_made = found->blocks_made =
                found->root_boxes_made = false;
        }
        return *found;
    }

    // The sums of every box of a level's block size in the cut, a map a
    // channel (whole numbers below 2^24: exact as floats).
    void build_maps(const TemplateBlocks::Level& l, CutSums::Split& sp) const {
        if (sp.maps_made) return;
        sp.maps_made = true;
        const cv::Size box_map(image.size().width - l.bw + 1, image.size().height - l.bh + 1);
        const std::size_t stride = static_cast<std::size_t>(image.stride_);
        for (int c = 0; c < 3; ++c) {
            // Padded for runs of lanes that read past the last placement
            // (the coarsest level's linear part reads sixteen at a time).
            sp.maps[c].resize(static_cast<std::size_t>(box_map.area()) + 4 * kLanes);
            float* out = sp.maps[c].data();
            for (int y = 0; y < box_map.height; ++y) {
                const std::int32_t* r0 = image.channels_[c].data() + static_cast<std::size_t>(y) * stride;
                const std::int32_t* r1 = r0 + static_cast<std::size_t>(l.bh) * stride;
                float* row = out + static_cast<std::size_t>(y) * static_cast<std::size_t>(box_map.width);
                for (int x = 0; x < box_map.width; ++x)
                    row[x] = static_cast<float>(r1[x + l.bw] - r1[x] - r0[x + l.bw] + r0[x]);
            }
        }
        sp.map_stride = static_cast<std::size_t>(box_map.width);
        // Where the blocks tile the template, the window's terms need the
        // boxes' sums only squared and added over the channels: made once
        // here, each placement then reads one value a block (rather than
        // three). In floats, as the window's terms sum them (see there).
        if (l.inv_m_rim == 0) {
            const std::size_t count = static_cast<std::size_t>(box_map.area());
            sp.square_map.resize(count + 4 * kLanes);
            const float* const m0 = sp.maps[0].data();
            const float* const m1 = sp.maps[1].data();
            const float* const m2 = sp.maps[2].data();
            float* const out = sp.square_map.data();
            for (std::size_t i = 0; i < count + 4 * kLanes; ++i)
                out[i] = m0[i] * m0[i] + m1[i] * m1[i] + m2[i] * m2[i];
        }
    }

    // The same sums laid out by their column's remainder modulo the block
    // width, so that the blocks of one row of a placement lie side by side,
    // each row padded (with zeros) to be read in whole runs of lanes.
    void build_phased(const TemplateBlocks::Level& l, CutSums::Split& sp) const {
        if (sp.phased_made) return;
        sp.phased_made = true;
        const cv::Size box_map(image.size().width - l.bw + 1, image.size().height - l.bh + 1);
        const std::size_t width = static_cast<std::size_t>((box_map.width + l.bw - 1) / l.bw) + kLanes;
        const std::size_t height = static_cast<std::size_t>(box_map.height);
        const std::size_t stride = static_cast<std::size_t>(image.stride_);
        // A row of box sums at a time, in a loop over neighbouring values
        // (which the compiler vectorises), then dealt out to the phases.
        thread_local std::vector<float> box_row;
        box_row.resize(static_cast<std::size_t>(box_map.width));
        float* const boxes = box_row.data();
        for (int c = 0; c < 3; ++c) {
            // Every value finite (zero, or a sum of this cut or one before): the
            // padding is read only under a zero mask and zero coefficients.
            sp.phased[c].resize(static_cast<std::size_t>(l.bw) * height * width);
            float* out = sp.phased[c].data();
            for (int y = 0; y < box_map.height; ++y) {
                const std::int32_t* r0 = image.channels_[c].data() + static_cast<std::size_t>(y) * stride;
                const std::int32_t* r1 = r0 + static_cast<std::size_t>(l.bh) * stride;
                for (int x = 0; x < box_map.width; ++x)
                    boxes[x] = static_cast<float>(r1[x + l.bw] - r1[x] - r0[x + l.bw] + r0[x]);
                for (int phase = 0; phase < l.bw; ++phase) {
                    float* row = out + (static_cast<std::size_t>(phase) * height + static_cast<std::size_t>(y)) * width;
                    for (int x = phase; x < box_map.width; x += l.bw, ++row) *row = boxes[x];
                }
            }
        }
        sp.phased_width = width;
    }

    // A finer level over the survivors of the one before: a survivor's sums
    // made a row of blocks at a time in floats, a run of lanes at once
    // (whole numbers below 2^24, exact as floats; the products and sums
    // rounded, which the level's float widening covers as it does for the
    // coarsest level).
    std::vector<Ranked> filter(const TemplateBlocks::Level& l, const std::vector<Ranked>& survivors) const {
        if (!in_floats()) {
            std::vector<Ranked> kept;
            for (const Ranked& r : survivors) {
                const double b = bound(l, r.at);
                if (b >= 0) kept.push_back({b, r.at});
            }
            return kept;
        }
        CutSums::Split& sp = split(l);
        build_phased(l, sp);
        const std::size_t width = sp.phased_width;
        const std::size_t height = static_cast<std::size_t>(image.size().height - l.bh + 1);
        // The coefficients a channel, a row of blocks after another, each row
        // padded to whole runs, and a mask of the runs' lanes in the row.
        const std::size_t kx = static_cast<std::size_t>(l.kx);
        const std::size_t kx_run = (kx + kLanes - 1) / kLanes * kLanes;
        const std::size_t ky = static_cast<std::size_t>(l.ky);
        thread_local std::vector<float> coefficients, mask;
        coefficients.assign(3 * ky * kx_run, 0.f);
        mask.assign(kx_run, 0.f);
        std::fill(mask.begin(), mask.begin() + static_cast<std::ptrdiff_t>(kx), 1.f);
        for (std::size_t j = 0; j < ky; ++j)
            for (std::size_t i = 0; i < kx; ++i)
                for (std::size_t c = 0; c < 3; ++c)
                    coefficients[(c * ky + j) * kx_run + i] = l.g_float[3 * (j * kx + i) + c];
        // B at each placement is the window's alone: made at a placement's
        // first survival of this split on this cut, for every template of
        // the split.
        const std::size_t count = static_cast<std::size_t>(placements.area());
        if (!sp.fine_made) {
            sp.fine_made = true;
            sp.placement_done.assign(count, 0);
            sp.fine_b.resize(count);
        }
        const std::size_t v_step = static_cast<std::size_t>(l.bh) * width;
        const double inv_n = 1.0 / static_cast<double>(terms.area);
        std::vector<Ranked> kept;
        for (const Ranked& r : survivors) {
            std::int64_t s[3], q;
            const std::int64_t d_i = d_window(r.at, s, q);
            if (d_i <= 0) continue;
            const std::size_t phase = static_cast<std::size_t>(r.at.x % l.bw);
            const std::size_t first = static_cast<std::size_t>(r.at.x / l.bw);
            const std::size_t index = static_cast<std::size_t>(r.at.y) * static_cast<std::size_t>(placements.width) +
                                      static_cast<std::size_t>(r.at.x);
            const float* const v_first[3] = {
                sp.phased[0].data() + (phase * height + static_cast<std::size_t>(r.at.y)) * width + first,
                sp.phased[1].data() + (phase * height + static_cast<std::size_t>(r.at.y)) * width + first,
                sp.phased[2].data() + (phase * height + static_cast<std::size_t>(r.at.y)) * width + first};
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
                            for (std::size_t i = 0; i < kx_run; i += kLanes)
                                lin += load_lanes(g_row + i) * load_lanes(v_row + i);
                    }
                }
            }
            double lin_sum = l.float_slack;
            for (std::size_t lane = 0; lane < kLanes; ++lane) lin_sum += lin[lane];
            // The window's energy about its channel means is at least its
            // energy outside its block means (B): a placement that the bound
            // rules out with D_I / n in B's place needs no B of its own.
            // That is most of them where the template leaves little outside
            // its block means at this level.
            if (!sp.placement_done[index] &&
                finish_with(l, lin_sum, static_cast<double>(d_i) * inv_n * (1 + kWiden) + kWiden * static_cast<double>(q),
                            s, d_i) < 0)
                continue;
            if (!sp.placement_done[index]) {
                Lanes sq{};
                std::int64_t sk[3] = {0, 0, 0};
                for (std::size_t c = 0; c < 3; ++c) {
                    Lanes part{};
                    const float* v_row = v_first[c];
                    for (std::size_t j = 0; j < ky; ++j, v_row += v_step)
                        for (std::size_t i = 0; i < kx_run; i += kLanes) {
                            const Lanes mv = load_lanes(mask.data() + i) * load_lanes(v_row + i);
                            sq += mv * mv;
                            part += mv;
                        }
                    // Whole numbers below 2^24 throughout: exact.
                    float channel = 0;
                    for (std::size_t lane = 0; lane < kLanes; ++lane) channel += part[lane];
                    sk[c] = static_cast<std::int64_t>(channel);
                }
                double sq_sum = 0;
                for (std::size_t lane = 0; lane < kLanes; ++lane) sq_sum += sq[lane];
                sp.fine_b[index] = window_b(l, sq_sum * l.inv_m * (1 - l.float_widen), s, sk, q);
                sp.placement_done[index] = 1;
            }
            const double b = finish_with(l, lin_sum, sp.fine_b[index], s, d_i);
            if (b >= 0) kept.push_back({b, r.at});
        }
        return kept;
    }

    // The window's terms of the coarsest bound for one row of placements,
    // the same for every template of this size and split: the sums of the
    // squares of its blocks' sums (and of their channel sums, for the rim)
    // in floats, a block and a channel at a time across the row (plain loops
    // over neighbouring values, which the compiler vectorises), then in
    // doubles B, sqrt(B) and sqrt(D_I). In floats the sums of the squares
    // carry a rounding of at most 3K * 2^-24 of their size: B is taken up
    // by that much of the squares' sum (which it subtracts), then widened
    // by far more than the doubles' rounding.
    void window_row(const TemplateBlocks::Level& l, CutSums::Split& sp, int y) const {
        const int pw = placements.width;
        const std::size_t row_len = static_cast<std::size_t>(pw);
        const std::size_t at_row = static_cast<std::size_t>(y) * row_len;
        const bool rim = l.inv_m_rim > 0;
        const std::size_t run_len = (row_len + 2 * kLanes - 1) / (2 * kLanes) * (2 * kLanes);
        thread_local std::vector<float> float_store;
        float_store.resize(4 * run_len);
        float* const fsq = float_store.data();
        float* const fsk[3] = {fsq + run_len, fsq + 2 * run_len, fsq + 3 * run_len};
        const std::size_t blocks_here = l.offsets.size();
        thread_local std::vector<const float*> rows, squares;
        rows.resize(3 * blocks_here);
        squares.resize(blocks_here);
        for (std::size_t k = 0; k < blocks_here; ++k) {
            const cv::Point o = l.offsets[k];
            const std::size_t at = static_cast<std::size_t>(y + o.y) * sp.map_stride + static_cast<std::size_t>(o.x);
            for (std::size_t c = 0; c < 3; ++c) rows[c * blocks_here + k] = sp.maps[c].data() + at;
            if (!rim) squares[k] = sp.square_map.data() + at;
        }
        // Eight placements at a time, their sums held in registers over
        // every block (the maps padded for the last run).
        for (std::size_t x = 0; x < row_len; x += 2 * kLanes) {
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
                // The squared sums of the boxes, a block at a time; two sums
                // a run, of alternate blocks, so that four additions are
                // under way at once rather than two waiting each on the one
                // before.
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
        const cv::Size tsize = blocks.picture_.size();
        const std::size_t stride = static_cast<std::size_t>(image.stride_);
        for (int c = 0; c < 3; ++c) {
            const std::int32_t* r0 = image.channels_[c].data() + static_cast<std::size_t>(y) * stride;
            const std::int32_t* r1 = r0 + static_cast<std::size_t>(tsize.height) * stride;
            double* out = sp.window[c].data() + at_row;
            for (int x = 0; x < pw; ++x) out[x] = r1[x + tsize.width] - r1[x] - r0[x + tsize.width] + r0[x];
        }
        // The window's sum of squares as doubles first (whole numbers below
        // 2^53: exact), so that the loop below is one of doubles alone, which
        // the compiler vectorises (square roots two at a time with SSE2).
        const std::int64_t* q0 = image.squares_.data() + static_cast<std::size_t>(y) * stride;
        const std::int64_t* q1 = q0 + static_cast<std::size_t>(tsize.height) * stride;
        thread_local std::vector<double> q_store;
        q_store.resize(row_len);
        double* const qs = q_store.data();
        for (int x = 0; x < pw; ++x)
            qs[x] = static_cast<double>(q1[x + tsize.width] - q1[x] - q0[x + tsize.width] + q0[x]);
        const double n = static_cast<double>(terms.area);
        const double inv_m = l.inv_m, inv_m_rim = l.inv_m_rim, float_widen = l.float_widen;
        const double* const w0 = sp.window[0].data() + at_row;
        const double* const w1 = sp.window[1].data() + at_row;
        const double* const w2 = sp.window[2].data() + at_row;
        double* const root_b = sp.root_b.data() + at_row;
        double* const d_window = sp.d_window.data() + at_row;
        double* const root_between = sp.root_between.data() + at_row;
        const double inv_n = 1 / n;
        const auto terms_of = [&](auto with_rim) {
            // The rows written are none of those read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC ivdep
#endif
            for (std::size_t x = 0; x < row_len; ++x) {
                const double q = qs[x];
                const double s0 = w0[x], s1 = w1[x], s2 = w2[x];
                double b = q - fsq[x] * inv_m * (1 - float_widen);
                if constexpr (decltype(with_rim)::value) {
                    const double r0 = s0 - fsk[0][x], r1 = s1 - fsk[1][x], r2 = s2 - fsk[2][x];
                    b -= (r0 * r0 + r1 * r1 + r2 * r2) * inv_m_rim;
                }
                b = std::max(b, 0.0) + kWiden * q;
                root_b[x] = root_above(b);
                // Whole numbers below 2^53: D_I exact. A flat window (D_I 0)
                // scores 0 and is ruled out with the rest: the threshold is
                // above zero here. Its root is taken only for a survivor:
                // the bounds are compared with it squared.
                const double d_i = n * q - (s0 * s0 + s1 * s1 + s2 * s2);
                d_window[x] = std::max(d_i, 0.0);
                // The window's energy between its block means, D_I / n - B,
                // as its own sum: the blocks' squared sums taken up by their
                // float rounding (the channel sums' part, at most q, is
                // multiplied by 1 / n, whose rounding the widening by q
                // covers).
                double between = fsq[x] * inv_m * (1 + float_widen) - (s0 * s0 + s1 * s1 + s2 * s2) * inv_n;
                if constexpr (decltype(with_rim)::value) {
                    const double r0 = s0 - fsk[0][x], r1 = s1 - fsk[1][x], r2 = s2 - fsk[2][x];
                    between += (r0 * r0 + r1 * r1 + r2 * r2) * inv_m_rim;
                }
                between = std::max(between, 0.0) + kWiden * q;
                root_between[x] = root_above(between);
            }
        };
        if (rim)
            terms_of(std::true_type{});
        else
            terms_of(std::false_type{});
        sp.row_done[static_cast<std::size_t>(y)] = 1;
    }

    // The rows of the map of each box's root of B that the blocks of a row
    // of placements lie on, made now where not yet made on this cut: B of a
    // block at a place is its squares' sum less its channel sums squared
    // over m (the sums exact; B as refine makes it), widened, its root taken
    // by root_above and kept as a float (rounded from a value 2^-20 above
    // the exact root: still above it).
    void root_box_rows(const TemplateBlocks::Level& l, CutSums::Split& sp, int y) const {
        const cv::Size box_map(image.size().width - l.bw + 1, image.size().height - l.bh + 1);
        if (!sp.root_boxes_made) {
            sp.root_boxes_made = true;
            sp.root_boxes.resize(sp.maps[0].size());  // padded as the maps are
            sp.root_box_row_done.assign(static_cast<std::size_t>(box_map.height), 0);
        }
        const std::size_t stride = static_cast<std::size_t>(image.stride_);
        const std::size_t width = static_cast<std::size_t>(box_map.width);
        thread_local std::vector<double> q_store;
        q_store.resize(width);
        double* const qs = q_store.data();
        // A block's squares' sum is below 2^31 for blocks of fewer than
        // 11,000 pixels: then taken as a 32-bit whole number on the way to
        // a double, in loops the compiler vectorises.
        const bool small_blocks = static_cast<double>(l.bw) * l.bh * 3 * 255 * 255 < 0x1p31;
        for (int j = 0; j < l.ky; ++j) {
            const int row = y + j * l.bh;
            if (sp.root_box_row_done[static_cast<std::size_t>(row)]) continue;
            sp.root_box_row_done[static_cast<std::size_t>(row)] = 1;
            const std::size_t at = static_cast<std::size_t>(row) * sp.map_stride;
            const float* const m0 = sp.maps[0].data() + at;
            const float* const m1 = sp.maps[1].data() + at;
            const float* const m2 = sp.maps[2].data() + at;
            const std::int64_t* const q0 = image.squares_.data() + static_cast<std::size_t>(row) * stride;
            const std::int64_t* const q1 = q0 + static_cast<std::size_t>(l.bh) * stride;
            const std::size_t bw = static_cast<std::size_t>(l.bw);
            const double inv_m = l.inv_m;
            float* const out = sp.root_boxes.data() + at;
            if (small_blocks) {
                for (std::size_t x = 0; x < width; ++x)
                    qs[x] = static_cast<std::int32_t>(q1[x + bw] - q1[x] - q0[x + bw] + q0[x]);
            } else {
                for (std::size_t x = 0; x < width; ++x)
                    qs[x] = static_cast<double>(q1[x + bw] - q1[x] - q0[x + bw] + q0[x]);
            }
            for (std::size_t x = 0; x < width; ++x) {
                const double q = qs[x];
                const double v0 = m0[x], v1 = m1[x], v2 = m2[x];
                const double b = std::max(q - (v0 * v0 + v1 * v1 + v2 * v2) * inv_m, 0.0) + kWiden * q;
                out[x] = static_cast<float>(root_above(b));
            }
        }
    }

    // For a row's open runs of eight placements, two runs at a time where
    // either is open: the sum over j of `factors[j]` times the row of values
    // at `rows[j]`, the sums of the sixteen placements held in registers over
    // every j (the rows padded for the last two runs), so that each row and
    // factor is read once for all sixteen, written to `out`. The placements
    // of a run that is not open are left as they were.
    void open_products(const Lanes* factors, const float* const* rows, std::size_t count, std::size_t run_len,
                       float* out) const {
        constexpr std::size_t kRun = 2 * kLanes;
        for (std::size_t x = 0; x < run_len; x += 2 * kRun) {
            if (!open_chunks_[x / kRun] && !open_chunks_[x / kRun + 1]) continue;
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

    // The coarsest level over one row of placements: the template's part of
    // the bound (its linear part, in floats, a block and a channel at a time
    // across the row) against the window's terms,
    //
    //   lin + slack + n sqrt(A) sqrt(B) >= threshold sqrt(D_T) sqrt(D_I),
    //
    // (compared squared where the left-hand side is positive), every factor
    // widened by far more than its rounding. The survivors are added to
    // `out`.
    void first_level_row(const TemplateBlocks::Level& l, CutSums::Split& sp, int y, std::vector<Ranked>& out_rows) const {
        if (!sp.row_done[static_cast<std::size_t>(y)]) window_row(l, sp, y);
        const int pw = placements.width;
        const std::size_t row_len = static_cast<std::size_t>(pw);
        // Runs of eight placements, an even number of them.
        constexpr std::size_t kRun = 2 * kLanes;
        const std::size_t run_len = (row_len + 2 * kRun - 1) / (2 * kRun) * (2 * kRun);
        thread_local std::vector<float> lin_store;
        lin_store.resize(run_len);
        float* const flin = lin_store.data();
        const std::size_t terms_here = 3 * l.offsets.size();
        thread_local std::vector<const float*> rows;
        rows.resize(terms_here);
        for (std::size_t k = 0; k < l.offsets.size(); ++k) {
            const cv::Point o = l.offsets[k];
            const std::size_t at = static_cast<std::size_t>(y + o.y) * sp.map_stride + static_cast<std::size_t>(o.x);
            for (std::size_t c = 0; c < 3; ++c) rows[3 * k + c] = sp.maps[c].data() + at;
        }
        // First a bound of the template's alone, without its block sums: the
        // part of X its block means carry is at most (Cauchy-Schwarz again)
        // n sqrt(between_T * between_I), the energies between the block
        // means, so that
        //
        //   X <= n (sqrt(between_T) sqrt(between_I) + sqrt(A) sqrt(B)).
        //
        // Only where that reaches the threshold is the linear part made,
        // sixteen placements at a time.
        const std::size_t at_row = static_cast<std::size_t>(y) * row_len;
        const double n = static_cast<double>(terms.area);
        const double need2 = need_squared();
        const double spread = n * std::sqrt(l.a) * (1 + kWiden) * (1 + kWiden);
        const double carried = n * std::sqrt(l.between) * (1 + kWiden) * (1 + kWiden);
        thread_local std::vector<char> open_store;
        {
            const double* root_b = sp.root_b.data() + at_row;
            const double* d_window = sp.d_window.data() + at_row;
            const double* root_between = sp.root_between.data() + at_row;
            open_store.assign(run_len / kRun, 0);
            bool any = false;
            // Whole runs, without branches (the last run reads on into the
            // next row, or the padding: finite values, which at worst open
            // a run to no survivor).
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
                const Pair zero{0, 0}, c2{carried, carried}, s2{spread, spread}, n2{need2, need2};
                PairMask mask{0, 0};
                for (std::size_t x = x0; x < x0 + kRun; x += 2) {
                    const Pair d = load(d_window + x);
                    const Pair u = c2 * load(root_between + x) + s2 * load(root_b + x);
                    mask |= (d > zero) & (u * u >= n2 * d);
                }
                const bool open = (mask[0] | mask[1]) != 0;
#else
                bool open = false;
                for (std::size_t x = x0; x < x0 + kRun; ++x) {
                    const double u = carried * root_between[x] + spread * root_b[x];
                    open |= (d_window[x] > 0) & (u * u >= need2 * d_window[x]);
                }
#endif
                open_store[x0 / kRun] = open;
                any |= open;
            }
            if (!any) return;
            open_chunks_ = open_store.data();
        }
        // Where the coarsest level is bounded block by block itself: each
        // open run's sum of sqrt(A_k) sqrt(B_k(p)) over the blocks, in
        // floats, sixteen placements at a time as the linear part (every
        // term at least 0: the sum of K products is within (2K + 4) * 2^-24
        // of its value, which `block_scale` covers).
        const bool by_blocks = blocks_in_first_level();
        thread_local std::vector<float> residual_store;
        const float* fres = nullptr;
        if (by_blocks) {
            root_box_rows(l, sp, y);
            residual_store.resize(run_len);
            float* const out = residual_store.data();
            const std::size_t blocks_here = l.offsets.size();
            thread_local std::vector<const float*> roots;
            thread_local std::vector<Lanes> root_a;
            roots.resize(blocks_here);
            root_a.resize(blocks_here);
            for (std::size_t k = 0; k < blocks_here; ++k) {
                const cv::Point o = l.offsets[k];
                roots[k] = sp.root_boxes.data() + static_cast<std::size_t>(y + o.y) * sp.map_stride +
                           static_cast<std::size_t>(o.x);
                root_a[k] = broadcast(l.root_a_float[k]);
            }
            open_products(root_a.data(), roots.data(), blocks_here, run_len, out);
            fres = out;
        }
        const double block_scale = n * (1 + (2.0 * static_cast<double>(l.offsets.size()) + 4) * 0x1p-24) *
                                   (1 + kWiden) * (1 + kWiden);
        if (by_blocks) {
            // The bound of the template's alone again, with the part outside
            // the block means bounded block by block: runs it rules out need
            // no linear part.
            const double* d_window = sp.d_window.data() + at_row;
            const double* root_between = sp.root_between.data() + at_row;
            bool any = false;
            for (std::size_t x0 = 0; x0 < row_len; x0 += kRun) {
                if (!open_store[x0 / kRun]) continue;
                bool open = false;
                for (std::size_t x = x0; x < x0 + kRun; ++x) {
                    const double u = carried * root_between[x] + block_scale * static_cast<double>(fres[x]);
                    open |= (d_window[x] > 0) & (u * u >= need2 * d_window[x]);
                }
                open_store[x0 / kRun] = open;
                any |= open;
            }
            if (!any) return;
        }
        // The linear part over the open runs.
        thread_local std::vector<Lanes> g;
        g.resize(terms_here);
        for (std::size_t j = 0; j < terms_here; ++j) g[j] = broadcast(l.g_float[j]);
        open_products(g.data(), rows.data(), terms_here, run_len, flin);
        const double* root_b = sp.root_b.data() + at_row;
        const double* d_window = sp.d_window.data() + at_row;
        const double* ws[3] = {sp.window[0].data() + at_row, sp.window[1].data() + at_row, sp.window[2].data() + at_row};
        const bool rim = l.inv_m_rim > 0;
        const double slack = l.float_slack + l.slack;
        const double g_rim[3] = {l.g_rim[0], l.g_rim[1], l.g_rim[2]};
        thread_local std::vector<double> ub_store, lin_kept;
        ub_store.resize(row_len);
        lin_kept.resize(row_len);
        double* const ub = ub_store.data();
        double* const lx = lin_kept.data();
        for (int x = 0; x < pw; ++x) {
            if (!open_chunks_[static_cast<std::size_t>(x) / kRun]) {
                ub[x] = -1;
                continue;
            }
            double l_x = static_cast<double>(flin[x]) + slack;
            if (rim) l_x += g_rim[0] * ws[0][x] + g_rim[1] * ws[1][x] + g_rim[2] * ws[2][x];
            double u = l_x + spread * root_b[x];
            if (by_blocks) u = std::min(u, l_x + block_scale * static_cast<double>(fres[x]));
            lx[x] = l_x;
            ub[x] = (u > 0 && d_window[x] > 0 && u * u >= need2 * d_window[x]) ? u : -1;
        }
        for (int x = 0; x < pw; ++x) {
            if (ub[x] < 0) continue;
            out_rows.push_back({ub[x] / std::sqrt(d_templ * d_window[x]), cv::Point(x, y), lx[x]});
        }
    }

    // The coarsest level over every placement. A sample of every eighth row
    // comes first; when the survivors it foretells, with the placements it
    // has yet to bound, are `too_dear`, the run stops there with `gave_up`
    // set and no survivors.
    std::vector<Ranked> first_level(const std::function<bool(double, double)>& too_dear, bool& gave_up) const {
        gave_up = false;
        const TemplateBlocks::Level& l = blocks.levels_.front();
        std::vector<Ranked> survivors;
        if (!in_floats()) {
            // Sums past a float's whole numbers (templates of more than
            // 65,000 pixels): the same bound in doubles, placement by
            // placement.
            for (int y = 0; y < placements.height; ++y)
                for (int x = 0; x < placements.width; ++x) {
                    const double r = bound(l, {x, y});
                    if (r >= 0) survivors.push_back({r, {x, y}});
                }
            return survivors;
        }
        CutSums::Split& sp = split(l);
        build_maps(l, sp);
        if (!sp.rows_made) {
            sp.rows_made = true;
            const std::size_t count = static_cast<std::size_t>(placements.area());
            sp.row_done.assign(static_cast<std::size_t>(placements.height), 0);
            // Padded for the last row's last run.
            sp.root_b.resize(count + 2 * kLanes);
            sp.d_window.resize(count + 2 * kLanes);
            sp.root_between.resize(count + 2 * kLanes);
            for (auto& w : sp.window) w.resize(count);
        }
        constexpr int kSampleStep = 8;
        const bool sample = placements.height >= 2 * kSampleStep;
        if (sample) {
            int rows = 0;
            for (int y = 0; y < placements.height; y += kSampleStep, ++rows) first_level_row(l, sp, y, survivors);
            const double foretold = static_cast<double>(survivors.size()) * placements.height / rows;
            const double rest = static_cast<double>(placements.height - rows) * placements.width;
            if (too_dear(foretold, rest)) {
                gave_up = true;
                return {};
            }
        }
        for (int y = 0; y < placements.height; ++y)
            if (!sample || y % kSampleStep != 0) first_level_row(l, sp, y, survivors);
        return survivors;
    }

    // The coarsest level's survivors bounded again, Cauchy-Schwarz taken
    // block by block (and over the rim) rather than once over all of them:
    //
    //   X <= sum_{c,k} g_ck s_ck(p) + n * sum_k sqrt(A_k * B_k(p)),
    //
    // never above the bound that let them through, and far below it where
    // the window's energy lies in a few blocks (a window half over a mark).
    // The window's roots are made at a placement's first survival of this
    // split on this cut, for every template of the split; each is widened
    // by far more than its rounding (its sums exact, as in B). Taken here
    // where the blocks leave a rim; where they tile the template, the
    // coarsest level takes the same bound itself (root_box_rows).
    std::vector<Ranked> refine(const TemplateBlocks::Level& l, const std::vector<Ranked>& survivors) const {
        CutSums::Split& sp = split(l);
        const std::size_t regions = l.root_a_blocks.size();
        const std::size_t blocks_here = l.offsets.size();
        if (!sp.blocks_made) {
            sp.blocks_made = true;
            sp.block_slot.assign(static_cast<std::size_t>(placements.area()), -1);
            sp.root_b_blocks.clear();
        }
        const double n = static_cast<double>(terms.area);
        const double need2 = need_squared();
        std::vector<Ranked> kept;
        for (const Ranked& r : survivors) {
            const std::size_t index = static_cast<std::size_t>(r.at.y) * static_cast<std::size_t>(placements.width) +
                                      static_cast<std::size_t>(r.at.x);
            if (sp.block_slot[index] < 0) {
                sp.block_slot[index] = static_cast<std::int32_t>(sp.root_b_blocks.size() / regions);
                // The blocks' channel sums from the level's maps (exact as
                // floats), their squares' from the integral image; B of each
                // block first, then the roots in a loop of their own (which
                // the compiler vectorises).
                std::int64_t rest[3], rest_q;
                d_window(r.at, rest, rest_q);
                thread_local std::vector<double> b_store, q_store;
                b_store.resize(regions);
                q_store.resize(regions);
                for (std::size_t k = 0; k < blocks_here; ++k) {
                    const cv::Point o = r.at + l.offsets[k];
                    const std::size_t at = static_cast<std::size_t>(o.y) * sp.map_stride + static_cast<std::size_t>(o.x);
                    const std::int64_t q = image.sqsum(o.x, o.y, l.bw, l.bh);
                    double b = static_cast<double>(q);
                    for (std::size_t c = 0; c < 3; ++c) {
                        const double v = sp.maps[c][at];
                        rest[c] -= static_cast<std::int64_t>(v);
                        b -= v * v * l.inv_m;
                    }
                    rest_q -= q;
                    b_store[k] = b;
                    q_store[k] = static_cast<double>(q);
                }
                if (regions > blocks_here) {
                    double b = static_cast<double>(rest_q);
                    for (int c = 0; c < 3; ++c)
                        b -= static_cast<double>(rest[c]) * static_cast<double>(rest[c]) * l.inv_m_rim;
                    b_store[blocks_here] = b;
                    q_store[blocks_here] = static_cast<double>(rest_q);
                }
                const std::size_t from = sp.root_b_blocks.size();
                sp.root_b_blocks.resize(from + regions);
                double* const out = sp.root_b_blocks.data() + from;
                for (std::size_t k = 0; k < regions; ++k)
                    out[k] = root_above(std::max(b_store[k], 0.0) + kWiden * q_store[k]);
            }
            const double* root_b = sp.root_b_blocks.data() + static_cast<std::size_t>(sp.block_slot[index]) * regions;
            double residual = 0;
            for (std::size_t k = 0; k < regions; ++k) residual += l.root_a_blocks[k] * root_b[k];
            const double u = r.lin + n * residual * (1 + kWiden) * (1 + kWiden);
            const double d = sp.d_window[index];
            if (u > 0 && d > 0 && u * u >= need2 * d) kept.push_back({u / std::sqrt(d_templ * d), r.at, r.lin});
        }
        return kept;
    }

    // Exact checks of the ranked placements, the most promising first.
    bool check_all(std::vector<Ranked>& ranked) {
        std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) { return a.ratio > b.ratio; });
        out.survivors = ranked.size();
        for (const Ranked& r : ranked)
            if (exact(r.at)) return true;
        return false;
    }

    // The transforms' numerators in the bound's place: a placement whose
    // numerator, taken up by the transforms' whole rounding bound, stays
    // below threshold * sqrt(D_T * D_I) cannot reach it; the others are
    // decided exactly. The comparison is made a row at a time, squared (both
    // sides positive), the window's sums read from the integral images as
    // doubles (whole numbers below 2^53: D_I exact) and the right-hand side
    // widened by far more than the doubles' rounding. The decision is thus
    // exact so long as the numerators lie within `error` of X / n (see
    // correlation_error for why they do).
    bool fallback(const Numerators& nm) {
        out.path = DecisionPath::fallback;
        std::vector<Ranked> candidates;
        const double n = static_cast<double>(terms.area);
        const int pw = placements.width;
        const cv::Size tsize = blocks.picture_.size();
        const std::size_t stride = static_cast<std::size_t>(image.stride_);
        const double t2 = threshold * threshold * d_templ * (1 - kWiden) * (1 - kWiden);
        thread_local std::vector<double> d_store;
        d_store.resize(static_cast<std::size_t>(pw));
        double* const d_row = d_store.data();
        for (int y = 0; y < placements.height; ++y) {
            const std::int32_t* c0[3];
            const std::int32_t* c1[3];
            for (std::size_t c = 0; c < 3; ++c) {
                c0[c] = image.channels_[c].data() + static_cast<std::size_t>(y) * stride;
                c1[c] = c0[c] + static_cast<std::size_t>(tsize.height) * stride;
            }
            const std::int64_t* q0 = image.squares_.data() + static_cast<std::size_t>(y) * stride;
            const std::int64_t* q1 = q0 + static_cast<std::size_t>(tsize.height) * stride;
            const int w = tsize.width;
            for (int x = 0; x < pw; ++x) {
                const double s0 = c1[0][x + w] - c1[0][x] - c0[0][x + w] + c0[0][x];
                const double s1 = c1[1][x + w] - c1[1][x] - c0[1][x + w] + c0[1][x];
                const double s2 = c1[2][x + w] - c1[2][x] - c0[2][x + w] + c0[2][x];
                const double q = static_cast<double>(q1[x + w] - q1[x] - q0[x + w] + q0[x]);
                d_row[x] = n * q - (s0 * s0 + s1 * s1 + s2 * s2);
            }
            const float* row = nm.num->ptr<float>(y);
            for (int x = 0; x < pw; ++x) {
                const double d_i = d_row[x];
                if (d_i <= 0) continue;  // a flat window scores 0
                const double high = (static_cast<double>(row[x]) + nm.error) * n;
                if (high > 0 && high * high >= t2 * d_i)
                    candidates.push_back({high / std::sqrt(d_templ * d_i), {x, y}});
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
                       false,
                       nullptr};
    run.out.score = -std::numeric_limits<double>::infinity();
    if (blocks.terms().spread == 0) {
        run.out.path = DecisionPath::flat;
        return run.out;
    }
    const cv::Rect all(cv::Point(), run.placements);
    if (limits.use_witnesses) {
        // The finest bound first: a witness it rules out is not checked.
        const std::size_t finest = blocks.levels() - 1;
        for (std::size_t i = 0; i < witnesses.size(); ++i) {
            const cv::Point w = witnesses[i];
            const bool sure = i < limits.sure_witnesses;
            if (all.contains(w) && (sure || t.num <= 0 || run.bound(run.level(finest), w) >= 0) && run.exact(w)) {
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
    run.make_sums();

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

    // Before a stage over many survivors: a sample of every eighth foretells
    // how many the stage leaves to the one after it, and the transforms take
    // over (true) when the two together would cost more. What the stage made
    // of the sample's placements is kept for the rest.
    const auto sample_says_fall_back = [&](const std::vector<Ranked>& survivors, const auto& stage, double stage_cost,
                                           double after_cost) {
        constexpr std::size_t kSampleStep = 8;
        if (!numerators || limits.transform_work <= 0 || survivors.size() < 8 * kSampleStep) return false;
        std::vector<Ranked> sample;
        for (std::size_t i = 0; i < survivors.size(); i += kSampleStep) sample.push_back(survivors[i]);
        const double kept = static_cast<double>(stage(sample).size()) * kSampleStep;
        return static_cast<double>(survivors.size()) * stage_cost + kept * after_cost >
                   limits.fallback_factor * limits.transform_work &&
               fall_back();
    };

    // The coarsest level's survivors go on to the next level (or to exact
    // checks): a sample of its rows foretells their number, and the
    // transforms take over at once when they and the rest of the level would
    // cost more, before the rest of the level is paid for.
    const double next_cost = blocks.levels() > 1 ? run.level(1).cost : exact_work(blocks.terms());
    const auto foretold_too_dear = [&](double foretold, double rest) {
        return numerators && limits.transform_work > 0 &&
               foretold * next_cost + rest * run.level(0).cost > limits.fallback_factor * limits.transform_work;
    };
    bool gave_up = false;
    std::vector<Ranked> survivors = run.first_level(foretold_too_dear, gave_up);
    if (gave_up) {
        if (fall_back()) return run.out;
        survivors = run.first_level([](double, double) { return false; }, gave_up);
    }
    run.out.first_survivors = survivors.size();
    if (survivors.empty()) return run.out;
    if (!run.have_exact) run.out.at = std::max_element(survivors.begin(), survivors.end(), [](auto& a, auto& b) {
                                          return a.ratio < b.ratio;
                                      })->at;
    if (run.in_floats() && !run.blocks_in_first_level()) {
        // Too many for the next level: the transforms, as below, without
        // the bound block by block first.
        if (too_dear(survivors.size(), next_cost) && fall_back()) return run.out;
        const auto& first = run.level(0);
        const auto refine = [&](const std::vector<Ranked>& some) { return run.refine(first, some); };
        // A block's part, a placement's first time: its sums read, B and a root.
        const double block_cost = 6.0 * static_cast<double>(first.root_a_blocks.size()) + kPlacementOverhead;
        if (sample_says_fall_back(survivors, refine, block_cost, next_cost)) return run.out;
        survivors = refine(survivors);
    }
    run.out.block_survivors = survivors.size();
    if (survivors.empty()) return run.out;
    for (std::size_t level = 1; level < blocks.levels(); ++level) {
        const auto& l = run.level(level);
        if (too_dear(survivors.size(), l.cost) && fall_back()) return run.out;
        const auto filter = [&](const std::vector<Ranked>& some) { return run.filter(l, some); };
        const double next = level + 1 < blocks.levels() ? run.level(level + 1).cost : exact_work(blocks.terms());
        if (sample_says_fall_back(survivors, filter, l.cost, next)) return run.out;
        survivors = filter(survivors);
        if (survivors.empty()) return run.out;
    }
    if (too_dear(survivors.size(), exact_work(blocks.terms())) && fall_back()) return run.out;
    run.check_all(survivors);
    return run.out;
}

}  // namespace wendrel
