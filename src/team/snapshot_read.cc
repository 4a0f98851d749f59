// The strict reader of a peer's snapshot in whatever form it came (a text in
// the writer's own form is read by snapshot_as_written.cc without a parser,
// and holds to what this one gives): one walk with simdjson On-Demand, field
// by field, that fills the Snapshot and writes, in the same pass, the bytes
// its signature covers (every member but "sig", in the order received, in
// the exact forms). It refuses what the reference reader of snapshot.cc
// refuses (the fuzz harness holds the two together on every input): a
// repeated key anywhere but between accounts of "stamina" (where the later
// entry counts, in the place of the first), a wrong type or range, a missing
// required key, nesting deeper than kMaxSnapshotDepth, a byte-order mark and
// anything but white space after the object.
#include <cstring>
#include <optional>

#include "team/snapshot.h"
#include "util/strict_json.h"

namespace velmora {
namespace {

using strict_json::Number;
using strict_json::Reader;
using strict_json::Value;
using Kind = strict_json::Number::Kind;

// What reads one field's value into its record; false on a wrong type or range.
template <typename T>
struct FastField {
  std::string_view key;
  // Checked only after the whole object is read. An absent optional key leaves its field at the
  // record's default.
  bool required;
  // `depth` is the depth of the value itself, one below its record, and matters only to fields
  // that hold a list. Each reader also appends the value's written form to `exact` as it goes, so
  // filling the record and building the signed bytes stay in step.
  bool (*take)(Reader& r, Value& v, std::size_t depth, T& record, std::string* exact);
};

bool take_text(Reader& r, Value& v, std::string& out, std::string* exact) { return r.text(v, out, exact); }

bool take_optional_text(Reader& r, Value& v, std::optional<std::string>& out, std::string* exact) {
  if (r.null(v, exact)) {
    out.reset();
    return true;
  }
  // `null` gives false both for a value that is not null and for a failed read; only a non-empty
  // `why` tells the two apart. Without this test a broken value would be read a second time as
  // text.
  if (!r.why().empty()) return false;
  std::string s;
  if (!r.text(v, s, exact)) return false;
  out = std::move(s);
  return true;
}

// The number must be of the unsigned kind as well as within `max`; another kind is refused
// whatever its value. A failure ends the whole read, so what `exact` holds by then does not
// matter.
bool take_unsigned(Reader& r, Value& v, uint64_t& out, uint64_t max, std::string* exact) {
  Number n;
  if (!r.number(v, n, exact)) return false;
  if (n.kind != Kind::kUnsigned || n.u > max) return r.fail("integer out of range");
  out = n.u;
  return true;
}

// The limit comes from the target type, so the cast cannot cut anything off: for the one-byte "v",
// 255 is taken and 256 fails.
template <typename U>
bool take_small(Reader& r, Value& v, U& out, std::string* exact) {
  uint64_t n = 0;
  if (!take_unsigned(r, v, n, std::numeric_limits<U>::max(), exact)) return false;
  out = static_cast<U>(n);
  return true;
}

// Unlike `take_unsigned`, this looks at no kind: an integer is as good as a fraction here and is
// stored as a double.
bool take_float(Reader& r, Value& v, double& out, std::string* exact) {
  Number n;
  if (!r.number(v, n, exact)) return false;
  out = n.as_double();
  return true;
}

// Null gives an empty optional, which stays apart from a real 0. The `why` test serves as in
// `take_optional_text`.
bool take_optional_float(Reader& r, Value& v, std::optional<double>& out, std::string* exact) {
  if (r.null(v, exact)) {
    out.reset();
    return true;
  }
  if (!r.why().empty()) return false;
  double d = 0;
  if (!take_float(r, v, d, exact)) return false;
  out = d;
  return true;
}

bool take_bool(Reader& r, Value& v, bool& out, std::string* exact) { return r.boolean(v, out, exact); }

bool take_texts(Reader& r, Value& v, std::size_t depth, std::vector<std::string>& out, std::string* exact) {
  out.clear();
  return r.array(v, depth, exact, [&](Value& e) {
    out.emplace_back();
    return r.text(e, out.back(), exact);
  });
}

// One record of `fields` from an object at `depth`; unknown keys are read
// whole and kept in the exact form. A known key met twice shows in `seen`,
// so only the unknown ones need the set of keys; and since a writer puts the
// keys in the table's order, the field after the last one matched is tried
// first.
template <typename T, std::size_t N>
bool read_record(Reader& r, Value& v, std::size_t depth, std::string* exact, const std::array<FastField<T>, N>& fields,
                 T& record) {
  // `seen` has one bit per field, and a shift by 32 or more would be undefined; with 32 fields the
  // highest shift is 31.
  static_assert(N <= 32);
  uint32_t seen = 0;
  std::size_t next = 0;
  strict_json::SeenKeys unknown;
  // Both ways of finding a known field end here, so a repeat is caught even when the guess in
  // `next` happens to match it: after "rid", "to" in a decision, `next` is 1 and a second "rid"
  // hits at once, but its bit is already set.
  const auto take = [&](std::size_t i, std::string_view key, Value& value) {
    const uint32_t bit = uint32_t{1} << i;
    if ((seen & bit) != 0) return r.fail(strict_json::duplicate_field(key));
    seen |= bit;
    // After the last field this equals N, which is why the guess below tests `next < N` before it
    // indexes the table.
    next = i + 1;
    if (!fields[i].take(r, value, depth + 1, record, exact)) return r.wrap(key);
    return true;
  };
  const bool ok = r.object(
      v, depth, exact,
      [&](std::string_view key, Value& value) {
        // With keys in table order each lookup takes one comparison. A key out of order costs one
        // scan, and the guess then follows on from the place where it was found.
        if (next < N && fields[next].key == key) return take(next, key, value);
        for (std::size_t i = 0; i < N; ++i) {
          if (fields[i].key == key) return take(i, key, value);
        }
        if (!unknown.insert(key)) return r.fail(strict_json::duplicate_field(key));
        return r.any(value, depth + 1, exact);
      },
      strict_json::Repeats::kCallerChecks);
  if (!ok) return false;
  // Keys may come in any order, so absence is known only now. When several are missing, the first
  // in table order is named.
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i].required && (seen & (uint32_t{1} << i)) == 0) {
      return r.fail("missing field `" + std::string(fields[i].key) + "`");
    }
  }
  return true;
}

