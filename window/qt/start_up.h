// What the window's program does before the window opens: Qt's own texts
// in the system's language, and the working folder of a start from the
// desktop's menu.
#pragma once

#include <QString>
#include <optional>

class QCoreApplication;

namespace deriveriz {

// Loads Qt's translations (qtbase_<language>.qm from Qt's translations
// folder) for the system's locale, so that what Qt itself shows (the
// fields' context menus, the buttons of message boxes) is in the language
// of the session. Whether a translation was found.
bool InstallQtTranslations(QCoreApplication& application);

// The working folder of a start from the menu: "deriveriz" in the user's
// data folder ($XDG_DATA_HOME, by default ~/.local/share), where main.htm
// and deriveriz.ini live. A desktop entry cannot name a folder below the
// home folder, so the menu entry passes --menu and the program goes there.
QString MenuFolder();

// Makes MenuFolder() the working folder, creating it when missing, with a
// settings file that remembers no folder yet (so that the first start
// shows no failure). The reason when it could not: the program then stays
// in the folder it was started in.
std::optional<QString> EnterMenuFolder();

}  // namespace deriveriz
