#include "utils/file_ops.h"

#include "utils/base_path.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#endif

namespace wendrel {
namespace fs = std::filesystem;

namespace {

// The system's description of the failure, as UTF-8.
std::string error_text(const std::error_code& ec) {
#ifdef _WIN32
    // The library's text of a system code is in the local code page; the
    // system gives it in UTF-16.
    if (ec.category() == std::system_category()) {
        wchar_t* buffer = nullptr;
        const DWORD length = FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
            static_cast<DWORD>(ec.value()), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        if (length != 0 && buffer != nullptr) {
            std::wstring text(buffer, length);
            LocalFree(buffer);
            while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
                text.pop_back();
            }
            return path_to_utf8(fs::path(text));
        }
        if (buffer != nullptr) LocalFree(buffer);
    }
#endif
    return ec.message();
}

[[noreturn]] void fail(const char* what, const fs::path& path, std::error_code ec) {
    throw FileError(what, path, ec);
}

std::error_code last_errno() { return {errno, std::generic_category()}; }

// The text of a FileError: the library's layout, in UTF-8.
std::shared_ptr<const std::string> file_error_text(const std::string& what, const std::error_code& ec,
                                                   std::initializer_list<const fs::path*> paths) {
    std::string text = "filesystem error: " + what + ": " + error_text(ec);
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

std::vector<unsigned char> FileOps::read_file(const fs::path& path) {
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot open the file", path, errno ? last_errno() : std::make_error_code(std::errc::io_error));
    std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) fail("cannot read the file", path, std::make_error_code(std::errc::io_error));
    return bytes;
}

void FileOps::write_file(const fs::path& path, std::span<const unsigned char> bytes) {
    errno = 0;
#ifdef _WIN32
    std::FILE* f = _wfopen(path.c_str(), L"wb");
#else
    std::FILE* f = std::fopen(path.c_str(), "wb");
#endif
    if (f == nullptr) fail("cannot open the file for writing", path, last_errno());
    const std::size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), f);
    const std::error_code write_ec = written == bytes.size() ? std::error_code{} : last_errno();
    const bool closed = std::fclose(f) == 0;
    if (write_ec) fail("cannot write the file", path, write_ec);
    if (!closed) fail("cannot write the file", path, last_errno());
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
        files.rename_file(temporary, target);
    } catch (...) {
        try {
            if (files.exists(temporary)) files.remove_file(temporary);
        } catch (const std::exception&) {
            // The first failure is the one to report.
        }
        throw;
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
