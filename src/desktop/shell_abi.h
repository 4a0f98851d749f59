/* The one boundary between the app and its desktop shell module
 * (velmora-desktop.so, built from this folder against GTK 3, WebKitGTK,
 * AppIndicator and keybinder). The app opens the module only when a display is
 * there and asks its single entry point for the function table below; nothing
 * of GTK crosses this line, so the hook client and the command-line modes
 * never map a desktop library.
 *
 * The table also carries the desktop services that need the same libraries
 * (notifications, X11 idle time, window activation).
 *
 * Threads: open() and run() are called on the process's main thread, which
 * then belongs to GTK. Every other function may be called from any thread; it
 * posts its work to the GTK main loop and, when it returns a value, waits for
 * it at most the given time. The host's callbacks are called on the GTK thread
 * and must return quickly (hand the work to another loop). */
#ifndef VELMORA_DESKTOP_SHELL_ABI_H
#define VELMORA_DESKTOP_SHELL_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VELMORA_SHELL_ABI_VERSION 1
#define VELMORA_SHELL_ENTRY "velmora_shell_entry"

typedef struct VelmoraShellHost {
  void* ctx;
  /* The window was asked to close and has been hidden. */
  void (*on_close)(void* ctx);
  /* The window was moved or resized. */
  void (*on_configure)(void* ctx);
  /* A tray menu item was activated: "open", "mini", "top" or "quit". */
  void (*on_menu)(void* ctx, const char* id);
  /* The global shortcut was pressed. */
  void (*on_shortcut)(void* ctx);
  /* The page in the web view fired its load event. */
  void (*on_page_loaded)(void* ctx);
  /* The page tried to leave the app's origin or open a window; refused. */
  void (*on_refused_link)(void* ctx, const char* uri);
  /* One line for the log. */
  void (*log)(void* ctx, const char* line);
} VelmoraShellHost;

typedef struct VelmoraShellConfig {
  const char* title;
  int width, height, min_width, min_height;
  unsigned char background[4]; /* red, green, blue, alpha */
  const char* url;             /* the first page: a one-time link of the bridge */
  const char* origin;          /* the only origin the web view may show */
  const char* website_data_dir;
  double zoom;
  /* Tray: the indicator's id and its first title. */
  const char* tray_id;
  const char* tray_title;
  /* The plain icon (also the window's) and its badged copy: RGBA pixels,
   * width * height * 4 bytes each, written as PNG files to the two paths for
   * the indicator. */
  const unsigned char* icon_rgba;
  const unsigned char* icon_badged_rgba;
  int icon_width, icon_height;
  const char* icon_plain_path;
  const char* icon_badged_path;
  /* Menu labels of "open", "mini", "top", "quit", and the two check states. */
  const char* label_open;
  const char* label_mini;
  const char* label_top;
  const char* label_quit;
  int mini_checked, top_checked;
  /* keybinder's accelerator text, e.g. "<Super><Alt>Up"; NULL for none. */
  const char* shortcut;
} VelmoraShellConfig;

typedef struct VelmoraShellGeometry {
  /* Outer position and inner size, in physical pixels. */
  int x, y, width, height;
  int minimized, maximized;
} VelmoraShellGeometry;

typedef struct VelmoraShellMonitor {
  int x, y, width, height; /* physical pixels */
} VelmoraShellMonitor;

typedef struct VelmoraShell {
  /* Creates the window (shown), the tray and the shortcut; 0 on success, else
   * a negative number and nothing is usable. Main thread, once. */
  int (*open)(const VelmoraShellConfig* config, const VelmoraShellHost* host);
  /* Runs the GTK main loop until quit(). Main thread. */
  void (*run)(void);
  /* Ends run(). */
  void (*quit)(void);

  /* Unminimises, shows and focuses the window. */
  void (*show_window)(void);
  /* The tray's title and first menu line; with badged 0 or 1 also its image
   * (plain or badged), with -1 the image stays. */
  void (*set_tray)(const char* title, int badged);
  void (*set_checks)(int mini, int top);
  /* Sets or clears the window's urgency hint. */
  void (*set_attention)(int on);
  void (*set_keep_above)(int on);
  /* Sets the inner size, in logical points (logical 1) or physical pixels. */
  void (*resize)(int width, int height, int logical);
  /* Moves the window's outer corner, in physical pixels. */
  void (*move)(int x, int y);
  void (*set_zoom)(double zoom);

  /* 1 when the window has the keyboard focus, 0 when not or on time-out. */
  int (*is_active)(int timeout_ms);
  /* 1 and *out filled, or 0 when it could not be read in time. */
  int (*geometry)(VelmoraShellGeometry* out, int timeout_ms);
  /* The number of monitors written (at most max), or -1 on failure. */
  int (*monitors)(VelmoraShellMonitor* out, int max, int timeout_ms);
  /* Runs script in the page and copies its value, as text, into out (cap
   * bytes with the terminating zero); 1 on success, 0 on failure or time-out. */
  int (*eval_js)(const char* script, char* out, size_t cap, int timeout_ms);

  /* These three work without open(), headless callers included; each blocks
   * on the bus or the display server. */
  /* Shows one desktop notification; 1 when the service took it. */
  int (*notify_now)(const char* app_name, const char* title, const char* body);
  /* Milliseconds without keyboard or mouse input on $DISPLAY, or -1. */
  long long (*x11_idle_ms)(void);
  /* Activates the first window on $DISPLAY owned by pids[0], else pids[1],
   * and so on; 1 when one was asked to come to the front. */
  int (*activate_first)(const uint32_t* pids, size_t count);

  /* Native choosers. */
  /* Shows GTK's native chooser for a folder (folder 1) or a file (folder 0),
   * titled title and starting in start_dir (NULL: where the system chooses),
   * over the window, and blocks until the user closes it: 1 and the chosen
   * local path in out (cap bytes with the terminating zero); 0 when cancelled,
   * when the choice is no local path or does not fit, or when the window is
   * not open. Never call it on the GTK thread. */
  int (*choose_path)(int folder, const char* title, const char* start_dir, char* out, size_t cap);
  /* The same chooser for any number of files, titled title, starting where
   * the system chooses: the number of local paths chosen (0 when cancelled),
   * each written into out with its terminating zero, one after the other; -1
   * when the window is not open or the paths do not fit in cap bytes. Never
   * call it on the GTK thread. */
  int (*choose_files)(const char* title, char* out, size_t cap);
} VelmoraShell;

/* Fills *out and returns 0 when the module speaks abi_version, else -1. */
typedef int (*VelmoraShellEntry)(int abi_version, VelmoraShell* out);

#ifdef __cplusplus
}
#endif

#endif
