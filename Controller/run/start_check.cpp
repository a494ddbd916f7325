/*
 * Decides whether a run may start and, if not, words the refusal in Japanese. The port is judged
 * first, then the findings that check_data_folder has gathered from the region table and the
 * template files. An empty string means no fault in each of the text functions that judge, so
 * callers test for emptiness.
 */
#include "Controller/run/start_check.h"

#include "Models/coordinate_loader.h"
#include "infrastructure/recognition/run_inputs.h"
#include "infrastructure/recognition/template_files.h"
#include "utils/int_text.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <optional>

namespace wendrel {
namespace {

constexpr const char* kMakeThem = "WendrelStudio で作成してください。";

// A name's text before its trailing ASCII digits, and their value (none
// without digits, or with more than fit).
struct Numbered {
    std::string stem;
    std::optional<long> number;
};

Numbered numbered(const std::string& name) {
    std::size_t digits = name.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1])) != 0) --digits;
    // No number is taken without trailing digits, with more than six (which keeps std::stol in
    // range), or with a leading zero, which printing the value would lose: "a12" gives "a" and 12,
    // "a01" stays whole.
    if (digits == name.size() || name.size() - digits > 6 || name[digits] == '0') return {name, std::nullopt};
    return {name.substr(0, digits), std::stol(name.substr(digits))};
}

}  // namespace

std::string port_fault(std::string_view port_text) {
    const std::string text = trim_unicode_whitespace(port_text);
    if (text.empty()) return "ポートが空です。OBS の WebSocket サーバー設定のポートを入れてください。";
    if (parse_port_text(text)) return {};
    return "ポート「" + text + "」は 1～65535 の数ではありません。";
}

DataFolderCheck check_data_folder(const std::filesystem::path& base_dir, FileOps& files) {
    const RegionTable regions = load_coordinates_from_json(base_dir / "config" / "coordinate.json", files);
    DataFolderCheck check;
    const std::vector<const RunInput*> run_regions_ = run_regions();
    // One region present is enough to clear this flag; single gaps are caught by missing_needed
    // below.
    check.no_regions = std::none_of(run_regions_.begin(), run_regions_.end(),
                                    [&](const RunInput* input) { return regions.contains(input->name); });
    const std::vector<const RunInput*> templates = run_templates();
    check.no_templates = std::none_of(templates.begin(), templates.end(), [&](const RunInput* input) {
        return files.exists(template_path(base_dir, input->name));
    });
    // Names keep the order of regions_a_run_needs, and name_list can only shorten neighbours in
    // that order.
    for (const RunInput* input : regions_a_run_needs())
        if (!regions.contains(input->name)) check.missing_needed.push_back(input->name);
    return check;
}

std::string data_folder_text(const DataFolderCheck& check) {
    if (check.no_regions && check.no_templates) return std::string("領域とテンプレートがありません。") + kMakeThem;
    if (check.no_regions) return std::string("領域がありません（config/coordinate.json）。") + kMakeThem;
    // Reached only when some region exists, so naming the missing ones is useful; missing
    // templates join the same sentence.
    if (!check.missing_needed.empty())
        return "領域 " + name_list(check.missing_needed) + (check.no_templates ? " とテンプレート" : " ") +
               "がありません。" + kMakeThem;
    if (check.no_templates) return std::string("テンプレートがありません（image/）。") + kMakeThem;
    return {};
}

std::string start_refusal(std::string_view port_text, const DataFolderCheck& check) {
    std::string fault = port_fault(port_text);
    // The folder's fault is worded only when the port is fine, so one refusal is shown at a time.
    if (fault.empty() && !check.run_can_start()) fault = data_folder_text(check);
    return fault;
}

std::string name_list(const std::vector<std::string>& names) {
    std::string out;
    const auto add = [&out](const std::string& part) {
        if (!out.empty()) out += "、";
        out += part;
    };
    std::size_t i = 0;
    while (i < names.size()) {
        const Numbered first = numbered(names[i]);
        std::size_t end = i + 1;
        if (first.number) {
            while (end < names.size()) {
                const Numbered next = numbered(names[end]);
                // Each name must be the first number plus its distance from it, so a gap, a repeat
                // or another stem ends the range.
                if (!next.number || next.stem != first.stem ||
                    *next.number != *first.number + static_cast<long>(end - i))
                    break;
                ++end;
            }
        }
        // Three or more become a range: a1, a2, a3, a5 gives "a1～3、a5". An end this far on implies
        // that first.number is set.
        if (end - i >= 3) {
            add(names[i] + "～" + std::to_string(*first.number + static_cast<long>(end - i - 1)));
        } else {
            for (std::size_t k = i; k < end; ++k) add(names[k]);
        }
        i = end;
    }
    return out;
}

}  // namespace wendrel
