#pragma once

#include <functional>

class QObject;

namespace wendrel {

// Queues f to run on the thread of `receiver` (for a window, the UI thread)
// after what is queued there already; what one thread posts runs in the
// order of posting. Safe from any thread; never waits. The receiver must
// exist while this is called: whoever posts from another thread is stopped
// before it goes. A callback still queued when the receiver is destroyed is
// dropped.
void post_to_ui(QObject& receiver, std::function<void()> f);

}  // namespace wendrel
