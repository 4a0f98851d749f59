/*
 * Turns JSON from a phone, and from the files kept about phones, into typed records, and writes
 * the phone view back out as JSON. The text readers first check nesting on the raw text, then
 * parse with repeated keys refused, then map values through the field tables or a short loop. A
 * failure at any stage discards the whole result, so a caller gets a complete record or none. The
 * subscription reader serves both a phone's blob and the stored subscriptions file. The clipping
 * and ranking helpers at the end hold no state and are used when a snapshot is built.
 */
#include "phone/phone_records.h"

#include <array>
#include <limits>

#include "team/record_read.h"
#include "util/json_depth.h"
#include "util/utf8.h"

namespace velmora {
namespace {

using team_read::Field;

// Turns a member pointer into a function with the signature the field tables expect. The unnamed
// third parameter is where readers such as take_sub leave a more exact reason.
template <typename T, std::string T::*M>
bool text_field(const OJson& v, T& r, std::string&) {
  return team_read::take_string(v, r.*M);
}

// A null clears the subscription and counts as success. Anything else goes through read_push_sub,
// so a blob may carry the object or the array form; on failure b.push stays as it was.
bool take_sub(const OJson& v, PhoneBlob& b, std::string& why) {
  if (v.is_null()) {
    b.push.reset();
    return true;
  }
  Result<PushSub> sub = read_push_sub(v);
  if (!sub.ok()) {
    why = sub.error();
    return false;
  }
  b.push = std::move(*sub);
  return true;
}

const std::array<Field<PushSub>, 3> kSubFields = {{
    {"endpoint", false, text_field<PushSub, &PushSub::endpoint>},
    {"p256dh", false, text_field<PushSub, &PushSub::p256dh>},
    {"auth", false, text_field<PushSub, &PushSub::auth>},
}};

const std::array<Field<PhoneDecision>, 5> kDecisionFields = {{
    {"rid", false, text_field<PhoneDecision, &PhoneDecision::rid>},
    {"d", false, text_field<PhoneDecision, &PhoneDecision::d>},
    {"n", false, text_field<PhoneDecision, &PhoneDecision::n>},
    {"at", false, [](const OJson& v, PhoneDecision& r, std::string&) { return team_read::take_unsigned(v, r.at); }},
    {"answers", false,
     [](const OJson& v, PhoneDecision& r, std::string&) {
       if (v.is_null()) {
         r.answers.reset();
         return true;
       }
       if (!v.is_object()) return false;
       // Only the outer type is checked. The members are kept as they came, so whoever uses them
       // has to check their types.
       r.answers = v;
       return true;
     }},
}};

const std::array<Field<PhoneBlob>, 6> kBlobFields = {{
    {"v", false,
     [](const OJson& v, PhoneBlob& b, std::string&) {
       return team_read::take_small_unsigned<uint32_t>(v, b.v);
     }},
    {"kind", false, text_field<PhoneBlob, &PhoneBlob::kind>},
    {"name", false, text_field<PhoneBlob, &PhoneBlob::name>},
    {"at", false, [](const OJson& v, PhoneBlob& b, std::string&) { return team_read::take_unsigned(v, b.at); }},
    {"push", false, take_sub},
    {"decisions", false,
     [](const OJson& v, PhoneBlob& b, std::string& why) {
       // Read into a local first, so b.decisions is replaced only once the list has been read
       // successfully.
       Result<std::vector<PhoneDecision>> list = team_read::read_list(v, kDecisionFields);
       if (!list.ok()) {
         why = list.error();
         return false;
       }
       b.decisions = std::move(*list);
       return true;
     }},
}};

}  // namespace

Result<PushSub> read_push_sub(const OJson& value) {
  if (value.is_array()) {
    // This bound also keeps the index below inside the three slots of `parts`. Shorter arrays
    // pass: one string fills the endpoint and leaves both keys empty.
    if (value.size() > 3) return Result<PushSub>::Err("a subscription array holds at most three strings");
    PushSub sub;
    std::string* parts[3] = {&sub.endpoint, &sub.p256dh, &sub.auth};
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (!team_read::take_string(value[i], *parts[i])) return Result<PushSub>::Err("expected a string");
    }
    return Result<PushSub>::Ok(std::move(sub));
  }
  return team_read::read_record(value, kSubFields);
}

