/*
 * Turns one copy of the session list into the tray's text and badge: refresh() does its counting
 * inside the order's callback, adds the requests waiting on other PCs, and hands text and image to
 * the port in one call.
 */
#include "shell/tray_status.h"

#include "util/placeholders.h"

namespace velmora {

std::string tray_text(uint32_t working, uint32_t waiting_here, uint32_t other, uint32_t fresh) {
  const std::string other_text = other > 0 ? fill_placeholders(kTrayOtherPcText, {std::to_string(other)}) : "";
  // With 2 waiting here and 3 elsewhere, the total reads 5 and the bracket after it 3.
  return fill_placeholders(kTrayText, {std::to_string(working), std::to_string(waiting_here + other), other_text,
                                       std::to_string(fresh)});
}

TrayStatus::TrayStatus(TeamState& team, TrayPort& port, bool has_icons, TrayOrder& order)
    : team_(team), port_(port), has_icons_(has_icons), order_(order) {}

void TrayStatus::refresh(const std::vector<Adventurer>& list, uint64_t seq) {
  order_.apply_in_order(seq, [&] {
    uint32_t working = 0, here = 0, fresh = 0;
    for (const Adventurer& a : list) {
      if (a.status == AdventurerStatus::kQuesting) ++working;
      if (a.status == AdventurerStatus::kAwaiting) ++here;
      if (a.unseen) ++fresh;
    }
    const uint32_t other = other_pc_waiting(team_);
    const std::string text = tray_text(working, here, other, fresh);
    const bool waiting = here + other > 0;
    std::optional<bool> image;
    // exchange() yields the previous state, so the image is sent only when the badge changes.
    if (has_icons_ && badged_.exchange(waiting) != waiting) image = waiting;
    port_.show(text, image);
    if (image && !*image) port_.cancel_attention();
  });
}

}  // namespace velmora
