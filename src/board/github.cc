/*
 * Runs the gh command line tool and turns its JSON into pull requests and CI summaries, or its
 * error text into a message for the user. Both pull request checks and workflow runs end in
 * summarize_checks: runs are first reduced to the newest per branch and workflow, then reshaped to
 * look like checks. The parsers tolerate bad output: text that is no JSON array gives an empty
 * result, and odd elements are counted or defaulted instead of failing the whole list.
 */
#include "board/github.h"

#include <algorithm>
#include <array>

#include "proc/run.h"
#include "util/clock.h"
#include "util/utf8.h"

namespace velmora {
namespace {

constexpr char kNoGh[] = "GitHub CLI(gh)가 이 PC에 없어요 — 설치하면 PR·CI 도 보여요(sudo apt install gh)";
constexpr char kNoLogin[] = "gh 로그인이 필요해요 — 터미널에서 gh auth login";
constexpr char kNoRemote[] = "이 저장소에는 GitHub 원격이 없어요 — 브랜치만 보여요";
constexpr char kUnread[] = "GitHub 을 읽지 못했어요: ";
constexpr std::size_t kErrorChars = 160;

// Upper case as in the check data; parse_ci_runs raises its values to match. A finished check with
// another conclusion does not count as failing.
constexpr std::array<std::string_view, 5> kFailingConclusions = {"FAILURE", "TIMED_OUT", "CANCELLED", "ACTION_REQUIRED",
                                                                  "STARTUP_FAILURE"};

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

// The string under `key`, "?" when it is there but no string, none when absent.
std::optional<std::string> named(const Json& item, const char* key) {
  const auto it = item.find(key);
  if (it == item.end()) return std::nullopt;
  return it->is_string() ? it->get<std::string>() : std::string("?");
}

// The link under `key`: none when absent, and none (yet decided) when it is
// there but no string.
std::optional<std::optional<std::string>> link_at(const Json& item, const char* key) {
  const auto it = item.find(key);
  if (it == item.end()) return std::nullopt;
  return it->is_string() ? std::optional<std::string>(it->get<std::string>()) : std::optional<std::string>();
}

// Returns 0 when the text is missing or unreadable; present tells that apart from a real time of
// 0.
int64_t time_at(const Json& obj, const char* key, bool& present) {
  const std::string* text = text_ptr_at(obj, key);
  const std::optional<int64_t> ms = text ? parse_rfc3339_ms(*text) : std::nullopt;
  present = ms.has_value();
  return ms.value_or(0);
}

}  // namespace

// The field lists must cover the keys read by the parsers below; a field dropped here leaves its
// default there without an error.
std::vector<std::string> gh_arguments(GhCall call) {
  switch (call) {
    case GhCall::kRepoView:
      return {"repo", "view", "--json", "nameWithOwner,url,defaultBranchRef"};
    case GhCall::kPrList:
      // "all" includes merged and closed requests, and the limit of 40 is shared by all states.
      return {"pr", "list", "--state", "all", "--limit", "40", "--json",
              "number,title,state,isDraft,url,headRefName,author,updatedAt,mergedAt,reviewDecision,statusCheckRollup,"
              "isCrossRepository"};
    case GhCall::kRunList:
      return {"run", "list", "--limit", "60", "--json", "headBranch,status,conclusion,workflowName,createdAt,url"};
  }
  // Reached only for a value outside the enumerators; the switch covers each named call.
  return {};
}

Result<std::string> run_gh(GhCall call, const std::string& folder, uint64_t limit_secs) {
  return run_command("gh", gh_arguments(call), folder, limit_secs);
}

// Reads two kinds of item: a StatusContext carries one state, anything else is judged by status
// and conclusion. A success, a running check and a failure give total 3, one failed name and the
// state "fail".
CiSummary summarize_checks(const Json& items) {
  CiSummary ci;
  if (!items.is_array()) return ci;
  bool failing_any = false, pending_any = false;
  for (const Json& item : items) {
    ++ci.total;
    if (!item.is_object()) {
      // Counted, named "?", neither failing nor pending: it cannot fail.
      continue;
    }
    // Takes "name", then "context", then "?". A "name" that is no string already yields "?" and
    // ends the search.
    std::string name = named(item, "name").value_or(named(item, "context").value_or("?"));
    std::optional<std::string> link;
    // A detailsUrl that is present but no string settles the link as none; targetUrl is read only
    // when the key is missing.
    if (const auto d = link_at(item, "detailsUrl")) {
      link = *d;
    } else if (const auto t = link_at(item, "targetUrl")) {
      link = *t;
    }
    bool failing = false, pending = false;
    if (text_at(item, "__typename") == "StatusContext") {
      const std::string state = text_at(item, "state");
      failing = state == "ERROR" || state == "FAILURE";
      pending = state == "PENDING" || state == "EXPECTED";
    } else {
      const std::string* status = text_ptr_at(item, "status");
      const std::string conclusion = text_at(item, "conclusion");
      failing = std::find(kFailingConclusions.begin(), kFailingConclusions.end(), conclusion) != kFailingConclusions.end();
      // A missing status counts as completed, so such an item is not pending. A failing conclusion
      // wins over any status.
      pending = !failing && (status ? *status : std::string("COMPLETED")) != "COMPLETED";
    }
    if (failing) {
      failing_any = true;
      ci.failed.push_back(std::move(name));
      // Keeps the first failing item that has a link; a failure without one leaves the place open
      // for the next.
      if (!ci.url && link) ci.url = std::move(link);
    } else if (pending) {
      pending_any = true;
    }
  }
  if (ci.total == 0) {
    ci.state = "none";
  } else if (failing_any) {
    ci.state = "fail";
  } else if (pending_any) {
    ci.state = "pending";
  } else {
    ci.state = "pass";
  }
  return ci;
}

// Each array element gives one entry, and an element that is no object stays at the defaults, so
// the result is as long as the input array.
std::vector<PullRequest> parse_pull_requests(std::string_view output) {
  std::vector<PullRequest> out;
  const Json list = parse_json_or_discarded(output);
  if (!list.is_array()) return out;
  for (const Json& e : list) {
    PullRequest pr;
    if (e.is_object()) {
      // A negative, fractional or non-numeric value leaves the default number; an accepted one is
      // cut to its low 32 bits.
      if (const auto n = e.find("number"); n != e.end() && n->is_number_integer() &&
                                           (n->is_number_unsigned() || n->get<int64_t>() >= 0)) {
        pr.number = static_cast<uint32_t>(n->get<uint64_t>() & 0xFFFF'FFFFull);
      }
      pr.title = text_at(e, "title");
      pr.state = text_at(e, "state");
      if (const auto d = e.find("isDraft"); d != e.end() && d->is_boolean()) pr.draft = d->get<bool>();
      pr.url = text_at(e, "url");
      pr.branch = text_at(e, "headRefName");
      if (const auto a = e.find("author"); a != e.end()) pr.author = text_at(*a, "login");
      // Shared by both time reads; the second call overwrites it, so the test below is about
      // mergedAt alone.
      bool present = false;
      pr.updated = time_at(e, "updatedAt", present);
      const int64_t merged = time_at(e, "mergedAt", present);
      if (present) pr.merged = merged;
      pr.review = text_at(e, "reviewDecision");
      if (const auto r = e.find("statusCheckRollup"); r != e.end()) pr.ci = summarize_checks(*r);
      if (const auto c = e.find("isCrossRepository"); c != e.end() && c->is_boolean()) pr.cross_repository = c->get<bool>();
    }
    out.push_back(std::move(pr));
  }
  return out;
}

// If workflow W on branch B failed at 10:00 and passed at 11:00 the same day, only the later run
// is kept and B is "pass". Two workflows on B stay two items, so one failing marks the branch.
std::map<std::string, CiSummary> parse_ci_runs(std::string_view output) {
  std::map<std::string, CiSummary> out;
  const Json list = parse_json_or_discarded(output);
  if (!list.is_array()) return out;
  // (branch, workflow) -> the run kept, the newest by its creation text.
  std::map<std::pair<std::string, std::string>, const Json*> newest;
  // The map stores pointers into list, which must therefore stay alive and unchanged until the
  // items are built.
  for (const Json& run : list) {
    const std::pair<std::string, std::string> key{text_at(run, "headBranch"), text_at(run, "workflowName")};
    const auto [it, added] = newest.emplace(key, &run);
    // Comparing text works because RFC 3339 times in one format and zone sort as they follow in
    // time. On a tie the run listed first stays.
    if (!added && text_at(run, "createdAt") > text_at(*it->second, "createdAt")) it->second = &run;
  }
  std::map<std::string, Json> items;
  for (const auto& [key, kept] : newest) {
    const Json& run = *kept;
    // The comparisons in summarize_checks expect upper case, so "failure" has to become "FAILURE"
    // to count as failing.
    const auto upper_or_null = [&run](const char* k) {
      const std::string* v = text_ptr_at(run, k);
      return v ? Json(to_ascii_upper(*v)) : Json(nullptr);
    };
    Json item = Json::object();
    item["__typename"] = "CheckRun";
    item["name"] = key.second;
    item["status"] = upper_or_null("status");
    item["conclusion"] = upper_or_null("conclusion");
    const auto url = run.is_object() ? run.find("url") : run.end();
    item["detailsUrl"] = run.is_object() && url != run.end() ? *url : Json(nullptr);
    Json& branch = items[key.first];
    // A new map entry starts as null and is made an array once, before its first item.
    if (!branch.is_array()) branch = Json::array();
    branch.push_back(std::move(item));
  }
  for (const auto& [branch, list_of] : items) out.emplace(branch, summarize_checks(list_of));
  return out;
}

// Matches known phrases in the lowercased error. The order matters, because one message can
// contain phrases of two groups and the first group hit wins.
std::string gh_error_text(std::string_view error) {
  const std::string lower = to_ascii_lower(error);
  // This phrase is matched literally against the command's error text; if its wording changes
  // there, a missing gh shows up as the general message.
  if (lower.find("실행하지 못했어요") != std::string::npos) return kNoGh;
  // gh's own sentence for a folder without a GitHub remote also tells the
  // user to log in to a new host; it is about the remote all the same.
  if (contains_any(lower, {"no git remote", "none of the git remotes", "not a github", "could not determine"})) {
    return kNoRemote;
  }
  // Without a login gh names its login command, or, when it thinks it runs
  // in automation (CI set), only the token variable.
  if (contains_any(lower, {"auth login", "not logged", "gh_token environment variable"})) return kNoLogin;
  // An unknown error is quoted after the prefix, shortened to the limit so that long output does
  // not fill the view.
  return std::string(kUnread) + std::string(utf8_prefix(error, kErrorChars));
}

OJson ci_summary_json(const CiSummary& ci) {
  OJson o = OJson::object();
  o["state"] = ci.state;
  o["failed"] = ci.failed;
  o["total"] = ci.total;
  // null unless a failing check had a link.
  o["url"] = or_null(ci.url);
  return o;
}

OJson pull_request_json(const PullRequest& pr) {
  OJson o = OJson::object();
  o["number"] = pr.number;
  o["title"] = pr.title;
  o["state"] = pr.state;
  o["draft"] = pr.draft;
  o["url"] = pr.url;
  o["branch"] = pr.branch;
  o["author"] = pr.author;
  o["updated"] = pr.updated;
  // null marks a request without a readable merge time, so the reader need not treat 0 as special.
  o["merged"] = or_null(pr.merged);
  o["review"] = pr.review;
  o["ci"] = ci_summary_json(pr.ci);
  return o;
}

}  // namespace velmora
