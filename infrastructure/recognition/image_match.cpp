#include "infrastructure/recognition/image_match.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <limits>

namespace wendrel {

namespace {

int normalise(std::int64_t value, int n) {
    if (value < 0) value += n;
    if (value < 0) value = 0;
    if (value > n) value = n;
    return static_cast<int>(value);
}

}  // namespace

cv::Rect region_rect(const Coordinate& c, cv::Size frame) {
    const int top = normalise(c.top, frame.height);
    const int bottom = normalise(c.bottom, frame.height);
    const int left = normalise(c.left, frame.width);
    const int right = normalise(c.right, frame.width);
    if (bottom <= top || right <= left) return cv::Rect(left, top, 0, 0);
    return cv::Rect(left, top, right - left, bottom - top);
}

cv::Mat decode_colour(const std::vector<unsigned char>& bytes) {
    if (bytes.empty()) return cv::Mat();
    try {
        return cv::imdecode(bytes, cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
        return cv::Mat();
    }
}

bool has_variation(const cv::Mat& m) {
    // Compared with its first pixel exactly: a standard deviation from
    // floating sums is not zero for every flat picture.
    if (m.empty()) return false;
    cv::Mat differences;
    cv::absdiff(m, cv::mean(m(cv::Rect(0, 0, 1, 1))), differences);
    return cv::countNonZero(differences.reshape(1)) > 0;
}

bool roles_swapped(cv::Size cut, cv::Size templ) { return cut.height < templ.height || cut.width < templ.width; }

bool match_sizes_fit(cv::Size cut, cv::Size templ) {
    if (cut.empty() || templ.empty()) return false;
    return !roles_swapped(cut, templ) || (cut.height <= templ.height && cut.width <= templ.width);
}

MatchResult best_of(const cv::Mat& scores, bool pattern_varies) {
    MatchResult result;
    result.best = -std::numeric_limits<double>::infinity();
    for (int y = 0; y < scores.rows; ++y) {
        const float* row = scores.ptr<float>(y);
        for (int x = 0; x < scores.cols; ++x) {
            if (std::isfinite(row[x]) && row[x] > result.best) {
                result.best = row[x];
                result.at = cv::Point(x, y);
            }
        }
    }
    result.defined = std::isfinite(result.best) && pattern_varies;
    return result;
}

MatchResult best_match(const cv::Mat& cut, const cv::Mat& templ, bool templ_varies) {
    cv::Mat scores;
    cv::matchTemplate(cut, templ, scores, cv::TM_CCOEFF_NORMED);
    // The correlation coefficient is undefined for a pattern without any
    // variation; OpenCV then reports 1 for every placement, which would make a
    // blank template (or a blank cut smaller than its template, which OpenCV
    // slides over the template instead) "found" on any frame.
    return best_of(scores, roles_swapped(cut.size(), templ.size()) ? has_variation(cut) : templ_varies);
}

std::string size_text(cv::Size s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

}  // namespace wendrel
