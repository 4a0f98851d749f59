/*
 * Keeps the user either present or away, recorded as the optional away_since in the shared
 * notification state. A worker thread runs the check at intervals: turning away stores a start
 * time, turning back clears it. A long enough absence with work waiting then leads to an event for
 * the UI and perhaps a desktop notification.
 */
#include "notify/presence.h"

#include "core/shared_settings.h"
#include "notify/notify_state.h"
#include "notify/quiet.h"
#include "platform/window_port.h"
#include "util/clock.h"
#include "util/sleep.h"

namespace velmora {
namespace {

constexpr const char kWaitingLabel[] = "결재";
constexpr const char kWaitingLabelCourt[] = "소르바네";
constexpr const char kQuestionsLabel[] = "질문";
constexpr const char kFinishedLabel[] = "끝남";
constexpr const char kWelcomeTitleTail[] = "분 동안 기다린 일";
constexpr const char kWelcomeBackEvent[] = "rozid://welcome-back";

constexpr uint64_t kAwayIdleSecs = 300;
// An idle absence is backdated by at least this much, so the floor mainly drops short quiet hours.
constexpr uint64_t kMinAbsenceMs = 300'000;
constexpr int kSleepsPerCheck = 5;

}  // namespace

// A terminal wait counts only without pending requests or a question: two pending requests plus a
// terminal wait add 2, not 3. A question beside pending requests counts under both headings.
WaitingCounts count_waiting(Core& core) {
  WaitingCounts c;
  std::lock_guard<std::mutex> lock(core.sessions_mu);
  for (const Adventurer& s : core.sessions.list) {
    c.waiting += s.pending.size();
    if (s.pending.empty() && !s.question && s.terminal_wait) ++c.waiting;
    if (s.question) ++c.questions;
    if (s.unseen) ++c.finished;
  }
  return c;
}

std::string welcome_back_line(const WaitingCounts& counts, bool court) {
  std::string line;
  auto add = [&line](const std::string& piece) {
    if (!line.empty()) line += " · ";
    line += piece;
  };
  if (counts.waiting) add(std::string(court ? kWaitingLabelCourt : kWaitingLabel) + " " + std::to_string(counts.waiting));
  if (counts.questions) add(std::string(kQuestionsLabel) + " " + std::to_string(counts.questions));
  if (counts.finished) add(std::string(kFinishedLabel) + " " + std::to_string(counts.finished));
  return line;
}

void presence_check(Core& core, AppHandle& app, IdleClock& idle_clock) {
  const uint64_t idle = idle_clock.idle_seconds();
  const bool quiet = in_quiet_hours(core);
  const uint64_t now = wall_now();
  const bool absent = idle >= kAwayIdleSecs || quiet;

  uint64_t start;
  {
    NotifyState& st = notify_state();
    std::lock_guard<std::mutex> lock(st.away_mu);
    if (!st.away_since) {
      if (absent) {
        // The absence began when the idleness began, not when it was noticed.
        const uint64_t idle_ms = idle > now / 1000 ? now : idle * 1000;
        // The clamp keeps the unsigned subtraction from wrapping. With 300 idle seconds at
        // 1,000,000 ms the start is 700,000; a return seen at 1,060,000 gives 360,000 ms, or 6
        // minutes.
        st.away_since = quiet ? now : now - idle_ms;
      }
      return;
    }
    if (absent) return;
    start = *st.away_since;
    // Cleared before the tests below, so a return they drop is not reported later.
    st.away_since.reset();
  }
  const uint64_t away_ms = since(now, start);
  if (away_ms < kMinAbsenceMs) return;
  const uint64_t mins = away_ms / 60'000;

  const WaitingCounts counts = count_waiting(core);
  if (counts.waiting + counts.questions + counts.finished == 0) return;

  bool notify = false;
  std::string theme;
  read_settings(core, [&](const Settings& s) {
    notify = s.notify;
    theme = s.theme_id;
  });
  const std::string line = welcome_back_line(counts, is_court_style(theme));
  OJson payload = OJson::object();
  payload["mins"] = mins;
  payload["text"] = line;
  app.emit_event(kWelcomeBackEvent, payload);

  // These tests hold back the desktop notification, not the event already sent. Quiet hours count
  // as absent and returned earlier.
  if (!notify || is_muted(core) || main_window_focused()) return;
  window_port()->request_attention(Attention::kInformational);
  app.show_notification(std::to_string(mins) + kWelcomeTitleTail, line);
}

void presence_watcher(Core& core, AppHandle& app, IdleClock& idle, StopSignal& stop) {
  for (uint64_t sleeps = 1;; ++sleeps) {
    if (!sleep_ms_unless_stopped(1000, stop)) return;
    if (sleeps % kSleepsPerCheck == 0) presence_check(core, app, idle);
  }
}

std::unique_ptr<Worker> start_presence_watcher(Core& core, AppHandle& app, std::shared_ptr<IdleClock> idle) {
  // The worker's lambda shares ownership of the clock, but holds core and app by reference.
  std::shared_ptr<IdleClock> clock = idle ? std::move(idle) : std::shared_ptr<IdleClock>(make_system_idle_clock());
  // Without a thread, reminders never pause and no welcome-back is given.
  return std::make_unique<Worker>("velmora-away", [&core, &app, clock](StopSignal& stop) {
    presence_watcher(core, app, *clock, stop);
  });
}

}  // namespace velmora
