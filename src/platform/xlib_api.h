// The Xlib and X screen-saver functions the idle clock and the window
// activator call, bound from the libraries at first use (see dynlib.h). Kept
// apart from every other header: Xlib's macros (Status, None, Bool) collide
// with the rest of the code; only the X11 sources in this folder include it.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace velmora {

struct XlibApi {
  decltype(&::XOpenDisplay) open_display;
  decltype(&::XCloseDisplay) close_display;
  decltype(&::XFree) free;
  decltype(&::XInternAtom) intern_atom;
  decltype(&::XGetWindowProperty) get_window_property;
  decltype(&::XSendEvent) send_event;
  decltype(&::XSync) sync;
  decltype(&::XSetErrorHandler) set_error_handler;
};

struct XssApi {
  decltype(&::XScreenSaverQueryExtension) query_extension;
  decltype(&::XScreenSaverAllocInfo) alloc_info;
  decltype(&::XScreenSaverQueryInfo) query_info;
};

// The bound functions, or null when the library or a function is missing
// (the callers then find no window and read no idle time).
const XlibApi* xlib_api();
const XssApi* xss_api();

}  // namespace velmora
