// The built-in context: window, policy, updater settings, icon, and the
// permission record with its checker.
#include "appctx/app_context.h"

#include <gtest/gtest.h>

#include "util/base64.h"

namespace velmora::appctx {
namespace {

TEST(AppContext, MainWindowProductAndVersion) {
  const AppContext ctx = build_app_context(embedded_web_assets());
  EXPECT_EQ(ctx.package.name, "Velmora");
  EXPECT_EQ(ctx.package.program_name, "velmora");
  EXPECT_EQ(ctx.config.identifier, "com.orlenta.tessark");
  // The version text and the parsed version agree.
  EXPECT_EQ(parse_version(ctx.config.version), ctx.package.version);
  // Has to change with each new version; the check above would pass for any version whose text and
  // parsed form agree.
  EXPECT_EQ(ctx.package.version, (Version{0, 2, 16}));
  // ASSERT, because the next line indexes the first window.
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const WindowConfig& w = ctx.config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "벨모라");
  EXPECT_EQ(w.width, 960);
  EXPECT_EQ(w.height, 640);
  EXPECT_EQ(w.min_width, 320);
  EXPECT_EQ(w.min_height, 220);
  EXPECT_EQ(w.background, (Rgba{27, 21, 34, 255}));
  // The flags are checked together, so a failure does not tell which one differs.
  EXPECT_TRUE(w.resizable && w.visible && w.decorations && w.drag_drop);
  EXPECT_FALSE(w.fullscreen || w.transparent || w.always_on_top || w.center || w.incognito);
  EXPECT_EQ(ctx.config.dev_url, "http://localhost:1420/");
  EXPECT_EQ(ctx.config.bundle_icons.size(), 5u);
  // Compares addresses: the context must refer to the one shared record, not to an equal copy.
  EXPECT_EQ(ctx.permissions, &command_permissions());
  EXPECT_EQ(ctx.assets.file_slots, embedded_web_assets().file_slots);
}

// Exactly three numeric parts pass. "0" is a fine part but "02" is not, and a suffix or a fourth
// part is refused.
TEST(AppContext, VersionsParseOnlyWhenPlain) {
  const struct {
    const char* text;
    bool ok;
  } rows[] = {{"0.2.16", true}, {"1.0.0", true}, {"0.2", false}, {"0.2.16-beta", false},
              {"0.02.1", false}, {"a.b.c", false}, {"", false}, {"1.2.3.4", false}};
  for (const auto& r : rows) EXPECT_EQ(parse_version(r.text).has_value(), r.ok) << r.text;
}

TEST(AppContext, PolicyHasElevenDirectivesInOrderAndNoEval) {
  const std::string& csp = content_security_policy();
  EXPECT_EQ(csp,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
            "font-src 'self' data:; connect-src 'self'; worker-src 'self' blob:; object-src 'none'; "
            "base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
  // Keeps the ban on eval in force even if the literal above is edited to match a new policy.
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
  EXPECT_EQ(build_app_context(embedded_web_assets()).config.content_security_policy, csp);
}

TEST(AppContext, UpdaterSettingsKeepTheirOrderAndPlaceholders) {
  const AppContext ctx = build_app_context(embedded_web_assets());
  // OJson keeps insertion order, so positions in the dumped text show the order of the members.
  const std::string text = dump_compact(ctx.config.plugins);
  const auto e = text.find("\"endpoints\""), p = text.find("\"pubkey\""), w = text.find("\"windows\"");
  ASSERT_NE(e, std::string::npos);
  EXPECT_LT(e, p);
  EXPECT_LT(p, w);
  const OJson& u = ctx.config.plugins["updater"];
  const std::string endpoint = u["endpoints"][0].get<std::string>();
  EXPECT_TRUE(endpoint.starts_with("https://"));
  // The braces must still be in the setting as they are, not filled in.
  EXPECT_TRUE(endpoint.ends_with("/update/{{target}}-{{arch}}.json"));
  EXPECT_EQ(u["windows"]["installMode"], "passive");
  const std::string key = u["pubkey"].get<std::string>();
  EXPECT_EQ(key.size(), 152u);
  // Two layers of base64: the outer one wraps a whole key file, and the second line of that file
  // is base64 again.
  const auto file = base64_decode(key);
  ASSERT_TRUE(file.has_value());
  EXPECT_TRUE(file->starts_with("untrusted comment: minisign public key "));
  const std::string line = file->substr(file->find('\n') + 1);
  // When no line break follows, find gives npos and substr takes the rest, so a final newline is
  // optional.
  const auto raw = base64_decode(line.substr(0, line.find('\n')));
  ASSERT_TRUE(raw.has_value());
  // 2 + 8 + 32 = 42 bytes.
  EXPECT_EQ(raw->size(), 42u);  // "Ed", key id, Ed25519 public key
  EXPECT_TRUE(raw->starts_with("Ed"));
}

TEST(AppContext, DefaultIconHasTransparentCornersAndAnOpaqueBody) {
  const WindowIcon& icon = default_window_icon();
  EXPECT_EQ(icon.size(), 4096u);
  // Four bytes a pixel, row by row, with alpha as the fourth. With a side of 32, (31, 31) gives
  // (31 * 32 + 31) * 4 + 3 = 4095, the last of the 4096 bytes.
  const auto alpha = [&](int x, int y) { return icon[static_cast<std::size_t>((y * kIconSide + x) * 4 + 3)]; };
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(alpha(x, y), 0);
  for (auto [x, y] : {std::pair{16, 16}, {3, 16}, {16, 3}, {28, 20}}) EXPECT_EQ(alpha(x, y), 255);
}

TEST(Capabilities, TablesHoldExactlyTheGrantedFunctions) {
  const CommandPermissions& p = command_permissions();
  // Granting or withdrawing a function changes this count, so the number has to move with the
  // table.
  EXPECT_EQ(p.allowed.size(), 94u);
  EXPECT_TRUE(p.denied.empty());
  EXPECT_TRUE(p.command_scopes.empty());
  ASSERT_EQ(p.global_scopes.size(), 1u);
  const PermissionScope& opener = p.global_scopes.at("opener");
  // ASSERT, because entry 3 is read below.
  ASSERT_EQ(opener.allow.size(), 4u);
  EXPECT_EQ(opener.allow[0], (Json{{"url", "mailto:*"}}));
  EXPECT_EQ(opener.allow[3], (Json{{"url", "https://*"}}));
  EXPECT_TRUE(opener.deny.empty());
  // Each key carries a single grant, tied to local pages in the "main" window. The grants have no
  // scope of their own; the URL limits sit in the global "opener" scope.
  for (const auto& [key, grants] : p.allowed) {
    ASSERT_EQ(grants.size(), 1u) << key;
    EXPECT_TRUE(grants[0].local);
    EXPECT_EQ(grants[0].windows, std::vector<std::string>{"main"});
    EXPECT_TRUE(grants[0].webviews.empty());
    EXPECT_FALSE(grants[0].scope.has_value());
  }
  // A vector comparison, so the order of the names counts as well.
  EXPECT_EQ(p.core_default_set,
            (std::vector<std::string>{"path", "event", "window", "webview", "app", "image", "resources", "menu", "tray"}));
}

// The refused rows from "main" with `local` true fail because of their key. The last two repeat
// the permitted "event:listen" and change one condition each, first the window and then `local`,
// to show that either is enough to refuse a call.
TEST(Capabilities, CallsFromTheMainLocalPageOnly) {
  const CommandPermissions& p = command_permissions();
  const struct {
    const char* key;
    const char* window;
    bool local;
    bool ok;
  } rows[] = {
      {"event:listen", "main", true, true},
      {"event:unlisten", "main", true, true},
      {"window:internal_toggle_maximize", "main", true, true},
      {"window:set_size", "main", true, false},
      {"window:hide", "main", true, false},
      {"window:close", "main", true, false},
      {"window:start_dragging", "main", true, false},
      {"opener:open_path", "main", true, false},
      {"dialog:open", "main", true, false},
      {"notification:notify", "main", true, false},
      {"global-shortcut:register", "main", true, false},
      {"updater:check", "main", true, false},
      {"event:listen", "other", true, false},
      {"event:listen", "main", false, false},
  };
  for (const auto& r : rows) EXPECT_EQ(shell_call_permitted(p, r.key, r.window, "main", r.local), r.ok) << r.key;
}

TEST(Capabilities, OpenerOpensOnlyItsFourSchemes) {
  const CommandPermissions& p = command_permissions();
  for (const char* url : {"mailto:a@b.c", "tel:+821012345678", "http://example.com/", "https://example.com/x"}) {
    EXPECT_TRUE(opener_url_permitted(p, url)) << url;
  }
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "HTTP://x", "ftp://x", ""}) {
    EXPECT_FALSE(opener_url_permitted(p, url)) << url;
  }
  // Here "*" takes "bbb" and "?" takes "d". The next line shows that a pattern must cover the
  // whole text, not just its start.
  EXPECT_TRUE(glob_match("a*c?e", "abbbcde"));
  EXPECT_FALSE(glob_match("main", "main2"));
}

}  // namespace
}  // namespace velmora::appctx
