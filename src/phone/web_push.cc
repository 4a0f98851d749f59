/*
 * Sends one encrypted notification to a browser's push service and builds the payload for a
 * waiting ask. A send checks the address against a fixed host list, decodes the subscription's
 * keys, encrypts the payload under a fresh key pair and salt, signs a token with the configured
 * key and posts the result. All of these steps come before the network call, so bad keys or an
 * oversized payload cost no request. A send ends as sent, gone or failed with a text.
 */
#include "phone/web_push.h"

#include <array>

#include "crypto/aes_gcm.h"
#include "crypto/hkdf.h"
#include "crypto/secret.h"
#include "journal/redact.h"
#include "service/https.h"
#include "service/service.h"
#include "team/relay_client.h"
#include "util/base64.h"
#include "util/random.h"
#include "util/utf8.h"

namespace velmora {
namespace {

// The push services of Google, Apple, Mozilla and Microsoft.
constexpr std::array<std::string_view, 4> kPushHosts = {
    "fcm.googleapis.com", "android.googleapis.com", "web.push.apple.com", "updates.push.services.mozilla.com"};
// The leading dot makes a match start at a label boundary: "x.push.apple.com" passes, while
// "xpush.apple.com" and the bare "push.apple.com" do not.
constexpr std::array<std::string_view, 3> kPushHostSuffixes = {".push.apple.com", ".push.services.mozilla.com",
                                                               ".notify.windows.com"};

constexpr std::size_t kSessionNameChars = 60;
constexpr std::size_t kBodySummaryChars = 140;

std::string_view trim_ascii(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '\n' || t.front() == '\r')) {
    t.remove_prefix(1);
  }
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\n' || t.back() == '\r')) {
    t.remove_suffix(1);
  }
  return t;
}

// The authority of an https address, or none when it does not start so.
std::optional<std::string_view> authority_of(std::string_view endpoint) {
  constexpr std::string_view kScheme = "https://";
  if (endpoint.size() <= 7 || endpoint.substr(0, kScheme.size()) != kScheme) return std::nullopt;
  std::string_view rest = endpoint.substr(kScheme.size());
  // Without a path, query or fragment this is npos, and substr then takes the whole rest. A port
  // or user part stays in the result.
  const std::size_t end = rest.find_first_of("/?#");
  return rest.substr(0, end);
}

std::string lower_ascii(std::string_view t) {
  std::string out(t);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ends_with(std::string_view t, std::string_view suffix) {
  return t.size() >= suffix.size() && t.substr(t.size() - suffix.size()) == suffix;
}

std::string transport_text(const HttpsReply& reply) {
  switch (reply.fault) {
    case TransportFault::kDns: return kRelayDnsMessage;
    case TransportFault::kConnect: return kRelayConnectMessage;
    case TransportFault::kIo:
    case TransportFault::kTimeout: return kRelayIoMessage;
    default: return kRelayOtherMessage;
  }
}

PushOutcome failed(std::string text) { return PushOutcome{PushOutcome::Kind::kFailed, std::move(text)}; }

}  // namespace

bool push_endpoint_allowed(std::string_view endpoint) {
  const std::optional<std::string_view> authority = authority_of(endpoint);
  if (!authority || authority->empty()) return false;
  const std::string host = lower_ascii(*authority);
  for (const char c : host) {
    // The colon and the at sign are outside this set, so an address with a port or a user part is
    // refused, even when the port is 443. Lowercasing has to come first, or capitals would fail
    // here too.
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) return false;
  }
  for (const std::string_view h : kPushHosts) {
    if (host == h) return true;
  }
  for (const std::string_view s : kPushHostSuffixes) {
    if (ends_with(host, s)) return true;
  }
  return false;
}

// Returns the decoded bytes, not text. Browsers and libraries differ in alphabet and padding, so
// both are normalised first: "ab+/==" becomes "ab-_" and decodes to three bytes.
std::optional<std::string> base64_to_url(std::string_view text) {
  std::string_view t = trim_ascii(text);
  while (!t.empty() && t.back() == '=') t.remove_suffix(1);
  std::string url(t);
  for (char& c : url) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return base64_decode(url, Base64Form::kUrlSafeUnpadded);
}

// Reads the private scalar from unpadded URL-safe base64; unlike base64_to_url it does not convert
// the standard alphabet or strip padding.
std::optional<crypto::P256Key> vapid_key_from_config(std::string_view text) {
  std::optional<std::string> bytes = base64_decode(trim_ascii(text), Base64Form::kUrlSafeUnpadded);
  if (!bytes) return std::nullopt;
  crypto::SecretText secret(std::move(*bytes));
  const std::size_t n = secret.bytes.size();
  if (n < 24 || n > 32) return std::nullopt;
  crypto::Secret<32> scalar;
  // Aligns the number to the right, as a big-endian scalar needs: with 31 bytes, the first lands
  // at index 1 and the last at 31. This relies on the untouched leading bytes of the Secret being
  // zero.
  for (std::size_t i = 0; i < n; ++i) scalar.data()[32 - n + i] = static_cast<unsigned char>(secret.bytes[i]);
  return crypto::P256Key::from_private(scalar);
}

