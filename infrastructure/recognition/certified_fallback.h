#pragma once

// The transforms' numerators in the bound's place (certified_match.md, "The
// transform fallback"): a placement whose numerator, taken up by the
// transforms' whole rounding bound, stays below threshold * sqrt(D_T * D_I)
// cannot reach it; the others are decided exactly. The decision is thus
// exact so long as the numerators lie within their `error` of X / n (see
// correlation_error for why they do).

#include "infrastructure/recognition/certified_run.h"

namespace wendrel::certified {

// The candidates the numerators leave, checked exactly (through `checks`,
// which keeps the decision); true when one reaches the threshold.
bool transform_fallback(const RunContext& run, const Numerators& numerators, ExactChecks& checks);

}  // namespace wendrel::certified
