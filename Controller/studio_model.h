#pragma once

#include "Controller/screen_tick.h"
#include "Models/coordinate_loader.h"
#include "infrastructure/image_recognizer.h"
#include "infrastructure/template_files.h"
#include "infrastructure/tick_tests.h"
#include "utils/file_ops.h"

#include <opencv2/core/mat.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wendrel {

// One test of the tick on the studio's frame.
struct TestOutcome {
    const TemplateTest* test = nullptr;
    std::optional<TestScore> score;  // no value when the test could not be made
    std::string problem;             // why not, one Japanese sentence
};

// What the calibration studio shows, without a window: a frame, the edited
// region table with its undo steps, the score of every test the tick makes
// (from the one table of tick tests and the recogniser's own scoring), the
// state one tick would reach from a chosen state (a dry tick: no OBS request,
// no file written), the state of each template and the health check.
class StudioModel {
public:
    // Loads config/coordinate.json of base_dir.
    explicit StudioModel(std::filesystem::path base_dir, FileOps& files = real_file_ops());

    const std::filesystem::path& base_dir() const { return base_dir_; }

    // The frame under study; empty until one is set.
    const cv::Mat& frame() const { return frame_; }
    void set_frame(cv::Mat frame);

    // The regions as edited. Changes go through set_region, which keeps an
    // undo step.
    const RegionTable& regions() const { return regions_; }
    void set_region(const std::string& name, const Coordinate& c);
    bool can_undo() const { return !undo_.empty(); }
    // Brings back the table before the latest change; false when there is none.
    bool undo();
    // Whether the table differs from the file as last loaded or saved.
    bool modified() const { return regions_ != saved_; }
    // Writes the table to config/coordinate.json (atomic; keeps what it does
    // not know). Throws AppError on failure, leaving the file as it was.
    void save();

    // The state the dry tick starts from.
    ScreenState from = ScreenState::OTHER;

    // Recomputes outcomes, dry_tick, templates and health for the frame and
    // regions as they are now. Without a frame only templates and health
    // (against 1920x1080) are filled.
    void evaluate();

    std::vector<TestOutcome> outcomes;
    std::optional<DryTick> dry;
    std::string dry_problem;  // why the dry tick could not be made
    std::map<std::string, TemplateState> templates;
    std::vector<std::string> health;

    // Cuts the selected region of the frame into image/<name>.
    void cut_template(const std::string& name, const std::string& region);

    // The template files the tests use, once each, in table order.
    static std::vector<std::string> template_names();
    // The regions the tests use, once each, in table order.
    static std::vector<std::string> test_regions();
    // How the studio names a test, in Japanese.
    static std::string test_label(const TemplateTest& test);

private:
    std::filesystem::path base_dir_;
    FileOps* files_;
    ImageRecognizer recognizer_;
    cv::Mat frame_;
    RegionTable regions_;
    RegionTable saved_;
    std::vector<RegionTable> undo_;
};

// The Japanese name of a screen state.
std::string state_label(ScreenState state);

}  // namespace wendrel
