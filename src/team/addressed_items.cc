/*
 * Converts the six addressed lists between snapshot JSON and their records, and cuts received
 * lists to size. Each record type has a table that pairs a JSON key with the function reading its
 * value, and the read functions hand their table to one shared list reader. Writing does not use
 * the tables: each writer names its members itself, so a new field has to be added in both places.
 * Reading does not apply the limits either, so a receiver has to call limit_received() on the
 * result before using it.
 */
#include "team/addressed_items.h"

#include "team/record_read.h"
#include "team/record_write.h"
#include "util/utf8.h"

namespace velmora {
namespace {

using team_read::Field;
using team_read::take_bool;
using team_read::take_optional_string;
using team_read::take_string;
using team_read::take_string_list;
using team_read::take_unsigned;
using team_write::MemberWriter;
using team_write::write_list;

// The limit counts characters while resize() counts bytes, so the prefix's byte length links the
// two. Three Hangul syllables cut to 2 characters shrink from 9 bytes to 6.
void cut(std::string& text, std::size_t chars) {
  const std::string_view kept = utf8_prefix(text, chars);
  text.resize(kept.size());
}

// Drops items from the end. The size test matters because a bare resize() would pad a shorter list
// with empty items.
template <typename T>
void keep_first(std::vector<T>& items, std::size_t n) {
  if (items.size() > n) items.resize(n);
}

// The flag after each key tells whether the key must be present; here only "key" may be missing.
// The lambdas leave the error string unused and report a bad value through their result.
const std::array<Field<RemoteAsk>, 7> kAskFields = {{
    {"rid", true, [](const OJson& v, RemoteAsk& r, std::string&) { return take_string(v, r.rid); }},
    {"session", true, [](const OJson& v, RemoteAsk& r, std::string&) { return take_string(v, r.session); }},
    {"tool", true, [](const OJson& v, RemoteAsk& r, std::string&) { return take_string(v, r.tool); }},
    {"summary", true, [](const OJson& v, RemoteAsk& r, std::string&) { return take_string(v, r.summary); }},
    {"risks", true, [](const OJson& v, RemoteAsk& r, std::string&) { return take_string_list(v, r.risks); }},
    {"since", true, [](const OJson& v, RemoteAsk& r, std::string&) { return take_unsigned(v, r.since); }},
    {"key", false, [](const OJson& v, RemoteAsk& r, std::string&) { return take_optional_string(v, r.key); }},
}};

// "d" is read as any string, so a value other than "allow" or "deny" does not fail the list here.
const std::array<Field<RemoteDecision>, 4> kDecisionFields = {{
    {"to", true, [](const OJson& v, RemoteDecision& r, std::string&) { return take_string(v, r.to); }},
    {"rid", true, [](const OJson& v, RemoteDecision& r, std::string&) { return take_string(v, r.rid); }},
    {"d", true, [](const OJson& v, RemoteDecision& r, std::string&) { return take_string(v, r.d); }},
    {"at", true, [](const OJson& v, RemoteDecision& r, std::string&) { return take_unsigned(v, r.at); }},
}};

// "iv" and "blob" stay the text that was received; nothing in this table decodes them.
const std::array<Field<RemoteMsg>, 6> kMsgFields = {{
    {"to", true, [](const OJson& v, RemoteMsg& r, std::string&) { return take_string(v, r.to); }},
    {"rid", true, [](const OJson& v, RemoteMsg& r, std::string&) { return take_string(v, r.rid); }},
    {"session", true, [](const OJson& v, RemoteMsg& r, std::string&) { return take_string(v, r.session); }},
    {"at", true, [](const OJson& v, RemoteMsg& r, std::string&) { return take_unsigned(v, r.at); }},
    {"iv", true, [](const OJson& v, RemoteMsg& r, std::string&) { return take_string(v, r.iv); }},
    {"blob", true, [](const OJson& v, RemoteMsg& r, std::string&) { return take_string(v, r.blob); }},
}};

// A missing or null "err" leaves the optional empty, while the other four keys are required.
const std::array<Field<RemoteAck>, 5> kAckFields = {{
    {"to", true, [](const OJson& v, RemoteAck& r, std::string&) { return take_string(v, r.to); }},
    {"rid", true, [](const OJson& v, RemoteAck& r, std::string&) { return take_string(v, r.rid); }},
    {"ok", true, [](const OJson& v, RemoteAck& r, std::string&) { return take_bool(v, r.ok); }},
    {"err", false, [](const OJson& v, RemoteAck& r, std::string&) { return take_optional_string(v, r.err); }},
    {"at", true, [](const OJson& v, RemoteAck& r, std::string&) { return take_unsigned(v, r.at); }},
}};

const std::array<Field<RemoteWatch>, 2> kWatchFields = {{
    {"to", true, [](const OJson& v, RemoteWatch& r, std::string&) { return take_string(v, r.to); }},
    {"session", true, [](const OJson& v, RemoteWatch& r, std::string&) { return take_string(v, r.session); }},
}};

// A feed carries no rid, unlike a message; its session and "at" tell which content it holds.
const std::array<Field<RemoteFeed>, 5> kFeedFields = {{
    {"to", true, [](const OJson& v, RemoteFeed& r, std::string&) { return take_string(v, r.to); }},
    {"session", true, [](const OJson& v, RemoteFeed& r, std::string&) { return take_string(v, r.session); }},
    {"at", true, [](const OJson& v, RemoteFeed& r, std::string&) { return take_unsigned(v, r.at); }},
    {"iv", true, [](const OJson& v, RemoteFeed& r, std::string&) { return take_string(v, r.iv); }},
    {"blob", true, [](const OJson& v, RemoteFeed& r, std::string&) { return take_string(v, r.blob); }},
}};

}  // namespace

// The table alone sets the record type, the required keys and the value checks, so all six readers
// share read_list() and return its result or error unchanged.
Result<std::vector<RemoteAsk>> read_remote_ask(const OJson& v) { return team_read::read_list(v, kAskFields); }
Result<std::vector<RemoteDecision>> read_remote_decision(const OJson& v) {
  return team_read::read_list(v, kDecisionFields);
}
Result<std::vector<RemoteMsg>> read_remote_msg(const OJson& v) { return team_read::read_list(v, kMsgFields); }
Result<std::vector<RemoteAck>> read_remote_ack(const OJson& v) { return team_read::read_list(v, kAckFields); }
Result<std::vector<RemoteWatch>> read_remote_watch(const OJson& v) { return team_read::read_list(v, kWatchFields); }
Result<std::vector<RemoteFeed>> read_remote_feed(const OJson& v) { return team_read::read_list(v, kFeedFields); }

// The order of the chained calls is the order of the bytes in the output. Those bytes are signed,
// so swapping two calls changes what the signature covers.
void write_remote_asks(std::string& out, const std::vector<RemoteAsk>& items) {
  write_list(out, "asks", items, [](std::string& o, const RemoteAsk& a) {
    MemberWriter(o)
        .text("rid", a.rid)
        .text("session", a.session)
        .text("tool", a.tool)
        .text("summary", a.summary)
        .texts("risks", a.risks)
        .number("since", a.since)
        .optional_text("key", a.key);
  });
}

// One decision for "a" on rid "b", allowed at 5, gives
// "decisions":[{"to":"a","rid":"b","d":"allow","at":5}].
void write_remote_decisions(std::string& out, const std::vector<RemoteDecision>& items) {
  write_list(out, "decisions", items, [](std::string& o, const RemoteDecision& d) {
    MemberWriter(o).text("to", d.to).text("rid", d.rid).text("d", d.d).number("at", d.at);
  });
}

void write_remote_msgs(std::string& out, const std::vector<RemoteMsg>& items) {
  write_list(out, "msgs", items, [](std::string& o, const RemoteMsg& m) {
    MemberWriter(o)
        .text("to", m.to)
        .text("rid", m.rid)
        .text("session", m.session)
        .number("at", m.at)
        .text("iv", m.iv)
        .text("blob", m.blob);
  });
}

// "err" sits in the middle, so without a reason "at" directly follows "ok":
// {"to":"a","rid":"b","ok":true,"at":5}.
void write_remote_acks(std::string& out, const std::vector<RemoteAck>& items) {
  write_list(out, "acks", items, [](std::string& o, const RemoteAck& a) {
    MemberWriter(o).text("to", a.to).text("rid", a.rid).flag("ok", a.ok).optional_text("err", a.err).number("at", a.at);
  });
}

// The key is the singular "watch", while the other five lists have plural keys.
void write_remote_watch(std::string& out, const std::vector<RemoteWatch>& items) {
  write_list(out, "watch", items,
             [](std::string& o, const RemoteWatch& w) { MemberWriter(o).text("to", w.to).text("session", w.session); });
}

void write_remote_feeds(std::string& out, const std::vector<RemoteFeed>& items) {
  write_list(out, "feeds", items, [](std::string& o, const RemoteFeed& f) {
    MemberWriter(o)
        .text("to", f.to)
        .text("session", f.session)
        .number("at", f.at)
        .text("iv", f.iv)
        .text("blob", f.blob);
  });
}

// The list is shortened first, so no work goes into the texts of dropped asks: of 20 asks the
// first 12 stay, each with at most 6 risks. rid and key are left whole, because a shortened one
// would no longer match the request or session it names.
void limit_received(std::vector<RemoteAsk>& asks) {
  keep_first(asks, kMaxReceivedAsks);
  for (RemoteAsk& a : asks) {
    cut(a.session, kMaxAskSessionChars);
    cut(a.tool, kMaxAskToolChars);
    cut(a.summary, kMaxAskSummaryChars);
    keep_first(a.risks, kMaxAskRisks);
    for (std::string& risk : a.risks) cut(risk, kMaxRiskChars);
  }
}

void limit_received(std::vector<RemoteDecision>& decisions) { keep_first(decisions, kMaxReceivedDecisions); }
// Limited by count alone: a shortened blob would no longer be the sealed message that was sent.
void limit_received(std::vector<RemoteMsg>& msgs) { keep_first(msgs, kMaxReceivedMsgs); }

void limit_received(std::vector<RemoteAck>& acks) {
  keep_first(acks, kMaxReceivedAcks);
  for (RemoteAck& a : acks) {
    // Only a receipt with a reason has a text to cut, so the optional is tested before it is
    // dereferenced.
    if (a.err) cut(*a.err, kMaxAckErrChars);
  }
}

void limit_received(std::vector<RemoteWatch>& watches) { keep_first(watches, kMaxReceivedWatches); }
// Position decides which feeds stay, not their "at": a 13th feed is dropped even if it is the
// newest.
void limit_received(std::vector<RemoteFeed>& feeds) { keep_first(feeds, kMaxReceivedFeeds); }

}  // namespace velmora
