#pragma once

// What the user does to the window, through QTest: typing into a field,
// pasting, clicking.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QString>
#include <QTest>

namespace wendrel::ui_input {

// Types `text` into the focused field at its cursor. Printable characters
// come as key presses, whatever the keyboard layout that makes them (full
// width digits, Japanese, no-break spaces); a tab or a line break, which no
// key types into a line edit, comes in by pasting.
inline void type(QWidget* field, const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        QString one(c);
        if (c.isHighSurrogate() && i + 1 < text.size()) one += text.at(++i);
        if (c.unicode() >= 0x20 && c.unicode() < 0x7F) {
            QTest::keyClick(field, static_cast<char>(c.unicode()));
        } else if (c.isPrint() || one.size() == 2) {
            QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, one, Qt::NoModifier);
        } else {
            QGuiApplication::clipboard()->setText(one);
            QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        }
    }
}

// Replaces what a field shows the way the user does: a click into it, Ctrl+A,
// then the new text typed over the selection (Delete for no text). The
// field ends up edited by the user (isModified).
inline void type_into(QLineEdit* entry, const QString& text) {
    QTest::mouseClick(entry, Qt::LeftButton);
    QTest::keyClick(entry, Qt::Key_A, Qt::ControlModifier);
    if (text.isEmpty()) {
        QTest::keyClick(entry, Qt::Key_Delete);
    } else {
        type(entry, text);
    }
    ASSERT_TRUE(entry->isModified());
    ASSERT_EQ(entry->text(), text);
}

inline void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }

}  // namespace wendrel::ui_input
