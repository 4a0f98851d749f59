/*
 * Keeps relay rooms in memory and serves them over loopback HTTP, with switches that make the
 * answers wrong or late. Each request runs through handle(), which picks a fault reply first, then
 * checks path and token, then lists a room, stores an entry or removes one. Requests arrive on
 * several threads, so one mutex covers the rooms, the switches and the clock offsets, and it is
 * held for the whole of handle(). Changes to entries and to the replay and swap switches move room
 * versions, which is how a polling reader learns that it must fetch the list again.
 */
#include "relay_standin.h"

#include <chrono>

#include "util/json.h"
#include "util/json_text.h"

namespace velmora {
namespace {

constexpr int64_t kEntryLifeMs = 24LL * 3600 * 1000;
constexpr const char* kPrefix = "/v1/rooms/";

StubReply json_reply(int status, std::string body) {
  StubReply r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

// The text goes through append_json_string, so quotes in it cannot break the body: "too large"
// gives {"error":"too large"}.
StubReply error_reply(int status, const std::string& error) {
  std::string body = "{\"error\":";
  append_json_string(body, error);
  body += '}';
  return json_reply(status, std::move(body));
}

uint64_t wall_ms() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

}  // namespace

RelayStandin::RelayStandin()
    : decoy_([](const StubRequest&) { return StubReply{}; }, /*concurrent=*/true),
      server_([this](const StubRequest& req) { return handle(req); }, /*concurrent=*/true, /*keep_alive=*/true) {}

RelayStandin::~RelayStandin() = default;

std::string RelayStandin::url() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

void RelayStandin::set_fault(Fault fault, std::string method, std::string member) {
  std::lock_guard<std::mutex> lock(mu_);
  fault_ = fault;
  fault_method_ = std::move(method);
  fault_member_ = std::move(member);
}

// The switch goes by member id and not by room, so every room gets a new version. Without that, a
// reader sending its last version would get 304 and miss the change.
void RelayStandin::replay_older(const std::string& member, bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  replay_[member] = on;
  for (auto& [id, room] : rooms_) room.version = next_version_++;
}

void RelayStandin::swap_blobs(const std::string& a, const std::string& b, bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  // Drops the pair in either order first, so switching the same swap on twice leaves one swap and
  // not two that cancel out.
  std::erase_if(swaps_, [&](const auto& p) { return (p.first == a && p.second == b) || (p.first == b && p.second == a); });
  if (on) swaps_.emplace_back(a, b);
  for (auto& [id, room] : rooms_) room.version = next_version_++;
}

void RelayStandin::set_clock_skew_ms(int64_t skew) {
  std::lock_guard<std::mutex> lock(mu_);
  skew_ms_ = skew;
}

void RelayStandin::advance_clock_ms(int64_t ms) {
  std::lock_guard<std::mutex> lock(mu_);
  advanced_ms_ += ms;
}

void RelayStandin::set_max_body(std::size_t bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  max_body_ = bytes;
}

std::vector<StubRequest> RelayStandin::requests() const { return server_.requests(); }
std::vector<StubRequest> RelayStandin::decoy_requests() const { return decoy_.requests(); }

uint64_t RelayStandin::relay_now() const {
  std::lock_guard<std::mutex> lock(mu_);
  // The sum is signed so that a negative skew sets the clock back; it becomes unsigned only at the
  // end.
  return static_cast<uint64_t>(static_cast<int64_t>(wall_ms()) + skew_ms_ + advanced_ms_);
}

// Gives the entries as last stored, whatever replays and swaps are on. Nothing expires here: an
// overdue entry stays visible until a list request removes it.
std::map<std::string, RelayStandin::Entry> RelayStandin::room(const std::string& room_id) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::map<std::string, Entry> out;
  const auto it = rooms_.find(room_id);
  if (it == rooms_.end()) return out;
  for (const auto& [member, stored] : it->second.members) out[member] = stored.now;
  return out;
}

void RelayStandin::put_entry(const std::string& room_id, const std::string& token, const std::string& member,
                             const std::string& iv, const std::string& blob) {
  std::lock_guard<std::mutex> lock(mu_);
  store(room_id, token, member, iv, blob);
}

void RelayStandin::store(const std::string& room_id, const std::string& token, const std::string& member,
                         const std::string& iv, const std::string& blob) {
  Room& room = rooms_[room_id];
  // The first non-empty token binds the room and later ones leave it alone. Refusing a wrong token
  // is the job of handle(); put_entry() comes here without that check.
  if (room.token.empty()) room.token = token;
  Stored& s = room.members[member];
  // An empty blob marks an entry that operator[] has just created, so a first PUT leaves nothing
  // to replay.
  if (!s.now.blob.empty()) {
    s.before = s.now;
    s.has_before = true;
  }
  s.now = Entry{iv, blob, static_cast<uint64_t>(static_cast<int64_t>(wall_ms()) + skew_ms_ + advanced_ms_)};
  // One counter serves all rooms, so a version number is never given out twice and an old `since`
  // cannot match a later state.
  room.version = next_version_++;
}

// Requires mu_ held. An entry exactly 24 hours old still stays: one stamped 1000 is kept at
// 86401000 and goes at 86401001. The version moves only if something was removed.
void RelayStandin::expire(Room& room) {
  const int64_t now = static_cast<int64_t>(wall_ms()) + skew_ms_ + advanced_ms_;
  const std::size_t before = room.members.size();
  std::erase_if(room.members, [&](const auto& kv) { return static_cast<int64_t>(kv.second.now.at) + kEntryLifeMs < now; });
  if (room.members.size() != before) room.version = next_version_++;
}

// Requires mu_ held. Expiry comes first because it can move the version, and `since` must be
// compared with the version after that.
StubReply RelayStandin::list_reply(Room& room, const std::string& since) {
  expire(room);
  if (fault_ == Fault::kNotModifiedBody) {
    StubReply r = json_reply(304, "{\"members\":[],\"version\":1}");
    return r;
  }
  // Compared as text, so "7" matches version 7 but "07" gets the full list.
  if (!since.empty() && since == std::to_string(room.version)) {
    StubReply r;
    r.status = 304;
    return r;
  }
  // What each entry shows, with the replays and swaps switched on.
  std::map<std::string, Entry> shown;
  // Replays and swaps work on this copy, so switching them off brings the stored entries back
  // unchanged.
  for (const auto& [member, stored] : room.members) {
    const auto replay = replay_.find(member);
    shown[member] = replay != replay_.end() && replay->second && stored.has_before ? stored.before : stored.now;
  }
  for (const auto& [a, b] : swaps_) {
    // A swap waits until both members are in the room; indexing `shown` without this check would
    // invent an empty member.
    if (!shown.contains(a) || !shown.contains(b)) continue;
    // Only iv and blob change places. Each member keeps its own "at", so the stamps look
    // untouched.
    std::swap(shown[a].iv, shown[b].iv);
    std::swap(shown[a].blob, shown[b].blob);
  }
  std::string body = "{\"members\":[";
  bool first = true;
  for (const auto& [member, e] : shown) {
    if (!first) body += ',';
    first = false;
    body += "{\"member\":";
    append_json_string(body, member);
    body += ",\"iv\":";
    append_json_string(body, e.iv);
    body += ",\"at\":" + std::to_string(e.at) + ",\"blob\":";
    append_json_string(body, e.blob);
    body += '}';
  }
  body += "]";
  // At version 7 this writes "version":7 and then "version":8, so the two keys disagree.
  if (fault_ == Fault::kRepeatedKeys) {
    body += ",\"version\":" + std::to_string(room.version) + ",\"version\":" + std::to_string(room.version + 1);
  } else if (fault_ != Fault::kMissingVersion) {
    body += ",\"version\":" + std::to_string(room.version);
  }
  body += '}';
  return json_reply(200, std::move(body));
}

StubReply RelayStandin::handle(const StubRequest& req) {
  std::lock_guard<std::mutex> lock(mu_);
  const bool faulty = fault_ != Fault::kNone && (fault_method_.empty() || fault_method_ == req.method) &&
                      (fault_member_.empty() || req.path.ends_with("/members/" + fault_member_));
  // Faults answer before the token check and before any change to a room, so a PUT that meets one
  // of these replies stores nothing.
  if (faulty) {
    switch (fault_) {
      case Fault::kStall: {
        StubReply r = error_reply(500, "stalled");
        // The server does the waiting after handle() has returned and released mu_, so other
        // requests go on during the stall.
        r.delay_ms = 11000;
        return r;
      }
      case Fault::kHtml502: {
        StubReply r;
        r.status = 502;
        r.headers = {{"Content-Type", "text/html"}};
        r.body = "<html><body><h1>502 Bad Gateway</h1></body></html>";
        return r;
      }
      case Fault::kText400: {
        StubReply r;
        r.status = 400;
        r.headers = {{"Content-Type", "text/plain"}};
        r.body = "bad request";
        return r;
      }
      case Fault::kTooLarge: return error_reply(413, "too large");
      case Fault::kRedirect: {
        StubReply r;
        r.status = 302;
        // Keeps the requested path, so a client that follows the redirect shows up at the decoy
        // with the same path.
        r.headers = {{"Location", decoy_.url(req.path)}};
        return r;
      }
      default: break;  // the list faults shape a reply below
    }
  }
  if (!req.path.starts_with(kPrefix)) return error_reply(404, "not found");
  std::string rest = req.path.substr(std::string(kPrefix).size());
  std::string query;
  if (const std::size_t q = rest.find('?'); q != std::string::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  const std::size_t slash = rest.find('/');
  // With no slash, `slash` is npos and the whole rest is the room id; "r1/members/m1" gives "r1".
  const std::string room_id = rest.substr(0, slash);
  const std::string token = req.header("x-room-token");
  if (room_id.empty() || token.empty()) return error_reply(400, "bad request");

  auto it = rooms_.find(room_id);
  // An unknown room has no token to compare with, so any non-empty one passes. Only storing an
  // entry binds it.
  if (it != rooms_.end() && !it->second.token.empty() && it->second.token != token) {
    return error_reply(403, "wrong room token");
  }

  if (slash == std::string::npos) {
    if (req.method != "GET") return error_reply(405, "method not allowed");
    std::string since;
    if (query.starts_with("since=")) since = query.substr(6);
    // An unknown room reads as an empty list at version 0, not as 404, and the read does not
    // create it in rooms_.
    Room empty;
    Room& room = it != rooms_.end() ? it->second : empty;
    // list_reply() looks at fault_ alone, so a fault that does not apply to this request is
    // switched off for the call and put back after it. Holding mu_ keeps other threads from seeing
    // the change.
    const Fault saved = fault_;
    if (!faulty) fault_ = Fault::kNone;
    StubReply r = list_reply(room, since);
    fault_ = saved;
    return r;
  }

  const std::string tail = rest.substr(slash + 1);
  if (!tail.starts_with("members/")) return error_reply(404, "not found");
  const std::string member = tail.substr(8);
  if (member.empty() || member.find('/') != std::string::npos) return error_reply(404, "not found");

  if (req.method == "DELETE") {
    // Removing an absent member also answers 200, but the version stays, so readers are not sent
    // to fetch an unchanged list.
    if (it != rooms_.end() && it->second.members.erase(member) > 0) it->second.version = next_version_++;
    return json_reply(200, "{}");
  }
  if (req.method != "PUT") return error_reply(405, "method not allowed");
  // A body of exactly max_body_ bytes is accepted. The size is checked before the body is parsed.
  if (req.body.size() > max_body_) return error_reply(413, "too large");
  const Json body = parse_json_or_discarded(req.body);
  // Both fields must be strings, or nothing is stored; other keys are ignored.
  if (!body.is_object() || !body.contains("iv") || !body.contains("blob") || !body["iv"].is_string() ||
      !body["blob"].is_string()) {
    return error_reply(400, "bad body");
  }
  store(room_id, token, member, body["iv"].get<std::string>(), body["blob"].get<std::string>());
  return json_reply(200, "{}");
}

}  // namespace velmora
