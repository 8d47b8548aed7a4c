// deriveriz: the window of the tool, on Qt 6.
#include <QApplication>

#include "form1.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("deriveriz"));
    deriveriz::TForm1 form;
    form.show();
    return QApplication::exec();
}
