#pragma once

// The studio's window as its user works it, for the studio's tests: the
// widgets found by object name (a missing, doubled or renamed one stops the
// test with its name), clicks, typing and choices in its lists.

#include "shell/qt_text.h"
#include "studio/frame_view.h"
#include "studio/setup_guide_dialog.h"
#include "studio/studio_window.h"
#include "support/find_widget.h"
#include "support/frames.h"
#include "utils/base_path.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QRect>
#include <QSpinBox>
#include <QTableView>
#include <QTest>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

namespace wendrel::testing::studio {

inline QPushButton* button(StudioWindow& w, const char* name) { return find_widget<QPushButton>(w, name); }
inline QSpinBox* spin(StudioWindow& w, const char* name) { return find_widget<QSpinBox>(w, name); }
inline QComboBox* combo(StudioWindow& w, const char* name) { return find_widget<QComboBox>(w, name); }
inline QLabel* label(StudioWindow& w, const char* name) { return find_widget<QLabel>(w, name); }
inline QListWidget* list(StudioWindow& w, const char* name) { return find_widget<QListWidget>(w, name); }
inline QTableView* score_table(StudioWindow& w) { return find_widget<QTableView>(w, "score_table"); }
inline FrameView* frame_view(StudioWindow& w) { return find_widget<FrameView>(w, "frame_view"); }

inline std::string text(const QLabel* label) { return label->text().toStdString(); }

// The message line below the panels.
inline std::string message(StudioWindow& w) { return label(w, "message_label")->text().toStdString(); }

inline void click(StudioWindow& w, const char* name) { QTest::mouseClick(button(w, name), Qt::LeftButton); }

// Chooses a region from the list of names (unset ones and the cut frame
// included), as picked from the drop-down.
inline void choose_region(StudioWindow& w, const std::string& name) {
    QComboBox* names = combo(w, "region_combo");
    const int row = names->findData(QString::fromStdString(name));
    if (row < 0) throw std::logic_error("no region \"" + name + "\" in the list of region_combo");
    names->setCurrentIndex(row);
}

// Chooses the region and sets its four number fields, one after another.
inline void set_numbers(StudioWindow& w, const std::string& region, const Coordinate& c) {
    choose_region(w, region);
    spin(w, "top_spin")->setValue(static_cast<int>(c.top));
    spin(w, "bottom_spin")->setValue(static_cast<int>(c.bottom));
    spin(w, "left_spin")->setValue(static_cast<int>(c.left));
    spin(w, "right_spin")->setValue(static_cast<int>(c.right));
}

// Types into a number field and presses Return.
inline void type_number(StudioWindow& w, const char* name, const char* typed) {
    QSpinBox* field = spin(w, name);
    field->selectAll();
    QTest::keyClicks(field, typed);
    QTest::keyClick(field, Qt::Key_Return);
}

// Opens a picture with 画像を開く…, the file chosen as in its dialog;
// whether the window says it opened.
inline bool open_picture(StudioWindow& w, const std::filesystem::path& file) {
    auto asked = std::exchange(w.choose_picture, [&file] { return qs(path_to_utf8(file)); });
    click(w, "open_button");
    w.choose_picture = std::move(asked);
    return message(w) == "「" + path_to_utf8(file.filename()) + "」を開きました。";
}

// A press, two moves and a release of the left button on a frame view, at
// frame pixels.
inline void drag(FrameView* view, QPoint from, QPoint to) {
    const auto send = [view](QEvent::Type type, QPoint frame_px, Qt::MouseButton button, Qt::MouseButtons held) {
        const QPointF at = view->to_widget(QPointF(frame_px));
        QMouseEvent event(type, at, view->mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(view, &event);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

// A drag from a rectangle's top left corner to just past its bottom right.
inline void drag_around(FrameView* view, QRect r) {
    drag(view, r.topLeft(), r.topLeft() + QPoint(r.width(), r.height()));
}

// Where a rendered game frame (support/frames.h) shows a template: centred
// in its region.
inline QRect mark_in(const std::string& region, const std::string& templ) {
    const cv::Rect r = mark_place(region, templ);
    return {r.x, r.y, r.width, r.height};
}

// A region of the rendered game frames.
inline QRect rect_of(const std::string& region) {
    const cv::Rect r = to_rect(game_regions().at(region));
    return {r.x, r.y, r.width, r.height};
}

// はじめての設定's window while it is open; none otherwise.
inline SetupGuideDialog* setup_guide(StudioWindow& w) {
    return w.findChild<SetupGuideDialog*>(QStringLiteral("setup_guide"));
}

}  // namespace wendrel::testing::studio
