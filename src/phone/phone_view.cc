/*
 * Combines the relay loop's stored status with the current settings into one phone view, and
 * announces a new status when it differs from the stored one.
 */
#include "phone/phone_view.h"

#include <algorithm>
#include <mutex>

namespace velmora {

PhoneView current_phone_view(Core& core, PhoneState& phone) {
  std::lock_guard<std::mutex> settings_lock(core.settings_mu);
  PhoneView view;
  {
    std::lock_guard<std::mutex> status_lock(phone.status_mu);
    if (phone.status) {
      view.phones = phone.status->phones;
      view.subs = phone.status->subs;
      view.error = phone.status->error;
    }
  }
  const std::optional<PhoneCfg>& cfg = core.settings.phone;
  // Phones copied from a status that outlived the pairing are dropped here.
  if (!cfg) return PhoneView{};
  view.paired = true;
  view.approve = cfg->approve;
  view.push = cfg->push;
  for (PhoneInfo& p : view.phones) {
    // Recomputed from the settings, whatever flag the stored status carried.
    p.accepted = std::find(cfg->accepted.begin(), cfg->accepted.end(), p.member) != cfg->accepted.end();
  }
  return view;
}

void emit_phone(AppHandle& app, const PhoneView& view) {
  app.emit_event_text("rozid://phone", write_phone_view(view));
}

void update_phone_status(PhoneState& phone, AppHandle& app, PhoneView view) {
  {
    std::lock_guard<std::mutex> lock(phone.status_mu);
    // Comparing and storing share one lock; the emit waits until it is released.
    if (phone.status && *phone.status == view) return;
    phone.status = view;
  }
  emit_phone(app, view);
}

}  // namespace velmora
