#include "infrastructure/recognition/certified_match.h"

#include "infrastructure/recognition/certified_block_bound.h"
#include "infrastructure/recognition/certified_coarse_bound.h"
#include "infrastructure/recognition/certified_cost_model.h"
#include "infrastructure/recognition/certified_fallback.h"
#include "infrastructure/recognition/certified_fine_bound.h"
#include "infrastructure/recognition/certified_run.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace wendrel {

using certified::CostModel;
using certified::Ranked;

std::vector<int> TemplateBlocks::default_counts() { return {16, 64, 256}; }

TemplateBlocks::TemplateBlocks(const cv::Mat& templ, std::span<const int> counts)
    : picture_(templ), terms_(template_terms(templ)), levels_(certified::make_levels(templ, terms_, counts)) {}

double certified::CostModel::transforms(cv::Size transform, cv::Size placements) {
    const double n = static_cast<double>(transform.area());
    return 4 * transform_per_value_and_stage * n * std::log2(std::max(n, 2.0)) + products_per_value * n +
           numerator_per_placement * placements.area();
}

double transform_work(cv::Size transform, cv::Size placements) { return CostModel::transforms(transform, placements); }

namespace {

// The order of one decision's steps, and at each the choice between going
// on with the bounds and handing over to the transforms, by the cost model.
class Planner {
public:
    Planner(const CutSums& image, CutWorkspace& workspace, const TemplateBlocks& blocks, const Fraction& threshold,
            const DecisionLimits& limits, const NumeratorSource& numerators)
        : run_(image, blocks, threshold),
          checks_(run_),
          workspace_(workspace),
          limits_(limits),
          numerators_(numerators) {}

    PlacementDecision decide(std::span<const cv::Point> witnesses);

private:
    PlacementDecision& out() { return checks_.decision(); }
    bool witness_reaches(std::span<const cv::Point> witnesses);
    void check_every_placement();
    // The survivors of the coarse bound, or none when the transforms took
    // over on its sample (`decided`).
    std::vector<Ranked> coarse_survivors(bool& decided);
    // Whether the transforms decided (true) in the place of the rest.
    bool fall_back();
    // Whether `count` placements at `each` cost more than the transforms.
    bool too_dear(std::size_t count, double each) const;
    template <class Stage>
    bool sample_says_fall_back(const std::vector<Ranked>& survivors, Stage&& stage, double stage_cost,
                               double after_cost);
    // The cost a placement of the stage after `level` (the exact check after
    // the finest).
    double cost_after(std::size_t level) const;

