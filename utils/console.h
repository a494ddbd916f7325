#pragma once

#include <functional>
#include <string_view>

namespace wendrel {

// Run first by a program's entry. Standard output and error carry UTF-8 bytes
// unchanged: on Linux as they are, on Windows the console is switched to the
// UTF-8 code page and the streams to binary mode (a GUI program started from
// a console, with no stream of its own, writes to that console). A process
// started without a stream keeps running without it, and a reader that went
// away (a closed pipe) does not end the program.
void set_up_standard_streams();

// Writes one UTF-8 line to standard output and flushes it. Safe from any
// thread; lines never interleave. A missing standard output is ignored.
void console_line(std::string_view utf8_line);

// Writes one UTF-8 line to standard error (reports of errors that escaped a
// handler). Same rules as console_line.
void error_line(std::string_view utf8_line);

// From now on every console and error line also goes to `sink` (the log
// file), which is called under the consoles' lock: it sees the lines in the
// order the consoles show them, one at a time, and may write to the
// standard streams itself but must not call console_line or error_line. An
// empty function ends this.
void set_console_sink(std::function<void(std::string_view)> sink);

}  // namespace wendrel
