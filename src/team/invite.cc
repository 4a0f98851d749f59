#include "team/invite.h"

#include "crypto/hash.h"
#include "crypto/secret.h"
#include "service/https.h"
#include "util/base64.h"
#include "util/random.h"
#include "util/utf8.h"

namespace velmora {
namespace {

constexpr std::string_view kInvitePrefix = "SV1.";
constexpr std::size_t kRoomIdBytes = 16;
constexpr std::size_t kInviteBytes = 48;
constexpr std::size_t kSignSeedBytes = 32;
// Hashed in front of the room key for the room token: the same on every PC
// of a team, and unlike the direct-message label.
constexpr std::string_view kRoomTokenLabel = "velmora-room-token";
static_assert(kRoomTokenLabel.size() == 18);
constexpr std::size_t kRoomTokenBytes = 16;

bool is_base64url_char(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// Appends to `out` the characters of the first code in `text` after its
// prefix (white space dropped, ended by the first other character); false
// when `text` holds no prefix.
bool code_characters(std::string_view text, std::string& out) {
  const std::size_t start = text.find(kInvitePrefix);
  if (start == std::string::npos) return false;
  const std::string_view rest = text.substr(start + kInvitePrefix.size());
  out.reserve(out.size() + rest.size());  // one buffer, so no unwiped copy is left behind
  for (std::size_t i = 0; i < rest.size();) {
    const char32_t c = utf8_next(rest, i);
    if (is_unicode_space(c)) continue;  // codes wrapped across lines in a message
    if (!is_base64url_char(c)) break;
    out += static_cast<char>(c);
  }
  return true;
}

}  // namespace

Result<RoomKeys> parse_invite_code(std::string_view raw) {
  using R = Result<RoomKeys>;
  // Every copy of the code, its payload and its bytes is wiped on the way out.
  const crypto::SecretText text(is_valid_utf8(raw) ? std::string(raw) : utf8_lossy(raw));
  crypto::SecretText payload;
  if (!code_characters(text.bytes, payload.bytes)) return R::Err(kInviteMissingMessage);
  std::optional<std::string> decoded = base64url_decode(payload.bytes);
  if (!decoded) return R::Err(kInviteBrokenMessage);
  const crypto::SecretText bytes(std::move(*decoded));
  if (bytes.bytes.size() != kInviteBytes) return R::Err(kInviteLengthMessage);
  const std::string_view b = bytes.bytes;
  return R::Ok(RoomKeys{to_hex(b.substr(0, kRoomIdBytes)), crypto::Key32::from(b.substr(kRoomIdBytes))});
}

Result<std::string> find_invite_code(std::string_view raw) {
  VELMORA_RETURN_IF_ERROR(parse_invite_code(raw));
  // The code goes on to be stored and printed; only the text around it is wiped.
  const crypto::SecretText text(is_valid_utf8(raw) ? std::string(raw) : utf8_lossy(raw));
  std::string code(kInvitePrefix);
  (void)code_characters(text.bytes, code);  // the parse above found the prefix
  return Result<std::string>::Ok(std::move(code));
}

std::string derive_room_token(const crypto::Key32& key) {
  crypto::Sha256 h;
  const crypto::Sha256Digest digest = h.update(kRoomTokenLabel).update(key.view()).finish();
  return to_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), kRoomTokenBytes));
}

std::string new_invite_code() {
  const crypto::SecretText bytes(random_bytes(kInviteBytes));
  return std::string(kInvitePrefix) + base64url_encode(bytes.bytes);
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

  bool accepted = false;
  if (t.starts_with("http://")) {
    // Plain http only to this machine, by the client's one rule.
    accepted = is_loopback_http_url(t);
  } else if (t.starts_with("https://")) {
    std::string_view authority = t.substr(8);
    authority = authority.substr(0, authority.find("://"));
    authority = authority.substr(0, authority.find_first_of("/?#"));
    std::string_view host = authority;
    if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
      const std::string_view port = authority.substr(colon + 1);
      if (port.find_first_not_of("0123456789") == std::string_view::npos) host = authority.substr(0, colon);
    }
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
  const crypto::SecretText seed(random_bytes(kSignSeedBytes));
  team.sign_seed = base64_encode(seed.bytes);
  return team;
}

}  // namespace velmora
