/*
 * Shows what a preparation of OBS would create and lets the user adjust two choices before
 * accepting. The constructor takes over the inventory, input kinds and expectations, builds the
 * widgets and ends with a first replan(). From then on a change of scene or check box feeds
 * choice() into plan_preparation, and the list, the blocked text and the button are redrawn from
 * the result. The inventory is a snapshot: nothing here reads OBS again.
 */
#include "shell/obs_preparation_dialog.h"

#include "shell/qt_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace wendrel {

ObsPreparationDialog::ObsPreparationDialog(ObsInventory inventory, std::vector<std::string> input_kinds,
                                           ObsExpectations expected, QWidget* parent)
    : QDialog(parent),
      inventory_(std::move(inventory)),
      input_kinds_(std::move(input_kinds)),
      expected_(std::move(expected)) {
    setWindowTitle(QStringLiteral("OBSを準備"));
    setMinimumWidth(640);
    auto* layout = new QVBoxLayout(this);

    auto* intro = new QLabel(
        QStringLiteral("OBSに足りないものだけを作成します。すでにあるソースやシーンは、名前も設定も変えません。"), this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* form = new QFormLayout;
    scene_combo = new QComboBox(this);
    scene_combo->setObjectName(QStringLiteral("scene_combo"));
    for (const std::string& scene : inventory_.scenes.scenes) scene_combo->addItem(qs(scene));
    // findText gives -1 when the program scene is not among the listed ones; the combo box then
    // stays on its first entry.
    const int program = scene_combo->findText(qs(inventory_.scenes.current_program_scene));
    if (program >= 0) scene_combo->setCurrentIndex(program);
    form->addRow(QStringLiteral("ソースを入れるシーン"), scene_combo);
    layout->addLayout(form);

    // Which scenes the box would make: those the plan finds missing.
    const PreparationPlan with_scenes = plan_preparation(inventory_, input_kinds_, expected_, {"", true});
    // With missing scenes A and B the label ends in （「A」「B」）; with none it has no brackets and the
    // box is hidden. A hidden box stays unchecked, so choice() then asks for no scenes.
    QString names;
    for (const std::string& scene : with_scenes.missing_scenes) names += qs("「" + scene + "」");
    scenes_check = new QCheckBox(QStringLiteral("設定のシーンも作成する") + (names.isEmpty() ? QString() : "（" + names + "）"), this);
    scenes_check->setObjectName(QStringLiteral("scenes_check"));
    scenes_check->setVisible(!with_scenes.missing_scenes.empty());
    layout->addWidget(scenes_check);

    layout->addWidget(new QLabel(QStringLiteral("作成するもの:"), this));
    item_list = new QListWidget(this);
    item_list->setObjectName(QStringLiteral("item_list"));
    item_list->setSelectionMode(QAbstractItemView::NoSelection);
    layout->addWidget(item_list, 1);

    blocked_label = new QLabel(this);
    blocked_label->setObjectName(QStringLiteral("blocked_label"));
    blocked_label->setWordWrap(true);
    layout->addWidget(blocked_label);

    auto* buttons = new QDialogButtonBox(this);
    create_button = buttons->addButton(QStringLiteral("作成"), QDialogButtonBox::AcceptRole);
    create_button->setObjectName(QStringLiteral("create_button"));
    cancel_button = buttons->addButton(QStringLiteral("キャンセル"), QDialogButtonBox::RejectRole);
    cancel_button->setObjectName(QStringLiteral("cancel_button"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Connected only after the combo box is filled, since filling it emits currentIndexChanged and
    // replan() needs the list, label and button to exist. The direct call below draws the first
    // plan.
    connect(scene_combo, &QComboBox::currentIndexChanged, this, [this] { replan(); });
    connect(scenes_check, &QCheckBox::toggled, this, [this] { replan(); });
    replan();
}

// Read from the widgets at each call, so it also answers after the dialog has closed, as long as
// the object lives.
PreparationChoice ObsPreparationDialog::choice() const {
    return {scene_combo->currentText().toStdString(), scenes_check->isChecked()};
}

void ObsPreparationDialog::replan() {
    plan_ = plan_preparation(inventory_, input_kinds_, expected_, choice());
    item_list->clear();
    for (const PreparationItem& item : plan_.items) {
        const QString text = qs(preparation_item_text(item));
        item_list->addItem(text);
        item_list->item(item_list->count() - 1)->setToolTip(text);  // a long path shows whole
    }
    // This placeholder is a list row but no plan item, so the button below goes by plan_.items and
    // not by the row count.
    if (plan_.items.empty()) item_list->addItem(QStringLiteral("（なし）"));
    QString blocked;
    for (const std::string& line : plan_.blocked) blocked += (blocked.isEmpty() ? "" : "\n") + qs("・" + line);
    blocked_label->setText(blocked.isEmpty() ? QString() : QStringLiteral("作成できないもの:\n") + blocked);
    blocked_label->setVisible(!blocked.isEmpty());
    create_button->setEnabled(!plan_.items.empty());
}

}  // namespace wendrel
