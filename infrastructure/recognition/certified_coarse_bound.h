#pragma once

// The coarsest level's bound over every placement of the cut, a row of
// placements at a time (certified_match.md, "The coarse bound"): first the
// template's bound alone over runs of eight placements, then, where the
// blocks tile the template, the part outside the block means bounded block
// by block, and only over the runs still open the linear part. The window's
// terms are made once a cut for every template of the size and split.

#include "infrastructure/recognition/certified_run.h"
#include "infrastructure/recognition/certified_workspace.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace wendrel::certified {

class CoarseBound {
public:
    CoarseBound(const RunContext& run, CutWorkspace& workspace);

    // The survivors of the coarsest level. A sample of every eighth row
    // comes first; when `too_dear` says the survivors it foretells, with the
    // placements it has yet to bound, cost too much, the bound stops there
    // with `gave_up` set and no survivors.
    using TooDear = std::function<bool(double foretold, double rest)>;
    std::vector<Ranked> survivors(const TooDear& too_dear, bool& gave_up);

    // The terms it made of the cut, which the bound block by block reads.
    const CoarseTerms& terms() const { return terms_; }

private:
    // Sums past a float's whole numbers: the same bound in doubles.
    std::vector<Ranked> survivors_in_doubles() const;
    void make_maps();
    void make_rows();
    void row(int y, std::vector<Ranked>& out);
    // The window's terms of one row of placements.
    void window_row(int y);
    void row_block_squares(int y, float* fsq, float* const fsk[3], std::size_t run_len) const;
    void row_window_sums(int y, double* qs) const;
    // The rows of the map of each box's root of B that the blocks of a row
    // of placements lie on.
    void root_box_rows(int y);
    // The runs of a row open to the template's bound alone; false when none.
    bool open_by_template(int y, char* open) const;
    // The same with the part outside the block means bounded block by block
    // (`residual`: its sum of root products, per placement).
    bool open_by_blocks(int y, char* open, const float* residual) const;
    void block_residuals(int y, const char* open, std::size_t run_len, float* out);
    void keep_survivors(int y, const char* open, const float* flin, const float* residual,
                        std::vector<Ranked>& out) const;

    const RunContext& run_;
    const BlockLevel& level_;
    CoarseTerms& terms_;
    // The widened factors of the comparison: n sqrt(A), n sqrt(between_T),
    // n over the sum of the block roots' rounding, and the need squared.
    double n_root_a_ = 0;
    double n_root_between_ = 0;
    double block_scale_ = 0;
    double need_squared_ = 0;
};

}  // namespace wendrel::certified
