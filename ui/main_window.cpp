#include "ui/main_window.h"

namespace wendrel {
App::App(QWidget* parent) : QWidget(parent) {}
}  // namespace wendrel
