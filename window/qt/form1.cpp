#include "form1.h"

#include <QAbstractFileIconProvider>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QCompleter>
#include <QContextMenuEvent>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QGridLayout>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextBlock>
#include <QTextCursor>
#include <QUrl>
#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "dropped_folder.h"
#include "error.h"
#include "form.h"
#include "messages.h"
#include "platform.h"
#include "typed_folder.h"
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

// The status text to screen readers: a status bar named by what it says,
// so that the name change of each new text carries that text.
class StatusAccessible : public QAccessibleWidget {
public:
    explicit StatusAccessible(QLabel* label) : QAccessibleWidget(label, QAccessible::StatusBar) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return static_cast<const QLabel*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

// The folder field to screen readers: Qt's own line edit in all it tells
// (its role, states, text, caret and selection, and editing), but for one
// thing. Qt's line edit gives every offset an attribute run that ends where
// it begins; a screen reader that joins the runs into the stretch it speaks
// (Orca) then leaves out the text's last character, and says "…/projec" for
// ".../project". The field has no attributes that differ along its text:
// its run is the whole text.
class FieldAccessible : public QAccessibleWidget,
                        public QAccessibleTextInterface,
                        public QAccessibleEditableTextInterface {
public:
    explicit FieldAccessible(QLineEdit* field) : QAccessibleWidget(field, QAccessible::EditableText) {
        addControllingSignal(QStringLiteral("textChanged(const QString&)"));
        addControllingSignal(QStringLiteral("returnPressed()"));
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::EditableTextInterface) return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return Field()->text();
        return QAccessibleWidget::text(t);
    }
    void setText(QAccessible::Text t, const QString& text) override {
        if (t != QAccessible::Value) return QAccessibleWidget::setText(t, text);
        if (!Field()->isReadOnly()) Field()->setText(text);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        if (Field()->isReadOnly()) {
            state.readOnly = true;
        } else {
            state.editable = true;
        }
        state.selectableText = true;
        return state;
    }

    // QAccessibleTextInterface
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        const int length = characterCount();
        *startOffset = offset < 0 || offset > length ? offset : 0;
        *endOffset = offset < 0 || offset > length ? offset : length;
        return {};
    }
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
        if (selectionIndex != 0 || !Field()->hasSelectedText()) return;
        *startOffset = Field()->selectionStart();
        *endOffset = Field()->selectionEnd();
    }
    int selectionCount() const override { return Field()->hasSelectedText() ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int selectionIndex) override {
        if (selectionIndex == 0) Field()->deselect();
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override {
        if (selectionIndex == 0) Field()->setSelection(startOffset, endOffset - startOffset);
    }
    int cursorPosition() const override { return Field()->cursorPosition(); }
    void setCursorPosition(int position) override { Field()->setCursorPosition(position); }
    QString text(int startOffset, int endOffset) const override {
        if (startOffset > endOffset) return {};
        return Field()->text().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(Field()->text().size()); }
    QRect characterRect(int offset) const override {
        // Where the caret would stand before the character, as wide as it.
        QLineEdit* field = Field();
        const QString text = field->text();
        if (offset < 0 || offset >= text.size()) return {};
        const QFontMetrics metrics(field->font());
        const QRect caret = field->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        const int x = caret.x() + metrics.horizontalAdvance(text.left(offset)) -
                      metrics.horizontalAdvance(text.left(field->cursorPosition()));
        return QRect(field->mapToGlobal(QPoint(x, caret.y())),
                     QSize(metrics.horizontalAdvance(text.at(offset)), caret.height()));
    }
    int offsetAtPoint(const QPoint& point) const override {
        return Field()->cursorPositionAt(Field()->mapFromGlobal(point));
    }
    void scrollToSubstring(int startIndex, int endIndex) override {
        Field()->setCursorPosition(endIndex);
        Field()->setCursorPosition(startIndex);
    }

    // QAccessibleEditableTextInterface
    void deleteText(int startOffset, int endOffset) override { replaceText(startOffset, endOffset, QString()); }
    void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
    void replaceText(int startOffset, int endOffset, const QString& text) override {
        QLineEdit* field = Field();
        if (field->isReadOnly() || startOffset < 0 || startOffset > endOffset) return;
        field->setText(field->text().replace(startOffset, endOffset - startOffset, text));
    }

private:
    QLineEdit* Field() const { return static_cast<QLineEdit*>(widget()); }
};

