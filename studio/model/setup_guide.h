#pragma once

#include "Models/coordinate_loader.h"
#include "infrastructure/recognition/template_files.h"
#include "infrastructure/recognition/tick_tests.h"
#include "utils/file_ops.h"

#include <opencv2/core/mat.hpp>

#include <array>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace wendrel {

class StudioModel;

// An action of the guide that can't be made as asked; what() says why and
// what to do, in Japanese, for the streamer.
class GuideRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The screens of a match the first set-up asks for, in the order a match
// shows them: the selection screen (before and after the picks show their
// numbers), the battle, a won and a lost result.
enum class GuideScreen { selection, picks, battle, win, loss };
inline constexpr std::size_t kGuideScreens = 5;

// How the guide names a screen, in Japanese.
std::string guide_screen_label(GuideScreen screen);

// One step of the first set-up.
enum class GuideStep {
    selection_mark,  // the selection banner: recogSensyutu.jpg and "sensyutu" around it
    my_party,        // "myPokemon"
    opponent_party,  // "opoPokemon"
    slot1_number,    // "banme1"
    slot1_picture,   // "pokecrop1"
    other_slots,     // "banme2".."banme6" and "pokecrop2".."pokecrop6" from slot 1 and the spacing
    null_picture,    // "null.jpg"
    pick1,           // "num1.jpg" .. "num4.jpg", cut where they show
    pick2,
    pick3,
    pick4,
    battle_mark,  // recogBattle.jpg and "battle" around it
    win_banner,   // win.jpg and "winleft" around it
    loss_banner,  // "winright": the mirror of "winleft", confirmed on a lost result
    finish,       // the health check and the save
};

struct GuideStepInfo {
    GuideStep step;
    GuideScreen screen;  // the frame the step is drawn on
    std::string title;
    std::string instruction;  // what to do, in Japanese
    // What the step edits: regions of the table and templates of image/.
    std::vector<std::string> regions;
    std::vector<std::string> templates;
};

// The region searched around a mark: the mark's rectangle grown on every
// side by a quarter of its longer side (16 to 80 pixels), kept inside the
// frame.
Coordinate padded_around(const Coordinate& mark, cv::Size frame);

// Slot n (1..6) of a party: slot 1's rectangle moved by n - 1 times the
// spacing from one slot to the next.
Coordinate slot_at(const Coordinate& slot1, cv::Point spacing, int n);

// The rectangle mirrored about the frame's vertical centre line.
Coordinate mirrored(const Coordinate& c, cv::Size frame);

// The guided first set-up, without a window: the steps in the order a match
// shows its screens, a frame for each screen, and the edits of each step
// kept apart from the files, with an undo step for each. The guide starts
// from the studio's regions and the templates in image/; it only ever
// replaces regions and templates, never removes one, and writes nothing
// until save(). Not thread-safe: one thread (the UI thread) uses it. Errors:
// GuideRefused for an action that can't be made yet (no frame, a rectangle
// that selects nothing, slot 1 not drawn); the guide is then as it was.
class SetupGuide {
public:
    SetupGuide(std::filesystem::path base_dir, RegionTable regions, FileOps& files = real_file_ops());

    static const std::vector<GuideStepInfo>& steps();

    // The step shown; any step can be gone to, in any order.
    std::size_t current() const { return current_; }
    const GuideStepInfo& current_info() const { return steps()[current_]; }
    void go_to(std::size_t index);
    bool next();  // false at the last step
    bool back();  // false at the first

    // The frame of a screen: empty until set. The picks screen falls back on
    // the selection screen's frame (the numbers may show there already).
    void set_frame(GuideScreen screen, cv::Mat frame);
    const cv::Mat& frame(GuideScreen screen) const;
    const cv::Mat& step_frame() const { return frame(current_info().screen); }

    // The regions as the guide would save them, and the templates it would
    // write (encoded, by name).
    const RegionTable& regions() const { return regions_; }
    const std::map<std::string, std::vector<unsigned char>>& new_templates() const { return templates_; }
    // Whether the step's regions and templates are all there (saved or new).
    bool step_done(std::size_t index) const;

    // The current step's action for a rectangle drawn on its frame (frame
    // pixels): a mark's step cuts its template there and pads its region
    // around it; a region's step takes the rectangle as the region; the
    // pick steps cut their number; null_picture cuts null.jpg; the loss step
    // takes the banner there (cutting win.jpg only when there is none yet);
    // other_slots takes it as the new place of the selected slot
    // (`slot_region`: "banme3", "pokecrop5", ...) and derives the spacing.
    // Returns what was done, in Japanese.
    std::string draw(const Coordinate& rectangle, const std::string& slot_region = {});

    // The spacing from one slot to the next: guessed from slot 1 (the slots
    // stacked below each other) until set.
    cv::Point slot_spacing() const;
    // Places slots 2..6 by slot 1 and the spacing, as one undo step; once
    // set, a slot 1 drawn again moves them with it.
    std::string set_slot_spacing(cv::Point spacing);
    // A plain null.jpg at the strip's cell size.
    std::string make_plain_null();
    // The step of the other result: the region of that side mirrored, then
    // moved onto the banner where the other result's frame shows it.
    std::string mirror_result();

    bool can_undo() const { return !undo_.empty(); }
    // Whether anything was edited since the guide began or last saved.
    bool has_unsaved_edits() const { return edits_ > 0; }
    bool undo();

    // The score of a test of the current step with its template and region
    // as the guide has them, on one screen's frame.
    struct ScreenScore {
        GuideScreen screen;
        const TemplateTest* test = nullptr;
        std::optional<double> score;  // no value: no frame, region, template, or they don't fit
        bool expected = false;        // the test should find its mark on this screen
    };
    // For the current step's tests (the best slot for a pick number), on
    // every screen that has a frame.
    std::vector<ScreenScore> scores() const;

    // Everything a run would miss with the guide's table and templates
    // (check_run_inputs as if saved), then each test that misses its mark on
    // its own screen or finds it on another, for the screens with frames.
    std::vector<std::string> health() const;

    // Writes what the guide made through the studio's model: the new
    // templates into image/, the regions into the model's table (one undo
    // step there) and config/coordinate.json (keeping what it does not
    // know). Throws AppError on a failed write; what was written before it
    // stays written, the guide keeps its edits for another try.
    void save(StudioModel& model);

private:
    struct Snapshot {
        RegionTable regions;
        std::map<std::string, std::vector<unsigned char>> templates;
        std::optional<cv::Point> spacing;
    };
    void push_undo();
    // Slots 2..6 from slot 1 and the spacing (no undo step of its own).
    void derive_slots(cv::Point spacing);
    // The template of that name as the guide has it: new, or the file.
    TemplateInfo template_info(const std::string& name) const;
    bool has_template(const std::string& name) const;
    const cv::Mat& needed_frame() const;
    // Cuts `name` from the step's frame at the rectangle (staged).
    void cut(const std::string& name, const Coordinate& rectangle);
    std::vector<const TemplateTest*> step_tests(GuideStep step) const;
    std::optional<double> score_on(const TemplateTest& test, const cv::Mat& frame) const;
    std::optional<double> best_pick_score(std::size_t pick, const cv::Mat& frame) const;

    std::filesystem::path base_dir_;
    FileOps* files_;
    std::size_t current_ = 0;
    std::array<cv::Mat, kGuideScreens> frames_;
    RegionTable regions_;
    std::map<std::string, std::vector<unsigned char>> templates_;
    std::optional<cv::Point> spacing_;
    std::vector<Snapshot> undo_;
    std::size_t edits_ = 0;
};

}  // namespace wendrel
