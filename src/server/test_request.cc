#include "server/test_request.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <tuple>
#include <vector>

#include "core/claude_dir_cache.h"
#include "core/shared_settings.h"
#include "hooks/claude_hooks.h"
#include "hooks/hook_context.h"
#include "hooks/local_http.h"
#include "platform/self_exe.h"
#include "proc/run.h"
#include "util/fs.h"
#include "util/placeholders.h"
#include "util/utf8.h"

namespace velmora {
namespace {

constexpr int64_t kHttpTestLimitMs = 86'345'000;
constexpr int64_t kClientSlackMs = 60'000;

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The first white-space delimited word after the first `marker` in `text`.
std::optional<std::string> word_after(std::string_view text, std::string_view marker) {
  const auto at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t i = at + marker.size();
  while (i < text.size() && is_space(text[i])) ++i;
  std::size_t j = i;
  while (j < text.size() && !is_space(text[j])) ++j;
  if (i == j) return std::nullopt;
  return std::string(text.substr(i, j - i));
}

// The last "/"-separated segment of a hook URL: the route's token.
std::string_view route_token_of(std::string_view url) { return url.substr(url.rfind('/') + 1); }

bool is_own_entry(const OJson& entry) {
  if (!entry.is_object()) return false;
  for (const char* key : {"url", "command"}) {
    auto it = entry.find(key);
    if (it != entry.end() && it->is_string() &&
        it->get<std::string>().find(kHookRoutePrefix) != std::string::npos) {
      return true;
    }
  }
  return false;
}

template <typename Fn>
std::optional<std::string> first_of_permission_hooks(const OJson& doc, Fn fn) {
  if (!doc.is_object()) return std::nullopt;
  auto hooks = doc.find("hooks");
  if (hooks == doc.end() || !hooks->is_object()) return std::nullopt;
  auto groups = hooks->find("PermissionRequest");
  if (groups == hooks->end() || !groups->is_array()) return std::nullopt;
  for (const auto& group : *groups) {
    if (!group.is_object()) continue;
    auto entries = group.find("hooks");
    if (entries == group.end() || !entries->is_array()) continue;
    for (const auto& entry : *entries) {
      if (auto v = fn(entry)) return v;
    }
  }
  return std::nullopt;
}

std::optional<std::string> behavior_of(const std::string& text) {
  OJson doc = OJson::parse(text, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  const OJson::json_pointer ptr("/hookSpecificOutput/decision/behavior");
  if (!doc.contains(ptr) || !doc[ptr].is_string()) return std::nullopt;
  return doc[ptr].get<std::string>();
}

// Runs `exe` with `args`, hands it `input` on standard input and returns its
// standard output; standard error is discarded. The hook client gives up by
// itself after a day; the limit only makes sure it never outlives that.
Result<std::string> run_hook_client(const std::string& exe, const std::vector<std::string>& args,
                                    const std::string& input) {
  SpawnSpec spec;
  spec.argv.push_back(exe);
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.out = Stdio::pipe();
  RunResult o = run_to_end(std::move(spec), input, std::chrono::milliseconds(kHttpTestLimitMs + kClientSlackMs));
  if (o.end == RunResult::End::kStartFailed || o.end == RunResult::End::kWaitFailed) {
    return Result<std::string>::Err(o.error);
  }
  return Result<std::string>::Ok(std::move(o.out));
}

void remove_test_sessions(Core& core, AppHandle& app) {
  {
    std::lock_guard<std::mutex> lock(core.sessions_mu);
    auto& list = core.sessions.list;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const Adventurer& a) { return a.id == kTestSessionId; }),
               list.end());
  }
  broadcast_state(core, app);
}

}  // namespace

std::optional<std::string> hook_sig_of(std::string_view command) {
  return word_after(command, "--hook-sig ");
}

std::optional<std::string> hook_url_of(const OJson& entry) {
  if (!is_own_entry(entry)) return std::nullopt;
  auto url = entry.find("url");
  if (url != entry.end() && url->is_string()) return url->get<std::string>();
  auto cmd = entry.find("command");
  if (cmd != entry.end() && cmd->is_string()) return word_after(cmd->get<std::string>(), "--hook-url ");
  return std::nullopt;
}

std::optional<std::string> hook_command_of(const OJson& entry) {
  if (!is_own_entry(entry)) return std::nullopt;
  auto cmd = entry.find("command");
  if (cmd != entry.end() && cmd->is_string()) return cmd->get<std::string>();
  return std::nullopt;
}

