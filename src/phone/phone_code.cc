/*
 * Makes the pairing secrets and reads them back. new_phone_config draws 48 random bytes and
 * encodes them as the code, and parse_phone_code splits such a code into the room id and the key,
 * so both have to agree on prefix, length and split point. The functions keep no state between
 * calls.
 */
#include "phone/phone_code.h"

#include "crypto/p256.h"
#include "util/base64.h"
#include "util/digest.h"
#include "util/json.h"
#include "util/random.h"
#include "util/utf8.h"

namespace velmora {

Result<RoomKeys> parse_phone_code(std::string_view code) {
  const std::string_view text = is_valid_utf8(code) ? trim_unicode(code) : code;
  if (text.substr(0, 4) != kPhoneCodePrefix) return Result<RoomKeys>::Err(kPhoneCodeNotOurs, ErrorKind::kInvalid);
  std::optional<std::string> bytes = base64_decode(text.substr(4), Base64Form::kUrlSafeUnpadded);
  if (!bytes) return Result<RoomKeys>::Err(kPhoneCodeBroken, ErrorKind::kInvalid);
  crypto::SecretText secret(std::move(*bytes));
  // 16 bytes of room id and 32 of key. The check has to come before the split: substr(16) throws
  // on a shorter string.
  if (secret.bytes.size() != 48) return Result<RoomKeys>::Err(kPhoneCodeLength, ErrorKind::kInvalid);
  RoomKeys keys;
  keys.room = to_hex(std::string_view(secret.bytes).substr(0, 16));
  keys.key = crypto::Key32::from(std::string_view(secret.bytes).substr(16));
  return Result<RoomKeys>::Ok(std::move(keys));
}

std::string new_vapid_key_text() {
  for (;;) {
    // Random bytes can fall outside the valid scalar range; such a draw is thrown away and
    // repeated, not reduced.
    crypto::SecretText bytes(random_bytes(32));
    const crypto::Secret<32> scalar = crypto::Secret<32>::from(bytes.bytes);
    if (crypto::P256Key::from_private(scalar)) return base64url_encode(scalar.view());
  }
}

PhoneCfg new_phone_config(std::string_view relay, uint64_t created_ms) {
  PhoneCfg cfg;
  crypto::SecretText room(random_bytes(48));
  cfg.code = std::string(kPhoneCodePrefix) + base64url_encode(room.bytes);
  std::string_view r = relay;
  while (!r.empty() && r.back() == '/') r.remove_suffix(1);
  cfg.relay = std::string(r);
  cfg.vapid = new_vapid_key_text();
  cfg.approve = true;
  cfg.push = kPushAway;
  cfg.member = random_hex(12);
  cfg.created = created_ms;
  return cfg;
}

std::string phone_pairing_link(std::string_view service, std::string_view relay, std::string_view code) {
  OJson link = OJson::object();
  link["v"] = 1;
  link["r"] = std::string(relay);
  link["c"] = std::string(code);
  // Browsers do not send what follows "#" to the server, so the code stays out of the page
  // request.
  return std::string(service) + "/m/#" + base64url_encode(dump_compact(link));
}

std::string question_key(std::string_view session_id, uint64_t req_id, uint64_t since) {
  // The separators keep neighbouring numbers apart: request 1 since 23 gives "1|23", request 12
  // since 3 gives "12|3".
  const std::string text =
      "q|" + std::string(session_id) + "|" + std::to_string(req_id) + "|" + std::to_string(since);
  return to_hex(std::string_view(sha256(text)).substr(0, 12));
}

}  // namespace velmora
