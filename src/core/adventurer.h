// The session record the UI sees (`Adventurer`) with the records nested in it,
// and their exact JSON forms: the state snapshot sent as "rozid://state", and
// the detail-item and question-item lists the phone snapshot reuses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace velmora {

// Where a session stands; the JSON form is the word.
enum class AdventurerStatus : uint8_t {
  kEntering = 0,  // "entering": known, nothing happened yet
  kIdle = 1,      // "idle": the session watcher finds it idle
  kQuesting = 2,  // "questing": working on a turn
  kAwaiting = 3,  // "awaiting": a request or question is held for the user
  kReturned = 4,  // "returned": finished its turn
  kInjured = 5,   // "injured": its turn stopped on a failure
  kLeaving = 6,   // "leaving": the session ended
};

// The JSON word of a status ("entering" ... "leaving").
const char* adventurer_status_word(AdventurerStatus status);

// The status a word names; none for any other text (exact, case-sensitive).
std::optional<AdventurerStatus> parse_adventurer_status(std::string_view word);

// One labelled part of a tool input shown with a held request.
struct DetailItem {
  std::string label;
  std::string text;
  bool code = false;  // show `text` as code
  bool operator==(const DetailItem&) const = default;
};

// One held permission request in a session's queue, oldest first. The fields
// up to `detail` are the JSON form in key order; the rest stay in memory.
struct PendingRequest {
  uint64_t req_id = 0;                      // "reqId"; key of its waiter
  std::string tool;                         // "tool": display name
  std::string summary;                      // "summary": one line, also the journal key
  uint64_t since = 0;                       // "since": ms since the epoch
  std::optional<std::string> always_label;  // "alwaysLabel", null when absent
  std::vector<std::string> risks;           // "risks"
  uint32_t prior_allows = 0;                // "priorAllows"
  uint32_t prior_denies = 0;                // "priorDenies"
  bool suggest_always = false;              // "suggestAlways"
  std::vector<DetailItem> detail;           // "detail"

  std::string share_key;             // offered to phones and team PCs under this id
  std::string tool_name;             // the tool name exactly as the agent sent it
  OJson input;                       // the tool input as sent (null when absent)
  std::optional<OJson> suggestions;  // kept permission suggestions; present only with always_label
  bool operator==(const PendingRequest&) const = default;
};

// One choice of a question item.
struct QuestionOption {
  std::string label;
  std::string description;
  bool operator==(const QuestionOption&) const = default;
};

// One question of an agent's AskUserQuestion call.
struct QuestionItem {
  std::string question;
  std::string header;
  std::vector<QuestionOption> options;
  bool multi = false;
  bool operator==(const QuestionItem&) const = default;
};

// The open question of a session. JSON keys: "text", "options", "reqId",
// "items", "since"; `input` stays in memory to build the answer.
struct PendingQuestion {
  std::optional<uint64_t> req_id;  // absent while the question is only shown
  std::string text;                // the first question's text, shortened
  std::vector<std::string> options;
  std::vector<QuestionItem> items;
  // The tool input itself stays with the hold that answers it (it may be
  // megabytes): a session record keeps only the clipped texts above.
  uint64_t since = 0;
  bool operator==(const PendingQuestion&) const = default;
};

// A sub-agent of a session.
struct Companion {
  std::string id;
  std::string kind;                // empty when the agent did not report one
  std::optional<std::string> tool;  // null when it runs none
  bool done = false;
  uint64_t since = 0;  // when it started, or when it finished once done
  bool operator==(const Companion&) const = default;
};

// One to-do item of a session.
struct Goal {
  std::string id;
  std::string text;
  std::string status;
  bool operator==(const Goal&) const = default;
};

// One tracked agent session. The fields up to `unseen` are the JSON form in
// key order; the rest stay in memory.
struct Adventurer {
  std::string id;       // the agent's session id; unique in the list
  std::string agent;    // "claude" or "codex"
  std::string account;  // account label of the session's Claude folder
  std::string machine;  // the PC that runs it
  std::string name;     // display name, unique among the sessions
  std::string cwd;
  AdventurerStatus status = AdventurerStatus::kEntering;
  std::optional<std::string> tool;  // the tool running now
  std::optional<std::string> note;  // for a failed turn, the failure text
  uint64_t updated = 0;             // ms of the last change
  std::vector<PendingRequest> pending;
  bool terminal_wait = false;      // "terminalWait"
  std::string terminal_why;        // "terminalWhy", "" when not waiting
  double cost_krw = 0.0;           // "costKrw", null when not finite
  std::optional<double> context_pct;  // "contextPct", null when absent or not finite
  std::optional<std::string> model;
  std::optional<uint64_t> mem_mb;  // "memMb": resident memory, MiB
  std::vector<Companion> companions;
  std::string entry;                   // entry point from the status file
  std::optional<std::string> host_id;  // "hostId"
  bool can_type = false;               // "canType"
  std::optional<PendingQuestion> question;
  std::optional<uint32_t> term;  // id of the app's own terminal running it
  std::optional<uint32_t> chat;  // id of the app's own chat running it
  std::vector<Goal> goals;
  bool unseen = false;  // a finished turn the user has not looked at

  std::string kind;            // from the status file; "bg" marks a background session
  std::optional<uint32_t> pid;  // agent process, from the status file
  uint64_t wait_since = 0;     // when the current wait for the user began; 0 when none
  uint64_t created = 0;
  bool from_file = false;       // matched by a session status row at least once
  uint8_t missed_rounds = 0;    // saturates at 255
  bool operator==(const Adventurer&) const = default;
};

// A fresh record: status entering, `updated` and `created` set to now_ms,
// every other text empty, lists empty, optionals absent, flags false.
Adventurer new_adventurer(std::string id, std::string agent, uint64_t now_ms);

// The "detail" list of a pending request, as a JSON array.
OJson write_detail_items(const std::vector<DetailItem>& items);

// The "items" list of a question, as a JSON array.
OJson write_question_items(const std::vector<QuestionItem>& items);

// One pending request in its JSON form (the in-memory fields left out).
OJson pending_request_json(const PendingRequest& request);

// One session in its JSON form.
OJson adventurer_json(const Adventurer& adventurer);

// {"adventurers":[...]} for the list, in list order, as a JSON value.
OJson state_snapshot_json(const std::vector<Adventurer>& list);

// The state snapshot as compact text: the "rozid://state" payload and the
// answer of `get_state`. Never throws; invalid UTF-8 in texts is replaced.
std::string write_state_snapshot(const std::vector<Adventurer>& list);

}  // namespace velmora
