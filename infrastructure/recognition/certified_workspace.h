#pragma once

// What the bounds make of one cut for one split of a template size, the
// same for every template of that size split alike (the pick numbers of a
// slot), kept in a CutWorkspace beside the cut's sums: made as first needed
// on a cut, their buffers reused on the next cut summed into the same
// CutSums. Each part belongs to the bound that fills and reads it.
//
// Not for two threads at once; a workspace serves one CutSums at a time (it
// notices a new cut by the sums' version).

#include <opencv2/core/types.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace wendrel {
class CutSums;
}

namespace wendrel::certified {

// The coarse bound's: the sums of every block-sized box (as floats, a map a
// channel), and, row by row as first needed, the window's own terms.
struct CoarseTerms {
    bool maps_made = false, rows_made = false, root_boxes_made = false;
    std::vector<float> maps[3];
    std::vector<float> square_map;  // the three squared, added; without a rim
    std::size_t map_stride = 0;
    std::vector<char> row_done;
    std::vector<double> root_b;        // sqrt of B, widened; per placement
    std::vector<double> d_window;      // D_I, 0 for a flat window
    std::vector<double> root_between;  // sqrt of D_I / n - B, widened
    std::vector<double> window[3];     // the window's channel sums
    // Where the blocks tile the template: the root of B of one block at
    // every place a block can take (a map like the box maps), widened, made
    // a row of places at a time as first needed.
    std::vector<float> root_boxes;
    std::vector<char> root_box_row_done;
};

// The block-by-block bound's, where the blocks leave a rim: the roots of
// each block's (and the rim's) part of B at a survivor, made at its first
// survival, a slot of them a placement (-1: none yet).
struct BlockTerms {
    bool made = false;
    std::vector<std::int32_t> slot;
    std::vector<double> root_b;
};

// A finer level's: the box sums laid out by column remainder modulo the
// block width, and B at each placement, made at its first survival.
struct FineTerms {
    bool phased_made = false, b_made = false;
    std::vector<float> phased[3];
    std::size_t phased_width = 0;
    std::vector<char> placement_done;
    std::vector<double> b;
};

struct SplitTerms {
    cv::Size templ;
    int kx = 0, ky = 0;
    std::uint64_t cut_version = 0;  // of the cut they were made of
    CoarseTerms coarse;
    BlockTerms by_blocks;
    FineTerms fine;
};

class CutWorkspace {
public:
    // The terms of this template size and split, marked as not made when
    // they were made of another cut than the one `sums` hold now. A handful
    // of sizes and splits are in use; the oldest goes when a run moves on
    // to others. The reference stays valid until kKeptSplits others are
    // asked for.
    SplitTerms& terms(const CutSums& sums, cv::Size templ, int kx, int ky);

    static constexpr std::size_t kKeptSplits = 16;

private:
    std::deque<SplitTerms> splits_;  // stays in place as more are added
};

}  // namespace wendrel::certified
