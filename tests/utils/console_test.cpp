#include "utils/console.h"

#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#ifdef _WIN32
#include "utils/base_path.h"
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace wendrel {
namespace {

#ifndef _WIN32

// Runs `body` in a child process and gives its exit status (-1 when a signal
// ended it).
int exit_status_of_child(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StandardStreams, MissingStandardOutputNeverLendsItsNumberToAFile) {
    testing::TempDir dir;
    const std::string settings = (dir / "settings.json").string();
    const int status = exit_status_of_child([&] {
        ::close(STDOUT_FILENO);
        set_up_standard_streams();
        const int fd = ::open(settings.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        console_line("a console line");
        std::fflush(nullptr);
        return fd == STDOUT_FILENO ? 1 : 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(testing::read_text(dir / "settings.json"), "");
}

TEST(StandardStreams, ReaderThatWentAwayDoesNotEndTheProgram) {
    const int status = exit_status_of_child([] {
        int pipe_ends[2];
        if (::pipe(pipe_ends) != 0) return 2;
        ::dup2(pipe_ends[1], STDOUT_FILENO);
        ::close(pipe_ends[0]);
        ::close(pipe_ends[1]);
        set_up_standard_streams();
        console_line("nobody reads this");
        return 0;
    });
    EXPECT_EQ(status, 0);
}

#endif

#ifdef _WIN32

// A program started with its output in a pipe (a launcher, a log window)
// hands over UTF-8 bytes as they are: no conversion through the console's or
// the system's code page, and no CR added before the line feed. (A console
// window is not tried: Wine without a display has none to show.)
TEST(StandardStreams, LinesReachAPipeAsTheirUtf8Bytes) {
    testing::TempDir dir;
    const testing::ProgramRun run = testing::run_program(get_base_path() / "probe_program.exe", dir.path());
    ASSERT_EQ(run.exit_code, 0u) << run.output;
    const std::string line = "\n\xe5\x8b\x9d\xe3\x81\xa1 12 / \xe8\xb2\xa0\xe3\x81\x91 3 \xf0\x9f\x8e\xae\n";
    ASSERT_GE(run.output.size(), line.size());
    EXPECT_EQ(run.output.substr(run.output.size() - line.size()), line);
    EXPECT_EQ(run.output.find('\r'), std::string::npos);
}

#endif

}  // namespace
}  // namespace wendrel