// Whether the object bears that name (a control's name in the form
// description, or the name of one beside the described controls).
bool Named(const QObject* object, std::string_view name) {
    return object->objectName() == QLatin1String(name.data(), static_cast<qsizetype>(name.size()));
}

constexpr std::string_view kStatusNotice = "StatusNotice";

// The text of a box's label as it was given, where the label shows it with
// places to break its long words (FittedBox).
constexpr const char* kWholeText = "deriveriz_whole_text";
// The label that shows a box's text where it scrolls.
constexpr const char* kBoxTextLabel = "deriveriz_box_text_label";

// The text with a zero-width space after every few characters of a word so
// long that it may not fit a line, where a line may break.
QString Breakable(const QString& text) {
    constexpr int kRun = 24;
    QString broken;
    broken.reserve(text.size() + text.size() / 8);
    int run = 0;
    for (const QChar c : text) {
        broken += c;
        run = c.isSpace() ? 0 : run + 1;
        if (run >= kRun && !c.isHighSurrogate()) {
            broken += QChar(0x200B);
            run = 0;
        }
    }
    return broken;
}

// A box's label to screen readers where it shows its text with places to
// break (kWholeText): the text as it was given.
class WholeTextAccessible : public QAccessibleWidget {
public:
    explicit WholeTextAccessible(QLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return widget()->property(kWholeText).toString();
        return QAccessibleWidget::text(t);
    }
};

// A box that tells that nothing is wrong (the information icon) is a
// dialog to screen readers, which read out its text as they read an
// alert's; Qt makes every message box an alert, which screen readers
// announce as one («тревога») whatever it says.
class InformationBoxAccessible : public QAccessibleWidget {
public:
    explicit InformationBoxAccessible(QMessageBox* box) : QAccessibleWidget(box, QAccessible::Dialog) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return static_cast<const QMessageBox*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

// The window is a frame to screen readers, as main windows and dialogs are,
// not the filler that a plain top-level widget would be; the folder field is
// the field it is, with an attribute run that screen readers can join
// (FieldAccessible); the status text is a status bar, read on request; the
// notice in it is a notification, which screen readers speak whenever it
// shows, whatever has the focus; a box of the information icon is a dialog
// (InformationBoxAccessible).
QAccessibleInterface* FormAccessible(const QString& className, QObject* object) {
    if (auto* box = qobject_cast<QMessageBox*>(object);
        box && className == QLatin1String("QMessageBox") && box->icon() == QMessageBox::Information)
        return new InformationBoxAccessible(box);
    if (auto* form = qobject_cast<TForm1*>(object)) {
        if (!form->isWindow() || className != QLatin1String(TForm1::staticMetaObject.className())) return nullptr;
        return new QAccessibleWidget(form, QAccessible::Window);
    }
    if (auto* notice = qobject_cast<QWidget*>(object);
        notice && className == QLatin1String("QWidget") && Named(notice, kStatusNotice) && notice->parentWidget() &&
        Named(notice->parentWidget(), window::kStatusText.name))
        return new QAccessibleWidget(notice, QAccessible::Notification);
    if (auto* field = qobject_cast<QLineEdit*>(object); field && className == QLatin1String("QLineEdit") &&
                                                        Named(field, "Edit1") && qobject_cast<TForm1*>(field->parentWidget()))
        return new FieldAccessible(field);
    auto* label = qobject_cast<QLabel*>(object);
    if (label && className == QLatin1String("QLabel") && label->property(kWholeText).isValid())
        return new WholeTextAccessible(label);
    if (!label || className != QLatin1String("QLabel") || !Named(label, window::kStatusText.name) ||
        !qobject_cast<TForm1*>(label->parentWidget()))
        return nullptr;
    return new StatusAccessible(label);
}

// The field whose caret and selection are not told to screen readers for
// the moment (TellFocusAlone), and the handler of accessibility updates
// that was in place before.
QObject* quietField = nullptr;
QAccessible::UpdateHandler passedOn = nullptr;

// Every accessibility update but the caret and selection of quietField,
// handed to the handler that was in place, or else to the platform (as
// when no handler is in place).
void WithoutQuietFieldsText(QAccessibleEvent* event) {
    if (event->object() == quietField &&
        (event->type() == QAccessible::TextSelectionChanged || event->type() == QAccessible::TextCaretMoved))
        return;
    if (passedOn) {
        passedOn(event);
        return;
    }
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(&WithoutQuietFieldsText);
}

// A line edit that takes the focus by the keyboard (Tab, Shift+Tab, its
// label's access key) selects its text as it does, and tells screen
// readers of the selection before they are told of the focus: Orca then
// says the text, and again with the field's name when the focus follows
// (Alt+П: "…/project", then "Папка с проектом, текст, …/project"). The
// focus tells it all, the text selected: the field takes the focus with
// its caret and selection kept from screen readers until it has it.
void TellFocusAlone(QLineEdit* field, QFocusEvent* event) {
    quietField = field;
    passedOn = QAccessible::installUpdateHandler(&WithoutQuietFieldsText);
    static_cast<QObject*>(field)->event(event);
    QAccessible::installUpdateHandler(passedOn);
    passedOn = nullptr;
    quietField = nullptr;
}

// The folder model of the completion asks its icon provider for every row
// it shows, on the window's thread; where the icon theme lacks a folder
// icon, each such look-up searches the theme in vain, and a project folder
// of thousands of issues keeps the window busy for minutes. The offered
// folders need no icons.
class NoIcons : public QAbstractFileIconProvider {
public:
    QIcon icon(IconType) const override { return {}; }
    QIcon icon(const QFileInfo&) const override { return {}; }
};

// The list of new issues, showing that it has the focus by a frame, as the
// folder field does (the style draws a scroll area's frame alike whether it
// has the focus or not).
class TMemo : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    bool event(QEvent* event) override {
        const bool handled = QPlainTextEdit::event(event);
        if (event->type() == QEvent::Paint && hasFocus()) {
            QStyleOptionFrame option;
            option.initFrom(this);
            option.rect = rect();
            option.lineWidth = frameWidth();
            option.midLineWidth = 0;
            option.state |= QStyle::State_Sunken | QStyle::State_HasFocus;
            QPainter painter(this);
            style()->drawPrimitive(QStyle::PE_FrameLineEdit, &option, &painter, this);
        }
        return handled;
    }
    void focusInEvent(QFocusEvent* event) override {
        QPlainTextEdit::focusInEvent(event);
        update();
    }
    void focusOutEvent(QFocusEvent* event) override {
        QPlainTextEdit::focusOutEvent(event);
        update();
    }
};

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

