// The reader of a snapshot that stands exactly as this system's writer wrote
// it, which is what every PC of a room publishes: the text is matched piece
// by piece against the forms the writer would give its values (keys in their
// order, lists left out when empty, numbers in their one form, strings with
// no escape), with no JSON parser in between. Such a text reads the same
// through the one-walk reader, so what it gives is that reader's result; the
// signed bytes are the text itself with "sig" cut off. Anything else (white
// space, an escape, an unknown key, another order, a number in another form)
// makes it give up at once, and the one-walk reader takes the text from the
// start. The fuzz harness holds the two together.
#include <simdjson.h>

#include <charconv>
#include <cstring>

#include "team/snapshot.h"
#include "util/byte_scan.h"
#include "util/json_text.h"
#include "util/strict_json.h"

namespace velmora {
namespace {

class Matcher {
 public:
  explicit Matcher(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  const char* at() const { return p_; }
  bool done() const { return p_ == end_; }

  // The bytes of the literal `s` next (its length known here, so the
  // compare is a few loads, not a call).
  template <std::size_t N>
  bool lit(const char (&s)[N]) {
    constexpr std::size_t n = N - 1;
    if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, s, n) != 0) return false;
    p_ += n;
    return true;
  }
  bool peek(char c) const { return p_ < end_ && *p_ == c; }

  // A string with no escape and no control byte, whose bytes are its value.
  bool text(std::string& out) {
    std::string_view v;
    if (!text_view(v)) return false;
    out.assign(v);
    return true;
  }
  bool text_view(std::string_view& out) {
    if (!peek('"')) return false;
    const char* start = p_ + 1;
    const std::size_t room = static_cast<std::size_t>(end_ - start);
    std::size_t n = byte_scan::first_needing_care<true, true>(start, room);
    if (n < room && static_cast<unsigned char>(start[n]) >= 0x80) {
      // Not plain ASCII: the rest up to the quote, and the UTF-8 checked.
      n += byte_scan::first_needing_care<true, false>(start + n, room - n);
      if (n < room && !simdjson::validate_utf8(start, n)) return false;
    }
    if (n >= room || start[n] != '"') return false;
    out = std::string_view(start, n);
    p_ = start + n + 1;
    return true;
  }
  bool text_or_null(std::optional<std::string>& out) {
    if (lit("null")) {
      out.reset();
      return true;
    }
    out.emplace();
    return text(*out);
  }

  // A non-negative integer in decimal without leading zeros, up to `max`.
  bool whole(uint64_t& out, uint64_t max) {
    const char* start = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    if (p_ == start || (*start == '0' && p_ - start > 1)) return false;
    const auto r = std::from_chars(start, p_, out);
    return r.ec == std::errc() && out <= max;
  }
  template <typename U>
  bool small(U& out) {
    uint64_t n = 0;
    if (!whole(n, std::numeric_limits<U>::max())) return false;
    out = static_cast<U>(n);
    return true;
  }

  // A number in the writer's form of a double.
  bool real(double& out) {
    const char* start = p_;
    while (p_ < end_ && ((*p_ >= '0' && *p_ <= '9') || *p_ == '-' || *p_ == '.' || *p_ == 'e')) ++p_;
    const std::string_view token(start, static_cast<std::size_t>(p_ - start));
    strict_json::Number n;
    if (token.empty() || !strict_json::parse_number(token, n)) return false;
    out = n.as_double();
    scratch_.clear();
    append_json_float(scratch_, out);
    return scratch_ == token;
  }
  bool real_or_null(std::optional<double>& out) {
    if (lit("null")) {
      out.reset();
      return true;
    }
    out.emplace();
    return real(*out);
  }

  bool flag(bool& out) {
    if (lit("true")) {
      out = true;
      return true;
    }
    out = false;
    return lit("false");
  }

