/*
 * Passes the app's events, tray refreshes and notifications to whichever sinks are installed, and
 * writes events, notifications and attention requests to the logs. The sinks are shared pointers
 * guarded by one mutex. Each sender copies the pointer under the lock and calls it after release,
 * so a sink may call back into this object without deadlock, and one replaced meanwhile lives
 * until its call ends.
 */
#include "lib/headless_app.h"

namespace velmora {

HeadlessApp::HeadlessApp()
    : HeadlessApp(env_or_empty("VELMORA_EVENT_LOG"), env_or_empty("VELMORA_NOTIFY_LOG")) {}

HeadlessApp::HeadlessApp(std::string event_log, std::string notify_log)
    : events_(std::move(event_log)), notes_(std::move(notify_log)) {}

void HeadlessApp::emit_event(const std::string& name, const OJson& payload) {
  // The log is a test seam; without it, copying a state snapshot of thousands
  // of sessions on every hook event would be pure waste.
  if (events_.enabled()) {
    OJson line = OJson::object();
    line["event"] = name;
    line["payload"] = payload;
    events_.write(line);
  }
  std::shared_ptr<EventSink> sink;
  {
    std::lock_guard<std::mutex> lock(sink_mu_);
    sink = sink_;
  }
  if (sink) (*sink)(name, payload);
}

void HeadlessApp::emit_event_text(const std::string& name, const std::string& payload_json) {
  // Joins the line from parts so that the payload text need not be parsed; only the name is
  // encoded, for its quotes and escapes. Name "a" with payload {"n":1} gives
  // {"event":"a","payload":{"n":1}}.
  if (events_.enabled()) events_.write_parts({"{\"event\":", dump_compact(OJson(name)), ",\"payload\":", payload_json, "}"});
  std::shared_ptr<EventSink> sink;
  std::shared_ptr<TextEventSink> text_sink;
  {
    std::lock_guard<std::mutex> lock(sink_mu_);
    sink = sink_;
    text_sink = text_sink_;
  }
  // One sink gets the event, not both. The text sink comes first because it takes the payload as
  // it is; parsing is paid for only when there is just the JSON sink.
  if (text_sink) {
    (*text_sink)(name, payload_json);
  } else if (sink) {
    (*sink)(name, OJson::parse(payload_json));
  }
}

void HeadlessApp::set_event_sink(EventSink sink, TextEventSink text_sink) {
  std::lock_guard<std::mutex> lock(sink_mu_);
  sink_ = std::make_shared<EventSink>(std::move(sink));
  // An empty function is stored as null, so the null test in emit_event_text is enough to fall
  // back to the JSON sink.
  text_sink_ = text_sink ? std::make_shared<TextEventSink>(std::move(text_sink)) : nullptr;
}

void HeadlessApp::set_listener_probe(std::function<bool()> probe) {
  std::lock_guard<std::mutex> lock(sink_mu_);
  probe_ = probe ? std::make_shared<std::function<bool()>>(std::move(probe)) : nullptr;
}

bool HeadlessApp::has_listeners() const {
  // An enabled log counts as a listener even with no sink, since it records every event.
  if (events_.enabled()) return true;
  std::shared_ptr<std::function<bool()>> probe;
  {
    std::lock_guard<std::mutex> lock(sink_mu_);
    if (!sink_ && !text_sink_) return false;
    probe = probe_;
  }
  // The probe is foreign code, so it runs after the lock is released.
  return !probe || (*probe)();
}

void HeadlessApp::refresh_tray(std::vector<Adventurer> list, uint64_t seq) {
  std::shared_ptr<TrayRefresher> tray;
  {
    std::lock_guard<std::mutex> lock(sink_mu_);
    tray = tray_;
  }
  if (tray) (*tray)(std::move(list), seq);
}

void HeadlessApp::set_tray_refresher(TrayRefresher refresh) {
  std::lock_guard<std::mutex> lock(sink_mu_);
  tray_ = std::make_shared<TrayRefresher>(std::move(refresh));
}

void HeadlessApp::show_notification(const std::string& title, const std::string& body) {
  OJson line = OJson::object();
  line["kind"] = "notification";
  line["title"] = title;
  line["body"] = body;
  // Logged before the desktop notifier is called, so the record does not depend on one being
  // installed.
  notes_.write(line);
  std::shared_ptr<Notifier> notifier;
  {
    std::lock_guard<std::mutex> lock(sink_mu_);
    notifier = notifier_;
  }
  if (notifier) notifier->show(title, body);
}

void HeadlessApp::set_notifier(std::unique_ptr<Notifier> notifier) {
  std::lock_guard<std::mutex> lock(sink_mu_);
  // Turns the unique pointer into a shared one, which lets show_notification hold on to it outside
  // the lock.
  notifier_ = std::move(notifier);
}

void HeadlessApp::request_attention(const std::string& urgency) {
  OJson line = OJson::object();
  line["kind"] = "attention";
  line["urgency"] = urgency;
  notes_.write(line);
}

}  // namespace velmora
