// Whether another client has the keyboard to itself, the X counterpart of secure event input:
// screen lockers, password prompts and xterm's Secure Keyboard hold an active keyboard grab.
#pragma once

namespace zivra::platform::x11 {

class XConnection;

// True iff another client holds an active keyboard grab (or has frozen the keyboard). Probes with
// a grab of our own on the root window; when that succeeds it is released at once, so the
// focused window sees only a FocusOut and FocusIn of mode Grab and Ungrab, as during any window
// manager's key grab. One round trip. False without a server. Passive key grabs and pointer-only
// grabs go unnoticed.
bool keyboardGrabbedElsewhere(XConnection* x);

// True iff the keyboard is held as a password prompt or a screen locker holds it: another
// client's grab (keyboardGrabbedElsewhere) while no menu is open (see menuOnScreen in
// x11/windows.h). An open menu grabs the keyboard too, but its grab is no secret: keys belong to
// the menu then. The menu is looked for only when the keyboard is grabbed.
bool secureInputGrab(XConnection* x);

}  // namespace zivra::platform::x11
