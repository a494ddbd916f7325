#pragma once

#include "Models/coordinate_loader.h"
#include "infrastructure/recognition/certified_match.h"
#include "infrastructure/recognition/image_match.h"
#include "utils/lazy_frame.h"
#include "infrastructure/recognition/spectral_match.h"
#include "infrastructure/recognition/template_cache.h"
#include "infrastructure/recognition/tick_tests.h"
#include "utils/file_ops.h"
#include "utils/lru_cache.h"

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace wendrel {

// The outcome of one template test on a frame.
struct TestScore {
    enum class Status {
        scored,       // the template was matched inside the region
        no_region,    // the region is not in the region table
        no_template,  // the template file is missing, unreadable, empty or no image
    };
    Status status = Status::scored;
    // The best score over all placements (-1..1); -infinity when none was
    // scored.
    double best = 0;
    // Where that placement lies, in frame coordinates (the template's size at
    // the best placement; the whole cut when the cut was smaller than the
    // template in both directions).
    cv::Rect where;
    // best >= the test's threshold, and the score has a meaning (neither the
    // template nor a cut smaller than it is one flat colour).
    bool found = false;
};

// A test decided without a map of scores: whether some placement reaches the
// threshold, exactly, and how that was shown.
struct TestDecision {
    // `found` is exact. `best` is the score (for reports) of the placement that
    // reached the threshold, or else of the best placement checked exactly
    // (-infinity when the bounds ruled out every one); `where` is that
    // placement.
    TestScore score;
    DecisionPath path = DecisionPath::certificate;
    std::size_t survivors = 0;        // placements checked exactly after bounds or transforms
    std::size_t first_survivors = 0;  // placements the coarsest bound left
    std::size_t block_survivors = 0;  // of those, what it left bounded block by block
};

// Template tests on frames: the template files (read once, again when one
// changes), their transforms for each cut size they meet, and what the frame
// tested last has shown so far (the transforms of its cuts, which the four
// pick numbers of a party slot share, and the matches made, so that the
// selection mark tested at two thresholds is matched once). The transforms
// are kept within a bound of bytes each, the least recently used let go
// first; those of a frame's cuts go with the frame, so that what a run keeps
// between passes is only the templates'. Prints nothing: a missing region or
// template is the score's status. Used from one thread at a time.
class TemplateMatcher {
public:
    static constexpr std::size_t kDefaultKeptBytes = std::size_t{16} << 20;

    // Templates are read from base_dir/image.
    explicit TemplateMatcher(std::filesystem::path base_dir, FileOps& files = real_file_ops(),
                             std::size_t kept_bytes = kDefaultKeptBytes);

    // The test on a frame, its region looked up in `regions`. Throws
    // AppError(region_too_small) when the region's cut (after clipping to the
    // frame) is empty, or smaller than the template in one direction and
    // larger in the other. A frame is needed only when the region exists.
    TestScore score(const TemplateTest& test, const RegionTable& regions, const LazyFrame& frame);

    // The same test decided, not scored: the placement that reached the
    // threshold for this region and template on an earlier frame (and its
    // neighbours) is checked first, then bounds rule out placements and only
    // the rest are checked exactly; the transforms stand in for the bounds
    // when too many placements survive them. Statuses and errors as score().
    TestDecision decide(const TemplateTest& test, const RegionTable& regions, const LazyFrame& frame);

    // How decide() goes about it (witnesses, when to take the transforms);
    // the transforms' work is the matcher's own estimate for each test.
    void set_decision_limits(const DecisionLimits& limits) { limits_ = limits; }
    // The block counts of the bounds' levels, coarsest first (the
    // templates' blocks are made again at their next use).
    void set_block_counts(std::vector<int> counts);

    // Everything of score() but the match: the status, and the same error.
    // No pixel is decoded.
    TestScore::Status check(const TemplateTest& test, const RegionTable& regions, cv::Size frame);

    // The bytes of transforms kept now: templates' and the frame's cuts'.
    std::size_t kept_template_bytes() const { return template_spectra_.bytes(); }
    std::size_t kept_cut_bytes() const { return cut_spectra_.bytes(); }

private:
    // A test whose region and template are there and fit each other.
    struct Ready {
        TestScore::Status status = TestScore::Status::scored;
        cv::Rect rect;
        std::shared_ptr<const TemplatePicture> templ;
    };
    Ready ready(const TemplateTest& test, const RegionTable& regions, cv::Size frame);
    MatchResult match(const cv::Mat& cut, const cv::Rect& rect, const std::shared_ptr<const TemplatePicture>& templ);
    const CutSpectra& cut_spectra(const cv::Mat& cut, const cv::Rect& rect);
    const TemplateSpectra& template_spectra(const std::shared_ptr<const TemplatePicture>& templ,
                                            const CutSpectra& cut);

    std::filesystem::path base_dir_;
    TemplateCache templates_;

    struct TemplateKey {
        const TemplatePicture* templ;
        cv::Size dft;
        bool operator==(const TemplateKey&) const = default;
    };
    struct KeptTemplateSpectra {
        std::shared_ptr<const TemplatePicture> templ;  // keeps the key's picture alive
        TemplateSpectra spectra;
    };
    LruCache<TemplateKey, KeptTemplateSpectra> template_spectra_;

    // The frame tested last, the spectra of its cuts by place, and its
    // matches.
    struct KeptMatch {
        cv::Rect rect;
        std::shared_ptr<const TemplatePicture> templ;
        MatchResult match;
    };
    // A frame other than the last one tested: what was kept of its cuts goes.
    void take_frame(const LazyFrame& frame);
    const TemplateBlocks& template_blocks(const std::shared_ptr<const TemplatePicture>& templ);

    // The bounds' view of the templates and of the frame's cuts (kept
    // between frames by place, so that their buffers are reused), and the
    // placement each region and template was last decided at.
    struct KeptBlocks {
        std::shared_ptr<const TemplatePicture> templ;
        TemplateBlocks blocks;
    };
    struct KeptSums {
        CutSums sums;
        CutWorkspace workspace;  // what the bounds made of the cut held
        bool current = false;  // made from the frame tested now
    };
    struct WitnessKey {
        cv::Rect rect;
        const TemplatePicture* templ;  // compared only, never followed
        bool operator==(const WitnessKey&) const = default;
    };
    struct Witness {
        cv::Point at;
        bool found = false;  // whether the placement reached the threshold
    };
    // Counted one each: the places (regions) and the region and template
    // pairs a run keeps, the least recently used going first.
    static constexpr std::size_t kKeptPlaces = 32;
    static constexpr std::size_t kKeptWitnesses = 256;
    KeptSums& cut_sums(const cv::Mat& cut, const cv::Rect& rect);
    std::vector<cv::Point> witnesses_for(const Ready& r, std::size_t& sure);
    PlacementDecision decide_pair(const cv::Mat& cut, const Ready& r, const Fraction& threshold,
                                  std::span<const cv::Point> witnesses, std::size_t sure);
    std::vector<KeptBlocks> blocks_;
    LruCache<cv::Rect, KeptSums> sums_;
    LruCache<WitnessKey, Witness> witnesses_;
    std::vector<int> block_counts_ = TemplateBlocks::default_counts();
    DecisionLimits limits_;
    cv::Mat numerators_;  // reused between fallbacks

    LazyFrame frame_;
    LruCache<cv::Rect, CutSpectra> cut_spectra_;
    std::vector<KeptMatch> matches_;
    cv::Mat scores_;  // reused between matches
};

}  // namespace wendrel