std::optional<std::string> vapid_public_key(std::string_view text) {
  const std::optional<crypto::P256Key> key = vapid_key_from_config(text);
  if (!key) return std::nullopt;
  return base64url_encode(key->public_point());
}

// Builds a Web Push message body in the aes128gcm coding: a header with the salt and the sender's
// public key, then one sealed record. The caller must pass a 16-byte salt, because the header has
// no length field for it, and an ephemeral key used for this message alone.
Result<std::string> encrypt_push_body(std::string_view payload, std::string_view ua_public, std::string_view auth,
                                      const crypto::P256Key& ephemeral, std::string_view salt) {
  using R = Result<std::string>;
  if (payload.size() > kMaxPushPlaintext) return R::Err(kPushTooLarge, ErrorKind::kInvalid);
  const std::optional<crypto::Secret<32>> shared = ephemeral.ecdh(ua_public);
  if (!shared) return R::Err(kPushKeysBroken, ErrorKind::kInvalid);
  const std::string& as_public = ephemeral.public_point();
  std::string key_info = "WebPush: info";
  // The zero byte is part of the key derivation and has to be added by hand, since appending a
  // literal leaves out its terminator. The receiver's key comes before the sender's; swapped, the
  // browser would derive a different key.
  key_info.push_back('\0');
  key_info.append(ua_public);
  key_info.append(as_public);
  // HKDF-Extract(auth, shared) then Expand(key_info): one HKDF call.
  std::optional<std::string> ikm_raw = crypto::hkdf_sha256(shared->view(), auth, key_info, 32);
  if (!ikm_raw) return R::Err(kPushEncryptFailed);
  crypto::SecretText ikm(std::move(*ikm_raw));
  const std::string cek_info = std::string("Content-Encoding: aes128gcm") + '\0';
  const std::string nonce_info = std::string("Content-Encoding: nonce") + '\0';
  // The same input and salt give a 16-byte key here and a 12-byte nonce below; only the info
  // strings keep the two apart.
  std::optional<std::string> cek_raw = crypto::hkdf_sha256(ikm.bytes, salt, cek_info, 16);
  std::optional<std::string> nonce = crypto::hkdf_sha256(ikm.bytes, salt, nonce_info, 12);
  if (!cek_raw || !nonce) return R::Err(kPushEncryptFailed);
  crypto::SecretText cek(std::move(*cek_raw));
  std::string plain(payload);
  // Marks the last record. The body has just this one, and no padding follows the marker.
  plain.push_back('\x02');
  std::optional<std::string> sealed = crypto::aes_gcm_seal(cek.bytes, *nonce, plain);
  if (!sealed) return R::Err(kPushEncryptFailed);
  std::string body;
  // 86 is the header: 16 bytes of salt, 4 of record size, 1 of key length and 65 of public key.
  body.reserve(86 + sealed->size());
  body.append(salt);
  // The record size, big-endian: 0x00001000 is 4096.
  body.append({'\0', '\0', '\x10', '\0'});
  body.push_back(static_cast<char>(crypto::kP256PointBytes));
  body.append(as_public);
  body.append(*sealed);
  return R::Ok(std::move(body));
}

std::string vapid_audience(std::string_view endpoint) {
  constexpr std::string_view kScheme = "https://";
  // The min keeps substr from throwing when the endpoint is shorter than the scheme.
  std::string_view rest = endpoint.substr(std::min(endpoint.size(), kScheme.size()));
  return std::string(kScheme) + lower_ascii(rest.substr(0, rest.find('/')));
}

// Builds a signed JWT: header, claims and signature, each in base64url and joined by dots. `exp`
// is in seconds since the epoch.
std::optional<std::string> vapid_token(const crypto::P256Key& key, std::string_view aud, uint64_t exp,
                                       std::string_view sub) {
  OJson claims = OJson::object();
  claims["aud"] = std::string(aud);
  claims["exp"] = exp;
  claims["sub"] = std::string(sub);
  std::string signing_input = base64url_encode(R"({"typ":"JWT","alg":"ES256"})") + "." +
                              base64url_encode(dump_compact(claims));
  const std::optional<crypto::Es256Signature> sig = crypto::es256_sign(key.private_scalar(), signing_input);
  if (!sig) return std::nullopt;
  // Reuses the exact text that was signed; serialising the claims again could change a byte and
  // void the signature.
  return signing_input + "." +
         base64url_encode(std::string_view(reinterpret_cast<const char*>(sig->data()), sig->size()));
}

// Push services take a topic of at most 32 URL-safe base64 characters. Others are dropped rather
// than refused, so "ask:12/a" becomes "ask12a"; the result may be empty.
std::string clean_topic(std::string_view topic) {
  std::string out;
  for (const char c : topic) {
    if (out.size() == 32) break;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      out.push_back(c);
    }
  }
  return out;
}

