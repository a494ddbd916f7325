#pragma once

class QCoreApplication;

namespace wendrel {

// Makes the toolkit's own texts (the はい, いいえ and キャンセル of its
// dialogs) Japanese like the rest of the window, from the translations that
// Qt installs beside itself. False, and nothing changed, when they are not
// installed.
bool install_qt_japanese(QCoreApplication& application);

}  // namespace wendrel
