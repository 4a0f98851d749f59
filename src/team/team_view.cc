/*
 * Holds the copy-on-write side of the shared member snapshots, builds the team view the settings
 * alone can give, and writes a view as JSON. A snapshot's two bulk lists sit either inside full_
 * or in bulk_, never in both, and the methods here keep it so. Since full_ may be shared with
 * other holders, a change goes to a fresh copy unless this holder is the only one. The writer
 * joins each member's snapshot keys with this PC's own findings about that member.
 */
#include "team/team_view.h"

#include <algorithm>

#include "team/member_keys.h"
#include "team/record_write.h"
#include "util/utf8.h"

namespace velmora {
// When both lists are empty no Bulk is made, so a set bulk_ means that at least one list has
// entries.
SharedSnapshot SharedSnapshot::split_bulk(Snapshot s) {
  SharedSnapshot out;
  if (!s.msgs.empty() || !s.feeds.empty()) {
    auto bulk = std::make_shared<Bulk>();
    bulk->msgs = std::move(s.msgs);
    bulk->feeds = std::move(s.feeds);
    // Cleared after the move so that full_ surely keeps no entries beside the bulk; drop_bulk()
    // then returns without copying.
    s.msgs.clear();
    s.feeds.clear();
    out.bulk_ = std::move(bulk);
  }
  out.full_ = std::make_shared<Snapshot>(std::move(s));
  return out;
}

void SharedSnapshot::drop_bulk() {
  if (!full_) return;
  bulk_.reset();
  if (full_->msgs.empty() && full_->feeds.empty()) return;
  // Built by hand with its bulk inside: the one case that copies.
  auto light = std::make_shared<Snapshot>(*full_);
  // The lists are cleared in the copy, since other holders of the old full_ may still read theirs.
  light->msgs.clear();
  light->feeds.clear();
  full_ = std::move(light);
}

Snapshot& SharedSnapshot::edit() {
  if (!full_) full_ = std::make_shared<Snapshot>();
  // A bulk beside the snapshot forces a copy even for a sole holder, because its lists are about
  // to be written into full_. The bulk is copied too, not moved: it is const and may be shared.
  if (full_.use_count() > 1 || bulk_) full_ = std::make_shared<Snapshot>(*full_);
  if (bulk_) {
    full_->msgs = bulk_->msgs;
    full_->feeds = bulk_->feeds;
    bulk_.reset();
  }
  return *full_;
}

bool SharedSnapshot::operator==(const SharedSnapshot& o) const {
  // Holders of the same pointers are equal without a look at the contents; two empty ones also end
  // here.
  if (full_ == o.full_ && bulk_ == o.bulk_) return true;
  if (!full_ || !o.full_) return false;
  // Must follow the null check, as msgs() and feeds() read full_ when there is no bulk.
  if (msgs() != o.msgs() || feeds() != o.feeds()) return false;
  if (bulk_ == nullptr && o.bulk_ == nullptr) return *full_ == *o.full_;
  // One holds its bulk beside it: the rest compared without the lists.
  Snapshot a = *full_;
  Snapshot b = *o.full_;
  a.msgs.clear();
  a.feeds.clear();
  b.msgs.clear();
  b.feeds.clear();
  return a == b;
}

std::string own_member_id(const Settings& settings) {
  if (settings.team && !settings.team->member_id.empty()) return settings.team->member_id;
  return settings.member_id;
}

TeamView build_own_member(const Settings& settings) {
  TeamView view;
  if (!settings.team) return view;
  const TeamCfg& team = *settings.team;
  view.enabled = true;
  view.relay = team.relay;
  view.code = team.code;
  view.display_name = is_blank(team.display_name) ? settings.machine_name : team.display_name;
  view.share_folders = team.share_folders;
  view.my_pk = own_public_key_text(team.sign_seed);
  view.approvers = team.approvers;
  view.talkers = team.talkers;
  return view;
}

std::string write_team_view(const TeamView& view, bool with_code, std::size_t size_hint) {
  std::string out;
  // An eighth of headroom over the hint: 8000 reserves 9000 bytes, while a hint of 0 falls back to
  // 256.
  out.reserve(std::max<std::size_t>(256, size_hint + size_hint / 8));
  {
    team_write::MemberWriter w(out);
    w.flag("enabled", view.enabled)
        .text("relay", view.relay)
        .text("code", with_code ? view.code : std::string())
        .text("displayName", view.display_name)
        .flag("shareFolders", view.share_folders);
    std::string& members = w.name("members");
    members.push_back('[');
    for (std::size_t i = 0; i < view.members.size(); ++i) {
      const TeamMember& m = view.members[i];
      if (i > 0) members.push_back(',');
      members.push_back('{');
      if (m.snapshot) append_snapshot_members(members, *m.snapshot, /*with_member=*/false);
      team_write::MemberWriter tail(members, /*braces=*/false);
      // The tail writer begins its own run of keys, so the comma after the snapshot's keys is
      // added by hand.
      if (m.snapshot) members.push_back(',');
      tail.text("member", m.member)
          .flag("me", m.me)
          .flag("online", m.online)
          .flag("unreadable", m.unreadable)
          .text("trust", m.trust)
          .flag("canApprove", m.can_approve)
          .flag("canTalk", m.can_talk);
      members.push_back('}');
    }
    members.push_back(']');
    w.number("lastOk", view.last_ok);
    if (view.error) {
      w.text("error", *view.error);
    } else {
      w.name("error") += "null";
    }
    w.text("myPk", view.my_pk).texts("approvers", view.approvers).texts("talkers", view.talkers);
  }
  return out;
}

// Skips this PC's own entry and members without a snapshot; an offline member's asks do not count
// even when its snapshot is still held.
uint32_t count_other_pc_asks(const std::vector<TeamMember>& members) {
  uint32_t sum = 0;
  for (const TeamMember& m : members) {
    if (m.me || !m.online || !m.can_approve || !m.snapshot) continue;
    sum += static_cast<uint32_t>(m.snapshot->asks.size());
  }
  return sum;
}

}  // namespace velmora