  // `[item,...]`, each read by `one`; an empty list is written only where
  // `empty_ok`.
  template <typename T, typename F>
  bool records(std::vector<T>& out, bool empty_ok, F one) {
    out.clear();
    if (!lit("[")) return false;
    if (lit("]")) return empty_ok;
    do {
      out.emplace_back();
      if (!one(out.back())) return false;
    } while (lit(","));
    return lit("]");
  }
  bool texts(std::vector<std::string>& out, bool empty_ok) {
    return records(out, empty_ok, [this](std::string& x) { return text(x); });
  }

 private:
  const char* p_;
  const char* end_;
  std::string scratch_;
};

bool session(Matcher& m, SessionSnap& s) {
  return m.lit("{\"key\":") && m.text(s.key) && m.lit(",\"agent\":") && m.text(s.agent) &&
         m.lit(",\"account\":") && m.text(s.account) && m.lit(",\"label\":") && m.text(s.label) &&
         m.lit(",\"status\":") && m.text(s.status) && m.lit(",\"tool\":") && m.text_or_null(s.tool) &&
         m.lit(",\"waiting\":") && m.small(s.waiting) && m.lit(",\"question\":") && m.flag(s.question) &&
         m.lit(",\"costKrw\":") && m.real(s.cost_krw) && m.lit(",\"contextPct\":") && m.real_or_null(s.context_pct) &&
         m.lit(",\"model\":") && m.text_or_null(s.model) && m.lit(",\"companions\":") && m.small(s.companions) &&
         m.lit(",\"talk\":") && m.flag(s.talk) && m.lit("}");
}

bool ask(Matcher& m, RemoteAsk& a) {
  if (!(m.lit("{\"rid\":") && m.text(a.rid) && m.lit(",\"session\":") && m.text(a.session) && m.lit(",\"tool\":") &&
        m.text(a.tool) && m.lit(",\"summary\":") && m.text(a.summary) && m.lit(",\"risks\":") &&
        m.texts(a.risks, true) && m.lit(",\"since\":") && m.whole(a.since, UINT64_MAX))) {
    return false;
  }
  a.key.reset();
  if (m.lit(",\"key\":") && !m.text(a.key.emplace())) return false;
  return m.lit("}");
}

bool decision(Matcher& m, RemoteDecision& d) {
  return m.lit("{\"to\":") && m.text(d.to) && m.lit(",\"rid\":") && m.text(d.rid) && m.lit(",\"d\":") && m.text(d.d) &&
         m.lit(",\"at\":") && m.whole(d.at, UINT64_MAX) && m.lit("}");
}

bool msg(Matcher& m, RemoteMsg& x) {
  return m.lit("{\"to\":") && m.text(x.to) && m.lit(",\"rid\":") && m.text(x.rid) && m.lit(",\"session\":") &&
         m.text(x.session) && m.lit(",\"at\":") && m.whole(x.at, UINT64_MAX) && m.lit(",\"iv\":") && m.text(x.iv) &&
         m.lit(",\"blob\":") && m.text(x.blob) && m.lit("}");
}

bool ack(Matcher& m, RemoteAck& a) {
  if (!(m.lit("{\"to\":") && m.text(a.to) && m.lit(",\"rid\":") && m.text(a.rid) && m.lit(",\"ok\":") && m.flag(a.ok))) {
    return false;
  }
  a.err.reset();
  if (m.lit(",\"err\":") && !m.text(a.err.emplace())) return false;
  return m.lit(",\"at\":") && m.whole(a.at, UINT64_MAX) && m.lit("}");
}

bool watch(Matcher& m, RemoteWatch& w) {
  return m.lit("{\"to\":") && m.text(w.to) && m.lit(",\"session\":") && m.text(w.session) && m.lit("}");
}

bool feed(Matcher& m, RemoteFeed& f) {
  return m.lit("{\"to\":") && m.text(f.to) && m.lit(",\"session\":") && m.text(f.session) && m.lit(",\"at\":") &&
         m.whole(f.at, UINT64_MAX) && m.lit(",\"iv\":") && m.text(f.iv) && m.lit(",\"blob\":") && m.text(f.blob) &&
         m.lit("}");
}

// `{"account":{"fiveHour":..,"sevenDay":..},...}`, the accounts in the map's
// byte order, so none twice.
bool stamina(Matcher& m, std::map<std::string, StaminaSnap>& out) {
  out.clear();
  if (!m.lit("{")) return false;
  if (m.lit("}")) return true;
  std::string_view last;
  do {
    std::string_view account;
    if (!m.text_view(account) || (!out.empty() && !(last < account))) return false;
    StaminaSnap w;
    if (!(m.lit(":{\"fiveHour\":") && m.real_or_null(w.five_hour) && m.lit(",\"sevenDay\":") &&
          m.real_or_null(w.seven_day) && m.lit("}"))) {
      return false;
    }
    out.emplace_hint(out.end(), std::string(account), w);
    last = account;
  } while (m.lit(","));
  return m.lit("}");
}

// A list the writer leaves out when empty: absent, or present with items.
template <typename T, std::size_t N, typename F>
bool optional_records(Matcher& m, const char (&key)[N], std::vector<T>& out, F one) {
  out.clear();
  if (!m.lit(key)) return true;
  return m.records(out, false, one);
}

template <std::size_t N>
bool optional_texts(Matcher& m, const char (&key)[N], std::vector<std::string>& out) {
  out.clear();
  if (!m.lit(key)) return true;
  return m.texts(out, false);
}

}  // namespace

