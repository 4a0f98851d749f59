// What the phone subsystem shares between its relay loop and the phone
// commands: the receiving end of the state listener, which wakes the loop on
// every broadcast of the session list and every pairing change; the loop's
// last status (the phone view); the subscriptions the loop keeps, which the
// test push reads; and the room departures the commands queue for the loop.
// Built by the setup step beside Core and kept as long as the app runs.
//
// Each group has its own lock, taken alone and only for the copy or the
// change at hand, except that the status lock is taken inside the settings
// lock (the phone view), never the other way round. No relay call, push or
// emit runs under one.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/wake_channel.h"
#include "phone/phone_records.h"
#include "util/thread_annotations.h"

namespace velmora {

// One pending removal of this PC's entry from a phone room.
struct PhoneLeave {
  std::string relay;
  std::string room;
  std::string room_token;
  std::string member;
  bool operator==(const PhoneLeave&) const = default;
};

struct PhoneState {
  // Installed by the setup step (install_state_listener); the relay loop takes
  // it when it starts. Set once, before any thread reads it.
  WakeReceiver state_listener;

  // The loop's last status, none before its first cycle and after unpairing.
  std::mutex status_mu;
  std::optional<PhoneView> status GUARDED_BY(status_mu);

  // The subscriptions of the phones, as the loop last refreshed them.
  std::mutex subs_mu;
  std::vector<PushSub> subs GUARDED_BY(subs_mu);

  // Departures for the loop's next cycle, in the order queued.
  std::mutex leave_mu;
  std::vector<PhoneLeave> leaves GUARDED_BY(leave_mu);
};

}  // namespace velmora
