#pragma once

#include <QWidget>

namespace wendrel {

class App : public QWidget {
    Q_OBJECT
public:
    explicit App(QWidget* parent = nullptr);
};

}  // namespace wendrel
