// The Windows program as a streamer gets it: unpacked from its zip, started
// under Wine on an X display with no DLL but those beside it, driven with
// the keyboard as a user would, against the real OBS Studio of the test run.
// The settings are typed in and saved, 起動 is pressed, the game is walked
// through to a win, and the win must reach OBS's "win" text. A screenshot of
// the display is left for a person to read the Japanese on.
//
// scripts/windows-zip-scenario.sh sets it up: WENDREL_WINDOWS_APP names the
// unpacked folder, WENDREL_WINE_RUN the Wine starter, WENDREL_WINE_DISPLAY the
// display and WENDREL_SCENARIO_SCREENSHOT the picture to write. Without them
// the test is skipped.
//
// Where Wine is not Windows: Wine's own window manager stands in for
// Windows', keys arrive through X (so Japanese is never typed here: the
// game's names are ASCII), and the Credential Manager is Wine's.
#include "support/build_machine.h"
#include "support/frames.h"
#include "support/obs_game.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace wendrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wendrel::testing::GameScreen;
using wendrel::testing::Mark;
using wendrel::testing::shell_quoted;

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A program started in a process group of its own, ended with that group.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv) {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        const int failed = posix_spawnp(&pid_, args[0], nullptr, &attributes, args.data(), environ);
        posix_spawnattr_destroy(&attributes);
        if (failed) pid_ = -1;
    }
    ~Child() { end(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        return waitpid(pid_, &status, WNOHANG) == 0;
    }
    void end() {
        if (pid_ <= 0) return;
        kill(-pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// Runs a short command of the build machine (xdotool, import) and returns
// its standard output; empty when it failed.
std::string command_output(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        if (pclose(pipe) != 0) return "";
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

std::string file_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PackedWindowsProgramE2eTest : public testing::ObsGameTest {
protected:
    // ASCII names only: X keys cannot type Japanese into a Wine window.
    PackedWindowsProgramE2eTest() : ObsGameTest("wendrel-packed") {}

    void SetUp() override {
        app = env("WENDREL_WINDOWS_APP");
        wine_run = env("WENDREL_WINE_RUN");
        display = env("WENDREL_WINE_DISPLAY");
        if (app.empty() || wine_run.empty() || display.empty())
            GTEST_SKIP() << "no unpacked Windows program: scripts/windows-zip-scenario.sh runs this test";
        ObsGameTest::SetUp();
        if (IsSkipped() || HasFailure()) return;
        testing::install_game_files(app);
    }

    // xdotool on the test's display.
    std::string xdotool(const std::string& arguments) {
        return command_output("DISPLAY=" + shell_quoted(display) + " xdotool " + arguments);
    }
    // Keys as the X server's own input (XTEST) to the window that has the
    // focus: Wine takes no keys sent to a window directly.
    void keys(const std::string& names) {
        xdotool("key --delay 60 " + names);
        std::this_thread::sleep_for(150ms);
    }
    void type(const std::string& text) {
        keys("ctrl+a");
        xdotool("type --delay 40 " + shell_quoted(text));
        std::this_thread::sleep_for(150ms);
    }

    // The program's main window once it is shown, or "" when the program
    // ended or the window never showed.
    std::string main_window(Child& program) {
        std::string window;
        eventually(
            [&] {
                window = visible_window("^Wendrel Ver0\\.1$");
                return !window.empty() || !program.running();
            },
            90s);
        // The window is listed before Wine has shown it whole: a moment more.
        if (!window.empty()) std::this_thread::sleep_for(8s);
        return window;
    }
    // The first shown window whose title matches `title` (a regular
    // expression), "" when none.
    std::string visible_window(const std::string& title) {
        const std::string found = xdotool("search --onlyvisible --name " + shell_quoted(title));
        return found.substr(0, found.find('\n'));
    }
    // Whether the Wine registry of the prefix has `key`.
    bool registry_has(const std::string& key) {
        return !command_output(shell_quoted(wine_run) + " reg query " + shell_quoted(key) + " 2>/dev/null").empty();
    }
    // How many pixels in `area` of `window` (its own coordinates) are as
    // dark as text, as the display shows them now; -1 without a picture.
    int dark_pixels(const std::string& window, const cv::Rect& area) {
        const fs::path file = pictures.path() / "window.png";
        command_output("DISPLAY=" + shell_quoted(display) + " import -window " + window + " " +
                       shell_quoted(file.string()));
        const cv::Mat picture = testing::read_image(file);
        if (picture.empty()) return -1;
        const cv::Rect inside = area & cv::Rect(0, 0, picture.cols, picture.rows);
        int dark = 0;
        for (int y = inside.y; y < inside.y + inside.height; ++y)
            for (int x = inside.x; x < inside.x + inside.width; ++x) {
                const cv::Vec3b& p = picture.at<cv::Vec3b>(y, x);
                dark += p[0] < 90 && p[1] < 90 && p[2] < 90;
            }
        return dark;
    }
    // Where Wine's Credential Manager keeps the OBS password.
    const std::string credential_key = "HKCU\\Software\\Wine\\Credential Manager\\Generic: Wendrel/obs_password";

    fs::path app;
    std::string wine_run;
    std::string display;
};

TEST_F(PackedWindowsProgramE2eTest, SettingsSavedThenAWinCountedInObs) {
    // A password left in the prefix by an earlier run must not stand in for
    // the one saved here.
    command_output(shell_quoted(wine_run) + " reg delete " + shell_quoted(credential_key) + " /f >/dev/null 2>&1");
    ASSERT_FALSE(registry_has(credential_key));
    const fs::path settings_file = app / "config" / "settings.json";
    {
        Child program({wine_run, (app / "Wendrel.exe").string()});
        ASSERT_TRUE(program.started()) << wine_run;
        const std::string window = main_window(program);
        ASSERT_FALSE(window.empty()) << "the window never showed";
        // A click into the port field, the first of the window (at the top
        // of the settings frame, 20 px in): the window takes the focus, the
        // field too. Then the fields in the order of the window, the lighter
        // pace's box, then the buttons: 停止 and スクショ are disabled while
        // idle, and Tab passes over them.
        xdotool("mousemove --window " + window + " 300 38 click 1");
        std::this_thread::sleep_for(500ms);
        type(settings.port);
        keys("Tab");
        type(settings.password);
        keys("Tab");
        type(capture);
        keys("Tab Tab Tab Tab Tab Tab Tab");  // the three scenes, 負荷を抑える, 起動, OBSを準備…, 設定保存
        keys("space");
        ASSERT_TRUE(eventually([&] { return file_text(settings_file).find(capture) != std::string::npos; }, 20s))
            << "the settings were not saved: " << file_text(settings_file);
        EXPECT_EQ(file_text(settings_file).find(settings.password), std::string::npos)
            << "the password is in the file";
        // A box of its own says the settings were saved; Return closes it.
        ASSERT_TRUE(eventually([&] { return !visible_window("^設定保存$").empty(); }, 10s))
            << "no box said the settings were saved";
        keys("Return");
        EXPECT_TRUE(eventually([&] { return visible_window("^設定保存$").empty(); }, 10s)) << "the box stayed";
        EXPECT_TRUE(program.running()) << "the program ended after the save";
    }
    EXPECT_TRUE(registry_has(credential_key)) << "the password is not in the Credential Manager";

    // Started again, the program has the port and the names from the file
    // and the password from the Credential Manager: OBS lets it in only if
    // that is the password typed before.
    Child program({wine_run, (app / "Wendrel.exe").string()});
    ASSERT_TRUE(program.started()) << wine_run;
    const std::string window = main_window(program);
    ASSERT_FALSE(window.empty()) << "the window never showed again";
    // The saved port shows in its field: the inside of the field, clear of
    // its border, holds the dark pixels of its digits.
    EXPECT_GT(dark_pixels(window, cv::Rect(126, 31, 180, 13)), 20) << "the port field shows no text";
    xdotool("mousemove --window " + window + " 300 38 click 1");
    std::this_thread::sleep_for(500ms);
    keys("Tab Tab Tab Tab Tab Tab Tab");  // the five other fields, 負荷を抑える, 起動
    keys("space");
    // One screen after another once the run has seen the last, as a game
    // goes (a run looks every few seconds): the selection is kept in the
    // output folder, the battle starts OBS's clock.
    show("selection", GameScreen{.selection = Mark::full, .picks = {2, 0, 5, 3}});
    ASSERT_TRUE(eventually([&] { return fs::exists(app / "output" / "outputSensyutu.jpg"); }, 30s))
        << "the run never saw the selection";
    show("battle", GameScreen{.battle = true});
    ASSERT_TRUE(eventually([&] { return text_of("time").rfind("19:5", 0) == 0; }, 30s))
        << "the run never saw the battle: time " << text_of("time");
    show("win", GameScreen{.win_left = true});
    EXPECT_TRUE(eventually([&] { return text_of("win") == "1"; }, 60s)) << "win: " << text_of("win");
    EXPECT_EQ(text_of("lose"), "0");

    const std::string screenshot = env("WENDREL_SCENARIO_SCREENSHOT");
    if (!screenshot.empty()) {
        command_output("DISPLAY=" + shell_quoted(display) + " import -window root " + shell_quoted(screenshot));
        EXPECT_TRUE(fs::exists(screenshot));
    }
    EXPECT_TRUE(program.running()) << "the program ended during the run";
    std::cout << "Under Wine, not Windows: keys came through X, the Credential Manager is Wine's.\n";
}

}  // namespace
}  // namespace wendrel
