/*
 * Runs LiveFrames streams on a worker loop against a scripted OBS and checks what they deliver and
 * when they fall silent. The stream's callbacks append frame sizes and error texts to a Delivered
 * under its mutex, while the test's thread blocks in wait_for until enough have come and then
 * asserts under the same mutex. The script records the calls made on the OBS side, so a test can
 * check the requests as well as the results. That nothing more arrives is checked by sleeping for
 * several frame intervals and looking again.
 */
#include "infrastructure/obs/live_frames.h"

#include "support/frames.h"
#include "support/scripted_obs.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wendrel {
namespace {
using namespace std::chrono_literals;
using testing::ScriptedObs;
using testing::wait_until;

// What a stream delivered, read on the test's thread.
struct Delivered {
    // Guards both vectors: the worker appends while the test's thread reads, so a direct look at
    // either takes this lock first.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<cv::Size> frames;
    std::vector<std::string> errors;  // taken apart on the worker

    // The callback captures this, so the Delivered must stay alive and at its address until the
    // last call has returned.
    LiveFrames::OnFrame on_frame() {
        return [this](EncodedFrame frame) {
            std::lock_guard lock(mutex);
            frames.push_back(frame.size());
            changed.notify_all();
        };
    }
    LiveFrames::OnError on_error() {
        return [this](std::exception_ptr e) {
            std::string text;
            try {
                // Rethrowing gives access to the object behind the exception_ptr. Handlers are
                // tried in order, so a refusal gets its own prefix before the general handler is
                // considered: source "capture" gives "refused:capture".
                std::rethrow_exception(e);
            } catch (const SourceRefused& refused) {
                text = "refused:" + refused.detail();
            } catch (const std::exception& other) {
                text = std::string("error:") + other.what();
            }
            std::lock_guard lock(mutex);
            errors.push_back(text);
            changed.notify_all();
        };
    }
    // Both counts are lower bounds on totals since construction, not since the last call:
    // wait_for(3, 0) passes with three or more frames, whatever the errors. False means five
    // seconds went by first.
    bool wait_for(std::size_t n_frames, std::size_t n_errors) {
        std::unique_lock lock(mutex);
        // The predicate is also tested before the first wait, so a delivery that came before this
        // call is not missed, and a spurious wake-up just waits again.
        return changed.wait_for(lock, 5s, [&] { return frames.size() >= n_frames && errors.size() >= n_errors; });
    }
};

class LiveFramesTest : public ::testing::Test {
protected:
    std::shared_ptr<ScriptedObs::Script> script = std::make_shared<ScriptedObs::Script>();
    // Outlives the worker: a callback may still be running when a stream stops.
    Delivered got;
    WorkerLoop loop;
    LiveFrames live{loop, ScriptedObs::factory(script)};
};

TEST_F(LiveFramesTest, FramesKeepComingUntilStopped) {
    // cv::Mat takes rows first and cv::Size width first, so 72 rows by 128 columns come back as
    // Size(128, 72). This one queued screenshot has to serve all the frames awaited below.
    script->screenshots.push_back(testing::jpeg_data_url(cv::Mat(72, 128, CV_8UC3, cv::Scalar(1, 2, 3))));
    live.start("4455", "pw", "capture", got.on_frame(), got.on_error(), 10ms);
    ASSERT_TRUE(got.wait_for(3, 0));
    live.stop();
    EXPECT_FALSE(live.running());
    std::this_thread::sleep_for(100ms);
    // The first sleep lets a frame already under way at stop land before the count is taken. At a
    // 10ms interval, a stream still running would add several frames during the second sleep.
    const std::size_t after_stop = [&] { std::lock_guard l(got.mutex); return got.frames.size(); }();
    std::this_thread::sleep_for(100ms);
    std::lock_guard lock(got.mutex);
    EXPECT_EQ(got.frames.size(), after_stop);
    EXPECT_EQ(got.frames.front(), cv::Size(128, 72));
    EXPECT_TRUE(got.errors.empty());
    const auto calls = script->calls_copy();
    // An ASSERT, as the fixed indices below would read past the end of a shorter list.
    ASSERT_GE(calls.size(), 5u);
    EXPECT_EQ(calls[1], "connect");
    EXPECT_EQ(calls[2], "shot:capture");
    EXPECT_EQ(calls.back(), "disconnect");
}

TEST_F(LiveFramesTest, TheFirstErrorEndsTheStream) {
    const struct {
        const char* what;
        std::function<void(ScriptedObs::Script&)> set_up;
        // Compared as a prefix: "error:" alone accepts whatever message follows it.
        std::string error;
    } cases[] = {
        {"refused screenshot", [](ScriptedObs::Script& s) { s.screenshots.push_back(std::nullopt); },
         "refused:capture"},
        {"no connection", [](ScriptedObs::Script& s) { s.fail_connect = true; }, "error:"},
        {"not an image", [](ScriptedObs::Script& s) { s.screenshots.push_back("data:image/jpeg;base64,AAAA"); },
         "error:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = std::make_shared<ScriptedObs::Script>();
        c.set_up(*s);
        LiveFrames stream(loop, ScriptedObs::factory(s));
        Delivered d;
        // No reconnect policy is set on this stream, so the failed connection is reported as an
        // error instead of being waited out.
        stream.start("4455", "", "capture", d.on_frame(), d.on_error(), 10ms);
        ASSERT_TRUE(d.wait_for(0, 1));
        // Five intervals, time enough for a second error or a late frame to show up before the
        // exact counts are checked.
        std::this_thread::sleep_for(50ms);
        std::lock_guard lock(d.mutex);
        EXPECT_TRUE(d.frames.empty());
        ASSERT_EQ(d.errors.size(), 1u);
        EXPECT_TRUE(d.errors[0].starts_with(c.error)) << d.errors[0];
        EXPECT_FALSE(stream.running());
    }
}

TEST_F(LiveFramesTest, ARestartEndsTheEarlierStream) {
    script->screenshots.push_back(testing::jpeg_data_url(cv::Mat(8, 8, CV_8UC3, cv::Scalar(9, 9, 9))));
    live.start("4455", "", "first", got.on_frame(), got.on_error(), 10ms);
    ASSERT_TRUE(got.wait_for(1, 0));
    live.start("4455", "", "second", got.on_frame(), got.on_error(), 10ms);
    // The total still includes the first stream's frames, as both streams write to the same
    // Delivered.
    ASSERT_TRUE(got.wait_for(4, 0));
    // Drops the calls recorded up to here, among them the first stream's rightful ones, so that a
    // "shot:first" found below was made after the restart.
    script->clear_calls();
    std::this_thread::sleep_for(100ms);
    live.stop();
    for (const std::string& call : script->calls_copy()) EXPECT_NE(call, "shot:first");
}

// Stop ends a wait at once, the wait before a reconnect (an hour here) as
// much as the pause between frames (a minute): the stream's task ends, and
// lets go of its callbacks, without waiting it out.
TEST_F(LiveFramesTest, StopCutsAWaitShort) {
    const struct {
        const char* what;
        bool lose_link;  // else a frame comes, then the pause
    } cases[] = {{"reconnect wait", true}, {"pause between frames", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = std::make_shared<ScriptedObs::Script>();
        s->fail_connect = c.lose_link;
        s->screenshots.push_back(testing::jpeg_data_url(cv::Mat(8, 8, CV_8UC3, cv::Scalar(9, 9, 9))));
        LiveFrames stream(loop, ScriptedObs::factory(s));
        std::atomic<int> waits{0};
        // The first function answers each loss with a delay of one hour, and the second counts the
        // waits begun.
        stream.set_reconnect({[](std::exception_ptr, int) { return std::optional(std::chrono::milliseconds(1h)); },
                              [&](std::exception_ptr, int, std::chrono::milliseconds, bool) { ++waits; },
                              {}});
        Delivered d;
        auto held = std::make_shared<int>(0);  // held by the task while it lives
        const std::weak_ptr<int> task_alive = held;
        // The move leaves the test with only the weak_ptr, so task_alive expires once the last
        // copy of this callback is destroyed.
        stream.start(
            "4455", "", "capture",
            [on_frame = d.on_frame(), held = std::move(held)](EncodedFrame f) { on_frame(std::move(f)); },
            d.on_error(), 1min);
        if (c.lose_link) {
            // Stopping before the wait has begun would not test cutting it short, hence the
            // counter.
            ASSERT_TRUE(wait_until([&] { return waits.load() == 1; }));
        } else {
            ASSERT_TRUE(d.wait_for(1, 0));
        }
        stream.stop();
        // Five seconds is far below both the minute and the hour, so passing means the wait was
        // cut, not finished.
        EXPECT_TRUE(wait_until([&] { return task_alive.expired(); }, 5s));
        EXPECT_EQ(waits.load(), c.lose_link ? 1 : 0);
        // One connect in either case: stopping during the reconnect wait must not lead to another
        // attempt.
        EXPECT_EQ(s->count("connect"), 1u);
        std::lock_guard lock(d.mutex);
        EXPECT_TRUE(d.errors.empty());
    }
}

}  // namespace
}  // namespace wendrel
