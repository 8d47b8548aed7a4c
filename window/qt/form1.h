// TForm1 on Qt 6 Widgets: the main window of deriveriz, built from the form
// description of window/form.h. It holds no update logic of its own: it is
// the host of the update run, which it starts from Start (or Enter in
// Edit1 or on CheckBox1), and whose outcome it tells in the status text.
// Edit1 completes folder names, takes pasted "~/..." and file:// addresses
// as folders, and a folder (or a file) dropped on the window fills it.
#pragma once

#include <QMessageBox>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "error.h"
#include "hand_over.h"
#include "messages.h"
#include "remembered_folder.h"
#include "update_run.h"

class QCheckBox;
class QClipboard;
class QCloseEvent;
class QDropEvent;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace deriveriz {

class TForm1 : public QWidget, public RunHost, private window::FolderField {
    Q_OBJECT

public:
    // Builds the controls and runs FormCreate, which shows its failure (if
    // any) before the window is shown.
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // What shows a message box (a failure, a notice, the question at
    // close). By default the box runs modally; tests put something in its
    // place that looks at the box instead (and may click one of its
    // buttons: a box whose buttons none was clicked counts as answered with
    // its escape button).
    using BoxRunner = std::function<void(QMessageBox& box)>;
    static void SetBoxRunner(BoxRunner runner);

    // Whether an update run is under way.
    bool Running() const { return running_; }

    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Start = nullptr;
    // Beside the described controls: what the last run did
    // (window::kStatusText), a status bar to screen readers.
    QLabel* StatusText = nullptr;
    // Over the status text, invisible: a notification to screen readers,
    // named by the status, that shows anew after every run, so that they
    // speak each run's outcome wherever the focus is.
    QWidget* StatusNotice = nullptr;

    // RunHost: the four points at which the run meets the window.
    std::u16string FolderText() override;
    void ClearNewFolders() override;
    void AddNewFolder(const std::u16string& name) override;
    long long CountNewFolders() override;
    bool LaunchCompiler() override;
    void ProcessMessages() override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void FormCreate();
    void FormActivate();
    void StartClick();
    void Button1Click();
    void Button2Click();
    // Whether the window may close.
    bool FormClose();
    // Shows what a run came to: the status text, then its boxes.
    void ShowReport(const std::optional<Failure>& failure, const RunOutcome& outcome);
    void SetStatus(const std::u16string& status);
    // Puts the new folders that the run has named so far into Memo1, in
    // one change.
    void ShowNewFolders();
    void ClearStatus();

    // FolderField: Edit1 as the remembered folder sees it.
    std::u16string Text() const override;
    void SetText(const std::u16string& text) override;

    void BuildControls();
    // A drag over the window or its fields: accepted when it would give a
    // folder, which its drop puts into Edit1.
    void FolderDrop(QDropEvent* event);
    // A paste into Edit1 from the clipboard (or, on X11, the selection):
    // handled here when the text is a "~/..." or file:// address, which
    // goes in as the folder it names; left to the field otherwise.
    bool PasteFolder(bool selection);
    // The box of a failure as the window is created (the settings file).
    void ShowStartFailure(const Failure& failure);

    window::RememberedFolder remembered_;
    window::ReportMemory reports_;
    window::HandOverClock handOver_;
    QStringList pendingFolders_;  // named by the run, not yet in Memo1
    bool activated_ = false;
    bool running_ = false;
    bool closeRequested_ = false;
    bool completionTaken_ = false;  // the Enter that chose an offered folder
};

// Shows a box as the window shows each of its own: captioned with the
// application title, with the buttons asked for (OK by default) captioned
// as in the Windows window, and never taller or wider than the free area of
// its screen (a text too long for it scrolls in a part that Tab reaches);
// through the test hook when one is set (TForm1::SetBoxRunner). The button
// it was closed with; the escape button when none was clicked.
QMessageBox::StandardButton ShowMessageBox(QMessageBox::Icon icon, const std::u16string& text, QWidget* owner,
                                           QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                           QMessageBox::StandardButton escape = QMessageBox::Ok);

// The folder that text pasted into the folder field stands for: "~" or
// "~/..." below the home folder, a file:// address as its local folder (the
// folder that holds it, for a file), as a drop gives it; surrounding white
// space and line breaks dropped. Nothing when the text is none of these:
// it goes in as it is.
std::optional<QString> PastedFolder(const QString& text);

}  // namespace deriveriz
