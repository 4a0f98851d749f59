/*
 * Runs git for a repository's recent commits, parses the text into records, marks the user's own
 * by email and keeps the result in the timeline cache for a minute. scan_repos_parallel refreshes
 * the stale repositories on worker threads, and repo_commits calls it before answering from the
 * cache. Workers write only to their own result slot; the cache is changed by the calling thread
 * alone, after they are joined. A time-out is stored as an error text, any other failure of the
 * log as an empty list.
 */
#include "timeline/git_history.h"

#include <cctype>
#include <limits>
#include <optional>
#include <thread>
#include <utility>

#include "proc/git_runner.h"
#include "timeline/cache.h"
#include "timeline/paths.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/utf8.h"

namespace velmora {
namespace {

constexpr int64_t kWindowMs = 7'776'000'000;  // 90 days
constexpr int64_t kFreshMs = 60'000;
constexpr std::size_t kBatch = 8;
constexpr char kReadFailed[] = "git 기록을 읽지 못했어요";

// Gives a view into the same text, which must outlive it. The casts are needed because isspace is
// undefined for negative char values.
std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Yields at least one piece, even for empty input, so parse_git_log may read lines[0] unchecked.
// Empty pieces are kept: "a,,b" gives "a", "" and "b", which holds later fields in their
// positions.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  for (;;) {
    const std::size_t j = s.find(sep, i);
    out.push_back(s.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return out;
}

// Reads the leading number of a part such as "12 insertions(+)", here 12. Anything that is not a
// plain number within 32 bits gives 0.
uint32_t stat_number(std::string_view part) {
  std::string_view word = part.substr(0, part.find_first_of(" \t\r\n\f\v"));
  if (word.starts_with('+')) word.remove_prefix(1);
  if (word.empty()) return 0;
  uint64_t v = 0;
  for (const char c : word) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so `v` stays far below the 64-bit limit however long the word is.
    if (v > std::numeric_limits<uint32_t>::max()) return 0;
  }
  return static_cast<uint32_t>(v);
}

// Turns seconds as text into milliseconds: "1700000000" gives 1700000000000. Text that is no
// number, or too long for 64 bits, gives 0, a time that lies before the diary's window.
int64_t commit_ms(std::string_view field) {
  bool negative = false;
  if (!field.empty() && (field.front() == '+' || field.front() == '-')) {
    negative = field.front() == '-';
    field.remove_prefix(1);
  }
  if (field.empty()) return 0;
  int64_t v = 0;
  for (const char c : field) {
    if (c < '0' || c > '9') return 0;
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, c - '0', &v)) return 0;
  }
  if (negative) v = -v;
  int64_t ms = 0;
  // Saturating: a time git prints beyond what milliseconds can hold is pinned.
  if (__builtin_mul_overflow(v, 1000, &ms)) {
    return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return ms;
}

// Both times come from the monotonic clock, so setting the wall clock neither ages an entry nor
// keeps it alive.
bool fresh(const CommitEntry& e, int64_t now_mono) { return now_mono - e.read_mono_ms < kFreshMs; }

}  // namespace

std::vector<Commit> parse_git_log(std::string_view out) {
  std::vector<Commit> commits;
  // Each record begins with 0x1e, so the piece before the first one is empty and is skipped. A
  // record's first line holds the five fields and the lines after it the change counts.
  for (const std::string_view raw : split(out, '\x1e')) {
    const std::string_view piece = trim_ascii(raw);
    if (piece.empty()) continue;
    std::vector<std::string_view> lines = split(piece, '\n');
    for (auto& l : lines) {
      if (l.ends_with('\r')) l.remove_suffix(1);
    }
    const std::vector<std::string_view> fields = split(lines[0], '\x1f');
    // Fields are taken by position and must match the order of --format in read_git_commits.
    // Trimming leaves 0x1f in place, so a commit with an empty subject still has five.
    if (fields.size() < 5) continue;
    Commit c;
    c.hash = std::string(fields[0]);
    c.ts = commit_ms(fields[1]);
    c.author = std::string(fields[2]);
    c.email = std::string(fields[3]);
    c.subject = clip_chars(fields[4], 200);
    for (std::size_t i = 1; i < lines.size(); ++i) {
      for (const std::string_view raw_part : split(lines[i], ',')) {
        const std::string_view part = trim_ascii(raw_part);
        const uint32_t n = stat_number(part);
        // Matches singular and plural alike. The "files changed" part matches neither word and is
        // ignored.
        if (part.find("insertion") != std::string_view::npos) {
          c.added = n;
        } else if (part.find("deletion") != std::string_view::npos) {
          c.removed = n;
        }
      }
    }
    commits.push_back(std::move(c));
  }
  return commits;
}

