#include "utils/file_ops.h"

#include "utils/base_path.h"
#include "utils/system_text.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace wendrel {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, std::error_code ec) {
    throw FileError(what, path, ec);
}

std::error_code last_errno() { return {errno, std::generic_category()}; }

// Opens the file in the C library's `mode` ("wb", "ab") and writes all bytes.
void write_with_mode(const fs::path& path, std::span<const unsigned char> bytes, const char* mode) {
    errno = 0;
#ifdef _WIN32
    const std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
    std::FILE* f = _wfopen(path.c_str(), wide_mode.c_str());
#else
    std::FILE* f = std::fopen(path.c_str(), mode);
#endif
    if (f == nullptr) fail("cannot open the file for writing", path, last_errno());
    const std::size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), f);
    const std::error_code write_ec = written == bytes.size() ? std::error_code{} : last_errno();
    const bool closed = std::fclose(f) == 0;
    if (write_ec) fail("cannot write the file", path, write_ec);
    if (!closed) fail("cannot write the file", path, last_errno());
}

#ifndef _WIN32
// fsync on a descriptor opened with `flags`; EINVAL (the file system offers
// no flush) counts as done when `unsupported_is_done`.
void sync_path(const fs::path& path, int flags, bool unsupported_is_done) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC);
    } while (fd == -1 && errno == EINTR);
    if (fd == -1) fail("cannot open the file to flush it", path, last_errno());
    int result = 0;
    do {
        result = ::fsync(fd);
    } while (result == -1 && errno == EINTR);
    const std::error_code ec = result == 0 ? std::error_code{} : last_errno();
    ::close(fd);
    if (ec && !(unsupported_is_done && ec.value() == EINVAL)) fail("cannot flush the file to the disk", path, ec);
}
#endif

// The text of a FileError: the library's layout, in UTF-8.
std::shared_ptr<const std::string> file_error_text(const std::string& what, const std::error_code& ec,
                                                   std::initializer_list<const fs::path*> paths) {
    std::string text = "filesystem error: " + what + ": " + system_text(ec);
    for (const fs::path* path : paths) text += " [" + path_to_utf8(*path) + "]";
    return std::make_shared<const std::string>(std::move(text));
}

}  // namespace

FileError::FileError(const std::string& what, const fs::path& path, std::error_code ec)
    : fs::filesystem_error(what, path, ec), text_(file_error_text(what, ec, {&path})) {}

FileError::FileError(const std::string& what, const fs::path& path1, const fs::path& path2, std::error_code ec)
    : fs::filesystem_error(what, path1, path2, ec), text_(file_error_text(what, ec, {&path1, &path2})) {}

const char* FileError::what() const noexcept { return text_->c_str(); }

bool FileOps::exists(const fs::path& path) {
    std::error_code ec;
    const bool result = fs::exists(path, ec);
    if (ec) fail("cannot check the file", path, ec);
    return result;
}

std::optional<FileStamp> FileOps::stamp(const fs::path& path) {
#ifdef _WIN32
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;
    return FileStamp{(static_cast<std::uintmax_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
                     static_cast<std::int64_t>((static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                               data.ftLastWriteTime.dwLowDateTime)};
#else
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileStamp{static_cast<std::uintmax_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
#endif
}

std::vector<unsigned char> FileOps::read_file(const fs::path& path) {
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot open the file", path, errno ? last_errno() : std::make_error_code(std::errc::io_error));
    std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) fail("cannot read the file", path, std::make_error_code(std::errc::io_error));
    return bytes;
}

void FileOps::write_file(const fs::path& path, std::span<const unsigned char> bytes) {
    write_with_mode(path, bytes, "wb");
}

void FileOps::append_file(const fs::path& path, std::span<const unsigned char> bytes) {
    write_with_mode(path, bytes, "ab");
}

void FileOps::sync_file(const fs::path& path) {
#ifdef _WIN32
    // Flushing needs write access; others may keep the file open meanwhile.
    const HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        fail("cannot open the file to flush it", path,
             std::error_code(static_cast<int>(GetLastError()), std::system_category()));
    }
    const bool flushed = FlushFileBuffers(handle) != 0;
    const DWORD flush_error = flushed ? 0 : GetLastError();
    CloseHandle(handle);
    if (!flushed) {
        fail("cannot flush the file to the disk", path,
             std::error_code(static_cast<int>(flush_error), std::system_category()));
    }
#else
    sync_path(path, O_WRONLY, false);
#endif
}

void FileOps::sync_folder([[maybe_unused]] const fs::path& path) {
#ifndef _WIN32
    sync_path(path.empty() ? fs::path(".") : path, O_RDONLY | O_DIRECTORY, true);
#endif
}

void FileOps::remove_file(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) fail("cannot delete the file", path, ec);
}

void FileOps::rename_file(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
    // The library turns every failure of this call but "access denied" into
    // EIO: a file that another program holds open (a sharing violation,
    // typically an antivirus scanning the file just written) would read as a
    // broken disk and never be retried, and a missing file too.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        throw FileError("cannot rename the file", from, to,
                        std::error_code(static_cast<int>(GetLastError()), std::system_category()));
    }
#else
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) throw FileError("cannot rename the file", from, to, ec);
#endif
}

void FileOps::create_directories(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) fail("cannot create the folder", path, ec);
}

FileOps& real_file_ops() {
    static FileOps ops;
    return ops;
}

void replace_file(FileOps& files, const fs::path& target, std::span<const unsigned char> bytes) {
    const fs::path temporary = fs::path(target).concat(".tmp");
    try {
        files.write_file(temporary, bytes);
        // Flushed before the rename: a rename that reaches the disk before
        // the data would leave an empty target after a power cut.
        files.sync_file(temporary);
        files.rename_file(temporary, target);
    } catch (...) {
        try {
            if (files.exists(temporary)) files.remove_file(temporary);
        } catch (const std::exception&) {
            // The first failure is the one to report.
        }
        throw;
    }
    try {
        files.sync_folder(target.parent_path());
    } catch (const std::exception&) {
        // The target holds the new bytes already: the save did happen, and
        // reporting it as failed would be wrong. Only the rename's survival
        // of a power cut is left to the file system.
    }
}

bool is_permission_failure(const std::error_code& ec) {
    if (ec.category() == std::generic_category()) return ec.value() == EACCES || ec.value() == EPERM;
#ifdef _WIN32
    // The file system calls of the Windows API report these codes: another
    // program (OBS showing the picture) holds the file open or locked, or
    // access is denied for the moment.
    if (ec.category() == std::system_category()) {
        switch (ec.value()) {
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return true;
        default:
            return false;
        }
    }
#endif
    return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}

}  // namespace wendrel
