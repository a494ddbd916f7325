/*
 * Keeps an editable region table beside one frame and works out from the two what the studio
 * displays. Edits touch only regions_; evaluate copies that table into the recogniser before
 * scoring, so the scores and the dry tick describe the edited regions, saved or not. Results stay
 * as last computed until evaluate runs again, so it has to follow any change of frame, regions,
 * template files or starting state.
 */
#include "Controller/studio_model.h"

#include "Models/coordinate_writer.h"
#include "infrastructure/calibration_check.h"
#include "utils/app_error.h"

#include <algorithm>
#include <exception>
#include <map>
#include <set>
#include <utility>

namespace wendrel {
namespace fs = std::filesystem;

namespace {

// Every step is a full copy of the region table, so this cap bounds the history: the 201st change
// drops the oldest copy.
constexpr std::size_t kUndoSteps = 200;

// The linear search keeps first occurrences in table order, which a sorted set would lose: keys B,
// A, B give B, A.
template <class Key>
std::vector<std::string> unique_in_order(Key key) {
    std::vector<std::string> out;
    for (const TemplateTest* test : tick_tests().all()) {
        const std::string& value = key(*test);
        if (std::find(out.begin(), out.end(), value) == out.end()) out.push_back(value);
    }
    return out;
}

}  // namespace

// Members are initialised in declaration order, so base_dir_ is filled before recognizer_ reads
// it; the parameter has been moved from by then. Only the address of files is kept, so it must
// outlive the model.
StudioModel::StudioModel(fs::path base_dir, FileOps& files)
    : base_dir_(std::move(base_dir)), files_(&files), recognizer_(base_dir_, files) {
    regions_ = recognizer_.coords;
    saved_ = regions_;
}

void StudioModel::set_frame(cv::Mat frame) { frame_ = std::move(frame); }

void StudioModel::set_region(const std::string& name, const Coordinate& c) {
    const auto it = regions_.find(name);
    // Setting an equal rectangle records nothing, so an undo step always stands for a real
    // difference.
    if (it != regions_.end() && it->second == c) return;
    undo_.push_back(regions_);
    if (undo_.size() > kUndoSteps) undo_.erase(undo_.begin());
    regions_[name] = c;
}

bool StudioModel::undo() {
    if (undo_.empty()) return false;
    // saved_ is left alone, so undoing past a save makes modified() true again.
    regions_ = std::move(undo_.back());
    undo_.pop_back();
    return true;
}

void StudioModel::save() {
    save_coordinates_to_json(recognizer_.coordinate_path, regions_, *files_);
    // Reached only when the write did not throw; after a failed save the table still counts as
    // modified.
    saved_ = regions_;
}

void StudioModel::evaluate() {
    recognizer_.coords = regions_;
    const std::vector<const TemplateTest*> tests = tick_tests().all();

    // Each template read once for the list, the health check and the table.
    std::map<std::string, TemplateInfo> inspected;
    templates.clear();
    for (const std::string& name : template_names()) {
        const TemplateInfo& info = inspected.emplace(name, inspect_template(base_dir_, name, *files_)).first->second;
        templates[name] = info.state;
    }

    const cv::Size frame_size = frame_.empty() ? cv::Size(1920, 1080) : frame_.size();
    health = check_calibration(regions_, frame_size, tests, inspected);

    // Cleared before the early return, so results of an earlier frame do not linger when there is
    // none now.
    outcomes.clear();
    dry.reset();
    dry_problem.clear();
    if (frame_.empty()) return;

    for (const TemplateTest* test : tests) {
        TestOutcome outcome;
        outcome.test = test;
        if (!regions_.contains(test->region)) {
            // Templates[...] below finds an entry for every test, since template_names() was built
            // from the same tests.
            outcome.problem = "領域「" + test->region + "」がありません";
        } else if (templates[test->templ] == TemplateState::missing ||
                   templates[test->templ] == TemplateState::unreadable) {
            outcome.problem = "テンプレート「" + test->templ + "」を読めません";
        } else {
            // Caught per test, so one failure fills the problem of its own row and the remaining
            // tests are still scored.
            try {
                outcome.score = recognizer_.score(*test, frame_);
            } catch (...) {
                outcome.problem = user_message(std::current_exception());
            }
        }
        outcomes.push_back(std::move(outcome));
    }

    try {
        dry = dry_tick(recognizer_, from, frame_);
    } catch (...) {
        dry_problem = user_message(std::current_exception());
    }
}

void StudioModel::cut_template(const std::string& name, const std::string& region) {
    const auto it = regions_.find(region);
    if (it == regions_.end())
        throw AppError(ErrorKind::other, region, "region \"" + region + "\" is not in the region table");
    if (frame_.empty()) throw AppError(ErrorKind::other, name, "there is no frame to cut a template from");
    const std::vector<std::string> names = template_names();
    // The qualifier is needed: inside the class the plain name finds this member, which hides the
    // free function.
    wendrel::cut_template(base_dir_, name, frame_, it->second, names, *files_);
}

std::vector<std::string> StudioModel::template_names() {
    return unique_in_order([](const TemplateTest& t) -> const std::string& { return t.templ; });
}

std::vector<std::string> StudioModel::test_regions() {
    return unique_in_order([](const TemplateTest& t) -> const std::string& { return t.region; });
}

std::string StudioModel::test_label(const TemplateTest& test) {
    const TickTests& t = tick_tests();
    // Tests are told apart by address, so pass the object held by tick_tests(); a copy falls
    // through to its own label. Indices are shown from one: picks[0][2] becomes "1番目の選出 (枠3)".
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

std::string state_label(ScreenState state) {
    switch (state) {
        case ScreenState::UNKNOWN: return "UNKNOWN (不明)";
        case ScreenState::SELECT: return "SELECT (選出画面)";
        case ScreenState::BEFOREBATTLE: return "BEFOREBATTLE (対戦前)";
        case ScreenState::BATTLE: return "BATTLE (対戦中)";
        case ScreenState::OTHER: return "OTHER (その他)";
    }
    return "?";
}

}  // namespace wendrel
