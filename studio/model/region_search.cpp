/*
 * Moves a region of the table so that its cut holds a template that shows beside it. The search
 * widens the cut to a neighbourhood, scores the template's placements there or reuses a score map
 * the caller made, and picks the best one that belongs to this region. The offset of that
 * placement becomes a shift per axis, which is applied to the region's stored ends in their own
 * positive or negative form. The moved region is then cut and matched again, and a proposal comes
 * out only if this second match also reaches the threshold.
 */
#include "studio/model/region_search.h"

#include "infrastructure/recognition/image_match.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace wendrel {
namespace {

// How far to move a cut [c0, c1) along one axis so that it holds the
// placement [b0, b1).
int axis_shift(int c0, int c1, int b0, int b1) {
    if (b0 >= c0 && b1 <= c1) return 0;
    // A template that sticks out on both sides is longer than the cut, so it is centred here and
    // the last line deals with one side only. Cut [100, 200) and template [190, 250) give (440 -
    // 300) / 2 = 70, the cut [170, 270).
    const int length = c1 - c0;
    const int templ = b1 - b0;
    if (length <= 2 * templ) {
        // Centred: the template's place in a tight region.
        return static_cast<int>(std::floor((b0 + b1 - c0 - c1) / 2.0));
    }
    // A quarter of the spare length at most, so the margin can't push the template out at the
    // other end. Cut [0, 400) and template [390, 450) give margin 16 and shift 450 + 16 - 400 =
    // 66.
    const int margin = std::min((length - templ) / 4, 16);
    return b0 < c0 ? b0 - margin - c0 : b1 + margin - c1;
}

}  // namespace

std::int64_t end_from_start(std::int64_t end, int extent) { return end < 0 ? end + extent : end; }

std::int64_t end_in_form_of(std::int64_t original, std::int64_t position, int extent) {
    // A position equal to the extent would become 0, which reads as the frame's start, so it stays
    // positive.
    return original < 0 && position < extent ? position - extent : position;
}

Coordinate moved_region(const Coordinate& c, cv::Point shift, cv::Size frame) {
    const auto move = [](std::int64_t end, int by, int extent) {
        // With a height of 1080, a bottom of -40 moved down by 30 goes 1040, 1070, then back to
        // -10.
        return end_in_form_of(end, end_from_start(end, extent) + by, extent);
    };
    return {move(c.top, shift.y, frame.height), move(c.bottom, shift.y, frame.height),
            move(c.left, shift.x, frame.width), move(c.right, shift.x, frame.width)};
}

cv::Rect search_area(const cv::Rect& cut, cv::Size frame) {
    const int margin_x = std::max(kSearchMargin, cut.width);
    const int margin_y = std::max(kSearchMargin, cut.height);
    return cv::Rect(cut.x - margin_x, cut.y - margin_y, cut.width + 2 * margin_x, cut.height + 2 * margin_y) &
           cv::Rect(0, 0, frame.width, frame.height);
}

TemplateScores score_template(const cv::Mat& frame, const cv::Mat& templ, const cv::Rect& area) {
    TemplateScores out;
    out.area = area;
    // An area too small for a single placement leaves the scores empty.
    if (area.width >= templ.cols && area.height >= templ.rows)
        cv::matchTemplate(frame(area), templ, out.scores, cv::TM_CCOEFF_NORMED);
    return out;
}

std::optional<RegionProposal> propose_region(const cv::Mat& frame, const cv::Mat& templ, const Coordinate& region,
                                             double threshold, std::span<const cv::Rect> others,
                                             const TemplateScores* given) {
    const cv::Rect cut = region_rect(region, frame.size());
    // A template of one colour has no variance to normalise by, so its scores would mean nothing.
    if (cut.empty() || templ.empty() || !has_variation(templ)) return std::nullopt;
    const cv::Rect area = search_area(cut, frame.size());
    if (area.width < templ.cols || area.height < templ.rows) return std::nullopt;
    TemplateScores own;
    // A map that does not cover the whole area is replaced by one made here; `own` lives to the
    // end of the function because `given` then points at it.
    if (given == nullptr || (given->area & area) != area) {
        own = score_template(frame, templ, area);
        given = &own;
    }
    // The placements that start inside the area, in the map's coordinates.
    const cv::Rect starts(area.x - given->area.x, area.y - given->area.y, area.width - templ.cols + 1,
                          area.height - templ.rows + 1);
    const cv::Mat scores = given->scores(starts & cv::Rect(0, 0, given->scores.cols, given->scores.rows));
    const cv::Size size = templ.size();
    // The best placement at or above the threshold that lies nearer to this
    // region than to any of the others.
    const auto distance = [](cv::Point2d p, const cv::Rect& r) {
        // Zero inside the rectangle's span, otherwise the gap to the nearer edge: x = 180 against
        // [100, 150) gives 30.
        const double dx = std::max({r.x - p.x, 0.0, p.x - (r.x + r.width)});
        const double dy = std::max({r.y - p.y, 0.0, p.y - (r.y + r.height)});
        return std::hypot(dx, dy);
    };
    MatchResult best;
    best.best = -std::numeric_limits<double>::infinity();
    for (int y = 0; y < scores.rows; ++y) {
        const float* row = scores.ptr<float>(y);
        for (int x = 0; x < scores.cols; ++x) {
            // Written as a negation so that a NaN score is rejected too. Of equal scores the first
            // in row order stays.
            if (!(row[x] >= threshold) || row[x] <= best.best) continue;
            const cv::Point2d centre(area.x + x + size.width / 2.0, area.y + y + size.height / 2.0);
            const double own = distance(centre, cut);
            if (std::any_of(others.begin(), others.end(),
                            [&](const cv::Rect& other) { return distance(centre, other) < own; })) {
                continue;
            }
            best.best = row[x];
            best.at = cv::Point(x, y);
        }
    }
    if (!std::isfinite(best.best)) return std::nullopt;

    const cv::Rect box(area.x + best.at.x, area.y + best.at.y, size.width, size.height);
    // Never past the frame's edges, where the cut would be clipped.
    const cv::Point shift(std::clamp(axis_shift(cut.x, cut.x + cut.width, box.x, box.x + box.width), -cut.x,
                                     frame.cols - (cut.x + cut.width)),
                          std::clamp(axis_shift(cut.y, cut.y + cut.height, box.y, box.y + box.height), -cut.y,
                                     frame.rows - (cut.y + cut.height)));
    // A placement inside the cut is one the test itself weighs.
    if (shift == cv::Point(0, 0)) return std::nullopt;
    RegionProposal proposal;
    proposal.shift = shift;
    proposal.region = moved_region(region, shift, frame.size());
    // The test's own view of the moved region: it must find the template.
    const cv::Rect moved = region_rect(proposal.region, frame.size());
    if (!match_sizes_fit(moved.size(), size) || roles_swapped(moved.size(), size)) return std::nullopt;
    // Matched without regard to `others`, so the score reported may come from a different
    // placement than the one that decided the move.
    const MatchResult check = best_match(frame(moved), templ, true);
    if (!check.defined || check.best < threshold) return std::nullopt;
    proposal.score = check.best;
    return proposal;
}

}  // namespace wendrel
