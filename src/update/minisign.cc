/*
 * Reads minisign public keys and checks signature files with libsodium. Both entry points accept
 * plain or Base64-wrapped text through `unwrap`, split it into lines and decode records of fixed
 * size. Verification first checks the shape, the algorithm and the key id, then the signature over
 * the message, and last the global signature over that signature and the comment. The comment is
 * returned only after both signatures hold, so a caller may rely on its content.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

#include "util/base64.h"

namespace velmora {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// Ends with a space, unlike the prefix above. Its full length is cut off to get the signed
// comment, so the space is not part of the signed bytes.
constexpr std::string_view kTrusted = "trusted comment: ";

// The views point into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b": a final line
// feed adds no empty line, but an empty line in the middle is kept, so line positions stay true.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The text itself when it reads as minisign lines, else its Base64 decoding.
std::optional<std::string> unwrap(std::string_view text) {
  text = trim(text);
  if (starts_with(text, kUntrusted)) return std::string(text);
  auto decoded = base64_decode(text);
  // A bare key line may be Base64 too, but its decoded bytes lack the comment prefix. It therefore
  // gives nullopt, which `parse_minisign_key` takes to mean a key line alone.
  if (decoded && starts_with(*decoded, kUntrusted)) return decoded;
  return std::nullopt;
}

bool sodium_ready() {
  // The static runs the start once, even with several threads calling. `sodium_init` gives 1 when
  // the library was already started, so only a negative value is a failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

Result<MinisignKey> parse_minisign_key(std::string_view text) {
  std::string_view key_line = trim(text);
  std::optional<std::string> file = unwrap(text);
  std::vector<std::string_view> lines;
  if (file) {
    lines = lines_of(*file);
    if (lines.size() < 2) return Result<MinisignKey>::Err("signature key: no key line");
    // This view points into `file`, which lives until the function returns.
    key_line = trim(lines[1]);
  }
  const auto raw = base64_decode(key_line);
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, hence the offsets 2 and
  // 10 below. The size is tested before the copies read that far.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) {
    return Result<MinisignKey>::Err("signature key: not a minisign Ed25519 public key");
  }
  MinisignKey key;
  std::memcpy(key.id.data(), raw->data() + 2, 8);
  std::memcpy(key.pk.data(), raw->data() + 10, 32);
  return Result<MinisignKey>::Ok(key);
}

Result<std::string> minisign_verify(const MinisignKey& key, std::string_view message, std::string_view sig_file) {
  using R = Result<std::string>;
  if (!sodium_ready()) return R::Err("signature: the crypto library did not start");
  const std::optional<std::string> text = unwrap(sig_file);
  if (!text) return R::Err("signature: not a minisign signature");
  const std::vector<std::string_view> lines = lines_of(*text);
  if (lines.size() < 4 || !starts_with(lines[2], kTrusted)) return R::Err("signature: malformed signature file");
  const auto sig = base64_decode(trim(lines[1]));
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
  if (!sig || sig->size() != 74) return R::Err("signature: malformed signature line");
  const std::string_view alg(sig->data(), 2);
  if (alg != "Ed" && alg != "ED") return R::Err("signature: unknown signature algorithm");
  // The id is only a label that gives a clearer error for a wrong key; the proof is the signature
  // check below.
  if (std::memcmp(sig->data() + 2, key.id.data(), 8) != 0) {
    return R::Err("signature: signed with another key (key id does not match)");
  }
  const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 10);
  int bad = 0;
  if (alg == "ED") {
    // The largest BLAKE2b output, 64 bytes. The length is part of the hash, so a shorter buffer
    // would give a different digest and not just a cut one.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       nullptr, 0);
    bad = crypto_sign_verify_detached(sig_bytes, digest, sizeof digest, key.pk.data());
  } else {
    bad = crypto_sign_verify_detached(sig_bytes, reinterpret_cast<const unsigned char*>(message.data()),
                                      message.size(), key.pk.data());
  }
  if (bad != 0) return R::Err("signature: the file does not match its signature");
  const std::string_view comment = lines[2].substr(kTrusted.size());
  const auto global = base64_decode(trim(lines[3]));
  if (!global || global->size() != crypto_sign_BYTES) return R::Err("signature: malformed global signature");
  // The global signature covers the 64 raw signature bytes followed by the comment without its
  // prefix: a comment of 20 bytes gives 84 signed bytes. The comment is not trimmed, because a
  // dropped trailing space would change the signed bytes.
  std::string signed_part(sig->data() + 10, 64);
  signed_part.append(comment);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(),
                                  key.pk.data()) != 0) {
    return R::Err("signature: the trusted comment does not match its global signature");
  }
  return R::Ok(std::string(comment));
}

}  // namespace velmora
