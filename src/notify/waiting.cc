/*
 * Decides whether waiting work becomes a desktop notification, and words it. A request or question
 * passes the settings switch and the mute, focus and quiet tests before the rate rule, so a
 * suppressed one uses up no slot. Past the limit it is only counted, and the first one counted
 * starts a detached batch thread that later reports the total. Reminders and finished turns skip
 * the rate rule. Notifications are shown after the state and session locks are released.
 */
#include "notify/waiting.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "core/shared_settings.h"
#include "notify/notify_state.h"
#include "notify/quiet.h"
#include "platform/window_port.h"
#include "util/clock.h"
#include "util/sleep.h"

namespace velmora {
namespace {

constexpr const char kRequestTitle[] = "결재 부탁드려요";
constexpr const char kRequestTitleCourt[] = "소르바네를 청하옵니다";
constexpr const char kQuestionTitle[] = "질문이 있어요";
constexpr const char kQuestionTitleCourt[] = "여쭙니다";
constexpr const char kBatchLabel[] = "결재";
constexpr const char kBatchLabelCourt[] = "상소";
constexpr const char kBatchTitleTail[] = "건이 더 기다려요";
constexpr const char kBatchBody[] = "벨모라를 열어 한꺼번에 볼 수 있어요";
constexpr const char kReminderTitleTail[] = "분째 답을 기다려요";
constexpr const char kFinishedTitle[] = "끝났어요";
constexpr const char kFinishedBody[] = "이번 턴 작업을 마쳤어요";
constexpr const char kUnknownAgent[] = "에이전트";

// Anything at most this old still counts against the rate and reminder rules.
constexpr uint64_t kWindowMs = 59'999;
constexpr std::size_t kShownPerWindow = 3;
constexpr int64_t kBatchDelayMs = 20'000;

std::string dash(const std::string& a, const std::string& b) { return a + " — " + b; }
std::string dot(const std::string& a, const std::string& b) { return a + " · " + b; }

struct NotifySwitches {
  bool notify = false;
  bool notify_done = false;
  std::string theme_id;
};

NotifySwitches copy_switches(Core& core) {
  return read_settings(core, [](const Settings& s) { return NotifySwitches{s.notify, s.notify_done, s.theme_id}; });
}

bool court_style(Core& core) { return is_court_style(copy_switches(core).theme_id); }

uint64_t batch_generation() {
  NotifyState& st = notify_state();
  std::lock_guard<std::mutex> lock(st.batch_mu);
  return st.batch_generation;
}

void run_batch(Core& core, AppHandle& app, uint64_t generation) {
  NotifyState& st = notify_state();
  sleep_ms(kBatchDelayMs);
  {
    std::lock_guard<std::mutex> lock(st.batch_mu);
    // The test and the increment share one lock, so a reset either makes this thread leave here or
    // sees it in batch_running and waits.
    if (st.batch_generation != generation) return;
    ++st.batch_running;
  }
  // Taking the count and setting it to 0 is one step, so the next held-back notification starts a
  // batch of its own. If a test below fails, the taken count is dropped, not kept for later.
  const uint64_t n = st.held_back_count.exchange(0);
  if (n != 0 && !main_window_focused() && !is_muted(core) && !in_quiet_hours(core)) {
    const std::string label = court_style(core) ? kBatchLabelCourt : kBatchLabel;
    app.show_notification(label + " " + std::to_string(n) + kBatchTitleTail, kBatchBody);
  }
  std::lock_guard<std::mutex> lock(st.batch_mu);
  --st.batch_running;
  st.batch_cv.notify_all();
}

// Starts the batch thread; when none can be started the count is dropped, so
// that the next held-back notification tries again.
void start_batch(Core& core, AppHandle& app) {
  try {
    // The generation is read on the caller's thread, so a reset retires this batch even before it
    // first runs. core and app are captured by reference and must outlive the detached thread.
    std::thread([&core, &app, generation = batch_generation()] {
      pthread_setname_np(pthread_self(), "velmora-batch");
      run_batch(core, app, generation);
    }).detach();
  } catch (const std::system_error&) {
    notify_state().held_back_count.store(0);
  }
}

// Whether the rate rule lets one more notification through now; a held-back
// one is counted for the batch and not recorded.
bool pass_rate_rule(Core& core, AppHandle& app) {
  NotifyState& st = notify_state();
  const uint64_t now = wall_now();
  std::lock_guard<std::mutex> lock(st.recent_mu);
  auto& recent = st.recent_notifications;
  // An entry 59,999 ms old still counts; one 60,000 ms old goes. If the clock is set back behind
  // an entry, its age is 0 and it stays.
  recent.erase(std::remove_if(recent.begin(), recent.end(),
                              [&](uint64_t t) { return since(now, t) > kWindowMs; }),
               recent.end());
  if (recent.size() >= kShownPerWindow) {
    // Only the step from 0 to 1 starts a thread. With three shown at 0, 10 and 20 s, one held back
    // at 30 s starts the batch and one at 40 s joins it, so at 50 s it reports 2.
    if (st.held_back_count.fetch_add(1) == 0) start_batch(core, app);
    return false;
  }
  recent.push_back(now);
  return true;
}

}  // namespace

void notify_request(Core& core, AppHandle& app, const std::string& name, const std::string& kind,
                    const std::string& detail) {
  if (!copy_switches(core).notify) return;
  if (is_muted(core) || main_window_focused() || in_quiet_hours(core)) return;
  if (!pass_rate_rule(core, app)) return;
  window_port()->request_attention(Attention::kInformational);
  const bool court = court_style(core);
  const bool question = kind == kQuestionKind;
  const char* tail = question ? (court ? kQuestionTitleCourt : kQuestionTitle)
                              : (court ? kRequestTitleCourt : kRequestTitle);
  app.show_notification(dash(name, tail), dot(kind, detail));
}

// The generation is taken before the sleep, so a reset meanwhile silences this call too.
void notify_batch(Core& core, AppHandle& app) { run_batch(core, app, batch_generation()); }

void notify_reminder(Core& core, AppHandle& app, const std::string& name, const std::string& body,
                     uint64_t minutes) {
  if (!copy_switches(core).notify) return;
  if (is_muted(core) || main_window_focused()) return;
  if (away_since()) return;  // the welcome-back summary covers it
  if (in_quiet_hours(core)) return;
  {
    NotifyState& st = notify_state();
    const uint64_t now = wall_now();
    // Look-up and record share one lock, so two threads cannot both remind for the same name. A
    // reminder suppressed above leaves no record and does not delay the next.
    std::lock_guard<std::mutex> lock(st.reminder_mu);
    auto it = st.last_reminder_by_name.find(name);
    if (it != st.last_reminder_by_name.end() && since(now, it->second) <= kWindowMs) return;
    st.last_reminder_by_name[name] = now;
  }
  window_port()->request_attention(Attention::kCritical);
  app.show_notification(dash(name, std::to_string(minutes) + kReminderTitleTail), body);
}

void notify_finished(Core& core, AppHandle& app, const OJson& input) {
  std::string sid;
  if (input.is_object()) {
    auto it = input.find("session_id");
    if (it != input.end() && it->is_string()) sid = it->get<std::string>();
  }
  if (!copy_switches(core).notify_done) return;
  if (is_muted(core) || main_window_focused() || in_quiet_hours(core)) return;
  // This name stands when no listed session has the given id.
  std::string name = kUnknownAgent;
  {
    std::lock_guard<std::mutex> lock(core.sessions_mu);
    for (const Adventurer& s : core.sessions.list) {
      if (s.id == sid) {
        name = s.name;
        break;
      }
    }
  }
  app.show_notification(dash(name, kFinishedTitle), kFinishedBody);
}

}  // namespace velmora
