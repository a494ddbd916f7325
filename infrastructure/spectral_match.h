#pragma once

// TM_CCOEFF_NORMED of an 8-bit BGR template over an 8-bit BGR cut, computed
// with the very steps OpenCV's matchTemplate takes (the same transform sizes,
// the same transforms, products and sums in the same order), so the scores
// are the same to the bit, but in parts that can be kept: the spectra of a
// template are made once for every cut size it is matched over, and those of
// a cut (with its running sums) once for every template size matched over it.
// Only for pairs that OpenCV handles in a single transform block, which is
// the rule for a region a few times larger than its template; other pairs are
// left to cv::matchTemplate. Pure functions: no file, no state.

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <array>
#include <cstddef>

namespace wendrel {

// Whether a template of size `templ` over a cut of size `cut` takes the
// spectral path: both 8-bit BGR (the caller's business), the cut at least as
// large in both directions, one transform block, and spectra of modest size.
bool spectral_fits(cv::Size cut, cv::Size templ);

// The transform size for such a pair.
cv::Size spectral_size(cv::Size cut, cv::Size templ);

// The three colour planes of a template transformed for cuts of one size,
// with the template's mean and standard deviation per channel.
struct TemplateSpectra {
    cv::Size templ;
    cv::Size dft;
    std::array<cv::Mat, 3> planes;  // CV_32F, packed complex
    cv::Scalar mean, sdv;
    std::size_t bytes() const { return 3 * static_cast<std::size_t>(dft.area()) * sizeof(float); }
};
TemplateSpectra template_spectra(const cv::Mat& templ, cv::Size cut);

// The three colour planes of a cut transformed for templates of one size,
// with the running sums of its pixels and of their squares.
struct CutSpectra {
    cv::Size cut;
    cv::Size dft;
    std::array<cv::Mat, 3> planes;  // CV_32F, packed complex
    cv::Mat sum, sqsum;             // CV_64FC3, (rows + 1) x (cols + 1)
};
CutSpectra cut_spectra(const cv::Mat& cut, cv::Size templ);

// The scores of every placement (CV_32F, (cut - templ + 1) in each
// direction), equal to those of cv::matchTemplate(cut, templ, TM_CCOEFF_NORMED).
cv::Mat ccoeff_normed(const CutSpectra& cut, const TemplateSpectra& templ);

}  // namespace wendrel
