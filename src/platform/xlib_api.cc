/*
 * Fills two tables of function pointers, one from libX11 and one from libXss, each on the first
 * call of its getter, so a missing libXss leaves the Xlib table usable.
 */
#include "platform/xlib_api.h"

#include "platform/dynlib.h"

namespace velmora {

const XlibApi* xlib_api() {
  // The initialiser runs once even when threads race, and its result stays: a failed binding is
  // not tried again.
  static const XlibApi* const api = [] () -> const XlibApi* {
    static const DynLib x11("libX11.so.6");
    static XlibApi a{};
    const bool ok = x11.bind(a.open_display, "XOpenDisplay") && x11.bind(a.close_display, "XCloseDisplay") &&
                    x11.bind(a.free, "XFree") && x11.bind(a.intern_atom, "XInternAtom") &&
                    x11.bind(a.get_window_property, "XGetWindowProperty") &&
                    x11.bind(a.send_event, "XSendEvent") && x11.bind(a.sync, "XSync") &&
                    x11.bind(a.set_error_handler, "XSetErrorHandler");
    // One missing function gives null, so callers never meet a half-filled table.
    return ok ? &a : nullptr;
  }();
  return api;
}

const XssApi* xss_api() {
  static const XssApi* const api = [] () -> const XssApi* {
    static const DynLib xss("libXss.so.1");
    static XssApi a{};
    const bool ok = xss.bind(a.query_extension, "XScreenSaverQueryExtension") &&
                    xss.bind(a.alloc_info, "XScreenSaverAllocInfo") &&
                    xss.bind(a.query_info, "XScreenSaverQueryInfo");
    return ok ? &a : nullptr;
  }();
  return api;
}

}  // namespace velmora