OJson push_sub_json(const PushSub& sub) {
  OJson j = OJson::object();
  j["endpoint"] = sub.endpoint;
  j["p256dh"] = sub.p256dh;
  j["auth"] = sub.auth;
  return j;
}

Result<PhoneBlob> read_phone_blob(std::string_view text) {
  OJson parsed;
  // Runs before the parser, so text nested too deeply is turned away without building a tree from
  // it.
  if (!json_nesting_within(text)) return Result<PhoneBlob>::Err("nested too deeply");
  if (!parse_json_no_repeats(text, parsed, "")) return Result<PhoneBlob>::Err("no JSON value, or a repeated key");
  return team_read::read_record(parsed, kBlobFields);
}

std::optional<std::map<std::string, PushSub>> read_phone_subs(std::string_view text) {
  OJson parsed;
  if (!json_nesting_within(text) || !parse_json_no_repeats(text, parsed, "") || !parsed.is_object()) {
    return std::nullopt;
  }
  std::map<std::string, PushSub> out;
  for (const auto& [member, value] : parsed.items()) {
    // read_push_sub would also take an array, but the stored file holds objects only, so the type
    // is checked here first.
    if (!value.is_object()) return std::nullopt;
    Result<PushSub> sub = read_push_sub(value);
    if (!sub.ok()) return std::nullopt;
    out[member] = std::move(*sub);
  }
  // An empty object gives an empty map, which callers can tell apart from the nullopt of
  // unreadable text.
  return out;
}

std::optional<std::set<std::string>> read_known_phones(std::string_view text) {
  OJson parsed;
  if (!json_nesting_within(text) || !parse_json_no_repeats(text, parsed, "") || !parsed.is_array()) {
    return std::nullopt;
  }
  std::set<std::string> out;
  for (const OJson& e : parsed) {
    if (!e.is_string()) return std::nullopt;
    // Repeated ids are accepted and collapse in the set: ["a","a","b"] gives two entries.
    out.insert(e.get<std::string>());
  }
  return out;
}

OJson phone_view_json(const PhoneView& view) {
  OJson j = OJson::object();
  j["paired"] = view.paired;
  j["approve"] = view.approve;
  j["push"] = view.push;
  OJson phones = OJson::array();
  for (const PhoneInfo& p : view.phones) {
    OJson e = OJson::object();
    e["name"] = p.name;
    e["seen"] = p.seen;
    e["push"] = p.push;
    e["member"] = p.member;
    e["accepted"] = p.accepted;
    phones.push_back(std::move(e));
  }
  j["phones"] = std::move(phones);
  j["subs"] = view.subs;
  j["error"] = or_null(view.error);
  return j;
}

std::string write_phone_view(const PhoneView& view) { return dump_compact(phone_view_json(view)); }

// The prefix is cut from the front, so equal byte sizes mean nothing was lost. The ellipsis comes
// on top of `n`: with n = 4, "abcd" is returned unchanged and "abcde" becomes "abcd…", five
// characters.
std::string clip_with_ellipsis(std::string_view text, std::size_t n) {
  const std::string_view head = utf8_prefix(text, n);
  if (head.size() == text.size()) return std::string(text);
  return std::string(head) + "…";
}

// Lower ranks sort first. A returned session drops from 2 to 4 once seen, which puts it behind
// sessions still questing. A status without its own case also ranks 4.
int phone_session_rank(AdventurerStatus status, bool unseen) {
  switch (status) {
    case AdventurerStatus::kAwaiting: return 0;
    case AdventurerStatus::kInjured: return 1;
    case AdventurerStatus::kReturned: return unseen ? 2 : 4;
    case AdventurerStatus::kQuesting: return 3;
    default: return 4;
  }
}

}  // namespace velmora
