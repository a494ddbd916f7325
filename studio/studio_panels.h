#pragma once

#include "studio/model/studio_model.h"

#include <QString>

#include <map>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QTableView;
class QWidget;

namespace wendrel {

class FrameView;
class ScoreTableModel;

// The panels of the studio's window: their widgets, named, laid out and
// worded, with what happens inside a panel alone (the zoom chosen, the
// pointer's position, which templates can be made plain). What the user's
// actions do is the window's, which wires the widgets to them. UI thread;
// the widgets belong to the parent given.

// The frame with its bar: the set-up, the live frames, pictures and zoom.
struct FramePanel {
    QWidget* widget = nullptr;
    QPushButton* setup_button = nullptr;
    QPushButton* live_button = nullptr;
    QPushButton* prepare_obs_button = nullptr;
    QPushButton* pause_button = nullptr;
    QPushButton* open_button = nullptr;
    QComboBox* zoom_combo = nullptr;  // the zoom of each step as its data (0: the whole frame)
    QPushButton* zoom_region_button = nullptr;
    QLabel* live_label = nullptr;
    QLabel* position_label = nullptr;
    QScrollArea* frame_area = nullptr;
    FrameView* frame_view = nullptr;
};
FramePanel build_frame_panel(QWidget* parent);

// The regions: the name, the four number fields of the one selected, what
// it frames, the edits and the files.
struct RegionBox {
    QGroupBox* widget = nullptr;
    QComboBox* region_combo = nullptr;  // each region's name as its data
    QLabel* region_hint_label = nullptr;
    QSpinBox* top_spin = nullptr;
    QSpinBox* bottom_spin = nullptr;
    QSpinBox* left_spin = nullptr;
    QSpinBox* right_spin = nullptr;
    QPushButton* undo_button = nullptr;
    QPushButton* delete_button = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* discard_button = nullptr;
    QPushButton* reload_button = nullptr;
};

// The templates a run reads, their states and the cutting of new ones.
struct TemplateBox {
    QGroupBox* widget = nullptr;
    QComboBox* template_combo = nullptr;
    QPushButton* cut_button = nullptr;
    QPushButton* plain_button = nullptr;  // enabled for the templates of a fixed size
    QListWidget* template_list = nullptr;
};

// Beside the frame: the regions, the templates and the health check.
struct SidePanel {
    QWidget* widget = nullptr;
    RegionBox regions;
    TemplateBox templates;
    QListWidget* health_list = nullptr;
};
SidePanel build_side_panel(QWidget* parent);

// Below: the state before, the dry tick, 自動調整 and the score table.
struct ScorePanel {
    QWidget* widget = nullptr;
    QComboBox* from_combo = nullptr;
    QLabel* dry_label = nullptr;
    QPushButton* adjust_button = nullptr;
    QTableView* score_table = nullptr;
    ScoreTableModel* score_rows = nullptr;  // owned by score_table
};
ScorePanel build_score_panel(QWidget* parent);

// The state before that the from combo's row `index` names; none for the
// one the frame suggests.
std::optional<ScreenState> chosen_from(const QComboBox& from_combo, int index);

// The templates' states, as the list shows them.
void show_template_states(QListWidget& list, const std::map<std::string, TemplateState>& states);
// The health check's lines; while `pending`, that it is being recomputed.
void show_health_lines(QListWidget& list, const std::vector<std::string>& lines, bool pending);

// What one tick on the frame would do, as the dry tick's line says it.
// `from`: the state before as chosen (none: the one the frame suggests).
QString dry_tick_text(const Evaluation& found, bool frame_empty, bool pending, std::optional<ScreenState> from);

}  // namespace wendrel
