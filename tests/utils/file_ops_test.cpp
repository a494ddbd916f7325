#include "utils/file_ops.h"

#include "support/frames.h"
#include "support/temp_dir.h"
#include "utils/base_path.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace wendrel {
namespace {

// The strip save waits and tries again only on these failures. The same
// number means different things in the two categories and on the two
// platforms: in the system category 5, 32 and 33 are EIO, EPIPE and EDOM on
// POSIX but ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION and
// ERROR_LOCK_VIOLATION on Windows.
#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

struct CodeCase {
    const char* name;
    std::error_code code;
    bool retried;
};

class PermissionFailure : public ::testing::TestWithParam<CodeCase> {};

TEST_P(PermissionFailure, RetriedOnlyWhereWaitingMayHelp) {
    const CodeCase& c = GetParam();
    EXPECT_EQ(is_permission_failure(c.code), c.retried)
        << c.code.category().name() << " " << c.code.value() << ": " << c.code.message();
}

const CodeCase kCodeCases[] = {
    // errno values, as the C library reports them on every platform.
    {"errno_access_denied", {EACCES, std::generic_category()}, true},
    {"errno_not_permitted", {EPERM, std::generic_category()}, true},
    {"errno_no_such_file", {ENOENT, std::generic_category()}, false},
    {"errno_no_space", {ENOSPC, std::generic_category()}, false},
    {"errno_io_error", {EIO, std::generic_category()}, false},
    {"errno_read_only_file_system", {EROFS, std::generic_category()}, false},
    {"errc_access_denied", std::make_error_code(std::errc::permission_denied), true},

    // Operating-system codes, as the file system library reports them.
    {"system_5", {5, std::system_category()}, kWindows},    // ERROR_ACCESS_DENIED / EIO
    {"system_32", {32, std::system_category()}, kWindows},  // ERROR_SHARING_VIOLATION / EPIPE
    {"system_33", {33, std::system_category()}, kWindows},  // ERROR_LOCK_VIOLATION / EDOM
    {"system_2", {2, std::system_category()}, false},       // ERROR_FILE_NOT_FOUND / ENOENT
    {"system_112", {112, std::system_category()}, false},   // ERROR_DISK_FULL / (unused)
    {"system_eacces", {EACCES, std::system_category()}, !kWindows},  // EACCES / ERROR_INVALID_DATA
    {"system_eperm", {EPERM, std::system_category()}, !kWindows},    // EPERM / ERROR_INVALID_FUNCTION

    // Nothing else counts, whatever its number.
    {"no_error", {}, false},
    {"stream_error", std::make_error_code(std::io_errc::stream), false},
};

INSTANTIATE_TEST_SUITE_P(Codes, PermissionFailure, ::testing::ValuesIn(kCodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// File errors reach console lines and the window, which take UTF-8: the
// paths in what() must be UTF-8 on every platform, whatever the local code
// page (the libraries of Windows write the local code page there).
TEST(FileError, NamesThePathsInUtf8AndKeepsTheCode) {
    testing::TempDir dir;
    const std::filesystem::path missing = dir / "設定/選出.jpg";
    const std::filesystem::path target = dir / "出力.jpg";
    const auto expect_names = [](const std::filesystem::filesystem_error& e, const std::string& path) {
        const std::string what = e.what();
        EXPECT_NE(what.find(path), std::string::npos) << what;
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory) << what;
        EXPECT_FALSE(is_permission_failure(e.code()));
    };
    try {
        real_file_ops().read_file(missing);
        ADD_FAILURE() << "no error";
    } catch (const std::filesystem::filesystem_error& e) {
        expect_names(e, path_to_utf8(missing));
    }
    try {
        real_file_ops().rename_file(missing, target);
        ADD_FAILURE() << "no error";
    } catch (const std::filesystem::filesystem_error& e) {
        expect_names(e, "[" + path_to_utf8(missing) + "] [" + path_to_utf8(target) + "]");
    }
#ifndef _WIN32
    // Where the library's text is UTF-8 already, it stays word for word.
    const std::error_code ec = std::make_error_code(std::errc::permission_denied);
    EXPECT_STREQ(FileError("cannot write the file", target, ec).what(),
                 std::filesystem::filesystem_error("cannot write the file", target, ec).what());
    EXPECT_STREQ(FileError("cannot rename the file", missing, target, ec).what(),
                 std::filesystem::filesystem_error("cannot rename the file", missing, target, ec).what());
#endif
}

// ---------------------------------------------------------------------------
// Replacing a file: the data reaches the disk before the rename, the rename
// before the call returns.

std::span<const unsigned char> as_bytes(const std::string& text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

TEST(ReplaceFile, FlushesTheDataBeforeTheRenameAndTheFolderAfterIt) {
    testing::TempDir dir;
    const std::filesystem::path target = dir / "設定.json";
    testing::write_text(target, "old");
    testing::FaultyFileOps files;
    replace_file(files, target, as_bytes("new"));

    const std::string tmp = path_to_utf8(target) + ".tmp";
    EXPECT_THAT(files.log(), ::testing::ElementsAre("write " + tmp, "sync " + tmp,
                                                    "rename " + tmp + " -> " + path_to_utf8(target),
                                                    "sync_folder " + path_to_utf8(dir.path())));
    EXPECT_EQ(testing::read_text(target), "new");
}

struct ReplaceFault {
    const char* name;
    testing::FileOp op;
    bool replaced;  // the target holds the new bytes and no error is reported
};

class ReplaceFileFault : public ::testing::TestWithParam<ReplaceFault> {};

TEST_P(ReplaceFileFault, OldFileStaysWholeUnlessTheRenameWasMade) {
    const ReplaceFault& c = GetParam();
    testing::TempDir dir;
    const std::filesystem::path target = dir / "coordinate.json";
    testing::write_text(target, "old");
    testing::FaultyFileOps files;
    files.add(testing::FileFault(c.op, std::errc::io_error));

    std::error_code reported;
    try {
        replace_file(files, target, as_bytes("new"));
    } catch (const std::system_error& e) {
        reported = e.code();
    }
    if (c.replaced) {
        EXPECT_FALSE(reported) << reported.message();
        EXPECT_EQ(testing::read_text(target), "new");
    } else {
        EXPECT_EQ(reported, std::errc::io_error);
        EXPECT_EQ(testing::read_text(target), "old");
        // A flush that failed is never followed by the rename.
        EXPECT_EQ(files.calls(testing::FileOp::rename), c.op == testing::FileOp::rename ? 1 : 0);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "coordinate.json.tmp"));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReplaceFileFault,
    ::testing::Values(ReplaceFault{"write", testing::FileOp::write, false},
                      ReplaceFault{"flush_of_the_data", testing::FileOp::sync_file, false},
                      ReplaceFault{"rename", testing::FileOp::rename, false},
                      ReplaceFault{"flush_of_the_folder", testing::FileOp::sync_folder, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileOps, AppendCreatesThenExtends) {
    testing::TempDir dir;
    const std::filesystem::path file = dir / "記録.csv";
    real_file_ops().append_file(file, as_bytes("a\n"));
    real_file_ops().append_file(file, as_bytes("b\n"));
    EXPECT_EQ(testing::read_text(file), "a\nb\n");
}

TEST(FileOps, FlushesNameTheFileThatCannotBeFlushed) {
    testing::TempDir dir;
    const std::filesystem::path missing = dir / "無い.json";
    for (const bool folder : {false, true}) {
        try {
            if (folder) {
                real_file_ops().sync_folder(missing);
            } else {
                real_file_ops().sync_file(missing);
            }
            ADD_FAILURE() << "no error";
        } catch (const std::filesystem::filesystem_error& e) {
            EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory) << e.what();
            EXPECT_NE(std::string(e.what()).find(path_to_utf8(missing)), std::string::npos) << e.what();
        }
#ifdef _WIN32
        break;  // a folder is never flushed there
#endif
    }
    // An existing file and folder flush without complaint.
    testing::write_text(dir / "a.json", "{}");
    EXPECT_NO_THROW(real_file_ops().sync_file(dir / "a.json"));
    EXPECT_NO_THROW(real_file_ops().sync_folder(dir.path()));
}

}  // namespace
}  // namespace wendrel
