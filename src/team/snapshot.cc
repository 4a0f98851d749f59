/*
 * Turns a Snapshot into JSON text and back. Both written forms, the signing form and the full
 * snapshot, go through append_members and so differ only in "pk" and "sig". Reading has two
 * stages: parse_snapshot_text refuses text that is not one plain JSON object, then
 * snapshot_from_json fills the record by the field tables. limit_received_items is a step of its
 * own that the readers here do not run.
 */
#include "team/snapshot.h"

#include "team/record_read.h"
#include "team/record_write.h"
#include "util/json_depth.h"
#include "util/json_text.h"

namespace velmora {
namespace {

using team_read::Field;
using team_read::take_bool;
using team_read::take_float;
using team_read::take_optional_float;
using team_read::take_optional_string;
using team_read::take_small_unsigned;
using team_read::take_string;
using team_read::take_string_list;
using team_read::take_unsigned;
using team_write::MemberWriter;
using team_write::write_list;

// The order of the calls is the order in the text, which is part of the signing form. Renaming or
// moving a member here changes the bytes that are signed.
void write_session(std::string& out, const SessionSnap& s) {
  MemberWriter(out)
      .text("key", s.key)
      .text("agent", s.agent)
      .text("account", s.account)
      .text("label", s.label)
      .text("status", s.status)
      .nullable_text("tool", s.tool)
      .number("waiting", s.waiting)
      .flag("question", s.question)
      .real("costKrw", s.cost_krw)
      .nullable_real("contextPct", s.context_pct)
      .nullable_text("model", s.model)
      .number("companions", s.companions)
      .flag("talk", s.talk);
}

// Each row gives the member's name, whether it must be present, and the function that stores it,
// returning false on a wrong type. The names match those in write_session. The row count is part
// of the type: one row too many does not compile, but a count set too high leaves an empty row at
// the end.
const std::array<Field<SessionSnap>, 13> kSessionFields = {{
    {"key", true, [](const OJson& v, SessionSnap& s, std::string&) { return take_string(v, s.key); }},
    {"agent", true, [](const OJson& v, SessionSnap& s, std::string&) { return take_string(v, s.agent); }},
    {"account", true, [](const OJson& v, SessionSnap& s, std::string&) { return take_string(v, s.account); }},
    {"label", true, [](const OJson& v, SessionSnap& s, std::string&) { return take_string(v, s.label); }},
    {"status", true, [](const OJson& v, SessionSnap& s, std::string&) { return take_string(v, s.status); }},
    {"tool", false, [](const OJson& v, SessionSnap& s, std::string&) { return take_optional_string(v, s.tool); }},
    {"waiting", true, [](const OJson& v, SessionSnap& s, std::string&) { return take_small_unsigned(v, s.waiting); }},
    {"question", true, [](const OJson& v, SessionSnap& s, std::string&) { return take_bool(v, s.question); }},
    {"costKrw", true, [](const OJson& v, SessionSnap& s, std::string&) { return take_float(v, s.cost_krw); }},
    {"contextPct", false,
     [](const OJson& v, SessionSnap& s, std::string&) { return take_optional_float(v, s.context_pct); }},
    {"model", false, [](const OJson& v, SessionSnap& s, std::string&) { return take_optional_string(v, s.model); }},
    {"companions", true,
     [](const OJson& v, SessionSnap& s, std::string&) { return take_small_unsigned(v, s.companions); }},
    {"talk", false, [](const OJson& v, SessionSnap& s, std::string&) { return take_bool(v, s.talk); }},
}};

// Both windows may be missing, so an empty object is a valid entry for an account.
const std::array<Field<StaminaSnap>, 2> kStaminaFields = {{
    {"fiveHour", false,
     [](const OJson& v, StaminaSnap& s, std::string&) { return take_optional_float(v, s.five_hour); }},
    {"sevenDay", false,
     [](const OJson& v, StaminaSnap& s, std::string&) { return take_optional_float(v, s.seven_day); }},
}};

// A nested list or record that fails says why; the snapshot's failure then
// names both ("invalid ... for `asks`: missing field `rid`").
template <typename T>
bool take_list(const OJson& v, std::vector<T>& out, Result<std::vector<T>> (*read)(const OJson&), std::string& why) {
  // `out` is assigned only after the whole list has been read, so a failure leaves it as it was.
  Result<std::vector<T>> items = read(v);
  if (!items.ok()) {
    why = items.error();
    return false;
  }
  out = std::move(*items);
  return true;
}

// Binds the session table into a plain function of one argument, the form take_list expects for
// its `read` pointer.
Result<std::vector<SessionSnap>> read_sessions(const OJson& v) { return team_read::read_list(v, kSessionFields); }

// Stamina is an object keyed by account rather than a list, so it is walked by hand, each value
// being read as its own record.
bool take_stamina(const OJson& v, Snapshot& s, std::string& why) {
  // `why` stays untouched here, as there is no nested error to report.
  if (!v.is_object()) return false;
  s.stamina.clear();
  for (const auto& [account, value] : v.items()) {
    Result<StaminaSnap> r = team_read::read_record(value, kStaminaFields);
    if (!r.ok()) {
      // The reason passed on is the record's own and does not name the account. Accounts read
      // before the failure remain in `s`, but the snapshot as a whole fails.
      why = r.error();
      return false;
    }
    s.stamina[account] = *r;
  }
  return true;
}

// Same names and order as append_members writes. The lists marked false are those the writer
// leaves out when empty, so their absence has to be accepted; "sessions" and "stamina" are written
// even when empty and are required. "member" is required as well, so text written without it does
// not pass this table as it stands.
const std::array<Field<Snapshot>, 19> kSnapshotFields = {{
    {"v", true, [](const OJson& v, Snapshot& s, std::string&) { return take_small_unsigned(v, s.v); }},
    {"member", true, [](const OJson& v, Snapshot& s, std::string&) { return take_string(v, s.member); }},
    {"name", true, [](const OJson& v, Snapshot& s, std::string&) { return take_string(v, s.name); }},
    {"machine", true, [](const OJson& v, Snapshot& s, std::string&) { return take_string(v, s.machine); }},
    {"at", true, [](const OJson& v, Snapshot& s, std::string&) { return take_unsigned(v, s.at); }},
    {"sessions", true,
     [](const OJson& v, Snapshot& s, std::string& why) { return take_list(v, s.sessions, read_sessions, why); }},
    {"todayKrw", true, [](const OJson& v, Snapshot& s, std::string&) { return take_float(v, s.today_krw); }},
    {"monthKrw", true, [](const OJson& v, Snapshot& s, std::string&) { return take_float(v, s.month_krw); }},
    {"stamina", true, take_stamina},
    {"approvers", false, [](const OJson& v, Snapshot& s, std::string&) { return take_string_list(v, s.approvers); }},
    {"asks", false,
     [](const OJson& v, Snapshot& s, std::string& why) { return take_list(v, s.asks, read_remote_ask, why); }},
    {"decisions", false,
     [](const OJson& v, Snapshot& s, std::string& why) {
       return take_list(v, s.decisions, read_remote_decision, why);
     }},
    {"talkers", false, [](const OJson& v, Snapshot& s, std::string&) { return take_string_list(v, s.talkers); }},
    {"msgs", false,
     [](const OJson& v, Snapshot& s, std::string& why) { return take_list(v, s.msgs, read_remote_msg, why); }},
    {"acks", false,
     [](const OJson& v, Snapshot& s, std::string& why) { return take_list(v, s.acks, read_remote_ack, why); }},
    {"watch", false,
     [](const OJson& v, Snapshot& s, std::string& why) { return take_list(v, s.watch, read_remote_watch, why); }},
    {"feeds", false,
     [](const OJson& v, Snapshot& s, std::string& why) { return take_list(v, s.feeds, read_remote_feed, why); }},
    {"pk", false,
     [](const OJson& v, Snapshot& s, std::string&) {
       // The string must exist before take_string writes into it through the reference;
       // dereferencing an empty optional would be undefined.
       s.pk.emplace();
       return take_string(v, *s.pk);
     }},
    {"sig", false,
     [](const OJson& v, Snapshot& s, std::string&) {
       // Created first for the same reason as `pk` above.
       s.sig.emplace();
       return take_string(v, *s.sig);
     }},
}};

}  // namespace

namespace {

// Declared ahead because append_snapshot_members calls it before its definition. The unnamed
// namespaces of one source file are a single namespace, so this and the later definition are the
// same function.
void append_members(std::string& out, const Snapshot& s, bool with_member, const std::optional<std::string>& pk,
                    const std::optional<std::string>& sig);

}  // namespace

// Writes no braces, so a caller can set the members inside an object of its own; `with_member`
// false leaves out "member".
void append_snapshot_members(std::string& out, const Snapshot& s, bool with_member) {
  append_members(out, s, with_member, s.pk, s.sig);
}

namespace {

// About the snapshot's length, so the text is written into one buffer.
std::size_t estimated_size(const Snapshot& s) {
  // Only a guess for reserve(): too low costs a reallocation, never wrong text. For a 5-byte name,
  // a 7-byte machine, two sessions, one stamina account and one approver it gives 512 + 12 + 640 +
  // 64 + 52 = 1280.
  std::size_t n = 512 + s.name.size() + s.machine.size() + s.sessions.size() * 320 + s.stamina.size() * 64 +
                  (s.approvers.size() + s.talkers.size()) * 52 + s.decisions.size() * 120;
  for (const RemoteAsk& a : s.asks) n += 200 + a.session.size() + a.tool.size() + a.summary.size() + a.risks.size() * 48;
  for (const RemoteMsg& m : s.msgs) n += 160 + m.iv.size() + m.blob.size();
  // The error text is optional and adds nothing when absent.
  for (const RemoteAck& a : s.acks) n += 140 + (a.err ? a.err->size() : 0);
  for (const RemoteFeed& f : s.feeds) n += 120 + f.iv.size() + f.blob.size();
  return n + s.watch.size() * 64;
}

}  // namespace

// The text a signature is made over. `pk` is passed in and used in place of snapshot.pk, and "sig"
// gets no value, since a signature cannot cover itself.
std::string write_signing_form(const Snapshot& snapshot, const std::optional<std::string>& pk) {
  std::string out;
  // The estimate does not count "pk" and "sig"; the extra 192 bytes leave room beyond it.
  out.reserve(estimated_size(snapshot) + 192);
  out.push_back('{');
  append_members(out, snapshot, true, pk, std::nullopt);
  out.push_back('}');
  return out;
}

namespace {

// The one place that fixes the order of the top-level members. Some calls go through `top` and
// others take `out`, but both append to the same string, so the order of the statements is the
// order of the text.
void append_members(std::string& out, const Snapshot& s, bool with_member, const std::optional<std::string>& pk,
                    const std::optional<std::string>& sig) {
  // The callers push the outer braces themselves.
  MemberWriter top(out, /*braces=*/false);
  top.number("v", s.v);
  if (with_member) top.text("member", s.member);
  top.text("name", s.name).text("machine", s.machine).number("at", s.at);
  write_list(out, "sessions", s.sessions, write_session);
  top.real("todayKrw", s.today_krw).real("monthKrw", s.month_krw);
  // One member per account, in the map's byte order; the labels come from
  // outside, so they are escaped like any text.
  std::string& stamina = top.name("stamina");
  stamina.push_back('{');
  // A comma goes before each account but the first. An empty map still gives {}, because the
  // reader requires "stamina".
  bool first = true;
  for (const auto& [account, windows] : s.stamina) {
    if (!first) stamina.push_back(',');
    first = false;
    append_json_string(stamina, account);
    stamina.push_back(':');
    MemberWriter(stamina).nullable_real("fiveHour", windows.five_hour).nullable_real("sevenDay", windows.seven_day);
  }
  stamina.push_back('}');
  // From here on an empty list is left out altogether instead of written as []. A snapshot whose
  // only such list is `watch` goes straight from "stamina" to "watch".
  if (!s.approvers.empty()) top.texts("approvers", s.approvers);
  if (!s.asks.empty()) write_remote_asks(out, s.asks);
  if (!s.decisions.empty()) write_remote_decisions(out, s.decisions);
  if (!s.talkers.empty()) top.texts("talkers", s.talkers);
  if (!s.msgs.empty()) write_remote_msgs(out, s.msgs);
  if (!s.acks.empty()) write_remote_acks(out, s.acks);
  if (!s.watch.empty()) write_remote_watch(out, s.watch);
  if (!s.feeds.empty()) write_remote_feeds(out, s.feeds);
  // Taken from the arguments and not from `s`, which is how the signing form can leave the
  // signature out.
  top.optional_text("pk", pk).optional_text("sig", sig);
}

}  // namespace

// The full text, with the snapshot's own key and signature. Given the same key, it differs from
// write_signing_form by "sig" alone.
std::string write_member_snapshot(const Snapshot& snapshot) {
  std::string out;
  out.reserve(estimated_size(snapshot) + 192);
  out.push_back('{');
  append_snapshot_members(out, snapshot);
  out.push_back('}');
  return out;
}

Result<OJson> parse_snapshot_text(std::string_view text) {
  using R = Result<OJson>;
  // The parser would skip a byte-order mark; a snapshot has none.
  if (text.starts_with("\xEF\xBB\xBF")) return R::Err("unexpected byte-order mark");
  // nlohmann ends its input at a zero byte, which would let anything follow
  // one; no JSON text holds a raw zero byte.
  if (text.find('\0') != std::string_view::npos) return R::Err("not one JSON document");
  // Depth is measured on the raw text, so a document nested too deep is refused before the parser
  // builds anything from it.
  if (!json_nesting_within(text, kMaxSnapshotDepth)) {
    return R::Err("nesting deeper than " + std::to_string(kMaxSnapshotDepth));
  }
  OJson doc;
  std::string repeated;
  if (!parse_json_no_repeats(text, doc, "stamina", &repeated)) {
    // A name in `repeated` marks the failure as a duplicate key; any other failure gets the
    // general message.
    if (!repeated.empty()) return R::Err("duplicate field `" + repeated + "`");
    return R::Err("not one JSON document");
  }
  // A bare list or number is valid JSON and gets this far, but the field table needs an object.
  if (!doc.is_object()) return R::Err("invalid type: expected an object");
  return R::Ok(std::move(doc));
}

// Works on a document that is already parsed. The checks for depth, zero bytes and repeated keys
// belong to parse_snapshot_text and are not made again here.
Result<Snapshot> snapshot_from_json(const OJson& document) { return team_read::read_record(document, kSnapshotFields); }

// Both stages in one call; a parse error returns at the first line and the field table is never
// consulted.
Result<Snapshot> read_snapshot_reference(std::string_view text) {
  VELMORA_ASSIGN_OR_RETURN(const OJson doc, parse_snapshot_text(text));
  return snapshot_from_json(doc);
}

// Applies to the six lists of items exchanged between PCs; sessions, approvers and talkers are
// left alone. Once a list has been changed here, write_signing_form no longer yields the text as
// received, so a signature check that rebuilds that text has to come first.
void limit_received_items(Snapshot& s) {
  limit_received(s.asks);
  limit_received(s.decisions);
  limit_received(s.msgs);
  limit_received(s.acks);
  limit_received(s.watch);
  limit_received(s.feeds);
}

}  // namespace velmora