    certified::RunContext run_;
    certified::ExactChecks checks_;
    CutWorkspace& workspace_;
    const DecisionLimits& limits_;
    const NumeratorSource& numerators_;
};

PlacementDecision Planner::decide(std::span<const cv::Point> witnesses) {
    if (run_.terms().spread == 0) {
        out().path = DecisionPath::flat;
        return out();
    }
    if (limits_.use_witnesses && witness_reaches(witnesses)) {
        out().path = DecisionPath::witness;
        return out();
    }
    out().path = DecisionPath::certificate;
    if (run_.threshold().num <= 0) {
        check_every_placement();
        return out();
    }
    bool decided = false;
    std::vector<Ranked> survivors = coarse_survivors(decided);
    if (decided) return out();
    out().first_survivors = survivors.size();
    if (survivors.empty()) return out();
    if (!checks_.any_checked())
        out().at = std::max_element(survivors.begin(), survivors.end(), [](auto& a, auto& b) {
                       return a.ratio < b.ratio;
                   })->at;
    if (run_.in_floats() && !run_.blocks_in_coarse_bound()) {
        // Too many for the next level: the transforms, as below, without the
        // bound block by block first.
        if (too_dear(survivors.size(), cost_after(0)) && fall_back()) return out();
        certified::BlockBound bound(run_, workspace_);
        const auto stage = [&](const std::vector<Ranked>& some) { return bound.survivors(some); };
        if (sample_says_fall_back(survivors, stage, bound.cost(), cost_after(0))) return out();
        survivors = stage(survivors);
    }
    out().block_survivors = survivors.size();
    if (survivors.empty()) return out();
    for (std::size_t level = 1; level < run_.blocks().levels(); ++level) {
        if (too_dear(survivors.size(), run_.level(level).cost) && fall_back()) return out();
        certified::FineBound bound(run_, workspace_, level);
        const auto stage = [&](const std::vector<Ranked>& some) { return bound.survivors(some); };
        if (sample_says_fall_back(survivors, stage, bound.cost(), cost_after(level))) return out();
        survivors = stage(survivors);
        if (survivors.empty()) return out();
    }
    if (too_dear(survivors.size(), CostModel::exact(run_.terms())) && fall_back()) return out();
    checks_.check_ranked(survivors);
    return out();
}

// The finest bound first (unless the witness is sure, or the threshold at
// or below zero): a witness it rules out is not checked.
bool Planner::witness_reaches(std::span<const cv::Point> witnesses) {
    const cv::Rect all(cv::Point(), run_.placements());
    const certified::BlockLevel& finest = run_.level(run_.blocks().levels() - 1);
    for (std::size_t i = 0; i < witnesses.size(); ++i) {
        const cv::Point w = witnesses[i];
        const bool sure = i < limits_.sure_witnesses;
        if (all.contains(w) && (sure || run_.threshold().num <= 0 || certified::level_bound(run_, finest, w) >= 0) &&
            checks_.check(w))
            return true;
    }
    return false;
}

// A threshold at or below zero: the bounds prune nothing worth it; nearly
// any placement reaches it.
void Planner::check_every_placement() {
    for (int y = 0; y < run_.placements().height; ++y)
        for (int x = 0; x < run_.placements().width; ++x)
            if (checks_.check({x, y})) return;
}

// A sample of the coarse bound's rows foretells the number of its
// survivors, and the transforms take over at once when they and the rest of
// the level would cost more, before the rest of the level is paid for.
std::vector<Ranked> Planner::coarse_survivors(bool& decided) {
    certified::CoarseBound bound(run_, workspace_);
    const double next_cost = cost_after(0);
    const auto foretold_too_dear = [&](double foretold, double rest) {
        return numerators_ && limits_.transform_work > 0 &&
               foretold * next_cost + rest * run_.level(0).cost > limits_.fallback_factor * limits_.transform_work;
    };
    bool gave_up = false;
    std::vector<Ranked> survivors = bound.survivors(foretold_too_dear, gave_up);
    decided = false;
    if (gave_up) {
        decided = fall_back();
        if (decided) return {};
        survivors = bound.survivors([](double, double) { return false; }, gave_up);
    }
    return survivors;
}

bool Planner::fall_back() {
    if (!numerators_) return false;
    const Numerators nm = numerators_();
    if (!nm.num) return false;
    certified::transform_fallback(run_, nm, checks_);
    return true;
}

bool Planner::too_dear(std::size_t count, double each) const {
    return limits_.transform_work > 0 &&
           static_cast<double>(count) * each > limits_.fallback_factor * limits_.transform_work;
}

// Before a stage over many survivors: a sample of every eighth foretells how
// many the stage leaves to the one after it, and the transforms take over
// (true) when the two together would cost more. What the stage made of the
// sample's placements is kept for the rest.
template <class Stage>
bool Planner::sample_says_fall_back(const std::vector<Ranked>& survivors, Stage&& stage, double stage_cost,
                                    double after_cost) {
    constexpr std::size_t step = certified::kSampleStep;
    if (!numerators_ || limits_.transform_work <= 0 || survivors.size() < 8 * step) return false;
    std::vector<Ranked> sample;
    for (std::size_t i = 0; i < survivors.size(); i += step) sample.push_back(survivors[i]);
    const double kept = static_cast<double>(stage(sample).size()) * step;
    return static_cast<double>(survivors.size()) * stage_cost + kept * after_cost >
               limits_.fallback_factor * limits_.transform_work &&
           fall_back();
}

double Planner::cost_after(std::size_t level) const {
    return level + 1 < run_.blocks().levels() ? run_.level(level + 1).cost : CostModel::exact(run_.terms());
}

}  // namespace

PlacementDecision decide_placements(const CutSums& image, CutWorkspace& workspace, const TemplateBlocks& blocks,
                                    const Fraction& threshold, std::span<const cv::Point> witnesses,
                                    const DecisionLimits& limits, const NumeratorSource& numerators) {
    const cv::Size templ = blocks.picture().size();
    const cv::Size cut = image.size();
    if (cut.width < templ.width || cut.height < templ.height)
        throw std::logic_error("a template larger than the picture it is decided in");
    return Planner(image, workspace, blocks, threshold, limits, numerators).decide(witnesses);
}

PlacementDecision decide_placements(const CutSums& image, const TemplateBlocks& blocks, const Fraction& threshold,
                                    std::span<const cv::Point> witnesses, const DecisionLimits& limits,
                                    const NumeratorSource& numerators) {
    CutWorkspace workspace;
    return decide_placements(image, workspace, blocks, threshold, witnesses, limits, numerators);
}

}  // namespace wendrel
