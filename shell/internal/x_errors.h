// X errors survived. Xlib's default handler ends the process over any error the
// server reports, yet most are harmless to the app: a request on a window another
// client has just destroyed (a paste's requestor, or the main window itself), a
// refused property. The shell's handler writes one line naming the error, the
// request and the resource, and the program goes on; only a lost connection ends
// it (x11.h's ConnectionWatch).
//
// Thread rules: SurviveErrors on the main thread before the first X connection
// opens; Xlib then calls the handler on whichever thread read the error, with
// that display locked. Forget from any thread.
#pragma once

#include <string>

struct _XDisplay;  // Xlib's Display
union _XEvent;

namespace tarnwick::internal::x11 {

// Installs the handler for every X connection of the process. GLFW puts its own
// in place around a few calls and restores this one after.
void SurviveErrors();

// Errors naming this resource are no longer written: it is known to be gone, and
// what is still sent to it until the app has closed only says so again.
void Forget(unsigned long resource);

// The line for an error (without the "tarnwick: " prefix); the display is the
// one it came on. Made from Xlib's own tables, with no request to the server.
std::string ErrorLine(_XDisplay* display, int errorCode, int requestCode, int minorCode, unsigned long resource);

}  // namespace tarnwick::internal::x11