// A list at depth 2 has its records at depth 3 and their values at depth 4. Each record starts
// from its defaults, so nothing carries over from the one before.
template <typename T, std::size_t N>
bool read_records(Reader& r, Value& v, std::size_t depth, std::string* exact,
                  const std::array<FastField<T>, N>& fields, std::vector<T>& out) {
  out.clear();
  return r.array(v, depth, exact, [&](Value& e) {
    out.emplace_back();
    return read_record(r, e, depth + 1, exact, fields, out.back());
  });
}

// These lambdas capture nothing, so they convert to the plain function pointer `take`. The unnamed
// parameter is the depth, which a single text or number has no use for.
#define VELMORA_TEXT(T, field) [](Reader& r, Value& v, std::size_t, T& x, std::string* e) { return take_text(r, v, x.field, e); }
#define VELMORA_OPT_TEXT(T, field) \
  [](Reader& r, Value& v, std::size_t, T& x, std::string* e) { return take_optional_text(r, v, x.field, e); }
#define VELMORA_U64(T, field)                                         \
  [](Reader& r, Value& v, std::size_t, T& x, std::string* e) {        \
    return take_unsigned(r, v, x.field, UINT64_MAX, e);               \
  }

// The rows stand in the order the writer's form has, which keeps the guess in `read_record` right;
// another order would still read correctly, only slower. For "tool", "contextPct" and "model", a
// missing key and a null give the same field, but "talk" has no null case.
const std::array<FastField<SessionSnap>, 13> kSessionFields = {{
    {"key", true, VELMORA_TEXT(SessionSnap, key)},
    {"agent", true, VELMORA_TEXT(SessionSnap, agent)},
    {"account", true, VELMORA_TEXT(SessionSnap, account)},
    {"label", true, VELMORA_TEXT(SessionSnap, label)},
    {"status", true, VELMORA_TEXT(SessionSnap, status)},
    {"tool", false, VELMORA_OPT_TEXT(SessionSnap, tool)},
    {"waiting", true, [](Reader& r, Value& v, std::size_t, SessionSnap& s, std::string* e) { return take_small(r, v, s.waiting, e); }},
    {"question", true, [](Reader& r, Value& v, std::size_t, SessionSnap& s, std::string* e) { return take_bool(r, v, s.question, e); }},
    {"costKrw", true, [](Reader& r, Value& v, std::size_t, SessionSnap& s, std::string* e) { return take_float(r, v, s.cost_krw, e); }},
    {"contextPct", false,
     [](Reader& r, Value& v, std::size_t, SessionSnap& s, std::string* e) { return take_optional_float(r, v, s.context_pct, e); }},
    {"model", false, VELMORA_OPT_TEXT(SessionSnap, model)},
    {"companions", true,
     [](Reader& r, Value& v, std::size_t, SessionSnap& s, std::string* e) { return take_small(r, v, s.companions, e); }},
    {"talk", false, [](Reader& r, Value& v, std::size_t, SessionSnap& s, std::string* e) { return take_bool(r, v, s.talk, e); }},
}};

