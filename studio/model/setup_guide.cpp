/*
 * Leads through a fixed list of steps in which rectangles drawn on frames become regions and
 * template pictures. The edits gather in regions_, templates_ (encoded pictures by name) and
 * spacing_, and a snapshot of the three is pushed before a change so that undo can restore them
 * together. draw picks the work by the current step and hands it to cut, padded_around or the slot
 * functions. scores and health then match the results against the stored frames. The studio model
 * receives nothing until save.
 */
#include "studio/model/setup_guide.h"

#include "infrastructure/recognition/image_match.h"
#include "infrastructure/recognition/run_inputs.h"
#include "studio/model/calibration_check.h"
#include "studio/model/studio_model.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace wendrel {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kUndoSteps = 100;
// The size assumed where a calculation has to go on without a frame, since region_rect needs an
// extent to read negative ends and to clip.
const cv::Size kDefaultFrame(1920, 1080);

std::string decimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// The order is top, bottom, left, right: a rectangle of 30×40 at x 10, y 20 gives {20, 60, 10,
// 40}.
Coordinate from_rect(const cv::Rect& r) { return {r.y, r.y + r.height, r.x, r.x + r.width}; }

std::string quoted(const std::string& name) { return "「" + name + "」"; }

std::string size_text_of(cv::Size s) { return std::to_string(s.width) + "×" + std::to_string(s.height); }

