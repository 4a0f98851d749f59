// Desktop notifications: a title and a body handed to the platform's
// notification service, every other property left at the service's default.
// The desktop shell's app handle shows notifications through one Notifier;
// tests use RecordingNotifier.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "util/thread_annotations.h"

namespace velmora {

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows one notification without waiting for the service; the outcome is
  // not reported. Any thread.
  virtual void show(const std::string& title, const std::string& body) = 0;
};

// A notifier that hands every notification to `show` on one worker of its
// own ("velmora-notify"), one at a time and in order, so show() never waits
// for the service and no caller waits for another's notification. While
// `show` hangs (a stalled session bus) at most kMaxQueuedNotifications wait;
// later ones are dropped. Destroying it stops the worker once the notification
// being shown is done; the ones still waiting are dropped.
inline constexpr std::size_t kMaxQueuedNotifications = 64;
using ShowNotification = std::function<void(const std::string& title, const std::string& body)>;
std::unique_ptr<Notifier> make_serial_notifier(ShowNotification show);

// The freedesktop notification service through libnotify, on a serial
// notifier; a failure (no service, no session bus) is dropped.
std::unique_ptr<Notifier> make_libnotify_notifier(const std::string& app_name);

// Shows one notification through libnotify on the calling thread and waits
// for the service's answer: true when the service accepted it.
bool show_libnotify_now(const std::string& app_name, const std::string& title,
                        const std::string& body);

// A notifier for tests: remembers every title and body in order. Thread-safe.
class RecordingNotifier : public Notifier {
 public:
  void show(const std::string& title, const std::string& body) override {
    std::lock_guard<std::mutex> lock(mu_);
    shown_.emplace_back(title, body);
  }
  std::vector<std::pair<std::string, std::string>> shown() const {
    std::lock_guard<std::mutex> lock(mu_);
    return shown_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> shown_ GUARDED_BY(mu_);
};

}  // namespace velmora
