/*
 * Relays one agent hook event from standard input to the app's server on this machine and prints
 * the reply only once its signature checks out. Both modes read the whole event first, then settle
 * port, path and key, post with a fresh nonce, and pass the reply through the same verification
 * with that nonce. One mode takes everything from config.json; the other takes a key and URL as
 * arguments and opens config.json only when either holds a placeholder. Every failure leaves the
 * output empty, and the exit code stays 0.
 */
#include "hooks/hook_client.h"

#include <algorithm>
#include <csignal>

#include "config/data_dir.h"
#include "hooks/hook_context.h"
#include "hooks/signature.h"
#include "util/fs.h"
#include "util/stream_text.h"
#include "util/utf8.h"

namespace velmora {
namespace {

constexpr std::size_t kMaxAgentLabel = 40;
constexpr std::size_t kMinKeyBytes = 16;
constexpr std::size_t kMinUrlBytes = 17;
constexpr int64_t kDayMs = 86'400'000;
constexpr uint64_t kMinWaitSecs = 5;
constexpr uint64_t kMaxWaitSecs = 86'340;
constexpr int64_t kClientSlackMs = 5'000;

HttpHeaders request_headers(const std::string& nonce) {
  return {{"content-type", "application/json"}, {kNonceHeader, nonce}};
}

// The path with its last segment, the route's token, replaced by `token`.
std::string with_token(std::string_view path, std::string_view token) {
  // Callers must pass a path containing a slash, which names_token_from_config has already
  // established. "/tessark/a/b" with token "t" becomes "/tessark/a/t".
  const auto slash = path.rfind('/');
  return std::string(path.substr(0, slash + 1)) + std::string(token);
}

void print_answer(const std::optional<std::string>& answer, std::FILE* out) {
  if (answer) write_stream(out, *answer);  // a closed stdout is one more silent failure
}

// Agents may close their end of stdout early; the write must then fail, not
// kill the process with SIGPIPE (a visible failure for the agent).
void ignore_sigpipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace

std::string hook_agent_label(std::string_view agent) {
  std::string label;
  for (const char c : agent) {
    // The limit counts kept characters, so dropped ones use up none of it. Slashes and spaces are
    // dropped, so the label stays a single path segment: "my agent/1" gives "myagent1".
    if (label.size() == kMaxAgentLabel) break;
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '@';
    if (keep) label += c;
  }
  return label;
}

int64_t hook_time_limit_ms(uint64_t wait_secs) {
  if (wait_secs == 0) return kDayMs;
  // A wait of 3 is raised to 5 and gives 10,000 ms; 100,000 is cut to 86,340 and gives 86,345,000
  // ms, still under the day used for 0. Clamping before the cast also keeps the multiplication
  // from overflowing.
  const uint64_t clamped = std::min(std::max(wait_secs, kMinWaitSecs), kMaxWaitSecs);
  return static_cast<int64_t>(clamped) * 1000 + kClientSlackMs;
}

std::optional<std::string> verified_answer(const Result<HttpResponse>& reply, std::string_view key,
                                           std::string_view nonce) {
  // The status may be read only after ok() holds, so the order of this test matters.
  if (!reply.ok() || reply->status >= 400) return std::nullopt;
  const std::string sig = reply->header(kSignatureHeader).value_or("");
  const std::string& body = reply->body;
  if (!is_valid_utf8(body) || is_blank(body)) return std::nullopt;
  // hook_client posts without checking the key's length, so this is where a short signKey from
  // config.json stops the answer.
  if (key.size() < kMinKeyBytes) return std::nullopt;
  if (!answer_signature_matches(key, nonce, body, sig)) return std::nullopt;
  return body;
}

bool names_token_from_config(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash != std::string_view::npos && path.substr(slash + 1) == kTokenFromConfig;
}

std::optional<Settings> read_settings_file(const std::string& data_dir) {
  const ReadOutcome file = read_file(join_path(data_dir, "config.json"));
  if (file.kind != ReadOutcome::kOk) return std::nullopt;
  Result<Settings> parsed = parse_settings(file.bytes);
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

void hook_client(const std::string& data_dir, std::string_view agent, std::FILE* in,
                 std::FILE* out) {
  const std::string label = hook_agent_label(agent);
  // Draining the input before the settings can end the call lets the agent finish writing its
  // event.
  std::string input = read_stream_text(in);
  const std::optional<Settings> settings = read_settings_file(data_dir);
  if (!settings) return;
  const std::string path = "/tessark/" + label + "/" + settings->token;
  const std::string nonce = new_request_nonce();
  const Result<HttpResponse> reply = local_post(settings->port, path, request_headers(nonce),
                                                std::move(input), hook_time_limit_ms(settings->wait_secs));
  print_answer(verified_answer(reply, settings->sign_key, nonce), out);
}

void hook_sig_client(std::string_view key, std::string_view url, std::FILE* in, std::FILE* out) {
  std::string input = read_stream_text(in);
  std::optional<LoopbackUrl> target = parse_loopback_url(url);
  const bool key_from_config = key == kSignKeyFromConfig;
  // An unparsable URL makes this false, so the token replacement below never dereferences an empty
  // target.
  const bool token_from_config = target && names_token_from_config(target->path);
  std::string sign_key(key);
  if (key_from_config || token_from_config) {
    // The installed form: the key and the token live only in the app's own
    // 0600 file, never on the command line the agent runs.
    const std::optional<Settings> settings = read_settings_file(resolve_data_dir());
    if (!settings) return;
    if (key_from_config) sign_key = settings->sign_key;
    if (token_from_config) target->path = with_token(target->path, settings->token);
  }
  // The length test comes after the replacement, so it judges the key actually used, not the
  // placeholder.
  if (sign_key.size() < kMinKeyBytes || url.size() < kMinUrlBytes) return;
  if (!target) return;
  const std::string nonce = new_request_nonce();
  const Result<HttpResponse> reply =
      local_post(target->port, target->path, request_headers(nonce), std::move(input), kDayMs);
  print_answer(verified_answer(reply, sign_key, nonce), out);
}

int run_hook_mode(std::string_view agent) {
  ignore_sigpipe();
  hook_client(resolve_data_dir(), agent, stdin, stdout);
  return 0;
}

int run_hook_sig_mode(std::string_view key, std::string_view url) {
  ignore_sigpipe();
  hook_sig_client(key, url, stdin, stdout);
  return 0;
}

}  // namespace velmora
