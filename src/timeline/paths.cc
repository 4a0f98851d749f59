/*
 * Normalises and orders paths purely as text, and finds git repositories by their ".git" entries
 * on disk. Keys and ordering share one splitter, which drops empty and "." components but keeps
 * "..", so both agree on which spellings are the same path. The repository lookup climbs towards
 * the root first and lists sub-folders only when that finds nothing; a linked worktree is traced
 * to its main repository through its ".git" file.
 */
#include "timeline/paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "util/fs.h"
#include "util/utf8.h"

namespace velmora {
namespace {

constexpr std::size_t kMaxExamined = 400;
constexpr std::size_t kMaxFound = 12;

// The components of a path, "." and empty ones left out.
std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < p.size()) {
    const std::size_t j = std::min(p.find('/', i), p.size());
    const std::string_view c = p.substr(i, j - i);
    if (!c.empty() && c != ".") out.push_back(c);
    i = j + 1;
  }
  return out;
}

bool has_git_entry(const std::string& dir) {
  struct stat st;
  return ::stat(join_path(dir, ".git").c_str(), &st) == 0;  // a link counts when its target exists
}

// An empty result ends the climb in find_repos: "/a/b" gives "/a", "/a" gives "/", and "/" or a
// bare name gives nothing.
std::string parent_of(const std::string& p) {
  std::string_view v = p;
  while (v.size() > 1 && v.back() == '/') v.remove_suffix(1);
  const std::size_t cut = v.rfind('/');
  if (cut == std::string_view::npos) return {};
  if (cut == 0) return v.size() > 1 ? "/" : "";
  return std::string(v.substr(0, cut));
}

// A "gitdir:" value git wrote as an absolute path: "/..." or a drive-letter
// path of a repository made on Windows ("C:/...").
bool is_absolute_link(std::string_view v) {
  if (v.starts_with('/')) return true;
  return v.size() >= 3 && ((v[0] >= 'A' && v[0] <= 'Z') || (v[0] >= 'a' && v[0] <= 'z')) && v[1] == ':' && v[2] == '/';
}

}  // namespace

std::string path_key(std::string_view path) {
  std::string out;
  if (path.starts_with('/')) out = "/";
  for (const std::string_view c : components(path)) {
    if (!out.empty() && out.back() != '/') out += '/';
    out += c;
  }
  // A path such as "./" has no components left; "." keeps it apart from the empty path, whose key
  // stays empty.
  if (out.empty() && !path.empty()) out = ".";
  return out;
}

std::string folder_key(std::string_view path) { return path_key(path); }

bool path_less(std::string_view a, std::string_view b) {
  const bool ra = a.starts_with('/'), rb = b.starts_with('/');
  if (ra != rb) return ra;  // the root component sorts first
  const auto ca = components(a), cb = components(b);
  // Whole components are compared, not bytes, so "/a/b" sorts before "/a-b" although "-" is the
  // smaller byte.
  return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end());
}

std::vector<RepoFound> find_repos(const std::string& folder) {
  for (std::string d = folder; !d.empty(); d = parent_of(d)) {
    if (has_git_entry(d)) return {RepoFound{d, true}};
    if (d == "/") break;
  }
  std::vector<RepoFound> found;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return found;
  std::size_t examined = 0;
  while (examined < kMaxExamined) {
    const dirent* e = ::readdir(dir);
    if (e == nullptr) break;
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    ++examined;
    const std::string path = join_path(folder, name);
    if (is_dir(path) && has_git_entry(path)) found.push_back(RepoFound{path, false});
  }
  ::closedir(dir);
  // Sorted before the cut, so the 12 kept are the first in path order among those found.
  std::sort(found.begin(), found.end(),
            [](const RepoFound& a, const RepoFound& b) { return path_less(a.path, b.path); });
  if (found.size() > kMaxFound) found.resize(kMaxFound);
  return found;
}

std::string main_repo_of(const std::string& repo) {
  const std::string dot_git = join_path(repo, ".git");
  struct stat st;
  // In an ordinary repository ".git" is a folder, and the repository is its own main one.
  if (::stat(dot_git.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return repo;
  const ReadOutcome read = read_file(dot_git);
  if (read.kind != ReadOutcome::kOk || !is_valid_utf8(read.bytes)) return repo;
  std::string_view text = trim_unicode(read.bytes);
  if (!text.starts_with("gitdir:")) return repo;
  std::string value(trim_unicode(text.substr(7)));
  std::replace(value.begin(), value.end(), '\\', '/');
  // git may write the link relative to the folder holding the ".git" file.
  if (!is_absolute_link(value)) value = std::filesystem::path(repo + "/" + value).lexically_normal().string();
  // "/w/app/.git/worktrees/fix" gives "/w/app". A submodule's link leads into ".git/modules"
  // instead, so it lacks the marker and stays its own repository.
  const std::size_t marker = value.find("/.git/worktrees/");
  if (marker == std::string::npos) return repo;
  return value.substr(0, marker);
}

}  // namespace velmora
