/*
 * Checks what the UI asks to open before a child process gets it, and wraps the desktop module's
 * choosers. An address must pass url_allowed and a folder must resolve to an existing directory;
 * both then go to start_opener, which checks nothing itself, so a new caller has to check first.
 * The choosers call function pointers of the module and read the answer from a buffer they supply.
 */
#include "opener/opener.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/desktop_module.h"
#include "proc/process_tree.h"
#include "proc/reaper.h"
#include "proc/spawn.h"
#include "service/service.h"
#include "util/fs.h"
#include "util/home_dir.h"
#include "util/utf8.h"

namespace velmora {
namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Decodes whole characters, so white space outside ASCII is found too; utf8_next moves i on.
bool has_space_or_quote(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const char32_t cp = utf8_next(s, i);
    if (cp == U'"' || is_unicode_space(cp)) return true;
  }
  return false;
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool web_entry(std::string_view url) {
  if (starts_with(url, "https://github.com/")) return true;
  // Without the slash, a longer host name beginning with the same text would match.
  if (starts_with(url, service_base() + "/")) return true;
  return url == "https://openai.com/codex" || url == "https://claude.com/download" ||
         url == "https://claude.ai/download";
}

bool claude_continue(std::string_view url) {
  constexpr std::string_view kPrefix = "claude://code/continue?session=";
  if (url.size() < kPrefix.size() || !starts_with(url, kPrefix)) return false;
  const std::string_view value = url.substr(kPrefix.size());
  // After the 6 bytes of "local_" this leaves 1 to 64 characters.
  if (value.size() > 70 || !starts_with(value, "local_") || value.size() < 7) return false;
  for (const char c : value.substr(6)) {
    if (!is_ascii_alnum(c) && c != '-') return false;
  }
  return true;
}

bool claude_resume(std::string_view url) {
  constexpr std::string_view kPrefix = "claude://resume?session=";
  // A prefix of 24 bytes and a UUID of 36 make 60, so the loop below sees all four dash positions.
  if (!starts_with(url, kPrefix) || url.size() != 60) return false;
  const std::string_view uuid = url.substr(kPrefix.size());
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    const bool dash_here = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_here ? uuid[i] != '-' : !is_hex(uuid[i])) return false;
  }
  return true;
}

// The desktop module when there is a display to show a chooser on; without
// one the answer of every chooser is "no choice".
const VelmoraShell* chooser_shell() {
  const char* headless = std::getenv("VELMORA_HEADLESS");
  const char* x = std::getenv("DISPLAY");
  const char* wl = std::getenv("WAYLAND_DISPLAY");
  // A display variable set to nothing counts as unset, and only the exact value 1 forces headless.
  if ((headless && std::string(headless) == "1") || ((!x || !*x) && (!wl || !*wl))) return nullptr;
  return desktop_module();
}

}  // namespace

bool url_allowed(std::string_view url) {
  // web_entry accepts some addresses by prefix alone, so the rest needs this scan; the two claude
  // forms check each byte after their prefix.
  if (web_entry(url) && !has_space_or_quote(url)) return true;
  return claude_continue(url) || claude_resume(url);
}

Status start_opener(const std::string& target) {
  SpawnSpec spec;
  spec.argv = {"xdg-open", target};
  // A session of its own, let go at once: the browser or file manager it
  // starts is the user's, not something the app ends when it quits.
  spec.group = ProcessGroup::kOwnSession;
  Result<SpawnedChild> started = spawn_process(spec);
  if (!started) return Status::Err(started.error());
  // Must come before the move below, which gives the process away.
  release_tree(*started->process);
  // xdg-open hands the address on and ends; the reaper waits for it.
  reap_when_done(std::move(started->process));
  return Status::Ok();
}

Status open_url(const std::string& url) {
  if (!url_allowed(url)) return Status::Err(kUrlRefused);
  return start_opener(url);
}

Status open_in_finder(const std::string& path) {
  if (path.empty()) return Status::Err(kFolderMissing);
  char resolved[PATH_MAX];
  // The resolved path starts with a slash, so xdg-open cannot take a folder name beginning with a
  // dash for an option.
  if (!::realpath(path.c_str(), resolved)) return Status::Err(kFolderMissing);
  struct stat st{};
  if (::stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode)) return Status::Err(kFolderMissing);
  return start_opener(resolved);
}

std::string pick_folder_title(const std::optional<std::string>& title) {
  if (!title || is_blank(*title)) return kPickFolderTitle;
  return std::string(utf8_prefix(*title, 80));
}

std::optional<std::string> pick_folder(const std::optional<std::string>& title) {
  const VelmoraShell* shell = chooser_shell();
  if (!shell || !shell->choose_path) return std::nullopt;
  const std::string text = pick_folder_title(title);
  const std::string home = home_dir().value_or("");
  std::vector<char> out(PATH_MAX * 4, '\0');
  // Only 1 means a folder was chosen. Without a known home folder the module gets null as the
  // starting place.
  if (shell->choose_path(1, text.c_str(), home.empty() ? nullptr : home.c_str(), out.data(), out.size()) != 1) {
    return std::nullopt;
  }
  return utf8_lossy(out.data());
}

std::optional<std::vector<std::string>> pick_files() {
  const VelmoraShell* shell = chooser_shell();
  if (!shell || !shell->choose_files) return std::nullopt;
  // Room for a generous choice; the module refuses one that does not fit.
  std::vector<char> out(4 << 20, '\0');
  const int n = shell->choose_files(kPickFilesTitle, out.data(), out.size());
  // A count of 0 is not a failure: it goes on to return an empty list.
  if (n < 0) return std::nullopt;
  std::vector<std::string> paths;
  std::size_t at = 0;
  for (int i = 0; i < n && at < out.size(); ++i) {
    // The paths lie one after another, each ended by a NUL: "/a" at 0 puts "/bc" at 3, so the step
    // is the length plus 1.
    const std::string_view path(out.data() + at);
    paths.push_back(utf8_lossy(path));
    at += path.size() + 1;
  }
  return paths;
}

}  // namespace velmora