QMessageBox::Icon IconOf(window::BoxIcon icon) {
    switch (icon) {
        case window::BoxIcon::Error:
            return QMessageBox::Critical;
        case window::BoxIcon::Warning:
            return QMessageBox::Warning;
        case window::BoxIcon::Information:
            return QMessageBox::Information;
    }
    return QMessageBox::Critical;
}

// A message box that is never taller or wider than its screen's free area
// (the screen less its panels), with room for the window manager's frame:
// where its text would make it so, the text scrolls in a part of its own,
// which Tab reaches and the arrow and page keys scroll. The text stays one
// label, read whole by screen readers, its first words first.
class FittedBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override {
        // Sized by the message box itself first.
        QMessageBox::showEvent(event);
        Fit();
    }

private:
    void Fit() {
        const QScreen* shown = screen() ? screen() : QGuiApplication::primaryScreen();
        auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        auto* grid = qobject_cast<QGridLayout*>(layout());
        if (!shown || !label || !grid || scroll_) return;
        const QRect free = shown->availableGeometry();
        // What the frame takes (before the box is mapped, its frame is not
        // known): a title bar and borders, twice over for frames of large
        // title bars.
        const int title = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
        const QSize room(free.width() - 2 * 8, free.height() - 2 * title - 2 * 8);
        if (width() <= room.width() && height() <= room.height()) return;

        grid->invalidate();
        grid->activate();
        const int index = grid->indexOf(label);
        if (index < 0) return;
        int row = 0, column = 0, rows = 0, columns = 0;
        grid->getItemPosition(index, &row, &column, &rows, &columns);
        const int width = std::min(this->width(), room.width());
        const int around = this->width() - label->width();   // the icon, the margins
        const int aroundHeight = height() - label->height();  // the buttons, the margins
        scroll_ = new QScrollArea(this);
        scroll_->setObjectName(QStringLiteral("deriveriz_box_text"));
        scroll_->setFrameShape(QFrame::NoFrame);
        scroll_->setWidgetResizable(true);
        scroll_->setFocusPolicy(Qt::StrongFocus);
        scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        // The text moves into it, in a label of its own, whose words that
        // are wider than a line (a path, a long folder name) may break
        // anywhere, as the message box breaks them when they are wider than
        // the screen, so that a line is read without scrolling sideways; to
        // screen readers it says the text as it was given (kWholeText). The
        // box's own label stays behind, hidden.
        auto* text = new QLabel;
        text->setObjectName(QLatin1String(kBoxTextLabel));
        text->setProperty(kWholeText, label->text());
        text->setTextFormat(Qt::PlainText);
        text->setText(Breakable(label->text()));
        text->setTextInteractionFlags(label->textInteractionFlags());
        text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        text->setWordWrap(true);
        label->hide();
        scroll_->setWidget(text);
        const int inner = std::max(1, width - around);
        const int bar = scroll_->verticalScrollBar()->sizeHint().width();
        const int textHeight = text->heightForWidth(inner - bar);
        const int height = std::min(textHeight, std::max(room.height() - aroundHeight, 3 * fontMetrics().height()));
        scroll_->setFixedSize(inner, height);
        grid->addWidget(scroll_, row, column, rows, columns);
        scroll_->show();  // made while the box shows: hidden until told
        setFixedSize(width, std::min(aroundHeight + height, room.height()));
        // Centred on the free area again, at the size it now has.
        QRect placed(QPoint(), size());
        placed.moveCenter(free.center());
        placed.moveTop(std::max(free.top() + title, placed.top()));
        move(placed.topLeft());
    }

    QScrollArea* scroll_ = nullptr;
};

