// The six lists of items a team snapshot addresses to other members: asks
// offered to approvers, decisions, sealed messages, receipts, watch requests
// and sealed feeds. Each record's members are written in the order of its
// fields, compact and in the exact forms of util/json_text (the bytes are
// signed); each list is read strictly from a parsed snapshot (required keys,
// types and ranges; unknown keys skipped) and cut to the receive limits
// before anything uses it. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velmora {

// A held request of the publishing PC, offered to the members whose public
// keys stand in its snapshot's "approvers".
struct RemoteAsk {
  std::string rid;      // the request's remote id, 32 lower-case hex digits
  std::string session;  // the asking session's display label
  std::string tool;
  std::string summary;
  std::vector<std::string> risks;
  uint64_t since = 0;              // when the request was held, ms since the epoch
  std::optional<std::string> key;  // the asking session's key; left out when absent
  bool operator==(const RemoteAsk&) const = default;
};

// An approver's answer to another member's ask.
struct RemoteDecision {
  std::string to;   // member id of the PC that published the ask
  std::string rid;  // the ask's rid
  std::string d;    // "allow" or "deny"; a receiver ignores any other value
  uint64_t at = 0;
  bool operator==(const RemoteDecision&) const = default;
};

// A sealed message into a session of another member.
struct RemoteMsg {
  std::string to;
  std::string rid;      // new for each message
  std::string session;  // session key on the receiving PC
  uint64_t at = 0;
  std::string iv;    // nonce of the sealed message, standard Base64
  std::string blob;  // the sealed message, standard Base64
  bool operator==(const RemoteMsg&) const = default;
};

// The receipt of a decision or a message.
struct RemoteAck {
  std::string to;   // member id of the PC that sent the decision or message
  std::string rid;  // the decision's (the ask's) or the message's rid
  bool ok = false;
  std::optional<std::string> err;  // only when not ok: the receiver's reason
  uint64_t at = 0;
  bool operator==(const RemoteAck&) const = default;
};

// A request that another member stream one of its sessions to this PC.
struct RemoteWatch {
  std::string to;
  std::string session;
  bool operator==(const RemoteWatch&) const = default;
};

// A sealed stream of a watched session's lines, for the watcher.
struct RemoteFeed {
  std::string to;
  std::string session;
  uint64_t at = 0;  // when this content was sealed; the feed's version
  std::string iv;
  std::string blob;
  bool operator==(const RemoteFeed&) const = default;
};

// Receive limits: items kept per list, in the order received, and text cuts
// in Unicode scalar values.
inline constexpr std::size_t kMaxReceivedAsks = 12;
inline constexpr std::size_t kMaxReceivedDecisions = 40;
inline constexpr std::size_t kMaxReceivedMsgs = 12;
inline constexpr std::size_t kMaxReceivedAcks = 60;
inline constexpr std::size_t kMaxReceivedWatches = 3;
inline constexpr std::size_t kMaxReceivedFeeds = 12;
inline constexpr std::size_t kMaxAskSessionChars = 80;
inline constexpr std::size_t kMaxAskToolChars = 40;
inline constexpr std::size_t kMaxAskSummaryChars = 300;
inline constexpr std::size_t kMaxAskRisks = 6;
inline constexpr std::size_t kMaxRiskChars = 40;
inline constexpr std::size_t kMaxAckErrChars = 200;

// Each reads the value of its key in a snapshot as a list of its record: an
// array of objects; strings must be strings, times integers from 0 to
// 2^64 - 1, "ok" a boolean, "risks" an array of strings, "key" and "err" a
// string or null (null: absent); unknown keys are skipped. The error names the
// first fault ("missing field `rid`", "invalid type for `at`", ...).
Result<std::vector<RemoteAsk>> read_remote_ask(const OJson& value);
Result<std::vector<RemoteDecision>> read_remote_decision(const OJson& value);
Result<std::vector<RemoteMsg>> read_remote_msg(const OJson& value);
Result<std::vector<RemoteAck>> read_remote_ack(const OJson& value);
Result<std::vector<RemoteWatch>> read_remote_watch(const OJson& value);
Result<std::vector<RemoteFeed>> read_remote_feed(const OJson& value);

// Each appends its key and the array of its items as one member of the
// object being written ("," first unless `out` ends with "{"). Callers write
// a list only when it is not empty.
void write_remote_asks(std::string& out, const std::vector<RemoteAsk>& items);
void write_remote_decisions(std::string& out, const std::vector<RemoteDecision>& items);
void write_remote_msgs(std::string& out, const std::vector<RemoteMsg>& items);
void write_remote_acks(std::string& out, const std::vector<RemoteAck>& items);
void write_remote_watch(std::string& out, const std::vector<RemoteWatch>& items);
void write_remote_feeds(std::string& out, const std::vector<RemoteFeed>& items);

// Cut a received list to its limits: the first items, and the named texts.
void limit_received(std::vector<RemoteAsk>& asks);
void limit_received(std::vector<RemoteDecision>& decisions);
void limit_received(std::vector<RemoteMsg>& msgs);
void limit_received(std::vector<RemoteAck>& acks);
void limit_received(std::vector<RemoteWatch>& watches);
void limit_received(std::vector<RemoteFeed>& feeds);

}  // namespace velmora
