/*
 * Scores a template over a cut by multiplying their spectra and normalising with running sums.
 * layout() settles the transform size, which both spectra makers use and ccoeff_normed() checks
 * again, since spectra of unlike size cannot be multiplied. Callers ask spectral_fits() first,
 * because the makers throw std::logic_error for a pair it rejects. The colour planes are
 * correlated one by one into the result, whose values are then replaced in place by the scores.
 */
#include "infrastructure/spectral_match.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>

namespace wendrel {

namespace {

// Block and transform sizes as matchTemplate chooses them.
struct Layout {
    cv::Size block;
    cv::Size dft;
};

// A template 100 wide over a cut 300 wide has 201 placements: the block is cut from 450 to 201 and
// the transform is 300 wide. A template 20 wide over a cut 1000 wide gets a block of 237 for 981
// placements, so one block is not enough.
Layout layout(cv::Size cut, cv::Size templ) {
    constexpr double kBlockScale = 4.5;
    constexpr int kMinBlockSize = 256;
    const cv::Size corr(cut.width - templ.width + 1, cut.height - templ.height + 1);
    Layout l;
    l.block.width = cvRound(templ.width * kBlockScale);
    l.block.width = std::max(l.block.width, kMinBlockSize - templ.width + 1);
    l.block.width = std::min(l.block.width, corr.width);
    l.block.height = cvRound(templ.height * kBlockScale);
    l.block.height = std::max(l.block.height, kMinBlockSize - templ.height + 1);
    l.block.height = std::min(l.block.height, corr.height);
    l.dft.width = std::max(cv::getOptimalDFTSize(l.block.width + templ.width - 1), 2);
    l.dft.height = cv::getOptimalDFTSize(l.block.height + templ.height - 1);
    // The transform size may have been rounded up, so the block grows into the spare room: block
    // 450 with template 100 needs 549, gets 576, and becomes 477.
    l.block.width = std::min(l.dft.width - templ.width + 1, corr.width);
    l.block.height = std::min(l.dft.height - templ.height + 1, corr.height);
    return l;
}

// Spectra beyond this many bytes per colour plane are not worth keeping.
constexpr std::size_t kMaxPlaneBytes = std::size_t{1} << 20;

// Channel k of an 8-bit BGR picture as floats in the top left corner of a
// zeroed plane of the transform size, transformed forward over its first
// `rows` rows (the rest are zero).
cv::Mat forward_plane(const cv::Mat& picture, int k, cv::Size dft) {
    cv::Mat plane(dft, CV_32F, cv::Scalar(0));
    cv::Mat channel;
    cv::extractChannel(picture, channel, k);
    channel.convertTo(plane(cv::Rect(0, 0, picture.cols, picture.rows)), CV_32F);
    cv::dft(plane, plane, 0, picture.rows);
    return plane;
}

}  // namespace

bool spectral_fits(cv::Size cut, cv::Size templ) {
    // Must come before layout(), which would otherwise work with a placement count of zero or
    // less.
    if (templ.empty() || cut.width < templ.width || cut.height < templ.height) return false;
    const Layout l = layout(cut, templ);
    const cv::Size corr(cut.width - templ.width + 1, cut.height - templ.height + 1);
    // The block equals the placement area only when one transform covers it all. The limit is
    // inclusive: a 512 x 512 plane of floats is exactly 1 MiB and passes.
    return l.block == corr && static_cast<std::size_t>(l.dft.area()) * sizeof(float) <= kMaxPlaneBytes;
}

cv::Size spectral_size(cv::Size cut, cv::Size templ) { return layout(cut, templ).dft; }

TemplateSpectra template_spectra(const cv::Mat& templ, cv::Size cut) {
    if (templ.type() != CV_8UC3 || !spectral_fits(cut, templ.size()))
        throw std::logic_error("template spectra for a pair that matchTemplate would not handle in one block");
    TemplateSpectra s;
    s.templ = templ.size();
    s.dft = layout(cut, templ.size()).dft;
    for (int k = 0; k < 3; ++k) s.planes[static_cast<std::size_t>(k)] = forward_plane(templ, k, s.dft);
    cv::meanStdDev(templ, s.mean, s.sdv);
    return s;
}

CutSpectra cut_spectra(const cv::Mat& cut, cv::Size templ) {
    if (cut.type() != CV_8UC3 || !spectral_fits(cut.size(), templ))
        throw std::logic_error("cut spectra for a pair that matchTemplate would not handle in one block");
    CutSpectra s;
    s.cut = cut.size();
    s.dft = layout(cut.size(), templ).dft;
    for (int k = 0; k < 3; ++k) s.planes[static_cast<std::size_t>(k)] = forward_plane(cut, k, s.dft);
    // Both sums have an extra zero row and column at the top left, so windows at the edge need no
    // special case.
    cv::integral(cut, s.sum, s.sqsum, CV_64F);
    return s;
}

cv::Mat ccoeff_normed(const CutSpectra& cut, const TemplateSpectra& templ) {
    // Equal sizes are not enough: they must also be the size this very pair would get.
    if (cut.dft != templ.dft || cut.dft != spectral_size(cut.cut, templ.templ))
        throw std::logic_error("cut and template spectra of different transform sizes");
    constexpr int cn = 3;
    const cv::Size t = templ.templ;
    cv::Mat result(cut.cut.height - t.height + 1, cut.cut.width - t.width + 1, CV_32F);

    // The cross-correlation, one colour plane after the other, summed in
    // that order.
    cv::Mat product(cut.dft, CV_32F);
    for (std::size_t k = 0; k < cn; ++k) {
        // The last argument conjugates the template's spectrum, which makes the product a
        // correlation instead of a convolution.
        cv::mulSpectrums(cut.planes[k], templ.planes[k], product, 0, true);
        // The placements lie in the first result.rows rows, so only those are asked of the inverse
        // transform.
        cv::dft(product, product, cv::DFT_INVERSE + cv::DFT_SCALE, result.rows);
        const cv::Mat part = product(cv::Rect(0, 0, result.cols, result.rows));
        if (k == 0) {
            part.convertTo(result, CV_32F);
        } else {
            cv::add(part, result, result);
        }
    }

    // Normalised by the window's and the template's deviation from their
    // means.
    const double inv_area = 1. / (static_cast<double>(t.height) * t.width);
    const cv::Scalar& mean = templ.mean;
    const cv::Scalar& sdv = templ.sdv;
    double templ_norm = sdv[0] * sdv[0] + sdv[1] * sdv[1] + sdv[2] * sdv[2] + sdv[3] * sdv[3];
    // A flat template has no deviation to divide by, so every placement scores 1.
    if (templ_norm < DBL_EPSILON) {
        result = cv::Scalar::all(1);
        return result;
    }
    templ_norm = std::sqrt(templ_norm);
    // Now the root of the template's summed squared deviations: variances adding up to 25 over 100
    // pixels give 5 * 10 = 50.
    templ_norm /= std::sqrt(inv_area);

    // p0 to p3 are the top left, top right, bottom left and bottom right corners of the first
    // window, q0 to q3 the same for the squares; p0 - p1 - p2 + p3 is a window's sum.
    const auto* p0 = reinterpret_cast<const double*>(cut.sum.data);
    const double* p1 = p0 + t.width * cn;
    const auto* p2 = reinterpret_cast<const double*>(cut.sum.data + t.height * cut.sum.step);
    const double* p3 = p2 + t.width * cn;
    const auto* q0 = reinterpret_cast<const double*>(cut.sqsum.data);
    const double* q1 = q0 + t.width * cn;
    const auto* q2 = reinterpret_cast<const double*>(cut.sqsum.data + t.height * cut.sqsum.step);
    const double* q3 = q2 + t.width * cn;
    const auto sum_step = static_cast<int>(cut.sum.step / sizeof(double));
    const auto sq_step = static_cast<int>(cut.sqsum.step / sizeof(double));

    for (int i = 0; i < result.rows; ++i) {
        float* row = result.ptr<float>(i);
        int idx = i * sum_step;
        int idx2 = i * sq_step;
        for (int j = 0; j < result.cols; ++j, idx += cn, idx2 += cn) {
            double num = row[j];
            double wnd_mean2 = 0, wnd_sum2 = 0;
            for (int k = 0; k < cn; ++k) {
                const double s = p0[idx + k] - p1[idx + k] - p2[idx + k] + p3[idx + k];
                wnd_mean2 += s * s;
                // Taking away window sum times template mean turns the raw correlation into a
                // covariance.
                num -= s * mean[k];
            }
            wnd_mean2 *= inv_area;
            for (int k = 0; k < cn; ++k) wnd_sum2 += q0[idx2 + k] - q1[idx2 + k] - q2[idx2 + k] + q3[idx2 + k];

            // Rounding can push the difference just below zero, and its root would then be NaN.
            const double diff2 = std::max(wnd_sum2 - wnd_mean2, 0.);
            // A window too flat to tell from rounding counts as flat.
            const double norm =
                diff2 <= std::min(0.5, 10 * FLT_EPSILON * wnd_sum2) ? 0 : std::sqrt(diff2) * templ_norm;
            // Rounding may lift a value slightly past the norm. With norm 80, 84 is held to 1,
            // while 90 reaches the 1.125 bound and scores 0; a flat window has norm 0 and also
            // ends at 0.
            if (std::fabs(num) < norm) {
                num /= norm;
            } else if (std::fabs(num) < norm * 1.125) {
                num = num > 0 ? 1 : -1;
            } else {
                num = 0;
            }
            row[j] = static_cast<float>(num);
        }
    }
    return result;
}

}  // namespace wendrel
