// Web push to a paired phone: the allow-list of push services, the
// subscriber's keys, the "aes128gcm" body of RFC 8291 (RFC 8188, one record),
// the VAPID token of RFC 8292 signed with ES256 (RFC 6979 nonces), the push
// request of RFC 8030, and the notification for one waiting ask. No state;
// any thread; a send blocks for at most its 10 s limit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/p256.h"
#include "phone/phone_records.h"
#include "util/json.h"
#include "util/result.h"

namespace velmora {

inline constexpr const char* kPushKeysBroken = "구독 열쇠가 깨졌어요";
inline constexpr const char* kPushKeysLength = "구독 열쇠 길이가 맞지 않아요";
inline constexpr const char* kPushEncryptFailed = "암호화 실패";
inline constexpr const char* kPushVapidBroken = "VAPID 열쇠가 깨졌어요";
inline constexpr const char* kPushRefusedHead = "푸시 서비스가 받지 않았어요(";
inline constexpr const char* kPushTooLarge = "알림 내용이 너무 길어요";

inline constexpr std::size_t kPushRecordSize = 4096;
// The most plaintext one record of 4096 bytes carries (RFC 8291, section 4):
// the record less the header (86 bytes), the delimiter and the tag.
inline constexpr std::size_t kMaxPushPlaintext = 3993;
inline constexpr long kPushTimeoutSeconds = 10;
inline constexpr uint64_t kVapidLifetimeSecs = 43'200;

struct PushOutcome {
  enum class Kind { kSent, kGone, kFailed };
  Kind kind = Kind::kFailed;
  std::string error;  // with kFailed
};

// Whether `endpoint` is "https://" and an authority of only [a-z0-9.-]
// (after ASCII lower-casing; no user part, no port) that is one of the push
// services' hosts or ends in one of their suffixes.
bool push_endpoint_allowed(std::string_view endpoint);

// The bytes of a key in Base64 or URL-safe Base64, padded or not, white space
// around allowed.
std::optional<std::string> base64_to_url(std::string_view text);

// The VAPID key of the pairing record: unpadded URL-safe Base64 of 24 to 32
// big-endian bytes of a scalar in [1, n-1] (white space around allowed).
std::optional<crypto::P256Key> vapid_key_from_config(std::string_view text);
// Its public point in unpadded URL-safe Base64 (87 characters).
std::optional<std::string> vapid_public_key(std::string_view text);

// The RFC 8291 body of `payload` for the subscriber's point `ua_public` (65
// bytes) and secret `auth` (16 bytes), from the sender's key `ephemeral` and
// a 16-byte `salt`: salt, record size 4096, key id length 65, the sender's
// point, then the sealed payload with its delimiter 0x02. Fails with
// kPushKeysBroken for a point not on the curve, kPushTooLarge above
// kMaxPushPlaintext.
Result<std::string> encrypt_push_body(std::string_view payload, std::string_view ua_public, std::string_view auth,
                                      const crypto::P256Key& ephemeral, std::string_view salt);

// "https://" and the endpoint's host, lower-cased: the token's audience.
std::string vapid_audience(std::string_view endpoint);

// header.claims.signature of {"typ":"JWT","alg":"ES256"} and
// {"aud","exp","sub"}; none when signing fails.
std::optional<std::string> vapid_token(const crypto::P256Key& key, std::string_view aud, uint64_t exp,
                                       std::string_view sub);

// The topic's ASCII letters, digits, "-" and "_", at most 32 of them.
std::string clean_topic(std::string_view topic);

// Sends `payload` (written as compact JSON) to one subscription. Sent for a
// 2xx reply; gone for 404 and 410 and for an endpoint off the allow-list
// (nothing is sent then); every other outcome fails with a Korean text.
PushOutcome send_web_push(const PushSub& sub, std::string_view vapid_text, const OJson& payload,
                          std::string_view topic, uint64_t now_secs);

// What the notification of one waiting ask needs.
struct AskNote {
  std::string rid;
  std::string kind;  // "perm" or "question"
  std::string session;
  std::string tool;
  std::string summary;
  uint64_t since = 0;
};

// {"title", "body", "tag", "url"} for `ask` at `now_ms`: the session name
// (clipped to 60 characters), " — " and the wait; the tool, " · " and the
// first 140 characters of the summary with secrets masked.
OJson ask_notification(const AskNote& ask, uint64_t now_ms, bool court);

}  // namespace velmora