// "risks" must be present even when there are none, as `[]`. It is the one field in these tables
// that passes its depth on, being a list itself.
const std::array<FastField<RemoteAsk>, 7> kAskFields = {{
    {"rid", true, VELMORA_TEXT(RemoteAsk, rid)},
    {"session", true, VELMORA_TEXT(RemoteAsk, session)},
    {"tool", true, VELMORA_TEXT(RemoteAsk, tool)},
    {"summary", true, VELMORA_TEXT(RemoteAsk, summary)},
    {"risks", true, [](Reader& r, Value& v, std::size_t d, RemoteAsk& a, std::string* e) { return take_texts(r, v, d, a.risks, e); }},
    {"since", true, VELMORA_U64(RemoteAsk, since)},
    {"key", false, VELMORA_OPT_TEXT(RemoteAsk, key)},
}};

const std::array<FastField<RemoteDecision>, 4> kDecisionFields = {{
    {"to", true, VELMORA_TEXT(RemoteDecision, to)},
    {"rid", true, VELMORA_TEXT(RemoteDecision, rid)},
    {"d", true, VELMORA_TEXT(RemoteDecision, d)},
    {"at", true, VELMORA_U64(RemoteDecision, at)},
}};

const std::array<FastField<RemoteMsg>, 6> kMsgFields = {{
    {"to", true, VELMORA_TEXT(RemoteMsg, to)},
    {"rid", true, VELMORA_TEXT(RemoteMsg, rid)},
    {"session", true, VELMORA_TEXT(RemoteMsg, session)},
    {"at", true, VELMORA_U64(RemoteMsg, at)},
    {"iv", true, VELMORA_TEXT(RemoteMsg, iv)},
    {"blob", true, VELMORA_TEXT(RemoteMsg, blob)},
}};

// "err" stands between "ok" and "at" because the writer's form puts it there; it may be missing or
// null.
const std::array<FastField<RemoteAck>, 5> kAckFields = {{
    {"to", true, VELMORA_TEXT(RemoteAck, to)},
    {"rid", true, VELMORA_TEXT(RemoteAck, rid)},
    {"ok", true, [](Reader& r, Value& v, std::size_t, RemoteAck& a, std::string* e) { return take_bool(r, v, a.ok, e); }},
    {"err", false, VELMORA_OPT_TEXT(RemoteAck, err)},
    {"at", true, VELMORA_U64(RemoteAck, at)},
}};