PushOutcome send_web_push(const PushSub& sub, std::string_view vapid_text, const OJson& payload,
                          std::string_view topic, uint64_t now_secs) {
  // An address off the list is reported as gone, the same outcome as a subscription the service no
  // longer knows, and no request is made.
  if (!push_endpoint_allowed(sub.endpoint)) return PushOutcome{PushOutcome::Kind::kGone, {}};
  const std::string plain = dump_compact(payload);
  const std::optional<std::string> ua_public = base64_to_url(sub.p256dh);
  const std::optional<std::string> auth = base64_to_url(sub.auth);
  if (!ua_public || !auth) return failed(kPushKeysBroken);
  // Also guarantees that the first byte read on the next line exists.
  if (auth->size() != 16 || ua_public->size() != crypto::kP256PointBytes) return failed(kPushKeysLength);
  // 0x04 introduces an uncompressed point, the form whose length was just checked.
  if ((*ua_public)[0] != 0x04) return failed(kPushKeysBroken);
  if (plain.size() > kMaxPushPlaintext) return failed(kPushTooLarge);
  // A new key pair and salt for each message give each its own key and nonce; AES-GCM must not
  // seal two messages under the same pair.
  const std::optional<crypto::P256Key> ephemeral = crypto::P256Key::generate();
  if (!ephemeral) return failed(kPushEncryptFailed);
  crypto::SecretText auth_secret(*auth);
  Result<std::string> body = encrypt_push_body(plain, *ua_public, auth_secret.bytes, *ephemeral, random_bytes(16));
  if (!body.ok()) return failed(body.error());
  const std::optional<crypto::P256Key> vapid = vapid_key_from_config(vapid_text);
  if (!vapid) return failed(kPushVapidBroken);
  // Times here are in seconds, while ask_notification counts in milliseconds.
  const std::optional<std::string> token =
      vapid_token(*vapid, vapid_audience(sub.endpoint), now_secs + kVapidLifetimeSecs, service_base());
  const std::optional<std::string> public_key = vapid_public_key(vapid_text);
  if (!token || !public_key) return failed(kPushVapidBroken);

  HttpsRequest req;
  req.method = "POST";
  req.url = sub.endpoint;
  // `t` carries the token and `k` the public key that verifies it. The ttl lets the service hold
  // the message for up to an hour while the browser is offline.
  req.headers = {{"authorization", "vapid t=" + *token + ", k=" + *public_key},
                 {"content-encoding", "aes128gcm"},
                 {"content-type", "application/octet-stream"},
                 {"ttl", "3600"},
                 {"urgency", "high"}};
  // An undelivered message with the same topic is replaced by this one. When cleaning leaves
  // nothing, the header is omitted.
  if (const std::string t = clean_topic(topic); !t.empty()) req.headers.emplace_back("topic", t);
  req.body = std::move(*body);
  req.timeout_s = kPushTimeoutSeconds;
  req.max_bytes = 64u << 10;  // the reply body is not read
  // The host check covered only the original address, so a redirect must not lead elsewhere. A 3xx
  // reply ends as failed.
  req.follow_redirects = false;
  const HttpsReply reply = https_call(req);
  // A fault counts only when no status arrived. If the connection broke after the status, the
  // status decides, since the body is not needed.
  if (!reply.transport_ok() && reply.status == 0) return failed(transport_text(reply));
  if (reply.status >= 200 && reply.status < 300) return PushOutcome{PushOutcome::Kind::kSent, {}};
  if (reply.status == 404 || reply.status == 410) return PushOutcome{PushOutcome::Kind::kGone, {}};
  if (reply.status == 0) return failed(transport_text(reply));
  return failed(std::string(kPushRefusedHead) + std::to_string(reply.status) + ")");
}

OJson ask_notification(const AskNote& ask, uint64_t now_ms, bool court) {
  // A start time ahead of the clock counts as age 0 instead of wrapping around to a huge unsigned
  // value.
  const uint64_t age = now_ms > ask.since ? now_ms - ask.since : 0;
  std::string wait;
  // The first five minutes get a request phrase; from 300,000 ms on, the text gives the wait in
  // whole minutes. At 419,000 ms it says 6, as the division rounds down.
  if (age < 300'000) {
    if (ask.kind == "question") wait = court ? "여쭙니다" : "질문이 있어요";
    else wait = court ? "소르바네를 청하옵니다" : "결재 부탁드려요";
  } else {
    wait = std::to_string(age / 60'000) + "분째 기다려요";
  }
  OJson j = OJson::object();
  j["title"] = clip_with_ellipsis(ask.session, kSessionNameChars) + " — " + wait;
  // Redaction runs before the cut: a secret cut in half might no longer be recognised, and its
  // first part would be shown. Unlike the title, the body gets no ellipsis.
  j["body"] = ask.tool + " · " + std::string(utf8_prefix(redact_secrets(ask.summary), kBodySummaryChars));
  j["tag"] = ask.rid;
  j["url"] = "/m/";
  return j;
}

}  // namespace velmora
