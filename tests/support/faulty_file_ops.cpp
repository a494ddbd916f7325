/*
 * Puts scripted failures in front of real file operations. Each override describes its call to
 * check(), which logs and counts it and looks for a fault that applies; if there is one the
 * override throws its error, otherwise the base class does the work. Faults, counters and log
 * share one mutex, which is released before the real operation runs.
 */
#include "support/faulty_file_ops.h"

#include "utils/base_path.h"

#include <algorithm>

namespace wendrel::testing {
namespace fs = std::filesystem;

namespace {

std::string utf8(const fs::path& p) { return path_to_utf8(p); }

}  // namespace

// A new fault goes to the end with its counters at zero; check() lets the earliest one that
// applies win.
void FaultyFileOps::add(FileFault fault) {
    std::lock_guard lock(mutex_);
    faults_.push_back(Entry{std::move(fault), 0, 0, std::nullopt});
}

// Removes the faults only; the log and the counters go on.
void FaultyFileOps::clear() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

int FaultyFileOps::calls(FileOp op) const {
    std::lock_guard lock(mutex_);
    const auto it = calls_.find(op);
    return it == calls_.end() ? 0 : it->second;
}

int FaultyFileOps::failures(FileOp op) const {
    std::lock_guard lock(mutex_);
    const auto it = failures_.find(op);
    return it == failures_.end() ? 0 : it->second;
}

std::vector<std::string> FaultyFileOps::log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

// Returns a copy of the fault to inject, so it stays valid after the lock is released and even if
// clear() runs.
std::optional<FileFault> FaultyFileOps::check(FileOp op, const std::string& line, const fs::path& a,
                                              const fs::path* b) {
    std::lock_guard lock(mutex_);
    ++calls_[op];
    log_.push_back(line);
    const auto now = std::chrono::steady_clock::now();
    for (auto& e : faults_) {
        const FileFault& f = e.fault;
        if (f.op != op) continue;
        // An empty part matches every path; for a rename, a match in either path is enough.
        if (!f.path_part.empty() && utf8(a).find(f.path_part) == std::string::npos &&
            (b == nullptr || utf8(*b).find(f.path_part) == std::string::npos))
            continue;
        // The time window opens at the first matching call, not when the fault is added.
        if (f.active_for && !e.active_until) e.active_until = now + *f.active_for;
        if (e.active_until && now >= *e.active_until) continue;
        // With skip_calls 1 and max_times 2, the first matching call passes, the second and third
        // fail and the fourth passes. A negative max_times sets no limit.
        if (e.seen++ < f.skip_calls) continue;
        if (f.max_times >= 0 && e.fired >= f.max_times) continue;
        ++e.fired;
        ++failures_[op];
        // Faults further down the list don't see this call, so their skip counts stay as they are.
        return f;
    }
    return std::nullopt;
}

bool FaultyFileOps::exists(const fs::path& path) {
    if (const auto f = check(FileOp::exists, "exists " + utf8(path), path))
        throw fs::filesystem_error("injected failure", path, f->error);
    return FileOps::exists(path);
}

std::vector<unsigned char> FaultyFileOps::read_file(const fs::path& path) {
    if (const auto f = check(FileOp::read, "read " + utf8(path), path))
        throw fs::filesystem_error("injected failure", path, f->error);
    return FileOps::read_file(path);
}

void FaultyFileOps::write_file(const fs::path& path, std::span<const unsigned char> bytes) {
    if (const auto f = check(FileOp::write, "write " + utf8(path), path)) {
        // Leaves a partial file behind before failing: with cut_bytes 10, a write of 25 bytes
        // stores 10 and one of 4 stores all 4.
        if (f->cut_bytes) FileOps::write_file(path, bytes.first(std::min(*f->cut_bytes, bytes.size())));
        throw fs::filesystem_error("injected failure", path, f->error);
    }
    FileOps::write_file(path, bytes);
}

void FaultyFileOps::append_file(const fs::path& path, std::span<const unsigned char> bytes) {
    if (const auto f = check(FileOp::append, "append " + utf8(path), path)) {
        // As in write_file(), the shortened part is really appended before the error is thrown.
        if (f->cut_bytes) FileOps::append_file(path, bytes.first(std::min(*f->cut_bytes, bytes.size())));
        throw fs::filesystem_error("injected failure", path, f->error);
    }
    FileOps::append_file(path, bytes);
}

void FaultyFileOps::sync_file(const fs::path& path) {
    if (const auto f = check(FileOp::sync_file, "sync " + utf8(path), path))
        throw fs::filesystem_error("injected failure", path, f->error);
    FileOps::sync_file(path);
}

void FaultyFileOps::sync_folder(const fs::path& path) {
    if (const auto f = check(FileOp::sync_folder, "sync_folder " + utf8(path), path))
        throw fs::filesystem_error("injected failure", path, f->error);
    FileOps::sync_folder(path);
}

void FaultyFileOps::remove_file(const fs::path& path) {
    if (const auto f = check(FileOp::remove, "remove " + utf8(path), path))
        throw fs::filesystem_error("injected failure", path, f->error);
    FileOps::remove_file(path);
}

void FaultyFileOps::rename_file(const fs::path& from, const fs::path& to) {
    // The error carries both paths, and nothing has been renamed when it is thrown.
    if (const auto f = check(FileOp::rename, "rename " + utf8(from) + " -> " + utf8(to), from, &to))
        throw fs::filesystem_error("injected failure", from, to, f->error);
    FileOps::rename_file(from, to);
}

void FaultyFileOps::create_directories(const fs::path& path) {
    if (const auto f = check(FileOp::create_directories, "create_directories " + utf8(path), path))
        throw fs::filesystem_error("injected failure", path, f->error);
    FileOps::create_directories(path);
}

}  // namespace wendrel::testing
