// TForm1 on Qt's offscreen platform: the controls against the form
// description, their names for screen readers, texts that fit at the display
// scale (QT_SCALE_FACTOR), the focus, the update run through the window, the
// failure boxes, the remembered folder at close, the guard against
// re-entering a run, folder completion and folders dropped on the window.
// Failure boxes are looked at instead of being run.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractFileIconProvider>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCompleter>
#include <QContextMenuEvent>
#include <QFileSystemModel>
#include <QListView>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>
#include <QElapsedTimer>
#include <QUrl>
#include <QWindow>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "form.h"
#include "form1.h"
#include "messages.h"
#include "platform.h"
#include "start_up.h"
#include "support.h"
#include "window/longest_boxes.h"
#include "window/statuses.h"
#include "utf.h"

using deriveriz::TForm1;
namespace fs = std::filesystem;
namespace test = deriveriz::test;
namespace window = deriveriz::window;

namespace {

QString Q(std::u16string_view text) {
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

QString Q(const std::u16string& text) { return Q(std::u16string_view(text)); }

QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

// The program file of these tests is "Form1Test.qt".
const QString kTitle = QStringLiteral("Form1test");

constexpr const char* kTemplate = "<html><body>template</body></html>\r\n";

// What a failure box showed.
struct Box {
    QString caption;
    QString text;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    bool formShown;  // whether a TForm1 was on screen at the time
    QMessageBox::StandardButton defaultButton;  // what Enter presses
    QStringList captions;  // of its buttons, in the order of the box's own list
    QAccessible::Role role;  // what screen readers are told it is
};

// A project whose contents list issues 1 to 18 and whose folders hold
// issues 1 to 20, and a working folder with the template page (and, unless
// told otherwise, a settings file naming the project). The working folder
// is the current one for the fixture's lifetime.
class Fixture {
public:
    explicit Fixture(bool withSettings = true) {
        fs::create_directories(project());
        fs::create_directories(work());
        test::WriteBytes(work() / "main.htm", kTemplate);
        test::WriteBytes(contents(), test::StandardContents(18));
        for (int n = 1; n <= 20; ++n) test::MakeIssueFolder(project(), n);
        cwd_.emplace(work());
        if (withSettings) test::WriteBytes(ini(), project().string() + "\r\n");
    }

    fs::path project() const { return root_.path() / "project"; }
    fs::path work() const { return root_.path() / "work"; }
    fs::path contents() const { return project() / "Table of Contents.hhc"; }
    // The settings file, named as the system names it in messages (the
    // fixture's working folder is the current one).
    fs::path ini() const { return fs::current_path() / "deriveriz.ini"; }
    fs::path page(int n) const {
        const std::string name = "rizad" + std::to_string(n);
        return project() / name / name / "frame" / "main.htm";
    }
    const fs::path& root() const { return root_.path(); }

private:
    test::TempDir root_;
    std::optional<test::ScopedCurrentFolder> cwd_;
};

bool ShowActive(QWidget& widget) {
    widget.show();
    widget.activateWindow();
    return QTest::qWaitForWindowActive(&widget);
}

QStringList Lines(const QPlainTextEdit* memo) {
    const QString text = memo->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

QStringList Sorted(QStringList list) {
    list.sort();
    return list;
}

QString SystemText(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

std::optional<ino_t> Inode(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    return st.st_ino;
}

// Premultiplied, so that every transparent pixel has the same value.
QList<QRgb> Pixels(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QList<QRgb> pixels;
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x) pixels << argb.pixel(x, y);
    return pixels;
}

QByteArray Bytes(const std::string& bytes) { return QByteArray::fromStdString(bytes); }

QByteArray Utf16LE(std::u16string_view text) {
    QByteArray out("\xFF\xFE", 2);
    for (char16_t unit : text) {
        out.append(static_cast<char>(unit & 0xFF));
        out.append(static_cast<char>(unit >> 8));
    }
    return out;
}

// The box around what differs from the image's most common pixel (its
// background), in the image's own pixels.
QRect Ink(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    std::map<QRgb, int> counts;
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x) ++counts[argb.pixel(x, y)];
    QRgb background = 0;
    int most = 0;
    for (const auto& [pixel, count] : counts) {
        if (count > most) std::tie(background, most) = std::tie(pixel, count);
    }
    QRect box;
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            if (argb.pixel(x, y) != background) box |= QRect(x, y, 1, 1);
    return box;
}

// The scale factor that the tests were started with.
qreal ScaleFactor() {
    bool ok = false;
    const qreal factor = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&ok);
    return ok ? factor : 1.0;
}

QString Describe(const QWidget* widget, const QRect& ink, qreal dpr) {
    return QStringLiteral("%1 is %2x%3 at scale %4, its text needs %5x%6 device pixels")
        .arg(widget->objectName())
        .arg(widget->width())
        .arg(widget->height())
        .arg(dpr)
        .arg(ink.right() + 1)
        .arg(ink.bottom() + 1);
}

QUrl Local(const fs::path& path) { return QUrl::fromLocalFile(Q(path)); }

// What a drag and its drop on a widget came to, delivered as the window
// system delivers them: the drag to the widget under the pointer (and on to
// its parents while it is refused), the drop where the drag was taken.
struct Dropped {
    bool dragTaken;
    bool dropTaken;
    Qt::DropAction action;
};

// With Shift held the file manager proposes to move what is dragged.
Dropped DragAndDrop(QWidget* target, const QList<QUrl>& urls, Qt::KeyboardModifiers keys = Qt::NoModifier) {
    QMimeData data;
    data.setUrls(urls);
    const QPoint at = target->rect().center();
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, keys);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(at), actions, &data, Qt::LeftButton, keys);
    QApplication::sendEvent(target, &drop);
    return {enter.isAccepted(), drop.isAccepted(), drop.dropAction()};
}

