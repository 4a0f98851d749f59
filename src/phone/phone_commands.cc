/*
 * Carries out the UI's phone commands on the stored settings and on the state shared with the
 * relay loop. A change is written to the settings first, then the loop is woken, and then the view
 * is rebuilt and emitted. Unpairing leaves the relay traffic to the loop by queueing a leave,
 * while the test push is sent from the calling thread. Each PhoneState mutex is held only for a
 * short copy or update, and none is held during a settings change.
 */
#include "phone/phone_commands.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "core/shared_settings.h"
#include "phone/phone_code.h"
#include "phone/phone_view.h"
#include "phone/qr_svg.h"
#include "phone/web_push.h"
#include "service/service.h"
#include "team/invite.h"
#include "team/relay_address.h"
#include "util/clock.h"

namespace velmora {

std::string phone_default_relay() {
  // An empty variable counts as unset, and an address that fails validation falls through to the
  // default without an error.
  if (const char* env = std::getenv("VELMORA_RELAY_URL"); env != nullptr && *env != '\0') {
    if (Result<std::string> url = validate_relay_url(env); url.ok()) return *url;
  }
  return kDefaultRelayAddress;
}

Result<PhonePairing> phone_pair(Core& core) {
  std::string code, relay;
  (void)change_settings_if(core, [&](Settings& s) {
    const bool create = !s.phone;
    if (create) {
      const int64_t now = now_ms();
      // A clock before 1970 gives a negative time, which would turn into a huge unsigned number
      // without the clamp.
      s.phone = new_phone_config(s.team ? s.team->relay : phone_default_relay(), now < 0 ? 0 : now);
    }
    code = s.phone->code;
    relay = s.phone->relay;
    // False for an existing pairing, whose code and relay were still copied out above, so a
    // repeated call gives the same link.
    return create;
  });
  PhonePairing pairing;
  pairing.link = phone_pairing_link(service_base(), relay, code);
  Result<std::string> svg = qr_svg(pairing.link);
  // The pairing is already stored here. A failed QR code leaves it in place, and the next call
  // tries again with the same code.
  if (!svg.ok()) return Result<PhonePairing>::Err(svg.error(), svg.kind());
  pairing.qr = std::move(*svg);
  wake_state_listener();
  return Result<PhonePairing>::Ok(std::move(pairing));
}

OJson phone_pairing_json(const PhonePairing& pairing) {
  OJson j = OJson::object();
  j["link"] = pairing.link;
  j["qr"] = pairing.qr;
  return j;
}

PhoneView phone_status(Core& core, PhoneState& phone) { return current_phone_view(core, phone); }

PhoneView phone_set(Core& core, AppHandle& app, PhoneState& phone, std::optional<bool> approve,
                    std::optional<std::string> push) {
  (void)change_settings(core, [&](Settings& s) {
    if (!s.phone) return;
    if (approve) s.phone->approve = *approve;
    // An unknown push value is ignored, while `approve` from the same call still takes effect.
    if (push && (*push == kPushOff || *push == kPushAlways || *push == kPushAway)) s.phone->push = *push;
  });
  wake_state_listener();
  PhoneView view = current_phone_view(core, phone);
  emit_phone(app, view);
  return view;
}

PhoneView phone_unpair(Core& core, AppHandle& app, PhoneState& phone) {
  std::optional<PhoneCfg> gone;
  (void)change_settings(core, [&](Settings& s) {
    gone = std::move(s.phone);
    // Moving from an optional leaves it engaged with an emptied value, so the reset is what really
    // removes the pairing.
    s.phone.reset();
  });
  if (gone) {
    // A code that does not parse names no room to leave; the unpairing itself still stands.
    if (Result<RoomKeys> keys = parse_phone_code(gone->code); keys.ok()) {
      std::lock_guard<std::mutex> lock(phone.leave_mu);
      phone.leaves.push_back(PhoneLeave{gone->relay, keys->room, derive_room_token(keys->key), gone->member});
    }
  }
  {
    std::lock_guard<std::mutex> lock(phone.status_mu);
    phone.status.reset();
  }
  wake_state_listener();
  PhoneView view = current_phone_view(core, phone);
  emit_phone(app, view);
  return view;
}

Result<PhoneView> phone_accept(Core& core, AppHandle& app, PhoneState& phone, std::string_view member, bool on) {
  // Read before the settings change so that status_mu is not held during it.
  bool listed = false;
  {
    std::lock_guard<std::mutex> lock(phone.status_mu);
    if (phone.status) {
      for (const PhoneInfo& p : phone.status->phones) listed |= p.member == member;
    }
  }
  bool paired = true;
  (void)change_settings_if(core, [&](Settings& s) {
    if (!s.phone) {
      paired = false;
      return false;
    }
    std::vector<std::string>& list = s.phone->accepted;
    const auto at = std::find(list.begin(), list.end(), member);
    // Already as wanted: accepted and `on`, or not accepted and not `on`. Nothing is changed.
    if (on == (at != list.end())) return false;
    // Taking back comes before the `listed` check, so it also works for a phone that has dropped
    // out of the list.
    if (!on) {
      list.erase(at);
      return true;
    }
    if (!listed) return false;
    list.emplace_back(member);
    return true;
  });
  if (!paired) return Result<PhoneView>::Err(kPhoneNotPaired, ErrorKind::kConflict);
  if (on && !listed) return Result<PhoneView>::Err(kPhoneUnknown, ErrorKind::kNotFound);
  wake_state_listener();
  PhoneView view = current_phone_view(core, phone);
  emit_phone(app, view);
  return Result<PhoneView>::Ok(std::move(view));
}

Result<uint64_t> phone_test_push(Core& core, PhoneState& phone) {
  const std::optional<std::string> vapid = read_settings(
      core, [](const Settings& s) { return s.phone ? std::optional<std::string>(s.phone->vapid) : std::nullopt; });
  if (!vapid) return Result<uint64_t>::Err(kPhoneNotPaired, ErrorKind::kConflict);
  std::vector<PushSub> subs;
  {
    // The sends below block, so they work on a copy and the loop can go on using the list.
    std::lock_guard<std::mutex> lock(phone.subs_mu);
    subs = phone.subs;
  }
  if (subs.empty()) return Result<uint64_t>::Err(kPhoneNoSubs, ErrorKind::kOther);
  OJson payload = OJson::object();
  payload["title"] = "벨모라 시험 알림";
  payload["body"] = "이렇게 폰으로 결재 요청이 와요";
  payload["tag"] = "test";
  payload["url"] = "/m/";
  uint64_t sent = 0;
  std::string last_failure;
  for (const PushSub& sub : subs) {
    const int64_t now = now_ms();
    const PushOutcome out = send_web_push(sub, *vapid, payload, "test", now < 0 ? 0 : static_cast<uint64_t>(now) / 1000);
    switch (out.kind) {
      case PushOutcome::Kind::kSent: ++sent; break;
      case PushOutcome::Kind::kGone: last_failure = kPhoneSubGone; break;
      case PushOutcome::Kind::kFailed: last_failure = out.error; break;
    }
  }
  // One delivery is enough for success; with two failures and one delivery the answer is 1. The
  // last failure's text is returned only when none got through.
  if (sent > 0) return Result<uint64_t>::Ok(sent);
  return Result<uint64_t>::Err(last_failure, ErrorKind::kOther);
}

}  // namespace velmora
