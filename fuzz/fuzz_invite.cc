// Team invite codes pasted by the user (a whole invitation message may come
// in) and the relay address typed beside them. A code read must encode back
// to a code that reads the same, and its room token is always 32 hex digits.
#include <string>

#include "fuzz_support.h"
#include "team/invite.h"
#include "util/base64.h"

using namespace velmora;

namespace {
std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  Result<RoomKeys> code = parse_invite_code(text);
  if (code.ok()) {
    FUZZ_CHECK(code->room.size() == 32 && code->room.find_first_not_of("0123456789abcdef") == std::string::npos);
    const std::string again = "SV1." + base64url_encode(unhex(code->room) + std::string(code->key.view()));
    Result<RoomKeys> reread = parse_invite_code(again);
    FUZZ_CHECK(reread.ok() && *reread == *code);
    const std::string token = derive_room_token(code->key);
    FUZZ_CHECK(token.size() == 32 && token.find_first_not_of("0123456789abcdef") == std::string::npos);
  }
  Result<std::string> relay = validate_relay_url(text);
  if (relay.ok()) {
    // The cleaned address is itself a valid address, unchanged by a second look.
    Result<std::string> twice = validate_relay_url(*relay);
    FUZZ_CHECK(twice.ok() && *twice == *relay);
  }
  return 0;
}
