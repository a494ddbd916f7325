#pragma once

#include "Controller/run/miss_reporter.h"
#include "Controller/tick/screen_tick.h"
#include "Models/coordinate_loader.h"
#include "infrastructure/image_recognizer.h"
#include "studio/model/region_search.h"
#include "infrastructure/recognition/template_files.h"
#include "infrastructure/recognition/tick_tests.h"
#include "utils/file_ops.h"

#include <opencv2/core/mat.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wendrel {

// One test of the tick on the studio's frame.
struct TestOutcome {
    const TemplateTest* test = nullptr;
    std::optional<TestScore> score;  // no value when the test could not be made
    std::string problem;             // why not, one Japanese sentence
};

// What one evaluation of a frame and the regions as edited found: made by
// StudioModel::evaluate, carried by StudioScorer to the window, drawn there.
struct Evaluation {
    // One per test of the tick, in table order (none without a frame).
    std::vector<TestOutcome> outcomes;
    std::optional<DryTick> dry;
    ScreenState dry_from = ScreenState::OTHER;  // the state it started from
    std::string dry_problem;  // why the dry tick could not be made
    std::map<std::string, TemplateState> templates;
    // Where the region of a test that does not find its template should go
    // to find it, for the tests that have such a place.
    std::map<const TemplateTest*, RegionProposal> proposals;
    std::vector<std::string> health;

    // The proposals that 自動調整 applies and the frame shows: those of the
    // chosen test, or all when none is chosen (null); one per region, the
    // first in table order.
    std::vector<std::pair<const TemplateTest*, const RegionProposal*>> proposals_for(
        const TemplateTest* chosen) const;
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
    // Neither copied nor moved: the recogniser reports its misses to this.
    StudioModel(const StudioModel&) = delete;
    StudioModel& operator=(const StudioModel&) = delete;

    const std::filesystem::path& base_dir() const { return base_dir_; }

    // The frame under study; empty until one is set. Setting the frame that
    // is already set (the same pixels) keeps what evaluations learnt of it.
    const cv::Mat& frame() const { return frame_; }
    void set_frame(cv::Mat frame);

    // The regions as edited. Changes go through set_region, which keeps an
    // undo step.
    const RegionTable& regions() const { return regions_; }
    void set_region(const std::string& name, const Coordinate& c);
    // Several changes as one undo step.
    void set_regions(const RegionTable& changes);
    // Removes a region (an undo step); false when there is none of that name.
    bool remove_region(const std::string& name);
    // Replaces the whole table without an undo step: for a copy of the model
    // that only evaluates what another one edits.
    void use_regions(RegionTable regions) { regions_ = std::move(regions); }
    // The table as last loaded or saved, which the health check compares
    // with; a copy that only evaluates is told it by the one that saves.
    const RegionTable& saved_regions() const { return saved_; }
    void use_saved(RegionTable saved) { saved_ = std::move(saved); }
    bool can_undo() const { return !undo_.empty(); }
    // Brings back the table before the latest change; false when there is none.
    bool undo();
    // Whether the table differs from the file as last loaded or saved.
    bool modified() const { return regions_ != saved_; }
    // Writes the table to config/coordinate.json (atomic; keeps what it does
    // not know). Throws AppError on failure, leaving the file as it was.
    void save();
    // Back to the table as last loaded or saved, as one undo step.
    void discard();
    // Reads config/coordinate.json again: its table becomes the saved one and
    // the edited one (as one undo step, so edits made before stay reachable);
    // the templates are read again at the next evaluation.
    void reload();

    // The state the dry tick starts from; no value: the one the frame
    // suggests (informative_from).
    std::optional<ScreenState> from = ScreenState::OTHER;
    // Whether evaluate() searches, for each test that does not find its
    // template, the neighbourhood of its region (proposals). Costly: a viewer
    // of a stream of frames may leave it to the frame it stops at.
    bool search_displaced = true;

    // Recomputes the evaluation (outcomes, dry tick, templates, proposals and
    // health) for the frame and regions as they are now. What does not change
    // with an edit of the regions is kept between evaluations of one frame:
    // the matches of each region's cut with each template (so an edit costs
    // the tests and dry tick of the regions it changed), the templates as
    // read, and each template's scores over the neighbourhood searched. Without a frame only
    // templates and health (against 1920x1080) are filled. Health has, after
    // the lines of check_run_inputs (against the table as saved), one line
    // for each region whose template shows beside it, and one for each test
    // scoring less than 0.1 below its threshold.
    void evaluate();

