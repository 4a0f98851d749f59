// One repository in detail for the board: its local branches (which worktree
// has each checked out, how far each lies from the default branch,
// uncommitted and unpushed work) read with git through the hardened runner,
// and its pull requests and CI read with gh on three threads of their own
// while git works. Called by the board on a blocking worker; a scan can take
// seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/github.h"
#include "util/json.h"
#include "util/result.h"

namespace velmora {

// One local branch.
struct BranchInfo {
  std::string name;
  std::optional<std::string> worktree;  // the worktree folder whose current branch it is
  bool is_default = false;
  std::optional<uint32_t> dirty;     // changed or untracked entries in that worktree
  std::optional<uint32_t> ahead;     // commits not on the default branch
  std::optional<uint32_t> behind;    // commits of the default branch not on it
  std::optional<uint32_t> unpushed;  // ahead of the upstream, else on no remote
  std::optional<std::string> upstream;
  bool gone = false;  // an upstream is configured but no longer exists
  int64_t last_ts = 0;  // committer date of the tip, ms
  std::string subject;
  std::optional<uint32_t> pr;
  std::optional<CiSummary> ci;
  bool operator==(const BranchInfo&) const = default;
};

// The detail of one repository.
struct RepoBoard {
  std::string root;  // the folder scanned, as the caller gave it
  std::string name;
  std::string default_branch;
  std::optional<std::string> github;      // GitHub's "owner/name"
  std::optional<std::string> github_url;  // only an https:// address
  std::optional<std::string> gh_note;     // why the GitHub part is missing
  std::vector<BranchInfo> branches;       // newest tip first
  std::vector<PullRequest> prs;           // in gh's order
  int64_t fetched = 0;                    // ms, right after the repository check
};

// One worktree as `git worktree list --porcelain` lists it.
struct WorktreeEntry {
  std::string folder;
  std::optional<std::string> branch;  // none when detached or bare
  bool operator==(const WorktreeEntry&) const = default;
};

// The worktrees of the porcelain listing, in its order. Pure.
std::vector<WorktreeEntry> parse_worktrees(std::string_view porcelain);

// A count as git prints one: digits after an optional "+", surrounded by
// white space, fitting 32 bits; none otherwise. Pure.
std::optional<uint32_t> read_count(std::string_view text);

// The last component of a path, a trailing separator ignored; empty for a
// root or a path ending in "..". Pure.
std::string last_component(std::string_view path);

struct ScanLimits {
  uint64_t gh_secs = kGhLimitSecs;
};

inline constexpr char kBoardNotARepository[] = "git 저장소가 아니에요";

// The detail of the repository at `folder`, or kBoardNotARepository, or the error
// of listing the branches. Starts three threads for gh; blocks until git and
// gh are done. Takes no locks.
Result<RepoBoard> scan_repo(const std::string& folder, const ScanLimits& limits = {});

// Whether refs/heads/<name> exists in the repository at `folder`. Blocks.
bool branch_exists(const std::string& folder, const std::string& name);

OJson branch_info_json(const BranchInfo& b);
OJson repo_board_json(const RepoBoard& board);

}  // namespace velmora
