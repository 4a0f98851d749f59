/*
 * Condenses the settings and the session list into what the phone is shown, then writes that as
 * JSON. One pass over the sessions collects an ask for each held request or question and one row
 * per session. Sorting and cutting to the limits wait until that pass is done, because the cut
 * must drop the least urgent entries of all sessions together. Writing makes no further selection:
 * it puts out what the built snapshot holds.
 */
#include "phone/phone_snapshot.h"

#include <algorithm>
#include <cmath>

#include "notify/quiet.h"
#include "phone/phone_code.h"
#include "phone/phone_records.h"
#include "phone/web_push.h"

namespace velmora {
namespace {

constexpr std::size_t kSummaryChars = 400;
constexpr std::size_t kDetailItems = 6;
constexpr std::size_t kDetailChars = 2'000;

// The 9e15 bound stays under 2^53 (about 9.007e15), up to which a double holds whole numbers
// exactly, so the cast loses nothing. The finite check comes first because casting NaN or infinity
// to an integer is undefined.
OJson cost_json(double cost) {
  // Whole values as integers: 100, not 100.0.
  if (std::isfinite(cost) && cost == std::trunc(cost) && std::fabs(cost) < 9e15) {
    return OJson(static_cast<int64_t>(cost));
  }
  return OJson(cost);
}

OJson ack_json(const PhoneAck& ack) {
  OJson j = OJson::object();
  j["n"] = ack.n;
  j["ok"] = ack.ok;
  j["err"] = or_null(ack.err);
  j["at"] = ack.at;
  return j;
}

}  // namespace

PhoneSnapshot build_phone_snapshot(const Settings& settings, const std::vector<Adventurer>& sessions,
                                   const std::vector<PhoneAck>& acks, uint64_t at) {
  PhoneSnapshot snap;
  snap.name = settings.machine_name;
  snap.at = at;
  if (settings.phone) {
    // The settings hold the private key text; only the public key derived from it enters the
    // snapshot. A text that yields no key does not stop the rest from being built.
    snap.vapid = vapid_public_key(settings.phone->vapid).value_or("");
    snap.approve = settings.phone->approve;
  }
  snap.court = is_court_style(settings.theme_id);
  for (const Adventurer& a : sessions) {
    // A leaving session contributes neither asks nor a row.
    if (a.status == AdventurerStatus::kLeaving) continue;
    for (const PendingRequest& r : a.pending) {
      PhoneAsk ask;
      ask.rid = r.share_key;
      ask.kind = "perm";
      ask.session = a.name;
      ask.agent = a.agent;
      ask.tool = r.tool;
      ask.summary = clip_with_ellipsis(r.summary, kSummaryChars);
      for (std::size_t i = 0; i < r.detail.size() && i < kDetailItems; ++i) {
        // A copy, so clipping the text leaves the session's own detail whole.
        DetailItem item = r.detail[i];
        item.text = clip_with_ellipsis(item.text, kDetailChars);
        ask.detail.push_back(std::move(item));
      }
      ask.risks = r.risks;
      ask.since = r.since;
      snap.asks.push_back(std::move(ask));
    }
    // A question without a request id yields no ask, though it can still leave the session marked
    // as waiting at the terminal below.
    if (a.question && a.question->req_id) {
      PhoneAsk ask;
      ask.rid = question_key(a.id, *a.question->req_id, a.question->since);
      ask.kind = "question";
      ask.session = a.name;
      ask.agent = a.agent;
      ask.tool = "질문";
      ask.summary = clip_with_ellipsis(a.question->text, kSummaryChars);
      ask.since = a.question->since;
      ask.items = a.question->items;
      snap.asks.push_back(std::move(ask));
    }
    PhoneSession s;
    s.name = a.name;
    s.agent = a.agent;
    s.status = a.status;
    s.tool = a.tool;
    // True only when the session waits at the terminal and nothing of it became an ask above. A
    // terminal wait with a pending permission therefore gives false.
    s.terminal = a.terminal_wait && a.pending.empty() && !(a.question && a.question->req_id);
    s.unseen = a.unseen;
    // Rounds to tenths: 123.456 becomes 1234.56, then 1235, then 123.5. NaN and infinity have no
    // JSON form and become 0.
    s.cost = std::isfinite(a.cost_krw) ? std::round(a.cost_krw * 10.0) / 10.0 : 0.0;
    snap.sessions.push_back(std::move(s));
  }
  // Stable, so asks with the same start time keep session order, and within a session its
  // permissions stay ahead of its question.
  std::stable_sort(snap.asks.begin(), snap.asks.end(),
                   [](const PhoneAsk& x, const PhoneAsk& y) { return x.since < y.since; });
  // Has to follow the sort: of 15 asks, the three newest are dropped.
  if (snap.asks.size() > kPhoneMaxAsks) snap.asks.resize(kPhoneMaxAsks);
  std::stable_sort(snap.sessions.begin(), snap.sessions.end(), [](const PhoneSession& x, const PhoneSession& y) {
    return phone_session_rank(x.status, x.unseen) < phone_session_rank(y.status, y.unseen);
  });
  if (snap.sessions.size() > kPhoneMaxSessions) snap.sessions.resize(kPhoneMaxSessions);
  snap.acks = acks;
  return snap;
}

std::string write_phone_snapshot(const PhoneSnapshot& snap) {
  OJson j = OJson::object();
  j["v"] = 1;
  j["kind"] = "pc";
  j["name"] = snap.name;
  j["at"] = snap.at;
  j["vapid"] = snap.vapid;
  j["court"] = snap.court;
  j["approve"] = snap.approve;
  OJson asks = OJson::array();
  // Both kinds of ask are written with the same keys. A permission has empty items; a question has
  // empty detail and risks.
  for (const PhoneAsk& a : snap.asks) {
    OJson e = OJson::object();
    e["rid"] = a.rid;
    e["kind"] = a.kind;
    e["session"] = a.session;
    e["agent"] = a.agent;
    e["tool"] = a.tool;
    e["summary"] = a.summary;
    e["detail"] = write_detail_items(a.detail);
    e["risks"] = a.risks;
    e["since"] = a.since;
    e["always"] = nullptr;
    e["items"] = write_question_items(a.items);
    asks.push_back(std::move(e));
  }
  j["asks"] = std::move(asks);
  OJson sessions = OJson::array();
  for (const PhoneSession& s : snap.sessions) {
    OJson e = OJson::object();
    e["name"] = s.name;
    e["agent"] = s.agent;
    e["status"] = adventurer_status_word(s.status);
    e["tool"] = or_null(s.tool);
    e["terminal"] = s.terminal;
    e["unseen"] = s.unseen;
    e["cost"] = cost_json(s.cost);
    sessions.push_back(std::move(e));
  }
  j["sessions"] = std::move(sessions);
  OJson acks = OJson::array();
  for (const PhoneAck& a : snap.acks) acks.push_back(ack_json(a));
  j["acks"] = std::move(acks);
  return dump_compact(j);
}

}  // namespace velmora
