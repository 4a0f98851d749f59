// The settings record kept in config.json: its fields in key order, the
// strict reader and the exact two-space writer. The running app holds one copy
// in Core behind the settings lock; the command-line modes and hook clients
// read the file directly. Loading and saving the file is config_file.h.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace velmora {

// The "team" object: this PC's membership in a team room on the relay.
struct TeamCfg {
  std::string relay;
  std::string code;  // secret: the room's invite code
  std::string display_name;
  bool share_folders = false;
  std::string member_id;
  std::string sign_seed;  // secret: Base64 seed of the Ed25519 key
  std::map<std::string, std::string> pins;  // member id -> public key
  std::vector<std::string> approvers;
  std::vector<std::string> talkers;
  bool operator==(const TeamCfg&) const = default;
};

// The "phone" object: the pairing with a phone.
struct PhoneCfg {
  std::string code;  // secret
  std::string relay;
  std::string vapid;  // secret: web-push private key
  bool approve = false;
  std::string push;
  std::string member;
  uint64_t created = 0;
  // Member ids of the phones the user let decide; a phone seen first waits
  // outside this list until the user accepts it in the app.
  std::vector<std::string> accepted;
  bool operator==(const PhoneCfg&) const = default;
};

// Every switch, preference and identity that survives a restart. Field order
// is the file's key order.
struct Settings {
  uint16_t port = 47821;
  std::string token;  // secret
  uint64_t wait_secs = 0;
  bool wait_v2 = true;
  bool notify = true;
  bool notify_done = false;
  bool always_on_top = false;
  bool mini = false;
  double budget_krw = 0.0;
  std::string budget_alerted;
  bool hooks_wanted = false;
  bool statusline_wanted = false;
  std::vector<std::string> extra_claude_dirs;
  std::vector<std::string> hidden_claude_dirs;
  std::string machine_name;
  std::string theme_id = "fantasy-rozid";
  bool poster_auto = true;
  bool theme_chosen = false;
  std::string member_id;
  std::optional<TeamCfg> team;
  std::optional<PhoneCfg> phone;
  uint32_t sleep_idle_min = 0;
  bool guide_seen = false;
  uint64_t quiet_until = 0;
  std::vector<uint16_t> quiet_hours;
  bool codex_wanted = false;
  std::string sign_key;  // secret
  std::string account_token;  // secret
  std::optional<std::array<int32_t, 4>> win;
  bool tray_hint_shown = false;
  double ui_scale = 1.0;
  std::string motion = "auto";
  std::string look = "game";
  bool auto_update = true;
  bool operator==(const Settings&) const = default;
};

// The default record with fresh token, signKey and memberId and the machine
// name looked up again. Never fails.
Settings default_settings();

// This computer's name, never empty: COMPUTERNAME, else HOSTNAME, else the
// pretty host name of /etc/machine-info, else the kernel's host name, else "이 PC".
std::string default_machine_name();

// 12 secure random bytes as 24 lower-case hexadecimal characters.
std::string random_member_id();

// Reads settings JSON strictly: known keys typed exactly, repeated known keys
// refused, unknown keys skipped, the array form accepted, nothing but white
// space after the record. The error names line and column; no caller shows it.
Result<Settings> parse_settings(std::string_view text);

// parse_settings plus whether any identity (token, signKey, memberId) was
// absent and drawn afresh, so the loader can make it permanent at once.
struct ParsedSettings {
  Settings settings;
  bool drew_identity = false;
};
Result<ParsedSettings> parse_settings_detailed(std::string_view text);

// The exact file text: all 34 keys in order, two-space layout, no final newline.
std::string settings_to_json(const Settings& s);

}  // namespace velmora
