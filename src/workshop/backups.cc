#include "workshop/backups.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "util/clock.h"
#include "util/fs.h"

namespace velmora {
namespace {

// Copies beyond this many of one name and second are not made.
constexpr int kSameSecondCopies = 100;

std::string last_component(const std::string& path) {
  std::string_view v = path;
  while (!v.empty() && v.back() == '/') v.remove_suffix(1);
  const auto slash = v.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? v : v.substr(slash + 1);
  return name == "." || name == ".." ? std::string() : std::string(name);
}

bool is_regular(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void prune(const std::string& dir, std::size_t keep) {
  std::vector<std::string> copies;
  {
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
    if (!d) return;
    while (const dirent* e = ::readdir(d.get())) {
      const std::string path = join_path(dir, e->d_name);
      if (is_regular(path)) copies.push_back(path);
    }
  }
  if (copies.size() <= keep) return;
  // The names begin with the stamp, so the first in order are the oldest.
  std::sort(copies.begin(), copies.end());
  for (std::size_t i = 0; i + keep < copies.size(); ++i) ::unlink(copies[i].c_str());
}

}  // namespace

std::optional<std::string> backup_config_file(const std::string& base, std::string_view category,
                                              const std::string& file) {
  if (!is_regular(file)) return std::nullopt;
  const std::string name = last_component(file);
  if (name.empty()) return std::nullopt;
  const std::string backups = join_path(base, "backups");
  const std::string dir = join_path(backups, category);
  // Failures here show as a failed copy below.
  (void)ensure_dir(backups, 0700);
  (void)ensure_dir(dir, 0700);
  const ReadOutcome read = read_file(file);
  if (read.kind != ReadOutcome::kOk) return std::nullopt;
  const std::string stamp = local_stamp_now();
  for (int n = 0; n < kSameSecondCopies; ++n) {
    char counter[8] = "";
    if (n > 0) std::snprintf(counter, sizeof counter, ".%02d", n);
    const std::string copy = join_path(dir, stamp + counter + "-" + name);
    if (exists(copy)) continue;
    // Agent files and MCP settings may hold tokens: the copies are the user's alone.
    if (!write_file_new(copy, read.bytes, 0600).ok()) return std::nullopt;
    prune(dir, category == "mcp" ? kMcpBackupsKept : kAgentBackupsKept);
    return copy;
  }
  return std::nullopt;
}

}  // namespace velmora