// The two lists at the end of an entry name the regions and templates that must exist for
// step_done; draw also takes the names it writes from them in several steps. Names taken from
// tick_tests() keep a step and the test that reads its result on the same key.
std::vector<GuideStepInfo> make_steps() {
    const TickTests& t = tick_tests();
    std::vector<GuideStepInfo> steps;
    steps.push_back({GuideStep::selection_mark, GuideScreen::selection, "選出画面: 選出画面の目印",
                     "「OBSから取得」でゲームを表示し、選出画面になったら「このフレームを使う」を押します（その時のフレームで止まります。"
                     "画像を開くこともできます）。"
                     "選出画面だけに出る見出しなどの目印を、ぴったり囲むようにドラッグしてください。"
                     "囲んだ部分がテンプレート " + t.selection_enter.templ + " になり、その周りを少し広げた範囲が領域「" +
                         t.selection_enter.region + "」（目印を探す範囲）になります。",
                     {t.selection_enter.region}, {t.selection_enter.templ}});
    steps.push_back({GuideStep::my_party, GuideScreen::selection, "選出画面: 自分のパーティ",
                     "自分のパーティ全体（6匹の枠）を囲むようにドラッグしてください。領域「myPokemon」になり、"
                     "選出画面に入るたびに output/myParty.jpg に切り出されます。",
                     {"myPokemon"}, {}});
    steps.push_back({GuideStep::opponent_party, GuideScreen::selection, "選出画面: 相手のパーティ",
                     "相手のパーティ全体を囲むようにドラッグしてください。領域「opoPokemon」になり、"
                     "output/opoParty.jpg に切り出されます。",
                     {"opoPokemon"}, {}});
    steps.push_back({GuideStep::slot1_number, GuideScreen::selection, "選出画面: 1番目の枠の数字の場所",
                     "自分のパーティの1番目の枠で、選んだ順番の数字（1～4）が出る場所を、数字より少し広く囲んでください。"
                     "数字は選び始めると出ます。まだ出ていなければ、ゲームで1番目を選んでから「このフレームを使う」を"
                     "押し直してください。"
                     "領域「" + t.picks[0][0].region + "」になります。",
                     {t.picks[0][0].region}, {}});
    steps.push_back({GuideStep::slot1_picture, GuideScreen::selection, "選出画面: 1番目のポケモンの絵",
                     "1番目の枠のポケモンの絵を囲んでください。領域「pokecrop1」になり、選んだときに選出画像の "
                     "461×101 の枠に描かれます（それより大きい部分は切れます）。",
                     {"pokecrop1"}, {}});
    GuideStepInfo slots{GuideStep::other_slots, GuideScreen::selection, "選出画面: 2～6番目の枠",
                        "2～6番目の枠は、1番目の枠を「間隔」ずつずらして作ります。6番目の枠（banme6 か pokecrop6）を"
                        "ドラッグして本当の位置に合わせるか、間隔を入力してください。"
                        "すべての枠がフレーム上の正しい場所に来ていることを確かめてください。",
                        {}, {}};
    // Slots 2 to 6 add ten names, a number place and a picture for each, so the step stays open
    // while one of them is missing.
    for (int n = 2; n <= 6; ++n) {
        slots.regions.push_back(t.picks[0][static_cast<std::size_t>(n - 1)].region);
        slots.regions.push_back("pokecrop" + std::to_string(n));
    }
    steps.push_back(std::move(slots));
    steps.push_back({GuideStep::null_picture, GuideScreen::selection, "選出画面: 選ぶ前の選出画像 (null.jpg)",
                     "まだ何も選んでいないときに、選出画像の代わりに出す画像です。「無地で作る」を押すか、"
                     "フレーム上で使いたい部分を囲んでください。",
                     {}, {"null.jpg"}});
    const GuideStep picks[] = {GuideStep::pick1, GuideStep::pick2, GuideStep::pick3, GuideStep::pick4};
    // The first index of t.picks is the number shown and the second the slot, so picks[p] has to
    // list the steps in the order of the numbers.
    for (std::size_t p = 0; p < 4; ++p) {
        const std::string n = std::to_string(p + 1);
        steps.push_back({picks[p], GuideScreen::picks, "選出画面: 数字「" + n + "」",
                         "選出を始めて数字が出ている選出画面のフレームを使います（「このフレームを使う」で取り直せます）。"
                         "数字「" + n + "」をぴったり囲んでください。テンプレート " + t.picks[p][0].templ + " になります。"
                         "小さくて囲みにくいときは「表示」を 200% にしてください。",
                         {}, {t.picks[p][0].templ}});
    }
    steps.push_back({GuideStep::battle_mark, GuideScreen::battle, "対戦画面: 対戦の目印",
                     "対戦中に「このフレームを使う」を押します。対戦中だけに出る目印をぴったり囲んでください。"
                     "テンプレート " + t.battle.templ + " と、その周りの領域「" + t.battle.region + "」になります。",
                     {t.battle.region}, {t.battle.templ}});
    steps.push_back({GuideStep::win_banner, GuideScreen::win, "結果画面: 勝ったとき",
                     "勝ったときの結果画面で、勝った側（左）に出る勝利の目印をぴったり囲んでください。"
                     "テンプレート " + t.win_left.templ + " と、その周りの領域「" + t.win_left.region + "」になります。",
                     {t.win_left.region}, {t.win_left.templ}});
    // No template is listed, so the region alone completes this step; draw cuts a picture here
    // just when there is none yet.
    steps.push_back({GuideStep::loss_banner, GuideScreen::loss, "結果画面: 負けたとき",
                     "負けたときの結果画面のフレームを使います。「左右反転で作る」を押すと、「" + t.win_left.region +
                         "」を左右反転した領域「" + t.win_right.region +
                         "」を作り、このフレームで目印を探して位置を合わせます。目印を囲んで描くこともできます。",
                     {t.win_right.region}, {}});
    steps.push_back({GuideStep::finish, GuideScreen::selection, "確認と保存",
                     "下のチェックに問題がなければ「保存」を押してください。coordinate.json と image/ のテンプレートを"
                     "書き込みます。保存するまでは何も書き込みません。戻って、どのステップもやり直せます。"
                     "保存したら「OBSを準備…」で、勝敗と時間のテキストソースや選出画像の画像ソースのうち OBS にないものを"
                     "作成できます。",
                     {}, {}});
    return steps;
}

