// TForm1 on the plain Win32 API: the main window of deriveriz.exe, built by
// one loop over the form description of window/form.h and laid out for the
// DPI of the display it is on (as described at 96, scaled elsewhere, and
// laid out again when it moves to a display of another DPI). It holds no
// update logic of its own: it is the host of the update run, which Start
// starts, and tells each run's outcome in its status text.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <functional>
#include <string>
#include <vector>

#include "form.h"
#include "hand_over.h"
#include "messages.h"
#include "remembered_folder.h"
#include "status_text.h"
#include "update_run.h"

namespace deriveriz {

class TForm1 : public RunHost, private window::FolderField {
public:
    // Creates the window and its controls (hidden) and runs FormCreate,
    // whose failure, if any, is shown before the window is. The window
    // ends the thread's message loop when it is destroyed if
    // `quitWhenDestroyed` is set.
    explicit TForm1(bool quitWhenDestroyed = true);
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // Shows the window with the program's show command: maximised (3) and
    // minimised without activation (7) are honoured, anything else opens
    // it normally.
    void Show(int showCommand);

    // Hands a message of the loop to the window's dialog keys (Tab,
    // Shift+Tab, Enter, Space, arrows, access keys); true when it took it.
    bool DialogMessage(MSG& message);

    // What shows a message box: text, caption and MessageBoxW type; returns
    // the button pressed (IDOK, IDYES, IDNO). By default MessageBoxW; tests
    // put something in its place that records the box and answers it.
    using BoxRunner = std::function<int(HWND owner, const std::u16string& text, const std::u16string& caption,
                                        UINT type)>;
    static void SetBoxRunner(BoxRunner runner);

    // How the window asks Windows to hold a shutdown or log-off while a run
    // or the settings save is under way, with the reason Windows shows, and
    // lets it go again: ShutdownBlockReasonCreate and
    // ShutdownBlockReasonDestroy, which tests replace to see what was asked
    // (wine has neither). Meanwhile the window also answers
    // WM_QUERYENDSESSION with FALSE.
    struct ShutdownCalls {
        decltype(&::ShutdownBlockReasonCreate) create = ::ShutdownBlockReasonCreate;
        decltype(&::ShutdownBlockReasonDestroy) destroy = ::ShutdownBlockReasonDestroy;
    };
    static ShutdownCalls& Shutdown();

    // What raises the UI Automation notification that screen readers speak
    // (Narrator, NVDA, JAWS) after every run (status_text.h); tests put a
    // recorder in its place; nullptr puts the system's back.
    using RaiseNotification = status_text::RaiseNotification;
    static void SetRaiseNotification(RaiseNotification call);

    HWND Handle() const { return hwnd_; }
    bool Running() const { return running_; }
    // The pixels per inch the window is laid out for.
    int Dpi() const { return dpi_; }
    // The outer size the frame is held at, for the window's DPI: the
    // described outer size at 96, elsewhere the scaled client area with
    // that display's frame around it.
    SIZE HeldSize() const;

    HWND Label1 = nullptr;
    HWND Label2 = nullptr;
    HWND Label3 = nullptr;
    HWND Edit1 = nullptr;
    HWND Memo1 = nullptr;
    HWND CheckBox1 = nullptr;
    HWND Button1 = nullptr;
    HWND Button2 = nullptr;
    HWND Start = nullptr;
    // Beside the described controls: what the last run did
    // (window::kStatusText), announced to screen readers when it is set.
    HWND StatusText = nullptr;

    // RunHost: the four points at which the run meets the window.
    std::u16string FolderText() override;
    void ClearNewFolders() override;
    void AddNewFolder(const std::u16string& name) override;
    long long CountNewFolders() override;
    bool LaunchCompiler() override;
    void ProcessMessages() override;

private:
    void FormCreate();
    void FormActivate();
    void StartClick();
    void Button1Click();
    void Button2Click();
    // Whether the window may close.
    bool FormClose();

    // FolderField: Edit1 as the remembered folder sees it.
    std::u16string Text() const override;
    void SetText(const std::u16string& text) override;

    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void BuildControls();
    HWND CreateControl(const window::ControlDescription& control, int id);
    // Places the controls, sets their font and the window's icons for
    // `dpi`; with `rect`, the window then goes there (a move to another
    // display), else it is centred in its display's work area.
    void LayOut(int dpi, const RECT* rect);
    void SetIcons(int dpi);
    // The control of that name in the form description (or the status
    // text); nullptr for none.
    HWND ControlOf(std::string_view name) const;
    // Alt and a letter that the dialog keys did not take as an access key
    // (they compare some letters by their case alone): the control whose
    // caption marks that letter, in either case, acts on it. Whether one
    // did.
    bool AccessKey(char16_t letter);
    // Shows the status and tells screen readers, as the outcome of a run
    // that went through or, `failed`, of one that did not.
    void SetStatus(const std::u16string& status, bool failed);
    // Puts the new folders that the run has named so far into Memo1, in
    // one change.
    void ShowNewFolders();
    // Marks the push button that Enter clicks: the one with the focus, or
    // Start when the focus is on no push button.
    void ShowDefaultButton(HWND focus);
    // A failure that a handler left (the run tells its own).
    void ShowFailure(const Failure& failure);
    HWND BoxOwner() const;
    // Hands the thread's pending messages to their windows (with the
    // dialog keys): during a run's folder scan, and while a save waits for
    // another program to let go of a file.
    void HandPending();
    // Holds a shutdown or log-off for as long as it lives (Shutdown()).
    class ShutdownHold;

    HWND hwnd_ = nullptr;
    HFONT font_ = nullptr;
    int dpi_ = 96;
    HICON smallIcon_ = nullptr;
    HICON bigIcon_ = nullptr;
    bool quitWhenDestroyed_;
    // What a click on each control does, by control ID.
    std::vector<std::pair<int, std::function<void()>>> onClick_;
    window::RememberedFolder remembered_;
    window::ReportMemory reports_;
    std::vector<std::u16string> pendingFolders_;  // named by the run, not yet in Memo1
    HWND lastFocus_ = nullptr;
    bool activated_ = false;
    bool running_ = false;
    // The settings file is being saved at close; like a run, it may wait
    // and let the window answer meanwhile.
    bool saving_ = false;
    bool closeRequested_ = false;
    // When a run lets the window handle its pending messages.
    window::HandOverClock handOver_;
};

// Shows a box as the window shows each of its own: captioned with the
// application title, with the buttons and icon of the MessageBoxW `type`,
// the buttons captioned as in the Qt window, and never taller or wider than
// its display's work area (a text too long for it scrolls in a read-only
// field that Tab reaches); through the test hook when one is set
// (TForm1::SetBoxRunner). Returns the button pressed.
int ShowMessageBox(HWND owner, const std::u16string& text, UINT type);

}  // namespace deriveriz
