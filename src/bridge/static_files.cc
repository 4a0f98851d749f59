#include "bridge/static_files.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "util/fs.h"
#include "util/percent.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

std::string placeholder_page() {
  return std::string("<!doctype html>\n<html lang=\"ko\"><head><meta charset=\"utf-8\"><title>벨모라</title></head>"
                     "<body><p>") +
         kUiNotBuiltText + "</p></body></html>\n";
}

// True when every segment is an ordinary name: no "..", ".", empty inner
// segment, backslash or NUL that could step out of the folder.
bool plain_relative(std::string_view rel) {
  if (rel.find('\0') != std::string_view::npos || rel.find('\\') != std::string_view::npos) return false;
  while (!rel.empty()) {
    const auto slash = rel.find('/');
    const std::string_view seg = rel.substr(0, slash);
    if (seg.empty() || seg == "." || seg == "..") return false;
    if (slash == std::string_view::npos) break;
    rel.remove_prefix(slash + 1);
  }
  return true;
}

}  // namespace

std::string content_type_for(std::string_view name) {
  struct Row {
    const char* ext;
    const char* type;
  };
  static constexpr Row kTypes[] = {
      {".html", "text/html; charset=utf-8"},  {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},           {".svg", "image/svg+xml"},
      {".png", "image/png"},                   {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},                 {".gif", "image/gif"},
      {".webp", "image/webp"},                 {".ico", "image/x-icon"},
      {".woff", "font/woff"},                  {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},                    {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},   {".map", "application/json"},
  };
  for (const Row& r : kTypes) {
    if (name.ends_with(r.ext)) return r.type;
  }
  return "application/octet-stream";
}

StaticReply load_static_file(const std::string& ui_dir, std::string_view path) {
  StaticReply out;
  auto decoded = percent_decode(path);
  if (!decoded || decoded->empty() || decoded->front() != '/') return out;
  std::string rel = decoded->substr(1);
  if (rel.empty() || rel.back() == '/') rel += "index.html";
  const bool is_root = rel == "index.html";
  if (!plain_relative(rel)) return out;

  if (!ui_dir.empty()) {
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(ui_dir, ec);
    const fs::path file = ec ? fs::path() : fs::weakly_canonical(root / rel, ec);
    // A link inside the folder may not lead out of it.
    const auto [r_end, f_it] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
    if (!ec && r_end == root.end() && fs::is_regular_file(file, ec)) {
      ReadOutcome read = read_file(file.string());
      if (read.kind == ReadOutcome::kOk) {
        out.status = 200;
        out.content_type = content_type_for(rel);
        out.body = std::move(read.bytes);
        return out;
      }
      if (read.kind == ReadOutcome::kError) {
        out.status = 500;
        return out;
      }
    }
  }
  if (is_root) {
    out.status = 200;
    out.content_type = "text/html; charset=utf-8";
    out.body = placeholder_page();
  }
  return out;
}

}  // namespace velmora