// A message box captioned with the application title, with an OK button
// (or the buttons asked for), each captioned as in the Windows window,
// with its access key; shown by the test hook when one is set. The button
// it was closed with; the escape button when none was clicked.
QMessageBox::StandardButton ShowBox(QMessageBox::Icon icon, const std::u16string& text, QWidget* owner,
                                    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                    QMessageBox::StandardButton escape = QMessageBox::Ok) {
    // Laid out anew in the screen's free area as it is shown.
    FittedBox box(icon, Q(window::ApplicationTitle(QCoreApplication::applicationFilePath().toStdU16String())),
                    Q(text), buttons, owner);
    box.setTextFormat(Qt::PlainText);
    for (const auto& [button, caption] : {std::pair{QMessageBox::Ok, window::kOkCaption},
                                          std::pair{QMessageBox::Yes, window::kYesCaption},
                                          std::pair{QMessageBox::No, window::kNoCaption}})
        if (QAbstractButton* shown = box.button(button)) shown->setText(Q(caption));
    box.setDefaultButton(escape);
    box.setEscapeButton(escape);
    if (Runner()) {
        Runner()(box);
    } else {
        box.exec();
    }
    const QMessageBox::StandardButton clicked = box.standardButton(box.clickedButton());
    return clicked == QMessageBox::NoButton ? escape : clicked;
}

// The Paste of a field's standard context menu: the action whose caption
// is Qt's own "&Paste" in the language in use (before its shortcut).
QAction* PasteAction(const QMenu& menu) {
    const QString paste = QCoreApplication::translate("QLineEdit", "&Paste");
    for (QAction* action : menu.actions())
        if (action->text().section(QLatin1Char('\t'), 0, 0) == paste) return action;
    return nullptr;
}

// Every picture of the window's icon: the 16 x 16 drawing and the larger
// ones made from the scalable drawing, so that the window manager, the task
// switcher and the dock each find theirs sharp.
QIcon WindowIcon() {
    QIcon icon;
    for (const QString& file : QDir(QStringLiteral(":/deriveriz/icons")).entryList({QStringLiteral("*.png")}, QDir::Files))
        icon.addFile(QStringLiteral(":/deriveriz/icons/") + file);
    icon.addFile(QStringLiteral(":/deriveriz/deriveriz.png"));
    return icon;
}

}  // namespace

