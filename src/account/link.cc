#include "account/link.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "core/shared_settings.h"
#include "opener/opener.h"
#include "service/service.h"

namespace velmora {
namespace {

// Only the job holding the current value may go on; a new attempt and an
// unlink both move it on.
std::atomic<uint64_t> g_link_generation{0};

// A count the service leaves out stays 0 here; the clamps later turn that into a 60 second
// deadline and a 2 second interval.
struct LinkStart {
  std::string device_code, verify_url, user_code;
  uint64_t expires_in = 0, interval = 0;
};

struct LinkPollJob {
  Core* core;
  AppHandle* app;
  std::string device_code;
  uint64_t deadline_s;
  uint64_t interval_s;
  uint64_t generation;
};

// An empty string passes, so a caller that needs content tests for it, as start_account_link does
// for the device code.
Result<std::string> required_text(const Json& body, const char* key) {
  const auto it = body.find(key);
  if (it == body.end()) return Result<std::string>::Err(std::string("missing field `") + key + "`");
  if (!it->is_string()) {
    return Result<std::string>::Err(std::string("invalid type: ") + it->type_name() + ", expected a string for `" +
                                    key + "`");
  }
  return Result<std::string>::Ok(it->get<std::string>());
}

// Missing and null both count as 0, while a value such as -5, 2.5 or "5" is an error rather than a
// silent default.
Result<uint64_t> optional_count(const Json& body, const char* key) {
  const auto it = body.find(key);
  if (it == body.end() || it->is_null()) return Result<uint64_t>::Ok(0);
  if (!it->is_number_unsigned()) {
    return Result<uint64_t>::Err("invalid value: " + it->dump() + ", expected an unsigned integer for `" + key + "`");
  }
  return Result<uint64_t>::Ok(it->get<uint64_t>());
}

// Fields are read in this order and the first failure returns, so the error names only the first
// bad field.
Result<LinkStart> decode_link_start(const Json& body) {
  if (!body.is_object()) return Result<LinkStart>::Err(std::string("invalid type: ") + body.type_name() + ", expected an object");
  LinkStart s;
  VELMORA_ASSIGN_OR_RETURN(s.device_code, required_text(body, "deviceCode"));
  VELMORA_ASSIGN_OR_RETURN(s.verify_url, required_text(body, "verifyUrl"));
  VELMORA_ASSIGN_OR_RETURN(s.user_code, required_text(body, "userCode"));
  VELMORA_ASSIGN_OR_RETURN(s.expires_in, optional_count(body, "expiresIn"));
  VELMORA_ASSIGN_OR_RETURN(s.interval, optional_count(body, "interval"));
  return Result<LinkStart>::Ok(std::move(s));
}

Result<LinkStart> start_account_link(const std::string& machine_name) {
  const HttpsReply reply = service_call("POST", "/api/device/start", Json{{"name", machine_name}}.dump());
  if (service_failed(reply)) return Result<LinkStart>::Err(api_error_text(reply));
  VELMORA_ASSIGN_OR_RETURN(const Json body, read_service_json(reply));
  Result<LinkStart> start = decode_link_start(body);
  if (!start.ok()) return Result<LinkStart>::Err("서버 답을 읽지 못했어요: " + start.error());
  // The page is opened in the user's browser: it must be the service's own,
  // scheme, host and port alike.
  if (start->device_code.empty() || !same_origin(start->verify_url, service_base())) {
    return Result<LinkStart>::Err(kLinkOdd);
  }
  return start;
}

// kAgain covers passing trouble as well as "not confirmed yet"; the other two end the polling.
enum class PollStep { kAgain, kToken, kGone };

// Only a usable token or a 404 or 410 is final; everything else is retried until the deadline.
// `out` is written just for those two results, so the caller must not read it after kAgain.
PollStep poll_once(const std::string& device_code, std::string* out) {
  const HttpsReply reply = service_call("POST", "/api/device/poll", Json{{"deviceCode", device_code}}.dump());
  if (!reply.transport_ok()) return PollStep::kAgain;
  if (reply.status == 202) return PollStep::kAgain;
  if (reply.status == 404 || reply.status == 410) {
    const Result<Json> body = read_service_json(reply);
    *out = kLinkCodeGone;
    // The service's own error sentence, when there is one, replaces the default set above.
    if (body.ok() && body->is_object()) {
      const auto it = body->find("error");
      if (it != body->end() && it->is_string()) *out = it->get<std::string>();
    }
    return PollStep::kGone;
  }
  // 404 and 410 have already returned, so a 400, 429 or 500 lands here and costs one interval, not
  // the whole attempt.
  if (reply.status >= 400) return PollStep::kAgain;
  const Result<Json> body = read_service_json(reply);
  if (!body.ok() || !body->is_object()) return PollStep::kAgain;
  const auto it = body->find("token");
  // A token shorter than kLinkTokenMin is treated as no answer yet, so it never reaches the
  // settings.
  if (it == body->end() || !it->is_string() || it->get_ref<const std::string&>().size() < kLinkTokenMin) {
    return PollStep::kAgain;
  }
  *out = it->get<std::string>();
  return PollStep::kToken;
}

// The deadline is tested before the sleep, so the last poll can go out after it: with 60 and 2
// seconds, a test at 59 passes and the poll follows at about 61. The steady clock keeps the limit
// unaffected by changes to the system time.
void poll_account_link(LinkPollJob job) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    if (static_cast<uint64_t>(elapsed.count()) >= job.deadline_s) {
      job.app->emit_event("rozid://account", kLinkExpired);
      return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(job.interval_s));
    // Tested after the sleep because the generation may have moved on meanwhile; this spares a
    // needless request.
    if (g_link_generation.load() != job.generation) return;  // a newer attempt, or an unlink
    if (!setting(*job.core, &Settings::account_token).empty()) return;
    std::string text;
    switch (poll_once(job.device_code, &text)) {
      case PollStep::kAgain: continue;
      case PollStep::kGone: job.app->emit_event("rozid://account", text); return;
      case PollStep::kToken: {
        // Tested again under the settings lock: an unlink while the poll was
        // out must not be undone by its answer.
        const bool stored = change_settings_if(*job.core, [&](Settings& s) {
          // account_unlink moves the generation on before it clears the token. Either this test
          // sees the new value and refuses, or the clearing comes later and removes what was
          // stored here.
          if (g_link_generation.load() != job.generation || !s.account_token.empty()) return false;
          s.account_token = text;
          return true;
        });
        if (stored) job.app->emit_event("rozid://account", nullptr);
        return;
      }
    }
  }
}

}  // namespace

