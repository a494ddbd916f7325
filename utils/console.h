#pragma once

#include <string_view>

namespace wendrel {

// Writes one UTF-8 line to standard output and flushes it. Safe from any
// thread; lines never interleave. A missing standard output is ignored.
void console_line(std::string_view utf8_line);

// Writes one UTF-8 line to standard error (reports of errors that escaped a
// handler). Same rules as console_line.
void error_line(std::string_view utf8_line);

}  // namespace wendrel
