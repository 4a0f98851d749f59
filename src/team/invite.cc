#include "team/invite.h"

#include "util/base64.h"
#include "util/random.h"
#include "util/utf8.h"

namespace velmora {
namespace {

constexpr std::string_view kInvitePrefix = "SV1.";
constexpr std::size_t kRoomIdBytes = 16;
constexpr std::size_t kInviteBytes = 48;
constexpr std::size_t kSignSeedBytes = 32;

bool is_base64url_char(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

namespace {

// The first code in `text` as its characters stand after the prefix (white
// space dropped, ended by the first other character), or the missing text.
Result<std::string> code_payload(std::string_view raw) {
  const std::string text = is_valid_utf8(raw) ? std::string(raw) : utf8_lossy(raw);
  const std::size_t start = text.find(kInvitePrefix);
  if (start == std::string::npos) return Result<std::string>::Err(kInviteMissingMessage);
  std::string payload;
  const std::string_view rest = std::string_view(text).substr(start + kInvitePrefix.size());
  for (std::size_t i = 0; i < rest.size();) {
    const char32_t c = utf8_next(rest, i);
    if (is_unicode_space(c)) continue;  // codes wrapped across lines in a message
    if (!is_base64url_char(c)) break;
    payload += static_cast<char>(c);
  }
  return Result<std::string>::Ok(std::move(payload));
}

}  // namespace

Result<InviteCode> parse_invite_code(std::string_view raw) {
  using R = Result<InviteCode>;
  VELMORA_ASSIGN_OR_RETURN(const std::string payload, code_payload(raw));
  const std::optional<std::string> bytes = base64url_decode(payload);
  if (!bytes) return R::Err(kInviteBrokenMessage);
  if (bytes->size() != kInviteBytes) return R::Err(kInviteLengthMessage);
  return R::Ok(InviteCode{to_hex(std::string_view(*bytes).substr(0, kRoomIdBytes)),
                          bytes->substr(kRoomIdBytes)});
}

Result<std::string> find_invite_code(std::string_view text) {
  VELMORA_RETURN_IF_ERROR(parse_invite_code(text));
  VELMORA_ASSIGN_OR_RETURN(std::string payload, code_payload(text));
  return Result<std::string>::Ok(std::string(kInvitePrefix) + payload);
}

std::string new_invite_code() {
  return std::string(kInvitePrefix) + base64url_encode(random_bytes(kInviteBytes));
}

Result<std::string> validate_relay_url(std::string_view url) {
  // Spaces and slashes may alternate at the end ("https://r /"): both go
  // until neither is left, so the cleaned address reads back as itself.
  const bool utf8 = is_valid_utf8(url);
  std::string_view t = url;
  for (std::size_t before = t.size() + 1; t.size() != before;) {
    before = t.size();
    if (utf8) t = trim_unicode(t);
    while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  }

  std::string_view authority;
  if (const std::size_t sep = t.find("://"); sep != std::string_view::npos) {
    authority = t.substr(sep + 3);
    authority = authority.substr(0, authority.find("://"));
    authority = authority.substr(0, authority.find_first_of("/?#"));
  }
  std::string_view host = authority;
  if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    if (port.find_first_not_of("0123456789") == std::string_view::npos) host = authority.substr(0, colon);
  }

  bool accepted = false;
  if (t.starts_with("http://")) {
    accepted = host == "127.0.0.1" || host == "localhost";
  } else if (t.starts_with("https://")) {
    accepted = !host.empty();
  }
  if (!accepted) return Result<std::string>::Err(kRelayUrlMessage);
  return Result<std::string>::Ok(std::string(t));
}

TeamCfg new_team_config(const std::string& relay, const std::string& code,
                        const std::string& display_name) {
  TeamCfg team;
  team.relay = relay;
  team.code = code;
  team.display_name = display_name;
  team.share_folders = false;
  team.member_id = random_member_id();
  team.sign_seed = base64_encode(random_bytes(kSignSeedBytes));
  return team;
}

}  // namespace velmora
