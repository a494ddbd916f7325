#pragma once

// Pure image functions of the recogniser: where a region lies in a frame, the
// decoding of template bytes, the flatness check and the template match. None
// of them touches a file.

#include "Models/coordinate.h"

#include <opencv2/core/mat.hpp>

#include <string>
#include <vector>

namespace wendrel {

// The rectangle that a region selects for matching and party crops, in a frame
// of the given size: each end counted from the far edge when negative, then
// clipped to the frame. Empty (zero width or height) when an end is not past
// its start.
cv::Rect region_rect(const Coordinate& c, cv::Size frame);

// Image bytes decoded as an 8-bit BGR picture; empty when they are no image.
cv::Mat decode_colour(const std::vector<unsigned char>& bytes);

// False for a picture of one flat colour in every channel.
bool has_variation(const cv::Mat& m);

// Whether matching a cut of this size against a template of that size swaps
// the roles: the cut is smaller than the template in some direction, so it
// is the cut that slides over the template.
bool roles_swapped(cv::Size cut, cv::Size templ);

// True when matching a cut of this size against a template of that size is
// defined: the cut is not empty and is either at least as large as the
// template in both directions or at most as large in both (then the roles are
// swapped and the cut slides over the template).
bool match_sizes_fit(cv::Size cut, cv::Size templ);

// The best TM_CCOEFF_NORMED score of `templ` over `cut`, NaN scores skipped.
// `defined` is false when the correlation has no meaning (the sliding pattern
// does not vary), in which case nothing may count as found. `at` is where the
// best placement starts inside the cut (for swapped roles: inside the
// template). The sizes must fit (match_sizes_fit).
struct MatchResult {
    double best = 0;
    cv::Point at;
    bool defined = false;
};
MatchResult best_match(const cv::Mat& cut, const cv::Mat& templ, bool templ_varies);

// The best of a map of scores, NaN skipped; defined when some score is finite
// and the sliding pattern varies.
MatchResult best_of(const cv::Mat& scores, bool pattern_varies);

// "1920x1080": a size in error texts.
std::string size_text(cv::Size s);

}  // namespace wendrel
