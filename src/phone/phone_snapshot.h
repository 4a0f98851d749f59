// What this PC tells its phone: the asks waiting for a decision (held
// permission requests and held questions, oldest first, at most 12), its
// sessions (most pressing first, at most 30) and the outcomes of the phone's
// recent decisions; written as one compact JSON object and sealed with the
// room key. Building and writing are pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/settings.h"
#include "core/adventurer.h"
#include "util/json.h"

namespace velmora {

inline constexpr std::size_t kPhoneMaxAsks = 12;
inline constexpr std::size_t kPhoneMaxSessions = 30;

// The outcome of one phone decision, published back to the phone.
struct PhoneAck {
  std::string n;
  bool ok = false;
  std::optional<std::string> err;
  uint64_t at = 0;
  bool operator==(const PhoneAck&) const = default;
};

struct PhoneAsk {
  std::string rid;
  std::string kind;  // "perm" or "question"
  std::string session;
  std::string agent;
  std::string tool;
  std::string summary;  // clipped to 400 characters
  std::vector<DetailItem> detail;  // the first 6, each text clipped to 2,000 characters
  std::vector<std::string> risks;
  uint64_t since = 0;
  std::vector<QuestionItem> items;
};

struct PhoneSession {
  std::string name;
  std::string agent;
  AdventurerStatus status = AdventurerStatus::kEntering;
  std::optional<std::string> tool;
  bool terminal = false;
  bool unseen = false;
  double cost = 0.0;  // won, to one decimal place
};

struct PhoneSnapshot {
  std::string name;
  uint64_t at = 0;
  std::string vapid;  // the public key the phone subscribes with; "" for a broken key
  bool court = false;
  bool approve = true;
  std::vector<PhoneAsk> asks;
  std::vector<PhoneSession> sessions;
  std::vector<PhoneAck> acks;
};

// The snapshot of `settings` (with a pairing) and the session copy.
PhoneSnapshot build_phone_snapshot(const Settings& settings, const std::vector<Adventurer>& sessions,
                                   const std::vector<PhoneAck>& acks, uint64_t at);

// {"v":1,"kind":"pc","name",...,"acks"} in that key order. The choice of
// "always" stays on the PC: every ask offers none ("always" null).
std::string write_phone_snapshot(const PhoneSnapshot& snapshot);

}  // namespace velmora
