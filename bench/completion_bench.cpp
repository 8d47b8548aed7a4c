// Types "PROJECT_FOLDER/riz" into the window's folder field key by key, as a
// user would, and reports how long the window stays busy after the last key:
// until the folder field's completion offers every folder of PROJECT_FOLDER
// that starts with "riz" and the window answers every event within 20 ms
// again. Another thread posts an event every millisecond to see how long the
// window makes them wait.
//
//   deriveriz-completion-bench PROJECT_FOLDER
//
// Run it on a display or with QT_QPA_PLATFORM=offscreen, one process per
// measurement (the folder model keeps what it listed). Prints on standard
// output: "<seconds busy> <longest wait in ms> <folders offered>".
#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QEvent>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "form1.h"
#include "ping.h"

namespace {

using deriveriz::bench::Clock;
using deriveriz::bench::Ping;
constexpr auto kSlow = std::chrono::milliseconds(20);    // a wait a user notices
constexpr auto kQuiet = std::chrono::milliseconds(500);  // no such wait for this long: idle
const auto kGiveUp = std::chrono::seconds(qEnvironmentVariableIntValue("DERIVERIZ_BENCH_GIVE_UP") > 0
                                               ? qEnvironmentVariableIntValue("DERIVERIZ_BENCH_GIVE_UP")
                                               : 600);

// Notes when the window last made a ping wait longer than kSlow.
class Receiver : public QObject {
public:
    bool event(QEvent* event) override {
        if (event->type() != Ping::kType) return QObject::event(event);
        const auto now = Clock::now();
        const auto wait = now - static_cast<Ping*>(event)->posted;
        if (measuring) {
            longest = std::max(longest, wait);
            if (wait > kSlow) lastSlow = now;
        }
        return true;
    }
    bool measuring = false;
    Clock::duration longest{};
    Clock::time_point lastSlow{};
};

void Key(QWidget* widget, QChar c) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &release);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: deriveriz-completion-bench PROJECT_FOLDER\n");
        return 2;
    }
    const std::filesystem::path project = argv[1];
    long expected = 0;
    for (const auto& entry : std::filesystem::directory_iterator(project))
        if (entry.is_directory() && entry.path().filename().string().starts_with("riz")) ++expected;

    deriveriz::TForm1::SetBoxRunner([](QMessageBox&) {});  // no remembered folder here: not a failure
    deriveriz::TForm1 form;
    form.show();
    QApplication::processEvents();
    QLineEdit* field = form.Edit1;
    field->setFocus();
    field->clear();
    auto* folders = qobject_cast<QFileSystemModel*>(field->completer()->model());
    if (!folders) {
        std::fprintf(stderr, "the folder field completes from something else than a file system model\n");
        return 1;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    bool loaded = false;
    QObject::connect(folders, &QFileSystemModel::directoryLoaded, [&](const QString& path) {
        if (QFileInfo(path) == QFileInfo(folder)) loaded = true;
    });

    Receiver receiver;
    deriveriz::bench::Pinger pinger(receiver);

    const QString text = folder + QStringLiteral("/riz");
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        Key(field, text[i]);
        QApplication::processEvents();
    }
    const auto start = Clock::now();
    receiver.measuring = true;
    Key(field, text.back());

    // The completion is complete when the folder is listed and every folder
    // it holds that matches is offered (in the popup, when there are any).
    Clock::time_point complete{};
    bool done = false;
    while (true) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        const auto now = Clock::now();
        if (!done && loaded && field->completer()->completionCount() == expected &&
            (expected == 0 || field->completer()->popup()->isVisible())) {
            done = true;
            complete = now;
        }
        if (done && now - std::max(complete, receiver.lastSlow) > kQuiet) break;
        if (now - start > kGiveUp) {
            std::fprintf(stderr, "gave up: %s (folder %s, %d offered, popup %s)\n",
                         done ? "still busy" : "the completion never came", loaded ? "listed" : "not listed",
                         field->completer()->completionCount(),
                         field->completer()->popup()->isVisible() ? "shown" : "hidden");
            pinger.Stop();
            return 1;
        }
    }
    pinger.Stop();
    const auto busy = std::max(complete, receiver.lastSlow) - start;
    std::printf("%.4f %.1f %d\n", std::chrono::duration<double>(busy).count(),
                std::chrono::duration<double, std::milli>(receiver.longest).count(),
                field->completer()->completionCount());
    return 0;
}
