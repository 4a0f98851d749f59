// The two hook-client modes an agent runs for each hook event: they hand the
// event to the running app's local server and print its answer only when the
// answer carries a valid signature. Called by run_cli (`--hook`, `--hook-sig`);
// every failure ends silently, so a stopped app never blocks an agent.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "config/settings.h"
#include "hooks/local_http.h"
#include "util/result.h"

namespace velmora {

// The agent text reduced to ASCII letters, digits, "-", "_" and "@", cut to
// its first 40 characters; may be empty.
std::string hook_agent_label(std::string_view agent);

// The limit on the whole exchange of `--hook` for a waitSecs setting, in ms:
// a day for 0, else the clamped wait plus 5 seconds, so the client outlasts
// the server's hold of a request.
int64_t hook_time_limit_ms(uint64_t wait_secs);

// The body to print for a reply to the request that carried `nonce`, or none
// when the reply failed, has an error status, a blank or non-text body, a
// short key or a signature that does not match (missing, upper-case, made
// with another key or for another request's nonce).
std::optional<std::string> verified_answer(const Result<HttpResponse>& reply, std::string_view key,
                                           std::string_view nonce);

// True when the last segment of a hook route path is kTokenFromConfig.
bool names_token_from_config(std::string_view path);

// config.json of the data folder read with parse_settings; none when the file
// cannot be read or parsed. Never creates, repairs or writes anything.
std::optional<Settings> read_settings_file(const std::string& data_dir);

// `--hook`: reads the event from `in`, posts it with the port, token and wait
// of config.json in `data_dir`, and writes a verified answer to `out`.
void hook_client(const std::string& data_dir, std::string_view agent, std::FILE* in,
                 std::FILE* out);

// `--hook-sig`: reads the event from `in`, posts it to `url` (only
// "http://127.0.0.1:..." is contacted) and writes an answer verified with
// `key` to `out`. The key kSignKeyFromConfig means signKey of config.json in
// the data folder, and a url whose last segment is kTokenFromConfig gets the
// token of that file there, so neither secret needs a command line.
void hook_sig_client(std::string_view key, std::string_view url, std::FILE* in, std::FILE* out);

// The `--hook [agent]` mode on the process's stdin and stdout; returns 0.
int run_hook_mode(std::string_view agent);

// The `--hook-sig key --hook-url url` mode on stdin and stdout; returns 0.
int run_hook_sig_mode(std::string_view key, std::string_view url);

}  // namespace velmora