QMessageBox::StandardButton ShowMessageBox(QMessageBox::Icon icon, const std::u16string& text, QWidget* owner,
                                           QMessageBox::StandardButtons buttons, QMessageBox::StandardButton escape) {
    return ShowBox(icon, text, owner, buttons, escape);
}

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    QAccessible::installFactory(FormAccessible);
    BuildControls();
    connect(Start, &QPushButton::clicked, this, [this] { StartClick(); });
    // Enter in the folder field starts the run, as the default button of a
    // dialog does (the field then leaves the Enter to the window, which
    // does nothing more with it). Enter that takes a folder offered by the
    // completion only fills the field (the completion hands that Enter on
    // to the field as well).
    connect(Edit1, &QLineEdit::returnPressed, this, [this] {
        if (std::exchange(completionTaken_, false)) return;
        StartClick();
    });
    // The status told of the folder that the field held: edited, the field
    // holds another.
    connect(Edit1, &QLineEdit::textChanged, this, [this] {
        if (!running_) ClearStatus();
    });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    if (auto failure = DispatchFailure([this] { FormCreate(); })) ShowStartFailure(*failure);
}

TForm1::~TForm1() = default;

void TForm1::SetBoxRunner(BoxRunner runner) { Runner() = std::move(runner); }

void TForm1::BuildControls() {
    const window::FormDescription& form = window::MainForm();
    setObjectName(Q(form.name));
    setWindowTitle(Q(form.caption));
    setWindowIcon(WindowIcon());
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
                auto* label = new QLabel(Q(window::MarkedCaption(control)), this);
                label->setTextFormat(Qt::PlainText);
                label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                widget = label;
                break;
            }
            case window::ControlKind::Edit:
                widget = new QLineEdit(this);
                break;
            case window::ControlKind::Memo: {
                auto* memo = new TMemo(this);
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
                auto* button = new QPushButton(Q(window::MarkedCaption(control)), this);
                button->setAutoDefault(true);  // Enter clicks the button that has the focus
                widget = button;
                break;
            }
            case window::ControlKind::CheckBox: {
                auto* box = new QCheckBox(Q(window::MarkedCaption(control)), this);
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
    // Enter on the window starts a run, wherever no other button has the
    // focus: Start is drawn as the default button.
    Start->setDefault(true);

    // The status text sits in the free space between the check box and the
    // buttons, wrapped to its width; empty until the first run.
    {
        const window::ControlDescription& control = window::kStatusText;
        StatusText = new QLabel(this);
        StatusText->setObjectName(Q(control.name));
        StatusText->setTextFormat(Qt::PlainText);
        StatusText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        StatusText->setWordWrap(true);
        StatusText->setFocusPolicy(Qt::NoFocus);
        StatusText->setGeometry(control.bounds.left, control.bounds.top, control.bounds.width, control.bounds.height);
        // What screen readers speak after each run: a notification over the
        // status text, named by it, that shows anew at every run. It draws
        // nothing, lets the pointer through and, as any plain widget, takes
        // no focus.
        StatusNotice = new QWidget(StatusText);
        StatusNotice->setObjectName(Q(kStatusNotice));
        StatusNotice->setAttribute(Qt::WA_TransparentForMouseEvents);
        StatusNotice->setGeometry(StatusText->rect());
        StatusNotice->hide();
    }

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
    // never holds up typing; it asks for no icon, watches no folder, and the
    // popup takes every row to be as high as the first, so that no row of
    // a folder of thousands is looked at before it is scrolled to. A
    // completion only fills the field.
    auto* folders = new QFileSystemModel(this);
    static NoIcons noIcons;
    folders->setIconProvider(&noIcons);
    folders->setOptions(QFileSystemModel::DontWatchForChanges | QFileSystemModel::DontUseCustomDirectoryIcons);
    folders->setFilter(QDir::Dirs | QDir::Drives | QDir::NoDotAndDotDot);
    folders->setRootPath(QString());
    auto* completer = new QCompleter(folders, Edit1);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    auto* popup = new QListView;
    popup->setUniformItemSizes(true);
    popup->setLayoutMode(QListView::Batched);
    completer->setPopup(popup);
    Edit1->setCompleter(completer);
    // A window of its own, the popup would take the desktop's font: it
    // offers the folders in the field's.
    popup->setFont(Edit1->font());
    popup->installEventFilter(this);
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

void TForm1::FormActivate() {
    // Start, so that Enter or Space starts a run; but an empty folder field
    // (nothing remembered yet, as at the first start, or a settings file
    // that could not be read) is where the user must type first: a run
    // would only say that no folder is given.
    QWidget* first = Edit1->text().isEmpty() ? static_cast<QWidget*>(Edit1) : Start;
    first->setFocus(Qt::ActiveWindowFocusReason);
}

void TForm1::StartClick() {
    // A run is never re-entered: the events handed over during the scan may
    // press Start again, type into the fields or ask to close.
    if (running_) return;
    running_ = true;
    Edit1->setReadOnly(true);
    Memo1->setReadOnly(true);
    handOver_.Reset();
    RunOutcome outcome;
    const auto failure = DispatchFailure([&] { outcome = RunUpdate(*this); });
    ShowNewFolders();
    Edit1->setReadOnly(false);
    Memo1->setReadOnly(false);
    running_ = false;
    ShowReport(failure, outcome);
    if (closeRequested_) {
        closeRequested_ = false;
        close();
    }
}

void TForm1::ShowReport(const std::optional<Failure>& failure, const RunOutcome& outcome) {
    const window::RunReport report = window::ReportRun(failure, outcome, reports_, window::Desktop::Linux);
    SetStatus(report.status);
    QWidget* owner = isVisible() ? this : nullptr;
    if (report.failureBox) ShowBox(QMessageBox::Critical, *report.failureBox, owner);
    for (const std::u16string& notice : report.notices) ShowBox(QMessageBox::Warning, notice, owner);
}

void TForm1::SetStatus(const std::u16string& status) {
    // Its text is its name to screen readers, and a name change is what
    // they may announce: a new text is sent as one (by the label itself),
    // and so is the same text again (a second run that adds nothing).
    const QString text = Q(status);
    if (StatusText->text() != text) {
        StatusText->setText(text);
    } else {
        QAccessibleEvent changed(StatusText, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&changed);
    }
    // Screen readers speak a name change only where the focus is (Orca:
    // and only when its event carries a text that differs from the last
    // one), but a notification each time it shows: the notice shows anew,
    // named by the status, and so every run is spoken once, the focus
    // staying where it is.
    StatusNotice->hide();
    StatusNotice->setAccessibleName(text);
    StatusNotice->setGeometry(StatusText->rect());
    StatusNotice->show();
}

void TForm1::ClearStatus() {
    StatusText->clear();
    StatusNotice->hide();
    StatusNotice->setAccessibleName(QString());
}

void TForm1::Button1Click() {
    if (const auto failure = platform::OpenAddress(std::u16string(window::kHomePage)))
        ShowBox(QMessageBox::Warning, window::OpenFailedText(window::kHomePage, window::OpenReason(*failure)), this);
}

void TForm1::Button2Click() { close(); }

bool TForm1::FormClose() {
    const auto failure = DispatchFailure([this] { remembered_.SaveIfChanged(*this); });
    if (!failure) return true;
    // One box: the failure, what it means, and the way out for a settings
    // file that may stay unwritable (a folder the user may not write): the
    // user can still close, leaving the folder unremembered. No, which
    // loses nothing, is the default.
    return ShowBox(QMessageBox::Warning, window::CloseWithoutSavingQuestion(*failure), this,
                   QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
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
    if (event->type() == QEvent::KeyPress && Edit1->completer() && watched == Edit1->completer()->popup()) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        auto* popup = Edit1->completer()->popup();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && popup->isVisible() && popup->currentIndex().isValid()) {
            completionTaken_ = true;
            // Spent by the Enter that the completion hands on, or else at once.
            QMetaObject::invokeMethod(this, [this] { completionTaken_ = false; }, Qt::QueuedConnection);
        }
        return false;
    }
    if (watched == Edit1 && event->type() == QEvent::FocusIn) {
        auto* focus = static_cast<QFocusEvent*>(event);
        const Qt::FocusReason reason = focus->reason();
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason) {
            TellFocusAlone(Edit1, focus);
            return true;
        }
    }
    if (watched == Edit1 && !Edit1->isReadOnly()) {
        switch (event->type()) {
            case QEvent::KeyPress:
                if (static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste) && PasteFolder(false)) return true;
                break;
            case QEvent::MouseButtonRelease:
                // X11 pastes the selection with the middle button.
                if (static_cast<QMouseEvent*>(event)->button() == Qt::MiddleButton &&
                    QGuiApplication::clipboard()->supportsSelection() && PasteFolder(true))
                    return true;
                break;
            case QEvent::ContextMenu: {
                // The field's own menu, its Paste taking folders as the keys do.
                std::unique_ptr<QMenu> menu(Edit1->createStandardContextMenu());
                if (QAction* paste = PasteAction(*menu)) {
                    disconnect(paste, &QAction::triggered, nullptr, nullptr);
                    connect(paste, &QAction::triggered, Edit1, [this] {
                        if (!PasteFolder(false)) Edit1->paste();
                    });
                }
                menu->exec(static_cast<QContextMenuEvent*>(event)->globalPos());
                return true;
            }
            default:
                break;
        }
    }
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

