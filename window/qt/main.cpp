// deriveriz: the window of the tool, on Qt 6.
//
//   deriveriz          the working folder is the one it is started in
//   deriveriz --menu   as the desktop's menu starts it: the working folder
//                      is deriveriz in the user's data folder
#include <QApplication>
#include <cstdio>

#include "form1.h"
#include "start_up.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("deriveriz"));
    deriveriz::InstallQtTranslations(app);
    if (QCoreApplication::arguments().contains(QStringLiteral("--menu"))) {
        if (const auto failure = deriveriz::EnterMenuFolder())
            std::fprintf(stderr, "deriveriz: %s\n", failure->toLocal8Bit().constData());
    }
    deriveriz::TForm1 form;
    form.show();
    return QApplication::exec();
}
