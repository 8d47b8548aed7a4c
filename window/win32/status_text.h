// The status text of the Win32 window as screen readers meet it: a status
// bar named by its text (an accessible object of its own over the system's
// one for the static control), a live region for the readers that follow
// UI Automation, and, after every run, UI Automation's notification, which
// they speak wherever the focus is.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>

struct IRawElementProviderSimple;  // uiautomationcore.h

namespace deriveriz::status_text {

// What raises the UI Automation notification: UiaRaiseNotificationEvent of
// the system's uiautomationcore.dll, with the status text's provider, the
// kind (ActionCompleted 2, ActionAborted 3), the processing
// (ImportantMostRecent 1), the status and an activity ID. Where the system
// lacks it (before Windows 10 1709, and wine) nothing is raised; the live
// region still tells.
using RaiseNotification = HRESULT(WINAPI*)(IRawElementProviderSimple* provider, int kind, int processing,
                                           BSTR text, BSTR activityId);

// Makes the static control `status` answer screen readers as the status
// text, and marks it a live region (where the system offers annotations:
// COM on this thread); Detach takes the mark off, before the window goes.
void Attach(HWND status);
void Detach(HWND status);

// Tells screen readers that the status now says `text`, the outcome of a
// run that went through or, `failed`, of one that did not: its name and
// live region changed, and the notification raised.
void Announce(HWND status, const std::u16string& text, bool failed);

// Puts `call` in the place of the system's notification (tests record it);
// nullptr puts the system's back.
void SetRaiseNotification(RaiseNotification call);

}  // namespace deriveriz::status_text
