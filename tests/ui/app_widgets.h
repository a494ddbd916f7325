#pragma once

// The control window's widgets as a test reaches them: found by their
// object names, each under its member's name in the window, so that a test
// reads as the window's code does and acts on them as the user does
// (user_input.h). A widget that is not there, or not of its type, fails the
// test as the window is made.

#include "support/find_widget.h"
#include "shell/obs_preparer.h"
#include "ui/main_window.h"
#include "ui/status_label.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace wendrel::testing {

struct AppWidgets {
    explicit AppWidgets(App& app) : window(&app) {}
    AppWidgets(const AppWidgets&) = delete;
    AppWidgets& operator=(const AppWidgets&) = delete;

    // Any widget of the window, by object name and type: for one that has
    // no member here.
    template <class T>
    T* find(const char* name) const {
        return find_widget<T>(*window, name);
    }

    App* window;

    // Settings.
    QFrame* settings_frame = find<QFrame>("settings_frame");
    QLabel* port_label = find<QLabel>("port_label");
    QLineEdit* port_entry = find<QLineEdit>("port_entry");
    QLabel* password_label = find<QLabel>("password_label");
    QLineEdit* password_entry = find<QLineEdit>("password_entry");
    QLabel* source_label = find<QLabel>("source_label");
    QLineEdit* source_entry = find<QLineEdit>("source_entry");
    QLabel* select_scene_label = find<QLabel>("select_scene_label");
    QLineEdit* select_scene_entry = find<QLineEdit>("select_scene_entry");
    QLabel* battle_scene_label = find<QLabel>("battle_scene_label");
    QLineEdit* battle_scene_entry = find<QLineEdit>("battle_scene_entry");
    QLabel* other_scene_label = find<QLabel>("other_scene_label");
    QLineEdit* other_scene_entry = find<QLineEdit>("other_scene_entry");
    QCheckBox* light_pace_check = find<QCheckBox>("light_pace_check");

    // Commands.
    QFrame* button_frame = find<QFrame>("button_frame");
    QPushButton* start_button = find<QPushButton>("start_button");
    QPushButton* stop_button = find<QPushButton>("stop_button");
    QPushButton* screenshot_button = find<QPushButton>("screenshot_button");
    QPushButton* save_settings_button = find<QPushButton>("save_settings_button");
    QPushButton* prepare_obs_button = find<QPushButton>("prepare_obs_button");
    ObsPreparer* obs_preparer = find<ObsPreparer>("obs_preparer");

    // Counters.
    QFrame* match_info_frame = find<QFrame>("match_info_frame");
    QLabel* win_title_label = find<QLabel>("win_title_label");
    QPushButton* win_minus_button = find<QPushButton>("win_minus_button");
    QLineEdit* win_entry = find<QLineEdit>("win_entry");
    QPushButton* win_plus_button = find<QPushButton>("win_plus_button");
    QLabel* lose_title_label = find<QLabel>("lose_title_label");
    QPushButton* lose_minus_button = find<QPushButton>("lose_minus_button");
    QLineEdit* lose_entry = find<QLineEdit>("lose_entry");
    QPushButton* lose_plus_button = find<QPushButton>("lose_plus_button");
    QLabel* time_title_label = find<QLabel>("time_title_label");
    QLineEdit* time_entry = find<QLineEdit>("time_entry");
    QLabel* time_unit_label = find<QLabel>("time_unit_label");

    // The status label.
    StatusLabel* label = find<StatusLabel>("label");
};

}  // namespace wendrel::testing