// The screens on which a test should find its mark.
bool home_screen(const TemplateTest& test, GuideScreen screen) {
    // Tests are told apart by address, so `test` must refer into tick_tests(). A copy would match
    // none of these lines and be taken for a number's test.
    const TickTests& t = tick_tests();
    if (&test == &t.selection_enter || &test == &t.selection_stay)
        return screen == GuideScreen::selection || screen == GuideScreen::picks;
    if (&test == &t.battle) return screen == GuideScreen::battle;
    if (&test == &t.win_left) return screen == GuideScreen::win;
    if (&test == &t.win_right) return screen == GuideScreen::loss;
    return screen == GuideScreen::picks;
}

}  // namespace

std::string guide_screen_label(GuideScreen screen) {
    switch (screen) {
        case GuideScreen::selection: return "選出画面";
        case GuideScreen::picks: return "選出画面 (数字あり)";
        case GuideScreen::battle: return "対戦画面";
        case GuideScreen::win: return "勝ちの結果画面";
        case GuideScreen::loss: return "負けの結果画面";
    }
    return "?";
}

Coordinate padded_around(const Coordinate& mark, cv::Size frame) {
    const cv::Rect r = region_rect(mark, frame);
    // The room is a quarter of the longer side, kept within 16 to 80 pixels: a mark of 200×60 gets
    // 50, one of 40×40 gets 16 instead of 10, and one 400 wide gets 80 instead of 100. At the
    // frame's edges the room is cut off.
    const int pad = std::clamp(std::max(r.width, r.height) / 4, 16, 80);
    return {std::max(0, r.y - pad), std::min(frame.height, r.y + r.height + pad), std::max(0, r.x - pad),
            std::min(frame.width, r.x + r.width + pad)};
}

Coordinate slot_at(const Coordinate& slot1, cv::Point spacing, int n) {
    // Slot n lies n - 1 spacings from slot 1: with a spacing of 120 down and slot 1 at top 200,
    // slot 4 starts at 560. The result is not clipped, so a slot running past the bottom edge is
    // left for health to report.
    const std::int64_t k = n - 1;
    return {slot1.top + k * spacing.y, slot1.bottom + k * spacing.y, slot1.left + k * spacing.x,
            slot1.right + k * spacing.x};
}

Coordinate mirrored(const Coordinate& c, cv::Size frame) {
    // Resolving the rectangle first gives ends counted from the start, whatever form `c` had. In a
    // frame 1920 wide, left 100 and right 400 become left 1520 and right 1820: the old right edge
    // turns into the new left one.
    const cv::Rect r = region_rect(c, frame);
    return {r.y, r.y + r.height, frame.width - (r.x + r.width), frame.width - r.x};
}

const std::vector<GuideStepInfo>& SetupGuide::steps() {
    static const std::vector<GuideStepInfo> all = make_steps();
    return all;
}

// The address of `files` is kept, so the object must outlive the guide.
SetupGuide::SetupGuide(fs::path base_dir, RegionTable regions, FileOps& files)
    : base_dir_(std::move(base_dir)), files_(&files), regions_(std::move(regions)) {}

void SetupGuide::go_to(std::size_t index) {
    current_ = std::min(index, steps().size() - 1);
    // The other slots are shown at once from slot 1 and the guessed spacing,
    // for the streamer to correct.
    const TickTests& t = tick_tests();
    // The slots are derived while slot 2 has neither of its regions, so coming back to this step
    // does not overwrite corrected slots. One region of slot 1 must exist, or set_slot_spacing
    // would refuse. The filling goes through push_undo there and can be undone like a drawing.
    if (current_info().step == GuideStep::other_slots && !regions_.contains(t.picks[0][1].region) &&
        !regions_.contains("pokecrop2") && (regions_.contains(t.picks[0][0].region) || regions_.contains("pokecrop1"))) {
        set_slot_spacing(slot_spacing());
    }
}

bool SetupGuide::next() {
    if (current_ + 1 >= steps().size()) return false;
    go_to(current_ + 1);
    return true;
}

bool SetupGuide::back() {
    if (current_ == 0) return false;
    go_to(current_ - 1);
    return true;
}

void SetupGuide::set_frame(GuideScreen screen, cv::Mat frame) {
    // A cv::Mat shares its pixels with its copies, so a caller that keeps one must not write into
    // it afterwards.
    frames_[static_cast<std::size_t>(screen)] = std::move(frame);
}