std::optional<SnapshotRead> read_snapshot_as_written(std::string_view text) {
  SnapshotRead out;
  Snapshot& s = out.snapshot;
  Matcher m(text);
  const bool head = m.lit("{\"v\":") && m.small(s.v) && m.lit(",\"member\":") && m.text(s.member) &&
                    m.lit(",\"name\":") && m.text(s.name) && m.lit(",\"machine\":") && m.text(s.machine) &&
                    m.lit(",\"at\":") && m.whole(s.at, UINT64_MAX) && m.lit(",\"sessions\":") &&
                    m.records(s.sessions, true, [&](SessionSnap& x) { return session(m, x); }) &&
                    m.lit(",\"todayKrw\":") && m.real(s.today_krw) && m.lit(",\"monthKrw\":") &&
                    m.real(s.month_krw) && m.lit(",\"stamina\":") && stamina(m, s.stamina);
  if (!head) return std::nullopt;
  const bool lists =
      optional_texts(m, ",\"approvers\":", s.approvers) &&
      optional_records(m, ",\"asks\":", s.asks, [&](RemoteAsk& x) { return ask(m, x); }) &&
      optional_records(m, ",\"decisions\":", s.decisions, [&](RemoteDecision& x) { return decision(m, x); }) &&
      optional_texts(m, ",\"talkers\":", s.talkers) &&
      optional_records(m, ",\"msgs\":", s.msgs, [&](RemoteMsg& x) { return msg(m, x); }) &&
      optional_records(m, ",\"acks\":", s.acks, [&](RemoteAck& x) { return ack(m, x); }) &&
      optional_records(m, ",\"watch\":", s.watch, [&](RemoteWatch& x) { return watch(m, x); }) &&
      optional_records(m, ",\"feeds\":", s.feeds, [&](RemoteFeed& x) { return feed(m, x); });
  if (!lists) return std::nullopt;
  if (m.lit(",\"pk\":") && !m.text(s.pk.emplace())) return std::nullopt;
  const char* sig_at = m.at();
  if (m.lit(",\"sig\":")) {
    if (!m.text(s.sig.emplace())) return std::nullopt;
    out.sig = s.sig;
  }
  if (!m.lit("}") || !m.done()) return std::nullopt;
  // Every member before "sig", and the closing brace.
  const std::size_t covered = static_cast<std::size_t>(sig_at - text.data());
  out.signed_bytes.reserve(covered + 1);
  out.signed_bytes.append(text.data(), covered);
  out.signed_bytes.push_back('}');
  return out;
}

}  // namespace velmora
