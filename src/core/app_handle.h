// What the shared state needs of the desktop shell: the event bus to the UI,
// the tray and desktop notifications. The shell implements it; tests use a
// recording fake. The handle lives as long as the process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/adventurer.h"
#include "util/json.h"

namespace velmora {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends the named event with the payload, written as compact JSON in its
  // key order, to every window. Failures are swallowed. Any thread.
  virtual void emit_event(const std::string& name, const OJson& payload) = 0;

  // The same with the payload already written as compact JSON text (the
  // state snapshot, which is too large to build as a Json value per hook
  // event). The shell passes the text on as it is; this fallback parses it.
  virtual void emit_event_text(const std::string& name, const std::string& payload_json) {
    emit_event(name, OJson::parse(payload_json));
  }

  // Whether an event sent now reaches anybody (a page, the event-log seam).
  // While none listens, a caller may skip writing a large payload: a page
  // that opens asks for what it shows before it waits for events. True
  // unless the shell knows better. Any thread.
  virtual bool has_listeners() const { return true; }

  // Updates the tray title and tooltip from the copy unless a refresh with a
  // higher number was applied (see TrayOrder). Runs on Core's tray worker,
  // one refresh at a time.
  virtual void refresh_tray(std::vector<Adventurer> list, uint64_t seq) = 0;

  // Shows one desktop notification; the outcome is not reported. Never call
  // it from the event loop.
  virtual void show_notification(const std::string& title, const std::string& body) = 0;
};

}  // namespace velmora
