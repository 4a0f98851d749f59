#include "bridge/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "appctx/app_context.h"
#include "appctx/web_assets.h"
#include "util/fs.h"
#include "util/unique_fd.h"

namespace velmora {

namespace {

// True when every segment is an ordinary name: no "..", ".", empty inner
// segment, backslash or NUL that could step out of the folder.
bool plain_relative(std::string_view rel) {
  if (rel.empty() || rel.find('\0') != std::string_view::npos || rel.find('\\') != std::string_view::npos) return false;
  while (!rel.empty()) {
    const auto slash = rel.find('/');
    const std::string_view seg = rel.substr(0, slash);
    if (seg.empty() || seg == "." || seg == "..") return false;
    if (slash == std::string_view::npos) break;
    rel.remove_prefix(slash + 1);
  }
  return true;
}

std::vector<std::string> connect_origins(uint16_t port) {
  if (port == 0) return {};
  // The bridge answers to both loopback names; the page's socket uses the
  // one it was loaded from.
  return {"ws://127.0.0.1:" + std::to_string(port), "ws://localhost:" + std::to_string(port)};
}

StaticReply from_folder(const std::string& ui_dir, const StaticRequest& req) {
  StaticReply out;
  std::string path = asset_request_path(req.target);
  const bool bare = path.empty();
  if (bare) path = "index.html";
  const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
  for (const std::string& rel : candidates) {
    if (!plain_relative(rel)) continue;
    std::optional<std::string> body = read_beneath(ui_dir, rel);
    if (!body) continue;
    const bool fallback = &rel == &candidates[3] && !bare && path != "index.html";
    out.status = 200;
    out.content_type = fallback ? "text/html" : asset_content_type(path, *body);
    if (rel.ends_with(".html")) {
      if (out.content_type == "application/octet-stream") out.content_type = "text/html";
      // Files on disk are not hashed; their scripts load under 'self'.
      out.headers.emplace_back("Content-Security-Policy",
                               page_policy(appctx::content_security_policy(), {}, connect_origins(req.port)));
    }
    out.body = std::move(*body);
    return out;
  }
  return out;
}

}  // namespace

std::optional<std::string> read_beneath(const std::string& root, std::string_view rel) {
  if (!plain_relative(rel)) return std::nullopt;
  UniqueFd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return std::nullopt;
  for (;;) {
    const auto slash = rel.find('/');
    const std::string seg(rel.substr(0, slash));
    if (slash == std::string_view::npos) {
      // O_NOFOLLOW refuses a link in the last place; O_NONBLOCK keeps a FIFO
      // planted there from stalling the worker.
      UniqueFd file(::openat(dir.get(), seg.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (file.get() < 0) return std::nullopt;
      struct stat st {};
      if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
      return read_fd(file.get());
    }
    // Each folder is opened beneath the previous one and never through a
    // link, so swapping a folder for a link mid-request leads nowhere.
    const int next = ::openat(dir.get(), seg.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return std::nullopt;
    dir.reset(next);
    rel.remove_prefix(slash + 1);
  }
}

StaticReply serve_ui_file(const std::string& ui_dir, const StaticRequest& req) {
  if (!ui_dir.empty()) return from_folder(ui_dir, req);
  AssetRequest ar;
  ar.target = req.target;
  ar.accepts_br = accepts_brotli(req.accept_encoding);
  ar.connect_origins = connect_origins(req.port);
  AssetResponse res = serve_asset(embedded_web_assets(), appctx::content_security_policy(), ar);
  StaticReply out;
  out.status = res.status;
  out.content_type = std::move(res.content_type);
  out.body = std::move(res.body);
  if (!res.policy.empty()) out.headers.emplace_back("Content-Security-Policy", std::move(res.policy));
  if (res.brotli) out.headers.emplace_back("Content-Encoding", "br");
  out.headers.emplace_back("Vary", "Accept-Encoding");
  return out;
}

}  // namespace velmora
