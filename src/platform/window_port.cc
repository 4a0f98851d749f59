#include "platform/window_port.h"
#include "util/thread_annotations.h"

namespace velmora {
namespace {

std::mutex g_port_mu;
std::shared_ptr<WindowPort> g_port GUARDED_BY(g_port_mu);  // created on first use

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
  std::lock_guard<std::mutex> lock(g_port_mu);
  if (!g_port) g_port = std::make_shared<HeadlessWindowPort>();
  return g_port;
}

void set_window_port(std::shared_ptr<WindowPort> port) {
  std::lock_guard<std::mutex> lock(g_port_mu);
  g_port = std::move(port);
}

}  // namespace velmora
