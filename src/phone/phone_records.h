// What a phone publishes in the phone room (its blob, with its decisions and
// its web push subscription) read strictly, and the phone view: the state of
// the pairing as the UI sees it (the phone commands' answer and the
// "rozid://phone" event). Also the order in which the phone's snapshot lists
// sessions. Pure; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/adventurer.h"
#include "util/json.h"
#include "util/result.h"

namespace velmora {

// One web push subscription as the phone's browser made it.
struct PushSub {
  std::string endpoint;
  std::string p256dh;
  std::string auth;
  bool operator==(const PushSub&) const = default;
};

// One answer of the phone to a waiting ask.
struct PhoneDecision {
  std::string rid;
  std::string d;
  std::string n;
  uint64_t at = 0;
  std::optional<OJson> answers;  // an object, its key order kept
  bool operator==(const PhoneDecision&) const = default;
};

struct PhoneBlob {
  uint32_t v = 0;
  std::string kind;
  std::string name;
  uint64_t at = 0;
  std::optional<PushSub> push;
  std::vector<PhoneDecision> decisions;
};

// One JSON value, a phone blob: every key optional, unknown keys skipped, a
// repeated key, a value of the wrong type or anything after the value fails
// the whole read.
Result<PhoneBlob> read_phone_blob(std::string_view text);

// A subscription from its JSON form: an object of three strings, or an array
// of up to three strings in the same order.
Result<PushSub> read_push_sub(const OJson& value);
OJson push_sub_json(const PushSub& sub);

// The files the loop keeps: phone-subs.json (an object of member id to
// subscription object) and phone-known.json (an array of member ids). None
// when the text is not exactly that.
std::optional<std::map<std::string, PushSub>> read_phone_subs(std::string_view text);
std::optional<std::set<std::string>> read_known_phones(std::string_view text);

// One phone in the view.
struct PhoneInfo {
  std::string name;
  uint64_t seen = 0;   // ms, this PC's clock
  bool push = false;   // its blob carries a subscription that passed the allow-list
  std::string member;  // its member id in the room
  bool accepted = false;  // the user let it decide
  bool operator==(const PhoneInfo&) const = default;
};

struct PhoneView {
  bool paired = false;
  bool approve = true;
  std::string push = "away";
  std::vector<PhoneInfo> phones;
  uint64_t subs = 0;
  std::optional<std::string> error;
  bool operator==(const PhoneView&) const = default;
};

// Compact JSON: "paired", "approve", "push", "phones" ({"name", "seen",
// "push", "member", "accepted"}), "subs", "error" (text or null).
OJson phone_view_json(const PhoneView& view);
std::string write_phone_view(const PhoneView& view);

// `text` cut to `n` characters (Unicode scalar values) with "…" when it is
// longer: every text the phone is shown.
std::string clip_with_ellipsis(std::string_view text, std::size_t n);

// The rank of a session in the phone's list: awaiting 0, injured 1, returned
// and unseen 2, questing 3, anything else 4.
int phone_session_rank(AdventurerStatus status, bool unseen);

}  // namespace velmora
