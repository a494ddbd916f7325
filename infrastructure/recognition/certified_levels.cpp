#include "infrastructure/recognition/certified_levels.h"

#include "infrastructure/recognition/certified_box_sum.h"
#include "infrastructure/recognition/certified_cost_model.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace wendrel::certified {

namespace {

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
    explicit TemplateIntegral(const cv::Mat& templ) : size_(templ.size()), stride_(static_cast<std::size_t>(templ.cols) + 1) {
        for (auto& c : sums_) c.assign(stride_ * static_cast<std::size_t>(templ.rows + 1), 0);
        for (int y = 0; y < templ.rows; ++y) {
            const unsigned char* p = templ.ptr<unsigned char>(y);
            std::int64_t row[3] = {0, 0, 0};
            for (int x = 0; x < templ.cols; ++x, p += 3)
                for (std::size_t c = 0; c < 3; ++c) {
                    row[c] += p[c];
                    sums_[c][map_index(x + 1, y + 1, stride_)] = sums_[c][map_index(x + 1, y, stride_)] + row[c];
                }
        }
        for (int y = 0; y < templ.rows; ++y) {
            const unsigned char* p = templ.ptr<unsigned char>(y);
            for (int x = 0; x < 3 * templ.cols; ++x) squares_ += p[x] * p[x];
        }
        double energy = static_cast<double>(squares_);
        for (std::size_t c = 0; c < 3; ++c) {
            const double s = static_cast<double>(sum(c, 0, 0, size_.width, size_.height));
            energy -= s * s / static_cast<double>(size_.area());
        }
        energy_about_means_ = std::max(energy, 0.0);
    }
    cv::Size size() const { return size_; }
    std::int64_t sum(std::size_t c, int x, int y, int w, int h) const {
        return IntegralRows<std::int64_t>{sums_[c].data(), stride_}.box(x, y, w, h);
    }
    double squares() const { return static_cast<double>(squares_); }
    // The energy about the channel means (D_T / n; A of a single block).
    double energy_about_means() const { return energy_about_means_; }

private:
    cv::Size size_;
    std::size_t stride_;
    std::vector<std::int64_t> sums_[3];
    std::int64_t squares_ = 0;
    double energy_about_means_ = 0;
};

// The template's energy outside the means of a split into kx by ky blocks
// (and the rim they leave): A of the bound, unwidened.
double residual(const TemplateIntegral& integral, int kx, int ky) {
    const cv::Size size = integral.size();
    const int bw = size.width / kx, bh = size.height / ky;
    const double m = static_cast<double>(bw) * bh;
    const double m_rim = static_cast<double>(size.area()) - kx * ky * m;
    double a = integral.squares();
    for (std::size_t c = 0; c < 3; ++c) {
        double inside = 0;
        for (int j = 0; j < ky; ++j)
            for (int i = 0; i < kx; ++i) {
                const double b = static_cast<double>(integral.sum(c, i * bw, j * bh, bw, bh));
                inside += b;
                a -= b * b / m;
            }
        if (m_rim > 0) {
            const double r = static_cast<double>(integral.sum(c, 0, 0, size.width, size.height)) - inside;
            a -= r * r / m_rim;
        }
    }
    return a;
}

// Of the splits into between half and twice `count` blocks, none more than
// twice as wide as high or the other way, the one of the least residual
// energy; of those within a thousandth of the template's energy about its
// means of it, the one of the fewest blocks.
cv::Size least_residual_grid(const TemplateIntegral& integral, int count) {
    const cv::Size size = integral.size();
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
            options.push_back({{kx, ky}, residual(integral, kx, ky)});
        }
    if (options.empty()) {
        // A template too thin for square blocks: as many as it has pixels
        // across its short side allows.
        const int across = std::clamp(static_cast<int>(std::lround(std::sqrt(count * static_cast<double>(size.width) / size.height))), 1, size.width);
        return {across, std::clamp(count / across, 1, size.height)};
    }
    double least = options.front().a;
    for (const Option& o : options) least = std::min(least, o.a);
    const double near = least + 1e-3 * integral.energy_about_means();
    const Option* best = nullptr;
    for (const Option& o : options)
        if (o.a <= near && (!best || o.grid.area() < best->grid.area())) best = &o;
    return best->grid;
}

