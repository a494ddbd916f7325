#pragma once

#include "Controller/results/tally_writer.h"

#include <QObject>
#include <QString>

namespace wendrel {

// Carries the tally writer's reports from the writer's thread to the window
// as a queued signal. Made before the writer and the window, it lets the
// writer outlive the window: a report that comes while no window is
// connected (any more) goes nowhere.
class TallyReports : public QObject {
    Q_OBJECT
public:
    // The report to make the writer with: words the error on the writer's
    // thread and emits not_saved. Holds on to this object.
    TallyWriter::Report report();

Q_SIGNALS:
    // The status label's message for a change of the tally that was not
    // saved.
    void not_saved(const QString& message);
};

}  // namespace wendrel
