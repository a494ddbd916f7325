#pragma once

#ifdef _WIN32

#include "utils/base_path.h"

#include <windows.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace wendrel::testing {

struct ProgramRun {
    DWORD exit_code = 0;
    std::string output;  // standard output, byte for byte
};

// Starts a program without arguments in `current_folder` and waits for it,
// keeping what it wrote to standard output (through a pipe, as when OBS or a
// launcher starts it). Meant for short outputs: standard error goes where
// ours goes.
inline ProgramRun run_program(const std::filesystem::path& program, const std::filesystem::path& current_folder) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) throw std::runtime_error("CreatePipe failed");
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write_end;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring command_line = L"\"" + program.native() + L"\"";
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                        nullptr, current_folder.c_str(), &startup, &process);
    CloseHandle(write_end);
    if (!started) {
        CloseHandle(read_end);
        throw std::runtime_error("cannot start " + path_to_utf8(program));
    }

    ProgramRun run;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(read_end, buffer, sizeof(buffer), &got, nullptr) && got > 0) run.output.append(buffer, got);
    CloseHandle(read_end);
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &run.exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return run;
}

}  // namespace wendrel::testing

#endif
