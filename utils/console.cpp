#include "utils/console.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace wendrel {
namespace {

std::mutex& console_mutex() {
    static std::mutex m;
    return m;
}

void write_line(std::FILE* stream, std::string_view line) {
    if (stream == nullptr) return;
    std::string text(line);
    text.push_back('\n');
    std::lock_guard<std::mutex> guard(console_mutex());
    // A stream that is closed or missing fails quietly: console lines are
    // best effort and never an error.
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace

void console_line(std::string_view utf8_line) { write_line(stdout, utf8_line); }

void error_line(std::string_view utf8_line) { write_line(stderr, utf8_line); }

}  // namespace wendrel