    // The template files may have changed: the next evaluation reads them
    // again and searches anew.
    void templates_changed();
    // Drops everything kept between evaluations: the next one starts from
    // nothing.
    void forget();

    // The latest evaluation, made here or put here by set_evaluation.
    const Evaluation& evaluation() const { return evaluation_; }
    // Keeps an evaluation made by another copy of the model (the window
    // keeps the scorer's latest for drawing).
    void set_evaluation(Evaluation evaluation) { evaluation_ = std::move(evaluation); }
    // Hands the latest evaluation over, leaving an empty one.
    Evaluation take_evaluation() { return std::exchange(evaluation_, Evaluation{}); }

    // A template cut from the frame, not yet written: the bytes the file
    // will hold, and how the template they make scores.
    struct CutPreview {
        std::string name;
        std::string region;
        std::vector<unsigned char> bytes;
        cv::Size size;
        // On the part of the frame it was cut from.
        double own_score = 0;
        // Each test of this template, in its own region of this frame (no
        // score when the region is missing or can't hold the template).
        struct OnTest {
            const TemplateTest* test = nullptr;
            std::optional<double> score;
        };
        std::vector<OnTest> tests;
    };
    // Cuts the region of the frame for image/<name> without writing it.
    // Throws AppError(other) for a region that is not in the table or selects
    // nothing, or without a frame.
    CutPreview preview_cut(const std::string& name, const std::string& region) const;
    // The same for a rectangle outside the table (`label` names it).
    CutPreview preview_cut(const std::string& name, const std::string& label, const Coordinate& rectangle) const;
    // Writes a previewed cut into image/<name>. Throws AppError on failure,
    // leaving the old template.
    void save_cut(const CutPreview& cut);
    // Both at once.
    void cut_template(const std::string& name, const std::string& region);

    // A plain picture of one colour for image/<name> at the size the program
    // draws it into (the strip's 461x101 cell for "null.jpg"), not yet
    // written; save_cut writes it. Throws AppError(other) for a template
    // without such a size.
    static CutPreview plain_picture(const std::string& name);

    // The template files the tests use, once each, in table order.
    static std::vector<std::string> template_names();
    // Every template file a run reads (run_inputs.h): the tests' and the
    // strip's stand-in "null.jpg".
    static std::vector<std::string> run_template_names();
    // The regions the tests use, once each, in table order.
    static std::vector<std::string> test_regions();
    // How the studio names a test, in Japanese.
    static std::string test_label(const TemplateTest& test);

private:
    void find_displaced(const std::map<std::string, TemplateInfo>& inspected);
    // The template's scores over `area` of the frame, kept for the frame.
    const TemplateScores& scores_over(const std::string& templ, const cv::Mat& picture, const cv::Rect& area);
    void add_frame_health();

    std::filesystem::path base_dir_;
    FileOps* files_;
    // The console lines of a missing region or template, which come back at
    // every evaluation of a stream's frames: as a run prints them.
    MissReporter misses_;
    ImageRecognizer recognizer_;
    cv::Mat frame_;
    // The frame as the tests see it: kept while the frame stays, so that the
    // recogniser's matcher keeps the matches it made on it.
    LazyFrame lazy_frame_;
    // The templates as read, until they may have changed.
    std::optional<std::map<std::string, TemplateInfo>> inspected_;
    // Scores of templates over neighbourhoods of this frame, by template.
    std::map<std::string, TemplateScores> searched_;
    RegionTable regions_;
    RegionTable saved_;
    std::vector<RegionTable> undo_;
    Evaluation evaluation_;
};

// The state before this frame that makes one tick on it tell the most: in
// BATTLE when a result banner shows (the result is counted only there),
// otherwise OTHER (a selection or battle mark is entered from it).
ScreenState informative_from(const std::vector<TestOutcome>& outcomes);

// How the studio words a move, in Japanese: "40px下", "12px左・3px上".
std::string shift_text(cv::Point shift);

// The Japanese name of a screen state.
std::string state_label(ScreenState state);

}  // namespace wendrel