std::vector<Commit> git_commits(const std::string& folder) {
  Result<std::vector<Commit>> r = read_git_commits(folder);
  return r.ok() ? std::move(r).value() : std::vector<Commit>{};
}

Result<std::vector<Commit>> read_git_commits(const std::string& folder) {
  using R = Result<std::vector<Commit>>;
  const int64_t now = now_ms();
  // Keeps the subtraction from overflowing when the clock reads close to the lowest value.
  const int64_t bound = now < std::numeric_limits<int64_t>::min() + kWindowMs ? now : now - kWindowMs;
  RepoGit git(folder);
  const Result<std::string> log = git.run({"log", "--all", "--no-merges", "--since=" + local_rfc3339(bound), "-n",
                                           "3000", "--format=%x1e%h%x1f%ct%x1f%an%x1f%ae%x1f%s", "--shortstat"});
  // Only a time-out is passed on as an error, which lets callers tell a hung git from a folder
  // with nothing to list.
  if (!log.ok()) return log.kind() == ErrorKind::kTimedOut ? R::Err(log.error(), log.kind()) : R::Ok({});
  std::string mine;
  if (const Result<std::string> email = git.run({"config", "user.email"}); email.ok()) {
    mine = std::string(trim_unicode(*email));
    for (char& ch : mine) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  std::vector<Commit> commits = parse_git_log(*log);
  // Without a configured address the marking is skipped; otherwise a commit with an empty email
  // would match it. Both sides are lowered, so case makes no difference.
  if (!mine.empty()) {
    for (Commit& c : commits) {
      std::string lower = c.email;
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      c.mine = lower == mine;
    }
  }
  return R::Ok(std::move(commits));
}

void scan_repos_parallel(TimelineCache& cache, const std::vector<std::string>& repos) {
  const int64_t start = mono_ms();
  std::vector<std::string> stale;
  for (const std::string& r : repos) {
    const auto it = cache.commit_store.find(path_key(r));
    if (it == cache.commit_store.end() || !fresh(it->second, start)) stale.push_back(r);
  }
  // At most 8 git readings run at once, and a batch ends before the next begins: 20 stale
  // repositories go as 8, 8 and 4.
  for (std::size_t at = 0; at < stale.size(); at += kBatch) {
    const std::size_t n = std::min(kBatch, stale.size() - at);
    // Sized before the workers start and not resized after, so each can write its own slot without
    // a lock. A slot still empty after the join means its worker threw.
    std::vector<std::optional<Result<std::vector<Commit>>>> results(n);
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < n; ++i) {
      try {
        // The path is copied into the worker, while `results` is shared by reference and has to
        // live until the join.
        workers.emplace_back([&results, i, path = stale[at + i]] {
          try {
            results[i] = read_git_commits(path);
          } catch (...) {
            // A worker that breaks down leaves the stored list as it was.
          }
        });
      } catch (const std::system_error&) {
        // No thread to be had: read this one here instead.
        results[i] = read_git_commits(stale[at + i]);
      }
    }
    // Must come before the slots are read, and before `workers` goes out of scope, as destroying a
    // joinable thread ends the program.
    for (std::thread& w : workers) w.join();
    for (std::size_t i = 0; i < n; ++i) {
      // The entry keeps its old reading time too, so the next scan finds it stale and tries again.
      if (!results[i]) continue;
      Result<std::vector<Commit>>& r = *results[i];
      // A time-out is kept as fresh as a reading, so a hung git is not
      // started again at every view within the minute.
      cache.commit_store[path_key(stale[at + i])] =
          r.ok() ? CommitEntry{mono_ms(), std::move(r).value(), {}}
                 : CommitEntry{mono_ms(), {}, folder_name(stale[at + i]) + " — " + r.error()};
    }
  }
}

Result<std::vector<Commit>> repo_commits(TimelineCache& cache, const std::string& repo) {
  scan_repos_parallel(cache, {repo});
  const auto it = cache.commit_store.find(path_key(repo));
  // Reached only when the reading broke down and no earlier one was stored; with an earlier one,
  // that answer is given instead.
  if (it == cache.commit_store.end()) return Result<std::vector<Commit>>::Err(kReadFailed);
  if (!it->second.error.empty()) return Result<std::vector<Commit>>::Err(it->second.error);
  return Result<std::vector<Commit>>::Ok(it->second.commits);
}

}  // namespace velmora
