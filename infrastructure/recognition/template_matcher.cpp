#include "infrastructure/recognition/template_matcher.h"

#include "infrastructure/recognition/template_files.h"
#include "utils/app_error.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace wendrel {
namespace fs = std::filesystem;

TemplateMatcher::TemplateMatcher(fs::path base_dir, FileOps& files, std::size_t kept_bytes)
    : base_dir_(std::move(base_dir)), templates_(files), template_spectra_(kept_bytes), cut_spectra_(kept_bytes) {}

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

TestScore::Status TemplateMatcher::check(const TemplateTest& test, const RegionTable& regions, cv::Size frame) {
    return ready(test, regions, frame).status;
}

TestScore TemplateMatcher::score(const TemplateTest& test, const RegionTable& regions, const LazyFrame& frame) {
    TestScore result;
    const Ready t = ready(test, regions, frame.size());
    result.status = t.status;
    if (t.status != TestScore::Status::scored) {
        result.best = -std::numeric_limits<double>::infinity();
        return result;
    }
    const cv::Mat& templ = t.templ->picture;

    if (!(frame_ == frame)) {
        frame_ = frame;
        cut_spectra_.clear();
        matches_.clear();
    }
    const auto same = [&](const KeptMatch& m) { return m.rect == t.rect && m.templ == t.templ; };
    auto kept = std::find_if(matches_.begin(), matches_.end(), same);
    if (kept == matches_.end()) {
        MatchResult m;
        try {
            m = match(frame.pixels(t.rect), t.rect, t.templ);
        } catch (const cv::Exception& e) {
            throw std::runtime_error("cannot match " + test.templ + " (" + size_text(templ.size()) + ") in region " +
                                     test.region + ": " + e.what());
        }
        kept = matches_.insert(matches_.end(), KeptMatch{t.rect, t.templ, m});
    }
    const MatchResult& m = kept->match;

    result.best = m.best;
    result.where = roles_swapped(t.rect.size(), templ.size())
                       ? t.rect
                       : cv::Rect(t.rect.x + m.at.x, t.rect.y + m.at.y, templ.cols, templ.rows);
    result.found = m.defined && m.best >= test.threshold;
    return result;
}

MatchResult TemplateMatcher::match(const cv::Mat& cut, const cv::Rect& rect,
                                   const std::shared_ptr<const TemplatePicture>& templ) {
    const cv::Mat& picture = templ->picture;
    const bool ours = cut.type() == CV_8UC3 && picture.type() == CV_8UC3;
    if (ours && spectral_fits(cut.size(), picture.size())) {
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
    const std::size_t bytes = made.bytes();
    return cut_spectra_.put(rect, std::move(made), bytes);
}

const TemplateSpectra& TemplateMatcher::template_spectra(const std::shared_ptr<const TemplatePicture>& templ,
                                                         const CutSpectra& cut) {
    const TemplateKey key{templ.get(), cut.transform_size()};
    if (KeptTemplateSpectra* kept = template_spectra_.find(key)) return kept->spectra;
    TemplateSpectra made(templ->picture, cut);
    const std::size_t bytes = made.bytes();
    return template_spectra_.put(key, KeptTemplateSpectra{templ, std::move(made)}, bytes).spectra;
}

}  // namespace wendrel
