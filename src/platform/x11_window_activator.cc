/*
 * Hands the pids, in their given order, to the desktop module; a null module or any result but 1
 * reads as no window brought forward.
 */
#include "platform/desktop_module.h"
#include "platform/window_activator.h"

namespace velmora {
namespace {

class X11WindowActivator : public WindowActivator {
 public:
  bool activate_first(const std::vector<uint32_t>& pids) override {
    if (pids.empty()) return false;
    const VelmoraShell* module = desktop_module();
    return module && module->activate_first(pids.data(), pids.size()) == 1;
  }
};

}  // namespace

std::unique_ptr<WindowActivator> make_x11_window_activator() { return std::make_unique<X11WindowActivator>(); }

}  // namespace velmora
