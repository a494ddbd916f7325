#pragma once

// Finding a region again when its template shows beside it: the template is
// searched in a generous neighbourhood of the region's cut, and the region
// is moved (its size kept) so that its test finds it there.

#include "Models/coordinate.h"

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <cstdint>
#include <optional>
#include <span>

namespace wendrel {

// An end of a region as a position from the frame's start: a negative end
// counts from the far edge, as region_rect reads it (not clipped).
std::int64_t end_from_start(std::int64_t end, int extent);
// A position written back in the form `original` had: a negative end stays
// negative while it can (the far edge itself has no negative form).
std::int64_t end_in_form_of(std::int64_t original, std::int64_t position, int extent);
// The region moved by `shift` frame pixels, each end kept in its form.
Coordinate moved_region(const Coordinate& c, cv::Point shift, cv::Size frame);

// A region moved to where its template shows.
struct RegionProposal {
    Coordinate region;  // the moved region
    cv::Point shift;    // how far it moved (x to the right, y down)
    double score = 0;   // the template's best score inside the moved region
};

// How far the neighbourhood searched reaches beyond the region's cut, on
// each side: the cut's own size, at least this many pixels.
constexpr int kSearchMargin = 200;

// The neighbourhood of a region's cut that propose_region searches, clipped
// to the frame.
cv::Rect search_area(const cv::Rect& cut, cv::Size frame);

// A template's TM_CCOEFF_NORMED scores over a part of a frame, worked out
// once for the searches of several regions (the party slots share their
// templates).
struct TemplateScores {
    cv::Rect area;   // the part of the frame searched
    cv::Mat scores;  // one per placement of the template inside area
};
TemplateScores score_template(const cv::Mat& frame, const cv::Mat& templ, const cv::Rect& area);

// Searches `templ` (8-bit BGR) around the cut of `region` in `frame` for a
// placement scoring at least `threshold` (TM_CCOEFF_NORMED) whose centre is
// nearer to the cut than to each of the `others` (the cuts where other tests
// of the same template look: a pick number beside a party slot is the next
// slot's). The best such placement decides
// the move: along an axis where it sticks out of the cut, a cut at most twice
// the template's size is centred on it, a larger one moved just far enough to
// hold it with a small margin; never past the frame's edges. No value when
// nothing scores high enough, the template is of one colour, or the moved
// region would not find it.
// `scores`, when given, must cover the region's search area.
std::optional<RegionProposal> propose_region(const cv::Mat& frame, const cv::Mat& templ, const Coordinate& region,
                                             double threshold, std::span<const cv::Rect> others = {},
                                             const TemplateScores* scores = nullptr);

}  // namespace wendrel
