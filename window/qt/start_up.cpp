/*
 * Sets up process-wide state through Qt: a translator installed on the application, and the
 * current folder, against which relative file names such as the settings file's are resolved
 * afterwards.
 */
#include "start_up.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QTranslator>

namespace deriveriz {

bool InstallQtTranslations(QCoreApplication& application) {
    // The application is the parent and frees the translator at its end; only a failed load
    // deletes it here.
    auto* translator = new QTranslator(&application);
    // The locale's languages in the order the session prefers them
    // (LANGUAGE, LC_ALL, LC_MESSAGES, LANG).
    if (!translator->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

QString MenuFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/deriveriz");
}

std::optional<QString> EnterMenuFolder() {
    const QString folder = MenuFolder();
    QDir dir(folder);
    const bool created = !dir.exists();
    if (created && !QDir().mkpath(folder)) return QStringLiteral("cannot create the folder ") + folder;
    if (!QDir::setCurrent(folder)) return QStringLiteral("cannot change to the folder ") + folder;
    if (created) {
        // One empty line: no folder remembered yet.
        QFile settings(dir.filePath(QStringLiteral("deriveriz.ini")));
        // NewOnly refuses a file that already exists, so nothing is overwritten; the folder counts
        // as entered even when this open fails.
        if (settings.open(QIODevice::WriteOnly | QIODevice::NewOnly)) settings.write("\r\n");
    }
    return std::nullopt;
}

}  // namespace deriveriz
