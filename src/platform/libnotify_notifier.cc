#include <pthread.h>

#include <system_error>
#include <thread>

#include "platform/desktop_module.h"
#include "platform/notifier.h"

namespace velmora {
namespace {

class LibnotifyNotifier : public Notifier {
 public:
  explicit LibnotifyNotifier(std::string app_name) : app_name_(std::move(app_name)) {}

  void show(const std::string& title, const std::string& body) override {
    try {
      std::thread([app = app_name_, title, body] {
        pthread_setname_np(pthread_self(), "velmora-notify");
        (void)show_libnotify_now(app, title, body);
      }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: this notification is not shown.
    }
  }

 private:
  const std::string app_name_;
};

}  // namespace

bool show_libnotify_now(const std::string& app_name, const std::string& title, const std::string& body) {
  const VelmoraShell* module = desktop_module();
  return module && module->notify_now(app_name.c_str(), title.c_str(), body.c_str()) == 1;
}

std::unique_ptr<Notifier> make_libnotify_notifier(const std::string& app_name) {
  return std::make_unique<LibnotifyNotifier>(app_name);
}

}  // namespace velmora
