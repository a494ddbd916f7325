#pragma once

// The selection strip as pure image work: where each picked picture comes
// from and goes to, and the composition itself. Writing the file is the
// recogniser's business.

#include "Models/coordinate_loader.h"

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <array>
#include <functional>
#include <vector>

namespace wendrel {

// Each pick's picture is pasted into a cell of this size, side by side.
inline constexpr int kStripCellWidth = 461;
inline constexpr int kStripCellHeight = 101;

// Four slot indices (0..5), one per pick; -1 where the pick was not seen.
using SelectionList = std::array<int, 4>;

struct StripPiece {
    cv::Rect cleared;  // canvas area the pick's cut covers, blackened first
    cv::Rect from;     // frame pixels inside that cut (may be empty)
    cv::Point to;      // where `from` lands on the canvas
    bool operator==(const StripPiece&) const = default;
};

struct StripLayout {
    cv::Size canvas;  // 461*k+1 by 101 for k picks
    std::vector<StripPiece> pieces;  // in pick order
    bool operator==(const StripLayout&) const = default;
};

// The strip of a list with a first pick, for a frame of `frame` size: each
// pick's picture region "pokecrop{slot+1}" read as it stands (no counting from
// the far edge, black outside the frame), pasted at full size at x = 461*i and
// clipped at the canvas. Throws for a picture region that is missing or has
// its right before its left or its bottom above its top.
StripLayout strip_layout(const RegionTable& regions, cv::Size frame, const SelectionList& picks);

// The strip in BGR order, with `pixels(rect)` giving the frame's pixels of
// each piece's `from`.
cv::Mat compose_strip(const StripLayout& layout, const std::function<cv::Mat(const cv::Rect&)>& pixels);

}  // namespace wendrel
