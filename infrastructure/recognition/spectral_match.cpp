#include "infrastructure/recognition/spectral_match.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace wendrel {

namespace {

// The largest transform we make: 2 MiB a colour plane (1024x512, 720x720),
// which holds any region drawn around a mark, however generously. A larger
// cut (a whole frame) is left to cv::matchTemplate, which splits it.
constexpr int kMaxTransformArea = 1 << 19;

// The largest template whose window sums stay exact in 64-bit integers:
// area * (sum of squares) <= 3 * 255^2 * area^2 must fit.
constexpr std::int64_t kMaxExactArea = 6'000'000;

// A cut is transformed whole: its correlation with a template needs no more
// room, since every placement that is scored lies inside the cut.
cv::Size dft_size(cv::Size cut) {
    return {std::max(cv::getOptimalDFTSize(cut.width), 2), std::max(cv::getOptimalDFTSize(cut.height), 2)};
}

// A buffer of the calling thread, grown as needed and kept, so that scoring
// allocates nothing once the largest size has been seen.
template <class T>
T* scratch(std::vector<T>& store, std::size_t n) {
    if (store.size() < n) store.resize(n);
    return store.data();
}

cv::Mat scratch_plane(std::vector<float>& store, cv::Size size) {
    return cv::Mat(size, CV_32F, scratch(store, static_cast<std::size_t>(size.area())));
}

// Channel k of an 8-bit BGR picture less `offset`, as floats in the top left
// corner of an otherwise zero plane, transformed forward.
void transform_plane(const cv::Mat& picture, int k, double offset, cv::Size dft, cv::Mat& plane) {
    plane.create(dft, CV_32F);
    for (int y = 0; y < plane.rows; ++y) {
        float* out = plane.ptr<float>(y);
        int x = 0;
        if (y < picture.rows) {
            const unsigned char* in = picture.ptr<unsigned char>(y) + k;
            for (; x < picture.cols; ++x) out[x] = static_cast<float>(in[3 * x] - offset);
        }
        std::fill(out + x, out + plane.cols, 0.f);
    }
    cv::dft(plane, plane, 0, picture.rows);
}

void require_bgr(const cv::Mat& picture, const char* what) {
    if (picture.type() != CV_8UC3 || picture.empty())
        throw std::logic_error(std::string(what) + " must be a non-empty 8-bit BGR picture");
}

// The scores of every placement from their numerators (`num`, CV_32F, at least
// the scores' size): the window sums run over the cut, a row of column sums
// moved down one row at a time and slid across it, in integers.
void normalise(const cv::Mat& cut, cv::Size templ, const PictureSums& templ_sums, const cv::Mat& num,
               cv::Mat& scores) {
    const cv::Size corr(cut.cols - templ.width + 1, cut.rows - templ.height + 1);
    scores.create(corr, CV_32F);
    const std::int64_t d_templ = templ_sums.spread();
    if (d_templ == 0) {
        // A template of one colour correlates with nothing: OpenCV's rule.
        scores.setTo(cv::Scalar::all(1));
        return;
    }
    const std::int64_t area = templ_sums.area;
    // score = num / (sqrt(D_I) * sqrt(D_T) / area)
    const double scale = static_cast<double>(area) / std::sqrt(static_cast<double>(d_templ));

    // Per column of the cut: the sums of the window's rows for each channel
    // and of all squares; a column holds at most 4320 rows of 3 * 255^2.
    thread_local std::vector<std::int32_t> store;
    std::int32_t* cols = scratch(store, 4 * static_cast<std::size_t>(cut.cols));
    std::fill(cols, cols + 4 * cut.cols, 0);
    const auto add_row = [&](int y, int sign) {
        const unsigned char* p = cut.ptr<unsigned char>(y);
        for (int x = 0; x < cut.cols; ++x, p += 3) {
            std::int32_t* c = cols + 4 * x;
            const std::int32_t b = p[0], g = p[1], r = p[2];
            c[0] += sign * b;
            c[1] += sign * g;
            c[2] += sign * r;
            c[3] += sign * (b * b + g * g + r * r);
        }
    };
    for (int y = 0; y < templ.height; ++y) add_row(y, 1);

    // One row of the windows' D_I (their spreads: area * squared deviations,
    // whole numbers held exactly up to 2^24 and to float precision beyond)
    // at a time.
    thread_local std::vector<float> d_window_store;
    cv::Mat d_window(1, corr.width, CV_32F, scratch(d_window_store, static_cast<std::size_t>(corr.width)));
    float* dw = d_window.ptr<float>(0);
    for (int i = 0; i < corr.height; ++i) {
        if (i > 0) {
            add_row(i - 1, -1);
            add_row(i + templ.height - 1, 1);
        }
        std::int64_t s0 = 0, s1 = 0, s2 = 0, q = 0;
        for (int x = 0; x < templ.width; ++x) {
            const std::int32_t* c = cols + 4 * x;
            s0 += c[0];
            s1 += c[1];
            s2 += c[2];
            q += c[3];
        }
        for (int j = 0; j < corr.width; ++j) {
            if (j > 0) {
                const std::int32_t* gone = cols + 4 * (j - 1);
                const std::int32_t* come = cols + 4 * (j + templ.width - 1);
                s0 += come[0] - gone[0];
                s1 += come[1] - gone[1];
                s2 += come[2] - gone[2];
                q += come[3] - gone[3];
            }
            dw[j] = static_cast<float>(area * q - (s0 * s0 + s1 * s1 + s2 * s2));
        }
        // The quotients for the whole row at once, then TM_CCOEFF_NORMED's
        // rules: a window of one colour scores 0, a quotient beyond 1 by
        // rounding only is 1.
        cv::Mat out = scores.row(i);
        cv::sqrt(d_window, out);
        cv::divide(num.row(i).colRange(0, corr.width), out, out, scale);
        float* r = out.ptr<float>(0);
        for (int j = 0; j < corr.width; ++j) {
            if (dw[j] == 0) {
                r[j] = 0;
            } else if (!(std::fabs(r[j]) < 1)) {
                r[j] = std::fabs(r[j]) < 1.125f ? std::copysign(1.f, r[j]) : 0.f;
            }
        }
    }
}

}  // namespace