const std::array<FastField<RemoteWatch>, 2> kWatchFields = {{
    {"to", true, VELMORA_TEXT(RemoteWatch, to)},
    {"session", true, VELMORA_TEXT(RemoteWatch, session)},
}};

const std::array<FastField<RemoteFeed>, 5> kFeedFields = {{
    {"to", true, VELMORA_TEXT(RemoteFeed, to)},
    {"session", true, VELMORA_TEXT(RemoteFeed, session)},
    {"at", true, VELMORA_U64(RemoteFeed, at)},
    {"iv", true, VELMORA_TEXT(RemoteFeed, iv)},
    {"blob", true, VELMORA_TEXT(RemoteFeed, blob)},
}};

#undef VELMORA_TEXT
#undef VELMORA_OPT_TEXT
#undef VELMORA_U64

// One usage-window entry of "stamina". Its type faults wait until the map is
// whole: a later entry for the same account replaces it unread by type, as
// the reference reader sees only the last.
struct StaminaEntry {
  std::string account;
  StaminaSnap windows;
  // Kept per entry rather than appended straight to the signed bytes, so that a replaced entry
  // takes its text away with it.
  std::string exact;
  // False once a value of the wrong type was met; `read_stamina` turns that into a failure only if
  // this entry is still there at the end.
  bool typed = true;
};

bool read_stamina_windows(Reader& r, Value& v, std::size_t depth, StaminaEntry& entry) {
  std::string* exact = &entry.exact;
  simdjson::ondemand::json_type t;
  if (v.type().get(t) != simdjson::SUCCESS) return r.fail("not one JSON document");
  if (t != simdjson::ondemand::json_type::object) {
    // Something like `"a":5` is still read to its end, so the walk can go on to a later entry that
    // may replace it.
    entry.typed = false;
    return r.any(v, depth, exact);
  }
  return r.object(v, depth, exact, [&](std::string_view key, Value& value) {
    // Neither window is required: a missing one stays empty, just as null leaves it. Unknown keys
    // are read whole and kept in the entry's written form.
    std::optional<double>* slot = key == "fiveHour" ? &entry.windows.five_hour
                                  : key == "sevenDay" ? &entry.windows.seven_day
                                                      : nullptr;
    if (slot == nullptr) return r.any(value, depth + 1, exact);
    simdjson::ondemand::json_type vt;
    if (value.type().get(vt) != simdjson::SUCCESS) return r.fail("not one JSON document");
    if (vt != simdjson::ondemand::json_type::null && vt != simdjson::ondemand::json_type::number) {
      entry.typed = false;
      return r.any(value, depth + 1, exact);
    }
    return take_optional_float(r, value, *slot, exact);
  });
}

// Gathers the entries in the order of their first appearance, then fills the map and writes the
// signed form from them. For accounts a, b, a the result is a with its second value, then b. The
// map is at depth 2, its entries at 3 and their windows at 4.
bool read_stamina(Reader& r, Value& v, Snapshot& s, std::string* exact) {
  std::vector<StaminaEntry> entries;
  const bool ok = r.object(
      v, 2, nullptr,
      [&](std::string_view account, Value& value) {
        StaminaEntry entry;
        entry.account = std::string(account);
        if (!read_stamina_windows(r, value, 3, entry)) return false;
        for (StaminaEntry& e : entries) {
          if (e.account == entry.account) {
            e = std::move(entry);
            return true;
          }
        }
        entries.push_back(std::move(entry));
        return true;
      },
      strict_json::Repeats::kLaterWins);
  if (!ok) return false;
  s.stamina.clear();
  for (const StaminaEntry& e : entries) {
    // Only surviving entries are judged: `"a":5` followed by `"a":{}` passes, while the reverse
    // order fails.
    if (!e.typed) return r.fail("invalid type or value for `" + e.account + "`");
    s.stamina[e.account] = e.windows;
  }
  // Written from `entries`, not from `s.stamina`: the map sorts by account, and the signature
  // covers the order received.
  if (exact != nullptr) {
    exact->push_back('{');
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) exact->push_back(',');
      append_json_string(*exact, entries[i].account);
      exact->push_back(':');
      exact->append(entries[i].exact);
    }
    exact->push_back('}');
  }
  return true;
}