const cv::Mat& SetupGuide::frame(GuideScreen screen) const {
    const cv::Mat& own = frames_[static_cast<std::size_t>(screen)];
    // The numbers appear on the selection screen, so its frame serves until one is set for them.
    // That frame may be empty as well, and callers have to test for it.
    if (own.empty() && screen == GuideScreen::picks) return frames_[static_cast<std::size_t>(GuideScreen::selection)];
    return own;
}

bool SetupGuide::step_done(std::size_t index) const {
    const GuideStepInfo& s = steps().at(index);
    // The last step has no names to look up. Its answer runs the whole of health, with template
    // matching on the stored frames, and so costs far more than that of the other steps.
    if (s.step == GuideStep::finish) return health().empty();
    for (const std::string& r : s.regions)
        if (!regions_.contains(r)) return false;
    for (const std::string& name : s.templates)
        if (!has_template(name)) return false;
    return true;
}

// Must be called before the change it guards. When a 101st snapshot comes in the oldest is
// dropped, while edits_, set to 0 by save, goes on counting.
void SetupGuide::push_undo() {
    undo_.push_back({regions_, templates_, spacing_});
    ++edits_;
    if (undo_.size() > kUndoSteps) undo_.erase(undo_.begin());
}

bool SetupGuide::undo() {
    if (undo_.empty()) return false;
    regions_ = std::move(undo_.back().regions);
    templates_ = std::move(undo_.back().templates);
    spacing_ = undo_.back().spacing;
    undo_.pop_back();
    // Taken back past the save: edited again against the files.
    edits_ = edits_ > 0 ? edits_ - 1 : 1;
    return true;
}

TemplateInfo SetupGuide::template_info(const std::string& name) const {
    const auto it = templates_.find(name);
    // A picture made in the guide and not yet saved takes precedence over the file of the same
    // name, so the checks judge what save would hand over.
    if (it == templates_.end()) return inspect_template(base_dir_, name, *files_);
    TemplateInfo info;
    info.picture = decode_colour(it->second);
    info.state = info.picture.empty()          ? TemplateState::unreadable
                 : has_variation(info.picture) ? TemplateState::ok
                                               : TemplateState::flat;
    return info;
}

bool SetupGuide::has_template(const std::string& name) const {
    // A picture made in the guide counts at once, whatever it shows. A file must be readable and
    // have some variation, except for null.jpg, which may be plain.
    if (templates_.contains(name)) return true;
    const TemplateState state = template_info(name).state;
    return state == TemplateState::ok || (state == TemplateState::flat && name == "null.jpg");
}

// draw calls this before it pushes a snapshot, so a refusal for want of a frame leaves neither a
// change nor an empty undo step.
const cv::Mat& SetupGuide::needed_frame() const {
    const cv::Mat& f = step_frame();
    if (f.empty()) {
        throw GuideRefused("このステップには" + guide_screen_label(current_info().screen) +
                           "のフレームが必要です。「OBSから取得」でその画面を表示して「このフレームを使う」を押すか、"
                           "「画像を開く…」で画像を開いてください。");
    }
    return f;
}

void SetupGuide::cut(const std::string& name, const Coordinate& rectangle) {
    // The right side of an assignment is evaluated first: if it throws, no empty entry for `name`
    // is left in the map. The snapshot is up to the caller.
    templates_[name] = encode_template_cut(needed_frame(), rectangle, name);
}

