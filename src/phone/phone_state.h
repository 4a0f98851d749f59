// What the phone subsystem shares between its relay loop and the phone
// commands: the receiving end of the state listener, which wakes the loop on
// every broadcast of the session list and every pairing change, and the
// loop's last status record (the phone view). Built by the setup step beside
// Core and kept as long as the app runs.
#pragma once

#include <mutex>
#include <optional>

#include "core/wake_channel.h"
#include "util/json.h"
#include "util/thread_annotations.h"

namespace velmora {

struct PhoneState {
  // Installed by the setup step (install_state_listener); the relay loop takes
  // it when it starts. Set once, before any thread reads it.
  WakeReceiver state_listener;

  // The loop's status record, none before its first round and after unpairing.
  std::mutex status_mu;
  std::optional<OJson> status GUARDED_BY(status_mu);
};

}  // namespace velmora
