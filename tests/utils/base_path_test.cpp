#include "utils/base_path.h"

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "utils/file_ops.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace wendrel {
namespace {
namespace fs = std::filesystem;

TEST(BasePath, IsTheFolderOfTheRunningProgramWhateverTheCurrentFolder) {
    testing::TempDir elsewhere;
    const fs::path before = fs::current_path();
    fs::current_path(elsewhere.path());
    const fs::path base = get_base_path();
    fs::current_path(before);

    ASSERT_TRUE(base.is_absolute()) << path_to_utf8(base);
    bool holds_this_program = false;
    for (const auto& entry : fs::directory_iterator(base)) {
        holds_this_program = holds_this_program || entry.path().stem() == "utils_tests";
    }
    EXPECT_TRUE(holds_this_program) << path_to_utf8(base);
}

#ifdef _WIN32

// Many streamers keep the program under a user folder named in Japanese, and
// now and then with an emoji, which UTF-16 stores as two units.
TEST(BasePath, IsFoundFromAFolderNamedInJapaneseWithACharacterOutsideTheBmp) {
    testing::TempDir dir;
    const fs::path folder = dir / "配信ツール🎮";
    fs::create_directories(folder);
    fs::copy_file(get_base_path() / "probe_program.exe", folder / "probe_program.exe");

    const testing::ProgramRun run = testing::run_program(folder / "probe_program.exe", dir.path());
    ASSERT_EQ(run.exit_code, 0u) << run.output;
    EXPECT_EQ(run.output.substr(0, run.output.find('\n')), path_to_utf8(folder));
}

#endif

// Names given as UTF-8 (settings values, template names) reach the file
// system as the same characters: as UTF-16 on Windows, never through the
// local code page, and as the same bytes elsewhere.
struct NameCase {
    const char* name;
    const char* utf8;
    const wchar_t* wide;
};

class Utf8Path : public ::testing::TestWithParam<NameCase> {};

TEST_P(Utf8Path, ReachesTheFileSystemAsTheSameCharacters) {
    const NameCase& c = GetParam();
    const fs::path path = path_from_utf8(c.utf8);
#ifdef _WIN32
    EXPECT_EQ(path.native(), std::wstring(c.wide));
#else
    EXPECT_EQ(path.native(), std::string(c.utf8));
#endif
    EXPECT_EQ(path_to_utf8(path), c.utf8);

    testing::TempDir dir;
    real_file_ops().write_file(dir.path() / path, std::vector<unsigned char>{'x'});
    std::vector<std::string> listed;
    for (const auto& entry : fs::directory_iterator(dir.path())) listed.push_back(path_to_utf8(entry.path().filename()));
    EXPECT_EQ(listed, std::vector<std::string>{c.utf8});
}

const NameCase kNameCases[] = {
    {"ascii", "recogBattle.jpg", L"recogBattle.jpg"},
    {"japanese", "\u9078\u51fa\u753b\u9762.jpg", L"\u9078\u51fa\u753b\u9762.jpg"},
    {"full_width_digits", "\uff11\uff12.jpg", L"\uff11\uff12.jpg"},
    {"outside_the_bmp", "\U0001F3AE.jpg", L"\U0001F3AE.jpg"},
};

INSTANTIATE_TEST_SUITE_P(Names, Utf8Path, ::testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CanWriteIn, TellsAFolderThatTakesAFileFromOneThatCannot) {
    testing::TempDir dir;
    const auto japanese = dir.path() / path_from_utf8("\u914d\u4fe1\U0001F3AE");
    std::filesystem::create_directory(japanese);
    const auto file = dir.path() / "a-file";
    std::ofstream(file) << "x";

    EXPECT_TRUE(can_write_in(dir.path()));
    EXPECT_TRUE(can_write_in(japanese));
    EXPECT_FALSE(can_write_in(dir.path() / "missing"));
    EXPECT_FALSE(can_write_in(file));
    // The check leaves nothing behind.
    EXPECT_TRUE(std::filesystem::is_empty(japanese));
}

}  // namespace
}  // namespace wendrel
