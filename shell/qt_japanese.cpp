#include "shell/qt_japanese.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace wendrel {

bool install_qt_japanese(QCoreApplication& application) {
    // Owned by the application, which it serves for its whole life.
    // Where Qt was installed, else in translations/ beside the program, as a
    // program unpacked from its zip has them.
    auto* texts = new QTranslator(&application);
    const QLocale japanese(QLocale::Japanese, QLocale::Japan);
    for (const QString& folder : {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                                  QCoreApplication::applicationDirPath() + QStringLiteral("/translations")}) {
        if (texts->load(japanese, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
            QCoreApplication::installTranslator(texts);
            return true;
        }
    }
    delete texts;
    return false;
}

}  // namespace wendrel
