/*
 * Hands f to the receiver's event queue, even when called on its own thread.
 */
#include "shell/post_to_ui.h"

#include <QMetaObject>
#include <QObject>

#include <utility>

namespace wendrel {

void post_to_ui(QObject& receiver, std::function<void()> f) {
    QMetaObject::invokeMethod(&receiver, std::move(f), Qt::QueuedConnection);
}

}  // namespace wendrel
