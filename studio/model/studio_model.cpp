/*
 * Keeps a working table of screen regions beside the last saved one, and tests it and the template
 * pictures against one frame. Edits change only the working table and push the whole previous
 * table as an undo step; save() writes it out. evaluate() hands the working table to the
 * recognizer, inspects the templates, scores the tick tests, makes a dry tick and collects health
 * messages, so its results describe the table as it was at that call. Inspected templates, search
 * scores and frame matches are kept between evaluations, and a changed frame or template must drop
 * those that depend on it. Cutting a template is split into a preview, which writes nothing, and a
 * save of the previewed bytes.
 */
#include "studio/model/studio_model.h"

#include "Models/coordinate_writer.h"
#include "studio/model/calibration_check.h"
#include "infrastructure/recognition/image_match.h"
#include "infrastructure/recognition/run_inputs.h"
#include "utils/app_error.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <set>
#include <utility>

namespace wendrel {
namespace fs = std::filesystem;

namespace {

// Each step holds a full copy of the region table, so the history is capped; past the cap the
// oldest step goes first.
constexpr std::size_t kUndoSteps = 200;

// Collects one string per tick test, keeping the first occurrence of each, so the result follows
// the order of the tests and not the alphabet.
template <class Key>
std::vector<std::string> unique_in_order(Key key) {
    std::vector<std::string> out;
    for (const TemplateTest* test : tick_tests().all()) {
        const std::string& value = key(*test);
        if (std::find(out.begin(), out.end(), value) == out.end()) out.push_back(value);
    }
    return out;
}

// Rounds to a fixed number of digits for messages: decimal(0.8537, 3) gives "0.854".
std::string decimal(double value, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

// The regions in which the tick tests more than one template.
const std::set<std::string>& regions_of_several_templates() {
    // Built on the first call and kept for the life of the program, which relies on the tick tests
    // staying the same while it runs.
    static const std::set<std::string> shared = [] {
        std::map<std::string, std::set<std::string>> templates;
        for (const TemplateTest* test : tick_tests().all()) templates[test->region].insert(test->templ);
        std::set<std::string> out;
        for (const auto& [region, names] : templates)
            if (names.size() > 1) out.insert(region);
        return out;
    }();
    return shared;
}

}  // namespace

// With no chosen test, gives one proposal per region: the first test in tick order that has one
// stands for its region. With a chosen test, gives that test's proposal or nothing. The pointers
// lead into proposals, so they end when the next evaluation clears it.
std::vector<std::pair<const TemplateTest*, const RegionProposal*>> Evaluation::proposals_for(
    const TemplateTest* chosen) const {
    std::vector<std::pair<const TemplateTest*, const RegionProposal*>> out;
    std::set<std::string> regions;
    for (const TemplateTest* test : tick_tests().all()) {
        const auto p = proposals.find(test);
        if (p == proposals.end() || (chosen != nullptr && test != chosen)) continue;
        if (regions.insert(test->region).second) out.emplace_back(test, &p->second);
    }
    return out;
}

// The recognizer is built from the member base_dir_, because the parameter has been moved from by
// then; base_dir_ must therefore stay declared before recognizer_.
StudioModel::StudioModel(fs::path base_dir, FileOps& files)
    : base_dir_(std::move(base_dir)), files_(&files), recognizer_(base_dir_, files) {
    // The callback holds this model's address, so the model has to stay where it was built for as
    // long as the recognizer may call it.
    recognizer_.set_on_miss(
        [this](const std::string& line, const std::string& shown) { misses_.report(line, shown); });
    regions_ = recognizer_.coords();
    // Both tables start equal, so a new model has nothing to discard.
    saved_ = regions_;
}

void StudioModel::set_frame(cv::Mat frame) {
    // Compares the buffer's address and layout, not its pixels, and must do so before the move
    // below. While frame_ holds its buffer, a newly allocated image can't share that address. New
    // pixels written into the same buffer count as the same frame; forget() is what drops the
    // results kept for it.
    const bool same = frame.data == frame_.data && frame.size == frame_.size && frame.step == frame_.step &&
                      frame.type() == frame_.type();
    frame_ = std::move(frame);
    if (same) return;
    lazy_frame_ = frame_.empty() ? LazyFrame() : LazyFrame(frame_);
    searched_.clear();
}

// The next evaluate() reads the templates again. The search scores go too, because they are kept
// by template name and would otherwise belong to the old picture.
void StudioModel::templates_changed() {
    inspected_.reset();
    searched_.clear();
}

// Drops what was worked out from the templates and the frame, while the frame itself, the regions
// and the undo steps stay.
void StudioModel::forget() {
    templates_changed();
    // A frame of its own makes the matcher let go of the matches it keeps.
    lazy_frame_ = frame_.empty() ? LazyFrame() : LazyFrame(frame_);
}

// Adds the region if the name is new. Setting the rectangle it already has makes no undo step, so
// repeating an edit does not fill the history.
void StudioModel::set_region(const std::string& name, const Coordinate& c) {
    const auto it = regions_.find(name);
    if (it != regions_.end() && it->second == c) return;
    undo_.push_back(regions_);
    if (undo_.size() > kUndoSteps) undo_.erase(undo_.begin());
    regions_[name] = c;
}

// Merges the changes into the table as one undo step: regions not named in them stay as they are.
// The new table is built first, so a merge that changes nothing is noticed before the history is
// touched.
void StudioModel::set_regions(const RegionTable& changes) {
    RegionTable next = regions_;
    for (const auto& [name, c] : changes) next[name] = c;
    if (next == regions_) return;
    undo_.push_back(std::exchange(regions_, std::move(next)));
    if (undo_.size() > kUndoSteps) undo_.erase(undo_.begin());
}

bool StudioModel::remove_region(const std::string& name) {
    if (!regions_.contains(name)) return false;
    undo_.push_back(regions_);
    if (undo_.size() > kUndoSteps) undo_.erase(undo_.begin());
    regions_.erase(name);
    return true;
}

// Going back to the saved table is itself an undo step, so discarded edits can be brought back.
void StudioModel::discard() {
    if (regions_ == saved_) return;
    undo_.push_back(std::exchange(regions_, saved_));
    if (undo_.size() > kUndoSteps) undo_.erase(undo_.begin());
}

// The file is loaded before anything else changes, so a load that throws leaves the model as it
// was. Unsaved edits are then replaced through discard(), which keeps them one undo away.
void StudioModel::reload() {
    saved_ = load_coordinates_from_json(recognizer_.coordinate_path(), *files_);
    templates_changed();
    discard();
}

// There is no redo: the table being left is dropped. saved_ is not touched, so undoing past a save
// leaves the working table different from the file.
bool StudioModel::undo() {
    if (undo_.empty()) return false;
    regions_ = std::move(undo_.back());
    undo_.pop_back();
    return true;
}

void StudioModel::save() {
    // saved_ follows only after the write has returned; if it throws, the edits still differ from
    // saved_ and can be saved again.
    save_coordinates_to_json(recognizer_.coordinate_path(), regions_, *files_);
    saved_ = regions_;
}

// Scores the working table, unsaved edits included, which is why the recognizer gets it before any
// test runs.
void StudioModel::evaluate() {
    recognizer_.replace_coords(regions_);
    const std::vector<const TemplateTest*> tests = tick_tests().all();

    // Each template read once for the list, the health check and the table.
    if (!inspected_) {
        // Kept until templates_changed(), so evaluations after region edits do not read the files
        // again.
        inspected_.emplace();
        for (const std::string& name : run_template_names())
            inspected_->emplace(name, inspect_template(base_dir_, name, *files_));
    }
    const std::map<std::string, TemplateInfo>& inspected = *inspected_;
    evaluation_.templates.clear();
    const std::vector<std::string> tested = template_names();
    for (const auto& [name, info] : inspected) {
        // One colour is a fault only in a picture that a test looks for.
        const bool looked_for = std::find(tested.begin(), tested.end(), name) != tested.end();
        // A one-colour picture such as plain_picture() makes is listed as ok when no test looks
        // for it. Only this list is softened; the health check below gets the state as inspected.
        evaluation_.templates[name] =
            !looked_for && info.state == TemplateState::flat ? TemplateState::ok : info.state;
    }

    // Without a frame the regions are still checked, against a 1920 by 1080 screen.
    const cv::Size frame_size = frame_.empty() ? cv::Size(1920, 1080) : frame_.size();
    evaluation_.health = check_run_inputs(regions_, saved_, frame_size, inspected);

    // Cleared before the return for an empty frame, so that results of an earlier frame don't
    // remain beside the fresh template list and health messages.
    evaluation_.outcomes.clear();
    evaluation_.proposals.clear();
    evaluation_.dry.reset();
    evaluation_.dry_problem.clear();
    if (frame_.empty()) return;

    // One frame for every test and the dry tick, and for every evaluation of
    // this frame, so that the dry tick finds the matches of the tests already
    // made and an edit those of the regions it left as they were.
    const LazyFrame& frame = lazy_frame_;
    for (const TemplateTest* test : tests) {
        TestOutcome outcome;
        outcome.test = test;
        if (!regions_.contains(test->region)) {
            outcome.problem = "領域「" + test->region + "」がありません";
        } else if (evaluation_.templates[test->templ] == TemplateState::missing) {
            outcome.problem = "テンプレート「" + test->templ + "」が見つかりません";
        } else if (evaluation_.templates[test->templ] == TemplateState::unreadable) {
            outcome.problem = "テンプレート「" + test->templ + "」を読めません";
        } else {
            // A test that throws becomes a problem text in its own outcome, and the remaining
            // tests still run.
            try {
                outcome.score = recognizer_.score(*test, frame);
            } catch (...) {
                outcome.problem = user_message(std::current_exception());
            }
        }
        evaluation_.outcomes.push_back(std::move(outcome));
    }

    // A start state given in from wins; otherwise it is chosen from the outcomes, which must be
    // complete by now.
    evaluation_.dry_from = from ? *from : informative_from(evaluation_.outcomes);
    try {
        evaluation_.dry = dry_tick(recognizer_, evaluation_.dry_from, frame);
    } catch (...) {
        evaluation_.dry_problem = user_message(std::current_exception());
    }

    // The search comes first because add_frame_health() turns its proposals into messages.
    if (search_displaced) find_displaced(inspected);
    add_frame_health();
    misses_.end_pass();
}

void StudioModel::find_displaced(const std::map<std::string, TemplateInfo>& inspected) {
    // The tests that miss their template, by template: each template is
    // scored once over the neighbourhoods of all its tests' regions.
    std::map<std::string, std::vector<const TemplateTest*>> missing;
    for (const TestOutcome& outcome : evaluation_.outcomes) {
        // Tests that could not be scored are left out. A scored test had its region in the table,
        // so the regions_.at() calls below find it.
        if (!outcome.score || outcome.score->found) continue;
        const auto info = inspected.find(outcome.test->templ);
        if (info == inspected.end() || info->second.state != TemplateState::ok) continue;
        missing[outcome.test->templ].push_back(outcome.test);
    }
    for (const auto& [templ, tests] : missing) {
        const cv::Mat& picture = inspected.at(templ).picture;
        // Grows to the bounding rectangle of all the neighbourhoods, gaps included: one spanning x
        // 100 to 300 and one spanning 500 to 700 are searched as 100 to 700.
        cv::Rect area;
        for (const TemplateTest* test : tests)
            area |= search_area(region_rect(regions_.at(test->region), frame_.size()), frame_.size());
        const TemplateScores& scores = scores_over(templ, picture, area);
        for (const TemplateTest* test : tests) {
            // Where another test of the same template looks, its template is
            // no stray: a pick number in the next slot is that slot's.
            std::vector<cv::Rect> others;
            for (const TemplateTest* other : tick_tests().all()) {
                // Tests on this same region are passed over too, so that the region being
                // corrected is not listed among the other places.
                if (other->templ != templ || other->region == test->region) continue;
                if (const auto r = regions_.find(other->region); r != regions_.end())
                    others.push_back(region_rect(r->second, frame_.size()));
            }
            if (auto proposal =
                    propose_region(frame_, picture, regions_.at(test->region), test->threshold, others, &scores))
                evaluation_.proposals.emplace(test, std::move(*proposal));
        }
    }
}

// Reuses kept scores when their area contains the wanted one, that is when the intersection equals
// the request. Kept scores for x 0 to 400 serve a request for 50 to 150, but one reaching 450 is
// scored anew and replaces them. The reference holds until that template is scored again or
// searched_ is cleared.
const TemplateScores& StudioModel::scores_over(const std::string& templ, const cv::Mat& picture,
                                               const cv::Rect& area) {
    const auto kept = searched_.find(templ);
    if (kept != searched_.end() && (kept->second.area & area) == area) return kept->second;
    return searched_[templ] = score_template(frame_, picture, area);
}

// Adds two kinds of message: templates found beside their region, and scores just under their
// threshold. Tests that share both template and region give one message of the first kind.
void StudioModel::add_frame_health() {
    std::set<std::pair<std::string, std::string>> told;
    for (const TestOutcome& outcome : evaluation_.outcomes) {
        const TemplateTest& test = *outcome.test;
        const auto proposal = evaluation_.proposals.find(&test);
        if (proposal != evaluation_.proposals.end() && told.emplace(test.templ, test.region).second) {
            // The template is named only where the region is tested for several; elsewhere the
            // region's name is enough to tell which is meant.
            const std::string templ =
                regions_of_several_templates().contains(test.region) ? "「" + test.templ + "」" : "";
            evaluation_.health.push_back("「" + test.region + "」のテンプレート" + templ + "は領域の" +
                                         shift_text(proposal->second.shift) + "で見つかります");
        }
    }
    for (const TestOutcome& outcome : evaluation_.outcomes) {
        const TemplateTest& test = *outcome.test;
        // Reports only near misses, up to 0.1 below the threshold: with a threshold of 0.8, a best
        // score of 0.75 is told, while 0.65 and 0.8 are not.
        if (!outcome.score || outcome.score->best >= test.threshold || outcome.score->best < test.threshold - 0.1)
            continue;
        evaluation_.health.push_back("テスト「" + test_label(test) + "」のスコア " + decimal(outcome.score->best, 3) +
                                     " はしきい値 " + decimal(test.threshold, 2) + " をわずかに下回っています");
    }
}

// Cuts at the region's place in the working table, which may not be saved yet, and uses the
// region's name as the label.
StudioModel::CutPreview StudioModel::preview_cut(const std::string& name, const std::string& region) const {
    const auto it = regions_.find(region);
    if (it == regions_.end())
        throw AppError(ErrorKind::other, region, "region \"" + region + "\" is not in the region table");
    return preview_cut(name, region, it->second);
}

StudioModel::CutPreview StudioModel::preview_cut(const std::string& name, const std::string& label,
                                                 const Coordinate& rectangle) const {
    if (frame_.empty()) throw AppError(ErrorKind::other, name, "there is no frame to cut a template from");
    CutPreview cut{name, label, encode_template_cut(frame_, rectangle, name), {}, 0, {}};
    // Scored as a test would score the file: decoded from its bytes.
    const cv::Mat picture = decode_colour(cut.bytes);
    const bool varies = has_variation(picture);
    cut.size = picture.size();
    // Compares the decoded cut with the part of the frame it came from, which shows what encoding
    // did to it.
    cut.own_score = best_match(frame_(region_rect(rectangle, frame_.size())), picture, varies).best;
    for (const TemplateTest* test : tick_tests().all()) {
        if (test->templ != name) continue;
        // Each test of this template gets an entry, but its score stays empty when the region is
        // missing, the picture does not fit the region, or the match is undefined.
        CutPreview::OnTest on{test, std::nullopt};
        if (const auto r = regions_.find(test->region); r != regions_.end()) {
            const cv::Rect rect = region_rect(r->second, frame_.size());
            if (match_sizes_fit(rect.size(), picture.size())) {
                const MatchResult match = best_match(frame_(rect), picture, varies);
                if (match.defined) on.score = match.best;
            }
        }
        cut.tests.push_back(on);
    }
    return cut;
}

// Needs no frame, but works only for a template whose width and height are both fixed.
StudioModel::CutPreview StudioModel::plain_picture(const std::string& name) {
    const RunInput* input = find_run_input(RunInputKind::template_file, name);
    if (input == nullptr || !input->fixed_width || !input->fixed_height)
        throw AppError(ErrorKind::other, name, "template \"" + name + "\" has no fixed size");
    // Dark grey: it stands where the pictures of the picks will stand.
    const cv::Mat plain(*input->fixed_height, *input->fixed_width, CV_8UC3, cv::Scalar(32, 32, 32));
    // The order is top, bottom, left, right: a picture 100 wide and 60 high gives {0, 60, 0, 100}.
    const Coordinate whole{0, plain.rows, 0, plain.cols};
    // Nothing is matched here, so the own score of 0 and the empty test list are not measurements.
    CutPreview cut{name, "", encode_template_cut(plain, whole, name), plain.size(), 0, {}};
    return cut;
}

// Writes the very bytes that were previewed and scored. The kept inspections are dropped only
// after the write returns.
void StudioModel::save_cut(const CutPreview& cut) {
    const std::vector<std::string> names = run_template_names();
    write_template_file(base_dir_, cut.name, cut.bytes, names, *files_);
    templates_changed();
}

// Does both steps at once; if the preview throws for a missing region or frame, nothing is
// written.
void StudioModel::cut_template(const std::string& name, const std::string& region) {
    save_cut(preview_cut(name, region));
}

// The templates that tests look for, as opposed to run_template_names(), which lists those a run
// needs; evaluate() relies on the difference.
std::vector<std::string> StudioModel::template_names() {
    return unique_in_order([](const TemplateTest& t) -> const std::string& { return t.templ; });
}

std::vector<std::string> StudioModel::run_template_names() {
    std::vector<std::string> out;
    for (const RunInput* input : run_templates()) out.push_back(input->name);
    return out;
}

std::vector<std::string> StudioModel::test_regions() {
    return unique_in_order([](const TemplateTest& t) -> const std::string& { return t.region; });
}

// Recognizes a test by its address, so it must be the object inside tick_tests(); a copy falls
// through to its plain label. Picks count from 1: picks[1][2] reads "2番目の選出 (枠3)".
std::string StudioModel::test_label(const TemplateTest& test) {
    const TickTests& t = tick_tests();
    if (&test == &t.selection_enter) return "選出画面 (入る・続く)";
    if (&test == &t.selection_stay) return "選出画面 (選出読み取り後)";
    if (&test == &t.battle) return "対戦開始";
    if (&test == &t.win_left) return "勝ち (左)";
    if (&test == &t.win_right) return "負け (右)";
    for (std::size_t p = 0; p < t.picks.size(); ++p) {
        for (std::size_t s = 0; s < t.picks[p].size(); ++s) {
            if (&test == &t.picks[p][s])
                return std::to_string(p + 1) + "番目の選出 (枠" + std::to_string(s + 1) + ")";
        }
    }
    return test.label;
}

// A result banner found on the frame means the tick should start from a battle. Anything else,
// including tests without a score, gives OTHER.
ScreenState informative_from(const std::vector<TestOutcome>& outcomes) {
    const TickTests& t = tick_tests();
    for (const TestOutcome& outcome : outcomes) {
        const bool result = outcome.test == &t.win_left || outcome.test == &t.win_right;
        if (result && outcome.score && outcome.score->found) return ScreenState::BATTLE;
    }
    return ScreenState::OTHER;
}

// Positive y is down and positive x is right, with the vertical part first: x -3, y 12 gives
// "12px下・3px左". A zero shift gives an empty text.
std::string shift_text(cv::Point shift) {
    std::vector<std::string> parts;
    if (shift.y != 0) parts.push_back(std::to_string(std::abs(shift.y)) + (shift.y > 0 ? "px下" : "px上"));
    if (shift.x != 0) parts.push_back(std::to_string(std::abs(shift.x)) + (shift.x > 0 ? "px右" : "px左"));
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : "・") + part;
    return text;
}

std::string state_label(ScreenState state) {
    // Has no default, so that a compiler can warn when a new state lacks a label; a value outside
    // the cases ends at "?".
    switch (state) {
        case ScreenState::UNKNOWN: return "不明";
        case ScreenState::SELECT: return "選出画面";
        case ScreenState::BEFOREBATTLE: return "対戦前";
        case ScreenState::BATTLE: return "対戦中";
        case ScreenState::OTHER: return "その他の画面";
    }
    return "?";
}

}  // namespace wendrel
