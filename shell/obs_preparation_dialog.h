#pragma once

#include "infrastructure/obs/obs_preparation.h"
#include "infrastructure/obs/obs_setup.h"

#include <QDialog>

#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace wendrel {

// The confirmation of OBSを準備…: the scene the new sources go into (the
// program scene at first), whether the scenes of the settings that OBS
// lacks are made too, and exactly what 作成 will create, as the plan for
// those choices has it (made again at every change); what cannot be made
// is named below. 作成 is enabled while the plan holds something. UI
// thread only; it sends nothing itself.
class ObsPreparationDialog : public QDialog {
    Q_OBJECT
public:
    ObsPreparationDialog(ObsInventory inventory, std::vector<std::string> input_kinds, ObsExpectations expected,
                         QWidget* parent = nullptr);

    PreparationChoice choice() const;
    const PreparationPlan& plan() const { return plan_; }

    QComboBox* scene_combo = nullptr;
    QCheckBox* scenes_check = nullptr;
    QListWidget* item_list = nullptr;
    QLabel* blocked_label = nullptr;
    QPushButton* create_button = nullptr;
    QPushButton* cancel_button = nullptr;

private:
    void replan();

    ObsInventory inventory_;
    std::vector<std::string> input_kinds_;
    ObsExpectations expected_;
    PreparationPlan plan_;
};

}  // namespace wendrel
