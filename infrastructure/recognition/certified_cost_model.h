#pragma once

// The planner's estimates of work, in multiply-adds on one vector lane,
// made from counts of the operations each step performs (certified_match.md
// gives the counts): what an exact check, a level of the bound, the bound
// taken block by block and the transforms cost a placement or a cut. They
// only choose between ways to the same decision, never change it.

#include "infrastructure/recognition/exact_score.h"

#include <opencv2/core/types.hpp>

#include <cstddef>

namespace wendrel::certified {

struct CostModel {
    // What every placement a step visits pays besides its blocks or pixels:
    // the window's four box sums, D_I, a root, the comparison and the
    // bookkeeping of a survivor.
    static constexpr double placement_overhead = 24;
    // An exact check, a template pixel: three products and three sums over
    // four lanes, taken up for the loads (6 / 4 = 1.5).
    static constexpr double exact_per_pixel = 1.5;
    // A level of the bound, a block: its three channel sums each read,
    // multiplied and squared as an exact check's pixel is (3 * 1.5).
    static constexpr double level_per_block = 4.5;
    // The bound taken block by block, a block (and the rim): its squares'
    // box sum, three channel reads, its B and its root.
    static constexpr double block_bound_per_region = 6;
    // A transform of N values: about 1.5 N log2 N (the operation count of a
    // split-radix transform of real values, on a lane); three forward and one
    // back. The three spectra's products summed: 6 a value. Turning a
    // numerator into a decision: 12 a placement.
    static constexpr double transform_per_value_and_stage = 1.5;
    static constexpr double products_per_value = 6;
    static constexpr double numerator_per_placement = 12;

    static double exact(const TemplateTerms& terms) {
        return exact_per_pixel * static_cast<double>(terms.area) + placement_overhead;
    }
    static double level(int blocks) { return level_per_block * blocks + placement_overhead; }
    static double block_bound(std::size_t regions) {
        return block_bound_per_region * static_cast<double>(regions) + placement_overhead;
    }
    static double transforms(cv::Size transform, cv::Size placements);
};

}  // namespace wendrel::certified

namespace wendrel::certified {

// The planner's samples: every eighth row of the coarse bound, every eighth
// survivor of a later stage, foretell what the whole would leave.
constexpr int kSampleStep = 8;

}  // namespace wendrel::certified
