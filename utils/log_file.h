#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace wendrel {

// A log file: lines appended with the local time to the millisecond in
// front ("2026-12-16 19:22:05.123 {line}"). When a line would take the file
// past its size limit, the file becomes "<name>.1.log", the older ones move
// on to ".2" and ".3", the oldest is dropped, and a new file is begun.
//
// Writing never throws and never waits for the disk (no flush to the disk,
// only to the system). A file that cannot be opened, written or rotated is
// skipped: the lines meanwhile are dropped and counted, the failure is
// reported once, and the file is tried again no sooner than kRetryAfter
// later. Safe from any thread.
class LogFile {
public:
    using WallClock = std::function<std::chrono::system_clock::time_point()>;
    using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
    // Told of the first failure after lines were written (or at the start).
    using Report = std::function<void(const std::string& text)>;

    static constexpr std::uintmax_t kMaxBytes = 1024 * 1024;
    static constexpr int kOldFiles = 3;
    static constexpr std::chrono::seconds kRetryAfter{10};

    // By default the local wall clock for the stamps, the steady clock for
    // the retries, and the report on standard error.
    explicit LogFile(std::filesystem::path path, WallClock now = &std::chrono::system_clock::now,
                     SteadyClock steady_now = &std::chrono::steady_clock::now, Report report = {},
                     std::uintmax_t max_bytes = kMaxBytes);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Each line of `text` with the stamp of this moment.
    void write(std::string_view text) noexcept;

    const std::filesystem::path& path() const { return path_; }
    // "logs/wendrel.log" -> "logs/wendrel.{n}.log".
    static std::filesystem::path old_file(const std::filesystem::path& path, int n);

private:
    // With mutex_ held. Each returns the failure's text, empty on success.
    std::string open();
    std::string rotate();
    std::string append(const std::string& bytes);
    void fail(const std::string& text);

    std::filesystem::path path_;
    WallClock now_;
    SteadyClock steady_now_;
    Report report_;
    std::uintmax_t max_bytes_;

    std::mutex mutex_;
    std::FILE* file_ = nullptr;
    std::uintmax_t size_ = 0;
    std::optional<std::chrono::steady_clock::time_point> retry_at_;
    std::uintmax_t dropped_ = 0;  // lines lost since the last failure
};

// Sends every console and error line from now on also to `logs/{file_name}`
// under `base_dir` (created when missing), until the program ends.
void start_log_file(const std::filesystem::path& base_dir, const std::string& file_name);

}  // namespace wendrel
