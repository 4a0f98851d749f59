#include "config/agent_settings_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include "config/data_dir.h"
#include "util/digest.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/thread_annotations.h"
#include "util/utf8.h"

namespace velmora {
namespace {

// One mutex per target path, created on first use and never dropped (a
// process touches only a handful of settings files).
std::mutex g_locks_mu;
std::map<std::string, std::shared_ptr<std::mutex>>* g_locks GUARDED_BY(g_locks_mu) = nullptr;

std::shared_ptr<std::mutex> mutex_for(const std::string& key) {
  std::lock_guard<std::mutex> lock(g_locks_mu);
  if (g_locks == nullptr) g_locks = new std::map<std::string, std::shared_ptr<std::mutex>>();
  auto& slot = (*g_locks)[key];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

std::atomic<unsigned> g_temp_seq{0};

std::pair<std::string, std::string> split_dir_name(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  if (slash == 0) return {"/", path.substr(1)};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

std::string name_with_dir(const std::string& path, const std::string& name) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return name;
  return path.substr(0, slash + 1) + name;
}

// Keeps the newest kBackupsKept backups of `name` in `dir`, counting both
// prefixes. Failures to list or delete are ignored: a stale backup is harmless.
void prune_backups(const std::string& dir, const std::string& name) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  const std::string new_prefix = name + kBackupPrefix;
  const std::string old_prefix = name + kOldBackupPrefix;
  std::vector<std::pair<std::string, std::string>> found;  // (stamp, path)
  while (const dirent* e = ::readdir(d)) {
    const std::string entry = e->d_name;
    if (!is_valid_utf8(entry)) continue;
    std::string stamp;
    if (entry.rfind(new_prefix, 0) == 0) {
      stamp = entry.substr(new_prefix.size());
    } else if (entry.rfind(old_prefix, 0) == 0) {
      stamp = entry.substr(old_prefix.size());
    } else {
      continue;
    }
    found.emplace_back(std::move(stamp), join_path(dir, entry));
  }
  ::closedir(d);
  if (found.size() <= static_cast<std::size_t>(kBackupsKept)) return;
  std::sort(found.begin(), found.end());
  const std::size_t surplus = found.size() - kBackupsKept;
  for (std::size_t i = 0; i < surplus; ++i) ::unlink(found[i].second.c_str());
}

}  // namespace

SettingsFileLock::SettingsFileLock(const std::string& path) {
  const std::string target = settings_write_target(path);
  mu_ = mutex_for(target);
  mu_->lock();
  const std::string lock_path = settings_lock_path(target);
  fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ >= 0) {
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
}

SettingsFileLock::~SettingsFileLock() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
  mu_->unlock();
}

std::string settings_lock_path(const std::string& path) {
  // The lock file lives in the app's own data folder, named by a digest of
  // the target, so the agents' folders gain no stray files of ours.
  const std::string lock_dir = join_path(resolve_data_dir(), "locks");
  (void)ensure_dir(lock_dir, 0700);  // without it the lock file cannot open and only the mutex guards
  return join_path(lock_dir, sha256_hex(settings_write_target(path)) + ".lock");
}

std::string settings_write_target(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string out = resolved;
  std::free(resolved);
  return out;
}

std::string unique_temp_path(const std::string& target) {
  const auto [dir, name] = split_dir_name(target);
  const auto dot = name.rfind('.');
  const std::string stem = (dot != std::string::npos && dot > 0) ? name.substr(0, dot) : name;
  const std::string tmp_name = stem + ".json.sorvane-tmp." + std::to_string(::getpid()) + "." +
                               std::to_string(g_temp_seq.fetch_add(1));
  return name_with_dir(target, tmp_name);
}

