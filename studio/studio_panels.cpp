/*
 * Builds the three panels of the studio window and puts evaluation results into words. The build
 * functions create the widgets, give them object names and return plain structs of pointers, while
 * the Qt parents own the widgets. Only wiring that stays within a panel is connected here (the
 * zoom, the pointer position and the button for plain templates); the other buttons are left for
 * the caller to connect. The remaining functions keep no state: they fill the lists anew or
 * compose a text from what they are given, so they can be called after each evaluation.
 */
#include "studio/studio_panels.h"

#include "infrastructure/recognition/run_inputs.h"
#include "studio/frame_view.h"
#include "studio/list_rows.h"
#include "studio/score_table.h"
#include "shell/qt_text.h"

#include <QComboBox>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStringList>
#include <QTableView>
#include <QVBoxLayout>

namespace wendrel {

namespace {

// An entry of the zoom box: its text and the factor kept as item data. A factor of 0 means that
// the frame is fitted to the area.
struct ZoomStep {
    const char* text;
    double zoom;
};
constexpr ZoomStep kZooms[] = {{"全体", 0}, {"50%", 0.5}, {"100%", 1}, {"200%", 2}, {"400%", 4}};

// The state the dry tick starts from as the first choice: the one the frame
// suggests (no value).
constexpr int kInferredState = -1;
// The states that can be chosen as the start of the dry tick, in the order the box lists them
// after the automatic choice.
constexpr ScreenState kStates[] = {ScreenState::OTHER, ScreenState::SELECT, ScreenState::BEFOREBATTLE,
                                   ScreenState::BATTLE};

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a state is added. The empty text is reached only by a value outside the listed ones.
const char* template_state_text(TemplateState state) {
    switch (state) {
        case TemplateState::ok: return "OK";
        case TemplateState::missing: return "見つかりません";
        case TemplateState::unreadable: return "読めません";
        case TemplateState::flat: return "一色のみ (見つかりません)";
    }
    return "";
}

// The texts are taken as UTF-8. The object name lets the widget be looked up by name, and without
// a tip no tooltip is set.
QPushButton* button(const char* text, const char* name, QWidget* parent, const char* tip = nullptr) {
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    b->setObjectName(QString::fromUtf8(name));
    if (tip != nullptr) b->setToolTip(QString::fromUtf8(tip));
    return b;
}

QLabel* named_label(const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromUtf8(name));
    return label;
}

// The four number fields of the selected region, in rows 1 and 2.
void add_number_fields(RegionBox& box, QGridLayout* grid) {
    // Holds a reference to the pointer inside the box, so that the loop below stores each new spin
    // box straight into the caller's struct.
    struct Spin {
        QSpinBox*& spin;
        const char* name;
        const char* caption;
        int row;
        int column;
    };
    // The column given is that of the caption, and the spin box goes in the next one. Captions in
    // columns 0 and 2 thus fill four columns, which is why the other rows of the grid span up to
    // column 3.
    const Spin spins[] = {{box.top_spin, "top_spin", "上端", 1, 0},
                          {box.bottom_spin, "bottom_spin", "下端", 1, 2},
                          {box.left_spin, "left_spin", "左端", 2, 0},
                          {box.right_spin, "right_spin", "右端", 2, 2}};
    for (const Spin& s : spins) {
        s.spin = new QSpinBox(box.widget);
        s.spin->setObjectName(QString::fromUtf8(s.name));
        // A spin box's own range is 0 to 99 and would clamp larger coordinates, so a wide one is
        // set before any value arrives.
        s.spin->setRange(-100000, 100000);
        // A typed number is reported once it is finished, not after each digit.
        s.spin->setKeyboardTracking(false);
        grid->addWidget(new QLabel(QString::fromUtf8(s.caption), box.widget), s.row, s.column);
        grid->addWidget(s.spin, s.row, s.column + 1);
    }
}

// Lays the box out in a grid of six rows: the name, two rows of numbers, two rows of buttons and
// the hint. The struct holds just pointers, so returning it by value copies no widget.
RegionBox build_region_box(QWidget* panel) {
    RegionBox box;
    box.widget = new QGroupBox(QStringLiteral("領域"), panel);
    auto* grid = new QGridLayout(box.widget);
    box.region_combo = new QComboBox(box.widget);
    box.region_combo->setObjectName(QStringLiteral("region_combo"));
    box.region_combo->setEditable(true);
    // A typed name stays in the edit field without becoming an entry of the list when Enter is
    // pressed, so the entries remain those the code puts in.
    box.region_combo->setInsertPolicy(QComboBox::NoInsert);
    box.region_combo->setToolTip(QStringLiteral("選んだ領域は枠や内側をドラッグして動かせます。枠の外をドラッグすると描き直します。"
                                                "新しい名前を入力してから描くと、新しい領域になります。"
                                                "〔切り出し枠〕はテンプレートを切り出すためだけの枠で、保存されません。"));
    grid->addWidget(new QLabel(QStringLiteral("名前"), box.widget), 0, 0);
    grid->addWidget(box.region_combo, 0, 1, 1, 3);
    add_number_fields(box, grid);

    auto* buttons = new QHBoxLayout;
    box.undo_button = button("元に戻す", "undo_button", box.widget);
    box.delete_button = button("削除", "delete_button", box.widget, "選んだ領域を表から消します (元に戻せます)。");
    box.save_button = button("保存", "save_button", box.widget);
    buttons->addWidget(box.undo_button);
    buttons->addWidget(box.delete_button);
    buttons->addWidget(box.save_button);
    grid->addLayout(buttons, 3, 0, 1, 4);

    auto* file_buttons = new QHBoxLayout;
    box.discard_button = button("変更を破棄", "discard_button", box.widget,
                                "保存していない変更を捨て、保存した領域に戻します (元に戻せます)。");
    box.reload_button = button("再読み込み", "reload_button", box.widget,
                               "coordinate.json と image/ を読み直します (元に戻せます)。");
    file_buttons->addWidget(box.discard_button);
    file_buttons->addWidget(box.reload_button);
    grid->addLayout(file_buttons, 4, 0, 1, 4);

    box.region_hint_label = named_label("region_hint_label", box.widget);
    box.region_hint_label->setWordWrap(true);
    grid->addWidget(box.region_hint_label, 5, 0, 1, 4);
    return box;
}

TemplateBox build_template_box(QWidget* panel) {
    TemplateBox box;
    box.widget = new QGroupBox(QStringLiteral("テンプレート"), panel);
    auto* layout = new QVBoxLayout(box.widget);
    auto* cut_row = new QHBoxLayout;
    box.template_combo = new QComboBox(box.widget);
    box.template_combo->setObjectName(QStringLiteral("template_combo"));
    for (const std::string& name : StudioModel::run_template_names()) {
        box.template_combo->addItem(qs(name));
        // The index count() - 1 is that of the entry just added. A name without a matching run
        // input keeps its entry and simply gets no tooltip.
        if (const RunInput* input = find_run_input(RunInputKind::template_file, name))
            box.template_combo->setItemData(box.template_combo->count() - 1, qs(input->description), Qt::ToolTipRole);
    }
    box.cut_button = button("選んだ領域を切り出す", "cut_button", box.widget,
                            "一時停止中のフレームから、選んだ領域を image/ に保存します。");
    box.plain_button = button("無地で作る", "plain_button", box.widget,
                              "選んだテンプレートを、決まった大きさの無地の画像として image/ に保存します (null.jpg)。");
    cut_row->addWidget(box.template_combo, 1);
    cut_row->addWidget(box.cut_button);
    cut_row->addWidget(box.plain_button);
    layout->addLayout(cut_row);
    box.template_list = new QListWidget(box.widget);
    box.template_list->setObjectName(QStringLiteral("template_list"));
    // Caps the list at about eight lines of text, which leaves the height of the panel to the
    // health check.
    box.template_list->setMaximumHeight(box.template_list->fontMetrics().height() * 8);
    layout->addWidget(box.template_list);

    QPushButton* plain = box.plain_button;
    // Captures the button's pointer by value, since the local struct is gone by the time the
    // signal fires. A plain picture needs a known size, so the button is enabled just for
    // templates whose run input has a fixed width.
    const auto plain_allowed = [plain](const QString& name) {
        const RunInput* input = find_run_input(RunInputKind::template_file, name.toStdString());
        plain->setEnabled(input != nullptr && input->fixed_width.has_value());
    };
    QObject::connect(box.template_combo, &QComboBox::currentTextChanged, plain, plain_allowed);
    // The entries were added before the signal was connected, so the first template has to be
    // checked by hand.
    plain_allowed(box.template_combo->currentText());
    return box;
}

// Hands the list back through the reference, while the group box is returned for the layout.
QGroupBox* build_health_box(QWidget* panel, QListWidget*& list) {
    auto* health = new QGroupBox(QStringLiteral("ヘルスチェック"), panel);
    auto* layout = new QVBoxLayout(health);
    list = new QListWidget(health);
    list->setObjectName(QStringLiteral("health_list"));
    // Lines are shown whole: wrapped, and in full as a tooltip.
    list->setWordWrap(true);
    list->setResizeMode(QListView::Adjust);
    list->setTextElideMode(Qt::ElideNone);
    keep_rows_fitted(list);
    layout->addWidget(list);
    return health;
}

// A panel's own widget under `parent`, its parts in a column without margins.
QVBoxLayout* panel_column(QWidget*& widget, QWidget* parent) {
    // The widget goes back through the reference, so it must be read from the struct after this
    // call and not before.
    widget = new QWidget(parent);
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

}  // namespace

// Builds the row of tools above the scrolling frame. The caller gets the pointers and connects the
// buttons; the zoom and the position label work without its help.
FramePanel build_frame_panel(QWidget* parent) {
    FramePanel p;
    QVBoxLayout* layout = panel_column(p.widget, parent);
    QWidget* panel = p.widget;

    auto* bar = new QHBoxLayout;
    p.setup_button = button("はじめての設定", "setup_button", panel,
                            "選出画面・対戦画面・結果画面の順に、領域とテンプレートを一つずつ作ります。");
    p.live_button = button("OBSから取得", "live_button", panel);
    p.prepare_obs_button = button("OBSを準備…", "prepare_obs_button", panel,
                                  "Wendrel が使うテキスト・画像ソースとシーンのうち、OBSにないものを作成します。");
    p.pause_button = button("一時停止", "pause_button", panel);
    // Starts disabled, and nothing in this function enables it: that is up to the caller, once
    // there is a stream to pause.
    p.pause_button->setEnabled(false);
    p.open_button = button("画像を開く…", "open_button", panel);
    p.zoom_combo = new QComboBox(panel);
    p.zoom_combo->setObjectName(QStringLiteral("zoom_combo"));
    for (const ZoomStep& z : kZooms) p.zoom_combo->addItem(QString::fromUtf8(z.text), z.zoom);
    p.zoom_region_button = button("選んだ領域へ", "zoom_region_button", panel, "選んだ領域が見えるように拡大します。");
    p.live_label = named_label("live_label", panel);
    p.position_label = named_label("position_label", panel);
    // The label is empty while the pointer is outside the frame; a minimum width keeps the row
    // from shifting when the text comes and goes.
    p.position_label->setMinimumWidth(130);
    bar->addWidget(p.setup_button);
    bar->addWidget(p.live_button);
    bar->addWidget(p.prepare_obs_button);
    bar->addWidget(p.pause_button);
    bar->addWidget(p.open_button);
    bar->addWidget(new QLabel(QStringLiteral("表示"), panel));
    bar->addWidget(p.zoom_combo);
    bar->addWidget(p.zoom_region_button);
    bar->addStretch(1);
    bar->addWidget(p.live_label);
    bar->addWidget(p.position_label);
    layout->addLayout(bar);

    p.frame_area = new QScrollArea(panel);
    p.frame_area->setObjectName(QStringLiteral("frame_area"));
    // Agrees with the first zoom entry, which fits the frame. The zoom handler is connected after
    // the box was filled, so it does not run for that entry.
    p.frame_area->setWidgetResizable(true);
    p.frame_area->setAlignment(Qt::AlignCenter);
    p.frame_view = new FrameView;
    p.frame_view->setObjectName(QStringLiteral("frame_view"));
    p.frame_area->setWidget(p.frame_view);
    layout->addWidget(p.frame_area, 1);

    // The handlers outlive the local struct, so they capture copies of these pointers and not the
    // struct itself.
    QComboBox* zoom = p.zoom_combo;
    QScrollArea* area = p.frame_area;
    FrameView* view = p.frame_view;
    QLabel* position = p.position_label;
    QObject::connect(zoom, &QComboBox::currentIndexChanged, view, [zoom, area, view](int index) {
        const double z = zoom->itemData(index).toDouble();
        // Set before the zoom: for 100% the data is 1, so the area stops stretching the view and
        // scrolls it at its own size. For the fitted entry the area stretches it again.
        area->setWidgetResizable(z <= 0);
        view->set_zoom(z);
    });
    QObject::connect(view, &FrameView::pointer_moved, position, [position](QPoint px, bool inside) {
        position->setText(inside ? QStringLiteral("x %1, y %2").arg(px.x()).arg(px.y()) : QString());
    });
    return p;
}

SidePanel build_side_panel(QWidget* parent) {
    SidePanel p;
    QVBoxLayout* layout = panel_column(p.widget, parent);
    p.widget->setMinimumWidth(330);
    p.widget->setMaximumWidth(420);
    p.regions = build_region_box(p.widget);
    p.templates = build_template_box(p.widget);
    layout->addWidget(p.regions.widget);
    layout->addWidget(p.templates.widget);
    // The health list is the part with a stretch factor, so it takes the height that the two boxes
    // above leave.
    layout->addWidget(build_health_box(p.widget, p.health_list), 1);
    return p;
}

// Builds the row with the dry tick's start and its result, and the score table below. The rows of
// the table come from the model, which is empty until outcomes are shown.
ScorePanel build_score_panel(QWidget* parent) {
    ScorePanel p;
    QVBoxLayout* layout = panel_column(p.widget, parent);
    QWidget* panel = p.widget;
    auto* tick_row = new QHBoxLayout;
    auto* from_caption = new QLabel(QStringLiteral("直前の画面"), panel);
    from_caption->setToolTip(QStringLiteral("このフレームの前に認識していた画面です。右に、このフレームで認識がどう進むかを示します。"));
    tick_row->addWidget(from_caption);
    p.from_combo = new QComboBox(panel);
    p.from_combo->setObjectName(QStringLiteral("from_combo"));
    // The entry's data is either this marker or a ScreenState as an integer, and chosen_from()
    // reads it back. The marker must stay different from the value of each state listed.
    p.from_combo->addItem(QStringLiteral("自動 (フレームから)"), kInferredState);
    p.from_combo->setItemData(0, QStringLiteral("結果画面なら対戦中、それ以外はその他の画面から、1ティックを試します。"),
                              Qt::ToolTipRole);
    for (const ScreenState s : kStates) p.from_combo->addItem(qs(state_label(s)), static_cast<int>(s));
    tick_row->addWidget(p.from_combo);
    p.dry_label = named_label("dry_label", panel);
    QFont bold = p.dry_label->font();
    bold.setBold(true);
    p.dry_label->setFont(bold);
    tick_row->addWidget(p.dry_label, 1);
    p.adjust_button = button(
        "自動調整", "adjust_button", panel,
        "テンプレートが領域の近くに見つかるとき、その場所へ領域を動かします (大きさはそのまま、元に戻せます)。"
        "表で行を選ぶとそのテストの領域だけ、選ばなければ提案のあるすべての領域を動かします。"
        "提案は一時停止中のフレームか開いた画像で、枠の形で示します。");
    tick_row->addWidget(p.adjust_button);
    layout->addLayout(tick_row);

    p.score_table = new QTableView(panel);
    p.score_table->setObjectName(QStringLiteral("score_table"));
    // The table is the model's parent, so the model is deleted with it; a view does not take
    // ownership of the model it is given.
    p.score_rows = new ScoreTableModel(p.score_table);
    p.score_table->setModel(p.score_rows);
    p.score_table->verticalHeader()->setVisible(false);
    p.score_table->verticalHeader()->setDefaultSectionSize(p.score_table->fontMetrics().height() + 6);
    p.score_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    p.score_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The verdict takes the width the other columns leave; its whole text
    // shows as a tooltip when even that is too narrow.
    p.score_table->horizontalHeader()->setStretchLastSection(true);
    // Column indices start at 0, so with six columns this is section 5. It must follow setModel(),
    // because the header has no sections before the model provides them.
    p.score_table->horizontalHeader()->setSectionResizeMode(ScoreTableModel::column_count - 1, QHeaderView::Stretch);
    layout->addWidget(p.score_table, 1);
    return p;
}

// The index must be that of an entry. For any other the data is invalid and reads as 0, which
// would come back as a state and not as the automatic choice.
std::optional<ScreenState> chosen_from(const QComboBox& from_combo, int index) {
    const int state = from_combo.itemData(index).toInt();
    return state == kInferredState ? std::nullopt : std::optional(static_cast<ScreenState>(state));
}

// The lines follow the map's order, sorted by name. States other than ok are shown in red.
void show_template_states(QListWidget& list, const std::map<std::string, TemplateState>& states) {
    list.clear();
    for (const auto& [name, state] : states) {
        auto* item = new QListWidgetItem(qs(name) + QStringLiteral(": ") + QString::fromUtf8(template_state_text(state)));
        if (state != TemplateState::ok) item->setForeground(QColor(200, 40, 40));
        list.addItem(item);
    }
}

// While a new result is pending, the given lines are not shown even if there are some, because
// they belong to the state before the edit. The rows are fitted last, in each of the three cases.
void show_health_lines(QListWidget& list, const std::vector<std::string>& lines, bool pending) {
    list.clear();
    if (pending) {
        list.addItem(QString::fromUtf8(kRecomputing));
    } else if (lines.empty()) {
        list.addItem(QStringLiteral("問題は見つかりません。"));
    } else {
        for (const std::string& line : lines) {
            auto* item = new QListWidgetItem(qs(line));
            item->setToolTip(qs(line));
            list.addItem(item);
        }
    }
    fit_rows(&list);
}

QString dry_tick_text(const Evaluation& found, bool frame_empty, bool pending, std::optional<ScreenState> from) {
    if (pending) return QStringLiteral("→ ") + QString::fromUtf8(kRecomputing);
    if (frame_empty) return QStringLiteral("→ フレームがありません");
    if (!found.dry) return QStringLiteral("→ 判定できません: ") + qs(found.dry_problem);
    const DryTick& d = *found.dry;
    QString text = QStringLiteral("→ このフレームで: ") + qs(state_label(d.state));
    // A state the frame suggested is named where it is not the plain start.
    if (!from && found.dry_from != ScreenState::OTHER)
        text = QStringLiteral("→ このフレームで (直前を%1として): %2").arg(qs(state_label(found.dry_from)), qs(state_label(d.state)));
    // The events are appended in a fixed order, each with its own separator, so a tick in which
    // nothing happens ends after the state.
    if (d.entered_selection) text += QStringLiteral("、選出画面に入る");
    if (d.left_selection) text += QStringLiteral("、選出画面を出る");
    if (d.battle_started) text += QStringLiteral("、対戦開始");
    if (d.result == DryTick::Result::win) text += QStringLiteral("、勝ちを数える");
    if (d.result == DryTick::Result::loss) text += QStringLiteral("、負けを数える");
    if (d.counted_down) text += QStringLiteral("、残り時間を送る");
    if (d.picks) {
        QStringList picks;
        // Slots count from 0 inside and from 1 on screen, and a negative one means no slot. Slots
        // 2, 0 and -1 are thus shown as 3, 1, -.
        for (const int slot : *d.picks) picks << (slot < 0 ? QStringLiteral("-") : QString::number(slot + 1));
        text += QStringLiteral("、選出の枠: ") + picks.join(QStringLiteral(", "));
    }
    return text;
}

}  // namespace wendrel
