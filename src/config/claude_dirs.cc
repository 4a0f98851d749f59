#include "config/claude_dirs.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "util/fs.h"
#include "util/utf8.h"

namespace velmora {
namespace {

// Label and display of the default folder.
constexpr char kDefaultLabel[] = "기본";
constexpr std::size_t kMaxLabelChars = 24;
constexpr std::size_t kMaxDisplayChars = 24;
constexpr std::string_view kClaudePrefix = ".claude";
constexpr std::string_view kSiblingPrefix = ".claude-";

// A folder variable counts only when it is an absolute UTF-8 path: an empty
// value would make "" the default folder, and a relative one would silently
// follow whatever the current directory of each process happens to be.
std::optional<std::string> folder_from_env(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return std::nullopt;
  std::string value(raw);
  if (value.empty() || value.front() != '/' || !is_valid_utf8(value)) return std::nullopt;
  return value;
}

// The last component of a path as text; trailing "/" and "." steps do not
// count, and ".." (or the root alone) has no name.
std::string last_component(std::string_view path) {
  for (;;) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (path == ".") return {};
    if (path.size() >= 2 && path.ends_with("/.")) {
      path.remove_suffix(1);
      continue;
    }
    break;
  }
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return {};
  return utf8_lossy(name);
}

// What is left of a folder name once the ".claude" prefixes and the
// separators after them are gone: ".claude.claude-x" leaves "x".
std::string_view name_rest(std::string_view name) {
  while (name.starts_with(kClaudePrefix)) name.remove_prefix(kClaudePrefix.size());
  while (!name.empty() && (name.front() == '-' || name.front() == '.' || name.front() == '_')) {
    name.remove_prefix(1);
  }
  return name;
}

bool label_taken(const std::vector<ClaudeDir>& list, const std::string& label) {
  return std::any_of(list.begin(), list.end(),
                     [&](const ClaudeDir& d) { return d.label == label; });
}

bool looks_like_claude_dir(const std::string& path) {
  return exists(join_path(path, "settings.json")) || is_dir(join_path(path, "projects")) ||
         is_dir(join_path(path, "sessions"));
}

}  // namespace

std::optional<std::string> default_claude_dir() {
  if (auto dir = folder_from_env("TESSARK_CLAUDE_DIR")) return dir;
  if (auto dir = folder_from_env("CLAUDE_CONFIG_DIR")) return dir;
  if (auto home = home_dir()) return join_path(*home, kClaudePrefix);
  return std::nullopt;
}

std::string normalize_slashes(const std::string& path) {
  std::string out = utf8_lossy(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

std::string claude_account_label(const std::string& path,
                                 const std::optional<std::string>& default_dir) {
  if (default_dir && normalize_slashes(path) == normalize_slashes(*default_dir)) {
    return kDefaultLabel;
  }
  const std::string name = last_component(path);
  std::string_view source = name_rest(name);
  if (source.empty()) source = name;
  std::string label;
  for (const char c : source) {
    if (label.size() == kMaxLabelChars) break;
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
    if (keep) label += c;
  }
  return label.empty() ? "acct" : label;
}

std::vector<std::string> find_sibling_claude_dirs(const std::string& home) {
  std::vector<std::string> found;
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(home.c_str()), &::closedir);
  if (!listing) return found;
  while (const dirent* entry = ::readdir(listing.get())) {
    // The prefix is plain ASCII, so testing the raw bytes matches testing the
    // name decoded as text.
    const std::string_view name(entry->d_name);
    if (!name.starts_with(kSiblingPrefix)) continue;
    std::string path = join_path(home, name);
    if (!is_dir(path) || !looks_like_claude_dir(path)) continue;
    found.push_back(std::move(path));
  }
  return found;
}

void add_claude_dir(std::vector<ClaudeDir>& list, const std::vector<std::string>& hidden,
                    const std::string& default_dir, const std::string& candidate, bool auto_found) {
  const std::string norm = normalize_slashes(candidate);
  for (const ClaudeDir& d : list) {
    if (normalize_slashes(d.dir) == norm) return;
  }
  if (auto_found) {
    for (const std::string& h : hidden) {
      if (normalize_slashes(h) == norm) return;
    }
  }

  const std::string base = claude_account_label(candidate, default_dir);
  std::string label = base;
  for (int n = 2; label_taken(list, label); ++n) label = base + std::to_string(n);

  std::string display;
  if (norm == normalize_slashes(default_dir)) {
    display = kDefaultLabel;
  } else {
    const std::string name = last_component(candidate);
    const std::string_view rest = name_rest(name);
    display = rest.empty() ? name : std::string(utf8_prefix(rest, kMaxDisplayChars));
  }

  list.push_back(ClaudeDir{std::move(label), candidate, std::move(display), auto_found});
}

std::vector<ClaudeDir> collect_claude_dirs(const std::vector<std::string>& extra,
                                           const std::vector<std::string>& hidden) {
  const std::optional<std::string> default_dir = default_claude_dir();
  if (!default_dir) return {};

  std::vector<ClaudeDir> list;
  list.push_back(ClaudeDir{kDefaultLabel, *default_dir, kDefaultLabel, true});

  // An explicit TESSARK_CLAUDE_DIR pins the app to that one folder; the
  // agent's own CLAUDE_CONFIG_DIR only moves the default.
  if (!folder_from_env("TESSARK_CLAUDE_DIR")) {
    if (const std::optional<std::string> home = home_dir()) {
      std::vector<std::string> siblings = find_sibling_claude_dirs(*home);
      // Plain byte order: every sibling shares the home prefix, so this is
      // the component-wise order as well.
      std::sort(siblings.begin(), siblings.end());
      for (const std::string& s : siblings) add_claude_dir(list, hidden, *default_dir, s, true);
    }
  }

  for (const std::string& e : extra) {
    if (e.empty() || !is_dir(e)) continue;
    add_claude_dir(list, hidden, *default_dir, e, false);
  }
  return list;
}

std::optional<std::string> codex_home() {
  const char* env = std::getenv("CODEX_HOME");
  if (env != nullptr && env[0] != '\0' && is_dir(env)) return std::string(env);
  if (auto home = home_dir()) return join_path(*home, ".codex");
  return std::nullopt;
}

}  // namespace velmora