// The split of a level: the coarsest, over every placement, into blocks
// about as wide as they are high; a finer one, over survivors only, of the
// splits near the count, the one that leaves the template the least energy
// outside its block means (A), which the bound pays for at every placement
// (a template drawn in cells gets the split of its cells).
cv::Size level_grid(bool coarsest, const cv::Mat& templ, const TemplateIntegral& integral, int count) {
    if (!coarsest) return least_residual_grid(integral, count);
    const double across = std::sqrt(static_cast<double>(count) * templ.cols / templ.rows);
    const int kx = blocks_across(templ.cols, static_cast<int>(std::lround(across)));
    return {kx, blocks_across(templ.rows, static_cast<int>(std::lround(count / static_cast<double>(kx))))};
}

// The template's block sums of a level (3 a block), its blocks' sums of
// squares, and what the rim keeps of each.
struct BlockSums {
    std::vector<std::int64_t> sums;
    std::vector<std::int64_t> squares;
    std::int64_t rim[3] = {0, 0, 0};
    std::int64_t rim_squares = 0;
};

BlockSums block_sums(const cv::Mat& templ, const TemplateTerms& terms, BlockLevel& l) {
    const std::size_t blocks = static_cast<std::size_t>(l.kx * l.ky);
    BlockSums b{std::vector<std::int64_t>(3 * blocks, 0), std::vector<std::int64_t>(blocks, 0),
                {terms.sum[0], terms.sum[1], terms.sum[2]}, terms.sqsum};
    for (int j = 0; j < l.ky; ++j)
        for (int i = 0; i < l.kx; ++i) {
            l.offsets.emplace_back(i * l.bw, j * l.bh);
            const std::size_t k = static_cast<std::size_t>(j * l.kx + i);
            for (int y = 0; y < l.bh; ++y) {
                const unsigned char* p = templ.ptr<unsigned char>(j * l.bh + y) + 3 * i * l.bw;
                for (int x = 0; x < l.bw; ++x, p += 3)
                    for (int c = 0; c < 3; ++c) {
                        b.sums[3 * k + static_cast<std::size_t>(c)] += p[c];
                        b.squares[k] += p[c] * p[c];
                    }
            }
            for (int c = 0; c < 3; ++c) b.rim[c] -= b.sums[3 * k + static_cast<std::size_t>(c)];
            b.rim_squares -= b.squares[k];
        }
    return b;
}

// Each block's own part of A (and the rim's, last), as roots widened for the
// bound taken block by block; and as floats, taken up first by more than a
// float's rounding (2^-24).
void block_roots(const TemplateTerms& terms, const BlockSums& b, double m, double m_rim, BlockLevel& l) {
    const double widen_a = kWiden * static_cast<double>(terms.sqsum);
    for (std::size_t k = 0; k < b.squares.size(); ++k) {
        double a_k = static_cast<double>(b.squares[k]);
        for (std::size_t c = 0; c < 3; ++c) {
            const double s = static_cast<double>(b.sums[3 * k + c]);
            a_k -= s * s / m;
        }
        l.root_a_blocks.push_back(std::sqrt(std::max(a_k, 0.0) + widen_a) * (1 + kWiden));
    }
    if (m_rim > 0) {
        double a_rim = static_cast<double>(b.rim_squares);
        for (int c = 0; c < 3; ++c) a_rim -= static_cast<double>(b.rim[c]) * static_cast<double>(b.rim[c]) / m_rim;
        l.root_a_blocks.push_back(std::sqrt(std::max(a_rim, 0.0) + widen_a) * (1 + kWiden));
    }
    for (const double root : l.root_a_blocks) l.root_a_float.push_back(static_cast<float>(root * (1 + 0x1p-22)));
}

