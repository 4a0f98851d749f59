// The away watcher: a worker the desktop setup step starts once and the app
// stops with its other workers. Every five seconds it asks the idle clock and the
// quiet hours whether the user is away, records the start of an absence (the
// reminders read it), and on return sends "rozid://welcome-back" and a desktop
// notification summing up the work that waits.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/app_handle.h"
#include "core/core.h"
#include "platform/idle_clock.h"
#include "util/worker.h"

namespace velmora {

// The counts a welcome-back summary is made of, at the moment of return.
struct WaitingCounts {
  uint64_t waiting = 0;    // held requests, plus sessions waiting in their own terminal
  uint64_t questions = 0;  // sessions with an open question
  uint64_t finished = 0;   // sessions with a finished turn not yet seen
};

// Counts over the session list. Takes the sessions lock for the count only.
WaitingCounts count_waiting(Core& core);

// The summary line ("결재 2 · 질문 1 · 끝남 3", zero pieces left out); empty
// when every count is 0.
std::string welcome_back_line(const WaitingCounts& counts, bool court);

// One check of the watcher: absence start, or return with the summary.
// Takes the away, sessions and settings locks one at a time; asks the idle
// clock with no lock held. The watcher's thread, or a test.
void presence_check(Core& core, AppHandle& app, IdleClock& idle);

// The worker's loop: one check after every fifth one-second sleep, until `stop`.
void presence_watcher(Core& core, AppHandle& app, IdleClock& idle, StopSignal& stop);

// Starts presence_watcher as the worker "velmora-away" with the given clock
// (the system idle clock when none). `core` and `app` must outlive the
// worker. Call once, from the setup step.
std::unique_ptr<Worker> start_presence_watcher(Core& core, AppHandle& app, std::shared_ptr<IdleClock> idle = nullptr);

}  // namespace velmora
