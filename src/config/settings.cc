/*
 * Turns the text of config.json into a Settings record and back. Reading takes two steps:
 * nlohmann's SAX events build a Node tree in which repeated keys survive, then read_record matches
 * that tree against the key tables and the typed readers fill the record. A bad value throws Fail,
 * which parse_settings_detailed turns into an error result, so a caller gets a whole record or
 * none. Identities and the machine name that the text lacks are made after that. The key tables,
 * the switch cases, the index constants and settings_to_json describe the same keys and have to
 * change together.
 */
#include "config/settings.h"

#include <unistd.h>

#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <variant>

#include "util/fs.h"
#include "util/json.h"
#include "util/random.h"
#include "util/utf8.h"

namespace velmora {
namespace {

// A JSON value that keeps every member of an object, repeated keys included,
// so the reader can refuse repeats of the keys it knows and skip the rest.
struct Node {
  // `kind` tells which of the fields below holds the value; the others keep their defaults. The
  // library reports a whole number without a minus sign as kUInt and one with it as kInt, so a
  // reader of integers has to look at both.
  enum Kind { kNull, kBool, kInt, kUInt, kFloat, kString, kArray, kObject } kind = kNull;
  bool b = false;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  std::string s;
  std::vector<Node> items;
  std::vector<std::pair<std::string, Node>> members{};  // braced: clang 16 with libstdc++ 12 cannot build it bare
};

// Builds a Node tree from nlohmann's SAX events.
class TreeBuilder {
 public:
  using json = nlohmann::json;
  // Complete once sax_parse has returned true; after a parse error, `error` and `error_pos` are
  // what counts.
  Node root;
  std::string error;

  bool null() { return put(Node{}); }
  bool boolean(bool v) {
    Node n;
    n.kind = Node::kBool;
    n.b = v;
    return put(std::move(n));
  }
  bool number_integer(json::number_integer_t v) {
    Node n;
    n.kind = Node::kInt;
    n.i = v;
    return put(std::move(n));
  }
  bool number_unsigned(json::number_unsigned_t v) {
    Node n;
    n.kind = Node::kUInt;
    n.u = v;
    return put(std::move(n));
  }
  // A whole number too large for 64 bits also arrives here, as a rounded double, so read_unsigned
  // refuses it by its kind and does not see a wrapped value.
  bool number_float(json::number_float_t v, const json::string_t&) {
    Node n;
    n.kind = Node::kFloat;
    n.f = v;
    return put(std::move(n));
  }
  bool string(json::string_t& v) {
    Node n;
    n.kind = Node::kString;
    n.s = std::move(v);
    return put(std::move(n));
  }
  // JSON text has no binary values; this event belongs to the library's binary formats.
  bool binary(json::binary_t&) { return false; }
  // The container waits on stack_ until its end event, because its contents arrive one by one in
  // between. The size argument is ignored: for JSON text the library does not know it in advance.
  bool start_object(std::size_t) {
    Node n;
    n.kind = Node::kObject;
    stack_.push_back(std::move(n));
    return true;
  }
  // The name waits in keys_ until its value is complete. For {"team":{"relay":"x"}} keys_ grows to
  // team, relay; storing "x" takes relay off, and closing the inner object takes team off.
  bool key(json::string_t& k) {
    keys_.push_back(std::move(k));
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) {
    Node n;
    n.kind = Node::kArray;
    stack_.push_back(std::move(n));
    return true;
  }
  bool end_array() { return close(); }
  // Returning false makes sax_parse return false. The position is kept as a byte offset, which
  // line_col later turns into a line and a column.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    error_pos = position;
    error = ex.what();
    return false;
  }
  std::size_t error_pos = 0;

