// The snapshot a team PC publishes into its relay room: who it is, its agent
// sessions, its costs and usage windows, and the items it addresses to other
// members. `write_member_snapshot` writes its exact bytes (the signature is
// made over them, so key order, left-out keys and number forms are part of
// the format); `read_snapshot` reads a peer's strictly. Pure functions, any
// thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "team/addressed_items.h"
#include "util/json.h"
#include "util/result.h"

namespace velmora {

// One agent session as other members see it.
struct SessionSnap {
  std::string key;  // first 4 bytes of SHA-256 of the session id, 8 hex digits
  std::string agent;
  std::string account;  // masked by the publisher when names are not shared
  std::string label;
  std::string status;               // "entering", "idle", "questing", "awaiting", "returned", "injured"
  std::optional<std::string> tool;  // written as null when absent
  uint32_t waiting = 0;
  bool question = false;
  double cost_krw = 0;
  std::optional<double> context_pct;  // written as null when absent
  std::optional<std::string> model;   // written as null when absent
  uint32_t companions = 0;
  bool talk = false;
  bool operator==(const SessionSnap&) const = default;
};

// The used share of one account's usage windows, in whole percent.
struct StaminaSnap {
  std::optional<double> five_hour;
  std::optional<double> seven_day;
  bool operator==(const StaminaSnap&) const = default;
};

// The published state of one PC. Fields in the order of their keys.
struct Snapshot {
  uint8_t v = 1;
  std::string member;
  std::string name;
  std::string machine;
  uint64_t at = 0;
  std::vector<SessionSnap> sessions;
  double today_krw = 0;
  double month_krw = 0;
  std::map<std::string, StaminaSnap> stamina;  // by account label, in byte order
  std::vector<std::string> approvers;          // public key texts; left out when empty, as every list below
  std::vector<RemoteAsk> asks;
  std::vector<RemoteDecision> decisions;
  std::vector<std::string> talkers;
  std::vector<RemoteMsg> msgs;
  std::vector<RemoteAck> acks;
  std::vector<RemoteWatch> watch;
  std::vector<RemoteFeed> feeds;
  std::optional<std::string> pk;   // signing key, standard Base64 of 32 bytes
  std::optional<std::string> sig;  // signature, standard Base64 of 64 bytes
  bool operator==(const Snapshot&) const = default;
};

// Nesting a snapshot's text may reach; one level deeper fails the read.
inline constexpr std::size_t kMaxSnapshotDepth = 128;

// The snapshot's JSON text: one compact object, keys in field order, the
// eight addressed and key lists left out when empty, "pk" and "sig" when
// present and last; strings minimally escaped with raw UTF-8; floats in their
// shortest form with ".0" for whole numbers, NaN and infinities as null.
std::string write_member_snapshot(const Snapshot& snapshot);

// The bytes a signature covers: the snapshot written with `pk` in place of
// its own "pk" and without "sig" (no copy of the snapshot is made).
std::string write_signing_form(const Snapshot& snapshot, const std::optional<std::string>& pk);

// The members of that object without its braces, for writers that put a
// snapshot's keys inline into a larger object (the team view, which leaves
// "member" out).
void append_snapshot_members(std::string& out, const Snapshot& snapshot, bool with_member = true);

// A peer's snapshot from its plaintext: one JSON object with only white space
// around it, nesting at most kMaxSnapshotDepth, no key given twice (but a
// repeated account of "stamina", where the last one counts), the nine
// required keys present, every value of its type and range; unknown keys are
// skipped anywhere. The failure text (never shown) names the fault:
// "duplicate field `member`", "missing field `stamina`", ... No tree: a match
// against the writer's forms, else one walk over the text (simdjson On-Demand).
Result<Snapshot> read_snapshot(std::string_view text);

// The same read, with the bytes a signature covers: every member but "sig"
// written back in the order received, in the exact forms of the writer (an
// account repeated in "stamina" stands once, in its first place, with its
// last value), and the "sig" text when there is one.
struct SnapshotRead {
  Snapshot snapshot;
  std::string signed_bytes;
  std::optional<std::string> sig;
};
// `room_after` as for strict_json::Padded: bytes readable after the text.
// A text in the writer's own form takes read_snapshot_as_written, any other
// the one-walk reader.
Result<SnapshotRead> read_snapshot_signed_form(std::string_view text, std::size_t room_after = 0);

// The one-walk reader alone (simdjson On-Demand), for every text.
Result<SnapshotRead> read_snapshot_walk(std::string_view text, std::size_t room_after = 0);

// The read of a text that is byte for byte what write_member_snapshot writes
// for the snapshot it holds (what every PC of this system publishes), by
// matching it against those forms; none for any other text, also a valid
// one. What it gives equals the one-walk reader's result.
std::optional<SnapshotRead> read_snapshot_as_written(std::string_view text);

// The reference reader: the same rules through the shared strict parse into
// an order-keeping tree, then a table of each record's keys. Slower by far;
// the fuzz harness and the malformed-snapshot table hold the one-walk reader
// to it on every input.
Result<Snapshot> read_snapshot_reference(std::string_view text);

// The strict parse of the reference reader: the document as an order-keeping
// tree, with the same refusals (depth, trailing bytes, a byte-order mark,
// repeated keys outside "stamina").
Result<OJson> parse_snapshot_text(std::string_view text);

// The snapshot of an already parsed document.
Result<Snapshot> snapshot_from_json(const OJson& document);

// Cuts a received snapshot's addressed lists to their receive limits.
void limit_received_items(Snapshot& snapshot);

}  // namespace velmora
