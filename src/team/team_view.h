// What the UI sees of the team: the TeamView (this PC's team settings, the
// members of the room as the last round of the team loop judged them, the
// state of that round) and its JSON text, the payload of "rozid://team" and
// the answer of every team command. The base view comes from the settings
// alone; the team loop fills in members, "lastOk" and "error". Pure, any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/settings.h"
#include "team/snapshot.h"

namespace velmora {

// A member's snapshot as the round, the stored view and the memory of what
// was read all hold it: one read-only snapshot behind a shared pointer, so
// copying a member list copies pointers. A snapshot as read keeps its bulk
// ("msgs" and "feeds", which only the round needs) beside it, so dropping
// the bulk for the view to keep copies nothing: read those two lists
// through msgs() and feeds().
class SharedSnapshot {
 public:
  SharedSnapshot() = default;
  SharedSnapshot(std::nullopt_t) {}  // NOLINT: reads like the optional it replaces
  SharedSnapshot(Snapshot s) : full_(std::make_shared<Snapshot>(std::move(s))) {}  // NOLINT
  // Made once, when a snapshot is read: its bulk moves beside it.
  static SharedSnapshot split_bulk(Snapshot s);

  bool has_value() const { return full_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  // The snapshot; "msgs" and "feeds" are in it only when it was built by
  // hand, so read them through msgs() and feeds().
  const Snapshot& operator*() const { return *full_; }
  const Snapshot* operator->() const { return full_.get(); }
  const std::vector<RemoteMsg>& msgs() const { return bulk_ ? bulk_->msgs : full_->msgs; }
  const std::vector<RemoteFeed>& feeds() const { return bulk_ ? bulk_->feeds : full_->feeds; }
  void reset() { *this = SharedSnapshot(); }
  // From here on the snapshot without "msgs" and "feeds".
  void drop_bulk();
  // A writable snapshot for this holder alone (copied when shared, its bulk
  // back in it), for building members by hand; a new empty one for emplace().
  Snapshot& edit();
  Snapshot& emplace() {
    *this = SharedSnapshot(Snapshot{});
    return edit();
  }

  bool operator==(const SharedSnapshot& o) const;

 private:
  struct Bulk {
    std::vector<RemoteMsg> msgs;
    std::vector<RemoteFeed> feeds;
  };
  // Never written through once shared; edit() copies first.
  std::shared_ptr<Snapshot> full_;
  std::shared_ptr<const Bulk> bulk_;  // only beside a snapshot as read
};

// One entry of the room as this PC knows it in one round.
struct TeamMember {
  std::string member;      // the relay entry's member id
  std::string trust;       // "ok", "unsigned", "forged", "changed", "stale"; "" when unreadable
  SharedSnapshot snapshot;  // after the receive limits; none when unreadable
  bool me = false;
  bool online = false;
  bool unreadable = false;
  bool can_approve = false;  // this PC may answer the member's requests
  bool can_talk = false;     // this PC may send messages into the member's sessions
  bool operator==(const TeamMember&) const = default;
};

struct TeamView {
  bool enabled = false;
  std::string relay;
  std::string code;  // the invite code as stored; left out of the UI's text (see write_team_view)
  std::string display_name;
  bool share_folders = false;
  std::vector<TeamMember> members;
  uint64_t last_ok = 0;
  std::optional<std::string> error;
  std::string my_pk;
  std::vector<std::string> approvers;
  std::vector<std::string> talkers;
  bool operator==(const TeamView&) const = default;
};

// The view from the settings alone: disabled without a team; with one, its
// settings, the display name (the machine name when the team's is blank) and
// this PC's public key, no members, "lastOk" 0 and no error.
TeamView build_own_member(const Settings& settings);

// This PC's member id in the team: the team's own, else the settings' one.
std::string own_member_id(const Settings& settings);

// The view as compact JSON, keys in the order of its fields; each member as
// its snapshot's keys but "member" (when it has one), then "member", "me",
// "online", "unreadable", "trust", "canApprove", "canTalk". The invite code
// is a secret of the room and is written as "" unless `with_code`: the UI
// gets it from the command that shows it, not from every view.
// `size_hint`: the size of an earlier text of the same room, so a large view
// is written into its buffer without growing it piece by piece.
std::string write_team_view(const TeamView& view, bool with_code = false, std::size_t size_hint = 0);

// The requests of other online members that let this PC approve them: the
// asks in their snapshots.
uint32_t count_other_pc_asks(const std::vector<TeamMember>& members);

}  // namespace velmora