// Returns the message to show, or an empty string on the last step. Refusals are thrown before
// anything is changed. `slot_region` matters just in the step for the other slots, where it says
// which slot the rectangle belongs to.
std::string SetupGuide::draw(const Coordinate& rectangle, const std::string& slot_region) {
    const GuideStepInfo& s = current_info();
    if (s.step == GuideStep::finish) return {};
    const cv::Mat& f = needed_frame();
    const cv::Rect clipped = region_rect(rectangle, f.size());
    // The rectangle is clipped before it is measured, so one drawn partly outside keeps its inner
    // part, while a mere click or a drag beside the frame is refused.
    if (clipped.width < 2 || clipped.height < 2)
        throw GuideRefused("囲んだ範囲が小さすぎるか、フレームの外です。もう一度ドラッグしてください。");
    const Coordinate r = from_rect(clipped);
    const TickTests& t = tick_tests();

    switch (s.step) {
        case GuideStep::selection_mark:
        case GuideStep::battle_mark:
        case GuideStep::win_banner: {
            push_undo();
            cut(s.templates[0], r);
            // The template is the mark itself and the region is wider: a template larger than its
            // region cannot be matched, and the room lets the mark be found when it stands a
            // little off.
            regions_[s.regions[0]] = padded_around(r, f.size());
            return "テンプレート " + s.templates[0] + " (" + size_text_of(clipped.size()) + ") を切り出し、領域" +
                   quoted(s.regions[0]) + "を目印の周りに作りました。";
        }
        case GuideStep::my_party:
        case GuideStep::opponent_party:
            push_undo();
            regions_[s.regions[0]] = r;
            return "領域" + quoted(s.regions[0]) + "を描きました。";
        case GuideStep::slot1_number:
        case GuideStep::slot1_picture:
            push_undo();
            regions_[s.regions[0]] = r;
            if (spacing_) {
                // derive_slots and not set_slot_spacing, which would push a second snapshot: one
                // undo then takes back slot 1 and the slots that followed it.
                derive_slots(*spacing_);
                return "領域" + quoted(s.regions[0]) + "を描き、2～6番目の枠も合わせて動かしました。";
            }
            return "領域" + quoted(s.regions[0]) + "を描きました。";
        case GuideStep::other_slots: {
            for (int n = 1; n <= 6; ++n) {
                const std::string banme = t.picks[0][static_cast<std::size_t>(n - 1)].region;
                const std::string crop = "pokecrop" + std::to_string(n);
                if (slot_region != banme && slot_region != crop) continue;
                // Slot 1 has no distance to itself (k would be 0), so it is moved and the others
                // follow at the present spacing.
                if (n == 1) {
                    push_undo();
                    regions_[slot_region] = r;
                    return set_slot_spacing(slot_spacing());
                }
                // Like is measured against like: a number place from the number place of slot 1, a
                // picture from its picture.
                const auto first = regions_.find(slot_region == banme ? t.picks[0][0].region : "pokecrop1");
                // This leaves the loop and not the switch, and so ends in the refusal below it.
                if (first == regions_.end()) break;
                const cv::Rect one = region_rect(first->second, f.size());
                const int k = n - 1;
                // The top left corner alone counts; the size stays that of slot 1. The division
                // drops the remainder: slot 6 drawn 603 pixels below slot 1 gives 603 / 5 = 120
                // and is placed at 600. A far slot spreads an error in the drawing over more gaps
                // than slot 2 does.
                return set_slot_spacing({(clipped.x - one.x) / k, (clipped.y - one.y) / k});
            }
            throw GuideRefused("動かしたい枠（banme2～6 か pokecrop2～6）を選んでからドラッグしてください。");
        }
        case GuideStep::null_picture:
        case GuideStep::pick1:
        case GuideStep::pick2:
        case GuideStep::pick3:
        case GuideStep::pick4:
            push_undo();
            cut(s.templates[0], r);
            return "テンプレート " + s.templates[0] + " (" + size_text_of(clipped.size()) + ") を切り出しました。";
        case GuideStep::loss_banner: {
            push_undo();
            // The picture may exist already from the winning step or as a file. It is then kept,
            // and the rectangle just places the region.
            const bool new_template = !has_template(t.win_right.templ);
            if (new_template) cut(t.win_right.templ, r);
            regions_[t.win_right.region] = padded_around(r, f.size());
            return (new_template ? "テンプレート " + t.win_right.templ + " を切り出し、" : std::string()) + "領域" +
                   quoted(t.win_right.region) + "を目印の周りに作りました。";
        }
        case GuideStep::finish:
            break;
    }
    return {};
}

