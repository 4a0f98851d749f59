// The phone commands of the UI: pair (the link and its QR code), show the
// phone view, change the two options, accept a phone that joined the room,
// unpair, and send a test push to every subscription. The changes save the
// settings, announce the view ("rozid://phone") and wake the phone relay loop
// through the state listener.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.h"
#include "core/core.h"
#include "phone/phone_records.h"
#include "phone/phone_state.h"
#include "util/result.h"

namespace velmora {

inline constexpr const char* kPhoneNotPaired = "폰이 연결돼 있지 않아요";
inline constexpr const char* kPhoneNoSubs = "알림을 받을 폰이 없어요 — 폰 페이지에서 [알림 켜기]를 눌러 주세요";
inline constexpr const char* kPhoneSubGone = "폰의 알림 구독이 사라졌어요 — 폰 페이지를 한 번 열어 주세요";
inline constexpr const char* kPhoneUnknown = "이 PC 의 폰 방에 보이는 폰만 고를 수 있어요";

struct PhonePairing {
  std::string link;
  std::string qr;  // SVG text
};

// The relay a new pairing uses without a team: VELMORA_RELAY_URL when it is a
// valid relay address, else the built-in default.
std::string phone_default_relay();

// Creates the pairing on the first call (saved at once); every call answers
// with the link of the stored pairing and its QR code.
Result<PhonePairing> phone_pair(Core& core);
OJson phone_pairing_json(const PhonePairing& pairing);

PhoneView phone_status(Core& core, PhoneState& phone);
PhoneView phone_set(Core& core, AppHandle& app, PhoneState& phone, std::optional<bool> approve,
                    std::optional<std::string> push);
PhoneView phone_unpair(Core& core, AppHandle& app, PhoneState& phone);

// Lets the phone `member` of the last cycle's list decide (`on`), or takes
// that back. Only a phone the loop lists can be accepted.
Result<PhoneView> phone_accept(Core& core, AppHandle& app, PhoneState& phone, std::string_view member, bool on);

// How many subscriptions took the test notification; blocks on the pushes.
Result<uint64_t> phone_test_push(Core& core, PhoneState& phone);

}  // namespace velmora
