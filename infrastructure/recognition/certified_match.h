#pragma once

// "Does any placement of the template over the cut reach the threshold?",
// answered exactly without a map of scores. Every placement is first bounded
// from above: the template is split into equal blocks (and the rim they leave
// over), whose means carry part of the score's numerator exactly while the
// rest is bounded by Cauchy-Schwarz,
//
//   X <= sum_{c,k} g_ck s_ck(p) + n * sqrt(A * B(p)),
//   g_ck = n * (block sum of T_c) / m_k - S_c,
//   A    = sum of T^2 - sum_{c,k} (block sum of T_c)^2 / m_k,
//   B(p) = sum of I^2 over the window - sum_{c,k} s_ck(p)^2 / m_k,
//
// k running over the blocks and the rim (m_k pixels; s_ck(p) the window's
// sum of channel c over it, the rim's that of the window less its blocks'),
// computed from exact whole-number sums in floats (their products and sums
// rounded) and finished in doubles, widened by far more than their
// rounding, so that it stays a bound. A placement whose bound stays below
// threshold * sqrt(D_T * D_I) cannot reach it; the others (survivors) are
// bounded again with Cauchy-Schwarz taken block by block,
//
//   X <= sum_{c,k} g_ck s_ck(p) + n * sum_k sqrt(A_k * B_k(p)),
//
// then meet finer blocks, and those that survive the finest are decided
// exactly (exact_score.h).
// The finer levels split the template where it leaves the least outside its
// block means, and make a window's B only where D_I / n (never below it)
// does not rule the placement out in its place. What a bound needs of the
// window alone is made once per cut for all templates of one size and split.
// When the survivors would cost more to examine than the transforms cost
// (foretold from a sample of the coarsest level's rows, or counted after a
// level), the transforms' numerators take the bound's place (with a bound
// on their rounding), and again only the placements that may reach the
// threshold are decided exactly.
//
// Why the bound holds, the rounding each float step is widened for and where
// the planner's costs come from: certified_match.md beside this file.
//
// Pure values and functions: no file. A cut's sums keep the cut's integral
// images; a CutWorkspace kept beside them keeps what the bounds made of
// that cut. Neither is for two threads at once.

#include "infrastructure/recognition/certified_decision.h"
#include "infrastructure/recognition/exact_score.h"

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <span>

namespace wendrel {

// The estimated work of the transforms over a cut of this size (three forward,
// one back, the products), in the units of the certificate's own estimates.
double transform_work(cv::Size transform, cv::Size placements);

// Whether any placement of the template (`blocks`) over the picture summed in
// `image` reaches `threshold`. `witnesses` are tried first (those outside
// the placements are skipped). The template must fit in the picture. What
// the bounds make of the cut is kept in `workspace` for the next decision
// over the same cut; without one, a workspace of this decision alone.
PlacementDecision decide_placements(const CutSums& image, CutWorkspace& workspace, const TemplateBlocks& blocks,
                                    const Fraction& threshold, std::span<const cv::Point> witnesses,
                                    const DecisionLimits& limits, const NumeratorSource& numerators);
PlacementDecision decide_placements(const CutSums& image, const TemplateBlocks& blocks, const Fraction& threshold,
                                    std::span<const cv::Point> witnesses, const DecisionLimits& limits,
                                    const NumeratorSource& numerators);

}  // namespace wendrel
