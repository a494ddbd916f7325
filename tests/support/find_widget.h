#pragma once

// Finding a window's widgets as a test sees them: by object name and type.

#include <QList>
#include <QObject>
#include <QString>

#include <stdexcept>
#include <string>

namespace wendrel::testing {

// The one widget named `name` among the descendants of `root`, as a T; any
// other named object the window owns (a helper that is no widget) is found
// the same way. Throws std::logic_error, which fails the test with a message
// naming the widget, when no widget has that name, when two have it, or when
// the one that has it is no T: a renamed widget never leaves a test working
// on a null pointer or on the wrong widget.
template <class T>
T* find_widget(const QObject& root, const char* name) {
    const QList<QObject*> named = root.findChildren<QObject*>(QString::fromUtf8(name));
    const std::string where = "widget \"" + std::string(name) + "\" of " +
                              (root.objectName().isEmpty() ? std::string(root.metaObject()->className())
                                                           : root.objectName().toStdString());
    if (named.isEmpty()) throw std::logic_error("no " + where);
    if (named.size() > 1) throw std::logic_error(std::to_string(named.size()) + " of " + where);
    T* typed = dynamic_cast<T*>(named.front());
    if (typed == nullptr)
        throw std::logic_error(where + " is a " + named.front()->metaObject()->className() +
                               ", not the type asked for");
    return typed;
}

}  // namespace wendrel::testing
