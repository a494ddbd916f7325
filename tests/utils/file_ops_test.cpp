#include "utils/file_ops.h"

#include "support/faulty_file_ops.h"
#include "support/held_file.h"
#include "support/temp_dir.h"
#include "utils/base_path.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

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

TEST(FileOps, StampTellsVersionsOfARegularFileApartAndNothingElse) {
    testing::TempDir dir;
    const std::filesystem::path file = dir / "見本.jpg";
    real_file_ops().write_file(file, as_bytes("abc"));
    const auto first = real_file_ops().stamp(file);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size, 3u);
    EXPECT_EQ(real_file_ops().stamp(file), first);
    // The same size written again with another modification time.
    real_file_ops().write_file(file, as_bytes("xyz"));
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(5));
    const auto second = real_file_ops().stamp(file);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->size, 3u);
    EXPECT_NE(second->modified, first->modified);
    EXPECT_FALSE(real_file_ops().stamp(dir.path()));
    EXPECT_FALSE(real_file_ops().stamp(dir / "無い.jpg"));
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

#ifdef _WIN32

// The system's own description of a code, converted to UTF-8 here with
// WideCharToMultiByte.
std::string system_text_in_utf8(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text(buffer != nullptr ? buffer : L"", length);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                         nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size, nullptr, nullptr);
    return utf8;
}

// The library describes a Windows code in the local code page (932 on a
// Japanese system, as in the Wine run of these tests): a file error shows
// the system's text in UTF-8 instead. Wine's texts are its own translations,
// not Windows' words; the test compares with what FormatMessageW gives, so
// it holds on both.
TEST(FileError, GivesTheSystemsDescriptionInUtf8) {
    testing::TempDir dir;
    const std::filesystem::path target = dir / "出力.jpg";
    for (const DWORD code : {ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED, ERROR_DISK_FULL}) {
        const std::error_code ec(static_cast<int>(code), std::system_category());
        const std::string what = FileError("cannot write the file", target, ec).what();
        const std::string expected = system_text_in_utf8(code);
        ASSERT_FALSE(expected.empty()) << code;
        EXPECT_EQ(what, "filesystem error: cannot write the file: " + expected + " [" + path_to_utf8(target) + "]");
        const std::string library_text = ec.message();
        if (library_text.find_first_of("\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8a\x8b\x8c\x8d\x8e\x8f"
                                       "\x90\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9a\x9b\x9c\x9d\x9e\x9f") !=
            std::string::npos) {
            EXPECT_EQ(what.find(library_text), std::string::npos) << "the code page's text, not UTF-8: " << what;
        }
    }
}

// Another program holds a file open and shares nothing: OBS showing the
// picture, or an antivirus scanning it, the new file as often as the old.
// Every way of putting the new file in place fails with a permission failure,
// the kind that waiting may cure, and leaves the files as they were; once
// the holder lets go, the same replacement succeeds. The codes are those of
// the system (a rename refused for a held target is ERROR_ACCESS_DENIED, for
// a held new file ERROR_SHARING_VIOLATION, under Wine as on Windows), and the
// C library's EACCES for the write.
TEST(HeldFile, ReplacingIsAPermissionFailureUntilTheHolderLetsGo) {
    const std::vector<unsigned char> bytes{'n', 'e', 'w'};
    for (const bool hold_target : {true, false}) {
        SCOPED_TRACE(hold_target ? "the target held" : "the new file held");
        testing::TempDir dir;
        const std::filesystem::path target = dir / "出力.jpg";
        const std::filesystem::path fresh = dir / "出力.tmp.jpg";
        testing::write_text(target, "old");
        testing::write_text(fresh, "new");
        std::vector<std::pair<const char*, std::function<void()>>> ways{
            {"rename", [&] { real_file_ops().rename_file(fresh, target); }}};
        if (hold_target) {
            ways.emplace_back("write", [&] { real_file_ops().write_file(target, bytes); });
            ways.emplace_back("remove", [&] { real_file_ops().remove_file(target); });
            ways.emplace_back("replace_file", [&] { replace_file(real_file_ops(), target, bytes); });
        }
        {
            testing::HeldFile holder(hold_target ? target : fresh);
            for (const auto& [what, replace] : ways) {
                try {
                    replace();
                    ADD_FAILURE() << what << ": no error";
                } catch (const FileError& e) {
                    EXPECT_TRUE(is_permission_failure(e.code())) << what << ": " << e.what();
                }
            }
        }
        EXPECT_EQ(testing::read_text(target), "old");
        EXPECT_EQ(testing::read_text(fresh), "new");
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(target).concat(".tmp")));

        real_file_ops().rename_file(fresh, target);
        EXPECT_EQ(testing::read_text(target), "new");
        replace_file(real_file_ops(), target, bytes);
        EXPECT_EQ(testing::read_text(target), "new");
    }
}

#endif

}  // namespace
}  // namespace wendrel
