/*
 * Turns the header's constants into the AppContext that the window shell starts from.
 * build_app_context passes the version and the development address through must, which ends the
 * process if either does not parse, and fills in the rest directly. The policy text and the icon
 * are built on first use and kept until exit, so the context can point at the icon without owning
 * it. Many Config fields are string views, so whatever is assigned to them must outlive the
 * context, as literals do.
 */
#include "appctx/app_context.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace velmora::appctx {

// Each round reads one number and cuts it off the front, with a dot required after the first two:
// "0.2.16" gives 0, 2 and 16. "1.2" fails at the missing dot, and a sign or a number too large for
// 64 bits fails in from_chars.
std::optional<Version> parse_version(std::string_view text) {
  Version v;
  uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(begin, end, *parts[i]);
    if (ec != std::errc() || ptr == begin) return std::nullopt;
    // No leading zeros, as semantic versions have none.
    if (*begin == '0' && ptr - begin > 1) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(ptr - begin));
    if (i < 2) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
  }
  if (!text.empty()) return std::nullopt;
  return v;
}

const std::string& content_security_policy() {
  static const std::string text = [] {
    std::string out;
    for (const Directive& d : kPolicyDirectives) {
      // The separator goes before each directive but the first, so the text has no trailing "; ".
      if (!out.empty()) out += "; ";
      out += std::string(d.name) + " " + std::string(d.sources);
    }
    return out;
  }();
  return text;
}

std::string_view updater_pubkey() { return VELMORA_UPDATE_PUBKEY; }

std::string_view service_base_default() { return VELMORA_SERVICE_URL; }

OJson updater_settings() {
  OJson o = OJson::object();
  o["endpoints"] = OJson::array({kUpdaterEndpoint});
  o["pubkey"] = std::string(updater_pubkey());
  OJson windows = OJson::object();
  windows["installMode"] = "passive";
  o["windows"] = std::move(windows);
  return o;
}

const WindowIcon& default_window_icon() {
  static const WindowIcon icon = [] {
    WindowIcon px{};
    // A rounded tile in the window's background colour with a gold seal.
    for (int y = 0; y < kIconSide; ++y) {
      for (int x = 0; x < kIconSide; ++x) {
        // cx and cy measure how far a pixel lies in the 6-pixel border bands, and are 0 from 6 to
        // 25. Only corners have both above 0: (0,0) gives 36 + 36 = 72 and is outside, (2,2) gives
        // 16 + 16 = 32 and is inside.
        const int cx = x < 6 ? 6 - x : (x > 25 ? x - 25 : 0);
        const int cy = y < 6 ? 6 - y : (y > 25 ? y - 25 : 0);
        const bool inside = cx * cx + cy * cy <= 36;
        const int dx = x - 16, dy = y - 16;
        // A disc of radius 8 around (16,16), so its middle row runs from x = 8 to x = 24.
        const bool seal = dx * dx + dy * dy <= 64;
        // Rows run from the top with four bytes a pixel: x = 1, y = 2 starts at (2 * 32 + 1) * 4 =
        // 260.
        uint8_t* p = &px[static_cast<std::size_t>((y * kIconSide + x) * 4)];
        if (!inside) continue;  // corners stay transparent
        // The second colour, 27, 21, 34, repeats the main window's background below; change both
        // together.
        p[0] = seal ? 217 : 27;
        p[1] = seal ? 164 : 21;
        p[2] = seal ? 65 : 34;
        p[3] = 255;
      }
    }
    return px;
  }();
  return icon;
}

namespace {

// A constant that is valid by construction; failing here means the program
// was built wrong, so start-up stops.
template <typename T>
T must(std::optional<T> v, const char* what) {
  if (!v) {
    std::fprintf(stderr, "velmora: the built-in %s does not parse\n", what);
    std::exit(101);
  }
  return *v;
}

// Tests only the prefix and that something follows it. The result views the caller's text, which
// must stay alive.
std::optional<std::string_view> checked_url(std::string_view url) {
  const std::string_view scheme = "http://";
  if (!url.starts_with(scheme) || url.size() == scheme.size()) return std::nullopt;
  return url;
}

}  // namespace

AppContext build_app_context(const WebAssets& assets) {
  constexpr std::string_view kVersion = kProductVersion;
  AppContext ctx{
      .package =
          ProductInfo{
              .name = "Velmora",
              .version = must(parse_version(kVersion), "version"),
              .authors = "orlenta",
              .description = "Velmora (벨모라) — one gate for your coding agents: see every session, approve from one place",
              .program_name = "velmora",
          },
      .config = {},
      .default_icon = &default_window_icon(),
      .permissions = &command_permissions(),
      .assets = assets,
  };
  Config& c = ctx.config;
  c.product_name = "Velmora";
  c.program_name = "velmora";
  c.version = kVersion;
  c.identifier = "com.orlenta.tessark";
  // Fields not named here keep the defaults in WindowConfig, and those named must follow its
  // declaration order.
  c.windows.push_back(WindowConfig{
      .label = "main",
      .url = "index.html",
      .title = "벨모라",
      .width = 960,
      .height = 640,
      .min_width = 320,
      .min_height = 220,
      .background = Rgba{27, 21, 34, 255},
  });
  c.content_security_policy = content_security_policy();
  c.frontend_dist = "../dist";
  c.dev_url = must(checked_url("http://localhost:1420/"), "development address");
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
  c.macos_minimum = "10.13";
  c.ios_minimum = "15.0";
  c.plugins = OJson::object();
  c.plugins["updater"] = updater_settings();
  return ctx;
}

}  // namespace velmora::appctx
