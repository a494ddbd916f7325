/*
 * Checks when the recognizer reads a template file again, by running one test over and over on an
 * unchanging battle screen. The outcome is seen in three ways: whether the mark is found, what is
 * printed, and how many reads of the file the file layer has logged. The screen stays the same, so
 * a different outcome can only come from the template file.
 */
#include "infrastructure/image_recognizer.h"

#include "support/console_capture.h"
#include "support/frames.h"
#include "support/temp_dir.h"
#include "utils/base_path.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace wendrel {
namespace {

namespace fs = std::filesystem;
using testing::FaultyFileOps;
using testing::FileFault;
using testing::FileOp;
using testing::GameScreen;

// Templates are read once and kept while their file stays the same; a file
// that changes, disappears or could not be read is looked at again.
class TemplateCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::install_game_files(dir.path());
        rec = std::make_unique<ImageRecognizer>(dir.path(), files);
        rec->setImg(testing::as_received(testing::render_screen(GameScreen{.battle = true})));
    }
    fs::path battle_path() const { return dir / "image" / "recogBattle.jpg"; }
    // Counts the reads in the log by the full path, so reads of other templates do not matter. The
    // log runs on through a test, and callers compare two counts.
    int battle_reads() const {
        int n = 0;
        for (const auto& line : files.log())
            if (line == "read " + path_to_utf8(battle_path())) ++n;
        return n;
    }
    bool battle_found() { return rec->isExistImage("recogBattle.jpg", 0.9, "battle"); }

    testing::TempDir dir;
    FaultyFileOps files;
    // Declared last and so destroyed first, while the folder and the file layer it works with
    // still exist.
    std::unique_ptr<ImageRecognizer> rec;
};

TEST_F(TemplateCacheTest, UnchangedTemplateIsReadOnce) {
    // The first test reads the file and the other four have to manage without.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(battle_found());
    EXPECT_EQ(battle_reads(), 1);
}

TEST_F(TemplateCacheTest, ChangedFileIsReadAgainAtTheNextTest) {
    const std::string missing_line = path_to_utf8(battle_path()) + "が見つかりません\n";
    struct Case {
        const char* what;
        std::function<void()> change;
        bool found_after;
        std::string console;
    };
    const Case cases[] = {
        {"replaced by another picture",
         [&] { testing::write_template(dir.path(), "recogBattle.jpg", testing::template_picture("win.jpg")); }, false,
         ""},
        {"same bytes, newer modification time",
         [&] { fs::last_write_time(battle_path(), fs::last_write_time(battle_path()) + std::chrono::seconds(2)); },
         true, ""},
        {"deleted", [&] { fs::remove(battle_path()); }, false, missing_line},
        {"made empty", [&] { testing::write_bytes(battle_path(), {}); }, false, missing_line},
    };
    for (const auto& c : cases) {
        testing::install_game_files(dir.path());
        // Also shows that the file put back after the case before is taken up again. The read
        // count is taken after this test, so that only reads caused by the change are counted.
        ASSERT_TRUE(battle_found()) << c.what;
        const int reads = battle_reads();
        c.change();
        for (int i = 0; i < 2; ++i) {
            // Starts as the opposite of what is expected, so the check fails if the call does not
            // assign it.
            bool found = !c.found_after;
            const std::string out = testing::captured_stdout([&] { found = battle_found(); });
            EXPECT_EQ(found, c.found_after) << c.what;
            // A template that cannot be used is reported at every test.
            EXPECT_EQ(out, c.console) << c.what;
        }
        if (c.found_after) {
            // Two tests followed the change but only one read is added: the file is read again
            // once and then kept.
            EXPECT_EQ(battle_reads(), reads + 1) << c.what;
        }
    }
}

TEST_F(TemplateCacheTest, FailedReadIsTriedAgainAtTheNextTest) {
    // Added before the first test of this template, so the fault meets its first read and is used
    // up by it.
    files.add(FileFault(FileOp::read).on("recogBattle.jpg").times(1));
    const std::string out = testing::captured_stdout([&] { EXPECT_FALSE(battle_found()); });
    // A failed read prints the same line as a missing file.
    EXPECT_EQ(out, path_to_utf8(battle_path()) + "が見つかりません\n");
    EXPECT_TRUE(battle_found());
}

}  // namespace
}  // namespace wendrel