// 0 becomes 2, 5 stays 5 and 30 becomes 10.
uint64_t clamp_link_interval(uint64_t seconds) { return std::clamp<uint64_t>(seconds, 2, 10); }
uint64_t clamp_link_deadline(uint64_t seconds) { return std::clamp<uint64_t>(seconds, 60, 900); }

// A failed start returns before the generation moves, so an earlier attempt that is still polling
// carries on.
Result<OJson> account_link(Core& core, AppHandle& app) {
  const std::string machine = setting(core, &Settings::machine_name);
  VELMORA_ASSIGN_OR_RETURN(LinkStart start, start_account_link(machine));
  // The page is a convenience: the code is shown in the app either way.
  (void)start_opener(start.verify_url);
  // fetch_add gives the old value, hence the + 1: with the counter at 4 this job holds 5, and a
  // thread holding 4 stops at its next test.
  LinkPollJob job{&core, &app, start.device_code, clamp_link_deadline(start.expires_in),
                  clamp_link_interval(start.interval), g_link_generation.fetch_add(1) + 1};
  std::thread([job = std::move(job)] {
    // Linux allows thread names of at most 15 characters; a longer one would be refused.
    pthread_setname_np(pthread_self(), "velmora-link");
    poll_account_link(job);
  }).detach();
  OJson prompt = OJson::object();
  prompt["userCode"] = start.user_code;
  prompt["verifyUrl"] = start.verify_url;
  prompt["interval"] = start.interval;
  prompt["expiresIn"] = start.expires_in;
  return Result<OJson>::Ok(std::move(prompt));
}

void account_unlink(Core& core) {
  // Must come before the token is cleared, or a poll in flight could pass its test and store a
  // token again.
  g_link_generation.fetch_add(1);
  std::string old;
  // Saved whether or not a token was there; a failed write leaves the token
  // forgotten in memory, which is what the user asked for.
  (void)change_settings(core, [&old](Settings& s) {
    // A moved-from string has unspecified content, so the clear is what guarantees an empty token.
    old = std::move(s.account_token);
    s.account_token.clear();
  });
  if (old.empty()) return;
  // Called after the settings change has finished, so a slow service delays neither the forgetting
  // nor other users of the settings.
  const HttpsReply reply = service_call("POST", "/api/app/logout", "{}", {{"authorization", "Bearer " + old}});
  (void)reply;  // the local token is gone whatever the service says
}

}  // namespace velmora
