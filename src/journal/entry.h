// One line of the decision journal (`Entry`) and its exact JSON form. Written
// by the journal itself and by the decision ledger; read back by the loader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

// How a held request or question ended, or that a turn finished. The JSON
// keys are "ts", "sid", "name", "cwd", "kind", "tool", "key", "result", "via",
// "waitMs" in that order; an absent optional field is left out of the line.
struct Entry {
  uint64_t ts = 0;                     // ms since the epoch
  std::string sid;                     // session id
  std::string name;                    // the session's display name at the time
  std::string cwd;                     // the session's working folder
  std::string kind;                    // "decision" or "turn"
  std::optional<std::string> tool;     // tool display name
  std::optional<std::string> key;      // the request's summary, always redacted
  std::optional<std::string> result;   // "allow", "deny", "always", "answer", "timeout", "closed", ...
  std::optional<std::string> via;      // "app", "team", "phone" or "terminal"
  std::optional<uint64_t> wait_ms;     // from the request's arrival to its end
  bool operator==(const Entry&) const = default;
};

inline constexpr char kEntryKindDecision[] = "decision";
inline constexpr char kEntryKindTurn[] = "turn";

// Appends the entry's compact JSON (no line feed) to `out`; returns false and
// leaves `out` as it was when the entry cannot be written. Pure; any thread.
bool write_decision_entry(const Entry& entry, std::string& out);

}  // namespace velmora
