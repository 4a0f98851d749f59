// What a team's trust rests on: this PC's Ed25519 identity from the seed in
// its team record, the signature over its snapshot's exact bytes and the
// check of a peer's, AES-256-GCM sealing of blobs (the room key for
// snapshots, a direct-message key for what one PC sends one other), and the
// direct-message key two PCs agree on through X25519. The phone uses the
// sealing with its own room key. Pure functions (but the random nonce of
// sealing), no state, any thread.
//
// Secrets (the decoded seed, the expanded key, the X25519 scalar, the shared
// secret, the keys) live in crypto::Secret and are wiped when they go; no
// error text here names or contains one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "crypto/ed25519.h"
#include "crypto/secret.h"
#include "team/snapshot.h"
#include "util/result.h"

namespace velmora {

inline constexpr const char* kSealFailedMessage = "암호화 실패";
inline constexpr const char* kIvBrokenMessage = "iv 깨짐";
inline constexpr const char* kIvLengthMessage = "iv 길이";
inline constexpr const char* kBlobBrokenMessage = "암호문 깨짐";
inline constexpr const char* kWrongKeyMessage = "열쇠가 맞지 않아요";
inline constexpr const char* kNoOwnKeyMessage = "이 PC 의 서명 열쇠가 없어요";
inline constexpr const char* kPeerKeyMessage = "상대 PC 의 공개 열쇠가 올바르지 않아요";
inline constexpr const char* kNoSharedKeyMessage = "상대 PC 의 공개 열쇠로는 대화 열쇠를 만들 수 없어요";

// The key pair of a seed text: standard Base64 with padding of exactly 32
// bytes (44 characters); none for anything else (no padding, the URL-safe
// alphabet, another length).
std::optional<crypto::Ed25519Keypair> keypair_from_seed(std::string_view seed_text);

// This PC's public key text ("pk": standard Base64 of the 32-byte key, 44
// characters), or "" when the seed gives no key pair.
std::string own_public_key_text(std::string_view seed_text);

// The bytes to seal and publish: the snapshot written with "pk" last and
// signed over exactly those bytes, the signature then inserted as "sig"
// before the closing brace. A seed that gives no key pair publishes the
// snapshot with neither "pk" nor "sig". Deterministic.
std::string sign_snapshot(const Snapshot& snapshot, std::string_view seed_text);

struct SignatureCheck {
  enum class Outcome { kVerified, kUnsigned, kBad };
  Outcome outcome = Outcome::kBad;
  std::string pk;  // when verified: the "pk" text exactly as the document holds it
};

// The signature check of a peer's plaintext: "sig" taken out and the rest
// written back in its received order in the snapshot writer's exact forms,
// which must verify under "pk". Unsigned when there is no "sig"; bad when the
// text does not read as a snapshot (the check reads it in the same walk),
// "pk" or "sig" is missing, not a string or not 32 and 64 bytes of strict
// standard Base64, or the signature fails.
SignatureCheck verify_snapshot_signature(std::string_view plaintext);

// A peer's snapshot and its signature check from one strict parse: what the
// team loop does with every opened blob. Fails as read_snapshot fails.
// `room_after`: readable bytes after the text in its buffer (room_after() of
// what open_blob gives), so it is read without a padded copy.
struct CheckedSnapshot {
  Snapshot snapshot;
  SignatureCheck signature;
};
Result<CheckedSnapshot> read_checked_snapshot(std::string_view plaintext, std::size_t room_after = 0);

// Both through the reference reader's tree (see read_snapshot_reference).
SignatureCheck verify_snapshot_signature_reference(std::string_view plaintext);
Result<CheckedSnapshot> read_checked_snapshot_reference(std::string_view plaintext);

// A sealed blob: the 12-byte nonce and the ciphertext with its 16-byte tag,
// each as standard Base64 with padding.
struct SealedBlob {
  std::string iv;
  std::string blob;
};

// Seals `plaintext` with AES-256-GCM under `key` and a fresh random nonce,
// no associated data; kSealFailedMessage for a plaintext over 2^36 bytes.
Result<SealedBlob> seal_blob(const crypto::Key32& key, std::string_view plaintext);

// The plaintext of a sealed blob; in this order kIvBrokenMessage (iv is no
// strict Base64), kIvLengthMessage (not 12 bytes), kBlobBrokenMessage (blob
// is no strict Base64), kWrongKeyMessage (shorter than a tag, or the tag does
// not authenticate: a wrong key and a changed byte look the same).
Result<std::string> open_blob(const crypto::Key32& key, std::string_view iv, std::string_view blob);

// The key two PCs share for what one sends the other, the same from both
// sides: X25519 of this PC's scalar (from its seed) and the peer's key in
// Montgomery form, hashed with a fixed 16-byte label and both "pk" texts in
// byte order ("|" between). kNoOwnKeyMessage for a seed that gives no key
// pair, kPeerKeyMessage for a "pk" that is no strict Base64 of a valid point,
// kNoSharedKeyMessage when the shared secret is all zeros (a small-order key).
Result<crypto::Key32> derive_dm_key(std::string_view seed_text, std::string_view peer_pk_text);

// SHA-256 (FIPS 180-4), raw 32 bytes: the loops' fingerprints keep the first 16.
std::string sha256_digest(std::string_view bytes);

}  // namespace velmora
