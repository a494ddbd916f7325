// The two READMEs list every region and template a run reads, as the table
// of what a run reads (run_inputs.h) describes them: README.md one row per
// name with its screen and what its absence does, the zip's Japanese readme
// one line per name made from the table's own description. A name added to
// the table, or a description changed there, fails here until the READMEs
// say the same; the lines to write are printed.

#include "infrastructure/recognition/run_inputs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace wendrel {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

fs::path source_file(const char* relative) { return fs::path(WENDREL_SOURCE_DIR) / relative; }

std::string size_text(const RunInput& input) {
    return std::to_string(*input.fixed_width) + "×" + std::to_string(*input.fixed_height);
}

// README.md's words for the screen and for what the absence does.
const char* screen_en(GameScreen screen) {
    switch (screen) {
        case GameScreen::selection: return "selection";
        case GameScreen::battle: return "battle";
        case GameScreen::result: return "result";
    }
    return "";
}

const char* when_missing_en(WhenMissing when) {
    switch (when) {
        case WhenMissing::test_misses: return "its test misses";
        case WhenMissing::run_ends: return "the run does not start";
        case WhenMissing::strip_kept: return "the strip keeps its last picture";
    }
    return "";
}

const char* when_missing_ja(WhenMissing when) {
    switch (when) {
        case WhenMissing::test_misses: return "ないとき: この判定が働きません（起動はできます）。";
        case WhenMissing::run_ends: return "ないとき: 「起動」しても始まりません。";
        case WhenMissing::strip_kept: return "ないとき: 何も選んでいないあいだ選出画像が前のまま残ります。";
    }
    return "";
}

// The Japanese readme's line of an entry: its name, the table's
// description, the size to make a template in where the program fixes one,
// and what its absence does.
std::string line_ja(const RunInput& input) {
    std::string line = "- " + input.name + "：" + input.description;
    if (input.kind == RunInputKind::template_file && input.fixed_width) line += "作る大きさ: " + size_text(input) + "。";
    return line + when_missing_ja(input.when_missing);
}

bool has_line(const std::vector<std::string>& lines, const std::string& wanted) {
    for (const std::string& line : lines)
        if (line == wanted) return true;
    return false;
}

TEST(Readmes, TheJapaneseReadmeListsEveryInputWithTheTablesDescription) {
    const fs::path path = source_file("scripts/windows-readme-ja.txt");
    if (!fs::exists(path)) GTEST_SKIP() << "no source tree at " << path.string();
    const std::vector<std::string> lines = lines_of(path);
    std::string missing;
    for (const RunInput& input : run_inputs())
        if (!has_line(lines, line_ja(input))) missing += line_ja(input) + "\n";
    if (!missing.empty()) ADD_FAILURE() << "lines to write into " << path.string() << ":\n" << missing;
}

TEST(Readmes, ReadmeMdHasARowForEveryInputWithItsScreenAndItsAbsence) {
    const fs::path path = source_file("README.md");
    if (!fs::exists(path)) GTEST_SKIP() << "no source tree at " << path.string();
    const std::vector<std::string> lines = lines_of(path);
    for (const RunInput& input : run_inputs()) {
        SCOPED_TRACE(input.name);
        const std::string start = "| `" + input.name + "` | " + screen_en(input.screen) + " | ";
        int rows = 0;
        for (const std::string& line : lines) {
            if (line.rfind(start, 0) != 0) continue;
            ++rows;
            const std::string end = std::string(" | ") + when_missing_en(input.when_missing) + " |";
            EXPECT_TRUE(line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0)
                << line << "\n  should end with: " << end;
            if (input.fixed_width) {
                EXPECT_NE(line.find(size_text(input)), std::string::npos) << line;
            }
        }
        EXPECT_EQ(rows, 1) << "a row starting with: " << start;
    }
}

}  // namespace
}  // namespace wendrel
