// The pairing with a phone: its code ("VP1." and 48 bytes in unpadded
// URL-safe Base64: a room id and the room's key), a fresh pairing record, the
// link the phone opens (the maker's phone page with the relay address and the
// code in its fragment), and the key under which a held question is offered
// to the phone. All pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/settings.h"
#include "team/invite.h"
#include "util/result.h"

namespace velmora {

inline constexpr const char* kPhoneCodePrefix = "VP1.";
inline constexpr const char* kPhoneCodeNotOurs = "폰 연결 코드가 아니에요";
inline constexpr const char* kPhoneCodeBroken = "폰 연결 코드가 깨졌어요";
inline constexpr const char* kPhoneCodeLength = "폰 연결 코드 길이가 맞지 않아요";

inline constexpr const char* kPushOff = "off";
inline constexpr const char* kPushAlways = "always";
inline constexpr const char* kPushAway = "away";

// The room of a phone code: white space around it is dropped, the prefix is
// exact, the rest strict unpadded URL-safe Base64 of exactly 48 bytes.
Result<RoomKeys> parse_phone_code(std::string_view code);

// A fresh pairing: a new code, `relay` without trailing "/", a new VAPID key,
// approvals on, pushes while away, a new member id, `created_ms`.
PhoneCfg new_phone_config(std::string_view relay, uint64_t created_ms);

// A new VAPID private key as the record keeps it: 32 big-endian bytes of a
// scalar in [1, n-1], unpadded URL-safe Base64 (43 characters).
std::string new_vapid_key_text();

// {service}/m/#{base64url of {"v":1,"r":relay,"c":code}}.
std::string phone_pairing_link(std::string_view service, std::string_view relay, std::string_view code);

// The id a held question is offered under: the first 12 bytes of
// SHA-256("q|{sid}|{req_id}|{since}") as 24 lower-case hex digits.
std::string question_key(std::string_view session_id, uint64_t req_id, uint64_t since);

}  // namespace velmora