// A file made read-only for this process: its mode, and for root, whom
// modes do not stop, the immutable attribute as well. Undone when it goes.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(fs::path file) : file_(std::move(file)) {
        ::chmod(file_.c_str(), 0444);
        if (::geteuid() == 0) immutable_ = SetImmutable(true);
    }
    ~ReadOnlyFile() {
        if (immutable_) SetImmutable(false);
        ::chmod(file_.c_str(), 0644);
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    // Whether writing it is refused here.
    bool Holds() const { return ::geteuid() != 0 || immutable_; }
    // The system's reason for refusing a write.
    int Errno() const { return immutable_ ? EPERM : EACCES; }

private:
    bool SetImmutable(bool on) {
        const int fd = ::open(file_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }
    fs::path file_;
    bool immutable_ = false;
};

// Calls back whenever the widget it watches shows.
class ShowWatch : public QObject {
public:
    explicit ShowWatch(std::function<void()> shown) : shown_(std::move(shown)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) shown_();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> shown_;
};

// Opens the context menu of a field by the keyboard and, inside it, does
// `inside` with the menu; the menu is then closed.
void WithContextMenu(QWidget* field, const std::function<void(QMenu*)>& inside) {
    bool reached = false;
    QTimer::singleShot(0, field, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        reached = true;
        inside(menu);
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Keyboard, field->rect().center(), field->mapToGlobal(field->rect().center()));
    QApplication::sendEvent(field, &event);
    QVERIFY2(reached, "no context menu was shown");
}

// The action of a field's standard context menu with Qt's caption `source`
// (as translated).
QAction* MenuAction(const QMenu* menu, const char* source) {
    const QString caption = QCoreApplication::translate("QLineEdit", source);
    for (QAction* action : menu->actions())
        if (action->text().section(QLatin1Char('\t'), 0, 0) == caption) return action;
    return nullptr;
}

// The names the folder field's completer offers, in order.
QStringList Offered(const QLineEdit* edit) {
    QStringList names;
    QAbstractItemModel* model = edit->completer()->completionModel();
    for (int row = 0; row < model->rowCount(); ++row) names << model->index(row, 0).data().toString();
    return names;
}

// Types text into a widget key by key, as a keyboard layout with those
// letters would (QTest's key clicks know Latin-1 only).
void Type(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

}  // namespace

class Form1Test : public QObject {
    Q_OBJECT

private:
    std::vector<Box> boxes_;
    std::unique_ptr<test::TempDir> bin_;
    // The button that a box offering it is answered with; none: the box is
    // closed without a click (as Esc closes it).
    QMessageBox::StandardButton answer_ = QMessageBox::NoButton;

    // Notes what a box shows, and answers it with answer_ where it offers
    // that button.
    void RecordBox(QMessageBox& box) {
        bool shown = false;
        for (QWidget* w : QApplication::topLevelWidgets()) shown = shown || (qobject_cast<TForm1*>(w) && w->isVisible());
        QStringList captions;
        for (const QAbstractButton* button : box.buttons()) captions << button->text();
        captions.sort();
        boxes_.push_back({box.windowTitle(), box.text(), box.icon(), box.standardButtons(), shown,
                          box.standardButton(box.defaultButton()), captions,
                          QAccessible::queryAccessibleInterface(&box)->role()});
        if (QAbstractButton* button = box.button(answer_)) button->click();
    }

    // The file that the stand-in for the desktop's opener appends its
    // arguments to, one per line.
    fs::path Opened(const Fixture& f) {
        const fs::path record = f.root() / "opened";
        qputenv("DERIVERIZ_TEST_OPENED", QByteArray::fromStdString(record.string()));
        return record;
    }

private slots:
    void initTestCase() {
        TForm1::SetBoxRunner([this](QMessageBox& box) { RecordBox(box); });
        // Nothing this test starts may reach the real desktop.
        bin_ = std::make_unique<test::TempDir>();
        test::WriteBytes(bin_->path() / "xdg-open",
                         "#!/bin/sh\n[ -n \"$DERIVERIZ_TEST_OPENED\" ] && printf '%s\\n' \"$@\" >>\"$DERIVERIZ_TEST_OPENED\"\n"
                         "exit 0\n");
        fs::permissions(bin_->path() / "xdg-open", fs::perms::owner_all);
        qputenv("PATH", QByteArray::fromStdString(bin_->path().string()) + ':' + qgetenv("PATH"));
    }

    void init() {
        boxes_.clear();
        answer_ = QMessageBox::NoButton;
        qunsetenv("DERIVERIZ_TEST_OPENED");
    }

    void cleanupTestCase() { TForm1::SetBoxRunner({}); }

    void controlsFollowTheFormDescription() {
        Fixture f;
        TForm1 form;
        const window::FormDescription& described = window::MainForm();
        QCOMPARE(form.objectName(), Q(described.name));
        QCOMPARE(QString::fromLatin1(form.metaObject()->className()).section(QStringLiteral("::"), -1), Q(described.className));
        QCOMPARE(form.windowTitle(), Q(described.caption));
        QCOMPARE(form.font().families().value(0), Q(described.fontName));
        QCOMPARE(form.font().pixelSize(), described.fontPixels);

        // The described controls and the status text.
        const QList<QWidget*> children = form.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        QCOMPARE(children.size(), static_cast<qsizetype>(described.controls.size()) + 1);
        for (const window::ControlDescription& control : described.controls) {
            const QString name = Q(control.name);
            auto* widget = form.findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
            QVERIFY2(widget, qPrintable(name));
            const window::Bounds& b = control.bounds;
            if (control.kind == window::ControlKind::Label || control.kind == window::ControlKind::CheckBox) {
                // Sized to their captions: in place, never below the described size.
                QCOMPARE(widget->pos(), QPoint(b.left, b.top));
                QVERIFY2(widget->width() >= b.width && widget->height() >= b.height, qPrintable(name));
            } else {
                QCOMPARE(widget->geometry(), QRect(b.left, b.top, b.width, b.height));
            }
            QCOMPARE(bool(widget->focusPolicy() & Qt::TabFocus), control.tabOrder >= 0);
            QString caption;
            switch (control.kind) {
                case window::ControlKind::Label: {
                    auto* label = qobject_cast<QLabel*>(widget);
                    QVERIFY2(label, qPrintable(name));
                    caption = label->text();
                    break;
                }
                case window::ControlKind::Edit:
                    QVERIFY2(qobject_cast<QLineEdit*>(widget), qPrintable(name));
                    break;
                case window::ControlKind::Memo: {
                    auto* memo = qobject_cast<QPlainTextEdit*>(widget);
                    QVERIFY2(memo, qPrintable(name));
                    QVERIFY(!memo->isReadOnly());
                    QVERIFY(memo->tabChangesFocus());
                    const Qt::ScrollBarPolicy bars = control.scrollBars ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded;
                    QCOMPARE(memo->horizontalScrollBarPolicy(), bars);
                    QCOMPARE(memo->verticalScrollBarPolicy(), bars);
                    QCOMPARE(memo->lineWrapMode() == QPlainTextEdit::NoWrap, control.scrollBars);
                    break;
                }
                case window::ControlKind::Button: {
                    auto* button = qobject_cast<QPushButton*>(widget);
                    QVERIFY2(button, qPrintable(name));
                    caption = button->text();
                    break;
                }
                case window::ControlKind::CheckBox: {
                    auto* box = qobject_cast<QCheckBox*>(widget);
                    QVERIFY2(box, qPrintable(name));
                    QCOMPARE(box->isChecked(), control.checked);
                    caption = box->text();
                    break;
                }
            }
            // The caption, its access key marked.
            QCOMPARE(caption, Q(window::MarkedCaption(control)));
        }

        // The status text: in its place, wrapped, empty until a run, taking
        // no focus.
        const window::Bounds& status = window::kStatusText.bounds;
        QCOMPARE(form.StatusText->objectName(), Q(window::kStatusText.name));
        QCOMPARE(form.StatusText->geometry(), QRect(status.left, status.top, status.width, status.height));
        QVERIFY(form.StatusText->wordWrap());
        QCOMPARE(form.StatusText->text(), QString());
        QCOMPARE(form.StatusText->focusPolicy(), Qt::NoFocus);
        QCOMPARE(form.StatusNotice->focusPolicy(), Qt::NoFocus);
        QCOMPARE(form.StatusText->textFormat(), Qt::PlainText);
        QVERIFY(form.Start->isDefault());

        const std::pair<const char*, QWidget*> members[] = {
            {"Label1", form.Label1}, {"Label2", form.Label2},       {"Label3", form.Label3},
            {"Edit1", form.Edit1},   {"Memo1", form.Memo1},         {"CheckBox1", form.CheckBox1},
            {"Button1", form.Button1}, {"Button2", form.Button2}, {"Start", form.Start},
        };
        for (const auto& [name, widget] : members) QCOMPARE(widget->objectName(), QLatin1String(name));
    }

    void controlsAreNamedForScreenReaders() {
        Fixture f;
        TForm1 form;
        const std::pair<QWidget*, QString> named[] = {
            {&form, QStringLiteral("Добавление журналов в Zuvuro")},
            {form.Label2, QStringLiteral("Папка с проектом")},
            {form.Edit1, QStringLiteral("Папка с проектом")},
            {form.Label1, QStringLiteral("Новые журналы")},
            {form.Memo1, QStringLiteral("Новые журналы")},
            {form.Label3, QStringLiteral("deriveriz © Zuvuro")},
            {form.Button1, QStringLiteral("deriveriz.example.org")},
            {form.CheckBox1, QStringLiteral("Запускать компилятор")},
            {form.Button2, QStringLiteral("Выход")},
            {form.Start, QStringLiteral("Старт")},
        };
        for (const auto& [widget, name] : named) {
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
            QVERIFY2(accessible, qPrintable(widget->objectName()));
            QCOMPARE(accessible->text(QAccessible::Name), name);
        }
        // Each field is labelled by the label above it.
        const std::pair<QWidget*, QLabel*> labelled[] = {{form.Edit1, form.Label2}, {form.Memo1, form.Label1}};
        for (const auto& [field, label] : labelled) {
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(field);
            QCOMPARE(accessible->role(), QAccessible::EditableText);
            QList<QAccessibleInterface*> labels;
            for (const auto& [other, relation] : accessible->relations(QAccessible::Label)) labels << other;
            QCOMPARE(labels, QList<QAccessibleInterface*>({QAccessible::queryAccessibleInterface(label)}));
        }
        // No control goes unnamed; the window is announced as one. The status
        // text is a status bar, named by what it says (nothing before a run).
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&form);
        QCOMPARE(window->role(), QAccessible::Window);
        QCOMPARE(window->childCount(), static_cast<int>(window::MainForm().controls.size()) + 1);
        for (int i = 0; i < window->childCount(); ++i) {
            if (window->child(i)->object() == form.StatusText) continue;
            QVERIFY2(!window->child(i)->text(QAccessible::Name).isEmpty(), qPrintable(window->child(i)->object()->objectName()));
        }
        QAccessibleInterface* status = QAccessible::queryAccessibleInterface(form.StatusText);
        QCOMPARE(status->role(), QAccessible::StatusBar);
        QCOMPARE(status->text(QAccessible::Name), QString());
        // Only the notice is a notification and only the status text a
        // status bar: no other widget of the window (the fields' inner
        // widgets among them) is spoken as either.
        for (QWidget* widget : form.findChildren<QWidget*>()) {
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
            if (!accessible) continue;
            const QByteArray what = widget->objectName().toUtf8() + " (" + widget->metaObject()->className() + ")";
            QVERIFY2((accessible->role() == QAccessible::Notification) == (widget == form.StatusNotice), what.constData());
            QVERIFY2((accessible->role() == QAccessible::StatusBar) == (widget == form.StatusText), what.constData());
        }
    }

    // Run under Xvfb with a window manager, at each screen size and display
    // scale (DERIVERIZ_XVFB_SCREEN, QT_SCALE_FACTOR). Every box, at the
    // longest text it can have, lies within the screen's free area, frame
    // and all, its buttons inside it; its text is whole in one label, the
    // Russian first, and where the box shows only part of it, the part
    // scrolls and Tab reaches it. With DERIVERIZ_SCREENSHOTS naming a
    // folder, each box is saved there as it looks.
    void boxesFitTheScreen() {
        const QString shots = qEnvironmentVariable("DERIVERIZ_SCREENSHOTS");
        Fixture f;
        TForm1 form;  // its screen readers' view of the boxes
        for (const test::LongestBox& longest : test::LongestBoxes(window::Desktop::Linux)) {
            QString failure;
            bool shown = false;
            TForm1::SetBoxRunner([&](QMessageBox& box) {
                box.show();
                if (!QTest::qWaitForWindowExposed(&box)) {
                    failure = QStringLiteral("not shown");
                    return;
                }
                shown = true;
                // The window manager frames it a moment later.
                (void)QTest::qWaitFor([&] { return box.frameGeometry() != box.geometry(); }, 2000);
                QTest::qWait(50);
                const QRect free = box.screen()->availableGeometry();
                const QRect frame = box.frameGeometry();
                if (!free.contains(frame))
                    failure += QStringLiteral("the box %1,%2 %3x%4 is not inside the free area %5x%6; ")
                                   .arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())
                                   .arg(free.width()).arg(free.height());
                for (QAbstractButton* button : box.buttons())
                    if (!box.rect().contains(QRect(button->mapTo(&box, QPoint()), button->size())))
                        failure += QStringLiteral("the button %1 is outside the box; ").arg(button->text());
                // The box's label, or the one that shows its text where it scrolls.
                auto* label = box.findChild<QLabel*>(QStringLiteral("deriveriz_box_text_label"));
                if (!label) label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
                QAccessibleInterface* read = label ? QAccessible::queryAccessibleInterface(label) : nullptr;
                if (!label || QString(label->text()).remove(QChar(0x200B)) != Q(longest.text) || !read ||
                    read->text(QAccessible::Name) != Q(longest.text)) {
                    failure += QStringLiteral("the text is not whole in the box's label, to the eye and the ear; ");
                } else {
                    const QRect seen = label->visibleRegion().boundingRect();
                    auto* scroll = qobject_cast<QScrollArea*>(label->parentWidget() ? label->parentWidget()->parentWidget()
                                                                                   : nullptr);
                    if (seen.size() != label->size() &&
                        (!scroll || !scroll->isVisible() || !(scroll->focusPolicy() & Qt::TabFocus) ||
                         scroll->viewport()->height() < 5 * label->fontMetrics().height()))
                        failure += QStringLiteral("part of the text is hidden and Tab reaches no part that scrolls "
                                                  "and shows a few lines at least; ");
                }
                if (!shots.isEmpty())
                    box.grab().save(shots + QLatin1Char('/') +
                                    QString::fromStdString(longest.name).replace(QLatin1Char(' '), QLatin1Char('_'))
                                        .remove(QLatin1Char(',')) + QStringLiteral(".png"));
                box.done(0);
            });
            deriveriz::ShowMessageBox(longest.icon == window::BoxIcon::Error ? QMessageBox::Critical : QMessageBox::Warning,
                                      longest.text, nullptr,
                                      longest.question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
                                      longest.question ? QMessageBox::No : QMessageBox::Ok);
            TForm1::SetBoxRunner([this](QMessageBox& box) { RecordBox(box); });
            QVERIFY2(shown && failure.isEmpty(), qPrintable(QString::fromStdString(longest.name) + QStringLiteral(": ") + failure));
        }
    }

    // Run once for each display scale, with QT_SCALE_FACTOR set. Labels and
    // the check box are drawn as twins with ample room: no ink may fall
    // outside the control itself. A button's caption, drawn alone, fits in
    // the room its style leaves for it.
    void textsFitTheirControls() {
        Fixture f;
        TForm1 form;
        QVERIFY(ShowActive(form));
        const qreal dpr = form.devicePixelRatioF();
        QVERIFY2(qFuzzyCompare(dpr, ScaleFactor()), qPrintable(QString::number(dpr)));

        for (QLabel* label : {form.Label1, form.Label2, form.Label3}) {
            QLabel twin(label->text(), &form);
            twin.setAlignment(label->alignment());
            twin.setGeometry(QRect(label->pos(), label->size() * 2));
            const QRect ink = Ink(twin.grab().toImage());
            QVERIFY(!ink.isEmpty());
            QVERIFY2(ink.right() + 1 <= label->width() * dpr && ink.bottom() + 1 <= label->height() * dpr,
                     qPrintable(Describe(label, ink, dpr)));
        }
        {
            // Its text is centred on the box's middle: the twin grows as much
            // up as down.
            QCheckBox* box = form.CheckBox1;
            QCheckBox twin(box->text(), &form);
            twin.setChecked(box->isChecked());
            twin.setGeometry(box->x(), box->y() - box->height(), box->width() * 2, box->height() * 3);
            const QRect ink = Ink(twin.grab().toImage());
            QVERIFY(!ink.isEmpty());
            QVERIFY2(ink.right() + 1 <= box->width() * dpr && ink.height() <= box->height() * dpr,
                     qPrintable(Describe(box, ink, dpr)));
        }
        // Every status a run can leave, wrapped at its width as the status
        // text wraps it, ends inside it.
        for (const std::u16string& status : test::EveryStatus()) {
            QLabel* label = form.StatusText;
            QLabel twin(Q(status), &form);
            twin.setWordWrap(true);
            twin.setAlignment(label->alignment());
            twin.setGeometry(QRect(label->pos(), QSize(label->width(), label->height() * 2)));
            const QRect ink = Ink(twin.grab().toImage());
            QVERIFY(!ink.isEmpty());
            QVERIFY2(ink.right() + 1 <= label->width() * dpr && ink.bottom() + 1 <= label->height() * dpr,
                     qPrintable(Describe(label, ink, dpr) + QLatin1String(": ") + Q(status)));
        }
        for (QPushButton* button : {form.Button1, form.Button2, form.Start}) {
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = button->text();
            const QRect room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
            const QSize needed = QFontMetrics(button->font()).size(Qt::TextSingleLine, button->text()) * 2;
            QImage image(needed * dpr, QImage::Format_ARGB32);
            image.setDevicePixelRatio(dpr);
            image.fill(Qt::white);
            {
                QPainter painter(&image);
                painter.setFont(button->font());
                painter.setPen(Qt::black);
                painter.drawText(QRect(QPoint(), needed), Qt::AlignLeft | Qt::AlignTop, button->text());
            }
            const QRect ink = Ink(image);
            QVERIFY(!ink.isEmpty());
            QVERIFY2(ink.width() <= room.width() * dpr && ink.height() <= room.height() * dpr,
                     qPrintable(Describe(button, ink, dpr)));
        }

        // Only labels and check boxes grow, each from its place into room
        // that no other control takes.
        const window::FormDescription& described = window::MainForm();
        const QRect client(0, 0, described.clientWidth, described.clientHeight);
        auto at = [](const window::Bounds& b) { return QRect(b.left, b.top, b.width, b.height); };
        for (const window::ControlDescription& control : described.controls) {
            const QWidget* widget = form.findChild<QWidget*>(Q(control.name));
            QVERIFY2(client.contains(widget->geometry()), qPrintable(widget->objectName()));
            if (control.kind != window::ControlKind::Label && control.kind != window::ControlKind::CheckBox)
                QCOMPARE(widget->geometry(), at(control.bounds));
            for (const window::ControlDescription& other : described.controls) {
                if (&other == &control || at(control.bounds).intersects(at(other.bounds))) continue;
                QVERIFY2(!widget->geometry().intersects(form.findChild<QWidget*>(Q(other.name))->geometry()),
                         qPrintable(widget->objectName() + QLatin1String(" covers ") + Q(other.name)));
            }
        }

        // At 1x the window looks as it did when every control had its
        // described size.
        if (qFuzzyCompare(dpr, 1.0)) {
            const QImage fitted = form.grab().toImage();
            for (const window::ControlDescription& control : described.controls)
                form.findChild<QWidget*>(Q(control.name))->setGeometry(at(control.bounds));
            QCOMPARE(form.grab().toImage(), fitted);
        }
    }

    void clientAreaIsFixedAndCentred() {
        Fixture f;
        TForm1 form;
        const window::FormDescription& described = window::MainForm();
        const QSize client(described.clientWidth, described.clientHeight);
        QVERIFY(ShowActive(form));
        QCOMPARE(form.size(), client);
        QCOMPARE(form.minimumSize(), client);
        QCOMPARE(form.maximumSize(), client);
        form.resize(client + QSize(120, 80));
        QCOMPARE(form.size(), client);
        const QPoint centre = form.screen()->availableGeometry().center();
        QVERIFY2((form.frameGeometry().center() - centre).manhattanLength() <= 2,
                 qPrintable(QStringLiteral("window centred at %1,%2").arg(form.frameGeometry().center().x()).arg(form.frameGeometry().center().y())));
    }

    // The 16 x 16 drawing and every larger size, each a picture of its own
    // (not the small one stretched).
    void windowIconIsTheDrawnPicture() {
        Fixture f;
        TForm1 form;
        const QImage drawn(QStringLiteral(DERIVERIZ_ICON_SOURCE));
        QCOMPARE(drawn.size(), QSize(16, 16));
        const QList<QSize> sizes = form.windowIcon().availableSizes();
        for (int size : {16, 32, 48, 64, 128, 256}) QVERIFY2(sizes.contains(QSize(size, size)), qPrintable(QString::number(size)));
        QCOMPARE(Pixels(form.windowIcon().pixmap(QSize(16, 16)).toImage()), Pixels(drawn));
        const QImage large = form.windowIcon().pixmap(QSize(256, 256)).toImage();
        QCOMPARE(large.size(), QSize(256, 256));
        QVERIFY(Pixels(large) != Pixels(drawn.scaled(256, 256)));
    }

    void tabOrderFollowsTheFormDescription() {
        Fixture f;
        TForm1 form;
        QVERIFY(ShowActive(form));
        std::vector<std::pair<int, QString>> tabbed;
        for (const window::ControlDescription& control : window::MainForm().controls) {
            if (control.tabOrder >= 0) tabbed.emplace_back(control.tabOrder, Q(control.name));
        }
        std::sort(tabbed.begin(), tabbed.end());
        QStringList expected;
        for (std::size_t i = 1; i <= tabbed.size(); ++i) expected << tabbed[i % tabbed.size()].second;

        form.findChild<QWidget*>(tabbed.front().second)->setFocus();
        QStringList forward;
        for (std::size_t i = 0; i < tabbed.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            forward << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(forward, expected);
        QStringList backward;
        for (std::size_t i = 0; i < tabbed.size(); ++i) {
            backward.prepend(QApplication::focusWidget()->objectName());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        }
        QCOMPARE(backward, expected);
        QCOMPARE(form.Memo1->toPlainText(), QString());  // Tab moved on, typed nothing
    }

    void startHasTheFocusOnlyAfterTheFirstActivation_data() {
        QTest::addColumn<QByteArray>("settings");  // null: no settings file
        QTest::addColumn<bool>("startupFailure");
        QTest::addColumn<QString>("first");  // what has the focus when the window shows
        QTest::newRow("settings read") << QByteArray("(the project)") << false << QStringLiteral("Start");
        // The box asks for the folder: the focus is in its field, where
        // Enter would only bring a second box, that no folder is given.
        QTest::newRow("first start, no settings file") << QByteArray() << true << QStringLiteral("Edit1");
        QTest::newRow("settings file empty") << QByteArray("") << true << QStringLiteral("Edit1");
        QTest::newRow("settings of an empty line") << QByteArray("\r\n") << false << QStringLiteral("Edit1");
    }

    void startHasTheFocusOnlyAfterTheFirstActivation() {
        QFETCH(QByteArray, settings);
        QFETCH(bool, startupFailure);
        QFETCH(QString, first);
        Fixture f(settings == "(the project)");
        if (!settings.isNull() && settings != "(the project)") test::WriteBytes(f.ini(), settings.toStdString());
        TForm1 form;
        QCOMPARE(boxes_.size(), std::size_t(startupFailure ? 1 : 0));
        if (startupFailure) QVERIFY(!boxes_.front().formShown);
        QVERIFY(ShowActive(form));
        QCOMPARE(QApplication::focusWidget()->objectName(), first);
        if (first == QLatin1String("Edit1")) {
            // Typed there, and Enter: the run goes ahead, no box.
            QTest::keyClicks(form.Edit1, Q(f.project()));
            QTest::keyClick(form.Edit1, Qt::Key_Return);
            QCOMPARE(boxes_.size(), std::size_t(startupFailure ? 1 : 0));
            QCOMPARE(Sorted(Lines(form.Memo1)), QStringList({QStringLiteral("rizad19"), QStringLiteral("rizad20")}));
            form.Start->setFocus();
        }

        // Into the folder field, away to another window and back: the focus
        // stays where the user put it.
        QTest::mouseClick(form.Edit1, Qt::LeftButton);
        QCOMPARE(QApplication::focusWidget(), form.Edit1);
        QWidget other;
        other.setGeometry(0, 0, 120, 80);
        QVERIFY(ShowActive(other));
        QVERIFY(!form.isActiveWindow());
        QVERIFY(ShowActive(form));
        QCOMPARE(QApplication::focusWidget(), form.Edit1);
        form.showMinimized();
        form.showNormal();
        QVERIFY(ShowActive(form));
        QCOMPARE(QApplication::focusWidget(), form.Edit1);
    }

    void enterOnStartUpdatesTheProject() {
        Fixture f;
        const fs::path opened = Opened(f);
        TForm1 form;
        QVERIFY(boxes_.empty());
        QCOMPARE(form.Edit1->text(), Q(f.project()));
        QVERIFY(ShowActive(form));
        QCOMPARE(QApplication::focusWidget(), form.Start);
        form.Memo1->setPlainText(QStringLiteral("left from before"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);

        QVERIFY(boxes_.empty());
        QCOMPARE(Sorted(Lines(form.Memo1)), QStringList({QStringLiteral("rizad19"), QStringLiteral("rizad20")}));
        QCOMPARE(Bytes(test::ReadBytes(f.contents())), Bytes(test::StandardContents(20)));
        QCOMPARE(Bytes(test::ReadBytes(f.page(19))), QByteArray(kTemplate));
        QCOMPARE(Bytes(test::ReadBytes(f.page(20))), QByteArray(kTemplate));
        // CheckBox1 is checked: the project file is opened.
        QTRY_VERIFY(fs::exists(opened));
        QTRY_COMPARE(Bytes(test::ReadBytes(opened)), Bytes((f.project() / "rizad.hhp").string() + "\n"));

        // Unchecked, and nothing new: the list is emptied, nothing is opened.
        fs::remove(opened);
        QTest::mouseClick(form.CheckBox1, Qt::LeftButton);
        QVERIFY(!form.CheckBox1->isChecked());
        QTest::keyClick(form.Start, Qt::Key_Space);
        QVERIFY(boxes_.empty());
        QCOMPARE(Lines(form.Memo1), QStringList());
        QCOMPARE(Bytes(test::ReadBytes(f.contents())), Bytes(test::StandardContents(20)));
        QVERIFY(!fs::exists(opened));
    }

    // A folder name holding a line break is one line of Memo1, and so one
    // entry: the run counts the lines.
    void aFolderNameWithALineBreakIsOneLine() {
        Fixture f;
        fs::create_directories(f.project() / "new\nissue");
        fs::create_directories(f.project() / "a\xE2\x80\xA8" "b\rc");
        const std::string before = test::ReadBytes(f.contents());
        TForm1 form;
        form.CheckBox1->setChecked(false);
        QVERIFY(ShowActive(form));
        QTest::keyClick(form.Start, Qt::Key_Return);
        // Each name is one line of the list; neither is an issue, so the run
        // is refused with one box that says first in Russian what to do with
        // each, naming them as they are called, then the message.
        const QString strange = QString::fromUtf8("a\xEF\xBF\xBD" "b\xE2\x90\x8D" "c");
        const QString newIssue = QString::fromUtf8("new\xE2\x90\x8Aissue");
        QCOMPARE(Sorted(Lines(form.Memo1)),
                 QStringList({strange, newIssue, QStringLiteral("rizad19"), QStringLiteral("rizad20")}));
        QCOMPARE(boxes_.size(), std::size_t(1));
        QCOMPARE(boxes_.front().icon, QMessageBox::Critical);
        QCOMPARE(boxes_.front().text,
                 QStringLiteral("Оглавление не изменено: добавить можно только следующие по номеру журналы после "
                                "журнала 18, и каждый целиком. Что сделать:\n"
                                "1. Уберите «%1» из папки проекта: это не папка журнала.\n"
                                "2. Уберите «%2» из папки проекта: это не папка журнала.\n"
                                "Затем нажмите «Старт» ещё раз.\n\n"
                                "The new folders are not the next issues after issue 18: \"%1\" is not an issue "
                                "folder: move it out of the project folder; \"%2\" is not an issue folder: move it "
                                "out of the project folder.")
                     .arg(strange, newIssue));
        QCOMPARE(form.StatusText->text(), QStringLiteral("Оглавление не изменено: новые папки — не следующие журналы"));
        QCOMPARE(Bytes(test::ReadBytes(f.contents())), Bytes(before));
        QVERIFY(!fs::exists(f.project() / "rizad19" / "rizad19" / "frame" / "main.htm"));
    }

    void failuresShowTheirTextAndTheApplicationTitle_data() {
        QTest::addColumn<QString>("situation");
        for (const char* row : {"settings missing", "settings empty", "settings a folder", "project missing",
                                "no closing tag", "empty folder field"})
            QTest::newRow(row) << QString::fromLatin1(row);
    }

    void failuresShowTheirTextAndTheApplicationTitle() {
        QFETCH(QString, situation);
        Fixture f(false);
        const QString ini = Q(f.ini());
        const QString missing = SystemText(ENOENT) + QLatin1Char('.');
        QStringList atStart;
        QStringList atStartClick;
        QStringList atClose;
        QStringList memo;
        // After a start-up failure the folder field is empty. Every box
        // opens with its Russian lead and ends with the message as it
        // stands; the first start's (no settings file) shows the
        // information icon.
        const auto boxText = [](const QString& message, deriveriz::Cause cause) {
            return Q(window::FailureBoxText({message.toStdU16String(), cause}, window::Desktop::Linux));
        };
        const auto startText = [](const QString& message, deriveriz::Cause cause) {
            return Q(window::StartFailureBox({message.toStdU16String(), cause}).text);
        };
        const QString noFolder = boxText(QStringLiteral("No project folder given"), deriveriz::Cause::NoFolderGiven);
        QStringList messages;  // each box's last lines, as the system gave them
        QMessageBox::Icon startIcon = QMessageBox::Critical;
        if (situation == QLatin1String("settings missing")) {
            messages << QStringLiteral("Cannot open file \"%1\". ").arg(ini) + missing;
            atStart << startText(messages.back().chopped(1), deriveriz::Cause::FileMissing);
            QVERIFY(atStart.back().startsWith(QStringLiteral("Всё в порядке: ")));
            startIcon = QMessageBox::Information;
            atStartClick << noFolder;
        } else if (situation == QLatin1String("settings empty")) {
            test::WriteBytes(f.ini(), "");
            messages << QStringLiteral("List index out of bounds (0)");
            atStart << startText(messages.back(), deriveriz::Cause::Other);
            atStartClick << noFolder;
        } else if (situation == QLatin1String("settings a folder")) {
            fs::create_directory(f.ini());
            messages << QStringLiteral("Cannot open file \"%1\". %2.").arg(ini, SystemText(EISDIR));
            atStart << startText(messages.back().chopped(1), deriveriz::Cause::Other);
            atStartClick << noFolder;
            const QString cannot = QStringLiteral("Cannot create file \"%1\". %2").arg(ini, SystemText(EISDIR));
            atClose << Q(window::CloseWithoutSavingQuestion({cannot.toStdU16String(), deriveriz::Cause::Other}));
        } else if (situation == QLatin1String("project missing")) {
            const fs::path nowhere = f.root() / "nowhere";
            test::WriteBytes(f.ini(), nowhere.string() + "\r\n");
            atStartClick << boxText(QStringLiteral("Cannot open file \"%1\". ").arg(Q(nowhere / "Table of Contents.hhc")) +
                                        SystemText(ENOENT),
                                    deriveriz::Cause::FolderMissing);
        } else if (situation == QLatin1String("no closing tag")) {
            test::WriteBytes(f.ini(), f.project().string() + "\r\n");
            test::WriteBytes(f.contents(), "<UL>\r\n\t\t\t<param name=\"Name\" value=\"1\">\r\n");
            atStartClick << boxText(QStringLiteral("List index out of bounds (-1)"), deriveriz::Cause::NoClosingList);
            for (int n = 2; n <= 20; ++n) memo << QStringLiteral("rizad%1").arg(n);
        } else if (situation == QLatin1String("empty folder field")) {
            test::WriteBytes(f.ini(), "\r\n");
            atStartClick << noFolder;
        } else {
            QFAIL("unknown situation");
        }
        const std::string contentsBefore = test::ReadBytes(f.contents());

        TForm1 form;
        QVERIFY(ShowActive(form));
        QTest::mouseClick(form.Start, Qt::LeftButton);
        QCOMPARE(Sorted(Lines(form.Memo1)), Sorted(memo));
        QCOMPARE(Bytes(test::ReadBytes(f.contents())), Bytes(contentsBefore));
        form.Edit1->setText(QStringLiteral("/srv/elsewhere"));
        form.close();
        QCOMPARE(form.isVisible(), !atClose.isEmpty());

        // Every box is a failure's, but the question after a failed close;
        // each opens in Russian, its buttons with their access keys.
        QStringList texts;
        for (const Box& box : boxes_) {
            texts << box.text;
            QCOMPARE(box.caption, kTitle);
            const bool question = !atClose.isEmpty() && &box == &boxes_.back();
            const bool start = &box - boxes_.data() < atStart.size();
            QCOMPARE(box.icon, question ? QMessageBox::Warning : start ? startIcon : QMessageBox::Critical);
            // Told as an alert (that something is wrong) but for the first
            // start's, which says that all is well.
            QCOMPARE(box.role, box.icon == QMessageBox::Information ? QAccessible::Dialog : QAccessible::AlertMessage);
            QCOMPARE(box.buttons, question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::StandardButtons(QMessageBox::Ok));
            QCOMPARE(box.captions, question ? QStringList({QStringLiteral("&Да"), QStringLiteral("&Нет")})
                                            : QStringList({QStringLiteral("&ОК")}));
            QVERIFY2(box.text.front() >= QChar(0x0400) && box.text.front() <= QChar(0x04FF), qPrintable(box.text));
        }
        for (int i = 0; i < messages.size(); ++i)
            QVERIFY2(texts.value(i).endsWith(QStringLiteral("\n\n") + messages[i]), qPrintable(texts.value(i)));
        QCOMPARE(texts, atStart + atStartClick + atClose);
        for (std::size_t i = 0; i < boxes_.size(); ++i)
            QCOMPARE(boxes_[i].formShown, i >= static_cast<std::size_t>(atStart.size()));
    }

    void closeSavesOnlyAChangedFolder_data() {
        QTest::addColumn<QByteArray>("settings");  // null: no settings file
        QTest::addColumn<QString>("typed");        // null: the field is left alone
        QTest::addColumn<bool>("byButton2");       // else by the close box
        QTest::addColumn<QByteArray>("saved");     // null: the file is not touched

        const QByteArray none;
        const QString untouched;
        QTest::newRow("unchanged") << QByteArray("/a\r\n/b\r\n") << untouched << false << none;
        QTest::newRow("unchanged UTF-16, Button2") << Utf16LE(u"/a\r\n/b\r\n/c\r\n") << untouched << true << none;
        QTest::newRow("changed back") << QByteArray("/a\r\n") << QStringLiteral("/a") << false << none;
        QTest::newRow("changed, Button2") << QByteArray("/a\r\n/b\r\n/c\r\n") << QStringLiteral("/new") << true
                                          << QByteArray("/new\r\n");
        QTest::newRow("case only") << QByteArray("/srv/Project\r\n") << QStringLiteral("/srv/project") << false
                                   << QByteArray("/srv/project\r\n");
        QTest::newRow("no file, left empty") << none << untouched << false << none;
        QTest::newRow("no file, typed") << none << QStringLiteral("/srv/p") << false << QByteArray("/srv/p\r\n");
        // A folder that is not ASCII is written as UTF-8 with its mark, which
        // reads back the same under any code page.
        QTest::newRow("Cyrillic into ANSI becomes UTF-8")
            << QByteArray("/a\r\n") << QStringLiteral("/Проект") << true
            << Bytes("\xEF\xBB\xBF/\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB5\xD0\xBA\xD1\x82\r\n");
        QTest::newRow("Han into ANSI becomes UTF-8") << QByteArray("/a\r\n") << QStringLiteral("/srv/漢字") << false
                                                     << Bytes("\xEF\xBB\xBF/srv/\xE6\xBC\xA2\xE5\xAD\x97\r\n");
    }

    void closeSavesOnlyAChangedFolder() {
        QFETCH(QByteArray, settings);
        QFETCH(QString, typed);
        QFETCH(bool, byButton2);
        QFETCH(QByteArray, saved);
        Fixture f(false);
        if (!settings.isNull()) test::WriteBytes(f.ini(), settings.toStdString());
        const auto inode = Inode(f.ini());
        TForm1 form;
        const std::size_t startBoxes = boxes_.size();
        QVERIFY(ShowActive(form));
        if (!typed.isNull()) {
            form.Edit1->setFocus();
            form.Edit1->selectAll();
            QTest::keyClicks(form.Edit1, QStringLiteral("zz"));
            form.Edit1->selectAll();
            form.Edit1->insert(typed);  // as pasted: typing knows only Latin-1 here
            QCOMPARE(form.Edit1->text(), typed);
        }
        if (byButton2) {
            QTest::mouseClick(form.Button2, Qt::LeftButton);
        } else {
            form.windowHandle()->close();
        }
        QVERIFY(!form.isVisible());
        QCOMPARE(boxes_.size(), startBoxes);
        if (!saved.isNull()) {
            QCOMPARE(Bytes(test::ReadBytes(f.ini())), saved);
        } else if (!settings.isNull()) {
            QVERIFY2(Inode(f.ini()) == inode, "the settings file was rewritten");
            QCOMPARE(Bytes(test::ReadBytes(f.ini())), settings);
        } else {
            QVERIFY(!fs::exists(f.ini()));
        }
    }

    void failedSaveKeepsTheWindowOpen() {
        Fixture f(false);
        fs::create_directory(f.ini());
        TForm1 form;
        QVERIFY(ShowActive(form));
        QCOMPARE(boxes_.size(), std::size_t(1));
        form.Edit1->setText(QStringLiteral("/srv/p"));
        // The failure and the question in one box, answered No (or closed
        // with Esc).
        for (int attempt = 1; attempt <= 2; ++attempt) {
            answer_ = attempt == 1 ? QMessageBox::No : QMessageBox::NoButton;
            QTest::mouseClick(form.Button2, Qt::LeftButton);
            QVERIFY(form.isVisible());
            QCOMPARE(boxes_.size(), std::size_t(1 + attempt));
            QVERIFY(boxes_.back().text.startsWith(QStringLiteral("Папка с проектом не запомнена")));
            QVERIFY(boxes_.back().text.contains(QStringLiteral("\n\nCannot create file")));
            QCOMPARE(boxes_.back().icon, QMessageBox::Warning);
        }
        // Once the file can be written, the next close writes it and closes.
        fs::remove(f.ini());
        form.windowHandle()->close();
        QVERIFY(!form.isVisible());
        QCOMPARE(Bytes(test::ReadBytes(f.ini())), QByteArray("/srv/p\r\n"));
        QCOMPARE(boxes_.size(), std::size_t(3));

        // Putting the start-up text back lets the window close unwritten.
        Fixture g(false);
        fs::create_directory(g.ini());
        TForm1 other;
        QVERIFY(ShowActive(other));
        other.Edit1->setText(QStringLiteral("/srv/p"));
        other.close();
        QVERIFY(other.isVisible());
        other.Edit1->clear();
        other.close();
        QVERIFY(!other.isVisible());
        QVERIFY(fs::is_directory(g.ini()));
    }

    void runIsNeverReEntered() {
        Fixture f;
        TForm1 form;
        QVERIFY(ShowActive(form));
        QTest::mouseClick(form.CheckBox1, Qt::LeftButton);  // no project to open
        bool nested = false;
        bool guarded = false;
        // Handed over by the scan, like the user's input while it runs.
        QMetaObject::invokeMethod(
            &form,
            [&] {
                nested = true;
                guarded = form.Running() && form.Edit1->isReadOnly() && form.Memo1->isReadOnly();
                QTest::mouseClick(form.Start, Qt::LeftButton);
                QTest::keyClick(form.Start, Qt::Key_Return);
                QTest::keyClicks(form.Edit1, QStringLiteral("zz"));
                form.Memo1->setFocus();
                QTest::keyClicks(form.Memo1, QStringLiteral("rizad99"));
                QTest::keyClick(form.Memo1, Qt::Key_Return);
            },
            Qt::QueuedConnection);
        QTest::mouseClick(form.Start, Qt::LeftButton);

        QVERIFY(nested);
        QVERIFY(guarded);
        QVERIFY(boxes_.empty());
        QCOMPARE(form.Edit1->text(), Q(f.project()));
        QCOMPARE(Sorted(Lines(form.Memo1)), QStringList({QStringLiteral("rizad19"), QStringLiteral("rizad20")}));
        QCOMPARE(Bytes(test::ReadBytes(f.contents())), Bytes(test::StandardContents(20)));
        QVERIFY(!form.Running());
        QVERIFY(!form.Edit1->isReadOnly());
        QVERIFY(!form.Memo1->isReadOnly());
    }

    void closeDuringARunWaitsForItsEnd_data() {
        QTest::addColumn<bool>("byButton2");
        QTest::newRow("close box") << false;
        QTest::newRow("Button2") << true;
    }

    void closeDuringARunWaitsForItsEnd() {
        QFETCH(bool, byButton2);
        Fixture f(false);
        TForm1 form;
        QVERIFY(ShowActive(form));
        QTest::mouseClick(form.CheckBox1, Qt::LeftButton);
        form.Edit1->setText(Q(f.project()));
        bool stillOpen = false;
        QMetaObject::invokeMethod(
            &form,
            [&] {
                if (byButton2) {
                    QTest::mouseClick(form.Button2, Qt::LeftButton);
                } else {
                    form.windowHandle()->close();
                }
                stillOpen = form.isVisible() && form.Running();
            },
            Qt::QueuedConnection);
        QTest::mouseClick(form.Start, Qt::LeftButton);

        QVERIFY(stillOpen);
        QVERIFY(!form.isVisible());
        QCOMPARE(Bytes(test::ReadBytes(f.contents())), Bytes(test::StandardContents(20)));
        QCOMPARE(Bytes(test::ReadBytes(f.ini())), Bytes(f.project().string() + "\r\n"));
    }

    // A close asked for during a run whose settings cannot be written
    // leaves the window open; the request is then spent, so the next run
    // ends with the window still open and no second message.
    void aCloseThatFailedDuringARunIsNotRepeatedByTheNextRun() {
        Fixture f(false);
        fs::create_directories(f.ini());  // a folder where the settings file goes
        TForm1 form;
        QVERIFY(ShowActive(form));
        QCOMPARE(boxes_.size(), std::size_t(1));  // the settings file could not be read
        form.Edit1->setText(Q(f.project()));
        QMetaObject::invokeMethod(
            &form, [&] { QTest::mouseClick(form.Button2, Qt::LeftButton); }, Qt::QueuedConnection);
        QTest::mouseClick(form.Start, Qt::LeftButton);
        QVERIFY(form.isVisible());
        QCOMPARE(boxes_.size(), std::size_t(2));  // the failure and the question, answered by Esc
        QVERIFY(boxes_[1].text.contains(QStringLiteral("\n\nCannot create file \"")));

        QTest::mouseClick(form.Start, Qt::LeftButton);
        QVERIFY(!form.Running());
        QVERIFY(form.isVisible());
        QCOMPARE(boxes_.size(), std::size_t(2));
        fs::remove(f.ini());
        form.close();
        QVERIFY(!form.isVisible());
    }

    // The folder field offers the folders (not the files) below what has
    // been typed; taking one fills the field and nothing else: no run, no
    // settings written before the window closes.
    void folderFieldOffersTheFoldersBelowWhatIsTyped() {
        Fixture f;
        const fs::path tree = f.root() / "collections";
        for (const char* folder : {"rizad19", "rizad20", "журналы", "Журнал 2", "other", ".rizad-hidden"})
            fs::create_directories(tree / folder);
        test::WriteBytes(tree / "rizad.hhp", "");
        test::WriteBytes(tree / "readme", "");
        const std::string settings = test::ReadBytes(f.ini());
        const std::string contents = test::ReadBytes(f.contents());
        TForm1 form;
        QVERIFY(ShowActive(form));
        form.Edit1->setFocus();
        form.Edit1->selectAll();
        QTest::keyClicks(form.Edit1, Q(tree) + QStringLiteral("/r"));
        QTRY_COMPARE(Offered(form.Edit1), QStringList({QStringLiteral("rizad19"), QStringLiteral("rizad20")}));
        QTRY_VERIFY(form.Edit1->completer()->popup()->isVisible());
        // The folders are offered in the field's font.
        const QFontInfo field(form.Edit1->font());
        const QFontInfo offered(form.Edit1->completer()->popup()->font());
        QCOMPARE(offered.family(), field.family());
        QCOMPARE(offered.pixelSize(), field.pixelSize());

        QTest::keyClick(form.Edit1, Qt::Key_Backspace);
        Type(form.Edit1, QStringLiteral("ж"));
        QTRY_COMPARE(Offered(form.Edit1), QStringList({QStringLiteral("журналы")}));
        QTRY_VERIFY(form.Edit1->completer()->popup()->isVisible());
        QCOMPARE(form.Edit1->text(), Q(tree) + QStringLiteral("/ж"));  // offered, not filled in

        QTest::keyClick(form.Edit1->completer()->popup(), Qt::Key_Down);
        QTest::keyClick(form.Edit1->completer()->popup(), Qt::Key_Return);
        QCOMPARE(form.Edit1->text(), Q(tree / "журналы"));
        QVERIFY(boxes_.empty());
        QCOMPARE(Lines(form.Memo1), QStringList());
        QCOMPARE(test::ReadBytes(f.contents()), contents);
        QCOMPARE(test::ReadBytes(f.ini()), settings);

        form.close();
        const std::u16string chosen = Q(tree / "журналы").toStdU16String();
        QCOMPARE(Bytes(test::ReadBytes(f.ini())), Bytes("\xEF\xBB\xBF" + deriveriz::EncodeUtf8(chosen) + "\r\n"));
    }

    // The completion never waits for the icon theme or for rows that are
    // not on screen: its model gives no icons and watches no folder, its
    // popup takes every row to be as high as the first.
    void folderCompletionAsksForNoIconsAndNoRowSizes() {
        Fixture f;
        // An icon theme that has a folder icon, which a provider asking the
        // theme would give.
        const fs::path theme = f.root() / "icons" / "with-folders";
        fs::create_directories(theme / "16");
        test::WriteBytes(theme / "index.theme", "[Icon Theme]\nName=with-folders\nDirectories=16\n\n[16]\nSize=16\n");
        QVERIFY(QImage(QStringLiteral(DERIVERIZ_ICON_SOURCE)).save(Q(theme / "16" / "folder.png")));
        const QStringList paths = QIcon::themeSearchPaths();
        const QString name = QIcon::themeName();
        QIcon::setThemeSearchPaths({Q(f.root() / "icons")});
        QIcon::setThemeName(QStringLiteral("with-folders"));
        struct Restore {
            QStringList paths;
            QString name;
            ~Restore() {
                QIcon::setThemeSearchPaths(paths);
                QIcon::setThemeName(name);
            }
        } restore{paths, name};
        QVERIFY(!QAbstractFileIconProvider().icon(QAbstractFileIconProvider::Folder).isNull());
        TForm1 form;
        auto* folders = qobject_cast<QFileSystemModel*>(form.Edit1->completer()->model());
        QVERIFY(folders);
        QVERIFY(folders->iconProvider());
        for (const auto type : {QAbstractFileIconProvider::Folder, QAbstractFileIconProvider::Drive,
                                QAbstractFileIconProvider::File, QAbstractFileIconProvider::Computer})
            QVERIFY(folders->iconProvider()->icon(type).isNull());
        QVERIFY(folders->iconProvider()->icon(QFileInfo(Q(f.project()))).isNull());
        QVERIFY(folders->testOption(QFileSystemModel::DontWatchForChanges));
        QVERIFY(folders->testOption(QFileSystemModel::DontUseCustomDirectoryIcons));
        auto* popup = qobject_cast<QListView*>(form.Edit1->completer()->popup());
        QVERIFY(popup);
        QVERIFY(popup->uniformItemSizes());
    }

    // Enter while folders are offered but none is chosen starts the run on
    // what was typed, as Enter in the field does.
    void enterWithNoOfferedFolderChosenStartsTheRun() {
        Fixture f;
        fs::create_directories(f.root() / "project-old");
        TForm1 form;
        form.CheckBox1->setChecked(false);
        QVERIFY(ShowActive(form));
        form.Edit1->setFocus();
        form.Edit1->selectAll();
        QTest::keyClicks(form.Edit1, Q(f.project()));
        QTRY_VERIFY(form.Edit1->completer()->popup()->isVisible());
        QVERIFY(!form.Edit1->completer()->popup()->currentIndex().isValid());
        QTest::keyClick(form.Edit1->completer()->popup(), Qt::Key_Return);
        QCOMPARE(form.Edit1->text(), Q(f.project()));
        QCOMPARE(form.StatusText->text(), QStringLiteral("Добавлено журналов: 2"));
        QVERIFY(boxes_.empty());
    }

    void droppedFolderFillsTheFolderField_data() {
        QTest::addColumn<QString>("target");      // where it is dropped
        QTest::addColumn<QStringList>("dropped"); // below the fixture's root; "remote:" for a web address
        QTest::addColumn<QString>("filled");      // below the root; null: the drop is refused
        QTest::addColumn<bool>("shift");          // dragged as a move

        const QString refused;
        const QString other = QStringLiteral("Журналы 2026");
        for (const char* target : {"window", "field", "list"}) {
            const QString on = QString::fromLatin1(target);
            QTest::addRow("folder on the %s", target) << on << QStringList{other} << other << false;
            QTest::addRow("rizad.hhp on the %s", target)
                << on << QStringList{other + QStringLiteral("/rizad.hhp")} << other << false;
            QTest::addRow("folder moved onto the %s", target) << on << QStringList{other} << other << true;
        }
        QTest::newRow("contents file") << QStringLiteral("window")
                                       << QStringList{other + QStringLiteral("/Table of Contents.hhc")} << other << false;
        QTest::newRow("folder with a trailing slash") << QStringLiteral("field") << QStringList{other + QLatin1Char('/')}
                                                      << other << false;
        QTest::newRow("two folders") << QStringLiteral("window") << QStringList{other, QStringLiteral("project")} << refused
                                     << false;
        QTest::newRow("folder and file on the field")
            << QStringLiteral("field") << QStringList{other, other + QStringLiteral("/rizad.hhp")} << refused << false;
        QTest::newRow("web address") << QStringLiteral("window")
                                     << QStringList{QStringLiteral("remote:https://deriveriz.example.org/rizad")} << refused
                                     << false;
        QTest::newRow("network address on the field")
            << QStringLiteral("field") << QStringList{QStringLiteral("remote:sftp://host/srv/collection")} << refused
            << false;
    }

    // A drop fills the field and nothing else: no run, no settings written
    // before the window closes.
    void droppedFolderFillsTheFolderField() {
        QFETCH(QString, target);
        QFETCH(QStringList, dropped);
        QFETCH(QString, filled);
        QFETCH(bool, shift);
        Fixture f;
        const fs::path other = f.root() / "Журналы 2026";
        fs::create_directories(other);
        test::WriteBytes(other / "rizad.hhp", "");
        test::WriteBytes(other / "Table of Contents.hhc", test::StandardContents(18));
        const std::string settings = test::ReadBytes(f.ini());
        TForm1 form;
        QVERIFY(ShowActive(form));
        QWidget* on = target == QLatin1String("window") ? static_cast<QWidget*>(&form)
                      : target == QLatin1String("field") ? static_cast<QWidget*>(form.Edit1)
                                                          : form.Memo1->viewport();
        QList<QUrl> urls;
        for (const QString& item : dropped) {
            urls << (item.startsWith(QLatin1String("remote:")) ? QUrl(item.mid(7)) : Local(f.root() / item.toStdString()));
        }
        const Dropped result = DragAndDrop(on, urls, shift ? Qt::ShiftModifier : Qt::NoModifier);

        const bool taken = !filled.isNull();
        QCOMPARE(result.dragTaken, taken);
        QCOMPARE(result.dropTaken, taken);
        if (taken) QVERIFY2(result.action != Qt::MoveAction, "the file manager would delete what was dropped");
        QCOMPARE(form.Edit1->text(), taken ? Q(f.root() / filled.toStdString()) : Q(f.project()));
        QCOMPARE(form.Memo1->toPlainText(), QString());
        QVERIFY(boxes_.empty());
        QCOMPARE(Bytes(test::ReadBytes(f.contents())), Bytes(test::StandardContents(18)));
        QCOMPARE(Bytes(test::ReadBytes(other / "Table of Contents.hhc")), Bytes(test::StandardContents(18)));
        QCOMPARE(test::ReadBytes(f.ini()), settings);
    }

    void dropDuringARunIsRefused() {
        Fixture f;
        const fs::path other = f.root() / "other";
        fs::create_directories(other);
        TForm1 form;
        QVERIFY(ShowActive(form));
        form.CheckBox1->setChecked(false);
        std::vector<Dropped> results;
        QMetaObject::invokeMethod(
            &form,
            [&] {
                for (QWidget* on : {static_cast<QWidget*>(&form), static_cast<QWidget*>(form.Edit1), form.Memo1->viewport()})
                    results.push_back(DragAndDrop(on, {Local(other)}));
            },
            Qt::QueuedConnection);
        QTest::mouseClick(form.Start, Qt::LeftButton);

        QCOMPARE(results.size(), std::size_t(3));
        for (const Dropped& result : results) QVERIFY(!result.dragTaken && !result.dropTaken);
        QCOMPARE(form.Edit1->text(), Q(f.project()));
        QCOMPARE(Sorted(Lines(form.Memo1)), QStringList({QStringLiteral("rizad19"), QStringLiteral("rizad20")}));
        // Once the run has ended, the same drop is taken.
        QVERIFY(DragAndDrop(form.Edit1, {Local(other)}).dropTaken);
        QCOMPARE(form.Edit1->text(), Q(other));
    }

    void memoLinesAreCountedAndAddedLikeTheRunExpects_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<long long>("count");
        QTest::addColumn<QString>("after");  // after adding "x"
        QTest::newRow("empty") << QString() << 0LL << QStringLiteral("x");
        QTest::newRow("one line") << QStringLiteral("a") << 1LL << QStringLiteral("a\nx");
        QTest::newRow("last line empty") << QStringLiteral("a\n") << 1LL << QStringLiteral("a\nx");
        QTest::newRow("empty line inside") << QStringLiteral("a\n\nb") << 3LL << QStringLiteral("a\n\nb\nx");
        QTest::newRow("two empty lines at the end") << QStringLiteral("a\n\n") << 2LL << QStringLiteral("a\n\nx");
    }

    void memoLinesAreCountedAndAddedLikeTheRunExpects() {
        QFETCH(QString, before);
        QFETCH(long long, count);
        QFETCH(QString, after);
        Fixture f;
        TForm1 form;
        form.Memo1->setPlainText(before);
        QCOMPARE(form.CountNewFolders(), count);
        // The lines that the run adds are in the list when it counts them.
        form.AddNewFolder(u"x");
        QCOMPARE(form.CountNewFolders(), count + 1);
        QCOMPARE(form.Memo1->toPlainText(), after);
        form.ClearNewFolders();
        QCOMPARE(form.CountNewFolders(), 0LL);
    }

    void button1OpensTheHomePage() {
        Fixture f;
        const fs::path opened = Opened(f);
        TForm1 form;
        QVERIFY(ShowActive(form));
        QCOMPARE(form.Button1->text(), Q(window::HostPart(window::kHomePage)));
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        QVERIFY(form.isVisible());
        QTRY_VERIFY(fs::exists(opened));
        QTRY_COMPARE(Bytes(test::ReadBytes(opened)), Bytes(deriveriz::U8(window::kHomePage) + "\n"));
    }

    // A run that adds entries while the working folder holds no template
    // page that can be read tells so once, after the run, in Russian, with
    // the warning icon, where the page was looked for and the folder to put
    // it in. A page that fails for one issue only is told with that issue's
    // name; a run that adds nothing tells nothing.
    void aMissingTemplatePageIsToldAfterTheRun_data() {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("told");
        QTest::newRow("template present") << QStringLiteral("present") << false;
        QTest::newRow("template missing") << QStringLiteral("missing") << true;
        QTest::newRow("a folder named main.htm") << QStringLiteral("folder") << true;
        QTest::newRow("one frame folder missing") << QStringLiteral("frame") << true;
        QTest::newRow("template missing, nothing new") << QStringLiteral("nothing new") << false;
        QTest::newRow("working folder removed") << QStringLiteral("gone") << true;
    }

    void aMissingTemplatePageIsToldAfterTheRun() {
        QFETCH(QString, situation);
        QFETCH(bool, told);
        Fixture f;
        const fs::path page = fs::current_path() / "main.htm";
        if (situation != QLatin1String("present") && situation != QLatin1String("frame")) fs::remove(page);
        if (situation == QLatin1String("folder")) fs::create_directory(page);
        if (situation == QLatin1String("frame")) fs::remove_all(f.page(20).parent_path());
        if (situation == QLatin1String("nothing new")) test::WriteBytes(f.contents(), test::StandardContents(20));
        // Which window each box belongs to, besides what every box records.
        std::vector<QWidget*> owners;
        const auto record = [this](QMessageBox& box) { RecordBox(box); };
        TForm1::SetBoxRunner([&](QMessageBox& box) {
            owners.push_back(box.parentWidget());
            record(box);
        });
        struct Restore {
            std::function<void(QMessageBox&)> runner;
            ~Restore() { TForm1::SetBoxRunner(runner); }
        } restore{record};
        TForm1 form;
        form.CheckBox1->setChecked(false);
        QVERIFY(ShowActive(form));
        // The working folder may go while the window is open: then there is
        // no folder to look in.
        if (situation == QLatin1String("gone")) fs::remove_all(f.work());
        QTest::keyClick(form.Start, Qt::Key_Return);

        // The entries are added either way.
        QCOMPARE(Bytes(test::ReadBytes(f.contents())), Bytes(test::StandardContents(20)));
        const bool frame = situation == QLatin1String("frame");
        QCOMPARE(fs::exists(f.page(19)), (!told || frame) && situation != QLatin1String("nothing new"));
        QCOMPARE(boxes_.size(), std::size_t(told ? 1 : 0));
        if (frame) QCOMPARE(boxes_.front().text, Q(window::PagesNotCopiedText({u"rizad20"})));
        if (told && !frame) {
            const QString folder = situation == QLatin1String("gone") ? QString() : Q(page.parent_path());
            QCOMPARE(boxes_.front().text, Q(window::TemplateMissingText(
                                              situation == QLatin1String("gone") ? u"" : Q(page).toStdU16String())));
            if (!folder.isEmpty()) QVERIFY2(boxes_.front().text.contains(QLatin1Char('\n') + folder + QLatin1Char('\n')), qPrintable(boxes_.front().text));
        }
        if (told) {
            const Box& box = boxes_.front();
            QCOMPARE(box.caption, kTitle);
            QCOMPARE(box.icon, QMessageBox::Warning);
            QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
            QVERIFY(box.formShown);
            QCOMPARE(owners.front(), &form);
            QCOMPARE(box.text.contains(Q(page)), situation != QLatin1String("gone") && !frame);
            QVERIFY2(box.text.contains(QRegularExpression(QStringLiteral("[А-Яа-я]{4}"))), qPrintable(box.text));
        }
        // The next run finds nothing new: it tells nothing more.
        QTest::keyClick(form.Start, Qt::Key_Return);
        QCOMPARE(boxes_.size(), std::size_t(told ? 1 : 0));
    }

    // Enter acts as in a dialog, wherever the focus is: in the folder field
    // and on the check box (where its access key leaves the focus) it starts
    // a run, the check box keeping its state; on a push button it presses
    // that button (Выход closes, the address button opens the address); in
    // the list it is a new line. The keypad's Enter alike. The focus stays.
    void enterActsAsInADialog_data() {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<QString>("does");  // "runs", "closes", "opens", "new line"
        QTest::addColumn<bool>("keypad");
        for (const bool keypad : {false, true}) {
            const char* key = keypad ? " (keypad)" : "";
            QTest::addRow("folder field%s", key) << QStringLiteral("Edit1") << QStringLiteral("runs") << keypad;
            QTest::addRow("check box%s", key) << QStringLiteral("CheckBox1") << QStringLiteral("runs") << keypad;
            QTest::addRow("Start%s", key) << QStringLiteral("Start") << QStringLiteral("runs") << keypad;
            QTest::addRow("Выход%s", key) << QStringLiteral("Button2") << QStringLiteral("closes") << keypad;
            QTest::addRow("address button%s", key) << QStringLiteral("Button1") << QStringLiteral("opens") << keypad;
            QTest::addRow("list%s", key) << QStringLiteral("Memo1") << QStringLiteral("new line") << keypad;
        }
    }

    void enterActsAsInADialog() {
        QFETCH(QString, focus);
        QFETCH(QString, does);
        QFETCH(bool, keypad);
        Fixture f;
        const fs::path opened = Opened(f);
        TForm1 form;
        form.CheckBox1->setChecked(false);
        QVERIFY(ShowActive(form));
        auto* widget = form.findChild<QWidget*>(focus);
        widget->setFocus();
        QCOMPARE(QApplication::focusWidget(), widget);
        if (keypad) {
            QTest::keyClick(widget, Qt::Key_Enter, Qt::KeypadModifier);
        } else {
            QTest::keyClick(widget, Qt::Key_Return);
        }
        const bool runs = does == QLatin1String("runs");
        QCOMPARE(form.StatusText->text(), runs ? QStringLiteral("Добавлено журналов: 2") : QString());
        QCOMPARE(Bytes(test::ReadBytes(f.contents())), Bytes(test::StandardContents(runs ? 20 : 18)));
        QCOMPARE(form.isVisible(), does != QLatin1String("closes"));
        if (does == QLatin1String("opens")) {
            QTRY_COMPARE(Bytes(test::ReadBytes(opened)), Bytes(deriveriz::U8(window::kHomePage) + "\n"));
        } else {
            QTest::qWait(50);
            QVERIFY(!fs::exists(opened));
        }
        if (runs) {
            QCOMPARE(Sorted(Lines(form.Memo1)), QStringList({QStringLiteral("rizad19"), QStringLiteral("rizad20")}));
        } else {
            QCOMPARE(form.Memo1->toPlainText(), does == QLatin1String("new line") ? QStringLiteral("\n") : QString());
        }
        QVERIFY(!form.CheckBox1->isChecked());
        if (form.isVisible()) QCOMPARE(QApplication::focusWidget(), widget);
        QVERIFY(boxes_.empty());
    }

    // Only Enter starts a run from where the focus leaves keys to the
    // window: other keys on the check box and on a push button, and Enter
    // held with Shift or Ctrl, start nothing.
    void otherKeysStartNothing_data() {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        for (const char* focus : {"CheckBox1", "Button1"}) {
            QTest::addRow("%s: a letter", focus) << QString::fromLatin1(focus) << int(Qt::Key_X) << int(Qt::NoModifier);
            QTest::addRow("%s: Esc", focus) << QString::fromLatin1(focus) << int(Qt::Key_Escape) << int(Qt::NoModifier);
            QTest::addRow("%s: F5", focus) << QString::fromLatin1(focus) << int(Qt::Key_F5) << int(Qt::NoModifier);
        }
        QTest::addRow("CheckBox1: Shift+Enter") << QStringLiteral("CheckBox1") << int(Qt::Key_Return) << int(Qt::ShiftModifier);
        QTest::addRow("CheckBox1: Ctrl+Enter") << QStringLiteral("CheckBox1") << int(Qt::Key_Return) << int(Qt::ControlModifier);
    }

    void otherKeysStartNothing() {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        Fixture f;
        const fs::path opened = Opened(f);
        TForm1 form;
        form.CheckBox1->setChecked(false);
        QVERIFY(ShowActive(form));
        auto* widget = form.findChild<QWidget*>(focus);
        widget->setFocus();
        QTest::keyClick(widget, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(form.StatusText->text(), QString());
        QCOMPARE(Lines(form.Memo1), QStringList());
        QCOMPARE(Bytes(test::ReadBytes(f.contents())), Bytes(test::StandardContents(18)));
        QVERIFY(form.isVisible());
        QVERIFY(boxes_.empty());
    }

    // Enter in the folder field runs the update, as Start does, and the
    // focus stays in the field.
    void enterInTheFolderFieldStartsTheRun() {
        Fixture f;
        TForm1 form;
        form.CheckBox1->setChecked(false);
        QVERIFY(ShowActive(form));
        form.Edit1->setFocus();
        QTest::keyClick(form.Edit1, Qt::Key_Return);
        QVERIFY(boxes_.empty());
        QCOMPARE(Sorted(Lines(form.Memo1)), QStringList({QStringLiteral("rizad19"), QStringLiteral("rizad20")}));
        QCOMPARE(Bytes(test::ReadBytes(f.contents())), Bytes(test::StandardContents(20)));
        QCOMPARE(form.StatusText->text(), QStringLiteral("Добавлено журналов: 2"));
        QCOMPARE(QApplication::focusWidget(), form.Edit1);
        // The keypad's Enter alike.
        form.Memo1->setPlainText(QStringLiteral("left from before"));
        QTest::keyClick(form.Edit1, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(Lines(form.Memo1), QStringList());
        QCOMPARE(form.StatusText->text(), QStringLiteral("Новых журналов нет"));
    }

    // After every run the status text says what it did, and screen readers
    // read it as the status bar's name: a run that adds, one that adds
    // nothing (twice), one that fails. And they are told it as a
    // notification that shows, named by the status, once a run, the
    // focus staying on Start. The list keeps what the run put in it, also
    // when the save failed. (That screen readers hear every change, the
    // same text again included, atspi_form1.py shows on the desktop's
    // accessibility bus, and that Orca says it, orca_form1.py: the
    // offscreen platform has no bus.)
    void everyRunIsToldInTheStatusText() {
        Fixture f;
        TForm1 form;
        form.CheckBox1->setChecked(false);
        QVERIFY(ShowActive(form));
        QAccessibleInterface* status = QAccessible::queryAccessibleInterface(form.StatusText);
        QCOMPARE(status->role(), QAccessible::StatusBar);
        QAccessibleInterface* notice = QAccessible::queryAccessibleInterface(form.StatusNotice);
        QCOMPARE(notice->role(), QAccessible::Notification);
        QCOMPARE(notice->parent()->object(), form.StatusText);

        // The notifications shown, by their names when they showed (a
        // widget that shows tells screen readers that it does; the offscreen
        // platform has no bus to watch that on).
        QStringList shown;
        ShowWatch watch([&] { shown << notice->text(QAccessible::Name); });
        form.StatusNotice->installEventFilter(&watch);

        const QString added = QStringLiteral("Добавлено журналов: 2");
        const QString none = QStringLiteral("Новых журналов нет");
        QTest::keyClick(form.Start, Qt::Key_Return);
        QCOMPARE(form.StatusText->text(), added);
        QCOMPARE(status->text(QAccessible::Name), added);
        QTest::keyClick(form.Start, Qt::Key_Return);
        QCOMPARE(form.StatusText->text(), none);
        QCOMPARE(status->text(QAccessible::Name), none);
        QTest::keyClick(form.Start, Qt::Key_Return);
        QCOMPARE(shown, QStringList({added, none, none}));
        QCOMPARE(QApplication::focusWidget(), form.Start);
        QVERIFY(boxes_.empty());

        test::MakeIssueFolder(f.project(), 21);
        ReadOnlyFile readOnly(f.contents());
        if (!readOnly.Holds()) QSKIP("this file system cannot refuse root a write");
        QTest::keyClick(form.Start, Qt::Key_Return);
        const QString failed = QStringLiteral("Оглавление не изменено: файл или папку нельзя изменять");
        QCOMPARE(form.StatusText->text(), failed);
        QCOMPARE(status->text(QAccessible::Name), failed);
        QCOMPARE(shown, QStringList({added, none, none, failed}));
        QCOMPARE(Lines(form.Memo1), QStringList({QStringLiteral("rizad21")}));
        QCOMPARE(boxes_.size(), std::size_t(1));
        QCOMPARE(boxes_.front().icon, QMessageBox::Critical);
        // In its place, the described controls untouched.
        const window::Bounds& b = window::kStatusText.bounds;
        QCOMPARE(form.StatusText->geometry(), QRect(b.left, b.top, b.width, b.height));
        QVERIFY(form.StatusText->wordWrap());
    }

    // Entries of the contents whose page is gone: the run files the new
    // issues as before, the status says the outcome and then the count, and
    // screen readers are told it as every status; every run shows one box
    // (warning icon) that names what to do with each.
    void entriesThatLeadToNoPageAreToldAfterEveryRun() {
        Fixture f;
        fs::remove_all(f.project() / "rizad5");
        fs::remove(f.project() / "rizad7" / "rizad7" / "index.htm");
        TForm1 form;
        form.CheckBox1->setChecked(false);
        QVERIFY(ShowActive(form));
        QAccessibleInterface* status = QAccessible::queryAccessibleInterface(form.StatusText);
        QAccessibleInterface* notice = QAccessible::queryAccessibleInterface(form.StatusNotice);
        QStringList shown;
        ShowWatch watch([&] { shown << notice->text(QAccessible::Name); });
        form.StatusNotice->installEventFilter(&watch);

        deriveriz::DeadEntries dead;
        dead.Add({u"5", u"rizad5\\rizad5\\index.htm"});
        dead.Add({u"7", u"rizad7\\rizad7\\index.htm"});
        const QString added = QStringLiteral("Добавлено журналов: 2. Записей без страницы: 2");
        const QString none = QStringLiteral("Новых журналов нет. Записей без страницы: 2");
        QTest::keyClick(form.Start, Qt::Key_Return);
        QCOMPARE(Bytes(test::ReadBytes(f.contents())), Bytes(test::StandardContents(20)));
        QCOMPARE(form.StatusText->text(), added);
        QCOMPARE(status->text(QAccessible::Name), added);
        QCOMPARE(boxes_.size(), std::size_t(1));
        QCOMPARE(boxes_.front().text, Q(window::DeadEntriesText(dead)));
        QCOMPARE(boxes_.front().icon, QMessageBox::Warning);
        QVERIFY2(boxes_.front().text.contains(QStringLiteral(
                     "Верните страницу rizad5\\rizad5\\index.htm или уберите запись «5» из оглавления")),
                 qPrintable(boxes_.front().text));
        QTest::keyClick(form.Start, Qt::Key_Return);
        QCOMPARE(form.StatusText->text(), none);
        QCOMPARE(boxes_.size(), std::size_t(2));
        QCOMPARE(shown, QStringList({added, none}));
        QCOMPARE(QApplication::focusWidget(), form.Start);
    }

    // The status tells of the folder that the field held when Start was
    // pressed: once the field is edited (typed into, a folder dropped), it
    // is emptied, and the next run tells again.
    void theStatusGoesWhenTheFolderFieldIsEdited_data() {
        QTest::addColumn<QString>("edit");
        for (const char* edit : {"typed", "erased", "dropped"}) QTest::newRow(edit) << QString::fromLatin1(edit);
    }

    void theStatusGoesWhenTheFolderFieldIsEdited() {
        QFETCH(QString, edit);
        Fixture f;
        TForm1 form;
        form.CheckBox1->setChecked(false);
        QVERIFY(ShowActive(form));
        QTest::keyClick(form.Start, Qt::Key_Return);
        QCOMPARE(form.StatusText->text(), QStringLiteral("Добавлено журналов: 2"));
        form.Edit1->setFocus();
        form.Edit1->end(false);
        if (edit == QLatin1String("typed")) {
            QTest::keyClicks(form.Edit1, QStringLiteral("2"));
        } else if (edit == QLatin1String("erased")) {
            QTest::keyClick(form.Edit1, Qt::Key_Backspace);
        } else {
            fs::create_directories(f.root() / "other");
            QVERIFY(DragAndDrop(&form, {Local(f.root() / "other")}).dropTaken);
        }
        QVERIFY(form.Edit1->text() != Q(f.project()));
        QCOMPARE(form.StatusText->text(), QString());
        // Nor does a screen reader find the old status anywhere: the
        // status bar and its notification are nameless, the notice hidden.
        QCOMPARE(QAccessible::queryAccessibleInterface(form.StatusText)->text(QAccessible::Name), QString());
        QCOMPARE(QAccessible::queryAccessibleInterface(form.StatusNotice)->text(QAccessible::Name), QString());
        QVERIFY(form.StatusNotice->isHidden());
        // Back to the project: the next run tells again.
        form.Edit1->setText(Q(f.project()));
        QTest::keyClick(form.Start, Qt::Key_Return);
        QCOMPARE(form.StatusText->text(), QStringLiteral("Новых журналов нет"));
    }

    // Each failure's box says first, in Russian, what happened and what to
    // do about it, then its message as it stands.
    void failureBoxesSayWhatToDo_data() {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<int>("cause");
        using C = deriveriz::Cause;
        QTest::newRow("folder missing") << QStringLiteral("folder missing") << int(C::FolderMissing);
        QTest::newRow("no contents file") << QStringLiteral("no contents file") << int(C::FileMissing);
        QTest::newRow("read-only contents file") << QStringLiteral("read-only") << int(C::ReadOnly);
        QTest::newRow("empty field") << QStringLiteral("empty field") << int(C::NoFolderGiven);
        QTest::newRow("no closing </UL>") << QStringLiteral("no closing tag") << int(C::NoClosingList);
    }

    void failureBoxesSayWhatToDo() {
        QFETCH(QString, situation);
        QFETCH(int, cause);
        Fixture f;
        const QString contents = Q(f.contents());
        QString folder = Q(f.project());
        QString message;
        std::optional<ReadOnlyFile> readOnly;
        if (situation == QLatin1String("folder missing")) {
            folder = Q(f.root() / "nowhere");
            message = QStringLiteral("Cannot open file \"%1/Table of Contents.hhc\". %2").arg(folder, SystemText(ENOENT));
        } else if (situation == QLatin1String("no contents file")) {
            fs::remove(f.contents());
            message = QStringLiteral("Cannot open file \"%1\". %2").arg(contents, SystemText(ENOENT));
        } else if (situation == QLatin1String("read-only")) {
            readOnly.emplace(f.contents());
            if (!readOnly->Holds()) QSKIP("this file system cannot refuse root a write");
            message = QStringLiteral("Cannot create file \"%1\". %2").arg(contents, SystemText(readOnly->Errno()));
        } else if (situation == QLatin1String("empty field")) {
            folder.clear();
            message = QStringLiteral("No project folder given");
        } else {
            test::WriteBytes(f.contents(), "<UL>\r\n\t\t\t<param name=\"Name\" value=\"1\">\r\n");
            message = QStringLiteral("List index out of bounds (-1)");
        }
        TForm1 form;
        form.CheckBox1->setChecked(false);
        QVERIFY(ShowActive(form));
        form.Edit1->setText(folder);
        QTest::keyClick(form.Start, Qt::Key_Return);

        QCOMPARE(boxes_.size(), std::size_t(1));
        const Box& box = boxes_.front();
        QCOMPARE(box.icon, QMessageBox::Critical);
        const auto why = static_cast<deriveriz::Cause>(cause);
        const QString remedy = Q(window::RemedyText(why, window::Desktop::Linux));
        QVERIFY(!remedy.isEmpty());
        QCOMPARE(box.text, QStringLiteral("Оглавление не изменено. ") + remedy + QStringLiteral("\n\n") +
                               Q(window::FailureText(message.toStdU16String())));
        QCOMPARE(form.StatusText->text(), Q(window::StatusAfterFailure(why)));
    }

    // The project file or the home page that the desktop could not open is
    // told in Russian with the warning icon, with the reason; the run itself
    // went through. The project file's box (which says what to install) comes
    // once a window: the next run that cannot open it says so in the status
    // alone.
    void aFailedOpenIsTold_data() {
        QTest::addColumn<bool>("opener");  // else there is no xdg-open at all
        QTest::newRow("no xdg-open") << false;
        QTest::newRow("xdg-open fails") << true;
    }

    void aFailedOpenIsTold() {
        QFETCH(bool, opener);
        Fixture f;
        test::TempDir bin;
        if (opener) {
            test::WriteBytes(bin.path() / "xdg-open", "#!/bin/sh\necho 'no application for this type' >&2\nexit 3\n");
            fs::permissions(bin.path() / "xdg-open", fs::perms::owner_all);
        }
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QByteArray::fromStdString(bin.path().string()));
        struct Restore {
            QByteArray path;
            ~Restore() { qputenv("PATH", path); }
        } restore{path};
        TForm1 form;
        QVERIFY(ShowActive(form));
        QVERIFY(form.CheckBox1->isChecked());
        QTest::keyClick(form.Start, Qt::Key_Return);
        QCOMPARE(form.StatusText->text(), QStringLiteral("Добавлено журналов: 2; rizad.hhp не открыт"));
        QCOMPARE(Bytes(test::ReadBytes(f.contents())), Bytes(test::StandardContents(20)));
        QCOMPARE(boxes_.size(), std::size_t(1));
        QVERIFY2(boxes_.front().text.contains(Q(window::ProjectOpenerHint(window::Desktop::Linux))),
                 qPrintable(boxes_.front().text));
        QTest::keyClick(form.Start, Qt::Key_Return);
        QCOMPARE(form.StatusText->text(), QStringLiteral("Новых журналов нет; rizad.hhp не открыт"));
        QCOMPARE(boxes_.size(), std::size_t(1));

        QTest::mouseClick(form.Button1, Qt::LeftButton);
        QCOMPARE(boxes_.size(), std::size_t(2));
        const QString what[] = {QStringLiteral("rizad.hhp"), Q(window::kHomePage)};
        for (std::size_t i = 0; i < 2; ++i) {
            const Box& box = boxes_[i];
            QCOMPARE(box.icon, QMessageBox::Warning);
            QCOMPARE(box.caption, kTitle);
            // The reason in Russian, as xdg-open's outcome means it: not the
            // English words of the command line.
            const QString told = QStringLiteral("Не удалось открыть «%1»: %2.").arg(what[i],
                opener ? QStringLiteral("в системе нет программы, которая открывает файлы этого типа")
                       : QStringLiteral("не найдена программа xdg-open, с помощью которой система открывает файлы (её даёт "
                                        "пакет xdg-utils)"));
            QVERIFY2(box.text.startsWith(told), qPrintable(box.text));
            QVERIFY2(!box.text.contains(QStringLiteral("xdg-open was not found")) &&
                         !box.text.contains(QStringLiteral("ended with status")),
                     qPrintable(box.text));
        }
    }

    // A path pasted into the folder field goes in as the folder it stands
    // for; other text as it is. By the keys and by the field's menu alike.
    void pastedFoldersAreTaken_data() {
        QTest::addColumn<QString>("pasted");  // {root}: the fixture's root
        QTest::addColumn<QString>("taken");   // {home}: the home folder
        QTest::newRow("home folder") << QStringLiteral("~") << QStringLiteral("{home}");
        QTest::newRow("below the home folder") << QStringLiteral("~/Журналы/project") << QStringLiteral("{home}/Журналы/project");
        QTest::newRow("copied with its line break") << QStringLiteral("  ~/project\n") << QStringLiteral("{home}/project");
        QTest::newRow("file address of a folder") << QStringLiteral("file://{root}/with%20space/")
                                                  << QStringLiteral("{root}/with space");
        QTest::newRow("file address of a file") << QStringLiteral("file://{root}/with%20space/rizad.hhp")
                                                << QStringLiteral("{root}/with space");
        QTest::newRow("file address, Cyrillic") << QStringLiteral("file://{root}/%D0%96%D1%83%D1%80")
                                                << QStringLiteral("{root}/Жур");
        QTest::newRow("file address of a folder not there") << QStringLiteral("file://{root}/gone")
                                                            << QStringLiteral("{root}/gone");
        QTest::newRow("FILE address in capitals") << QStringLiteral("FILE://{root}/with%20space/")
                                                  << QStringLiteral("{root}/with space");
        QTest::newRow("File address") << QStringLiteral("File://{root}/with%20space/rizad.hhp")
                                      << QStringLiteral("{root}/with space");
        QTest::newRow("plain path") << QStringLiteral("/srv/p") << QStringLiteral("/srv/p");
        QTest::newRow("another user's home") << QStringLiteral("~ed/p") << QStringLiteral("~ed/p");
        QTest::newRow("tilde inside") << QStringLiteral("/srv/~/p") << QStringLiteral("/srv/~/p");
        QTest::newRow("web address") << QStringLiteral("https://example.org/p") << QStringLiteral("https://example.org/p");
    }

    void pastedFoldersAreTaken() {
        QFETCH(QString, pasted);
        QFETCH(QString, taken);
        Fixture f;
        fs::create_directories(f.root() / "with space");
        fs::create_directories(f.root() / "Жур");
        test::WriteBytes(f.root() / "with space" / "rizad.hhp", "");
        const QString root = Q(f.root());
        pasted.replace(QLatin1String("{root}"), root);
        taken.replace(QLatin1String("{root}"), root).replace(QLatin1String("{home}"), QDir::homePath());
        const std::string settings = test::ReadBytes(f.ini());
        TForm1 form;
        QVERIFY(ShowActive(form));
        QGuiApplication::clipboard()->setText(pasted);

        form.Edit1->setFocus();
        form.Edit1->selectAll();
        QTest::keyClick(form.Edit1, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(form.Edit1->text(), taken);

        form.Edit1->setText(QStringLiteral("x"));
        form.Edit1->selectAll();
        WithContextMenu(form.Edit1, [](QMenu* menu) {
            QAction* paste = MenuAction(menu, "&Paste");
            QVERIFY(paste);
            paste->trigger();
        });
        QCOMPARE(form.Edit1->text(), taken);
        // Pasting starts nothing.
        QVERIFY(boxes_.empty());
        QCOMPARE(Lines(form.Memo1), QStringList());
        QCOMPARE(test::ReadBytes(f.ini()), settings);
    }

    // A middle click pastes the selection, where the desktop has one (X11),
    // never the clipboard: a selected "~/..." goes in as its folder, other
    // selected text as it is. Run on the xcb platform under Xvfb
    // (window.form1.xcb), where a selection exists; skipped elsewhere.
    void middleClickPastesTheSelection() {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (!clipboard->supportsSelection()) {
            if (qEnvironmentVariableIsSet("DERIVERIZ_NEED_SELECTION")) QFAIL("this display has no selection");
            QSKIP("no selection on this platform");
        }
        Fixture f;
        TForm1 form;
        QVERIFY(ShowActive(form));
        clipboard->setText(QStringLiteral("/from/the/clipboard"), QClipboard::Clipboard);
        const struct {
            QString selected;
            QString taken;
        } cases[] = {
            {QStringLiteral("~/Журналы"), QDir::homePath() + QStringLiteral("/Журналы")},
            {QStringLiteral("/srv/selected"), QStringLiteral("/srv/selected")},
        };
        for (const auto& c : cases) {
            clipboard->setText(c.selected, QClipboard::Selection);
            QTRY_COMPARE(clipboard->text(QClipboard::Selection), c.selected);
            form.Edit1->clear();
            QTest::mouseClick(form.Edit1, Qt::MiddleButton, Qt::NoModifier, QPoint(5, form.Edit1->height() / 2));
            QCOMPARE(form.Edit1->text(), c.taken);
        }
        QVERIFY(boxes_.empty());
        QCOMPARE(Lines(form.Memo1), QStringList());
    }

    // What is typed stays exactly as typed.
    // A typed "~/..." that names no folder as typed is the home folder's,
    // as file dialogs take it: the run updates the project there, and the
    // field keeps (and the settings file remembers) the text as typed. A
    // folder "~" in the working folder is taken as typed when the text
    // names a folder there; a file of that name there names none.
    void aTypedTildeIsTheHomeFolder_data() {
        QTest::addColumn<QString>("here");  // what the working folder holds as "~/project"
        QTest::newRow("home folder") << QString();
        QTest::newRow("a folder named ~ in the working folder") << QStringLiteral("folder");
        QTest::newRow("a file ~/project in the working folder") << QStringLiteral("file");
    }

    void aTypedTildeIsTheHomeFolder() {
        QFETCH(QString, here);
        Fixture f;
        const QByteArray home = qgetenv("HOME");
        qputenv("HOME", QByteArray::fromStdString(f.root().string()));
        struct Restore {
            QByteArray home;
            ~Restore() { qputenv("HOME", home); }
        } restore{home};
        if (here == QStringLiteral("folder")) {
            fs::create_directories(f.work() / "~" / "project");
            test::WriteBytes(f.work() / "~" / "project" / "Table of Contents.hhc", test::StandardContents(20));
            for (int n = 1; n <= 20; ++n) test::MakeIssueFolder(f.work() / "~" / "project", n);
        } else if (here == QStringLiteral("file")) {
            fs::create_directories(f.work() / "~");
            test::WriteBytes(f.work() / "~" / "project", "not a folder");
        }
        const bool asTyped = here == QStringLiteral("folder");
        TForm1 form;
        form.CheckBox1->setChecked(false);
        QVERIFY(ShowActive(form));
        form.Edit1->setFocus();
        form.Edit1->selectAll();
        QTest::keyClicks(form.Edit1, QStringLiteral("~/project"));
        QTest::keyClick(form.Edit1, Qt::Key_Return);
        QVERIFY(boxes_.empty());
        QCOMPARE(form.Edit1->text(), QStringLiteral("~/project"));
        QCOMPARE(form.StatusText->text(),
                 asTyped ? QStringLiteral("Новых журналов нет") : QStringLiteral("Добавлено журналов: 2"));
        QCOMPARE(Bytes(test::ReadBytes(f.contents())), Bytes(test::StandardContents(asTyped ? 18 : 20)));
        form.close();
        QCOMPARE(Bytes(test::ReadBytes(f.ini())), QByteArray("~/project\r\n"));
    }

    void typedTextStaysAsTyped() {
        Fixture f;
        TForm1 form;
        QVERIFY(ShowActive(form));
        form.Edit1->setFocus();
        form.Edit1->selectAll();
        QTest::keyClicks(form.Edit1, QStringLiteral("~/p"));
        QCOMPARE(form.Edit1->text(), QStringLiteral("~/p"));
        form.Edit1->selectAll();
        QTest::keyClicks(form.Edit1, QStringLiteral("file:///srv/a%20b"));
        QCOMPARE(form.Edit1->text(), QStringLiteral("file:///srv/a%20b"));
    }

    // Qt's own texts are in the session's language. window.form1.ru runs
    // this under LANG=ru_RU.UTF-8: the field's context menu and the boxes'
    // buttons are Russian there, English in an English or C session.
    void qtTextsAreInTheSessionsLanguage() {
        const QLocale::Language language = QLocale().language();
        const bool installed = deriveriz::InstallQtTranslations(*qApp);
        const bool russian = language == QLocale::Russian;
        if (!russian && language != QLocale::English && language != QLocale::C)
            QSKIP("a session neither Russian nor English");
        if (russian) QVERIFY2(installed, "no Russian translation of Qt (Debian: qt6-translations-l10n)");
        Fixture f;
        TForm1 form;
        QVERIFY(ShowActive(form));
        QStringList texts;
        WithContextMenu(form.Edit1, [&](QMenu* menu) {
            // In the order the menu holds them.
            for (QAction* action : menu->actions())
                if (!action->isSeparator()) texts << action->text().section(QLatin1Char('\t'), 0, 0);
        });
        QMessageBox box(QMessageBox::Question, QString(), QString(), QMessageBox::Yes | QMessageBox::No);
        texts << box.button(QMessageBox::Yes)->text() << box.button(QMessageBox::No)->text();
        const QStringList expected = russian ? QStringList{QStringLiteral("&Отменить действие"), QStringLiteral("&Повторить действие"),
                                                           QStringLiteral("&Вырезать"), QStringLiteral("&Копировать"),
                                                           QStringLiteral("В&ставить"), QStringLiteral("Удалить"),
                                                           QStringLiteral("Выделить всё"), QStringLiteral("&Да"),
                                                           QStringLiteral("&Нет")}
                                             : QStringList{QStringLiteral("&Undo"), QStringLiteral("&Redo"), QStringLiteral("Cu&t"),
                                                           QStringLiteral("&Copy"), QStringLiteral("&Paste"), QStringLiteral("Delete"),
                                                           QStringLiteral("Select All"), QStringLiteral("&Yes"),
                                                           QStringLiteral("&No")};
        QCOMPARE(texts, expected);
    }

    // Alt with a caption's underlined letter: the labels' keys move the
    // focus to the fields they name, the check box's toggles it, the
    // buttons' press them.
    void accessKeysMoveTheFocus() {
        Fixture f;
        TForm1 form;
        QVERIFY(ShowActive(form));
        QCOMPARE(QApplication::focusWidget(), form.Start);
        const auto alt = [](char16_t letter) {
            QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(), Qt::Key(QChar(letter).toUpper().unicode()),
                                QString(QChar(letter)), Qt::AltModifier);
        };
        alt(u'п');
        QCOMPARE(QApplication::focusWidget(), form.Edit1);
        alt(u'н');
        QCOMPARE(QApplication::focusWidget(), form.Memo1);
        QCOMPARE(form.Memo1->toPlainText(), QString());
        alt(u'к');
        QCOMPARE(QApplication::focusWidget(), form.CheckBox1);
        QTRY_VERIFY(!form.CheckBox1->isChecked());
        alt(u'п');
        QCOMPARE(QApplication::focusWidget(), form.Edit1);
        QCOMPARE(form.Edit1->text(), Q(f.project()));  // the key typed nothing
        alt(u'с');
        QTRY_COMPARE(form.StatusText->text(), QStringLiteral("Добавлено журналов: 2"));
        QCOMPARE(Bytes(test::ReadBytes(f.contents())), Bytes(test::StandardContents(20)));
        alt(u'в');
        QTRY_VERIFY(!form.isVisible());
        QVERIFY(boxes_.empty());
    }

    // The list shows that it has the focus by its frame, as the folder
    // field does.
    void theListShowsItsFocusByItsFrame() {
        Fixture f;
        TForm1 form;
        QVERIFY(ShowActive(form));
        for (QWidget* field : {static_cast<QWidget*>(form.Memo1), static_cast<QWidget*>(form.Edit1)}) {
            form.Start->setFocus();
            const QImage without = field->grab().toImage();
            field->setFocus();
            QVERIFY(field->hasFocus());
            const QImage with = field->grab().toImage();
            QCOMPARE(with.size(), without.size());
            int changed = 0;
            for (int x = 0; x < with.width(); ++x)
                for (int y : {0, with.height() - 1}) changed += with.pixel(x, y) != without.pixel(x, y);
            QVERIFY2(changed > with.width(), qPrintable(field->objectName()));
        }
    }

    // A settings file that cannot be written at close: one box, in Russian
    // after the failure's message, asks whether to close without
    // remembering the folder, No (which loses nothing) being the default.
    // Yes closes, leaving what stands where the file goes as it was; No (or
    // Esc) keeps the window open and asks again at the next close.
    void aSettingsFileThatCannotBeWrittenStillLetsTheWindowClose() {
        Fixture f(false);
        fs::create_directory(f.ini());
        TForm1 form;
        QVERIFY(ShowActive(form));
        QCOMPARE(boxes_.size(), std::size_t(1));  // it could not be read either
        form.Edit1->setText(QStringLiteral("/srv/p"));
        const QString failure = QStringLiteral("Cannot create file \"%1\". %2").arg(Q(f.ini()), SystemText(EISDIR));
        const QString question = Q(window::CloseWithoutSavingQuestion({failure.toStdU16String(), deriveriz::Cause::Other}));
        QVERIFY(question.startsWith(QStringLiteral("Папка с проектом не запомнена")));
        QVERIFY(question.endsWith(QStringLiteral("Закрыть программу, не запоминая папку? (Нет — окно останется открытым.)"
                                                 "\n\n") + failure + QLatin1Char('.')));
        for (const auto answer : {QMessageBox::No, QMessageBox::NoButton, QMessageBox::Yes}) {
            answer_ = answer;
            const std::size_t before = boxes_.size();
            QTest::mouseClick(form.Button2, Qt::LeftButton);
            QCOMPARE(boxes_.size(), before + 1);
            QCOMPARE(boxes_.back().icon, QMessageBox::Warning);
            QCOMPARE(boxes_.back().text, question);
            QCOMPARE(boxes_.back().buttons, QMessageBox::Yes | QMessageBox::No);
            QCOMPARE(boxes_.back().defaultButton, QMessageBox::No);
            QCOMPARE(form.isVisible(), answer != QMessageBox::Yes);
        }
        QVERIFY(fs::is_directory(f.ini()));
    }

    // The folder field to screen readers: the field Qt makes of a line
    // edit (its role, name, text, caret, selection, states and editing),
    // with one attribute run over its whole text at every offset, so that a
    // reader that joins the runs says the folder to its last character.
    void theFolderFieldAnswersScreenReadersAsAField() {
        Fixture f;
        TForm1 form;
        QVERIFY(ShowActive(form));
        QAccessibleInterface* field = QAccessible::queryAccessibleInterface(form.Edit1);
        QVERIFY(field);
        QCOMPARE(field->role(), QAccessible::EditableText);
        QCOMPARE(field->text(QAccessible::Name), QStringLiteral("Папка с проектом"));
        const QString folder = Q(f.project());
        const int n = static_cast<int>(folder.size());
        QCOMPARE(field->text(QAccessible::Value), folder);
        QAccessibleTextInterface* text = field->textInterface();
        QAccessibleEditableTextInterface* editable = field->editableTextInterface();
        QVERIFY(text && editable);
        QCOMPARE(text->characterCount(), n);
        QCOMPARE(text->text(0, n), folder);
        QCOMPARE(text->text(2, 5), folder.mid(2, 3));
        QCOMPARE(text->text(5, 2), QString());
        for (int offset = 0; offset <= n; ++offset) {
            int first = -1;
            int end = -1;
            text->attributes(offset, &first, &end);
            QCOMPARE(std::pair(first, end), std::pair(0, n));
        }

        // The caret and the selection, read and set.
        text->setCursorPosition(3);
        QCOMPARE(form.Edit1->cursorPosition(), 3);
        QCOMPARE(text->cursorPosition(), 3);
        int first = -1;
        int end = -1;
        const auto selected = [&](int index) {
            text->selection(index, &first, &end);
            return std::pair(first, end);
        };
        QCOMPARE(text->selectionCount(), 0);
        QCOMPARE(selected(0), std::pair(0, 0));
        text->addSelection(1, 4);
        QCOMPARE(form.Edit1->selectedText(), folder.mid(1, 3));
        QCOMPARE(text->selectionCount(), 1);
        QCOMPARE(selected(0), std::pair(1, 4));
        QCOMPARE(selected(1), std::pair(0, 0));  // a line edit has one selection
        text->setSelection(1, 0, 2);
        QCOMPARE(selected(0), std::pair(1, 4));
        text->setSelection(0, 2, 6);
        QCOMPARE(selected(0), std::pair(2, 6));
        text->removeSelection(1);
        QCOMPARE(text->selectionCount(), 1);
        text->removeSelection(0);
        QCOMPARE(text->selectionCount(), 0);
        QVERIFY(!form.Edit1->hasSelectedText());
        text->scrollToSubstring(2, 5);
        QCOMPARE(form.Edit1->cursorPosition(), 2);

        // Where the characters are drawn: the one after the caret where the
        // caret is, each to the right of the one before.
        text->setCursorPosition(3);
        const QRect caret = form.Edit1->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        const QRect at3 = text->characterRect(3);
        QCOMPARE(at3.topLeft(), form.Edit1->mapToGlobal(caret.topLeft()));
        QVERIFY(at3.width() > 0 && at3.height() > 0);
        QVERIFY(text->characterRect(0).width() > 0);
        QVERIFY(text->characterRect(4).x() > at3.x());
        QVERIFY(text->characterRect(n).isEmpty());
        QVERIFY(text->characterRect(-1).isEmpty());
        QCOMPARE(text->offsetAtPoint(at3.topLeft() + QPoint(1, at3.height() / 2)), 3);

        // Editable, but read-only while a run holds the field; edited
        // through the interface only then.
        QVERIFY(field->state().editable);
        QVERIFY(!field->state().readOnly);
        QVERIFY(field->state().selectableText);
        form.Edit1->setReadOnly(true);
        QVERIFY(field->state().readOnly);
        QVERIFY(!field->state().editable);
        editable->insertText(0, QStringLiteral("x"));
        field->setText(QAccessible::Value, QStringLiteral("/elsewhere"));
        QCOMPARE(form.Edit1->text(), folder);
        form.Edit1->setReadOnly(false);
        editable->insertText(n, QStringLiteral("/x"));
        QCOMPARE(form.Edit1->text(), folder + QStringLiteral("/x"));
        editable->deleteText(n, n + 2);
        QCOMPARE(form.Edit1->text(), folder);
        editable->replaceText(4, 2, QStringLiteral("y"));  // backwards: nothing
        QCOMPARE(form.Edit1->text(), folder);
        editable->replaceText(0, 4, QStringLiteral("/srv"));
        QCOMPARE(form.Edit1->text(), QStringLiteral("/srv") + folder.mid(4));
        field->setText(QAccessible::Value, folder);
        QCOMPARE(form.Edit1->text(), folder);
        QCOMPARE(field->text(QAccessible::Name), QStringLiteral("Папка с проектом"));
    }

    // Every button of every box has its access key, captioned as in the
    // Windows window: in the box as it is shown, Alt and the key's letter
    // press the button. At close, Alt+Д closes the window unremembered and
    // Alt+Н keeps it open; a failure's box closes by Alt+О.
    void boxButtonsArePressedByTheirAccessKeys_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("closes");
        QTest::newRow("Alt+Д") << 0x0414 << true;
        QTest::newRow("Alt+Н") << 0x041D << false;
    }

    void boxButtonsArePressedByTheirAccessKeys() {
        QFETCH(int, key);
        QFETCH(bool, closes);
        Fixture f;
        TForm1 form;
        QVERIFY(ShowActive(form));
        QStringList pressed;
        TForm1::SetBoxRunner([&](QMessageBox& box) {
            // Shown as the window shows it (modal, active), the key given
            // once it has the keyboard; a box that never gets it is closed.
            const int letter = box.standardButtons() & QMessageBox::Ok ? 0x041E : key;
            QTimer poll;
            QElapsedTimer waited;
            waited.start();
            QObject::connect(&poll, &QTimer::timeout, &box, [&] {
                if (QApplication::activeWindow() == &box) {
                    poll.stop();
                    // As a Russian keyboard gives it (QTest's key clicks know
                    // Latin-1 only). The button clicks a moment later, as it
                    // shows itself pressed; not pressed, the box is closed
                    // as Esc closes it.
                    QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(), static_cast<Qt::Key>(letter),
                                        QString(QChar(letter)), Qt::AltModifier);
                    QTimer::singleShot(2000, &box, [&box] { box.reject(); });
                } else if (waited.elapsed() > 5000) {
                    box.reject();
                }
            });
            poll.start(10);
            box.exec();
            pressed << (box.clickedButton() ? box.clickedButton()->text() : QStringLiteral("(none)"));
        });
        struct Restore {
            Form1Test* test;
            ~Restore() { TForm1::SetBoxRunner([t = test](QMessageBox& box) { t->RecordBox(box); }); }
        } restore{this};
        // A failure's box: OK by Alt+О.
        form.CheckBox1->setChecked(false);
        form.Edit1->clear();
        QTest::keyClick(form.Start, Qt::Key_Return);
        QCOMPARE(pressed, QStringList({QStringLiteral("&ОК")}));
        QVERIFY(form.isVisible());
        // The question at close.
        fs::remove(f.ini());
        fs::create_directory(f.ini());
        form.Edit1->setText(QStringLiteral("/srv/p"));
        form.close();
        QCOMPARE(pressed.size(), 2);
        QCOMPARE(pressed.back(), closes ? QStringLiteral("&Да") : QStringLiteral("&Нет"));
        QCOMPARE(form.isVisible(), !closes);
        if (!closes) {
            fs::remove(f.ini());
            form.close();
        }
    }

    // A folder dragged over the window and taken away again, without a
    // drop, leaves the folder field and the settings as they were.
    void aDragTakenAwayLeavesTheFolderField_data() {
        QTest::addColumn<QString>("target");
        for (const char* target : {"window", "field", "list"}) QTest::newRow(target) << QString::fromLatin1(target);
    }

    void aDragTakenAwayLeavesTheFolderField() {
        QFETCH(QString, target);
        Fixture f;
        const fs::path other = f.root() / "other";
        fs::create_directories(other);
        const std::string settings = test::ReadBytes(f.ini());
        TForm1 form;
        QVERIFY(ShowActive(form));
        QWidget* on = target == QLatin1String("window") ? static_cast<QWidget*>(&form)
                      : target == QLatin1String("field") ? static_cast<QWidget*>(form.Edit1)
                                                          : form.Memo1->viewport();
        QMimeData data;
        data.setUrls({Local(other)});
        const QPoint at = on->rect().center();
        const Qt::DropActions actions = Qt::CopyAction | Qt::LinkAction;
        QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(on, &enter);
        QVERIFY(enter.isAccepted());  // it would be taken
        QCOMPARE(form.Edit1->text(), Q(f.project()));
        QDragMoveEvent move(at + QPoint(1, 1), actions, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(on, &move);
        QCOMPARE(form.Edit1->text(), Q(f.project()));
        QDragLeaveEvent leave;
        QApplication::sendEvent(on, &leave);
        QCOMPARE(form.Edit1->text(), Q(f.project()));
        form.close();
        QVERIFY(!form.isVisible());
        QCOMPARE(test::ReadBytes(f.ini()), settings);
    }

    // Plain text dragged into the folder field goes in where it is dropped,
    // as typed text does.
    void plainTextDraggedIntoTheFolderFieldIsInserted() {
        Fixture f;
        TForm1 form;
        QVERIFY(ShowActive(form));
        form.Edit1->clear();
        QMimeData data;
        data.setText(QStringLiteral("/srv/Журналы"));
        const QPoint at = form.Edit1->rect().center();
        const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
        QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form.Edit1, &enter);
        QVERIFY(enter.isAccepted());
        QDragMoveEvent move(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form.Edit1, &move);
        QVERIFY(move.isAccepted());
        QDropEvent drop(QPointF(at), actions, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form.Edit1, &drop);
        QVERIFY(drop.isAccepted());
        QCOMPARE(form.Edit1->text(), QStringLiteral("/srv/Журналы"));
        QVERIFY(boxes_.empty());
        QCOMPARE(Lines(form.Memo1), QStringList());
    }
};

QTEST_MAIN(Form1Test)
#include "form1_test.moc"
