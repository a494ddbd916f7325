#pragma once

#include "Models/coordinate_loader.h"
#include "infrastructure/recognition/image_match.h"  // region_rect
#include "utils/lazy_frame.h"
#include "infrastructure/recognition/selection_strip.h"  // SelectionList
#include "infrastructure/recognition/template_matcher.h"
#include "infrastructure/recognition/tick_tests.h"
#include "utils/file_ops.h"

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace wendrel {


// Holds the current frame and the region table; has its matcher test
// templates inside regions (and says on the console what a test misses), and
// writes crops, snapshots and the selection strip. Used only on the worker
// thread after construction.
class ImageRecognizer {
public:
    using Sleeper = std::function<void(std::chrono::duration<double>)>;

    // Loads the region table from base_dir/config/coordinate.json.
    explicit ImageRecognizer(std::filesystem::path base_dir, FileOps& files = real_file_ops());

    // The current frame; never written into, so a caller may keep a copy of
    // the header (sharing the pixels) while later frames are set.
    std::optional<LazyFrame> img;
    std::filesystem::path coordinate_path;
    RegionTable coords;

    void setImg(LazyFrame frame);

    // True when some placement of image/<tempImgName> inside region coordName
    // of the current frame scores >= accuracy (TM_CCOEFF_NORMED). A missing
    // region or template prints its console line and gives false.
    bool isExistImage(const std::string& tempImgName, double accuracy, const std::string& coordName);

    // One test on the current frame, or on a given frame, with its score. A
    // missing region or template prints the same console line as
    // isExistImage. Throws AppError(region_too_small) when the region's cut
    // (after clipping to the frame) is empty, or smaller than the template in
    // one direction and larger in the other.
    TestScore score(const TemplateTest& test);
    TestScore score(const TemplateTest& test, const LazyFrame& frame);

    // Everything of a test on the current frame but the match, for a test
    // whose outcome nothing reads: the same console lines and the same error
    // as score(), and no pixel decoded.
    void check(const TemplateTest& test);
    void check(const TemplateTest& test, const LazyFrame& frame);

    // Writes the cut of region coordName of the current frame to
    // output/<saveName>, encoded by the extension of saveName.
    void cropAndSaveByCoordName(const std::string& coordName, const std::string& saveName);

    // Writes the current frame to a path relative to output/ ("\" and "/"
    // separate; ".." removes the component before it).
    void saveScreenshot(const std::string& filename);

    // Reads the four picks from the current frame.
    SelectionList recognizeSensyutu();
    SelectionList recognizeSensyutu(const LazyFrame& frame);

    // Writes output/outputSensyutu.jpg: the picked pictures cut from cropImg,
    // or a copy of image/null.jpg when no first pick was seen.
    void cropSensyutu(const LazyFrame& cropImg, const SelectionList& sensyutuList);

    // The strip of cropSensyutu for a list with a first pick, in BGR order:
    // 461*k+1 by 101 pixels, black, with the picked pictures pasted in pick
    // order. Throws for a missing or reversed picture region.
    cv::Mat _compose_sensyutu(const LazyFrame& cropImg, const SelectionList& sensyutuList) const;

    // Saves a BGR image as JPEG through "<stem>.tmp<ext>" beside save_path,
    // retrying permission failures with waits of interval_sec * attempt.
    void _save_pil_with_retry(const cv::Mat& image, const std::filesystem::path& save_path,
                              int retries = 8, double interval_sec = 0.05);

    // Decodes, in one pass over the current frame, the regions of these tests
    // and these further regions (names in the region table; unknown names are
    // skipped), so that the tests and crops that follow find them decoded.
    void prepare(std::span<const TemplateTest* const> tests, std::span<const std::string> regions = {});
    // The same on the frame kept for the selection strip: the picture regions
    // of all six slots.
    void prepare_strip(const LazyFrame& cropImg) const;

    // Called after every scored test with its outcome (also for a missing
    // region or template); lets a tool show the scores of the tests that a
    // tick really made.
    std::function<void(const TemplateTest&, const TestScore&)> on_score;

    // The waits of _save_pil_with_retry; a plain sleep of the calling thread
    // unless a test replaces it.
    Sleeper sleep;

    // Takes the misses of the tests (a region or a template that is not
    // there): its console line and a short form for the window. When unset,
    // the line is printed at every miss.
    std::function<void(const std::string& line, const std::string& shown)> on_miss;

    const std::filesystem::path& base_dir() const { return base_dir_; }

    // The matcher that scores this recogniser's tests.
    TemplateMatcher& matcher() { return matcher_; }

private:
    // The console line of a test that misses its region or its template,
    // through on_miss when it is set.
    void report_missing(const TemplateTest& test, TestScore::Status status) const;
    void report_miss(const std::string& line, const std::string& shown) const;
    // The frame a test on the current frame looks at: none when its region
    // is missing (that needs no frame), else the current one (an error
    // before the first).
    const LazyFrame& frame_for(const TemplateTest& test) const;
    // The selection reader's search, over tests answered by `found`.
    SelectionList read_picks(const std::function<bool(const TemplateTest&)>& found);

    // Encodes the image in the format its target's extension names, creates
    // the target's folder and writes the file in place.
    void write_image(const cv::Mat& image, const std::filesystem::path& target);

    std::filesystem::path base_dir_;
    FileOps* files_;
    TemplateMatcher matcher_;
};

}  // namespace wendrel
