// A stand-in for the team relay on 127.0.0.1, speaking what the app's relay
// client expects: rooms of member entries under /v1/rooms/{room}, the
// x-room-token bound to a room at its first PUT (403 for another token
// afterwards), a room version that every change moves and that GET answers
// with 304 when `since` names it, PUT stamping the entry's "at" on the
// relay's clock, 413 {"error":"too large"} for a body over the size limit,
// and entries that expire a day after their last PUT. Fault switches make it
// misbehave the ways a relay or the way to it can. Connections are served on
// threads of their own, so several apps can share one stand-in. No gtest:
// benchmarks build it in too.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "stub_http_server.h"

namespace velmora {

class RelayStandin {
 public:
  enum class Fault {
    kNone,
    kStall,            // answers after 11 s, past the client's 10 s limit
    kHtml502,          // 502 with an HTML page
    kText400,          // 400 with a plain-text body
    kTooLarge,         // 413 {"error":"too large"}, whatever the size
    kRepeatedKeys,     // a room list with "version" given twice
    kMissingVersion,   // a room list without "version"
    kNotModifiedBody,  // every read answered 304, with a body
    kRedirect,         // 302 to another host (the decoy)
  };

  RelayStandin();
  ~RelayStandin();
  RelayStandin(const RelayStandin&) = delete;
  RelayStandin& operator=(const RelayStandin&) = delete;

  // "http://127.0.0.1:{port}".
  std::string url() const;

  // Every request whose method is `method` ("" for every method) meets
  // `fault` until it is cleared with Fault::kNone.
  void set_fault(Fault fault, std::string method = "");

  // Serves `member`'s entry before its last PUT (its previous iv, blob and
  // stamp) until cleared; the room's version moves, so readers look again.
  void replay_older(const std::string& member, bool on = true);
  // Serves each of the two members' iv and blob under the other's entry.
  void swap_blobs(const std::string& a, const std::string& b, bool on = true);
  // The relay's clock runs this far from the wall clock (±90 s in tests).
  void set_clock_skew_ms(int64_t skew);
  // Moves the relay's clock on, for the expiry of entries.
  void advance_clock_ms(int64_t ms);
  // Bodies longer than this are refused with 413.
  void set_max_body(std::size_t bytes);

  // The requests received so far (the decoy's apart), oldest first.
  std::vector<StubRequest> requests() const;
  // Requests that reached the decoy host of the redirect: none, ever.
  std::vector<StubRequest> decoy_requests() const;
  // The members of a room by id, with their entries; empty for an unknown room.
  struct Entry {
    std::string iv;
    std::string blob;
    uint64_t at = 0;
  };
  std::map<std::string, Entry> room(const std::string& room_id) const;
  // The relay's time now, on its own clock.
  uint64_t relay_now() const;

  // Puts an entry directly, as a member would (benchmarks' other members).
  void put_entry(const std::string& room_id, const std::string& token, const std::string& member,
                 const std::string& iv, const std::string& blob);

 private:
  struct Stored {
    Entry now;
    Entry before;  // the entry before the last PUT, for a replay
    bool has_before = false;
  };
  struct Room {
    std::string token;
    uint64_t version = 0;
    std::map<std::string, Stored> members;
  };

  StubReply handle(const StubRequest& req);
  // Puts an entry, stamped now on the relay's clock. Requires: mu_ held.
  void store(const std::string& room_id, const std::string& token, const std::string& member, const std::string& iv,
             const std::string& blob);
  StubReply list_reply(Room& room, const std::string& since);
  void expire(Room& room);

  mutable std::mutex mu_;
  std::map<std::string, Room> rooms_;
  Fault fault_ = Fault::kNone;
  std::string fault_method_;
  std::map<std::string, bool> replay_;
  std::vector<std::pair<std::string, std::string>> swaps_;
  int64_t skew_ms_ = 0;
  int64_t advanced_ms_ = 0;
  std::size_t max_body_ = 1'000'000;
  uint64_t next_version_ = 1;

  StubHttpServer decoy_;
  StubHttpServer server_;  // last: it serves with everything above in place
};

}  // namespace velmora
