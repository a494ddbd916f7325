// The entry of the window test programs: one QApplication for every test of
// a program (widgets need it; the credential store's jobs need its event loop).
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
    // Without a display the tests run on Qt's offscreen platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
