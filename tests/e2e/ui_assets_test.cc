// The embedded UI as a browser gets it from the running app, through curl and
// the one-time link: the page with its policy and one hash per script, and
// the asset paths the lookups must map (query, percent escape, "/assets/",
// missing file, wrong case), plain and brotli-encoded.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "appctx/web_assets.h"
#include "support/app_harness.h"
#include "support/process.h"

namespace velmora {
namespace {

// The header names are keys in lower case because curl() lowers them, so header() must be asked in
// lower case too. A missing header and an empty one both read as "", so tests that care about
// absence ask headers.contains instead.
struct CurlReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class UiAssets : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h_.start());
    std::string out;
    // The link is read from the app's standard output, which may lag behind start(). The loop
    // polls up to 200 times 50 ms, about 10 seconds, before the check below fails with whatever
    // was printed.
    for (int i = 0; i < 200 && out.find("/__open?t=") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      out = h_.app_stdout();
    }
    const auto at = out.find("http://127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string link = out.substr(at, out.find('\n', at) - at);
    // Opening the link is what fills the cookie jar that later get() calls send, so it must come
    // first. curl is not told to follow redirects, so the 303 itself is seen here.
    const CurlReply opened = curl(link, {});
    ASSERT_EQ(opened.status, 303);
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(h_.ui_port()); }

  // Runs curl once and rebuilds the reply from the files it wrote. The jar is both read (-b) and
  // written (-c), which carries the session from one call to the next; the head and body files are
  // shared by the calls as well, so calls must not overlap.
  CurlReply curl(const std::string& url, std::vector<std::string> extra) {
    const std::string jar = h_.root() + "/jar", head = h_.root() + "/head", body = h_.root() + "/body";
    std::vector<std::string> argv = {"curl", "-s", "-b", jar, "-c", jar, "-D", head, "-o", body};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(url);
    const RunOutcome r = run_process(argv, base_env(h_.home()), h_.root(), h_.root(), 15000);
    EXPECT_EQ(r.code, 0) << "curl failed: " << r.err;
    CurlReply out;
    std::ifstream in(head);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // A status line such as "HTTP/1.1 303 See Other" is cut after its first space, and stoi
      // stops at the next one, giving 303. Should curl record more than one header block, the last
      // status wins.
      if (line.starts_with("HTTP/")) {
        out.status = std::stoi(line.substr(line.find(' ') + 1));
        continue;
      }
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // "Content-Type: text/html" is stored as "content-type" with "text/html": the spaces after
      // the colon are skipped. A header sent twice keeps its last value.
      out.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    out.body = slurp(body);
    return out;
  }

  CurlReply get(const std::string& path, std::vector<std::string> extra = {}) { return curl(origin() + path, extra); }

  AppHarness h_;
};

// Finds an asset by the fixed ends of its key, so the tests need not know the part in between. The
// first match in list order is returned, and an empty string when there is none.
std::string key_like(const std::string& prefix, const std::string& suffix) {
  for (const auto& [key, bytes] : list_assets(embedded_web_assets())) {
    if (key.starts_with(prefix) && key.ends_with(suffix)) return std::string(key);
  }
  return {};
}

TEST_F(UiAssets, PageCarriesThePolicyWithOneHashPerScript) {
  const WebAssets& set = embedded_web_assets();
  const CurlReply page = get("/");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.header("content-type"), "text/html");
  EXPECT_EQ(page.body, *get_asset(set, "/index.html"));
  const std::string csp = page.header("content-security-policy");
  // The expected policy is built from the embedded set: one space and one hash per script, in the
  // set's own order. The whole header is compared as text, so a changed order or an extra source
  // fails too.
  std::string script_src = "script-src 'self'";
  for (uint32_t i = 0; i < set.script_count; ++i) script_src += " " + std::string(set.script_hashes[i].text);
  EXPECT_EQ(csp,
            "default-src 'self'; " + script_src +
                "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; "
                "connect-src 'self' ws://127.0.0.1:" + std::to_string(h_.ui_port()) + " ws://localhost:" +
                std::to_string(h_.ui_port()) +
                "; worker-src 'self' blob:; object-src 'none'; base-uri 'none'; form-action 'none'; "
                "frame-ancestors 'none'");
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
}

TEST_F(UiAssets, AssetPathsAreServedAsTheLookupsSay) {
  const WebAssets& set = embedded_web_assets();
  const std::string page = *get_asset(set, "/index.html");
  const std::string css = key_like("/assets/index-", ".css");
  const std::string js = key_like("/assets/index-", ".js");
  ASSERT_FALSE(css.empty());
  std::string escaped = js;
  // One character is replaced by three, so "/assets/index-X.js" is asked for as
  // "/assets/%69ndex-X.js" and must still find the script.
  escaped.replace(escaped.find("index"), 1, "%69");  // "i" written as %69
  // The policy column marks the rows answered with the page. A path that matches no asset gets the
  // page with status 200, not a 404, and the policy header comes with the page but not with the
  // stylesheet or the script.
  const struct {
    std::string path;
    std::string type;
    std::string body;
    bool policy;
  } rows[] = {
      {css + "?v=3", "text/css", *get_asset(set, css), false},
      {escaped, "text/javascript", *get_asset(set, js), false},
      {"/assets/", "text/html", page, true},
      {"/assets/missing-00000000.js", "text/html", page, true},
      {"/INDEX.html", "text/html", page, true},
      {"/index", "text/html", page, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.path);
    const CurlReply res = get(r.path);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.header("content-type"), r.type);
    EXPECT_EQ(res.body, r.body);
    EXPECT_EQ(res.headers.contains("content-security-policy"), r.policy);
    EXPECT_FALSE(res.headers.contains("content-encoding"));
  }
}

TEST_F(UiAssets, BrotliOnlyForClientsThatAcceptIt) {
  const WebAssets& set = embedded_web_assets();
  const CurlReply br = get("/", {"-H", "Accept-Encoding: br"});
  EXPECT_EQ(br.header("content-encoding"), "br");
  // curl is given the header by hand and not asked to decompress, so the body is the raw brotli
  // data and can be compared with the stored bytes directly.
  EXPECT_EQ(br.body, stored_bytes(set, *find_asset(set, "/index.html")));
  const CurlReply gz = get("/", {"-H", "Accept-Encoding: gzip"});
  EXPECT_FALSE(gz.headers.contains("content-encoding"));
  EXPECT_EQ(gz.body, *get_asset(set, "/index.html"));
  // Without the link's cookie nothing is served.
  std::remove((h_.root() + "/jar").c_str());
  // With the jar file gone curl has no cookie to send. The 403 is still a completed transfer for
  // curl, so the exit code check in curl() holds.
  EXPECT_EQ(get("/").status, 403);
}

}  // namespace
}  // namespace velmora
