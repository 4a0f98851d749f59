// Team invite codes ("SV1." and 48 bytes in URL-safe Base64) with the room
// id and room key they carry, the room token derived from the key, the relay
// address check and a fresh team record. The team commands and loop of the
// app, the phone pairing and the `--team-create` / `--team-join` modes call
// these; all are pure and run on any thread.
#pragma once

#include <string>
#include <string_view>

#include "config/settings.h"
#include "crypto/secret.h"
#include "util/result.h"

namespace velmora {

inline constexpr const char* kInviteMissingMessage =
    "초대 코드를 찾지 못했어요 — 팀원에게 받은 초대 안내문(또는 코드)을 그대로 붙여 넣어 주세요";
inline constexpr const char* kInviteBrokenMessage = "초대 코드가 깨졌어요";
inline constexpr const char* kInviteLengthMessage = "초대 코드 길이가 맞지 않아요";
inline constexpr const char* kRelayUrlMessage = "중계 서버 주소는 https:// 로 시작해야 해요";

// What a code carries. The key seals every snapshot of the room; it is
// wiped when the record goes and never reaches a log or an error text.
struct RoomKeys {
  std::string room;   // the first 16 bytes as 32 lower-case hex digits: the relay's room id
  crypto::Key32 key;  // the other 32 bytes
  bool operator==(const RoomKeys&) const = default;
};

// The room of the first "SV1." code in `text` (an invitation message may be
// pasted whole, the code wrapped over lines or holding any Unicode white
// space), or one of the three invite messages.
Result<RoomKeys> parse_invite_code(std::string_view text);

// The credential sent as "x-room-token" with every relay request of a room:
// the first 16 bytes of SHA-256 over a fixed 18-byte label and the key, as 32
// lower-case hex digits. Anyone with the code can compute it; the relay
// cannot compute the key from it.
std::string derive_room_token(const crypto::Key32& key);

// That first code itself, "SV1." and its characters without the white space
// a message wrapped into it and without the text around it; or the error of
// parse_invite_code.
Result<std::string> find_invite_code(std::string_view text);

// A fresh code: "SV1." and 48 secure random bytes, 68 characters.
std::string new_invite_code();

// The relay address trimmed and without trailing "/", when it is https with a
// host or http to 127.0.0.1 / localhost; else kRelayUrlMessage.
Result<std::string> validate_relay_url(std::string_view url);

// A new team record for this PC with its own member id and signing seed.
TeamCfg new_team_config(const std::string& relay, const std::string& code,
                        const std::string& display_name);

}  // namespace velmora
