// What the notification rules and the away watcher need of the main window
// (the window labelled "main"): is it there, does it have the keyboard focus,
// and a request for the user's attention. The desktop shell installs its own
// port; until then the headless port counts the window as absent and writes
// attention requests to the notify log of the test seam.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "util/line_log.h"
#include "util/thread_annotations.h"

namespace velmora {

enum class Attention { kCritical, kInformational };

// "critical" or "informational".
const char* attention_word(Attention urgency);

class WindowPort {
 public:
  virtual ~WindowPort() = default;
  // Whether the main window exists as a plain web-view window.
  virtual bool main_window_present() = 0;
  // Whether the main window exists and has the keyboard focus; a failed query
  // is false. May wait for the window's event loop: never call it from there.
  virtual bool main_window_focused() = 0;
  // Asks for the user's attention on behalf of the main window when there is
  // one; failures are dropped. Any thread but the event loop.
  virtual void request_attention(Attention urgency) = 0;
};

// The port of a run without a window: never present nor focused; attention
// requests go to the notify log as {"kind":"attention","urgency":...}.
class HeadlessWindowPort : public WindowPort {
 public:
  // Reads VELMORA_NOTIFY_LOG.
  HeadlessWindowPort();
  explicit HeadlessWindowPort(std::string notify_log);

  bool main_window_present() override { return false; }
  bool main_window_focused() override { return false; }
  void request_attention(Attention urgency) override;

 private:
  LineLog log_;
};

// The installed port (the headless one until another is installed). Takes the
// slot's own lock for the copy only.
std::shared_ptr<WindowPort> window_port();

// Installs `port` for the whole process; nullptr puts the headless port back.
void set_window_port(std::shared_ptr<WindowPort> port);

// A port for tests: presence and focus as set, attention requests recorded.
class FakeWindowPort : public WindowPort {
 public:
  bool main_window_present() override {
    std::lock_guard<std::mutex> lock(mu_);
    return present_;
  }
  bool main_window_focused() override {
    std::lock_guard<std::mutex> lock(mu_);
    return present_ && focused_;
  }
  void request_attention(Attention urgency) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (present_) requests_.push_back(urgency);
  }
  void set(bool present, bool focused) {
    std::lock_guard<std::mutex> lock(mu_);
    present_ = present;
    focused_ = focused;
  }
  std::vector<Attention> requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

 private:
  mutable std::mutex mu_;
  bool present_ GUARDED_BY(mu_) = false;
  bool focused_ GUARDED_BY(mu_) = false;
  std::vector<Attention> requests_ GUARDED_BY(mu_);
};

}  // namespace velmora
