/*
 * Finds the file that records a session, given the session's id. Ids are checked before a folder
 * is listed, since they become part of a file name or are searched for within one. The Claude
 * lookup builds the expected name and tries it in each project folder, while the Codex lookup
 * searches names through the whole tree and then reads first lines in two recent date folders.
 * Folders and files that cannot be read are passed over, so failure and absence both give an empty
 * result.
 */
#include "transcript/locate.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/claude_dirs.h"
#include "transcript/date_folders.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace velmora {
namespace {

// Rollout names are matched by substring, so a very short id could hit an unrelated file.
constexpr std::size_t kMinCodexId = 8;

// stat follows links, so a link to a regular file counts too.
bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Entry names of a folder in listing order; empty when it cannot be listed.
std::vector<std::string> list_names(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    out.emplace_back(name);
  }
  ::closedir(d);
  return out;
}

bool is_rollout_name(std::string_view name) {
  return name.starts_with("rollout-") && name.ends_with(".jsonl");
}

// Depth first, every depth, links not followed.
std::optional<std::string> walk_for_name(const std::string& dir, std::string_view id, int depth) {
  // Each level keeps its folder open while it descends, so this bounds open descriptors as well as
  // recursion.
  if (depth > 64) return std::nullopt;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::optional<std::string> found;
  while (!found) {
    dirent* e = ::readdir(d);
    if (e == nullptr) break;
    const std::string_view raw = e->d_name;
    if (raw == "." || raw == "..") continue;
    const std::string path = join_path(dir, raw);
    // The text form serves for matching alone; the returned path keeps the raw bytes, so it still
    // opens the file.
    const std::string name = utf8_lossy(raw);
    if (is_rollout_name(name) && name.find(id) != std::string::npos) {
      found = path;
      break;
    }
    // lstat reports a link as itself, so linked folders are not entered and cannot lead the walk
    // in circles.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) found = walk_for_name(path, id, depth + 1);
  }
  ::closedir(d);
  return found;
}

// The first line of a file (up to its first line feed, which is dropped);
// none when it cannot be opened or read.
std::optional<std::string> first_line(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::optional<std::string> line = read_first_line_fd(fd.get());
  if (line && !line->empty() && line->back() == '\n') line->pop_back();
  return line;
}

}  // namespace

// Slashes and dots are refused, so "../x" fails at its first character. The explicit ranges keep
// the test independent of the locale.
bool is_record_id(std::string_view id) {
  if (id.empty()) return false;
  for (const char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> find_claude_transcript(const std::vector<std::string>& claude_folders,
                                                  std::string_view id) {
  if (!is_record_id(id)) return std::nullopt;
  const std::string name = std::string(id) + ".jsonl";
  // Folder order decides between duplicates; within one folder it is the listing order, which is
  // not sorted.
  for (const std::string& folder : claude_folders) {
    const std::string projects = join_path(folder, "projects");
    for (const std::string& entry : list_names(projects)) {
      const std::string candidate = join_path(join_path(projects, entry), name);
      if (is_regular_file(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

std::optional<std::string> find_codex_rollout_in(const std::string& codex_home, std::string_view id) {
  if (id.size() < kMinCodexId || !is_record_id(id)) return std::nullopt;
  const std::string root = join_path(codex_home, "sessions");
  if (auto by_name = walk_for_name(root, id, 0)) return by_name;

  // Rollouts named before the id was known carry it only in their first line.
  const int64_t now = now_ms();
  // Today is tried first; yesterday covers a session begun before midnight.
  for (const int days_back : {0, 1}) {
    const std::string folder = local_day_folder(root, now, days_back);
    for (const std::string& entry : list_names(folder)) {
      const std::string path = join_path(folder, entry);
      const auto line = first_line(path);
      // A file with an unreadable or malformed first line is skipped, and the search goes on.
      if (!line || !is_valid_utf8(*line)) continue;
      const Json v = parse_json_or_discarded(*line);
      if (!v.is_object()) continue;
      // The key is tested first because indexing a const JSON object requires it to exist.
      const Json* payload = v.contains("payload") ? &v["payload"] : nullptr;
      if (payload == nullptr || !payload->is_object()) continue;
      auto it = payload->find("id");
      // Unlike the name search, this needs the whole id to be equal. The type test comes before
      // get_ref, which throws on a non-string.
      if (it != payload->end() && it->is_string() && it->get_ref<const std::string&>() == id) return path;
    }
  }
  return std::nullopt;
}

std::optional<std::string> find_codex_rollout(std::string_view id) {
  // Repeats the callee's check so that a bad id is turned away before the data folder is looked
  // up.
  if (id.size() < kMinCodexId || !is_record_id(id)) return std::nullopt;
  const auto home = codex_home();
  if (!home) return std::nullopt;
  return find_codex_rollout_in(*home, id);
}

}  // namespace velmora