// One bit for each required top-level key. A new required key needs a bit here, a `mark` in
// `read_top` and a row in `kRequired`; without the `mark`, every snapshot would fail as missing
// it.
enum Top : uint32_t {
  kV = 1, kMember = 2, kName = 4, kMachine = 8, kAt = 16, kSessions = 32, kToday = 64, kMonth = 128, kStamina = 256,
};

// Reads one top-level value, at depth 2, into its field. `seen` serves only the check for missing
// keys, so the optional ones set no bit.
bool read_top(Reader& r, std::string_view key, Value& v, Snapshot& s, std::string* exact, uint32_t& seen) {
  // Returns true so that it can follow `&&`: the bit is set only once the value was read in full.
  const auto mark = [&](uint32_t bit) {
    seen |= bit;
    return true;
  };
  // The first byte narrows the comparisons to a few keys. An empty key has no first byte, so it is
  // given '\0' and ends up among the unknown ones.
  switch (key.size() > 0 ? key[0] : '\0') {
    case 'v':
      if (key == "v") return take_small(r, v, s.v, exact) && mark(kV);
      break;
    case 'm':
      if (key == "member") return take_text(r, v, s.member, exact) && mark(kMember);
      if (key == "machine") return take_text(r, v, s.machine, exact) && mark(kMachine);
      if (key == "monthKrw") return take_float(r, v, s.month_krw, exact) && mark(kMonth);
      if (key == "msgs") return read_records(r, v, 2, exact, kMsgFields, s.msgs);
      break;
    case 'n':
      if (key == "name") return take_text(r, v, s.name, exact) && mark(kName);
      break;
    case 'a':
      if (key == "at") return take_unsigned(r, v, s.at, UINT64_MAX, exact) && mark(kAt);
      // A list that is present but empty is accepted here, though the writer would leave it out;
      // its key and brackets stay in the signed bytes.
      if (key == "approvers") return take_texts(r, v, 2, s.approvers, exact);
      if (key == "asks") return read_records(r, v, 2, exact, kAskFields, s.asks);
      if (key == "acks") return read_records(r, v, 2, exact, kAckFields, s.acks);
      break;
    case 's':
      if (key == "sessions") return read_records(r, v, 2, exact, kSessionFields, s.sessions) && mark(kSessions);
      if (key == "stamina") return read_stamina(r, v, s, exact) && mark(kStamina);
      break;
    case 't':
      if (key == "todayKrw") return take_float(r, v, s.today_krw, exact) && mark(kToday);
      if (key == "talkers") return take_texts(r, v, 2, s.talkers, exact);
      break;
    case 'd':
      if (key == "decisions") return read_records(r, v, 2, exact, kDecisionFields, s.decisions);
      break;
    case 'w':
      if (key == "watch") return read_records(r, v, 2, exact, kWatchFields, s.watch);
      break;
    case 'f':
      if (key == "feeds") return read_records(r, v, 2, exact, kFeedFields, s.feeds);
      break;
    case 'p':
      if (key == "pk") {
        // `take_text` needs a string to write into. It has no null case, so "pk" is either absent
        // or a text.
        s.pk.emplace();
        return take_text(r, v, *s.pk, exact);
      }
      break;
    default: break;
  }
  // Unknown keys reach this too, through the `break`s above. Their values go into `exact`, so the
  // signature also covers members this reader has no field for.
  return r.any(v, 2, exact);
}

