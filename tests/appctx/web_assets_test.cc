// The UI embedded in this build: every stream decompresses to a file whose
// size and, for scripts, SHA-256 match the generated table; and serving maps
// request paths onto keys, types and the page's policy.
#include "appctx/web_assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "appctx/app_context.h"
#include "util/base64.h"
#include "util/digest.h"

namespace velmora {
namespace {

// Checks the embedded UI from three sides: the stored streams against the generated table, the
// page's references against the set, and request handling down to the policy text and the brotli
// decoder. Tests of the real build read it through embedded_web_assets(), while the last two work
// on policies and a damaged set written by hand. This helper returns the first listed key with the
// given start and end, so the serving test can find bundled files without spelling the middle of
// their names; an empty string means that none fits.
std::string key_like(const std::string& prefix, const std::string& suffix) {
  for (const auto& [key, bytes] : list_assets(embedded_web_assets())) {
    if (key.starts_with(prefix) && key.ends_with(suffix)) return std::string(key);
  }
  return {};
}

TEST(WebAssets, EveryEmbeddedStreamDecompressesToItsFileAndHash) {
  const WebAssets& set = embedded_web_assets();
  const auto all = list_assets(set);
  ASSERT_GT(all.size(), 2u);
  std::set<std::string> hashes;
  for (uint32_t i = 0; i < set.script_count; ++i) hashes.insert(std::string(set.script_hashes[i].text));
  // Copying the table into a set drops duplicates, so equal counts prove that its hashes are
  // distinct.
  EXPECT_EQ(hashes.size(), set.script_count);
  // is_sorted accepts equal neighbours; with the distinctness check above, the order is strictly
  // ascending.
  EXPECT_TRUE(std::is_sorted(set.script_hashes, set.script_hashes + set.script_count,
                             [](const PolicyHash& a, const PolicyHash& b) { return a.text < b.text; }));
  std::set<std::string> matched;
  uint32_t scripts = 0;
  for (const auto& [key, stored] : all) {
    SCOPED_TRACE(std::string(key));
    EXPECT_TRUE(key.starts_with("/"));
    const StoredAsset* entry = find_asset(set, key);
    ASSERT_NE(entry, nullptr);
    // A non-null result is not enough: a lookup that landed on another file's slot would show
    // here.
    EXPECT_EQ(entry->key, key);
    // Every stream declares a 22-bit window.
    ASSERT_FALSE(stored.empty());
    // In brotli's header the low bit 1 announces a three-bit number n, and the window is 17 + n
    // bits. 0x0B is 1011 in binary, so n is 101, or 5, which gives 22.
    EXPECT_EQ(static_cast<unsigned char>(stored[0]) & 0x0F, 0x0B);
    const auto file = get_asset(set, key);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->size(), entry->raw_size);
    if (key.ends_with(".js")) {
      ++scripts;
      const std::string source = "'sha256-" + base64_encode(sha256(*file)) + "'";
      // The opening quote and "sha256-" take 8 characters, the base64 of a 32-byte digest takes 44
      // and the closing quote 1, 53 together.
      EXPECT_EQ(source.size(), 53u);
      EXPECT_TRUE(hashes.contains(source));
      matched.insert(source);
    }
  }
  // Every listed source belongs to a script, and scripts with equal bytes
  // share theirs.
  EXPECT_EQ(matched.size(), set.script_count);
  // Scripts with equal bytes share one hash, so there may be more script files than table entries,
  // but not fewer.
  EXPECT_GE(scripts, set.script_count);
  EXPECT_NE(find_asset(set, "/index.html"), nullptr);
  EXPECT_EQ(find_asset(set, "/nope.js"), nullptr);
  // Keys compare with their letter case; the leniency towards "/INDEX.html" seen in the serving
  // test comes from falling back to the page.
  EXPECT_EQ(find_asset(set, "/Index.html"), nullptr);
  // The count is the same for the real page and for a path that is not in the set, so script
  // hashes do not depend on the page asked for.
  EXPECT_EQ(policy_hashes(set, "/index.html").size(), set.script_count);
  EXPECT_EQ(policy_hashes(set, "/other.html").size(), set.script_count);
}

TEST(WebAssets, TheSetIsClosedAndThePageHasNoInlineScript) {
  const WebAssets& set = embedded_web_assets();
  const auto page = get_asset(set, "/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->find("<script>"), std::string::npos);
  std::size_t at = 0;
  int refs = 0;
  // A reference runs from "/assets/" up to the next double quote. Setting `at` to that quote moves
  // the search on; if no quote followed, `at` would become npos and the next find would end the
  // loop.
  while ((at = page->find("/assets/", at)) != std::string::npos) {
    const std::size_t end = page->find('"', at);
    EXPECT_NE(find_asset(set, page->substr(at, end - at)), nullptr) << page->substr(at, end - at);
    at = end;
    ++refs;
  }
  EXPECT_GE(refs, 2);  // the entry script and the style sheet
}

// Sends one request to the embedded set under the app's configured policy. The single connect
// origin is what the page rows later look for in connect-src.
AssetResponse get(const std::string& target, bool br = false) {
  AssetRequest req;
  req.target = target;
  req.accepts_br = br;
  req.connect_origins = {"ws://127.0.0.1:47861"};
  return serve_asset(embedded_web_assets(), appctx::content_security_policy(), req);
}

TEST(WebAssets, ServingMapsPathsOntoKeysTypesAndThePolicy) {
  const std::string page = *get_asset(embedded_web_assets(), "/index.html");
  const std::string css = key_like("/assets/index-", ".css");
  const std::string js = key_like("/assets/index-", ".js");
  ASSERT_FALSE(css.empty());
  ASSERT_FALSE(js.empty());
  std::string encoded = js;  // "/assets/index-…" with its "-" written as %2D
  // The first '-' is the one after "index", since the key starts with "/assets/index-". The
  // assertion above matters here: on an empty key, find would give npos and replace would throw.
  encoded.replace(encoded.find('-'), 1, "%2D");
  // The first eight rows end at the page with status 200: the root, an empty target, a missing
  // file, a folder, other letter case and a broken escape. The last three still reach their asset,
  // because the query is cut off, %2D is decoded and the trailing slash is ignored.
  const struct {
    std::string target;
    std::string type;
    bool is_page;
  } rows[] = {
      {"/", "text/html", true},
      {"", "text/html", true},
      {"/index", "text/html", true},
      {"/index.html?x=1#y", "text/html", true},
      {"/assets/", "text/html", true},
      {"/INDEX.html", "text/html", true},
      {"/assets/missing-12345678.js", "text/html", true},
      {"/assets/%zz", "text/html", true},
      {css + "?v=2", "text/css", false},
      {encoded, "text/javascript", false},
      {js + "/", "text/javascript", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.target);
    const AssetResponse res = get(r.target);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.content_type, r.type);
    EXPECT_FALSE(res.brotli);
    if (r.is_page) {
      EXPECT_EQ(res.body, page);
      EXPECT_TRUE(res.policy.starts_with("default-src 'self'; script-src 'self' 'sha256-")) << res.policy;
      EXPECT_NE(res.policy.find("connect-src 'self' ws://127.0.0.1:47861;"), std::string::npos) << res.policy;
      EXPECT_NE(res.policy.find("style-src 'self' 'unsafe-inline';"), std::string::npos);
    } else {
      // Only the page carries a policy; scripts and style sheets are sent without one.
      EXPECT_TRUE(res.policy.empty());
    }
  }
  EXPECT_EQ(get(css).body, *get_asset(embedded_web_assets(), css));
}

TEST(WebAssets, BrotliClientsGetTheStoredStream) {
  const AssetResponse br = get("/", true);
  EXPECT_TRUE(br.brotli);
  // The body must be the stored bytes unchanged, not a stream compressed again for the request.
  EXPECT_EQ(br.body, stored_bytes(embedded_web_assets(), *find_asset(embedded_web_assets(), "/index.html")));
  EXPECT_EQ(brotli_decode(br.body, 0), get("/").body);
  // The token is matched whole, without regard to letter case or surrounding spaces, and "*"
  // counts as brotli. A weight of zero, written 0 or 0.0, refuses it, while "brotli" is a
  // different word.
  const struct {
    const char* header;
    bool br;
  } rows[] = {{"gzip, deflate, br", true}, {"br;q=0.5", true},  {"BR", true},  {"*", true},
              {"gzip", false},            {"br;q=0", false},   {"", false},    {"brotli", false},
              {"gzip, br;q=0.0", false},  {" br , gzip", true}};
  for (const auto& r : rows) EXPECT_EQ(accepts_brotli(r.header), r.br) << r.header;
}

TEST(WebAssets, PolicyGainsOnlyWhatThePageNeeds) {
  const std::vector<PolicyHash> scripts = {{PolicyHashKind::kScript, "'sha256-a'"}, {PolicyHashKind::kScript, "'sha256-b'"}};
  EXPECT_EQ(page_policy("default-src 'self'; script-src 'self'", scripts, {}),
            "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'");
  // A missing directive is created with 'self' first.
  EXPECT_EQ(page_policy("default-src 'none'", scripts, {}), "default-src 'none'; script-src 'self' 'sha256-a' 'sha256-b'");
  // Nothing to add leaves the text as configured.
  EXPECT_EQ(page_policy("style-src 'self'", {}, {}), "style-src 'self'");
  // An existing directive without 'self' gains it before the hash, after its own sources. Where
  // 'self' is already present, as in the first case, it is not repeated.
  EXPECT_EQ(page_policy("style-src x", {{PolicyHashKind::kStyle, "'sha256-c'"}}, {}), "style-src x 'self' 'sha256-c'");
  EXPECT_EQ(page_policy("connect-src 'self'", {}, {"ws://127.0.0.1:1"}), "connect-src 'self' ws://127.0.0.1:1");
}

TEST(WebAssets, DamagedOrMissingStreamsYieldNothing) {
  const std::string file(5000, 'x');
  std::string stream(BrotliEncoderMaxCompressedSize(file.size()), '\0');
  // n goes in as the buffer's capacity and comes back as the compressed length, so the resize
  // below must follow the call.
  std::size_t n = stream.size();
  ASSERT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, file.size(),
                                    reinterpret_cast<const uint8_t*>(file.data()), &n,
                                    reinterpret_cast<uint8_t*>(stream.data())));
  stream.resize(n);
  EXPECT_EQ(brotli_decode(stream, 1), file);  // grows past a small reservation
  EXPECT_FALSE(brotli_decode(stream.substr(0, n - 1), n).has_value());  // ends early
  EXPECT_FALSE(brotli_decode(stream + "junk", n).has_value());
  EXPECT_FALSE(brotli_decode("\xff\xff\xff\xff", 4).has_value());

  // A set whose only stream is damaged: the lookup hits, the stream fails.
  const std::string blob = stream.substr(0, n / 2);
  const uint32_t disp[] = {0};
  // The slot names the whole half-length stream but promises 5000 raw bytes. The set keeps plain
  // pointers to slots, disp and blob, so these locals must outlive it.
  const StoredAsset slots[] = {{"/index.html", 0, static_cast<uint32_t>(blob.size()), 5000}};
  const WebAssets damaged{slots, AssetIndex{1, disp, 1, 1}, nullptr, 0, nullptr, AssetIndex{},
                          reinterpret_cast<const unsigned char*>(blob.data()), blob.size()};
  EXPECT_NE(find_asset(damaged, "/index.html"), nullptr);
  EXPECT_FALSE(get_asset(damaged, "/index.html").has_value());
  EXPECT_FALSE(get_asset(damaged, "/other").has_value());
  AssetRequest req;
  req.target = "/";
  // "/" leads to the page, and the page is the fallback too; when its own stream fails there is
  // nothing left to serve.
  EXPECT_EQ(serve_asset(damaged, "default-src 'self'", req).status, 404);
  // A leading slash is added only when it is missing, so an empty name becomes "/".
  EXPECT_EQ(asset_key("index.html"), "/index.html");
  EXPECT_EQ(asset_key("/index.html"), "/index.html");
  EXPECT_EQ(asset_key(""), "/");
}

}  // namespace
}  // namespace velmora
