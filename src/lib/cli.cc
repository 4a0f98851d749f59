#include "lib/cli.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "codex/codex_hooks.h"
#include "config/claude_dirs.h"
#include "config/config_file.h"
#include "config/data_dir.h"
#include "hooks/claude_hooks.h"
#include "hooks/hook_context.h"
#include "hooks/local_http.h"
#include "lib/agent_modes.h"
#include "lib/single_instance.h"
#include "platform/self_exe.h"
#include "team/invite.h"
#include "team/relay_address.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/line_log.h"
#include "util/utf8.h"

namespace velmora {
namespace {

struct ModeResult {
  std::string text;
  int code = 0;
  std::string log_text;  // what cli.log records, when it differs from `text`
};

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

std::string arg(const std::vector<std::string>& args, std::size_t i) {
  return i < args.size() ? args[i] : std::string();
}

void append_cli_log(const std::string& data_dir, const std::string& flag, const std::string& text) {
  (void)ensure_dir(data_dir, 0700);  // the log is best effort, as its append below
  LineLog(join_path(data_dir, "cli.log"))
      .write_text(local_time_text(now_ms(), "%Y-%m-%d %H:%M:%S") + " " + flag + " → " + text);
}

ModeResult hook_status_mode(const Settings& s) {
  const HookStatus st = claude_hook_status(s.port, std::nullopt);
  return {"installed=" + std::string(st.installed ? "true" : "false") + " settings=" + st.settings_path,
          st.installed ? 0 : 2, {}};
}

ModeResult install_hooks_mode(const std::string& data_dir, Settings& s) {
  auto r = install_hooks_cli(s.port, s.token);
  if (!r.ok()) return {"install failed: " + r.error(), 1, {}};
  s.hooks_wanted = true;
  (void)save_config(data_dir, s);  // the hooks are in place; a mode never fails over the wish
  std::string text = "installed port=" + std::to_string(s.port) + " backup=" + r->backup.value_or("-");
  if (r->permission_left_out) text += " (PermissionRequest left out: executable path unknown)";
  return {text, 0, {}};
}

ModeResult remove_hooks_mode(const Settings& s) {
  std::vector<std::string> errors;
  int count = 0;
  if (const auto codex = codex_home()) {
    auto r = remove_codex_hooks(*codex);
    if (!r.ok()) errors.push_back("codex: " + r.error());
  }
  for (const ClaudeDir& d : collect_claude_dirs(s.extra_claude_dirs, s.hidden_claude_dirs)) {
    auto r = remove_claude_hooks(d.dir, true);
    if (!r.ok()) {
      errors.push_back(d.label + ": " + r.error());
    } else if (r->has_value()) {
      ++count;
    }
  }
  if (!errors.empty()) return {"remove failed: " + join(errors, " / "), 1, {}};
  return {"removed from " + std::to_string(count) + " account(s)", 0, {}};
}

ModeResult install_statusline_mode(const std::string& data_dir, Settings& s) {
  const auto exe = hook_executable_path();
  if (!exe.ok()) return {"exe path: " + exe.error(), 1, {}};
  std::vector<std::string> done, errors;
  for (const ClaudeDir& d : collect_claude_dirs(s.extra_claude_dirs, s.hidden_claude_dirs)) {
    auto r = install_statusline_entry(d.dir, *exe);
    if (!r.ok()) {
      errors.push_back(d.label + ": " + r.error());
      continue;
    }
    done.push_back(d.label + "=" + statusline_owner_name(claude_hooks_state(d).statusline));
  }
  s.statusline_wanted = true;
  (void)save_config(data_dir, s);  // as for the hooks: the entries are in place
  if (errors.empty()) return {"statusline " + join(done, " "), 0, {}};
  return {"statusline " + join(done, " ") + " failed: " + join(errors, " / "), 1, {}};
}

// Reads the invite code from standard input (the "-" argument), so the room
// secret never stands in the process list or the shell history.
std::string read_code_from_stdin() {
  std::string text;
  char buf[4096];
  while (text.size() < 65536) {
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

ModeResult team_mode(const std::string& data_dir, Settings& s, bool create,
                     const std::vector<std::string>& args) {
  std::string code, relay, name;
  if (create) {
    code = new_invite_code();
    relay = arg(args, 2);
    name = arg(args, 3);
  } else {
    // The code is read out of what was given, as the app's team_join does:
    // an invitation pasted whole into standard input keeps only its code.
    std::string given = arg(args, 2);
    if (given == "-") given = read_code_from_stdin();
    auto found = find_invite_code(given);
    if (!found.ok()) return {"team failed: " + found.error(), 1, {}};
    code = std::move(found).value();
    relay = arg(args, 3);
    name = arg(args, 4);
  }
  // No relay given: the default relay.
  if (is_blank(relay)) relay = kDefaultRelayAddress;
  const auto address = validate_relay_url(relay);
  if (!address.ok()) return {"team failed: " + address.error(), 1, {}};
  s.team = new_team_config(*address, code, name);
  (void)save_config(data_dir, s);  // save_config reports nothing to its callers
  return {"team ok code=" + code, 0, "team ok code=***"};
}

bool is_group_b(const std::string& flag) {
  return flag == "--hook-status" || flag == "--install-hooks" || flag == "--remove-hooks" ||
         flag == "--install-statusline" || flag == "--team-create" || flag == "--team-join";
}

int run_group_b(const std::vector<std::string>& args) {
  const std::string& flag = args[1];
  const std::string data_dir = resolve_data_dir();
  Settings s = load_config(data_dir);
  if (const auto exe = hook_executable_path(); exe.ok()) set_hook_command_context(*exe, s.sign_key);

  if (flag != "--hook-status" && app_running(s.port)) {
    // One more line of the log, as every mode's: the log keeps what came before.
    append_cli_log(data_dir, flag, kAppRunningMessage);
    std::fprintf(stderr, "%s\n", kAppRunningMessage);
    return 3;
  }

  ModeResult r;
  if (flag == "--hook-status") {
    r = hook_status_mode(s);
  } else if (flag == "--install-hooks") {
    r = install_hooks_mode(data_dir, s);
  } else if (flag == "--remove-hooks") {
    r = remove_hooks_mode(s);
  } else if (flag == "--install-statusline") {
    r = install_statusline_mode(data_dir, s);
  } else {
    r = team_mode(data_dir, s, flag == "--team-create", args);
  }
  std::printf("%s\n", r.text.c_str());
  std::fflush(stdout);
  append_cli_log(data_dir, flag, r.log_text.empty() ? r.text : r.log_text);
  return r.code;
}

}  // namespace

bool app_running_probe(uint16_t port) {
  const auto reply = local_get(port, "/health", 800);
  return reply.ok() && reply->status >= 200 && reply->status < 300 &&
         reply->body.find("velmora ok") != std::string::npos;
}

bool app_running(uint16_t port) {
  // The health answer alone could come from another account's app on the
  // same port, which holds no copy of this user's settings; this user's app
  // also holds the single-instance lock. The cheap network probe goes first,
  // so a machine without any app never touches the lock.
  return app_running_probe(port) && SingleInstance::held(SingleInstance::default_dir());
}

std::optional<int> run_cli(const std::vector<std::string>& args) {
  if (const auto code = run_agent_mode(args)) return code;
  if (args.size() >= 2 && is_group_b(args[1])) return run_group_b(args);
  return std::nullopt;
}

}  // namespace velmora
