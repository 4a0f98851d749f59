// The payload of a held request's one-shot reply channel: what the user (in
// the app, on a phone or on a team PC) decided. The hold that waits on the
// channel turns it into the agent's answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "util/json.h"

namespace velmora {

enum class DecisionKind : uint8_t {
  kAllow = 0,   // "allow"
  kDeny = 1,    // "deny"
  kAlways = 2,  // "always": allow and keep the suggested rules
  kAnswer = 3,  // "answer": a question's answers
};

struct Decision {
  DecisionKind kind = DecisionKind::kAllow;
  // kAlways: the request's kept suggestions; kAnswer: the question's updated
  // tool input; absent otherwise.
  std::optional<OJson> value;
  bool operator==(const Decision&) const = default;
};

// The word the UI and the remote channels use for a kind.
const char* decision_kind_word(DecisionKind kind);

// The kind a word names ("allow", "deny", "always", "answer"); none otherwise.
std::optional<DecisionKind> parse_decision_kind(std::string_view word);

}  // namespace velmora
