#include "form1.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCompleter>
#include <QDropEvent>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextBlock>
#include <QTextCursor>
#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "dropped_folder.h"
#include "error.h"
#include "form.h"
#include "messages.h"
#include "platform.h"
#include "utf.h"

namespace deriveriz {
namespace {

QString Q(std::u16string_view text) {
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

QString Q(std::string_view ascii) { return QString::fromLatin1(ascii.data(), static_cast<qsizetype>(ascii.size())); }

// A label or check box takes the room its caption needs at the font in use,
// as controls that size themselves to their caption do: it keeps its place
// and grows to the right (and down), never below its described size. The
// caption's logical width is rounded up, so that the text also fits where
// a scaled display draws it a fraction wider.
void FitToCaption(QWidget* widget) {
    const QSize needed = widget->sizeHint();
    widget->resize(std::max(widget->width(), needed.width()),
                   std::max(widget->height(), widget->fontMetrics().height()));
}

// The window is a frame to screen readers, as main windows and dialogs are,
// not the filler that a plain top-level widget would be.
QAccessibleInterface* FormAccessible(const QString& className, QObject* object) {
    auto* form = qobject_cast<TForm1*>(object);
    if (!form || !form->isWindow() || className != QLatin1String(TForm1::staticMetaObject.className())) return nullptr;
    return new QAccessibleWidget(form, QAccessible::Window);
}

// The local paths and folders among a drag's URLs.
std::vector<window::DroppedItem> DroppedItems(const QMimeData* data) {
    std::vector<window::DroppedItem> items;
    if (!data || !data->hasUrls()) return items;
    for (const QUrl& url : data->urls()) {
        window::DroppedItem item;
        item.local = url.isLocalFile();
        if (item.local) {
            const QString path = url.toLocalFile();
            item.path = path.toStdU16String();
            item.folder = QFileInfo(path).isDir();
        }
        items.push_back(std::move(item));
    }
    return items;
}

TForm1::BoxRunner& Runner() {
    static TForm1::BoxRunner runner;
    return runner;
}

// A message box captioned with the application title, with an OK button;
// shown by the test hook when one is set.
void ShowBox(QMessageBox::Icon icon, const std::u16string& text, QWidget* owner) {
    QMessageBox box(icon, Q(window::ApplicationTitle(QCoreApplication::applicationFilePath().toStdU16String())),
                    Q(text), QMessageBox::Ok, owner);
    box.setTextFormat(Qt::PlainText);
    if (Runner()) {
        Runner()(box);
    } else {
        box.exec();
    }
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    QAccessible::installFactory(FormAccessible);
    BuildControls();
    connect(Start, &QPushButton::clicked, this, [this] { StartClick(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    if (auto failure = Dispatch([this] { FormCreate(); })) ShowFailure(*failure);
}

TForm1::~TForm1() = default;

void TForm1::SetBoxRunner(BoxRunner runner) { Runner() = std::move(runner); }

void TForm1::BuildControls() {
    const window::FormDescription& form = window::MainForm();
    setObjectName(Q(form.name));
    setWindowTitle(Q(form.caption));
    setWindowIcon(QIcon(QStringLiteral(":/deriveriz/deriveriz.png")));
    // Where the font is missing, the controls were sized for text of Arial's
    // widths: a font with those widths comes next, then the system's choice.
    QFont font;
    font.setFamilies({Q(form.fontName), QStringLiteral("Liberation Sans"), QStringLiteral("Arimo")});
    font.setPixelSize(form.fontPixels);
    font.setStyleHint(QFont::SansSerif);
    setFont(font);

    // The window manager draws the frame: it is the client area that is
    // held at its size, and centred on the screen's free area.
    setFixedSize(form.clientWidth, form.clientHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area(QPoint(), size());
        area.moveCenter(screen->availableGeometry().center());
        setGeometry(area);
    }

    std::vector<std::pair<int, QWidget*>> tabOrder;
    for (const window::ControlDescription& control : form.controls) {
        QWidget* widget = nullptr;
        switch (control.kind) {
            case window::ControlKind::Label: {
                auto* label = new QLabel(Q(control.caption), this);
                label->setTextFormat(Qt::PlainText);
                label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                widget = label;
                break;
            }
            case window::ControlKind::Edit:
                widget = new QLineEdit(this);
                break;
            case window::ControlKind::Memo: {
                auto* memo = new QPlainTextEdit(this);
                memo->setTabChangesFocus(true);
                if (control.scrollBars) {
                    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
                    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
                    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
                }
                widget = memo;
                break;
            }
            case window::ControlKind::Button: {
                auto* button = new QPushButton(Q(control.caption), this);
                button->setAutoDefault(true);  // Enter clicks the button that has the focus
                widget = button;
                break;
            }
            case window::ControlKind::CheckBox: {
                auto* box = new QCheckBox(Q(control.caption), this);
                box->setChecked(control.checked);
                widget = box;
                break;
            }
        }
        widget->setObjectName(Q(control.name));
        widget->setGeometry(control.bounds.left, control.bounds.top, control.bounds.width, control.bounds.height);
        if (control.kind == window::ControlKind::Label || control.kind == window::ControlKind::CheckBox)
            FitToCaption(widget);
        if (control.tabOrder >= 0) {
            tabOrder.emplace_back(control.tabOrder, widget);
        } else {
            widget->setFocusPolicy(Qt::NoFocus);
        }
    }
    std::sort(tabOrder.begin(), tabOrder.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 1; i < tabOrder.size(); ++i) QWidget::setTabOrder(tabOrder[i - 1].second, tabOrder[i].second);

    auto find = [this]<typename Widget>(Widget*& member, const char* name) {
        member = findChild<Widget*>(QLatin1String(name), Qt::FindDirectChildrenOnly);
        if (!member) throw std::logic_error(std::string("the form description lacks ") + name);
    };
    find(Label1, "Label1");
    find(Label2, "Label2");
    find(Label3, "Label3");
    find(Edit1, "Edit1");
    find(Memo1, "Memo1");
    find(CheckBox1, "CheckBox1");
    find(Button1, "Button1");
    find(Button2, "Button2");
    find(Start, "Start");

    // Screen readers announce the window and every control by the name that
    // the form gives it; a field's naming label is its buddy as well, which
    // the accessibility bus reports as the field's "labelled by".
    setAccessibleName(Q(form.caption));
    for (const window::ControlDescription& control : form.controls) {
        auto* widget = findChild<QWidget*>(Q(control.name), Qt::FindDirectChildrenOnly);
        widget->setAccessibleName(Q(form.AccessibleName(control)));
        if (control.labelledBy.empty()) continue;
        auto* label = findChild<QLabel*>(Q(control.labelledBy), Qt::FindDirectChildrenOnly);
        if (!label) throw std::logic_error("the form description lacks the label of " + std::string(control.name));
        label->setBuddy(widget);
    }

    // Edit1 offers the folders below what has been typed. The file system
    // model lists folders on a thread of its own, so a slow network folder
    // never holds up typing; a completion only fills the field.
    auto* folders = new QFileSystemModel(this);
    folders->setFilter(QDir::Dirs | QDir::Drives | QDir::NoDotAndDotDot);
    folders->setRootPath(QString());
    auto* completer = new QCompleter(folders, Edit1);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    Edit1->setCompleter(completer);
    // The model lists a folder once it is asked for it, which the completer
    // does not do for a folder it has not seen yet: the folder that the text
    // names is asked for at each edit, so that a pasted path completes as
    // well as one typed letter by letter.
    connect(Edit1, &QLineEdit::textEdited, folders, [folders](const QString& text) {
        const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
        if (slash >= 0) folders->index(text.left(slash + 1));
    });

    // Drops of files on the window, and on the fields that would otherwise
    // take the dragged URL as text, fill Edit1.
    setAcceptDrops(true);
    Edit1->installEventFilter(this);
    Memo1->installEventFilter(this);
    Memo1->viewport()->installEventFilter(this);
}

// ---------------------------------------------------------------- handlers

void TForm1::FormCreate() { remembered_.Load(*this); }

void TForm1::FormActivate() { Start->setFocus(Qt::ActiveWindowFocusReason); }

void TForm1::StartClick() {
    // A run is never re-entered: the events handed over during the scan may
    // press Start again, type into the fields or ask to close.
    if (running_) return;
    running_ = true;
    Edit1->setReadOnly(true);
    Memo1->setReadOnly(true);
    handOver_.Reset();
    RunOutcome outcome;
    const auto failure = Dispatch([&] { outcome = RunUpdate(*this); });
    Edit1->setReadOnly(false);
    Memo1->setReadOnly(false);
    running_ = false;
    if (failure) ShowFailure(*failure);
    // Entries were added, but no new issue got its page.
    if (!failure && outcome.templateMissing)
        ShowBox(QMessageBox::Warning, window::TemplateMissingText(*outcome.templateMissing), isVisible() ? this : nullptr);
    if (closeRequested_) {
        closeRequested_ = false;
        close();
    }
}

void TForm1::Button1Click() { platform::OpenAddress(std::u16string(window::kHomePage)); }

void TForm1::Button2Click() { close(); }

bool TForm1::FormClose() {
    const auto failure = Dispatch([this] { remembered_.SaveIfChanged(*this); });
    if (failure) ShowFailure(*failure);
    return !failure;
}

// ------------------------------------------------------------------ events

bool TForm1::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // Only the first activation moves the focus; later ones give it back to
    // the control that had it.
    if (event->type() == QEvent::WindowActivate && !activated_) {
        activated_ = true;
        FormActivate();
    }
    return handled;
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (!drop->mimeData()->hasUrls()) break;  // dragged text is the field's own business
            FolderDrop(drop);
            return true;
        }
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) { FolderDrop(event); }

void TForm1::dragMoveEvent(QDragMoveEvent* event) { FolderDrop(event); }

void TForm1::dropEvent(QDropEvent* event) { FolderDrop(event); }

void TForm1::FolderDrop(QDropEvent* event) {
    const auto folder = window::DroppedFolder(DroppedItems(event->mimeData()), running_);
    // Only the path is taken: the drop links or copies, never moves, so that
    // the file manager has nothing to delete afterwards.
    const Qt::DropActions possible = event->possibleActions();
    const Qt::DropAction action = possible & Qt::LinkAction ? Qt::LinkAction
                                  : possible & Qt::CopyAction ? Qt::CopyAction
                                                              : Qt::IgnoreAction;
    if (!folder || action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    event->setDropAction(action);
    event->accept();
    if (event->type() == QEvent::Drop) Edit1->setText(Q(*folder));
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (running_) {
        closeRequested_ = true;  // closes when the run has ended
        event->ignore();
        return;
    }
    if (FormClose()) {
        event->accept();
    } else {
        event->ignore();
    }
}

void TForm1::ShowFailure(const std::u16string& message) {
    ShowBox(QMessageBox::Critical, window::FailureText(message), isVisible() ? this : nullptr);
}

// --------------------------------------------------------------- run host

std::u16string TForm1::FolderText() { return Edit1->text().toStdU16String(); }

void TForm1::ClearNewFolders() { Memo1->clear(); }

void TForm1::AddNewFolder(const std::u16string& name) {
    // A last line that is empty is where the next line goes.
    QTextCursor cursor = Memo1->textCursor();
    cursor.movePosition(QTextCursor::End);
    if (!cursor.block().text().isEmpty()) cursor.insertBlock();
    cursor.insertText(Q(name));
    Memo1->setTextCursor(cursor);
    Memo1->ensureCursorVisible();
}

long long TForm1::CountNewFolders() {
    // Every line, except a last one that is empty.
    const QTextDocument* document = Memo1->document();
    long long count = document->blockCount();
    if (document->lastBlock().text().isEmpty()) --count;
    return count;
}

bool TForm1::LaunchCompiler() { return CheckBox1->isChecked(); }

void TForm1::ProcessMessages() {
    // Called for every entry of the folder listing. Handing the events over
    // costs microseconds even when none is pending, so it is done at the
    // first entry and then every few milliseconds.
    if (!handOver_.Due()) return;
    QCoreApplication::processEvents();
    handOver_.HandedOver();
}

// ------------------------------------------------------------ folder field

std::u16string TForm1::Text() const { return Edit1->text().toStdU16String(); }

void TForm1::SetText(const std::u16string& text) { Edit1->setText(Q(text)); }

}  // namespace deriveriz
