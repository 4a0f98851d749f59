// Team invite codes ("SV1." and 48 bytes in URL-safe Base64), the relay
// address check and a fresh team record. The team commands of the app and the
// `--team-create` / `--team-join` modes call these.
#pragma once

#include <string>
#include <string_view>

#include "config/settings.h"
#include "util/result.h"

namespace velmora {

inline constexpr const char* kInviteMissingMessage =
    "초대 코드를 찾지 못했어요 — 팀원에게 받은 초대 안내문(또는 코드)을 그대로 붙여 넣어 주세요";
inline constexpr const char* kInviteBrokenMessage = "초대 코드가 깨졌어요";
inline constexpr const char* kInviteLengthMessage = "초대 코드 길이가 맞지 않아요";
inline constexpr const char* kRelayUrlMessage = "중계 서버 주소는 https:// 로 시작해야 해요";

// The two secrets a code carries.
struct InviteCode {
  std::string room_id;   // the first 16 bytes as 32 lower-case hex characters
  std::string room_key;  // the other 32 bytes, raw
  bool operator==(const InviteCode&) const = default;
};

// The room of the first "SV1." code in `text` (an invitation message may be
// pasted whole), or one of the three invite messages.
Result<InviteCode> parse_invite_code(std::string_view text);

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
