#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "platform/desktop_module.h"
#include "platform/notifier.h"
#include "util/thread_annotations.h"
#include "util/worker.h"

namespace velmora {
namespace {

// A call to the notification service can block for as long as the session
// bus takes to answer. Shows go one at a time through one worker, so neither
// the callers nor a crowd of waiting threads stand behind a stalled call.
class SerialNotifier : public Notifier {
 public:
  explicit SerialNotifier(ShowNotification show)
      : show_(std::move(show)),
        worker_("velmora-notify", [this](StopSignal& stop) { run(stop); }, [this] { wake(); }) {}

  ~SerialNotifier() override { worker_.stop(); }

  void show(const std::string& title, const std::string& body) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_ || queue_.size() >= kMaxQueuedNotifications) return;
      queue_.emplace_back(title, body);
    }
    cv_.notify_one();
  }

 private:
  void wake() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
  }

  void run(StopSignal&) {
    for (;;) {
      std::pair<std::string, std::string> next;
      {
        UniqueLock lock(mu_);
        cv_.wait(lock.native(), [this]() REQUIRES(mu_) { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        next = std::move(queue_.front());
        queue_.pop_front();
      }
      show_(next.first, next.second);
    }
  }

  const ShowNotification show_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<std::string, std::string>> queue_ GUARDED_BY(mu_);
  bool stopping_ GUARDED_BY(mu_) = false;
  Worker worker_;  // last: its thread starts once the rest is ready, and is joined first
};

}  // namespace

bool show_libnotify_now(const std::string& app_name, const std::string& title, const std::string& body) {
  const VelmoraShell* module = desktop_module();
  return module && module->notify_now(app_name.c_str(), title.c_str(), body.c_str()) == 1;
}

std::unique_ptr<Notifier> make_serial_notifier(ShowNotification show) {
  return std::make_unique<SerialNotifier>(std::move(show));
}

std::unique_ptr<Notifier> make_libnotify_notifier(const std::string& app_name) {
  return make_serial_notifier([app_name](const std::string& title, const std::string& body) {
    (void)show_libnotify_now(app_name, title, body);  // a notification that cannot be shown is dropped
  });
}

}  // namespace velmora
