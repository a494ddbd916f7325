#pragma once

#include <string>
#include <system_error>

namespace wendrel {

// The system's description of a failure, as UTF-8: for a code of the
// operating system (std::system_category), in the language the system
// speaks to this user; otherwise the category's own text.
std::string system_text(const std::error_code& ec);

// The same in English, for the console and the log, which are English
// whatever the desktop's language: in the words of the Linux C library, on
// Windows too for the socket failures a client of a local server meets;
// other Windows codes as Windows words them in English where it can; else
// by number.
// `code` is an errno value on Linux and a Win32/Winsock code on Windows.
std::string english_system_text(int code);

}  // namespace wendrel