bool spectral_fits(cv::Size cut, cv::Size templ) {
    if (templ.empty() || cut.width < templ.width || cut.height < templ.height) return false;
    return dft_size(cut).area() <= kMaxTransformArea;
}

bool direct_is_cheaper(cv::Size cut, cv::Size templ) {
    const cv::Size corr(cut.width - templ.width + 1, cut.height - templ.height + 1);
    // Three multiply-adds a template pixel and placement, against four
    // transforms of the cut's size (three forward, one back).
    const double direct = 3.0 * corr.area() * templ.area();
    const double n = dft_size(cut).area();
    return direct < 4.0 * n * std::log2(n);
}

std::int64_t PictureSums::spread() const {
    return area * sqsum - (sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
}

PictureSums picture_sums(const cv::Mat& picture) {
    require_bgr(picture, "a picture to sum");
    PictureSums s;
    s.area = static_cast<std::int64_t>(picture.rows) * picture.cols;
    if (s.area > kMaxExactArea) throw std::logic_error("a picture too large for exact sums");
    for (int y = 0; y < picture.rows; ++y) {
        const unsigned char* p = picture.ptr<unsigned char>(y);
        std::int64_t row_sq = 0;
        for (int x = 0; x < picture.cols; ++x, p += 3) {
            s.sum[0] += p[0];
            s.sum[1] += p[1];
            s.sum[2] += p[2];
            row_sq += p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
        }
        s.sqsum += row_sq;
    }
    return s;
}

void CutSpectra::assign(const cv::Mat& cut) {
    require_bgr(cut, "a cut");
    if (dft_size(cut.size()).area() > kMaxTransformArea)
        throw std::logic_error("a cut too large for one transform");
    pixels_ = cut;
    dft_ = dft_size(cut.size());
    // Centred by whole numbers near the channel means, which the float
    // planes hold exactly; a constant offset changes no correlation with a
    // template of mean zero.
    const cv::Scalar total = cv::sum(cut);
    const double area = static_cast<double>(cut.rows) * cut.cols;
    // The centred planes' energy, for the bound on the transforms' rounding:
    // sum (p - o)^2 = sum p^2 - 2 o sum p + area o^2, whole numbers far
    // below 2^53.
    energy_ = cv::norm(cut, cv::NORM_L2SQR);
    for (int k = 0; k < 3; ++k) {
        const double o = std::round(total[k] / area);
        offsets_[static_cast<std::size_t>(k)] = o;
        energy_ -= 2 * o * total[k] - area * o * o;
        transform_plane(cut, k, o, dft_, planes_[static_cast<std::size_t>(k)]);
    }
}

cv::Size CutSpectra::transform_size_for(cv::Size cut) { return dft_size(cut); }

std::size_t CutSpectra::bytes() const { return 3 * static_cast<std::size_t>(dft_.area()) * sizeof(float); }

TemplateSpectra::TemplateSpectra(const cv::Mat& templ, const CutSpectra& cut) : templ_(templ.size()), dft_(cut.dft_) {
    require_bgr(templ, "a template");
    if (cut.pixels_.empty() || !spectral_fits(cut.cut_size(), templ.size()))
        throw std::logic_error("template spectra for a cut that cannot hold the template");
    sums_ = picture_sums(templ);
    for (std::size_t k = 0; k < 3; ++k) {
        const double mean = static_cast<double>(sums_.sum[k]) / static_cast<double>(sums_.area);
        transform_plane(templ, static_cast<int>(k), mean, dft_, planes_[k]);
    }
}

std::size_t TemplateSpectra::bytes() const { return 3 * static_cast<std::size_t>(dft_.area()) * sizeof(float); }

namespace {

void check_pair(cv::Size cut_size, cv::Size cut_dft, cv::Size templ_size, cv::Size templ_dft) {
    if (cut_size.empty() || cut_dft != templ_dft || cut_size.width < templ_size.width ||
        cut_size.height < templ_size.height)
        throw std::logic_error("cut and template spectra made for cuts of different sizes");
}

}  // namespace

void correlation(const CutSpectra& cut, const TemplateSpectra& templ, cv::Mat& sum) {
    check_pair(cut.pixels_.size(), cut.dft_, templ.templ_, templ.dft_);
    // The correlation of the three colour planes, summed as spectra and
    // transformed back once, only as far down as there are placements.
    thread_local std::vector<float> part_store;
    cv::Mat part = scratch_plane(part_store, cut.dft_);
    sum.create(cut.dft_, CV_32F);
    cv::mulSpectrums(cut.planes_[0], templ.planes_[0], sum, 0, true);
    for (std::size_t k = 1; k < 3; ++k) {
        cv::mulSpectrums(cut.planes_[k], templ.planes_[k], part, 0, true);
        sum += part;
    }
    const int rows = cut.cut_size().height - templ.templ_.height + 1;
    cv::dft(sum, sum, cv::DFT_INVERSE | cv::DFT_SCALE, rows);
}

double correlation_error(const CutSpectra& cut, const TemplateSpectra& templ) {
    check_pair(cut.pixels_.size(), cut.dft_, templ.templ_, templ.dft_);
    const double n = static_cast<double>(cut.dft_.area());
    const double templ_norm = std::sqrt(static_cast<double>(templ.sums_.spread()) / static_cast<double>(templ.sums_.area));
    // Three forward transforms, the products, their sum and the transform
    // back: each stage of each costs a relative 2^-24 of the norms at most,
    // the planes' rounding to floats included; the products' size grows
    // with the square root of the transform's size.
    //
    // Why this holds. A fast transform of N values made in stages of
    // butterflies, each rounded to a relative u = 2^-24 with twiddles good to
    // about u, errs by at most c * log2(N) * u of the exact result in the
    // 2-norm, c a small constant of the radix (under 6 for the radices 2 to
    // 5 such transforms use); the exact forward transform has the 2-norm
    // sqrt(N) * |I| of the centred plane I. The product with the template's
    // spectrum, whose values are at most |T|_1 <= sqrt(area) * |T| <=
    // sqrt(N) * |T| in size, carries that error over scaled by at most
    // sqrt(N) * |T|; the transform back (scaled by 1/N) adds its own
    // log2(N) stages over the same sizes and divides the 2-norm by sqrt(N);
    // and the largest error of a single numerator is at most the 2-norm of
    // all of them. Three planes and the products' own rounding bring the
    // total to under 4 * (log2(N) + 4) * 6 * u * sqrt(N) * |I| * |T|; the
    // bound below takes 16 where 6 would do. On the pictures that round worst the
    // numerators are seen within a hundred-thousandth of it (the tests of
    // these transforms keep four orders of magnitude of that room).
    const double stages = 4 * (std::log2(n) + 4);
    const double unit = std::ldexp(1.0, -24);
    // The template is centred by its mean rounded to a float: up to 2^-24 *
    // 255 a value, against window sums up to 255 a value of the cut.
    const double centring = unit * 256 * 256 * 3 * static_cast<double>(templ.sums_.area);
    // The norm of the cut's planes as they were transformed.
    return 16 * stages * unit * std::sqrt(n) * std::sqrt(cut.energy_) * templ_norm + centring;
}

void ccoeff_normed(const CutSpectra& cut, const TemplateSpectra& templ, cv::Mat& scores) {
    thread_local std::vector<float> sum_store;
    check_pair(cut.pixels_.size(), cut.dft_, templ.templ_, templ.dft_);
    cv::Mat sum = scratch_plane(sum_store, cut.dft_);
    correlation(cut, templ, sum);
    normalise(cut.pixels_, templ.templ_, templ.sums_, sum, scores);
}

void ccoeff_normed_direct(const cv::Mat& cut, const cv::Mat& templ, cv::Mat& scores) {
    require_bgr(cut, "a cut");
    if (cut.cols < templ.cols || cut.rows < templ.rows) throw std::logic_error("a cut smaller than its template");
    const PictureSums sums = picture_sums(templ);
    const cv::Size corr(cut.cols - templ.cols + 1, cut.rows - templ.rows + 1);
    thread_local std::vector<float> num_store;
    cv::Mat num = scratch_plane(num_store, corr);
    const int row_values = 3 * templ.cols;
    for (int i = 0; i < corr.height; ++i) {
        float* out = num.ptr<float>(i);
        for (int j = 0; j < corr.width; ++j) {
            // In integers: area * numerator = area * sum(I * T) - sum_k S_k * T_k.
            std::int64_t products = 0;
            std::array<std::int64_t, 3> s{};
            for (int ty = 0; ty < templ.rows; ++ty) {
                const unsigned char* a = cut.ptr<unsigned char>(i + ty) + 3 * j;
                const unsigned char* b = templ.ptr<unsigned char>(ty);
                for (int n = 0; n < row_values; n += 3) {
                    products += a[n] * b[n] + a[n + 1] * b[n + 1] + a[n + 2] * b[n + 2];
                    s[0] += a[n];
                    s[1] += a[n + 1];
                    s[2] += a[n + 2];
                }
            }
            const std::int64_t scaled =
                sums.area * products - (s[0] * sums.sum[0] + s[1] * sums.sum[1] + s[2] * sums.sum[2]);
            out[j] = static_cast<float>(static_cast<double>(scaled) / static_cast<double>(sums.area));
        }
    }
    normalise(cut, templ.size(), sums, num, scores);
}

}  // namespace wendrel
