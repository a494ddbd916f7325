#include "utils/save_with_retry.h"

#include "support/held_file.h"
#include "support/temp_dir.h"
#include "utils/base_path.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// The rules of the retries are tested through the selection strip, with
// failures made up by a stand-in file system; here the real file system of
// Windows refuses, as it does while another program holds a file.
namespace wendrel {
namespace {

#ifdef _WIN32

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The real file system, where a scanner grabs each file just written (as an
// antivirus does) until it is told to let go.
class ScannedFiles : public FileOps {
public:
    bool scanning = false;
    std::unique_ptr<testing::HeldFile> scanner;

    void write_file(const fs::path& path, std::span<const unsigned char> bytes) override {
        FileOps::write_file(path, bytes);
        if (scanning) scanner = std::make_unique<testing::HeldFile>(path);
    }
};

// The selection strip's case: another program holds the old strip or the new
// temporary file open without sharing. Each attempt fails as a permission
// failure and waits; the holder lets go during the second wait, and the
// third attempt puts the new strip in place.
TEST(SaveWithRetry, FileHeldWithoutSharingIsSavedOnceTheHolderLetsGo) {
    const std::vector<unsigned char> bytes{'n', 'e', 'w'};
    for (const bool hold_target : {true, false}) {
        SCOPED_TRACE(hold_target ? "the old strip held" : "the new file held after writing");
        testing::TempDir dir;
        const fs::path target = dir / "output/outputSensyutu.jpg";
        const fs::path temporary = dir / "output/outputSensyutu.tmp.jpg";
        testing::write_text(target, "previous strip");
        ScannedFiles files;
        files.scanning = !hold_target;
        auto holder = hold_target ? std::make_unique<testing::HeldFile>(target) : nullptr;

        std::vector<double> waits;
        save_with_retry(files, temporary, target, bytes, 8, 50ms, [&](std::chrono::duration<double> wait) {
            waits.push_back(wait.count());
            if (waits.size() == 2) {
                holder.reset();
                files.scanning = false;
                files.scanner.reset();
            }
        });
        ASSERT_EQ(waits.size(), 2u);
        EXPECT_NEAR(waits[0], 0.05, 1e-9);
        EXPECT_NEAR(waits[1], 0.10, 1e-9);
        EXPECT_EQ(testing::read_text(target), "new");
        EXPECT_FALSE(fs::exists(temporary));
    }
}

TEST(SaveWithRetry, FileHeldThroughoutFailsAsAPermissionFailureAfterTheLastAttempt) {
    testing::TempDir dir;
    const fs::path target = dir / "output/outputSensyutu.jpg";
    const fs::path temporary = dir / "output/outputSensyutu.tmp.jpg";
    testing::write_text(target, "previous strip");
    testing::HeldFile holder(target);
    int waits = 0;
    try {
        save_with_retry(real_file_ops(), temporary, target, std::vector<unsigned char>{'n', 'e', 'w'}, 3, 50ms,
                        [&](std::chrono::duration<double>) { ++waits; });
        ADD_FAILURE() << "no error";
    } catch (const FileError& e) {
        EXPECT_TRUE(is_permission_failure(e.code())) << e.what();
    }
    EXPECT_EQ(waits, 3);
    holder.release();
    EXPECT_EQ(testing::read_text(target), "previous strip");
    EXPECT_FALSE(fs::exists(temporary));
}

#endif

}  // namespace
}  // namespace wendrel
