// Presses Start in the window on a project, as a user would, while another
// thread posts an event every millisecond, and reports how long the run
// took and how long the events posted during the run waited for the window.
//
//   deriveriz-window-bench PROJECT_FOLDER
//
// Run it in the folder of main.htm, on a display or with
// QT_QPA_PLATFORM=offscreen. Prints the lines of the new-folder list, then
// on standard error: "<run seconds> <longest wait in ms> <events handled>".
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "form1.h"
#include "ping.h"

namespace {

using deriveriz::bench::Clock;
using deriveriz::bench::Ping;

// Records the wait of every ping that the window hands over during a run.
class Receiver : public QObject {
public:
    explicit Receiver(const deriveriz::TForm1& form) : form_(form) {}
    bool event(QEvent* event) override {
        if (event->type() != Ping::kType) return QObject::event(event);
        if (form_.Running()) {
            const auto wait = Clock::now() - static_cast<Ping*>(event)->posted;
            longest = std::max(longest, wait);
            ++handled;
        }
        return true;
    }
    Clock::duration longest{};
    long handled = 0;

private:
    const deriveriz::TForm1& form_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: deriveriz-window-bench PROJECT_FOLDER\n");
        return 2;
    }
    // A failure of the run fails the benchmark; one at start-up (no
    // remembered folder in the working folder) does not matter here.
    bool started = false;
    bool failed = false;
    deriveriz::TForm1::SetBoxRunner([&](QMessageBox& box) {
        // Notices (a page not copied, the project not opened) are not
        // failures of the run.
        if (!started || box.icon() != QMessageBox::Critical) return;
        std::fprintf(stderr, "failure: %s\n", box.text().toUtf8().constData());
        failed = true;
    });
    deriveriz::TForm1 form;
    form.show();
    QApplication::processEvents();
    form.Edit1->setText(QString::fromLocal8Bit(argv[1]));
    // The run is measured, not the opening of the project afterwards.
    form.CheckBox1->setChecked(false);

    Receiver receiver(form);
    deriveriz::bench::Pinger pinger(receiver);
    started = true;
    const auto start = Clock::now();
    form.Start->click();
    const auto seconds = std::chrono::duration<double>(Clock::now() - start).count();
    pinger.Stop();
    QApplication::processEvents();

    std::printf("%s", form.Memo1->toPlainText().toUtf8().constData());
    if (!form.Memo1->toPlainText().isEmpty()) std::printf("\n");
    std::fprintf(stderr, "%.4f %.2f %ld\n", seconds,
                 std::chrono::duration<double, std::milli>(receiver.longest).count(), receiver.handled);
    return failed ? 1 : 0;
}