 private:
  // Takes the finished container off the stack before calling put, so that put finds the parent on
  // top; otherwise it would take the container's own slot for the parent.
  bool close() {
    Node n = std::move(stack_.back());
    stack_.pop_back();
    return put(std::move(n));
  }
  // Gives a finished value its place: the root when nothing is open, a member under the latest
  // waiting key, or the next item of an array. Members are appended without a look at earlier
  // names, which is how repeats reach read_record.
  bool put(Node n) {
    if (stack_.empty()) {
      root = std::move(n);
    } else if (stack_.back().kind == Node::kObject) {
      stack_.back().members.emplace_back(std::move(keys_.back()), std::move(n));
      keys_.pop_back();
    } else {
      stack_.back().items.push_back(std::move(n));
    }
    return true;
  }
  // The containers still open, outermost first; empty again once the root is stored.
  std::vector<Node> stack_;
  std::vector<std::string> keys_;
};

// Thrown by the readers below with the text that becomes the error result. parse_settings_detailed
// catches it; a reader called from anywhere else needs a catch of its own.
struct Fail {
  std::string what;
};

// Checks the range before narrowing: with uint16_t, 65535 passes while 65536 throws instead of
// becoming 0. Negative numbers throw, and so does 3.0, because it arrives as kFloat.
template <typename T>
T read_unsigned(const Node& n, const char* key) {
  const uint64_t max = std::numeric_limits<T>::max();
  if (n.kind == Node::kUInt && n.u <= max) return static_cast<T>(n.u);
  if (n.kind == Node::kInt && n.i == 0) return 0;  // "-0"
  throw Fail{std::string("`") + key + "`: expected an unsigned integer up to " + std::to_string(max)};
}

bool read_bool(const Node& n, const char* key) {
  if (n.kind != Node::kBool) throw Fail{std::string("`") + key + "`: expected true or false"};
  return n.b;
}

// Whole numbers are taken too, so 5 and 5.0 read alike. Integers beyond 2^53 may be rounded by the
// cast.
double read_float(const Node& n, const char* key) {
  switch (n.kind) {
    case Node::kFloat: return n.f;
    case Node::kInt: return static_cast<double>(n.i);
    case Node::kUInt: return static_cast<double>(n.u);
    default: throw Fail{std::string("`") + key + "`: expected a number"};
  }
}

std::string read_text(const Node& n, const char* key) {
  if (n.kind != Node::kString) throw Fail{std::string("`") + key + "`: expected a string"};
  return n.s;
}

// One item of another type refuses the whole list, and with it the whole file. The error names the
// list's key, not the item's position.
std::vector<std::string> read_texts(const Node& n, const char* key) {
  if (n.kind != Node::kArray) throw Fail{std::string("`") + key + "`: expected an array of strings"};
  std::vector<std::string> out;
  out.reserve(n.items.size());
  for (const Node& item : n.items) out.push_back(read_text(item, key));
  return out;
}

// Both integer kinds are checked against the int32_t limits before the cast: -2147483648 passes
// and 2147483648 throws. Null gives no value, while a list of three or five throws.
std::optional<std::array<int32_t, 4>> read_win(const Node& n) {
  if (n.kind == Node::kNull) return std::nullopt;
  if (n.kind != Node::kArray || n.items.size() != 4) throw Fail{"`win`: expected null or four integers"};
  std::array<int32_t, 4> out{};
  for (std::size_t k = 0; k < 4; ++k) {
    const Node& e = n.items[k];
    if (e.kind == Node::kUInt && e.u <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
      out[k] = static_cast<int32_t>(e.u);
    } else if (e.kind == Node::kInt && e.i >= std::numeric_limits<int32_t>::min() &&
               e.i <= std::numeric_limits<int32_t>::max()) {
      out[k] = static_cast<int32_t>(e.i);
    } else {
      throw Fail{"`win`: expected 32-bit integers"};
    }
  }
  return out;
}

// Walks an object (each known key at most once, others skipped) or an array
// (values in key order) and hands each value to `read(index, node)`.
template <typename ReadFn>
void read_record(const Node& n, const std::vector<const char*>& keys, const char* what, ReadFn read) {
  if (n.kind == Node::kObject) {
    std::vector<bool> seen(keys.size(), false);
    for (const auto& [k, v] : n.members) {
      for (std::size_t idx = 0; idx < keys.size(); ++idx) {
        // Names are compared byte for byte, so "Port" is an unknown key and is skipped. A known
        // key met twice throws, so neither of the two values wins silently.
        if (k == keys[idx]) {
          if (seen[idx]) throw Fail{std::string("duplicate field `") + keys[idx] + "`"};
          seen[idx] = true;
          read(idx, v);
          break;
        }
      }
    }
  } else if (n.kind == Node::kArray) {
    // A short array is accepted: fields past its end keep what the caller's record already holds.
    // A long one is refused because its extra values belong to no key.
    if (n.items.size() > keys.size()) {
      throw Fail{std::string("invalid length ") + std::to_string(n.items.size()) + " for " + what};
    }
    for (std::size_t idx = 0; idx < n.items.size(); ++idx) read(idx, n.items[idx]);
  } else {
    throw Fail{std::string("expected ") + what + " as an object or array"};
  }
}

// A key's position is its case number in read_team and its place in the array form. Inserting one
// in the middle shifts both, so a new key belongs at the end with a new case.
const std::vector<const char*> kTeamKeys = {"relay",    "code", "displayName", "shareFolders", "memberId",
                                            "signSeed", "pins", "approvers",   "talkers"};
// Tied by position to the cases in read_phone. Because `accepted` stands last, an array of seven
// values still reads and leaves that list empty.
const std::vector<const char*> kPhoneKeys = {"code", "relay", "vapid", "approve", "push", "member", "created", "accepted"};
// Positions 0 to 33 serve as the case numbers in read_setting, the values of kTokenIdx and its
// neighbours, and the slots of the array form.
const std::vector<const char*> kSettingsKeys = {
    "port",         "token",          "waitSecs",     "waitV2",        "notify",           "notifyDone",
    "alwaysOnTop",  "mini",           "budgetKrw",    "budgetAlerted", "hooksWanted",      "statuslineWanted",
    "extraClaudeDirs", "hiddenClaudeDirs", "machineName", "themeId",   "posterAuto",       "themeChosen",
    "memberId",     "team",           "phone",        "sleepIdleMin",  "guideSeen",        "quietUntil",
    "quietHours",   "codexWanted",    "signKey",      "accountToken",  "win",              "trayHintShown",
    "uiScale",      "motion",         "look",         "autoUpdate"};

// Null means no team. An object or array, even an empty one, gives a TeamCfg whose unmentioned
// fields keep their defaults; null for a field inside it throws, since the typed readers do not
// accept it.
std::optional<TeamCfg> read_team(const Node& n) {
  if (n.kind == Node::kNull) return std::nullopt;
  TeamCfg t;
  read_record(n, kTeamKeys, "`team`", [&](std::size_t idx, const Node& v) {
    const char* k = kTeamKeys[idx];
    switch (idx) {
      case 0: t.relay = read_text(v, k); break;
      case 1: t.code = read_text(v, k); break;
      case 2: t.display_name = read_text(v, k); break;
      case 3: t.share_folders = read_bool(v, k); break;
      case 4: t.member_id = read_text(v, k); break;
      case 5: t.sign_seed = read_text(v, k); break;
      case 6:
        // The names inside `pins` are data, not known keys, so they bypass read_record and its
        // refusal of repeats.
        if (v.kind != Node::kObject) throw Fail{"`pins`: expected an object"};
        for (const auto& [mk, mv] : v.members) t.pins[mk] = read_text(mv, k);  // later wins
        break;
      case 7: t.approvers = read_texts(v, k); break;
      case 8: t.talkers = read_texts(v, k); break;
    }
  });
  return t;
}

std::optional<PhoneCfg> read_phone(const Node& n) {
  if (n.kind == Node::kNull) return std::nullopt;
  PhoneCfg p;
  read_record(n, kPhoneKeys, "`phone`", [&](std::size_t idx, const Node& v) {
    const char* k = kPhoneKeys[idx];
    switch (idx) {
      case 0: p.code = read_text(v, k); break;
      case 1: p.relay = read_text(v, k); break;
      case 2: p.vapid = read_text(v, k); break;
      case 3: p.approve = read_bool(v, k); break;
      case 4: p.push = read_text(v, k); break;
      case 5: p.member = read_text(v, k); break;
      case 6: p.created = read_unsigned<uint64_t>(v, k); break;
      case 7: p.accepted = read_texts(v, k); break;
    }
  });
  return p;
}

// Runs once for each known key found, after the caller has refused null for all but team, phone
// and win. Keys that are missing do not get here, so their fields keep the defaults from Settings.
void read_setting(Settings& s, std::size_t idx, const Node& v) {
  const char* k = kSettingsKeys[idx];
  switch (idx) {
    case 0: s.port = read_unsigned<uint16_t>(v, k); break;
    case 1: s.token = read_text(v, k); break;
    case 2: s.wait_secs = read_unsigned<uint64_t>(v, k); break;
    case 3: s.wait_v2 = read_bool(v, k); break;
    case 4: s.notify = read_bool(v, k); break;
    case 5: s.notify_done = read_bool(v, k); break;
    case 6: s.always_on_top = read_bool(v, k); break;
    case 7: s.mini = read_bool(v, k); break;
    case 8: s.budget_krw = read_float(v, k); break;
    case 9: s.budget_alerted = read_text(v, k); break;
    case 10: s.hooks_wanted = read_bool(v, k); break;
    case 11: s.statusline_wanted = read_bool(v, k); break;
    case 12: s.extra_claude_dirs = read_texts(v, k); break;
    case 13: s.hidden_claude_dirs = read_texts(v, k); break;
    case 14: s.machine_name = read_text(v, k); break;
    case 15: s.theme_id = read_text(v, k); break;
    case 16: s.poster_auto = read_bool(v, k); break;
    case 17: s.theme_chosen = read_bool(v, k); break;
    case 18: s.member_id = read_text(v, k); break;
    case 19: s.team = read_team(v); break;
    case 20: s.phone = read_phone(v); break;
    case 21: s.sleep_idle_min = read_unsigned<uint32_t>(v, k); break;
    case 22: s.guide_seen = read_bool(v, k); break;
    case 23: s.quiet_until = read_unsigned<uint64_t>(v, k); break;
    case 24:
      if (v.kind != Node::kArray) throw Fail{"`quietHours`: expected an array"};
      s.quiet_hours.clear();
      // Each value has to fit 16 bits; no narrower range, order or pairing is checked here.
      for (const Node& e : v.items) s.quiet_hours.push_back(read_unsigned<uint16_t>(e, k));
      break;
    case 25: s.codex_wanted = read_bool(v, k); break;
    case 26: s.sign_key = read_text(v, k); break;
    case 27: s.account_token = read_text(v, k); break;
    case 28: s.win = read_win(v); break;
    case 29: s.tray_hint_shown = read_bool(v, k); break;
    case 30: s.ui_scale = read_float(v, k); break;
    case 31: s.motion = read_text(v, k); break;
    case 32: s.look = read_text(v, k); break;
    case 33: s.auto_update = read_bool(v, k); break;
  }
}

std::string line_col(std::string_view text, std::size_t pos) {
  std::size_t line = 1, col = 1;
  for (std::size_t k = 0; k < pos && k < text.size(); ++k) {
    if (text[k] == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(col);
}

// Places in kSettingsKeys of the fields that parse_settings_detailed has to produce itself when
// the text lacks them.
constexpr std::size_t kTokenIdx = 1, kMemberIdIdx = 18, kSignKeyIdx = 26, kMachineIdx = 14;

// The value of PRETTY_HOSTNAME in a machine-info text (shell-style
// assignment, optionally quoted), or empty.
std::string pretty_hostname(std::string_view text) {
  // The first line that begins with the key decides, even when its value is empty. A line with
  // spaces before the key is passed over, and the last line needs no line break.
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text.substr(pos, eol - pos);
    pos = eol + 1;
    constexpr std::string_view kKey = "PRETTY_HOSTNAME=";
    if (line.substr(0, kKey.size()) != kKey) continue;
    std::string_view v = line.substr(kKey.size());
    std::string out;
    char quote = 0;
    // Quote marks are dropped, and reading goes on after a closing one. A backslash keeps the next
    // character as it is, except inside single quotes: "Mina\"s" becomes Mina"s, while 'a\b' keeps
    // its backslash. A backslash at the very end stays.
    for (std::size_t k = 0; k < v.size(); ++k) {
      const char c = v[k];
      if (quote == 0 && (c == '"' || c == '\'')) {
        quote = c;
      } else if (quote != 0 && c == quote) {
        quote = 0;
      } else if (c == '\\' && quote != '\'' && k + 1 < v.size()) {
        out += v[++k];
      } else {
        out += c;
      }
    }
    return out;
  }
  return {};
}

}  // namespace

std::string random_member_id() { return random_hex(12); }

std::string default_machine_name() {
  const char* v = std::getenv("COMPUTERNAME");
  // HOSTNAME is read only when COMPUTERNAME is missing or not valid UTF-8. A blank value ends the
  // environment step, and the search goes on with the machine-info file.
  if (v == nullptr || !is_valid_utf8(v)) v = std::getenv("HOSTNAME");
  if (v != nullptr && is_valid_utf8(v) && !is_blank(v)) return v;

  // The desktop's chosen name for this computer, as hostnamectl keeps it.
  const ReadOutcome info = read_file("/etc/machine-info");
  if (info.kind == ReadOutcome::kOk) {
    // Trimming comes before the empty test, so a value of nothing but spaces counts as no name and
    // the kernel's host name is tried.
    const std::string name(trim_unicode(utf8_lossy(pretty_hostname(info.bytes))));
    if (!name.empty()) return name;
  }

  // POSIX does not promise a closing zero when the name is cut to the given length. The buffer is
  // zeroed and one byte longer than the length passed, and the scan below stops at 256.
  char buf[257] = {};
  if (::gethostname(buf, 256) == 0) {
    std::size_t len = 0;
    while (len < 256 && buf[len] != '\0') ++len;
    const std::string name(trim_unicode(utf8_lossy(std::string_view(buf, len))));
    if (!name.empty()) return name;
  }
  return "이 PC";
}

Settings default_settings() {
  Settings s;
  s.token = random_hex_id();
  s.sign_key = random_hex_id();
  s.member_id = random_member_id();
  s.machine_name = default_machine_name();
  return s;
}

Result<ParsedSettings> parse_settings_detailed(std::string_view text) {
  // nlohmann skips a UTF-8 byte order mark by itself, so a reader that refuses one has to test for
  // it before the parser sees the text.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
    return Result<ParsedSettings>::Err("expected value at line 1 column 1");
  }
  TreeBuilder builder;
  // The last argument demands the end of the input after the value: {} followed by a second value
  // fails, while trailing white space passes.
  const bool parsed = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                                nlohmann::json::input_format_t::json, true);
  if (!parsed) {
    return Result<ParsedSettings>::Err(builder.error + line_col(text, builder.error_pos));
  }
  ParsedSettings out;
  Settings& s = out.settings;
  std::vector<bool> seen(kSettingsKeys.size(), false);
  try {
    // read_record would refuse an overlong array as well; testing first gives the message with the
    // field count. The 34 is written by hand and has to follow the length of kSettingsKeys.
    if (builder.root.kind == Node::kArray && builder.root.items.size() > kSettingsKeys.size()) {
      throw Fail{"invalid length " + std::to_string(builder.root.items.size()) + ", expected 34 fields"};
    }
    read_record(builder.root, kSettingsKeys, "the settings record", [&](std::size_t idx, const Node& v) {
      const char* k = kSettingsKeys[idx];
      // Null stands for absence in these three optional fields. For the other keys it is an error
      // and not a request for the default; a file gets the default by leaving the key out.
      if (v.kind == Node::kNull && k != std::string_view("team") && k != std::string_view("phone") &&
          k != std::string_view("win")) {
        throw Fail{std::string("`") + k + "`: null is not allowed"};
      }
      read_setting(s, idx, v);
      // Marks a key whose value was read, even an empty one: an empty token in the file stays
      // empty and is not drawn afresh.
      seen[idx] = true;
    });
  } catch (const Fail& f) {
    return Result<ParsedSettings>::Err(f.what);
  }
  // Keys that did not occur take the default record's values; only the
  // identities and the machine name need work to make.
  if (!seen[kTokenIdx]) s.token = random_hex_id();
  if (!seen[kSignKeyIdx]) s.sign_key = random_hex_id();
  if (!seen[kMemberIdIdx]) s.member_id = random_member_id();
  if (!seen[kMachineIdx]) s.machine_name = default_machine_name();
  // {"port":5000} sets this flag, since three identities were drawn that would differ at the next
  // load unless saved. A file that lacks just machineName does not set it, as that name can be
  // looked up again.
  out.drew_identity = !seen[kTokenIdx] || !seen[kSignKeyIdx] || !seen[kMemberIdIdx];
  return Result<ParsedSettings>::Ok(std::move(out));
}