Result<std::optional<std::string>> backup_settings(const std::string& path) {
  using R = Result<std::optional<std::string>>;
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return R::Ok(std::nullopt);
  const ReadOutcome read = read_file(path);
  if (read.kind != ReadOutcome::kOk) {
    return R::Err(std::string(kBackupFailedPrefix) + (read.error.empty() ? errno_text(EIO) : read.error));
  }
  const auto [dir, name] = split_dir_name(path);
  const std::string base = name_with_dir(path, name + kBackupPrefix + local_stamp_now());
  // Two writes in one second each keep their own copy: the second gets a
  // counter instead of replacing the first (which may be the only copy of
  // the user's original file).
  std::string last_error;
  for (int n = 0; n < 100; ++n) {
    // Two digits keep the names of one second in order as text.
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "-%02d", n);
    const std::string candidate = n == 0 ? base : base + suffix;
    if (exists(candidate)) continue;
    const Status written = write_file_new(candidate, read.bytes, st.st_mode & 0777);
    if (written.ok()) {
      prune_backups(dir, name);
      return R::Ok(candidate);
    }
    last_error = written.error();
    if (!exists(candidate)) break;  // not a name clash: give up
  }
  if (last_error.empty()) last_error = errno_text(EEXIST);
  return R::Err(std::string(kBackupFailedPrefix) + last_error);
}

void remove_stale_temps(const std::string& target) {
  const auto [dir, name] = split_dir_name(target);
  const auto dot = name.rfind('.');
  const std::string stem = (dot != std::string::npos && dot > 0) ? name.substr(0, dot) : name;
  const std::string bare = stem + ".json.sorvane-tmp";
  const std::string prefix = bare + ".";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(d)) {
    const std::string entry = e->d_name;
    if (entry != bare && entry.rfind(prefix, 0) != 0) continue;
    if (entry != bare) {
      // "<pid>.<n>": a writer that still runs may be mid-write (another
      // process without our lock, say); only a gone one's file is stale.
      const std::string rest = entry.substr(prefix.size());
      char* end = nullptr;
      errno = 0;
      const long pid = std::strtol(rest.c_str(), &end, 10);
      if (errno != 0 || end == rest.c_str() || *end != '.' || pid <= 0 || pid > INT_MAX) continue;
      const bool gone = pid == ::getpid() || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH);
      if (!gone) continue;
    }
    stale.push_back(name_with_dir(target, entry));
  }
  ::closedir(d);
  for (const std::string& path : stale) {
    struct stat st{};
    // Only files: whatever else carries the name is not one of ours.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
  }
}

Status write_json_atomic(const std::string& path, const OJson& value) {
  const std::string target = settings_write_target(path);
  remove_stale_temps(target);
  std::string text = dump_pretty(value);
  text += '\n';
  mode_t mode = 0600;
  struct stat st{};
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  const std::string tmp = unique_temp_path(target);
  Status written = write_file_atomic(target, text, mode, tmp);
  if (!written.ok()) ::unlink(tmp.c_str());  // a unique name would never be reused
  return written;
}

bool json_swap_remove(OJson& object, const std::string& key) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  if (it == object.end()) return false;
  const std::size_t size = object.size();
  std::size_t index = 0;
  for (auto i = object.begin(); i != it; ++i) ++index;
  if (index + 1 == size) {
    object.erase(key);
    return true;
  }
  OJson rebuilt = OJson::object();
  std::size_t i = 0;
  auto last = object.end();
  --last;
  for (auto m = object.begin(); m != object.end(); ++m, ++i) {
    if (i == index) {
      rebuilt[last.key()] = std::move(last.value());
    } else if (i + 1 != size) {
      rebuilt[m.key()] = std::move(m.value());
    }
  }
  object = std::move(rebuilt);
  return true;
}

bool json_equal_unordered(const OJson& a, const OJson& b) {
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !json_equal_unordered(it.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!json_equal_unordered(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

void strip_hook_entries(OJson& hooks, const std::function<bool(const OJson&)>& is_own) {
  std::vector<std::string> events;
  for (auto it = hooks.begin(); it != hooks.end(); ++it) events.push_back(it.key());
  for (const std::string& event : events) {
    OJson& groups = hooks[event];
    if (!groups.is_array()) continue;
    OJson kept_groups = OJson::array();
    for (OJson& group : groups) {
      if (group.is_object()) {
        auto list = group.find("hooks");
        if (list != group.end() && list->is_array()) {
          OJson kept = OJson::array();
          for (OJson& entry : *list) {
            if (!is_own(entry)) kept.push_back(std::move(entry));
          }
          *list = std::move(kept);
          if (list->empty()) continue;  // drop groups left (or found) empty
        }
      }
      kept_groups.push_back(std::move(group));
    }
    groups = std::move(kept_groups);
    if (groups.empty()) json_swap_remove(hooks, event);
  }
}

}  // namespace velmora