cv::Point SetupGuide::slot_spacing() const {
    if (spacing_) return *spacing_;
    // Until confirmed: the slots stacked right below each other.
    const TickTests& t = tick_tests();
    // The union of slot 1's regions gives the height: a number place from y 200 to 240 and a
    // picture from 190 to 310 make 120. With one region drawn its height is used, and with none
    // the spacing is 0.
    cv::Rect slot;
    for (const std::string& name : {t.picks[0][0].region, std::string("pokecrop1")})
        if (const auto it = regions_.find(name); it != regions_.end()) slot |= region_rect(it->second, kDefaultFrame);
    return {0, slot.height};
}

std::string SetupGuide::set_slot_spacing(cv::Point spacing) {
    const TickTests& t = tick_tests();
    const std::string banme1 = t.picks[0][0].region;
    if (!regions_.contains(banme1) && !regions_.contains("pokecrop1"))
        throw GuideRefused("先に1番目の枠の数字の場所（" + banme1 + "）と絵（pokecrop1）を描いてください。");
    // After the refusal, so that a refused call leaves no snapshot, and before derive_slots, which
    // overwrites spacing_ as well as the regions.
    push_undo();
    derive_slots(spacing);
    return "2～6番目の枠を、間隔 横 " + std::to_string(spacing.x) + "px・縦 " + std::to_string(spacing.y) +
           "px で作りました。フレーム上で位置を確かめてください。";
}

// Pushes no snapshot, so callers must have done it. Number places and pictures are derived apart
// from each other: when slot 1 has just one of the two, the other slots get that one. What slots 2
// to 6 held before is overwritten.
void SetupGuide::derive_slots(cv::Point spacing) {
    const TickTests& t = tick_tests();
    const std::string banme1 = t.picks[0][0].region;
    spacing_ = spacing;
    for (int n = 2; n <= 6; ++n) {
        if (const auto one = regions_.find(banme1); one != regions_.end())
            regions_[t.picks[0][static_cast<std::size_t>(n - 1)].region] = slot_at(one->second, spacing, n);
        if (const auto one = regions_.find("pokecrop1"); one != regions_.end())
            regions_["pokecrop" + std::to_string(n)] = slot_at(one->second, spacing, n);
    }
}

std::string SetupGuide::make_plain_null() {
    push_undo();
    // Held like a cut picture, so undo removes it again and save hands it over.
    templates_["null.jpg"] = StudioModel::plain_picture("null.jpg").bytes;
    return "無地の null.jpg (461×101) を作りました。";
}

std::string SetupGuide::mirror_result() {
    const TickTests& t = tick_tests();
    // On the winning step the copy goes from the losing side to the winning one, for someone who
    // made the losing side first; on other steps it goes the other way.
    const bool to_right = current_info().step != GuideStep::win_banner;
    const std::string& from = to_right ? t.win_left.region : t.win_right.region;
    const std::string& to = to_right ? t.win_right.region : t.win_left.region;
    const auto source = regions_.find(from);
    if (source == regions_.end())
        throw GuideRefused("先に" + quoted(from) + "を作ってください（" +
                           (to_right ? std::string("勝ったとき") : std::string("負けたとき")) + "のステップ）。");
    // step_frame and not needed_frame, because mirroring works without a picture. Just the
    // confirmation below is then left out.
    const cv::Mat& f = step_frame();
    const cv::Size size = f.empty() ? kDefaultFrame : f.size();
    push_undo();
    regions_[to] = mirrored(source->second, size);
    const std::string done = quoted(from) + "を左右反転して" + quoted(to) + "を作りました";
    if (f.empty()) return done + "。" + guide_screen_label(current_info().screen) + "のフレームで位置を確かめてください。";

    // Confirmed where this result shows its banner: the region moved so that
    // the mark stands where it stands in the frame, keeping the room around it.
    const TemplateInfo banner = template_info(t.win_left.templ);
    // A picture larger than the frame has no placement in it, so it ends here too. The mirrored
    // region written above stays in place on this and the next early return.
    if (banner.state != TemplateState::ok || banner.picture.cols > f.cols || banner.picture.rows > f.rows)
        return done + "。テンプレート " + t.win_left.templ + " がないので、位置はフレーム上で確かめてください。";
    // The whole frame is searched and not just the mirrored region, since the banner may stand
    // outside it.
    const MatchResult found = best_match(f, banner.picture, true);
    const double threshold = (to_right ? t.win_right : t.win_left).threshold;
    if (!found.defined || found.best < threshold) {
        return done + "。このフレームでは目印が見つかりません (スコア " + decimal(found.best) +
               ")。負けた結果のフレームか、位置を確かめてください。";
    }
    const cv::Rect mark(found.at, banner.picture.size());
    // The room comes from padded_around, as in draw, so the size need not equal that of the
    // mirrored region this replaces.
    regions_[to] = padded_around(from_rect(mark), size);
    return done + "。このフレームで目印が見つかった場所 (スコア " + decimal(found.best) + ") に合わせました。";
}

