/*
 * Turns a region table, a frame size and a set of template tests into lines of text naming what
 * stands in the tests' way. Templates are first inspected once per name, and the results go to a
 * second overload that works only on what it is handed. That overload reports in a fixed order:
 * template states, regions the tests need but the table lacks, regions off the frame or empty,
 * then templates too big for their region. An empty result means none of these was found.
 */
#include "studio/model/calibration_check.h"

#include "infrastructure/recognition/image_match.h"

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

}  // namespace

bool region_selects_nothing(const Coordinate& c, cv::Size frame) { return region_rect(c, frame).empty(); }

bool region_leaves_frame(const Coordinate& c, cv::Size frame) {
    const auto outside = [](std::int64_t end, int extent) {
        // A negative end counts back from the far edge: at a height of 1080, -80 is 1000 and fits,
        // while -1100 is -20 and does not. An end equal to the extent is allowed, as 1080 is the
        // frame's lower boundary; 1081 is outside. The sum is made in 64 bits so that it cannot
        // overflow.
        const std::int64_t from_start = end < 0 ? end + extent : end;
        return from_start < 0 || from_start > extent;
    };
    return outside(c.top, frame.height) || outside(c.bottom, frame.height) || outside(c.left, frame.width) ||
           outside(c.right, frame.width);
}

// The pointers in tests must not be null, as both overloads follow them unchecked.
std::vector<std::string> check_calibration(const std::filesystem::path& base_dir, const RegionTable& regions,
                                           cv::Size frame_size, std::span<const TemplateTest* const> tests, FileOps& files) {
    std::map<std::string, TemplateInfo> templates;
    for (const TemplateTest* test : tests) {
        if (!templates.contains(test->templ))
            templates.emplace(test->templ, inspect_template(base_dir, test->templ, files));
    }
    return check_calibration(regions, frame_size, tests, templates);
}

std::vector<std::string> check_calibration(const RegionTable& regions, cv::Size frame_size,
                                           std::span<const TemplateTest* const> tests,
                                           const std::map<std::string, TemplateInfo>& templates) {
    std::vector<std::string> lines;

    // Static, because info_of returns a reference to it for names the map lacks; such a name is
    // treated as a default-built TemplateInfo.
    static const TemplateInfo kMissing;
    const auto info_of = [&](const std::string& name) -> const TemplateInfo& {
        const auto it = templates.find(name);
        return it == templates.end() ? kMissing : it->second;
    };

    std::set<std::string> named;
    for (const TemplateTest* test : tests) {
        // Several tests may share a template; only the first one to name it gets a line.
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
        // The insert runs only for regions the table lacks, and its result drops repeats: two
        // tests needing the same absent region give one line, naming the first test's template.
        if (regions.contains(test->region) || !missing_regions.insert(test->region).second) continue;
        lines.push_back("領域「" + test->region + "」が coordinate.json にありません (「" + test->templ +
                        "」の判定に必要です)");
    }

    for (const auto& [name, c] : regions) {
        const std::string quoted = "領域「" + name + "」(" + region_text(c) + ")";
        // A negative end counts from the far edge; said so where one would
        // otherwise wonder about the verdict.
        const bool negative = c.top < 0 || c.bottom < 0 || c.left < 0 || c.right < 0;
        const std::string hint = negative ? " (負の値は下端・右端から数えます)" : "";
        // At most one line per region: an end off the frame is the more telling finding, so
        // emptiness is reported only when all ends lie within it.
        if (region_leaves_frame(c, frame_size)) {
            lines.push_back(quoted + "が " + size_text(frame_size.width, frame_size.height) +
                            " のフレームからはみ出しています" + hint);
        } else if (region_selects_nothing(c, frame_size)) {
            lines.push_back(quoted + "は幅か高さが 0 以下です" + hint);
        }
    }

    std::set<std::pair<std::string, std::string>> compared;
    for (const TemplateTest* test : tests) {
        const auto region = regions.find(test->region);
        const cv::Mat& picture = info_of(test->templ).picture;
        // An absent region has had its line above, and without a picture there is no size to
        // compare.
        if (region == regions.end() || picture.empty()) continue;
        // The key is the pair, so one template tested in two regions is still checked against
        // both.
        if (!compared.emplace(test->templ, test->region).second) continue;
        const cv::Rect cut = region_rect(region->second, frame_size);
        // Either side being larger is enough: a 200×50 template in a 180×60 cut is reported for
        // its width, while one of exactly 180×60 fits.
        if (picture.cols > cut.width || picture.rows > cut.height) {
            lines.push_back("テンプレート「" + test->templ + "」(" + size_text(picture.cols, picture.rows) +
                            ") が領域「" + test->region + "」(" + size_text(cut.width, cut.height) +
                            ") より大きいです");
        }
    }
    return lines;
}

}  // namespace wendrel
