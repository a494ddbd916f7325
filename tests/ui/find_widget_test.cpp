// The tests' lookup of a widget by object name: a name that is missing,
// doubled or on a widget of another type stops the test with the name,
// instead of handing it a null pointer or the wrong widget.
#include "support/find_widget.h"

#include <gtest/gtest.h>

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <stdexcept>
#include <string>

namespace wendrel {
namespace {

TEST(FindWidgetTest, FindsTheOneNamedWidgetOfItsTypeOrSaysWhatIsWrong) {
    QWidget window;
    window.setObjectName(QStringLiteral("window"));
    auto* frame = new QFrame(&window);
    auto* entry = new QLineEdit(frame);  // a grandchild
    entry->setObjectName(QStringLiteral("port_entry"));
    auto* label = new QLabel(&window);
    label->setObjectName(QStringLiteral("label"));
    for (int i = 0; i < 2; ++i) (new QLabel(&window))->setObjectName(QStringLiteral("twice"));

    EXPECT_EQ(testing::find_widget<QLineEdit>(window, "port_entry"), entry);
    EXPECT_EQ(testing::find_widget<QLabel>(window, "label"), label);
    EXPECT_EQ(testing::find_widget<QFrame>(window, "label"), label);  // a label is a frame

    struct Case {
        const char* name;
        QObject* (*lookup)(const QObject&, const char*);
        std::string message;
    };
    const Case wrong[] = {
        {"start_button", &testing::find_widget<QObject>, "no widget \"start_button\" of window"},
        {"twice", &testing::find_widget<QObject>, "2 of widget \"twice\" of window"},
        {"label", [](const QObject& root, const char* name) -> QObject* {
             return testing::find_widget<QLineEdit>(root, name);
         },
         "widget \"label\" of window is a QLabel, not the type asked for"},
    };
    for (const Case& c : wrong) {
        SCOPED_TRACE(c.name);
        try {
            c.lookup(window, c.name);
            ADD_FAILURE() << "found";
        } catch (const std::logic_error& error) {
            EXPECT_EQ(error.what(), c.message);
        }
    }
}

}  // namespace
}  // namespace wendrel
