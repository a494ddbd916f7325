/*
 * Turns the region table, the frame size and the inspected templates into readable lines on why
 * recognition could fail. The public checks end in check_table, which gathers the lines on
 * templates, regions and their sizes in a fixed order. check_run_inputs also hands it the saved
 * table, so that a region deleted in memory is told apart from one the file lacks, and then adds
 * what a run needs beyond its tests.
 */
#include "studio/model/calibration_check.h"

#include "infrastructure/recognition/image_match.h"
#include "infrastructure/recognition/run_inputs.h"

#include <cstdint>
#include <map>
#include <set>
#include <utility>

namespace wendrel {
namespace {

std::string size_text(int width, int height) { return std::to_string(width) + "×" + std::to_string(height); }

std::string region_text(const Coordinate& c) {
    return "top " + std::to_string(c.top) + ", bottom " + std::to_string(c.bottom) + ", left " +
           std::to_string(c.left) + ", right " + std::to_string(c.right);
}

// How the check names a region that the table lacks: deleted and not yet
// saved when the saved table still holds it.
std::string missing_region_text(const std::string& name, const RegionTable& saved) {
    if (saved.contains(name))
        return "領域「" + name + "」は削除されています (まだ保存していないので coordinate.json にはあります)";
    return "領域「" + name + "」が coordinate.json にありません";
}

// Declared ahead for the public functions, which call it before its definition. A null `saved`
// means that there is no saved table to compare with.
std::vector<std::string> check_table(const RegionTable& regions, const RegionTable* saved, cv::Size frame_size,
                                     std::span<const TemplateTest* const> tests,
                                     const std::map<std::string, TemplateInfo>& templates);

}  // namespace

bool region_selects_nothing(const Coordinate& c, cv::Size frame) { return region_rect(c, frame).empty(); }

bool region_leaves_frame(const Coordinate& c, cv::Size frame) {
    // A negative end is first turned into a position from the start: in a height of 1080, -80
    // becomes 1000 and lies inside, while -1100 becomes -20 and lies outside. A position equal to
    // the extent still counts as inside, because a bottom or right end stands one past the last
    // pixel.
    const auto outside = [](std::int64_t end, int extent) {
        const std::int64_t from_start = end < 0 ? end + extent : end;
        return from_start < 0 || from_start > extent;
    };
    return outside(c.top, frame.height) || outside(c.bottom, frame.height) || outside(c.left, frame.width) ||
           outside(c.right, frame.width);
}

std::vector<std::string> check_calibration(const std::filesystem::path& base_dir, const RegionTable& regions,
                                           cv::Size frame_size, std::span<const TemplateTest* const> tests, FileOps& files) {
    std::map<std::string, TemplateInfo> templates;
    for (const TemplateTest* test : tests) {
        // Tests can share a template; it is inspected once, for the first test that names it.
        if (!templates.contains(test->templ))
            templates.emplace(test->templ, inspect_template(base_dir, test->templ, files));
    }
    return check_calibration(regions, frame_size, tests, templates);
}

std::vector<std::string> check_calibration(const RegionTable& regions, cv::Size frame_size,
                                           std::span<const TemplateTest* const> tests,
                                           const std::map<std::string, TemplateInfo>& templates) {
    return check_table(regions, nullptr, frame_size, tests, templates);
}

std::vector<std::string> check_run_inputs(const RegionTable& regions, const RegionTable& saved, cv::Size frame_size,
                                          const std::map<std::string, TemplateInfo>& templates) {
    const std::vector<const TemplateTest*> tests = tick_tests().all();
    std::vector<std::string> lines = check_table(regions, &saved, frame_size, tests, templates);

    for (const RunInput* input : regions_a_run_needs()) {
        if (regions.contains(input->name)) continue;
        lines.push_back(missing_region_text(input->name, saved) + " (" + input->description +
                        "ないと認識が止まります。フレーム上でドラッグして描いてください)");
    }
    for (const RunInput* input : run_templates()) {
        if (input->when_missing != WhenMissing::strip_kept) continue;
        const auto it = templates.find(input->name);
        const TemplateState state = it == templates.end() ? TemplateState::missing : it->second.state;
        const std::string quoted = "テンプレート「" + input->name + "」";
        const std::string what = " (" + input->description + "「無地で作る」か、領域の切り出しで作れます)";
        // A picture of one colour gets no line here, unlike a template that a test searches for:
        // the plain picture the guide makes is a valid one.
        if (state == TemplateState::missing) lines.push_back(quoted + "が見つかりません (image/" + input->name + ")" + what);
        if (state == TemplateState::unreadable)
            lines.push_back(quoted + "を画像として読めません (image/" + input->name + ")" + what);
    }

    std::string unsaved;
    for (const auto& [name, c] : regions)
        if (!saved.contains(name)) unsaved += "「" + name + "」";
    if (!unsaved.empty())
        lines.push_back("領域" + unsaved + "はまだ保存されていません (「保存」で coordinate.json に書き込みます)");
    return lines;
}

namespace {

std::vector<std::string> check_table(const RegionTable& regions, const RegionTable* saved, cv::Size frame_size,
                                     std::span<const TemplateTest* const> tests,
                                     const std::map<std::string, TemplateInfo>& templates) {
    std::vector<std::string> lines;

    // info_of returns a reference, so a name the map lacks needs an object that outlives the call.
    static const TemplateInfo kMissing;
    const auto info_of = [&](const std::string& name) -> const TemplateInfo& {
        const auto it = templates.find(name);
        return it == templates.end() ? kMissing : it->second;
    };

    std::set<std::string> named;
    for (const TemplateTest* test : tests) {
        // A failed insert means that an earlier test already reported on this template.
        if (!named.insert(test->templ).second) continue;
        const TemplateInfo& info = info_of(test->templ);
        const std::string quoted = "テンプレート「" + test->templ + "」";
        switch (info.state) {
            case TemplateState::missing:
                lines.push_back(quoted + "が見つかりません (image/" + test->templ + ")");
                break;
            case TemplateState::unreadable:
                lines.push_back(quoted + "を画像として読めません (image/" + test->templ + ")");
                break;
            case TemplateState::flat:
                lines.push_back(quoted + "は一色だけの画像なので、見つかることがありません");
                break;
            case TemplateState::ok:
                break;
        }
    }

    std::set<std::string> missing_regions;
    for (const TemplateTest* test : tests) {
        // Because of the set, a region needed by several tests gets one line, which names the
        // template of the first of them.
        if (regions.contains(test->region) || !missing_regions.insert(test->region).second) continue;
        // Without a saved table an empty one is searched, which leads to the wording for a region
        // that the file lacks.
        lines.push_back(missing_region_text(test->region, saved ? *saved : RegionTable{}) + " (「" + test->templ +
                        "」の判定に必要です)");
    }

    for (const auto& [name, c] : regions) {
        const std::string quoted = "領域「" + name + "」(" + region_text(c) + ")";
        // A negative end counts from the far edge; said so where one would
        // otherwise wonder about the verdict.
        const bool negative = c.top < 0 || c.bottom < 0 || c.left < 0 || c.right < 0;
        const std::string hint = negative ? " (負の値は下端・右端から数えます)" : "";
        // A region can have both faults: with top 1100 and bottom 1200 in a frame 1080 high it
        // leaves the frame and its clipped cut is empty. It then gets this line alone.
        if (region_leaves_frame(c, frame_size)) {
            lines.push_back(quoted + "が " + size_text(frame_size.width, frame_size.height) +
                            " のフレームからはみ出しています" + hint +
                            "。フレームの内側に描き直すか、上端・下端・左端・右端の数値を直してください");
        } else if (region_selects_nothing(c, frame_size)) {
            lines.push_back(quoted + "は幅か高さが 0 以下です" + hint + "。フレーム上でドラッグして描き直してください");
        }
    }

    std::set<std::pair<std::string, std::string>> compared;
    for (const TemplateTest* test : tests) {
        const auto region = regions.find(test->region);
        const cv::Mat& picture = info_of(test->templ).picture;
        // A missing region or a template without a picture was reported above; there are no two
        // sizes to compare.
        if (region == regions.end() || picture.empty()) continue;
        if (!compared.emplace(test->templ, test->region).second) continue;
        const cv::Rect cut = region_rect(region->second, frame_size);
        // The cut is already clipped to the frame. A template of 100×40 fits a cut of exactly
        // 100×40, but not a region of 100×60 of which 30 rows lie inside the frame.
        if (picture.cols > cut.width || picture.rows > cut.height) {
            lines.push_back("テンプレート「" + test->templ + "」(" + size_text(picture.cols, picture.rows) +
                            ") が領域「" + test->region + "」(" + size_text(cut.width, cut.height) +
                            ") より大きいです。領域を目印より広く描き直すか、テンプレートを領域より小さく切り出し直してください");
        }
    }
    return lines;
}

}  // namespace

}  // namespace wendrel
