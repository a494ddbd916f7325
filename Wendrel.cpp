#include "ui/main_window.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    wendrel::App app;
    app.show();
    return application.exec();
}
