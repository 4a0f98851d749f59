/*
 * Builds one constant table of grants for the shell's functions and answers permission questions
 * against it. The name lists become a map from "module:function" to grants on first use, and
 * callers then share that one table by reference. A call check looks up the function and then the
 * calling window and page, while the opener's URL check reads a separate scope list, so passing
 * one says nothing about the other. Both checks refuse whatever no entry allows, and both use the
 * same glob matcher.
 */
#include "appctx/capabilities.h"

#include <array>

namespace velmora::appctx {

namespace {

// Views into string literals, which live as long as the program, so nothing here owns text.
struct Module {
  std::string_view name;
  std::vector<std::string_view> functions;
};

// The default sets, resolved: per module the functions its default grants.
const std::vector<Module>& granted_modules() {
  static const std::vector<Module> m = {
      {"app", {"name", "version", "identifier", "bundle_type", "shell_version", "supports_multiple_windows",
               "register_listener", "remove_listener"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu", {"new", "create_default", "items", "append", "prepend", "insert", "remove", "remove_at", "get", "text",
                "set_text", "is_enabled", "set_enabled", "is_checked", "set_checked", "set_accelerator", "set_icon",
                "popup", "set_as_app_menu", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
                "set_as_help_menu_for_nsapp"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                "resolve_directory"}},
      {"resources", {"close"}},
      {"tray", {"new", "get_by_id", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
                "set_menu", "set_title", "set_tooltip", "set_visible", "set_show_menu_on_left_click",
                "set_temp_dir_path"}},
      {"webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
      // Reads of window state, and the maximise toggle as the one change.
      {"window", {"activity_name", "scene_identifier", "available_monitors", "current_monitor", "primary_monitor",
                  "monitor_from_point", "cursor_position", "get_all_windows", "inner_position", "outer_position",
                  "inner_size", "outer_size", "scale_factor", "theme", "title", "is_always_on_top", "is_closable",
                  "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                  "is_minimizable", "is_minimized", "is_resizable", "is_visible", "internal_toggle_maximize"}},
  };
  return m;
}

// Flattens the module lists into one map entry per function, so {"path", {"join"}} becomes the key
// "path:join". A name added to a list is granted to the main window without any further step.
CommandPermissions build() {
  CommandPermissions p;
  // Names the modules only; shell_call_permitted reads the allowed and denied maps, so adding a
  // module here grants nothing by itself.
  p.core_default_set = {"path", "event", "window", "webview", "app", "image", "resources", "menu", "tray"};
  for (const Module& m : granted_modules()) {
    for (std::string_view f : m.functions) {
      CommandGrant g;
      // The other fields keep their defaults: local stays true, so a page that is not local
      // matches none of these grants, and webviews stays empty, so the window label alone decides.
      g.windows = {"main"};
      p.allowed[std::string(m.name) + ":" + std::string(f)] = {g};
    }
  }
  PermissionScope opener;
  for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) opener.allow.push_back(Json{{"url", pattern}});
  p.global_scopes["opener"] = std::move(opener);
  return p;
}

}  // namespace

const CommandPermissions& command_permissions() {
  // Built on the first call; the language guarantees that concurrent first calls still build it
  // once.
  static const CommandPermissions p = build();
  return p;
}

// Greedy matching that remembers the last "*" and backtracks to it. For "a*bc" against "abbc", the
// star first takes nothing, "b" matches, "c" fails on the second "b", the star then takes one
// character and "bc" fits the rest. Comparison is byte by byte and case sensitive.
bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // Lets the last star swallow one more character and retries what follows it; mark only
      // grows, so the loop ends.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up here, so the match holds only if the pattern is too, apart from trailing
  // stars that stand for nothing.
  return p == pattern.size();
}

bool shell_call_permitted(const CommandPermissions& p, std::string_view key, std::string_view window_label,
                          std::string_view webview_label, bool local_page) {
  const auto key_text = std::string(key);
  // A denied key refuses whatever window or page its grants name, and it is tested first so that
  // no allowed entry can override it.
  if (p.denied.contains(key_text)) return false;
  const auto it = p.allowed.find(key_text);
  if (it == p.allowed.end()) return false;
  for (const CommandGrant& g : it->second) {
    if (g.local != local_page) continue;
    bool window_ok = false;
    for (const std::string& w : g.windows) window_ok = window_ok || glob_match(w, window_label);
    bool webview_ok = false;
    for (const std::string& w : g.webviews) webview_ok = webview_ok || glob_match(w, webview_label);
    // One matching label is enough, window or web view. A grant with both lists empty matches
    // nothing.
    if (window_ok || webview_ok) return true;
  }
  return false;
}

bool opener_url_permitted(const CommandPermissions& p, std::string_view url) {
  const auto it = p.global_scopes.find("opener");
  if (it == p.global_scopes.end()) return false;
  // Deny entries come first, so a URL matching both lists is refused. Entries without a string
  // "url" are skipped.
  for (const Json& d : it->second.deny) {
    if (d.contains("url") && d["url"].is_string() && glob_match(d["url"].get<std::string>(), url)) return false;
  }
  for (const Json& a : it->second.allow) {
    if (a.contains("url") && a["url"].is_string() && glob_match(a["url"].get<std::string>(), url)) return true;
  }
  return false;
}

}  // namespace velmora::appctx
