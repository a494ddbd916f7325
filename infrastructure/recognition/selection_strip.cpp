#include "infrastructure/recognition/selection_strip.h"

#include "utils/app_error.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace wendrel {

namespace {

// end - start for end >= start, saturated instead of overflowing for values
// far outside any frame.
std::int64_t span_length(std::int64_t start, std::int64_t end) {
    std::int64_t length = 0;
    if (__builtin_sub_overflow(end, start, &length)) return INT64_MAX;
    return length;
}

}  // namespace

StripLayout strip_layout(const RegionTable& regions, cv::Size frame, const SelectionList& picks) {
    const int k = static_cast<int>(std::count_if(picks.begin(), picks.end(), [](int e) { return e != -1; }));
    StripLayout layout;
    layout.canvas = cv::Size(kStripCellWidth * k + 1, kStripCellHeight);

    for (std::size_t i = 0; i < picks.size(); ++i) {
        const int entry = picks[i];
        if (entry < 0 || entry > 5) break;
        const std::string name = "pokecrop" + std::to_string(entry + 1);
        const auto region = regions.find(name);
        if (region == regions.end())
            throw AppError(ErrorKind::region_missing, name,
                           "cannot cut the picture of pick " + std::to_string(i + 1) + ": region " + name +
                               " is not in the region table");
        const Coordinate& c = region->second;
        if (c.right < c.left || c.bottom < c.top)
            throw std::runtime_error("cannot cut the picture of pick " + std::to_string(i + 1) + ": region " +
                                     name + " has its right before its left or its bottom above its top");
        if (c.right == c.left || c.bottom == c.top) continue;

        // The cut is (right - left) x (bottom - top), black outside the frame,
        // pasted at full size at the cell's corner and clipped at the canvas.
        // Only the part that lands on the canvas is ever touched.
        const std::int64_t cell_x = static_cast<std::int64_t>(kStripCellWidth) * static_cast<std::int64_t>(i);
        const std::int64_t paste_w = std::min<std::int64_t>(span_length(c.left, c.right), layout.canvas.width - cell_x);
        const std::int64_t paste_h = std::min<std::int64_t>(span_length(c.top, c.bottom), layout.canvas.height);
        if (paste_w <= 0 || paste_h <= 0) continue;
        StripPiece piece;
        piece.cleared = cv::Rect(static_cast<int>(cell_x), 0, static_cast<int>(paste_w), static_cast<int>(paste_h));

        // Frame pixels under the pasted part: columns left .. left+paste_w-1,
        // rows top .. top+paste_h-1, intersected with the frame.
        if (c.left < frame.width && c.top < frame.height) {
            const std::int64_t fx0 = std::max<std::int64_t>(c.left, 0);
            const std::int64_t fy0 = std::max<std::int64_t>(c.top, 0);
            const std::int64_t fx1 = std::min<std::int64_t>(c.left + paste_w, frame.width);
            const std::int64_t fy1 = std::min<std::int64_t>(c.top + paste_h, frame.height);
            if (fx1 > fx0 && fy1 > fy0) {
                piece.from = cv::Rect(static_cast<int>(fx0), static_cast<int>(fy0), static_cast<int>(fx1 - fx0),
                                      static_cast<int>(fy1 - fy0));
                piece.to = cv::Point(static_cast<int>(cell_x + (fx0 - c.left)), static_cast<int>(fy0 - c.top));
            }
        }
        layout.pieces.push_back(piece);
    }
    return layout;
}

cv::Mat compose_strip(const StripLayout& layout, const std::function<cv::Mat(const cv::Rect&)>& pixels) {
    // Composed in the frame's BGR order; the JPEG encoder takes BGR, so the
    // strip keeps the frame's true colours.
    cv::Mat canvas(layout.canvas, CV_8UC3, cv::Scalar::all(0));
    for (const StripPiece& piece : layout.pieces) {
        canvas(piece.cleared).setTo(cv::Scalar::all(0));
        if (piece.from.empty()) continue;
        const cv::Mat cut = pixels(piece.from);
        if (cut.type() != CV_8UC3)
            throw std::runtime_error("the selection frame is not an 8-bit 3-channel picture");
        cut.copyTo(canvas(cv::Rect(piece.to, piece.from.size())));
    }
    return canvas;
}

}  // namespace wendrel
