#pragma once

// The coarsest level's survivors bounded again with Cauchy-Schwarz taken
// block by block (and over the rim) rather than once over all of them
// (certified_match.md, "The block-by-block bound"):
//
//   X <= sum_{c,k} g_ck s_ck(p) + n * sum_k sqrt(A_k * B_k(p)),
//
// never above the bound that let them through, and far below it where the
// window's energy lies in a few blocks (a window half over a mark). Taken
// here where the blocks leave a rim; where they tile the template, the
// coarse bound takes the same bound itself.

#include "infrastructure/recognition/certified_run.h"
#include "infrastructure/recognition/certified_workspace.h"

#include <vector>

namespace wendrel::certified {

class BlockBound {
public:
    // After the coarse bound of the same run, whose terms it reads.
    BlockBound(const RunContext& run, CutWorkspace& workspace);

    std::vector<Ranked> survivors(const std::vector<Ranked>& some);
    // A placement's estimated work here (CostModel).
    double cost() const;

private:
    // The widened roots of each block's (and the rim's) part of B at the
    // placement, made at its first survival of this split on this cut.
    const double* window_roots(const Ranked& r);

    const RunContext& run_;
    const BlockLevel& level_;
    const CoarseTerms& coarse_;
    BlockTerms& terms_;
};

}  // namespace wendrel::certified
