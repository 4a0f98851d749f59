// The recent commits of the repositories the sessions worked in: one git log
// per repository (90 days, all branches, no merges, at most 3,000, with line
// counts), kept in the timeline cache's commit store for a minute and read
// eight repositories at a time.
//
// The folders come from transcripts, so git runs only through the hardened
// runner (proc/git_runner.h).
#pragma once

#include <string>
#include <vector>

#include "timeline/timeline_state.h"
#include "util/result.h"

namespace velmora {

// Parses `git log --format=%x1e%h%x1f%ct%x1f%an%x1f%ae%x1f%s --shortstat`
// output; every commit `mine` until ownership is applied. Pure.
std::vector<Commit> parse_git_log(std::string_view out);

// The folder's commits of the last 90 days in git's order, `mine` set by the
// configured user e-mail (every commit when none is set). Empty when git
// fails (no repository, no git); an error only when git ran out of time, so
// that a repository whose history could not be read is not shown as empty.
Result<std::vector<Commit>> read_git_commits(const std::string& folder);

// The same, empty on any failure.
std::vector<Commit> git_commits(const std::string& folder);

// Reads again, eight at a time on worker threads, every listed repository
// whose stored list is missing or 60 seconds old; stores each result. The
// caller holds the timeline lock.
void scan_repos_parallel(TimelineCache& cache, const std::vector<std::string>& repos);

// The repository's commits, read first when stale; "git 기록을 읽지 못했어요"
// when there is none stored, and the folder's name with the runner's text
// when git ran out of time. The caller holds the timeline lock.
Result<std::vector<Commit>> repo_commits(TimelineCache& cache, const std::string& repo);

}  // namespace velmora