void TForm1::keyPressEvent(QKeyEvent* event) {
    // Enter that the control with the focus leaves to the window starts a
    // run, as the default button of a dialog does: on the check box (the
    // folder field has started it already). A push button takes Enter as
    // its own click, the list as a new line.
    const bool enter = (event->key() == Qt::Key_Return && event->modifiers() == Qt::NoModifier) ||
                       (event->key() == Qt::Key_Enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier);
    if (!enter) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    if (focusWidget() != Edit1) StartClick();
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

bool TForm1::PasteFolder(bool selection) {
    const QString text = QGuiApplication::clipboard()->text(selection ? QClipboard::Selection : QClipboard::Clipboard);
    const auto folder = PastedFolder(text);
    if (!folder) return false;
    if (selection) Edit1->deselect();
    Edit1->insert(*folder);
    return true;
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

void TForm1::ShowStartFailure(const Failure& failure) {
    const window::Box box = window::StartFailureBox(failure);
    ShowBox(IconOf(box.icon), box.text, isVisible() ? this : nullptr);
}

// --------------------------------------------------------------- run host

std::u16string TForm1::FolderText() {
    // "~/..." is the home folder's, as file dialogs take it, unless it names
    // a folder as typed.
    const std::u16string typed = Edit1->text().toStdU16String();
    if (!window::BeginsAtHome(typed)) return typed;
    return window::TypedFolder(typed, QDir::homePath().toStdU16String(), QFileInfo(Edit1->text()).isDir());
}

void TForm1::ClearNewFolders() {
    pendingFolders_.clear();
    Memo1->clear();
}

void TForm1::AddNewFolder(const std::u16string& name) {
    // Kept until the run counts the lines: the list is filled in one change,
    // which screen readers are told of once. A line at a time, a run of
    // hundreds of issues would send them an event for each line, a flood
    // in which they drop what comes after it (the run's outcome).
    pendingFolders_.append(Q(name));
}

void TForm1::ShowNewFolders() {
    if (pendingFolders_.isEmpty()) return;
    // A last line that is empty is where the next line goes.
    QTextCursor cursor(Memo1->document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    if (!cursor.block().text().isEmpty()) cursor.insertBlock();
    cursor.insertText(pendingFolders_.join(QLatin1Char('\n')));
    cursor.endEditBlock();
    pendingFolders_.clear();
    Memo1->setTextCursor(cursor);
    Memo1->ensureCursorVisible();
}

long long TForm1::CountNewFolders() {
    ShowNewFolders();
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

std::optional<QString> PastedFolder(const QString& pasted) {
    const QString text = pasted.trimmed();
    if (text == QLatin1String("~") || text.startsWith(QLatin1String("~/"))) return QDir::homePath() + text.mid(1);
    if (!text.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) return std::nullopt;
    const QUrl url(text);
    if (!url.isValid() || !url.isLocalFile()) return std::nullopt;
    window::DroppedItem item;
    item.local = true;
    item.path = url.toLocalFile().toStdU16String();
    // A file gives the folder that holds it; a path that is not there is
    // taken as the folder it names.
    const QFileInfo info(url.toLocalFile());
    item.folder = !info.exists() || info.isDir();
    const window::DroppedItem items[] = {item};
    const auto folder = window::DroppedFolder(items, false);
    if (!folder) return std::nullopt;
    return Q(*folder);
}

void TForm1::SetText(const std::u16string& text) { Edit1->setText(Q(text)); }

}  // namespace deriveriz