constexpr std::array<std::pair<uint32_t, const char*>, 9> kRequired = {{
    {kV, "v"}, {kMember, "member"}, {kName, "name"}, {kMachine, "machine"}, {kAt, "at"},
    {kSessions, "sessions"}, {kToday, "todayKrw"}, {kMonth, "monthKrw"}, {kStamina, "stamina"},
}};

}  // namespace

Result<SnapshotRead> read_snapshot_walk(std::string_view text, std::size_t room_after) {
  using R = Result<SnapshotRead>;
  // Tested on the raw text because simdjson can step over a byte-order mark by itself, and the
  // text would then pass.
  if (text.starts_with("\xEF\xBB\xBF")) return R::Err("unexpected byte-order mark");
  // Kept per thread so its buffers are reused between calls. A parser serves one document at a
  // time, so nothing called during the walk may start another on it. The result owns its strings
  // and does not point into the parser.
  thread_local simdjson::ondemand::parser parser;
  // simdjson reads past the end of its input and needs readable bytes there. This object must
  // outlive `doc`, which reads from its view.
  const strict_json::Padded padded(text, room_after);
  Reader r(kMaxSnapshotDepth);
  simdjson::ondemand::document doc;
  // On-Demand parses lazily: success here does not mean the text is valid, and many faults show
  // only as the walk reaches them.
  if (parser.iterate(padded.view()).get(doc) != simdjson::SUCCESS) return R::Err("not one JSON document");
  simdjson::ondemand::object root;
  if (!r.open_object(doc, root)) return R::Err(r.why());

  SnapshotRead out;
  out.signed_bytes.reserve(text.size());
  std::string* exact = &out.signed_bytes;
  exact->push_back('{');
  bool first = true;
  uint32_t seen = 0;
  // Given no `exact`, since the braces, commas and keys are written by hand here; that is what
  // allows one member to be left out.
  const bool ok = r.members(root, 1, nullptr, [&](std::string_view key, Value& v) {
    if (key == "sig") {
      // The one member the signature does not cover.
      out.sig.emplace();
      // Read without `exact` and without touching `first`, so no stray comma remains wherever
      // "sig" stands: `{"sig":"x","v":1}` gives `{"v":1}`.
      if (!r.text(v, *out.sig)) return r.wrap(key);
      out.snapshot.sig = out.sig;
      return true;
    }
    if (!first) exact->push_back(',');
    first = false;
    // Key and colon must go in before `read_top`, which appends the value while reading it.
    append_json_string(*exact, key);
    exact->push_back(':');
    if (!read_top(r, key, v, out.snapshot, exact, seen)) return r.wrap(key);
    return true;
  });
  if (!ok) return R::Err(r.why());
  // Can be asked only after the members are consumed; it catches further content behind the
  // closing brace.
  if (!Reader::at_end(doc)) return R::Err("not one JSON document");
  exact->push_back('}');
  for (const auto& [bit, name] : kRequired) {
    if ((seen & bit) == 0) return R::Err("missing field `" + std::string(name) + "`");
  }
  return R::Ok(std::move(out));
}

// An empty result from the first reader means only that the text is not in the writer's form,
// never that it is bad. The walk then starts again from the beginning, so every failure text comes
// from there.
Result<SnapshotRead> read_snapshot_signed_form(std::string_view text, std::size_t room_after) {
  std::optional<SnapshotRead> as_written = read_snapshot_as_written(text);
  if (as_written) return Result<SnapshotRead>::Ok(std::move(*as_written));
  return read_snapshot_walk(text, room_after);
}

// Drops the signed bytes. They cannot be rebuilt from the Snapshot, which keeps neither unknown
// keys nor the order received, so a caller that checks the signature needs
// `read_snapshot_signed_form`.
Result<Snapshot> read_snapshot(std::string_view text) {
  VELMORA_ASSIGN_OR_RETURN(SnapshotRead read, read_snapshot_signed_form(text));
  return Result<Snapshot>::Ok(std::move(read.snapshot));
}

}  // namespace velmora