// Drops drew_identity, so the caller cannot tell fresh identities from stored ones. Where they
// have to be saved, the detailed form is the one to call.
Result<Settings> parse_settings(std::string_view text) {
  auto r = parse_settings_detailed(text);
  if (!r.ok()) return Result<Settings>::Err(r.error());
  return Result<Settings>::Ok(std::move(r->settings));
}

// The order of the assignments is the order of the keys in the file. Absent team, phone and win
// are written as null, not left out. Token, signKey and memberId are written even when empty, so
// reading the text back draws no new identity.
std::string settings_to_json(const Settings& s) {
  OJson j = OJson::object();
  j["port"] = s.port;
  j["token"] = s.token;
  j["waitSecs"] = s.wait_secs;
  j["waitV2"] = s.wait_v2;
  j["notify"] = s.notify;
  j["notifyDone"] = s.notify_done;
  j["alwaysOnTop"] = s.always_on_top;
  j["mini"] = s.mini;
  j["budgetKrw"] = s.budget_krw;
  j["budgetAlerted"] = s.budget_alerted;
  j["hooksWanted"] = s.hooks_wanted;
  j["statuslineWanted"] = s.statusline_wanted;
  j["extraClaudeDirs"] = s.extra_claude_dirs;
  j["hiddenClaudeDirs"] = s.hidden_claude_dirs;
  j["machineName"] = s.machine_name;
  j["themeId"] = s.theme_id;
  j["posterAuto"] = s.poster_auto;
  j["themeChosen"] = s.theme_chosen;
  j["memberId"] = s.member_id;
  if (s.team) {
    const TeamCfg& t = *s.team;
    OJson team = OJson::object();
    team["relay"] = t.relay;
    team["code"] = t.code;
    team["displayName"] = t.display_name;
    team["shareFolders"] = t.share_folders;
    team["memberId"] = t.member_id;
    team["signSeed"] = t.sign_seed;
    OJson pins = OJson::object();
    for (const auto& [k, v] : t.pins) pins[k] = v;  // std::map: ascending byte order
    team["pins"] = std::move(pins);
    team["approvers"] = t.approvers;
    team["talkers"] = t.talkers;
    j["team"] = std::move(team);
  } else {
    j["team"] = nullptr;
  }
  if (s.phone) {
    const PhoneCfg& p = *s.phone;
    OJson phone = OJson::object();
    phone["code"] = p.code;
    phone["relay"] = p.relay;
    phone["vapid"] = p.vapid;
    phone["approve"] = p.approve;
    phone["push"] = p.push;
    phone["member"] = p.member;
    phone["created"] = p.created;
    // Written once a phone is accepted: a file without phones stays as before.
    if (!p.accepted.empty()) phone["accepted"] = p.accepted;
    j["phone"] = std::move(phone);
  } else {
    j["phone"] = nullptr;
  }
  j["sleepIdleMin"] = s.sleep_idle_min;
  j["guideSeen"] = s.guide_seen;
  j["quietUntil"] = s.quiet_until;
  j["quietHours"] = s.quiet_hours;
  j["codexWanted"] = s.codex_wanted;
  j["signKey"] = s.sign_key;
  j["accountToken"] = s.account_token;
  if (s.win) {
    j["win"] = *s.win;
  } else {
    j["win"] = nullptr;
  }
  j["trayHintShown"] = s.tray_hint_shown;
  j["uiScale"] = s.ui_scale;
  j["motion"] = s.motion;
  j["look"] = s.look;
  j["autoUpdate"] = s.auto_update;
  return dump_pretty(j);
}

}  // namespace velmora
