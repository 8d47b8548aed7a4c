// TForm1 on Qt's offscreen platform: the controls against the form
// description, the focus, the update run through the window, the failure
// boxes, the remembered folder at close and the guard against re-entering
// a run. Failure boxes are looked at instead of being run.
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "form.h"
#include "form1.h"
#include "support.h"
#include "utf.h"

using deriveriz::TForm1;
namespace fs = std::filesystem;
namespace test = deriveriz::test;
namespace window = deriveriz::window;

namespace {

QString Q(std::u16string_view text) {
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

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

}  // namespace

class Form1Test : public QObject {
    Q_OBJECT

private:
    std::vector<Box> boxes_;
    std::unique_ptr<test::TempDir> bin_;

    // The file that the stand-in for the desktop's opener appends its
    // arguments to, one per line.
    fs::path Opened(const Fixture& f) {
        const fs::path record = f.root() / "opened";
        qputenv("DERIVERIZ_TEST_OPENED", QByteArray::fromStdString(record.string()));
        return record;
    }

private slots:
    void initTestCase() {
        TForm1::SetBoxRunner([this](QMessageBox& box) {
            bool shown = false;
            for (QWidget* w : QApplication::topLevelWidgets()) shown = shown || (qobject_cast<TForm1*>(w) && w->isVisible());
            boxes_.push_back({box.windowTitle(), box.text(), box.icon(), box.standardButtons(), shown});
        });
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

        const QList<QWidget*> children = form.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        QCOMPARE(children.size(), static_cast<qsizetype>(described.controls.size()));
        for (const window::ControlDescription& control : described.controls) {
            const QString name = Q(control.name);
            auto* widget = form.findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
            QVERIFY2(widget, qPrintable(name));
            const window::Bounds& b = control.bounds;
            QCOMPARE(widget->geometry(), QRect(b.left, b.top, b.width, b.height));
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
            QCOMPARE(caption, Q(control.caption));
        }

        const std::pair<const char*, QWidget*> members[] = {
            {"Label1", form.Label1}, {"Label2", form.Label2},       {"Label3", form.Label3},
            {"Edit1", form.Edit1},   {"Memo1", form.Memo1},         {"CheckBox1", form.CheckBox1},
            {"Button1", form.Button1}, {"Button2", form.Button2}, {"Start", form.Start},
        };
        for (const auto& [name, widget] : members) QCOMPARE(widget->objectName(), QLatin1String(name));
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

    void windowIconIsTheDrawnPicture() {
        Fixture f;
        TForm1 form;
        const QImage drawn(QStringLiteral(DERIVERIZ_ICON_SOURCE));
        QCOMPARE(drawn.size(), QSize(16, 16));
        QVERIFY(form.windowIcon().availableSizes().contains(QSize(16, 16)));
        QCOMPARE(Pixels(form.windowIcon().pixmap(QSize(16, 16)).toImage()), Pixels(drawn));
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
        QTest::addColumn<bool>("startupFailure");
        QTest::newRow("settings read") << false;
        QTest::newRow("after a start-up failure") << true;
    }

    void startHasTheFocusOnlyAfterTheFirstActivation() {
        QFETCH(bool, startupFailure);
        Fixture f(!startupFailure);
        TForm1 form;
        QCOMPARE(boxes_.size(), std::size_t(startupFailure ? 1 : 0));
        if (startupFailure) QVERIFY(!boxes_.front().formShown);
        QVERIFY(ShowActive(form));
        QCOMPARE(QApplication::focusWidget(), form.Start);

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
        TForm1 form;
        form.CheckBox1->setChecked(false);
        QVERIFY(ShowActive(form));
        QTest::keyClick(form.Start, Qt::Key_Return);
        QVERIFY(boxes_.empty());
        QCOMPARE(Sorted(Lines(form.Memo1)),
                 QStringList({QString::fromUtf8("a\xEF\xBF\xBD" "b\xE2\x90\x8D" "c"), QString::fromUtf8("new\xE2\x90\x8Aissue"),
                              QStringLiteral("rizad19"), QStringLiteral("rizad20")}));
        QCOMPARE(Bytes(test::ReadBytes(f.contents())), Bytes(test::StandardContents(22)));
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
        // After a start-up failure the folder field is empty.
        const QString noFolder = QStringLiteral("No project folder given.");
        if (situation == QLatin1String("settings missing")) {
            atStart << QStringLiteral("Cannot open file \"%1\". ").arg(ini) + missing;
            atStartClick << noFolder;
        } else if (situation == QLatin1String("settings empty")) {
            test::WriteBytes(f.ini(), "");
            atStart << QStringLiteral("List index out of bounds (0)");
            atStartClick << noFolder;
        } else if (situation == QLatin1String("settings a folder")) {
            fs::create_directory(f.ini());
            atStart << QStringLiteral("Cannot open file \"%1\". %2.").arg(ini, SystemText(EISDIR));
            atStartClick << noFolder;
            atClose << QStringLiteral("Cannot create file \"%1\". %2.").arg(ini, SystemText(EISDIR));
        } else if (situation == QLatin1String("project missing")) {
            const fs::path nowhere = f.root() / "nowhere";
            test::WriteBytes(f.ini(), nowhere.string() + "\r\n");
            atStartClick << QStringLiteral("Cannot open file \"%1\". ").arg(Q(nowhere / "Table of Contents.hhc")) + missing;
        } else if (situation == QLatin1String("no closing tag")) {
            test::WriteBytes(f.ini(), f.project().string() + "\r\n");
            test::WriteBytes(f.contents(), "<UL>\r\n\t\t\t<param name=\"Name\" value=\"1\">\r\n");
            atStartClick << QStringLiteral("List index out of bounds (-1)");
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

        QStringList texts;
        for (const Box& box : boxes_) {
            texts << box.text;
            QCOMPARE(box.caption, kTitle);
            QCOMPARE(box.icon, QMessageBox::Critical);
            QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        }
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
        QTest::newRow("Cyrillic into ANSI") << QByteArray("/a\r\n") << QStringLiteral("/Проект") << true
                                            << Bytes("/\xCF\xF0\xEE\xE5\xEA\xF2\r\n");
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
        for (int attempt = 1; attempt <= 2; ++attempt) {
            QTest::mouseClick(form.Button2, Qt::LeftButton);
            QVERIFY(form.isVisible());
            QCOMPARE(boxes_.size(), std::size_t(1 + attempt));
            QVERIFY(boxes_.back().text.startsWith(QStringLiteral("Cannot create file")));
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
        form.AddNewFolder(u"x");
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
    // the warning icon and where the page was looked for. A page that fails
    // for one issue only, or a run that adds nothing, tells nothing.
    void aMissingTemplatePageIsToldAfterTheRun_data() {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("told");
        QTest::newRow("template present") << QStringLiteral("present") << false;
        QTest::newRow("template missing") << QStringLiteral("missing") << true;
        QTest::newRow("a folder named main.htm") << QStringLiteral("folder") << true;
        QTest::newRow("one frame folder missing") << QStringLiteral("frame") << false;
        QTest::newRow("template missing, nothing new") << QStringLiteral("nothing new") << false;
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
        TForm1 form;
        form.CheckBox1->setChecked(false);
        QVERIFY(ShowActive(form));
        QTest::keyClick(form.Start, Qt::Key_Return);

        // The entries are added either way.
        QCOMPARE(Bytes(test::ReadBytes(f.contents())), Bytes(test::StandardContents(20)));
        QCOMPARE(fs::exists(f.page(19)), !told && situation != QLatin1String("nothing new"));
        QCOMPARE(boxes_.size(), std::size_t(told ? 1 : 0));
        if (told) {
            const Box& box = boxes_.front();
            QCOMPARE(box.caption, kTitle);
            QCOMPARE(box.icon, QMessageBox::Warning);
            QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
            QVERIFY(box.formShown);
            QVERIFY2(box.text.contains(Q(page)), qPrintable(box.text));
            QVERIFY2(box.text.contains(QRegularExpression(QStringLiteral("[А-Яа-я]{4}"))), qPrintable(box.text));
        }
        // The next run finds nothing new: it tells nothing more.
        QTest::keyClick(form.Start, Qt::Key_Return);
        QCOMPARE(boxes_.size(), std::size_t(told ? 1 : 0));
    }
};

QTEST_MAIN(Form1Test)
#include "form1_test.moc"
