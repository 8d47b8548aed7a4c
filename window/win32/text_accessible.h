// The accessible object of a control that screen readers meet by its text
// (the status text, the text of a box that scrolls): the system's own
// object for the control, with a role of its own, named by the control's
// text as it stands.
#pragma once

#include <windows.h>

namespace deriveriz::text_accessible {

// The answer to WM_GETOBJECT for OBJID_CLIENT (wParam as the message gave
// it): the control's object with `role` (ROLE_SYSTEM_...), its text as its
// name and `states` (STATE_SYSTEM_...) added to the system's; 0 where the
// system makes no object, so that the message goes on to the default.
LRESULT Answer(HWND hwnd, WPARAM wParam, long role, long states);

}  // namespace deriveriz::text_accessible
