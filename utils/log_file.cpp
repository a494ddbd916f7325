/*
 * Appends time-stamped lines to a file of bounded size and keeps a few older files beside it. A
 * write builds its bytes before taking the lock, then opens the file if needed, rotates it if the
 * bytes would not fit, and appends. Each step hands back a failure text, and the first one that is
 * not empty ends the attempt in fail(), which closes the file and sets the time of the next try.
 * Until then, lines are only counted; the next successful write puts that count ahead of its own
 * lines.
 */
#include "utils/log_file.h"

#include "utils/base_path.h"
#include "utils/console.h"
#include "utils/local_time.h"

#include <cerrno>
#include <system_error>
#include <utility>

namespace wendrel {
namespace fs = std::filesystem;

namespace {

std::string reason(const std::error_code& ec) { return ec.message(); }

// The report when none is given: straight to standard error, which the
// console's lock, held around every write, keeps whole.
void report_on_stderr(const std::string& text) {
    const std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

// An empty report is replaced here, so fail() can call report_ without checking it.
LogFile::LogFile(fs::path path, WallClock now, SteadyClock steady_now, Report report, std::uintmax_t max_bytes)
    : path_(std::move(path)),
      now_(std::move(now)),
      steady_now_(std::move(steady_now)),
      report_(report ? std::move(report) : Report(&report_on_stderr)),
      max_bytes_(max_bytes) {}

LogFile::~LogFile() {
    if (file_ != nullptr) std::fclose(file_);
}

fs::path LogFile::old_file(const fs::path& path, int n) {
    fs::path out = path;
    out.replace_filename(path_from_utf8(path_to_utf8(path.stem()) + "." + std::to_string(n) +
                                        path_to_utf8(path.extension())));
    return out;
}

void LogFile::write(std::string_view text) noexcept {
    try {
        const std::string stamp = log_stamp(local_time(now_()));
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
        std::string bytes;
        std::uintmax_t lines = 0;
        // The body runs at least once, so empty text still gives one stamped line. "a\r\nb\n"
        // gives two lines, both with the same stamp.
        for (std::size_t start = 0;;) {
            const std::size_t end = text.find('\n', start);
            std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            bytes += stamp;
            bytes += ' ';
            bytes += line;
            bytes += '\n';
            ++lines;
            if (end == std::string_view::npos) break;
            start = end + 1;
        }

        std::lock_guard<std::mutex> guard(mutex_);
        if (retry_at_ && steady_now_() < *retry_at_) {
            dropped_ += lines;
            return;
        }
        std::string failure;
        if (file_ == nullptr) failure = open();
        // dropped_ is cleared only after the append succeeds, so a note that fails to be written
        // is made again with the higher count.
        if (failure.empty() && dropped_ != 0) {
            const std::string note =
                stamp + " (" + std::to_string(dropped_) + " lines could not be written to this log)\n";
            bytes.insert(0, note);
        }
        // With a limit of 100 and 90 bytes in the file, 10 more still fit and 11 rotate. An empty
        // file is never rotated, so a text larger than the limit goes into it whole.
        if (failure.empty() && size_ != 0 && size_ + bytes.size() > max_bytes_) failure = rotate();
        if (failure.empty()) failure = append(bytes);
        if (!failure.empty()) {
            dropped_ += lines;
            fail(failure);
            return;
        }
        retry_at_.reset();
        dropped_ = 0;
    } catch (...) {
        // Out of memory or a clock that throws: the line is lost, the
        // program goes on.
    }
}

std::string LogFile::open() {
    std::error_code ec;
    fs::create_directories(path_.parent_path(), ec);
    if (ec) return "cannot create the folder " + path_to_utf8(path_.parent_path()) + ": " + reason(ec);
    // Cleared so that an error left by an earlier call is not reported as this one's.
    errno = 0;
#ifdef _WIN32
    file_ = _wfopen(path_.c_str(), L"ab");
#else
    file_ = std::fopen(path_.c_str(), "ab");
#endif
    if (file_ == nullptr) return "cannot open " + path_to_utf8(path_) + ": " + reason({errno, std::generic_category()});
    // Append mode continues an existing file, so its bytes count toward the limit.
    const std::uintmax_t size = fs::file_size(path_, ec);
    size_ = ec ? 0 : size;
    return {};
}

std::string LogFile::rotate() {
    // Closed first because Windows does not rename a file that is held open this way.
    std::fclose(file_);
    file_ = nullptr;
    std::error_code ec;
    fs::remove(old_file(path_, kOldFiles), ec);
    if (ec) return "cannot remove " + path_to_utf8(old_file(path_, kOldFiles)) + ": " + reason(ec);
    // Goes from the oldest down, so each target name is already free: .2 becomes .3, then .1
    // becomes .2. After a failure partway, a later write reopens the file, finds it still too
    // large and rotates again; gaps in the numbers are skipped.
    for (int n = kOldFiles - 1; n >= 1; --n) {
        const fs::path from = old_file(path_, n);
        if (!fs::exists(from, ec)) continue;
        fs::rename(from, old_file(path_, n + 1), ec);
        if (ec) return "cannot rename " + path_to_utf8(from) + ": " + reason(ec);
    }
    fs::rename(path_, old_file(path_, 1), ec);
    if (ec) return "cannot rename " + path_to_utf8(path_) + ": " + reason(ec);
    return open();
}

std::string LogFile::append(const std::string& bytes) {
    errno = 0;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
    const bool flushed = std::fflush(file_) == 0;
    if (written && flushed) {
        size_ += bytes.size();
        return {};
    }
    const std::error_code ec(errno, std::generic_category());
    return "cannot write " + path_to_utf8(path_) + ": " + reason(ec);
}

void LogFile::fail(const std::string& text) {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    // retry_at_ stays set until a write succeeds, so repeated failures in one outage are reported
    // once.
    const bool first = !retry_at_;
    retry_at_ = steady_now_() + kRetryAfter;
    if (first) {
        // Runs with mutex_ held, so a report must not write to this same log.
        report_("log file skipped, tried again every " + std::to_string(kRetryAfter.count()) + " s: " + text);
    }
}

// Touches no disk itself: the folder and file are created when the first line arrives.
void start_log_file(const fs::path& base_dir, const std::string& file_name) {
    // Never destroyed: threads may write console lines until the very end.
    auto* log = new LogFile(base_dir / "logs" / path_from_utf8(file_name));
    set_console_sink([log](std::string_view line) { log->write(line); });
}

}  // namespace wendrel
