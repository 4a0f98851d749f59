// The app handle of a run without window or tray: events and notifications go
// to the test-seam logs when they are set, and nowhere otherwise. The desktop
// shell's handle wraps the same logs around its real window and notifier.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/app_handle.h"
#include "core/tray_order.h"
#include "util/line_log.h"
#include "platform/notifier.h"
#include "util/thread_annotations.h"

namespace velmora {

class HeadlessApp : public AppHandle {
 public:
  // Reads VELMORA_EVENT_LOG and VELMORA_NOTIFY_LOG.
  HeadlessApp();
  HeadlessApp(std::string event_log, std::string notify_log);

  void emit_event(const std::string& name, const OJson& payload) override;
  void emit_event_text(const std::string& name, const std::string& payload_json) override;
  void refresh_tray(std::vector<Adventurer> list, uint64_t seq) override;
  void show_notification(const std::string& title, const std::string& body) override;
  // An attention request for the main window; headless there is none to ask for.
  void request_attention(const std::string& urgency);

  // Also hands every event to `sink` (the UI bridge), and every event whose
  // payload comes as text to `text_sink`. Any thread.
  using EventSink = std::function<void(const std::string& name, const OJson& payload)>;
  using TextEventSink = std::function<void(const std::string& name, const std::string& payload_json)>;
  void set_event_sink(EventSink sink, TextEventSink text_sink = {});
  // Whether the sinks have a reader now (a page is connected); without one,
  // a sink counts as always read.
  void set_listener_probe(std::function<bool()> probe);
  bool has_listeners() const override;

  // Also shows every notification on the desktop through `notifier`.
  void set_notifier(std::unique_ptr<Notifier> notifier);

  // Hands every tray refresh to `refresh` (the desktop shell's tray status).
  using TrayRefresher = std::function<void(std::vector<Adventurer> list, uint64_t seq)>;
  void set_tray_refresher(TrayRefresher refresh);

 private:
  LineLog events_;
  LineLog notes_;
  mutable std::mutex sink_mu_;
  std::shared_ptr<EventSink> sink_ GUARDED_BY(sink_mu_);
  std::shared_ptr<TextEventSink> text_sink_ GUARDED_BY(sink_mu_);
  std::shared_ptr<std::function<bool()>> probe_ GUARDED_BY(sink_mu_);
  std::shared_ptr<Notifier> notifier_ GUARDED_BY(sink_mu_);
  std::shared_ptr<TrayRefresher> tray_ GUARDED_BY(sink_mu_);
};

}  // namespace velmora