// The coefficients g, A, the energy between the block means, and the
// rounding of the linear part in doubles (`slack`) and in floats.
void coefficients(const TemplateTerms& terms, const BlockSums& b, double m, double m_rim, BlockLevel& l) {
    const double n = static_cast<double>(terms.area);
    double a = static_cast<double>(terms.sqsum);
    double g_abs = 0;
    for (int c = 0; c < 3; ++c) {
        if (m_rim > 0) {
            const double r = static_cast<double>(b.rim[c]);
            l.g_rim[c] = n * r / m_rim - static_cast<double>(terms.sum[c]);
            a -= r * r / m_rim;
            g_abs += std::fabs(l.g_rim[c]) * n * 255;
        }
    }
    l.g.resize(b.sums.size());
    for (std::size_t i = 0; i < b.sums.size(); ++i) {
        const double s = static_cast<double>(b.sums[i]);
        const double g = n * s / m - static_cast<double>(terms.sum[i % 3]);
        l.g[i] = g - l.g_rim[i % 3];
        a -= s * s / m;
        g_abs += std::fabs(l.g[i]) * m * 255;
    }
    l.a = std::max(a, 0.0) + kWiden * static_cast<double>(terms.sqsum);
    // The template's energy between its block means: its energy about the
    // channel means (D_T / n) less A, made as its own sum.
    double between = -static_cast<double>(terms.sum[0]) * static_cast<double>(terms.sum[0]) / n -
                     static_cast<double>(terms.sum[1]) * static_cast<double>(terms.sum[1]) / n -
                     static_cast<double>(terms.sum[2]) * static_cast<double>(terms.sum[2]) / n;
    for (const std::int64_t s : b.sums) between += static_cast<double>(s) * static_cast<double>(s) / m;
    if (m_rim > 0)
        for (int c = 0; c < 3; ++c) between += static_cast<double>(b.rim[c]) * static_cast<double>(b.rim[c]) / m_rim;
    l.between = std::max(between, 0.0) + kWiden * static_cast<double>(terms.sqsum);
    // In floats: each coefficient rounded (2^-24), each product and each of
    // the 3K additions too; 4 * (3K + 4) * 2^-24 covers them with room.
    const int blocks = l.kx * l.ky;
    l.g_float.assign(l.g.begin(), l.g.end());
    l.float_widen = 4.0 * (3.0 * blocks + 4) * std::ldexp(1.0, -24);
    double g_float_abs = 0;
    for (const float g : l.g_float) g_float_abs += std::fabs(static_cast<double>(g)) * m * 255;
    // The rounded coefficients against the exact ones, and the sums'
    // rounding, over the largest size the linear part can take.
    l.float_slack = l.float_widen * g_float_abs + 1;
    // The linear part in doubles: its products and sums (kWiden of their
    // size), and the rounding of g itself, each within 3 * 2^-52 of 255 n
    // over window sums that add up to at most 3 * 255 n (the rim's
    // coefficient meeting the window's whole sums too).
    const double most = 255 * n;
    l.slack = kWiden * g_abs + 0x1p-48 * 3 * most * most + 1;
}

}  // namespace

std::vector<BlockLevel> make_levels(const cv::Mat& templ, const TemplateTerms& terms, std::span<const int> counts) {
    const double n = static_cast<double>(terms.area);
    const double exact = CostModel::exact(terms);
    const TemplateIntegral integral(templ);
    std::vector<BlockLevel> levels;
    for (const int count : counts) {
        BlockLevel l;
        const cv::Size grid = level_grid(levels.empty(), templ, integral, count);
        l.kx = grid.width;
        l.ky = grid.height;
        const bool seen = std::any_of(levels.begin(), levels.end(),
                                      [&](const BlockLevel& before) { return before.kx == l.kx && before.ky == l.ky; });
        if (seen) continue;
        const int blocks = l.kx * l.ky;
        l.cost = CostModel::level(blocks);
        if (!levels.empty() && l.cost >= exact) break;  // no cheaper than deciding exactly
        l.bw = templ.cols / l.kx;
        l.bh = templ.rows / l.ky;
        const double m = static_cast<double>(l.bw) * l.bh;
        const double m_rim = n - blocks * m;
        l.inv_m = 1.0 / m;
        l.inv_m_rim = m_rim > 0 ? 1.0 / m_rim : 0;
        const BlockSums sums = block_sums(templ, terms, l);
        block_roots(terms, sums, m, m_rim, l);
        coefficients(terms, sums, m, m_rim, l);
        levels.push_back(std::move(l));
    }
    if (levels.empty()) throw std::logic_error("a template split into no blocks");
    return levels;
}

}  // namespace wendrel::certified
