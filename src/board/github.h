// The GitHub half of the repository board: the three calls of the GitHub
// command-line client `gh` in a repository folder (repository view,
// pull-request list, run list), the readers of their JSON into pull-request
// rows and CI summaries, and the one Korean sentence a failed call becomes.
// `gh` does everything that concerns GitHub itself (login, host, finding the
// repository from the folder's remotes); this only runs it and reads it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velmora {

// The CI state of one pull request or one branch.
struct CiSummary {
  std::string state = "none";  // "none", "fail", "pending" or "pass"
  std::vector<std::string> failed;  // names of the failing items, in item order
  uint32_t total = 0;               // items looked at, whatever their outcome
  std::optional<std::string> url;   // link of the first failing item that has one
  bool operator==(const CiSummary&) const = default;
};

// One pull request of the list.
struct PullRequest {
  uint32_t number = 0;
  std::string title;
  std::string state;  // as gh gives it; only "OPEN" means anything here
  bool draft = false;
  std::string url;
  std::string branch;  // the head branch's name
  std::string author;
  int64_t updated = 0;  // ms; 0 when not RFC 3339
  std::optional<int64_t> merged;
  std::string review;
  CiSummary ci;
  // The head branch lives in a fork: its name says nothing about the
  // branches of this repository. Not sent.
  bool cross_repository = false;
  bool operator==(const PullRequest&) const = default;
};

enum class GhCall { kRepoView, kPrList, kRunList };

// The arguments of one call, after the program name. Pure.
std::vector<std::string> gh_arguments(GhCall call);

// The default time limit of every call.
inline constexpr uint64_t kGhLimitSecs = 25;

// Runs `gh` (looked up on PATH) with the call's arguments in `folder`; its
// standard output, or run_command's error text. Past the limit gh and its
// whole process group are killed. Blocks; takes no locks.
Result<std::string> run_gh(GhCall call, const std::string& folder, uint64_t limit_secs = kGhLimitSecs);

// The summary of a rollup of check items (objects of "statusCheckRollup", or
// runs recast by parse_ci_runs). Pure.
CiSummary summarize_checks(const Json& items);

// The pull requests of the list's output, in its order; none when the text
// is no JSON array. Pure.
std::vector<PullRequest> parse_pull_requests(std::string_view output);

// Per branch, the summary of the newest run of each of its workflows; empty
// when the text is no JSON array. Pure.
std::map<std::string, CiSummary> parse_ci_runs(std::string_view output);

// The sentence for the board's note of a failed call's error text. Pure.
std::string gh_error_text(std::string_view error);

// The sentence of a call whose thread could not run or ended abnormally.
inline constexpr char kGhThreadError[] = "gh 스레드 오류";

OJson ci_summary_json(const CiSummary& ci);
OJson pull_request_json(const PullRequest& pr);

}  // namespace velmora