// The winning and losing steps list each other's test too, so scores can show a mark that turns up
// on the wrong side. A number's step names the test of slot 1, which scores widens to the number's
// other slots.
std::vector<const TemplateTest*> SetupGuide::step_tests(GuideStep step) const {
    const TickTests& t = tick_tests();
    switch (step) {
        case GuideStep::selection_mark: return {&t.selection_enter};
        case GuideStep::battle_mark: return {&t.battle};
        case GuideStep::win_banner: return {&t.win_left, &t.win_right};
        case GuideStep::loss_banner: return {&t.win_right, &t.win_left};
        case GuideStep::pick1: return {&t.picks[0][0]};
        case GuideStep::pick2: return {&t.picks[1][0]};
        case GuideStep::pick3: return {&t.picks[2][0]};
        case GuideStep::pick4: return {&t.picks[3][0]};
        default: return {};
    }
}

// No value means that the test could not be run, which is not the same as a low score: the frame
// is empty, the region is absent, the template is unusable or does not fit the cut, or the match
// is undefined.
std::optional<double> SetupGuide::score_on(const TemplateTest& test, const cv::Mat& frame) const {
    const auto region = regions_.find(test.region);
    if (frame.empty() || region == regions_.end()) return std::nullopt;
    const TemplateInfo info = template_info(test.templ);
    if (info.state != TemplateState::ok) return std::nullopt;
    const cv::Rect rect = region_rect(region->second, frame.size());
    if (!match_sizes_fit(rect.size(), info.picture.size())) return std::nullopt;
    // frame(rect) is a view of the frame's pixels, not a copy. The size check above has to come
    // first, as a template larger than the view has no placement.
    const MatchResult match = best_match(frame(rect), info.picture, true);
    if (!match.defined) return std::nullopt;
    return match.best;
}

std::optional<double> SetupGuide::best_pick_score(std::size_t pick, const cv::Mat& frame) const {
    std::optional<double> best;
    // A number stands at whichever slot was chosen, so the best slot speaks for it: with no value,
    // 0.31 and 0.97 the answer is 0.97. Slots that could not be scored are passed over.
    for (const TemplateTest& test : tick_tests().picks[pick]) {
        const std::optional<double> s = score_on(test, frame);
        if (s && (!best || *s > *best)) best = s;
    }
    return best;
}

std::vector<SetupGuide::ScreenScore> SetupGuide::scores() const {
    std::vector<ScreenScore> out;
    const TickTests& t = tick_tests();
    for (const TemplateTest* test : step_tests(current_info().step)) {
        for (std::size_t s = 0; s < kGuideScreens; ++s) {
            auto screen = static_cast<GuideScreen>(s);
            // Read directly and not through frame(), which would list the selection frame a second
            // time while the numbers have none of their own.
            const cv::Mat& f = frames_[s];
            if (f.empty()) continue;
            // Without a frame of its own the numbers' screen is the selection
            // frame (see frame()): a number found there is found at home.
            if (t.is_pick_test(*test) && screen == GuideScreen::selection &&
                frames_[static_cast<std::size_t>(GuideScreen::picks)].empty())
                screen = GuideScreen::picks;
            ScreenScore score{screen, test, std::nullopt, home_screen(*test, screen)};
            if (t.is_pick_test(*test)) {
                // The tests of a number lie next to each other, so the distance from the first
                // test divided by the slots per number gives the number's index: with six slots,
                // distance 13 gives 2. This needs `test` to point into tick_tests().
                const auto pick = static_cast<std::size_t>(test - &t.picks[0][0]) / t.picks[0].size();
                score.score = best_pick_score(pick, f);
            } else {
                score.score = score_on(*test, f);
            }
            out.push_back(score);
        }
    }
    return out;
}

