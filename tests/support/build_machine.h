#pragma once

// The machine the tests run on, as the end-to-end tests need it: the real
// OBS Studio of the test run is a program of that machine, and so are the
// scripts that start and stop one. A test program built for Linux is of that
// machine itself. One built for Windows and run under Wine reaches it
// through Wine: its files by their Unix names, its programs as Unix
// processes. On Windows itself there is no such machine.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace wendrel::testing {

// How the build machine's programs (OBS among them) name `file`, in UTF-8.
// The file need not exist yet, its folder must.
std::string build_machine_path(const std::filesystem::path& file);

// Runs `shell_line` with the build machine's /bin/sh and returns its exit
// status; no value when there is no build machine to run it on, or when it
// has not ended within `timeout` (it is left running then). The line's
// standard input is empty; its output goes where the test program's goes.
std::optional<int> run_on_build_machine(const std::string& shell_line, std::chrono::seconds timeout);

// The line's argument for `text`, single-quoted for /bin/sh.
std::string shell_quoted(const std::string& text);

}  // namespace wendrel::testing
