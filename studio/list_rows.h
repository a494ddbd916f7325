#pragma once

class QListWidget;

namespace wendrel {

// Each row of a list of wrapped lines as high as its text wrapped to the
// list's width. The list's own guess falls short for a line that only just
// fits on one line less, and then cuts it with an ellipsis. UI thread.
void fit_rows(QListWidget* list);

// The same now and again whenever the list's width changes (rows added
// later are fitted by calling fit_rows).
void keep_rows_fitted(QListWidget* list);

}  // namespace wendrel
