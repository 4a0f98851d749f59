// The tray's status: its text counts the sessions at work, the requests that
// wait for a decision (here and, for an approver, on the team's other PCs)
// and the sessions that finished unseen; its image carries a badge while
// anything waits. Every session-list broadcast hands a numbered copy of the
// list to refresh(); an older copy arriving after a newer one is dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/adventurer.h"
#include "core/tray_order.h"
#include "team/team_state.h"

namespace velmora {

inline constexpr char kTrayText[] = "벨모라 — 작업 중 {} · 결재 대기 {}{} · 새로 끝남 {}";
inline constexpr char kTrayOtherPcText[] = "(다른 PC {})";

// What the tray status needs of the real tray.
class TrayPort {
 public:
  virtual ~TrayPort() = default;
  // Sets the text; with `badged` set also switches the image. Any thread.
  virtual void show(const std::string& text, std::optional<bool> badged) = 0;
  // Cancels the main window's request for the user's attention. Any thread.
  virtual void cancel_attention() = 0;
};

// "벨모라 — 작업 중 {} · 결재 대기 {}{} · 새로 끝남 {}" with working, waiting
// (here + other PCs), "(다른 PC n)" when other > 0, and fresh. Pure.
std::string tray_text(uint32_t working, uint32_t waiting_here, uint32_t other, uint32_t fresh);

class TrayStatus {
 public:
  // `has_icons` is false when there is no icon pair: the image never changes.
  TrayStatus(TeamState& team, TrayPort& port, bool has_icons, TrayOrder& order = process_tray_order());

  // Applies the copy unless a higher number was applied; runs under the
  // order's lock, so refreshes never overlap. Any thread.
  void refresh(const std::vector<Adventurer>& list, uint64_t seq);

 private:
  TeamState& team_;
  TrayPort& port_;
  const bool has_icons_;
  TrayOrder& order_;
  std::atomic<bool> badged_{false};
};

}  // namespace velmora
