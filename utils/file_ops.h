#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace wendrel {

// A failure of a file operation. what() is UTF-8 on every platform, the
// paths and the system's description included, so console lines and the
// window show it as it is; elsewhere it reads like the library's own text.
class FileError : public std::filesystem::filesystem_error {
public:
    FileError(const std::string& what, const std::filesystem::path& path, std::error_code ec);
    FileError(const std::string& what, const std::filesystem::path& path1, const std::filesystem::path& path2,
              std::error_code ec);
    const char* what() const noexcept override;

private:
    std::shared_ptr<const std::string> text_;
};

// What tells one version of a regular file from another: its size and its
// modification time (as the file system gives it, to be compared only).
struct FileStamp {
    std::uintmax_t size = 0;
    std::int64_t modified = 0;
    bool operator==(const FileStamp&) const = default;
};

// The file operations that can fail, behind one seam so that tests can make
// them fail (a permission failure, a write cut short) where the real file
// system would not: the test suite runs as root. Every operation of the real
// file system throws FileError carrying the failure's error code.
class FileOps {
public:
    virtual ~FileOps() = default;

    virtual bool exists(const std::filesystem::path& path);
    // The stamp of the regular file at `path` (symbolic links followed), in
    // one look at the file system; nothing when there is no regular file
    // there or it cannot be looked at. Never throws.
    virtual std::optional<FileStamp> stamp(const std::filesystem::path& path);
    virtual std::vector<unsigned char> read_file(const std::filesystem::path& path);
    // Creates or truncates the file and writes all bytes.
    virtual void write_file(const std::filesystem::path& path, std::span<const unsigned char> bytes);
    // Writes all bytes at the end of the file, creating it if missing.
    virtual void append_file(const std::filesystem::path& path, std::span<const unsigned char> bytes);
    // Flushes the file's written data from the system's caches to the disk
    // (fsync; FlushFileBuffers on Windows), so that it survives a power cut.
    virtual void sync_file(const std::filesystem::path& path);
    // Flushes the folder's entries to the disk, so that a file renamed or
    // created in it survives a power cut. A file system that offers no such
    // flush is no failure, and on Windows, where a folder cannot be flushed
    // this way, this does nothing.
    virtual void sync_folder(const std::filesystem::path& path);
    virtual void remove_file(const std::filesystem::path& path);
    virtual void rename_file(const std::filesystem::path& from, const std::filesystem::path& to);
    virtual void create_directories(const std::filesystem::path& path);
};

// The real file system.
FileOps& real_file_ops();

// Writes `bytes` to "<target>.tmp", flushes it to the disk and renames it
// over `target`, then flushes the folder: a write that fails part-way never
// leaves a damaged file behind (the old file stays as it was), and once this
// returns, a power cut leaves the new content, never an empty or missing
// file. On failure the temporary file is removed (a failure of that removal
// is ignored) and the first error is rethrown. A failure of the folder's
// flush, when the target already holds the new bytes, is not reported. The
// folder must exist.
void replace_file(FileOps& files, const std::filesystem::path& target, std::span<const unsigned char> bytes);

// A failure that waiting may cure, the one the strip save retries on: access
// denied (EACCES, EPERM), and on Windows the system codes
// ERROR_ACCESS_DENIED (5), ERROR_SHARING_VIOLATION (32) and
// ERROR_LOCK_VIOLATION (33).
bool is_permission_failure(const std::error_code& ec);

}  // namespace wendrel
