#pragma once

#include "Models/coordinate_loader.h"
#include "infrastructure/recognition/frame_outputs.h"
#include "infrastructure/recognition/image_match.h"  // region_rect
#include "infrastructure/recognition/selection_strip.h"  // SelectionList
#include "utils/lazy_frame.h"
#include "infrastructure/recognition/template_matcher.h"
#include "infrastructure/recognition/tick_tests.h"
#include "utils/file_ops.h"

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace wendrel {


// Holds the current frame and the region table; has its matcher test
// templates inside regions (and says on the console what a test misses),
// reads the picks, and decides what the crops, snapshots and the selection
// strip hold and where they go; FrameOutputs writes them. Used only on the
// worker thread after construction.
class ImageRecognizer {
public:
    // Loads the region table from base_dir/config/coordinate.json. `files`
    // must outlive the recogniser.
    explicit ImageRecognizer(std::filesystem::path base_dir, FileOps& files = real_file_ops());

    // The current frame; never written into, so a caller may keep a copy of
    // the header (sharing the pixels) while later frames are set.
    std::optional<LazyFrame> img;

    void setImg(LazyFrame frame);

    // Where the region table was loaded from.
    const std::filesystem::path& coordinate_path() const { return coordinate_path_; }
    // The region table that the tests, crops and the strip look up.
    const RegionTable& coords() const { return coords_; }
    // Puts another table in its place, for a tool that scores edited regions
    // (the file is not touched).
    void replace_coords(RegionTable coords) { coords_ = std::move(coords); }
    // Reads the region table again from coordinate_path(), as construction
    // does (a missing or broken file gives an empty table).
    void reload_coords();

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

    // The same test decided, without a map of scores (TemplateMatcher::
    // decide): `found` exactly as score() defines it. The same console
    // lines, errors and on_score call.
    TestScore decide(const TemplateTest& test);
    TestScore decide(const TemplateTest& test, const LazyFrame& frame);

    // Everything of a test on the current frame but the match, for a test
    // whose outcome nothing reads: the same console lines and the same error
    // as score(), and no pixel decoded.
    void check(const TemplateTest& test);
    void check(const TemplateTest& test, const LazyFrame& frame);

    // Writes the cut of region coordName of the current frame to
    // output/<saveName>, encoded by the extension of saveName.
    void cropAndSaveByCoordName(const std::string& coordName, const std::string& saveName);

    // Writes the whole current frame, encoded by the target's extension, to
    // `filename` taken relative to output/ (an absolute path stands as it
    // is; ".." removes the component before it, without looking at the disk,
    // so output/ need not exist). The target's folder is created.
    void saveScreenshot(const std::filesystem::path& filename);

    // Reads the four picks from the current frame.
    SelectionList recognizeSensyutu();
    SelectionList recognizeSensyutu(const LazyFrame& frame);

    // Writes output/outputSensyutu.jpg: the picked pictures cut from cropImg,
    // or a copy of image/null.jpg when no first pick was seen. The file is
    // written every time; the strip's JPEG bytes are made again only when the
    // frame (another frame, not a copy of the last one), the picks or their
    // regions differ from the last strip's. A null.jpg that is missing,
    // unreadable or empty writes nothing and is a miss ("エラーが発生しました:
    // {reason}", through on_miss); one that is no image writes nothing,
    // silently.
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

    using OnScore = std::function<void(const TemplateTest&, const TestScore&)>;
    using OnMiss = std::function<void(const std::string& line, const std::string& shown)>;

    // Called after every scored test with its outcome (also for a missing
    // region or template); lets a tool show the scores of the tests that a
    // tick really made.
    void set_on_score(OnScore on_score) { on_score_ = std::move(on_score); }

    // Takes the misses of the tests (a region or a template that is not
    // there) and of the strip's null.jpg: its console line and a short form
    // for the window. When unset,
    // the line is printed at every miss.
    void set_on_miss(OnMiss on_miss) { on_miss_ = std::move(on_miss); }

    const std::filesystem::path& base_dir() const { return base_dir_; }

    // The matcher that scores this recogniser's tests.
    TemplateMatcher& matcher() { return matcher_; }

    // What writes the crops, snapshots and the strip (a test replaces its
    // waits).
    FrameOutputs& outputs() { return outputs_; }

private:
    // The console line of a test that misses its region or its template,
    // through on_miss when it is set.
    void report_missing(const TemplateTest& test, TestScore::Status status) const;
    void report_miss(const std::string& line, const std::string& shown) const;
    // The frame a test on the current frame looks at: none when its region
    // is missing (that needs no frame), else the current one (an error
    // before the first).
    const LazyFrame& frame_for(const TemplateTest& test) const;
    // The strip of a layout, its pieces cut from the frame.
    static cv::Mat compose(const LazyFrame& cropImg, const StripLayout& layout);
    // The selection reader's search, over tests answered by `found`.
    SelectionList read_picks(const std::function<bool(const TemplateTest&)>& found);

    // The last strip written: the frame and layout it was made of, and its
    // bytes (a copy of the frame keeps that frame alive until the next strip
    // of another frame).
    struct KeptStrip {
        LazyFrame frame;
        StripLayout layout;
        std::vector<unsigned char> bytes;
    };
    std::optional<KeptStrip> strip_;

    std::filesystem::path base_dir_;
    std::filesystem::path coordinate_path_;
    RegionTable coords_;
    FileOps* files_;
    TemplateMatcher matcher_;
    FrameOutputs outputs_;
    OnScore on_score_;
    OnMiss on_miss_;
};

}  // namespace wendrel
