/*
 * Signs this PC's snapshots, checks the signatures of peers, and seals and opens blobs under a
 * room key or a key derived for two PCs. On the way out, sign_snapshot makes the exact text that
 * is then sealed; on the way in, open_blob gives the text that read_checked_snapshot parses and
 * verifies. Signatures cover bytes, not values, so the check depends on writing a received
 * snapshot back exactly as its signer wrote it. The functions ending in _reference do the same
 * check on a JSON tree. Nothing is kept between calls: the seed arrives as text and is decoded
 * each time.
 */
#include "team/member_keys.h"

#include "crypto/aes_gcm.h"
#include "crypto/hash.h"
#include "crypto/x25519.h"
#include "util/base64.h"
#include "util/digest.h"
#include "util/json_text.h"
#include "util/random.h"
#include "util/read_padding.h"

namespace velmora {
namespace {

// Hashed in front of the shared secret for the direct-message key: the same
// on every PC of a team, and unlike the room-token label.
constexpr std::string_view kDmKeyLabel = "velmora-dmkey-v1";
// The label is part of the key's definition: a PC that hashed another one would derive a different
// key than its peer.
static_assert(kDmKeyLabel.size() == 16);

// A view, not a copy: it is good only while `data` lives.
std::string_view as_text(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

template <std::size_t N>
std::string base64_of(const std::array<unsigned char, N>& bytes) {
  return base64_encode(as_text(bytes.data(), N));
}

// The functions here that take a seed text all decode it through this one, so they agree on what
// counts as a seed. A text of 31 or 33 bytes gives nothing rather than a cut or padded seed.
std::optional<crypto::Ed25519Seed> seed_of(std::string_view seed_text) {
  crypto::Ed25519Seed seed;
  if (!base64_decode_exact(seed_text, Base64Form::kStandard, seed.data(), seed.size())) return std::nullopt;
  return seed;
}

// Changes the tree it is given: "sig" is gone from `doc` afterwards.
SignatureCheck check_parsed(OJson& doc) {
  using O = SignatureCheck::Outcome;
  const auto sig_it = doc.find("sig");
  if (sig_it == doc.end()) return {O::kUnsigned, {}};
  crypto::Ed25519Signature sig{};
  // Decoded before the erase below, which ends the string `sig_it` points to.
  const bool sig_ok = sig_it->is_string() && base64_decode_exact(sig_it->get_ref<const std::string&>(),
                                                                 Base64Form::kStandard, sig.data(), sig.size());
  doc.erase(sig_it);
  // Looked up only after the erase, since removing a member may invalidate iterators into the
  // document.
  const auto pk_it = doc.find("pk");
  crypto::Ed25519PublicKey pk{};
  if (!sig_ok || pk_it == doc.end() || !pk_it->is_string() ||
      !base64_decode_exact(pk_it->get_ref<const std::string&>(), Base64Form::kStandard, pk.data(), pk.size())) {
    return {O::kBad, {}};
  }
  // "pk" is still in the tree here, so the signature also covers the key it is checked with.
  std::string signed_bytes;
  append_json_exact(signed_bytes, doc);
  if (!crypto::ed25519_verify(pk, signed_bytes, sig)) return {O::kBad, {}};
  return {O::kVerified, pk_it->get_ref<const std::string&>()};
}

}  // namespace

std::optional<crypto::Ed25519Keypair> keypair_from_seed(std::string_view seed_text) {
  const std::optional<crypto::Ed25519Seed> seed = seed_of(seed_text);
  if (!seed) return std::nullopt;
  return crypto::ed25519_keypair_from_seed(*seed);
}

std::string own_public_key_text(std::string_view seed_text) {
  const std::optional<crypto::Ed25519Seed> seed = seed_of(seed_text);
  return seed ? base64_of(crypto::ed25519_public_key(*seed)) : std::string();
}

std::string sign_snapshot(const Snapshot& snapshot, std::string_view seed_text) {
  const std::optional<crypto::Ed25519Seed> seed = seed_of(seed_text);
  std::optional<crypto::Ed25519Signer> signer;
  if (seed) signer.emplace(*seed);
  if (!signer || !signer->ok()) return write_signing_form(snapshot, std::nullopt);
  std::string bytes = write_signing_form(snapshot, base64_of(signer->public_key()));
  // Signed while the closing brace is still there; the checker verifies the text in that same
  // form, with "sig" taken out.
  const crypto::Ed25519Signature sig = signer->sign(bytes);
  // The writer puts "sig" last, after "pk": writing the snapshot again with
  // it gives these bytes with the member inserted before the closing brace.
  bytes.pop_back();
  // Example: {"at":5,"pk":"P"} becomes {"at":5,"pk":"P","sig":"S"}. Base64 has no character that
  // JSON must escape, so the text goes in as it is.
  bytes += ",\"sig\":\"";
  bytes += base64_of(sig);
  bytes += "\"}";
  return bytes;
}

SignatureCheck verify_snapshot_signature_reference(std::string_view plaintext) {
  Result<OJson> doc = parse_snapshot_text(plaintext);
  if (!doc.ok()) return {SignatureCheck::Outcome::kBad, {}};
  return check_parsed(*doc);
}

// Only a text that does not read is an error. A bad or absent signature still gives Ok, with the
// outcome inside for the caller to judge.
Result<CheckedSnapshot> read_checked_snapshot_reference(std::string_view plaintext) {
  VELMORA_ASSIGN_OR_RETURN(OJson doc, parse_snapshot_text(plaintext));
  VELMORA_ASSIGN_OR_RETURN(Snapshot snapshot, snapshot_from_json(doc));
  return Result<CheckedSnapshot>::Ok(CheckedSnapshot{std::move(snapshot), check_parsed(doc)});
}

namespace {

// The signature check of a snapshot read in its signed form: "sig" a
// strict Base64 of 64 bytes, "pk" one of 32, and the signature valid over
// the bytes written back.
SignatureCheck check_read(const SnapshotRead& read) {
  using O = SignatureCheck::Outcome;
  // Kept apart from kBad because a caller may accept an unsigned snapshot from a member that has
  // never signed.
  if (!read.sig) return {O::kUnsigned, {}};
  crypto::Ed25519Signature sig{};
  crypto::Ed25519PublicKey pk{};
  const std::optional<std::string>& pk_text = read.snapshot.pk;
  // `pk_text` is tested before the second decode dereferences it, so the order of these conditions
  // matters.
  if (!base64_decode_exact(*read.sig, Base64Form::kStandard, sig.data(), sig.size()) || !pk_text ||
      !base64_decode_exact(*pk_text, Base64Form::kStandard, pk.data(), pk.size())) {
    return {O::kBad, {}};
  }
  if (!crypto::ed25519_verify(pk, read.signed_bytes, sig)) return {O::kBad, {}};
  return {O::kVerified, *pk_text};
}

}  // namespace

SignatureCheck verify_snapshot_signature(std::string_view plaintext) {
  Result<SnapshotRead> read = read_snapshot_signed_form(plaintext);
  if (!read.ok()) return {SignatureCheck::Outcome::kBad, {}};
  return check_read(*read);
}

Result<CheckedSnapshot> read_checked_snapshot(std::string_view plaintext, std::size_t room_after) {
  VELMORA_ASSIGN_OR_RETURN(SnapshotRead read, read_snapshot_signed_form(plaintext, room_after));
  // Must come before the snapshot is moved out below: the check reads `pk` from it.
  SignatureCheck check = check_read(read);
  return Result<CheckedSnapshot>::Ok(CheckedSnapshot{std::move(read.snapshot), std::move(check)});
}

Result<SealedBlob> seal_blob(const crypto::Key32& key, std::string_view plaintext) {
  // A fresh nonce for each blob: under AES-GCM, two messages with the same key and nonce reveal
  // the XOR of their plaintexts and let tags be forged.
  const std::string nonce = random_bytes(crypto::kGcmNonceBytes);
  const std::optional<std::string> sealed = crypto::aes_gcm_seal(key.view(), nonce, plaintext);
  if (!sealed) return Result<SealedBlob>::Err(kSealFailedMessage);
  // The ciphertext is no secret: the bulk coder writes the same text faster.
  SealedBlob out{base64_encode(nonce), {}};
  // `sealed` is the ciphertext and its 16-byte tag: 100 bytes of plaintext give 116 bytes here and
  // 156 Base64 characters.
  base64_append(out.blob, *sealed);
  return Result<SealedBlob>::Ok(std::move(out));
}

Result<std::string> open_blob(const crypto::Key32& key, std::string_view iv, std::string_view blob) {
  using R = Result<std::string>;
  const std::optional<std::string> nonce = base64_decode(iv, Base64Form::kStandard);
  if (!nonce) return R::Err(kIvBrokenMessage);
  if (nonce->size() != crypto::kGcmNonceBytes) return R::Err(kIvLengthMessage);
  // Decoded and opened in one buffer, which keeps the room a JSON reader
  // reads past the end.
  std::optional<std::string> sealed = base64_decode_bulk(blob, kReadPadding);
  if (!sealed) return R::Err(kBlobBrokenMessage);
  // On success the same buffer holds the plaintext and is handed on without a copy; on failure it
  // is dropped and only the error leaves.
  if (!crypto::aes_gcm_open_in_place(key.view(), *nonce, *sealed)) return R::Err(kWrongKeyMessage);
  return R::Ok(std::move(*sealed));
}

// Each side combines its own private scalar with the other's public key, which yields one shared
// secret. Everything hashed after it must also be the same on both sides, in content and in order.
Result<crypto::Key32> derive_dm_key(std::string_view seed_text, std::string_view peer_pk_text) {
  using R = Result<crypto::Key32>;
  const std::optional<crypto::Ed25519Seed> seed = seed_of(seed_text);
  if (!seed) return R::Err(kNoOwnKeyMessage);
  crypto::Ed25519PublicKey peer{};
  if (!base64_decode_exact(peer_pk_text, Base64Form::kStandard, peer.data(), peer.size())) {
    return R::Err(kPeerKeyMessage);
  }
  // 32 well-formed bytes need not be a point on the curve, so this can still fail after the
  // decode; both cases give the same message.
  const std::optional<crypto::X25519PublicKey> u = crypto::ed25519_public_to_x25519(peer);
  if (!u) return R::Err(kPeerKeyMessage);
  const std::optional<crypto::Secret<32>> shared = crypto::x25519(crypto::ed25519_seed_to_x25519(*seed), *u);
  if (!shared) return R::Err(kNoSharedKeyMessage);

  const std::string own = base64_of(crypto::ed25519_keypair_from_seed(*seed).public_key);
  // Sorting the two texts removes "own" and "peer" from the hash. With texts "Ab.." and "Zk..",
  // the first PC finds own_first true and the second false, yet both hash "Ab..|Zk..".
  const bool own_first = own < peer_pk_text;
  crypto::Sha256 h;
  h.update(kDmKeyLabel).update(shared->view());
  // "|" is not in the Base64 alphabet, so it marks the border between the two texts without doubt.
  h.update(own_first ? std::string_view(own) : peer_pk_text).update("|");
  h.update(own_first ? peer_pk_text : std::string_view(own));
  crypto::Sha256Digest digest = h.finish();
  crypto::Key32 key = crypto::Key32::from(as_text(digest.data(), digest.size()));
  // The digest is the key itself in a plain array, so it is cleared once the key has been built
  // from it.
  crypto::wipe(digest.data(), digest.size());
  return R::Ok(std::move(key));
}

std::string sha256_digest(std::string_view bytes) { return sha256(bytes); }

}  // namespace velmora
