#include "shell/qt_japanese.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace wendrel {

bool install_qt_japanese(QCoreApplication& application) {
    // Owned by the application, which it serves for its whole life.
    auto* texts = new QTranslator(&application);
    if (!texts->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete texts;
        return false;
    }
    QCoreApplication::installTranslator(texts);
    return true;
}

}  // namespace wendrel
