#include "team/team_view.h"

#include "team/member_keys.h"
#include "team/record_write.h"
#include "util/utf8.h"

namespace velmora {
namespace {

// The snapshot without "msgs" and "feeds": itself when it has none.
std::shared_ptr<Snapshot> light_form(const std::shared_ptr<Snapshot>& full) {
  if (full->msgs.empty() && full->feeds.empty()) return full;
  auto light = std::make_shared<Snapshot>(*full);
  light->msgs.clear();
  light->feeds.clear();
  return light;
}

}  // namespace

SharedSnapshot SharedSnapshot::with_light(Snapshot s) {
  SharedSnapshot out(std::move(s));
  out.light_ = light_form(out.full_);
  return out;
}

void SharedSnapshot::drop_bulk() {
  if (!full_) return;
  if (!light_) light_ = light_form(full_);
  full_ = light_;
}

Snapshot& SharedSnapshot::edit() {
  if (!full_) full_ = std::make_shared<Snapshot>();
  if (full_.use_count() > 1) full_ = std::make_shared<Snapshot>(*full_);
  light_.reset();
  return *full_;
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

std::string write_team_view(const TeamView& view, bool with_code) {
  std::string out;
  out.reserve(256);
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

uint32_t count_other_pc_asks(const std::vector<TeamMember>& members) {
  uint32_t sum = 0;
  for (const TeamMember& m : members) {
    if (m.me || !m.online || !m.can_approve || !m.snapshot) continue;
    sum += static_cast<uint32_t>(m.snapshot->asks.size());
  }
  return sum;
}

}  // namespace velmora
