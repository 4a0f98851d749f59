/*
 * Connects the app to a desktop module through a table of C functions. load() copies that table
 * into a new object, open() stores the app's callbacks and hands the module a configuration plus a
 * set of static handlers, and run() then enters the module's loop. Events come back through the
 * handlers, which recover the object from the context pointer and call the matching callback if
 * one is set. The remaining methods forward to the table, turning unanswered questions into
 * nullopt, false or an error.
 */
#include "shell/desktop_shell.h"

#include <cstdio>
#include <vector>

#include "platform/desktop_module.h"
#include "util/fs.h"

namespace velmora {

Result<std::unique_ptr<DesktopShell>> DesktopShell::load() {
  using R = Result<std::unique_ptr<DesktopShell>>;
  const VelmoraShell* table = desktop_module();
  if (!table) return R::Err(desktop_module_error());
  // The constructor is private, so std::make_unique could not reach it; the table is copied into
  // the object.
  return R::Ok(std::unique_ptr<DesktopShell>(new DesktopShell(*table)));
}

// A plain C function pointer cannot carry an object, so ctx brings back the `this` that open()
// registered. The object must therefore stay alive for as long as the module may send events.
void DesktopShell::tramp_close(void* ctx) {
  auto* self = static_cast<DesktopShell*>(ctx);
  if (self->callbacks_.on_close) self->callbacks_.on_close();
}
void DesktopShell::tramp_configure(void* ctx) {
  auto* self = static_cast<DesktopShell*>(ctx);
  if (self->callbacks_.on_configure) self->callbacks_.on_configure();
}
void DesktopShell::tramp_menu(void* ctx, const char* id) {
  auto* self = static_cast<DesktopShell*>(ctx);
  // A null id is dropped here, because building a std::string from a null pointer is undefined.
  if (self->callbacks_.on_menu && id) self->callbacks_.on_menu(id);
}
void DesktopShell::tramp_shortcut(void* ctx) {
  auto* self = static_cast<DesktopShell*>(ctx);
  if (self->callbacks_.on_shortcut) self->callbacks_.on_shortcut();
}
void DesktopShell::tramp_loaded(void* ctx) {
  auto* self = static_cast<DesktopShell*>(ctx);
  if (self->callbacks_.on_page_loaded) self->callbacks_.on_page_loaded();
}
void DesktopShell::tramp_link(void* ctx, const char* uri) {
  auto* self = static_cast<DesktopShell*>(ctx);
  if (self->callbacks_.on_refused_link && uri) self->callbacks_.on_refused_link(uri);
}
void DesktopShell::tramp_log(void*, const char* line) {
  if (line) std::fprintf(stderr, "velmora: %s\n", line);
}

Status DesktopShell::open(const DesktopOpenOptions& o, DesktopCallbacks callbacks) {
  // Stored before the module opens, so an event raised during opening already finds its callback.
  callbacks_ = std::move(callbacks);
  const RgbaImage& plain = default_window_icon();
  // This image and the two path strings below are locals, so the pointers to them in the
  // configuration are valid only until open() returns.
  const RgbaImage badged = badged_icon(plain);
  const std::string plain_path = join_path(o.icon_dir, "tray-plain.png");
  const std::string badged_path = join_path(o.icon_dir, "tray-badged.png");
  VelmoraShellConfig c{};
  c.title = kWindowTitle;
  c.width = 960;
  c.height = 640;
  c.min_width = 320;
  c.min_height = 220;
  c.background[0] = 27, c.background[1] = 21, c.background[2] = 34, c.background[3] = 255;
  c.url = o.url.c_str();
  c.origin = o.origin.c_str();
  c.website_data_dir = o.website_data_dir.c_str();
  c.zoom = o.zoom;
  c.tray_id = kTrayId;
  c.tray_title = kWindowTitle;
  c.icon_rgba = plain.pixels.data();
  c.icon_badged_rgba = badged.pixels.data();
  // One size serves both images, since badged_icon() keeps the dimensions of its source.
  c.icon_width = plain.width;
  c.icon_height = plain.height;
  c.icon_plain_path = plain_path.c_str();
  c.icon_badged_path = badged_path.c_str();
  c.label_open = kMenuOpen;
  c.label_mini = kMenuMini;
  c.label_top = kMenuTop;
  c.label_quit = kMenuQuit;
  c.mini_checked = o.mini;
  c.top_checked = o.top;
  c.shortcut = kShortcut;
  VelmoraShellHost h{};
  h.ctx = this;
  h.on_close = tramp_close;
  h.on_configure = tramp_configure;
  h.on_menu = tramp_menu;
  h.on_shortcut = tramp_shortcut;
  h.on_page_loaded = tramp_loaded;
  h.on_refused_link = tramp_link;
  h.log = tramp_log;
  const int rc = api_.open(&c, &h);
  if (rc != 0) return Status::Err("the desktop shell did not open (" + std::to_string(rc) + ")");
  return Status::Ok();
}

void DesktopShell::run() { api_.run(); }
void DesktopShell::quit() { api_.quit(); }
void DesktopShell::show_window() { api_.show_window(); }
void DesktopShell::set_checks(bool mini, bool top) { api_.set_checks(mini, top); }
void DesktopShell::set_keep_above(bool on) { api_.set_keep_above(on); }
void DesktopShell::resize(int width, int height, bool logical) { api_.resize(width, height, logical); }
void DesktopShell::move(int x, int y) { api_.move(x, y); }
void DesktopShell::set_zoom(double zoom) { api_.set_zoom(zoom); }

std::optional<WindowGeometry> DesktopShell::geometry() {
  VelmoraShellGeometry g{};
  if (!api_.geometry(&g, kShellAskTimeoutMs)) return std::nullopt;
  return WindowGeometry{g.x, g.y, g.width, g.height, g.minimized != 0, g.maximized != 0};
}

std::optional<std::vector<MonitorArea>> DesktopShell::monitors() {
  VelmoraShellMonitor list[16];
  const int n = api_.monitors(list, 16, kShellAskTimeoutMs);
  // Zero monitors is treated like a failed question, so a returned list is never empty.
  if (n <= 0) return std::nullopt;
  std::vector<MonitorArea> out;
  for (int i = 0; i < n; ++i) out.push_back({list[i].x, list[i].y, list[i].width, list[i].height});
  return out;
}

void DesktopShell::show(const std::string& text, std::optional<bool> badged) {
  // Three states travel in one int: 1 for badged, 0 for plain and -1 when the caller gave no badge
  // value.
  api_.set_tray(text.c_str(), badged ? (*badged ? 1 : 0) : -1);
}

void DesktopShell::cancel_attention() { api_.set_attention(0); }

// Only an answer of exactly 1 counts as focused; every other value reads as false.
bool DesktopShell::main_window_focused() { return api_.is_active(kShellAskTimeoutMs) == 1; }

void DesktopShell::request_attention(Attention) { api_.set_attention(1); }

Result<std::string> DesktopShell::eval_js(const std::string& script, int timeout_ms) {
  // The reply is written into this 64 KiB buffer and read back as a C string, so the text ends at
  // the first zero byte.
  std::vector<char> out(64 * 1024);
  if (!api_.eval_js(script.c_str(), out.data(), out.size(), timeout_ms)) {
    return Result<std::string>::Err("the page did not answer");
  }
  return Result<std::string>::Ok(std::string(out.data()));
}

}  // namespace velmora
