#include "shell/post_to_ui.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace wendrel {
namespace {

// What another thread posts runs on the receiver's thread, in the order of
// posting, and only once the event loop gets to it.
TEST(PostToUi, CallbacksFromAnotherThreadRunHereInOrder) {
    QObject receiver;
    std::vector<int> ran;
    std::atomic<bool> elsewhere{false};
    const std::thread::id here = std::this_thread::get_id();
    std::thread poster([&] {
        for (int i = 0; i < 50; ++i) {
            post_to_ui(receiver, [&ran, &elsewhere, here, i] {
                if (std::this_thread::get_id() != here) elsewhere = true;
                ran.push_back(i);
            });
        }
    });
    poster.join();
    EXPECT_TRUE(ran.empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran.size() == 50; }, 5000));
    for (int i = 0; i < 50; ++i) EXPECT_EQ(ran[static_cast<std::size_t>(i)], i);
    EXPECT_FALSE(elsewhere);
}

// A window that goes while a callback for it is still queued: the callback
// never runs on what is left of it.
TEST(PostToUi, ACallbackStillQueuedWhenTheReceiverGoesIsDropped) {
    auto receiver = std::make_unique<QObject>();
    bool ran = false;
    std::thread poster([&] { post_to_ui(*receiver, [&ran] { ran = true; }); });
    poster.join();
    receiver.reset();
    QCoreApplication::processEvents();
    QTest::qWait(50);
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace wendrel
