/*
 * Finds out whether a test's template shows in its region of a frame, either by an exact decision
 * against the threshold or by the best of a map of scores. Both ways first resolve region and
 * template through ready, then call take_frame, which must run before kept data is read because
 * cuts and matches are looked up by region, not by frame. Template spectra, template blocks and
 * witnesses outlive a frame; cut spectra, matches and the contents of the window sums do not. A
 * decision takes its first places to try from earlier decisions and from score maps of the same
 * frame, and falls back to the scores for pictures that are not 8-bit BGR.
 */
#include "infrastructure/recognition/template_matcher.h"

#include "infrastructure/recognition/template_files.h"
#include "utils/app_error.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

namespace wendrel {
namespace fs = std::filesystem;

namespace {

// An error of OpenCV's while matching, as the test's failure.
std::runtime_error match_failure(const TemplateTest& test, cv::Size templ, const cv::Exception& e) {
    return std::runtime_error("cannot match " + test.templ + " (" + size_text(templ) + ") in region " + test.region +
                              ": " + e.what());
}

}  // namespace

// The two spectra caches are each given kept_bytes, not a share of it. Sums and witnesses are put
// at a cost of 1, so their limits count entries.
TemplateMatcher::TemplateMatcher(fs::path base_dir, FileOps& files, std::size_t kept_bytes)
    : base_dir_(std::move(base_dir)),
      templates_(files),
      template_spectra_(kept_bytes),
      sums_(kKeptPlaces),
      witnesses_(kKeptWitnesses),
      cut_spectra_(kept_bytes) {}

// A missing region or template comes back as a status, the region being looked up first, while
// sizes that do not fit throw. Callers go on only when the status is scored, and may then use rect
// and templ.
TemplateMatcher::Ready TemplateMatcher::ready(const TemplateTest& test, const RegionTable& regions, cv::Size frame) {
    Ready r;
    const auto region = regions.find(test.region);
    if (region == regions.end()) {
        r.status = TestScore::Status::no_region;
        return r;
    }
    r.rect = region_rect(region->second, frame);
    r.templ = templates_.get(template_path(base_dir_, test.templ));
    if (!r.templ) {
        r.status = TestScore::Status::no_template;
        return r;
    }
    if (!match_sizes_fit(r.rect.size(), r.templ->picture.size())) {
        throw AppError(ErrorKind::region_too_small, test.region,
                       "cannot match " + test.templ + " (" + size_text(r.templ->picture.size()) + ") in region " +
                           test.region + ": its cut of the " + size_text(frame) + " frame is " +
                           size_text(r.rect.size()));
    }
    return r;
}

// Needs the frame's size but none of its pixels. It can still read and decode the template file,
// and throws like ready when the region is too small.
TestScore::Status TemplateMatcher::check(const TemplateTest& test, const RegionTable& regions, cv::Size frame) {
    return ready(test, regions, frame).status;
}

void TemplateMatcher::set_block_counts(std::vector<int> counts) {
    block_counts_ = std::move(counts);
    // Blocks are looked up by picture alone, so those made with the old counts would otherwise
    // still be handed out.
    blocks_.clear();
}

void TemplateMatcher::take_frame(const LazyFrame& frame) {
    if (frame_ == frame) return;
    // Everything kept of the last frame's cuts is of that frame only.
    frame_ = frame;
    cut_spectra_.clear();
    matches_.clear();
    // The entries stay and are only marked stale; cut_sums fills them from the new frame when
    // their region is next used.
    sums_.for_each([](KeptSums& k) { k.current = false; });
}

TestDecision TemplateMatcher::decide(const TemplateTest& test, const RegionTable& regions, const LazyFrame& frame) {
    TestDecision d;
    const Ready r = ready(test, regions, frame.size());
    d.score.status = r.status;
    if (r.status != TestScore::Status::scored) {
        // Lower than any real score, so a test that could not be scored never passes for a near
        // miss.
        d.score.best = -std::numeric_limits<double>::infinity();
        return d;
    }
    const cv::Mat& templ = r.templ->picture;
    take_frame(frame);
    const cv::Mat cut = frame.pixels(r.rect);
    if (cut.type() != CV_8UC3 || templ.type() != CV_8UC3) {
        // Not pictures the exact sums are made for: the scores decide.
        d.score = score(test, regions, frame);
        d.path = DecisionPath::fallback;
        return d;
    }
    const Fraction threshold = exact_fraction(test.threshold);

    std::size_t sure = 0;
    const std::vector<cv::Point> witnesses = witnesses_for(r, sure);
    PlacementDecision pd;
    try {
        pd = decide_pair(cut, r, threshold, witnesses, sure);
    } catch (const cv::Exception& e) {
        throw match_failure(test, templ.size(), e);
    }
    // With swapped roles the template is the larger picture, so the whole region is the place.
    // Otherwise the placement is relative to the cut: a region at (100, 50) and a placement at (7,
    // 3) give a rectangle at (107, 53).
    d.score.where = roles_swapped(cut.size(), templ.size())
                        ? r.rect
                        : cv::Rect(r.rect.x + pd.at.x, r.rect.y + pd.at.y, templ.cols, templ.rows);
    d.score.found = pd.found;
    d.score.best = pd.score;
    d.path = pd.path;
    d.survivors = pd.survivors;
    d.first_survivors = pd.first_survivors;
    d.block_survivors = pd.block_survivors;
    // Places that were not found are kept too, as the next frame's starting point. A flat decision
    // stores nothing.
    if (pd.path != DecisionPath::flat) witnesses_.put(WitnessKey{r.rect, r.templ.get()}, Witness{pd.at, pd.found}, 1);
    return d;
}

// The last placement decided for this region and template, and its
// neighbours, the place itself first; then the best of a map of scores made
// for this frame. `sure`: how many of them, from the first, are checked at
// once (the place found last time).
std::vector<cv::Point> TemplateMatcher::witnesses_for(const Ready& r, std::size_t& sure) {
    std::vector<cv::Point> witnesses;
    const Witness* const witness = witnesses_.find(WitnessKey{r.rect, r.templ.get()});
    if (witness) {
        witnesses.push_back(witness->at);
        // A mark found last time has likely moved by a pixel at most; one
        // that was not found is looked for where it came closest, and not
        // around it (where nine exact checks a frame would buy little).
        if (witness->found)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (dx != 0 || dy != 0) witnesses.push_back(witness->at + cv::Point(dx, dy));
    }
    // These matches are of the current frame, since take_frame has already run. Neither they nor
    // the neighbours above are checked for duplicates or clipped: a last place of (0, 0) also
    // yields (-1, -1).
    for (const KeptMatch& m : matches_)
        if (m.rect == r.rect && m.templ == r.templ) witnesses.push_back(m.match.at);
    sure = witness && witness->found ? 1 : 0;
    return witnesses;
}

PlacementDecision TemplateMatcher::decide_pair(const cv::Mat& cut, const Ready& r, const Fraction& threshold,
                                               std::span<const cv::Point> witnesses, std::size_t sure) {
    const cv::Mat& templ = r.templ->picture;
    DecisionLimits limits = limits_;
    // Stays zero unless a transform is offered below.
    limits.transform_work = 0;
    limits.sure_witnesses = sure;
    if (roles_swapped(cut.size(), templ.size())) {
        // The cut slides over the template: the roles of the two swap, and a
        // cut of one colour matches nothing.
        return decide_placements(CutSums(templ), TemplateBlocks(cut.clone(), block_counts_), threshold, witnesses,
                                 limits, {});
    }
    NumeratorSource numerators;
    if (spectral_fits(cut.size(), templ.size()) && !direct_is_cheaper(cut.size(), templ.size())) {
        // Both end positions count, hence the + 1: a 200x100 cut and a 20x10 template have 181x91
        // placements.
        const cv::Size placements(cut.cols - templ.cols + 1, cut.rows - templ.rows + 1);
        limits.transform_work = wendrel::transform_work(CutSpectra::transform_size_for(cut.size()), placements);
        // Nothing is transformed until this is called. It captures locals by reference, so it must
        // not outlive this call, and its result points at numerators_, which the next correlation
        // overwrites.
        numerators = [&]() -> Numerators {
            const CutSpectra& cs = cut_spectra(cut, r.rect);
            // Cut and template spectra live in separate caches, so adding the template's cannot
            // push out the cut's that cs refers to.
            const TemplateSpectra& ts = template_spectra(r.templ, cs);
            correlation(cs, ts, numerators_);
            return {&numerators_, correlation_error(cs, ts)};
        };
    }
    KeptSums& kept = cut_sums(cut, r.rect);
    return decide_placements(kept.sums, kept.workspace, template_blocks(r.templ), threshold, witnesses, limits,
                             numerators);
}

TemplateMatcher::KeptSums& TemplateMatcher::cut_sums(const cv::Mat& cut, const cv::Rect& rect) {
    KeptSums* kept = sums_.find(rect);
    // A handful of regions in use: the place used least recently goes when
    // a run moves on to others.
    if (!kept) kept = &sums_.put(rect, KeptSums{}, 1);
    // Tests that share a region within one frame share one filling of the sums.
    if (!kept->current) {
        kept->sums.hold(cut);
        kept->current = true;
    }
    return *kept;
}

const TemplateBlocks& TemplateMatcher::template_blocks(const std::shared_ptr<const TemplatePicture>& templ) {
    // Compares pointers, not pixels: the template cache returns the same picture until its file
    // changes.
    for (const KeptBlocks& k : blocks_)
        if (k.templ == templ) return k.blocks;
    // Templates read again (changed files) leave their old blocks behind.
    std::erase_if(blocks_, [](const KeptBlocks& k) { return k.templ.use_count() == 1; });
    blocks_.push_back(KeptBlocks{templ, TemplateBlocks(templ->picture, block_counts_)});
    return blocks_.back().blocks;
}

TestScore TemplateMatcher::score(const TemplateTest& test, const RegionTable& regions, const LazyFrame& frame) {
    TestScore result;
    const Ready r = ready(test, regions, frame.size());
    result.status = r.status;
    if (r.status != TestScore::Status::scored) {
        result.best = -std::numeric_limits<double>::infinity();
        return result;
    }
    const cv::Mat& templ = r.templ->picture;

    take_frame(frame);
    const auto same = [&](const KeptMatch& m) { return m.rect == r.rect && m.templ == r.templ; };
    // The threshold is no part of the key, so tests that differ only in threshold share one match.
    auto kept = std::find_if(matches_.begin(), matches_.end(), same);
    if (kept == matches_.end()) {
        MatchResult m;
        try {
            m = match(frame.pixels(r.rect), r.rect, r.templ);
        } catch (const cv::Exception& e) {
            throw match_failure(test, templ.size(), e);
        }
        kept = matches_.insert(matches_.end(), KeptMatch{r.rect, r.templ, m});
    }
    const MatchResult& m = kept->match;

    result.best = m.best;
    result.where = roles_swapped(r.rect.size(), templ.size())
                       ? r.rect
                       : cv::Rect(r.rect.x + m.at.x, r.rect.y + m.at.y, templ.cols, templ.rows);
    // An undefined match is never found, whatever its best score.
    result.found = m.defined && m.best >= test.threshold;
    return result;
}

MatchResult TemplateMatcher::match(const cv::Mat& cut, const cv::Rect& rect,
                                   const std::shared_ptr<const TemplatePicture>& templ) {
    const cv::Mat& picture = templ->picture;
    // The spectral functions throw std::logic_error for other picture types, which score does not
    // turn into a match failure as it does OpenCV's errors.
    const bool ours = cut.type() == CV_8UC3 && picture.type() == CV_8UC3;
    if (ours && spectral_fits(cut.size(), picture.size())) {
        // For a 100x100 cut the transforms are put at about 531,500 operations. A 4x4 template
        // costs 3 * 97 * 97 * 16 = 451,632 directly and goes that way; a 10x10 one costs 2,484,300
        // and is transformed.
        if (direct_is_cheaper(cut.size(), picture.size())) {
            ccoeff_normed_direct(cut, picture, scores_);
        } else {
            const CutSpectra& cs = cut_spectra(cut, rect);
            ccoeff_normed(cs, template_spectra(templ, cs), scores_);
        }
        return best_of(scores_, templ->varies);
    }
    // A cut smaller than its template (the roles swap) or larger than one
    // transform (a whole frame).
    return best_match(cut, picture, templ->varies);
}

const CutSpectra& TemplateMatcher::cut_spectra(const cv::Mat& cut, const cv::Rect& rect) {
    if (const CutSpectra* kept = cut_spectra_.find(rect)) return *kept;
    CutSpectra made(cut);
    // Taken before the call below, where the order of evaluating the arguments is not fixed and
    // made is moved from.
    const std::size_t bytes = made.bytes();
    return cut_spectra_.put(rect, std::move(made), bytes);
}

const TemplateSpectra& TemplateMatcher::template_spectra(const std::shared_ptr<const TemplatePicture>& templ,
                                                         const CutSpectra& cut) {
    // Keyed by transform size, not cut size: cuts of 199x100 and 200x100 are both transformed at
    // 200x100 and share one entry.
    const TemplateKey key{templ.get(), cut.transform_size()};
    if (KeptTemplateSpectra* kept = template_spectra_.find(key)) return kept->spectra;
    TemplateSpectra made(templ->picture, cut);
    const std::size_t bytes = made.bytes();
    // The entry holds the picture as well as its spectra, so the address in the key cannot pass to
    // another picture while the entry lives.
    return template_spectra_.put(key, KeptTemplateSpectra{templ, std::move(made)}, bytes).spectra;
}

}  // namespace wendrel
