#pragma once

// A finer level over the survivors of the one before (certified_match.md,
// "The fine bound"): a survivor's block sums read a row of blocks at a time
// in floats from the box sums laid out by column remainder, and its window's
// B made at its first survival of the split on this cut, only where D_I / n
// in B's place does not rule it out.

#include "infrastructure/recognition/certified_lanes.h"
#include "infrastructure/recognition/certified_run.h"
#include "infrastructure/recognition/certified_workspace.h"

#include <cstddef>
#include <vector>

namespace wendrel::certified {

class FineBound {
public:
    FineBound(const RunContext& run, CutWorkspace& workspace, std::size_t level);

    std::vector<Ranked> survivors(const std::vector<Ranked>& some);
    double cost() const { return level_.cost; }

private:
    std::vector<Ranked> survivors_in_doubles(const std::vector<Ranked>& some) const;
    void make_phased();
    void lay_out_coefficients();
    // The first block sums of each channel at the placement, in the phased
    // layout.
    void first_sums(cv::Point at, const float* v_first[3]) const;
    double linear_part(const float* const v_first[3]) const;
    double window_b(const float* const v_first[3], const WindowSums& w) const;

    const RunContext& run_;
    const BlockLevel& level_;
    FineTerms& terms_;
    std::size_t kx_run_ = 0;  // blocks across, padded to whole runs of lanes
    std::size_t v_step_ = 0;  // from a row of blocks to the next, in the layout
};

}  // namespace wendrel::certified
