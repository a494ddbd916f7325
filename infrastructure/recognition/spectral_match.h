#pragma once

// TM_CCOEFF_NORMED of an 8-bit BGR template over an 8-bit BGR cut at least as
// large in both directions: the scores of cv::matchTemplate, computed our own
// way so that the costly parts can be kept and shared.
//
// The cross-correlation goes through one transform of the cut's whole size
// (chosen by us, not by OpenCV's block rules): the cut's three colour planes
// are transformed once and serve every template matched over it, a
// template's once for every transform size it meets; the three planes'
// products are summed in the frequency domain and transformed back once. Both
// pictures are centred before they are transformed (the cut by whole numbers,
// the template by its mean), which keeps the rounding of the correlation far
// below that of correlating raw pixel values. The window sums of the
// normalisation are exact: integers, run over only the windows the scores
// need. Tiny templates are correlated directly, in integers.
//
// Pure functions and values: no file, no cache.

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <array>
#include <cstddef>
#include <cstdint>

namespace wendrel {

// Whether a template of size `templ` over a cut of size `cut` is computed
// here: the cut at least as large in both directions and no larger than one
// transform of a sensible size. (Both 8-bit BGR: the caller's business.)
bool spectral_fits(cv::Size cut, cv::Size templ);

// Whether correlating such a pair directly costs less than through
// transforms (templates of a few pixels).
bool direct_is_cheaper(cv::Size cut, cv::Size templ);

// The exact sums of a template's pixels that its scores need.
struct PictureSums {
    std::int64_t area = 0;
    std::array<std::int64_t, 3> sum{};  // per channel
    std::int64_t sqsum = 0;             // of the squares, over all channels
    // The picture's spread, area * (sum of squared deviations from the
    // channel means) = area * sqsum - the squares of the channel sums (D_T of a template): zero
    // for a picture of one colour, whose correlation has no meaning.
    std::int64_t spread() const;
};
PictureSums picture_sums(const cv::Mat& picture);

class TemplateSpectra;

// A cut's colour planes, transformed. The buffers are kept when the value is
// made again from another cut of the same size.
class CutSpectra {
public:
    CutSpectra() = default;
    explicit CutSpectra(const cv::Mat& cut) { assign(cut); }
    // Transforms an 8-bit BGR cut of a size that spectral_fits; shares its
    // pixels (a view) for the window sums.
    void assign(const cv::Mat& cut);

    cv::Size cut_size() const { return pixels_.size(); }
    // The size of the transform a cut of that size is given.
    static cv::Size transform_size_for(cv::Size cut);
    cv::Size transform_size() const { return dft_; }
    std::size_t bytes() const;

private:
    friend class TemplateSpectra;
    friend void ccoeff_normed(const CutSpectra&, const TemplateSpectra&, cv::Mat&);
    friend void correlation(const CutSpectra&, const TemplateSpectra&, cv::Mat&);
    friend double correlation_error(const CutSpectra&, const TemplateSpectra&);
    cv::Mat pixels_;
    std::array<double, 3> offsets_{};  // taken off each channel before its transform
    double energy_ = 0;                 // the sum of squares of the planes so centred
    cv::Size dft_;
    std::array<cv::Mat, 3> planes_;  // CV_32F, packed complex
};

// A template's colour planes, transformed for the cuts of one size.
class TemplateSpectra {
public:
    // For cuts of `cut`'s size; the template (8-bit BGR) no larger than it.
    TemplateSpectra(const cv::Mat& templ, const CutSpectra& cut);

    cv::Size templ_size() const { return templ_; }
    cv::Size transform_size() const { return dft_; }
    std::size_t bytes() const;

private:
    friend void ccoeff_normed(const CutSpectra&, const TemplateSpectra&, cv::Mat&);
    friend void correlation(const CutSpectra&, const TemplateSpectra&, cv::Mat&);
    friend double correlation_error(const CutSpectra&, const TemplateSpectra&);
    cv::Size templ_;
    cv::Size dft_;
    PictureSums sums_;
    std::array<cv::Mat, 3> planes_;  // CV_32F, packed complex
};

// The scores of every placement of the template over the cut (CV_32F,
// (cut - templ + 1) in each direction): those of cv::matchTemplate(cut,
// templ, TM_CCOEFF_NORMED) within float rounding, the same flat-window and
// flat-template rules. Throws std::logic_error for spectra made for cuts of
// another size.
void ccoeff_normed(const CutSpectra& cut, const TemplateSpectra& templ, cv::Mat& scores);

// The numerators of those scores through the transforms: for each placement
// the sum over the window of (I - its mean) * (T - the template's mean), all
// channels together, as floats (CV_32F, the transform's size; only the
// placements' rows and columns are meaningful).
void correlation(const CutSpectra& cut, const TemplateSpectra& templ, cv::Mat& num);

// A bound on how far any of those numerators may lie from its exact value:
// the rounding of single-precision transforms of these sizes, taken with a
// wide margin over the worst case (the norms of both centred pictures times
// 2^-24 per transform stage and the square root of the transform's size;
// the argument is given where it is computed).
double correlation_error(const CutSpectra& cut, const TemplateSpectra& templ);

// The same scores computed directly, for any 8-bit BGR pair with the cut at
// least as large as the template.
void ccoeff_normed_direct(const cv::Mat& cut, const cv::Mat& templ, cv::Mat& scores);

}  // namespace wendrel
