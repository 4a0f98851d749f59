// The program's built-in description of itself for the window shell: product
// information, the main window, the content security policy, the updater's
// settings, the default icon, the permission record and the embedded UI. Pure
// constant data, built once per desktop start; the command-line modes never
// build it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appctx/capabilities.h"
#include "appctx/web_assets.h"
#include "util/json.h"

namespace velmora::appctx {

struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  bool operator==(const Version&) const = default;
};

// "MAJOR.MINOR.PATCH" with no pre-release or build part; none otherwise.
std::optional<Version> parse_version(std::string_view text);

struct ProductInfo {
  std::string_view name;
  Version version;
  std::string_view authors;
  std::string_view description;
  std::string_view program_name;
};

struct Rgba {
  uint8_t r, g, b, a;
  bool operator==(const Rgba&) const = default;
};

struct WindowConfig {
  std::string_view label;
  std::string_view url;
  std::string_view title;
  double width, height, min_width, min_height;
  Rgba background;
  bool create = true, resizable = true, maximizable = true, minimizable = true, closable = true, focus = true,
       focusable = true, visible = true, decorations = true, shadow = true, drag_drop = true, link_previews = true,
       autofill = true;
  bool center = false, fullscreen = false, transparent = false, maximized = false, always_on_top = false,
       always_on_bottom = false, all_workspaces = false, content_protected = false, skip_taskbar = false,
       hidden_title = false, accept_first_mouse = false, incognito = false, zoom_hotkeys = false,
       browser_extensions = false, https_scheme = false, scripts_off = false, hide_input_accessory = false,
       app_bound_domains = false;
};

struct Directive {
  std::string_view name;
  std::string_view sources;
};

struct Config {
  std::string_view product_name;
  std::string_view program_name;
  std::string_view version;
  std::string_view identifier;
  std::vector<WindowConfig> windows;
  std::string content_security_policy;
  std::string_view frontend_dist;
  std::string_view dev_url;
  std::vector<std::string_view> bundle_icons;
  std::string_view macos_minimum;
  std::string_view ios_minimum;
  OJson plugins;  // {"updater": {...}}
};

inline constexpr int kIconSide = 32;
using WindowIcon = std::array<uint8_t, kIconSide * kIconSide * 4>;

struct AppContext {
  ProductInfo package;
  Config config;
  const WindowIcon* default_icon;
  const CommandPermissions* permissions;
  WebAssets assets;
};

// The eleven directives of the configured policy, in order. connect-src names
// only 'self' here; the bridge adds its own event origin when it serves a page.
inline constexpr std::array<Directive, 11> kPolicyDirectives = {{
    {"default-src", "'self'"},
    {"script-src", "'self'"},
    {"style-src", "'self' 'unsafe-inline'"},
    {"img-src", "'self' data: blob:"},
    {"font-src", "'self' data:"},
    {"connect-src", "'self'"},
    {"worker-src", "'self' blob:"},
    {"object-src", "'none'"},
    {"base-uri", "'none'"},
    {"form-action", "'none'"},
    {"frame-ancestors", "'none'"},
}};

// The configured policy text: the directives joined by "; ".
const std::string& content_security_policy();

inline constexpr char kUpdaterEndpoint[] = "https://update.orlenta.com/update/{{target}}-{{arch}}.json";
// The update signature key's public half (a minisign public-key file as one
// line of Base64), a build setting (VELMORA_UPDATE_PUBKEY in CMake) so a
// build signed by someone else carries its own.
std::string_view updater_pubkey();

// The maker's service base address (https, no trailing "/"), a build setting
// (VELMORA_SERVICE_URL in CMake).
std::string_view service_base_default();

inline constexpr std::string_view kProductVersion = "0.2.16";
inline constexpr std::string_view kProductProgramName = "velmora";

// The updater settings: "endpoints", "pubkey", "windows" in that order.
OJson updater_settings();

// The 32 x 32 RGBA default window icon: transparent corners, opaque body.
const WindowIcon& default_window_icon();

// The whole context around `assets`. Reads nothing from disk, environment or
// network.
AppContext build_app_context(const WebAssets& assets);

}  // namespace velmora::appctx