std::vector<std::string> SetupGuide::health() const {
    std::map<std::string, TemplateInfo> templates;
    for (const RunInput* input : run_templates()) templates.emplace(input->name, template_info(input->name));
    cv::Size size = kDefaultFrame;
    // The table is checked against one size: that of the last frame present in the order of the
    // screens, or the default with none.
    for (const cv::Mat& f : frames_)
        if (!f.empty()) size = f.size();
    // The guide's own regions also stand for the saved table, so the lines on deleted and unsaved
    // regions do not appear while the guide is being worked through.
    std::vector<std::string> lines = check_run_inputs(regions_, regions_, size, templates);

    const TickTests& t = tick_tests();
    for (const TemplateTest* test : {&t.selection_enter, &t.battle, &t.win_left, &t.win_right}) {
        for (std::size_t s = 0; s < kGuideScreens; ++s) {
            const auto screen = static_cast<GuideScreen>(s);
            const std::optional<double> score = score_on(*test, frames_[s]);
            // This passes over screens without a frame as well as tests that cannot run; absent
            // regions and templates already have their lines from check_run_inputs.
            if (!score) continue;
            // A score equal to the threshold counts as found. A mark is then reported in two
            // cases: missed on a screen of its own, or found on another one.
            const bool found = *score >= test->threshold;
            const bool home = home_screen(*test, screen);
            // The battle mark on a result screen changes nothing: in a battle
            // its test is not read.
            const bool harmless = test == &t.battle && (screen == GuideScreen::win || screen == GuideScreen::loss);
            const std::string label = quoted(StudioModel::test_label(*test));
            if (home && !found) {
                lines.push_back(label + "が" + guide_screen_label(screen) + "のフレームで見つかりません (スコア " +
                                decimal(*score) + "、しきい値 " + decimal(test->threshold) +
                                ")。目印を囲み直してください");
            } else if (!home && found && !harmless) {
                lines.push_back(label + "が" + guide_screen_label(screen) + "のフレームでも見つかります (スコア " +
                                decimal(*score) + ")。目印を囲み直すか、領域を狭めてください");
            }
        }
    }
    // Through frame() this time, so the selection frame serves when the numbers have none of their
    // own.
    const cv::Mat& picks = frame(GuideScreen::picks);
    if (!picks.empty()) {
        for (std::size_t p = 0; p < t.picks.size(); ++p) {
            if (!templates_.contains(t.picks[p][0].templ)) continue;  // cut elsewhere: the frame may not show it
            const std::optional<double> best = best_pick_score(p, picks);
            if (best && *best < t.picks[p][0].threshold) {
                lines.push_back("数字「" + std::to_string(p + 1) + "」(" + t.picks[p][0].templ +
                                ") が、切り出したフレームのどの枠にも見つかりません (スコア " + decimal(*best) +
                                ")。数字の場所の枠を確かめてください");
            }
        }
    }
    return lines;
}

void SetupGuide::save(StudioModel& model) {
    for (const auto& [name, bytes] : templates_) {
        StudioModel::CutPreview cut;
        cut.name = name;
        cut.bytes = bytes;
        model.save_cut(cut);
    }
    // From here template_info looks to the files for these names. The snapshots keep their own
    // copies, so an undo after saving brings the pictures back as unsaved ones, and edits_ goes
    // from 0 to 1.
    templates_.clear();
    model.set_regions(regions_);
    model.save();
    // Reset last: should a call above throw, the guide still counts as edited.
    edits_ = 0;
}

}  // namespace wendrel
