#pragma once

// A FileOps double that makes chosen operations fail, and records every call.

#include "utils/file_ops.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace wendrel::testing {


enum class FileOp { exists, read, write, append, sync_file, sync_folder, remove, rename, create_directories };

// One injected failure, built in a chain:
//   FileFault(FileOp::rename).on("outputSensyutu.jpg").during(200ms)
//   FileFault(FileOp::write, std::errc::no_space_on_device).cut_after(100)
struct FileFault {
    explicit FileFault(FileOp op, std::errc error = std::errc::permission_denied)
        : op(op), error(std::make_error_code(error)) {}

    // Only paths whose UTF-8 form contains this text (empty: every path). For
    // a rename both the source and the target are looked at.
    FileFault& on(std::string part) { path_part = std::move(part); return *this; }
    // Matching calls that pass before the fault starts.
    FileFault& after(int calls) { skip_calls = calls; return *this; }
    // How many matching calls fail (default: no limit).
    FileFault& times(int n) { max_times = n; return *this; }
    // Active for this long from the first matching call: a file held open for
    // a while once someone tries it, however slowly the test got there.
    FileFault& during(std::chrono::steady_clock::duration d) { active_for = d; return *this; }
    // For a write or an append: write only this many bytes, then fail.
    FileFault& cut_after(std::size_t bytes) { cut_bytes = bytes; return *this; }

    FileOp op;
    std::error_code error;
    std::string path_part;
    int skip_calls = 0;
    int max_times = -1;
    std::optional<std::chrono::steady_clock::duration> active_for;
    std::optional<std::size_t> cut_bytes;
};

class FaultyFileOps : public FileOps {
public:
    // Faults are checked in the order added; the first active one fires.
    void add(FileFault fault);
    void clear();

    // Calls made so far, per operation, and every call in order
    // ("write <path>", "rename <from> -> <to>", ...).
    int calls(FileOp op) const;
    int failures(FileOp op) const;
    std::vector<std::string> log() const;

    bool exists(const std::filesystem::path& path) override;
    std::vector<unsigned char> read_file(const std::filesystem::path& path) override;
    void write_file(const std::filesystem::path& path, std::span<const unsigned char> bytes) override;
    void append_file(const std::filesystem::path& path, std::span<const unsigned char> bytes) override;
    void sync_file(const std::filesystem::path& path) override;
    void sync_folder(const std::filesystem::path& path) override;
    void remove_file(const std::filesystem::path& path) override;
    void rename_file(const std::filesystem::path& from, const std::filesystem::path& to) override;
    void create_directories(const std::filesystem::path& path) override;

private:
    struct Entry {
        FileFault fault;
        int seen = 0;
        int fired = 0;
        std::optional<std::chrono::steady_clock::time_point> active_until;
    };
    // The fault that fires for this call, if any; counts the call.
    std::optional<FileFault> check(FileOp op, const std::string& line, const std::filesystem::path& a,
                                   const std::filesystem::path* b = nullptr);

    mutable std::mutex mutex_;
    std::vector<Entry> faults_;
    std::map<FileOp, int> calls_;
    std::map<FileOp, int> failures_;
    std::vector<std::string> log_;
};

}  // namespace wendrel::testing
