#include "platform/window_port.h"
#include "util/thread_annotations.h"

namespace velmora {
namespace {

struct PortSlot {
  std::mutex mu;
  std::shared_ptr<WindowPort> port GUARDED_BY(mu);  // created on first use
};

// Never destroyed: notices sent from detached threads may still ask for the
// port while the process is exiting and its statics are being torn down.
PortSlot& port_slot() {
  static PortSlot* const slot = new PortSlot();
  return *slot;
}

}  // namespace

const char* attention_word(Attention urgency) {
  return urgency == Attention::kCritical ? "critical" : "informational";
}

HeadlessWindowPort::HeadlessWindowPort() : HeadlessWindowPort(env_or_empty("VELMORA_NOTIFY_LOG")) {}

HeadlessWindowPort::HeadlessWindowPort(std::string notify_log) : log_(std::move(notify_log)) {}

void HeadlessWindowPort::request_attention(Attention urgency) {
  OJson line = OJson::object();
  line["kind"] = "attention";
  line["urgency"] = attention_word(urgency);
  log_.write(line);
}

std::shared_ptr<WindowPort> window_port() {
  PortSlot& slot = port_slot();
  std::lock_guard<std::mutex> lock(slot.mu);
  if (!slot.port) slot.port = std::make_shared<HeadlessWindowPort>();
  return slot.port;
}

void set_window_port(std::shared_ptr<WindowPort> port) {
  PortSlot& slot = port_slot();
  std::lock_guard<std::mutex> lock(slot.mu);
  slot.port = std::move(port);
}

}  // namespace velmora