std::vector<std::string> connection_test_client_args(std::string_view command, const std::string& url,
                                                     std::string_view token, std::string_view sign_key) {
  // An older command may carry the key or the token itself; the client we run
  // reads the current ones from config.json instead, so neither stands on its
  // command line. A stale value is no secret and goes as written, so the test
  // still shows that it no longer fits.
  std::string key = hook_sig_of(command).value_or("");
  if (!key.empty() && key == sign_key) key = kSignKeyFromConfig;
  const std::string client_url =
      !token.empty() && route_token_of(url) == token ? command_hook_url(url) : url;
  return {"--hook-sig", key, "--hook-url", client_url};
}

std::string connection_test_input(const std::string& data_dir) {
  OJson tool_input = OJson::object();
  tool_input["command"] = "echo 벨모라 연결 시험";
  tool_input["description"] = "연결 시험이에요 — 어느 쪽을 눌러도 아무것도 실행하지 않아요";
  OJson in = OJson::object();
  in["hook_event_name"] = "PermissionRequest";
  in["session_id"] = kTestSessionId;
  in["cwd"] = join_path(data_dir, "연결 시험");
  in["tool_name"] = "Bash";
  in["tool_input"] = std::move(tool_input);
  in["permission_suggestions"] = OJson::array();
  in["sorvane_test"] = true;
  return dump_compact(in);
}

Result<std::string> test_request(Core& core, AppHandle& app) {
  using R = Result<std::string>;
  const std::vector<ClaudeDir> dirs = claude_dirs(core);
  if (dirs.empty()) return R::Err(kNoClaudeFolderMessage);
  const std::string settings_path = join_path(dirs.front().dir, "settings.json");

  Result<OJson> doc = read_settings_json(settings_path);
  if (!doc.ok()) return R::Err(kNotConnectedMessage);
  std::optional<std::string> url = first_of_permission_hooks(*doc, hook_url_of);
  if (!url) return R::Err(kNotConnectedMessage);
  Result<OJson> again = read_settings_json(settings_path);
  std::optional<std::string> command =
      again.ok() ? first_of_permission_hooks(*again, hook_command_of) : std::nullopt;

  // Whatever settings.json holds, the test only ever talks to our own hook
  // route on our own port: a file edited by someone else must not make the
  // app post (or run its hook client against) an address of their choosing.
  const auto [port, token, sign_key] = read_settings(core, [](const Settings& s) {
    return std::tuple<uint16_t, std::string, std::string>(s.port, s.token, s.sign_key);
  });
  const std::string allowed = "http://127.0.0.1:" + std::to_string(port) + kHookRoutePrefix;
  if (url->compare(0, allowed.size(), allowed) != 0) return R::Err(kMismatchMessage);

  const std::string input = connection_test_input(core.data_dir);
  R result = R::Ok("none");
  if (command) {
    Result<std::string> exe = hook_executable_path();  // what the agents run
    if (!exe.ok()) return R::Err(exe.error());
    Result<std::string> out =
        run_hook_client(*exe, connection_test_client_args(*command, *url, token, sign_key), input);
    if (!out.ok()) {
      result = R::Err(out.error());
    } else {
      const std::string text = utf8_lossy(*out);
      if (auto b = behavior_of(text)) {
        result = R::Ok(*b);
      } else {
        result = R::Ok(is_blank(text) ? "unsigned" : "none");
      }
    }
  } else {
    // The app posts this itself, so the tokenless form just gets the token.
    const std::string post_url = route_token_of(*url) == kTokenFromConfig
                                     ? url->substr(0, url->rfind('/') + 1) + token
                                     : *url;
    const std::optional<LoopbackUrl> target = parse_loopback_url(post_url);
    Result<HttpResponse> res =
        target ? local_post(target->port, target->path, {{"content-type", "application/json"}}, input,
                            kHttpTestLimitMs)
               : Result<HttpResponse>::Err("invalid URL");
    if (!res.ok()) {
      result = R::Err(fill_placeholders(kUnreachableMessage, {res.error()}));
    } else if (res->status == 403) {
      result = R::Err(kMismatchMessage);
    } else if (res->status < 200 || res->status >= 300) {
      result = R::Err(fill_placeholders(kUnreachableMessage, {"HTTP " + std::to_string(res->status)}));
    } else {
      result = R::Ok(behavior_of(utf8_lossy(res->body)).value_or("none"));
    }
  }
  remove_test_sessions(core, app);
  return result;
}

}  // namespace velmora
