// A team PC's identity, the snapshot signature over exact bytes, sealing and
// opening blobs, and the direct-message key two PCs agree on.
#include "team/member_keys.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "crypto/ed25519.h"
#include "support/hex.h"
#include "util/base64.h"

namespace velmora {
namespace {

using O = SignatureCheck::Outcome;
using test::hex;
using test::unhex;

// RFC 8032's first two test seeds, as the team record stores a seed.
const std::string kSeedA = base64_encode(unhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
const std::string kSeedB = base64_encode(unhex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb"));

// The values are fixed, so each call gives the same snapshot and signatures over it can be
// compared byte for byte. pk and sig stay unset, because the signer fills them in; tests that need
// other values there set them on their own copy.
Snapshot sample() {
  Snapshot s;
  s.member = "0123456789abcdef01234567";
  s.name = "민지 PC";
  s.at = 1765000000123;
  SessionSnap one;
  one.key = "1a2b3c4d";
  one.agent = "claude";
  one.account = "기본";
  one.label = "velmora";
  one.status = "awaiting";
  one.waiting = 1;
  one.cost_krw = 120.0;
  s.sessions = {one};
  s.today_krw = 1200.0;
  s.stamina["기본"] = StaminaSnap{40.0, 8.0};
  s.asks = {RemoteAsk{"00112233445566778899aabbccddeeff", "velmora", "Bash", "ls", {}, 1, std::string("1a2b3c4d")}};
  return s;
}

TEST(MemberKeys, SeedTextsAndPublicKey) {
  // RFC 8032 test 1's public key, as its standard Base64 text.
  EXPECT_EQ(own_public_key_text(kSeedA),
            base64_encode(unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a")));
  EXPECT_EQ(own_public_key_text(kSeedA).size(), 44u);
  ASSERT_EQ(kSeedA.size(), 44u);
  const std::string raw = unhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  // A seed counts only as the standard, padded Base64 text of exactly 32 bytes. These texts lack
  // the "=", use the URL form, hold 31 or 33 bytes, are empty, or begin with a space; each gives
  // no key pair and an empty public key text rather than an error.
  for (const std::string& bad : {kSeedA.substr(0, 43), base64url_encode(raw), base64_encode(raw.substr(1)),
                                 base64_encode(raw + "x"), std::string(), " " + kSeedA}) {
    EXPECT_FALSE(keypair_from_seed(bad).has_value()) << bad;
    EXPECT_EQ(own_public_key_text(bad), "") << bad;
  }
}

TEST(MemberKeys, SignedSnapshotVerifiesAndEndsWithPkThenSig) {
  const std::string signed_bytes = sign_snapshot(sample(), kSeedA);
  EXPECT_EQ(sign_snapshot(sample(), kSeedA), signed_bytes) << "deterministic";
  // Searched from the end, because "sig" is the last member written.
  const std::size_t sig_at = signed_bytes.rfind(R"(,"sig":")");
  ASSERT_NE(sig_at, std::string::npos);
  // The empty member takes 9 characters, the 64-byte signature 88 in Base64 and the closing brace
  // 1, so the tail is 98 characters long and nothing can follow "sig".
  EXPECT_EQ(signed_bytes.size() - sig_at, std::string(R"(,"sig":"")").size() + 88 + 1);
  // Without its "sig" member the bytes are exactly what was signed: the
  // snapshot written with "pk" last.
  Snapshot with_pk = sample();
  with_pk.pk = own_public_key_text(kSeedA);
  // The cut falls on the comma before "sig", which takes the closing brace away too, so the brace
  // is put back: it is among the signed bytes.
  const std::string unsigned_bytes = signed_bytes.substr(0, sig_at) + "}";
  EXPECT_EQ(unsigned_bytes, write_member_snapshot(with_pk));
  // And the writer puts a "sig" back where the signer did.
  Result<Snapshot> read = read_snapshot(signed_bytes);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(write_member_snapshot(*read), signed_bytes);

  const SignatureCheck check = verify_snapshot_signature(signed_bytes);
  EXPECT_EQ(check.outcome, O::kVerified);
  EXPECT_EQ(check.pk, own_public_key_text(kSeedA));
  // One call must give the same outcome and the same snapshot as verifying and reading separately.
  const Result<CheckedSnapshot> both = read_checked_snapshot(signed_bytes);
  ASSERT_TRUE(both.ok());
  EXPECT_EQ(both->signature.outcome, O::kVerified);
  EXPECT_EQ(both->snapshot, *read);

  // A signer's stale "sig" and "pk" are replaced; another seed signs otherwise.
  Snapshot stale = sample();
  stale.sig = "AAAA";
  stale.pk = "BBBB";
  EXPECT_EQ(sign_snapshot(stale, kSeedA), signed_bytes);
  EXPECT_NE(sign_snapshot(sample(), kSeedB), signed_bytes);
  // Whitespace between tokens does not matter: the verifier writes its own form.
  std::string spaced = signed_bytes;
  spaced.insert(spaced.find(R"("at")"), " \n ");
  EXPECT_EQ(verify_snapshot_signature(" " + spaced + "\t").outcome, O::kVerified);
}

TEST(MemberKeys, NoSeedPublishesUnsigned) {
  // 43 characters are no valid seed, so the signer falls back to the plain writer. The result
  // counts as kUnsigned and not as kBad, which keeps a PC without a key apart from a damaged
  // snapshot.
  const std::string bytes = sign_snapshot(sample(), kSeedA.substr(0, 43));
  EXPECT_EQ(bytes, write_member_snapshot(sample()));
  EXPECT_EQ(bytes.find(R"("pk")"), std::string::npos);
  EXPECT_EQ(verify_snapshot_signature(bytes).outcome, O::kUnsigned);
}

TEST(MemberKeys, OneChangedByteAnywhereIsNeverVerified) {
  const std::string signed_bytes = sign_snapshot(sample(), kSeedA);
  const std::size_t sig_key = signed_bytes.rfind(R"("sig")");
  std::set<O> seen;
  for (std::size_t i = 0; i < signed_bytes.size(); ++i) {
    // 0x01 turns a character into a neighbouring one and 0x20 swaps the case of a letter, so a
    // reader that ignored case in names or in Base64 would be caught too.
    for (const unsigned char flip : {0x01, 0x20}) {
      std::string bent = signed_bytes;
      bent[i] = static_cast<char>(bent[i] ^ flip);
      const O got = verify_snapshot_signature(bent).outcome;
      seen.insert(got);
      // Renaming the "sig" member leaves a document without one: unsigned,
      // which earns no rights either. Everything else is bad.
      const bool in_sig_name = i > sig_key && i < sig_key + 4;
      ASSERT_EQ(got, in_sig_name ? O::kUnsigned : O::kBad) << "byte " << i << " ^ " << int(flip);
    }
  }
  EXPECT_EQ(seen.count(O::kVerified), 0u);
}

TEST(MemberKeys, VerifierTable) {
  const std::string signed_bytes = sign_snapshot(sample(), kSeedA);
  const std::size_t sig_at = signed_bytes.rfind(R"(,"sig":")");
  const std::size_t pk_at = signed_bytes.rfind(R"(,"pk":")");
  // The 8 characters of the opening text are skipped to reach the 88 of the signature; for "pk" it
  // is 7, then the 44 of a 32-byte key.
  const std::string sig_text = signed_bytes.substr(sig_at + 8, 88);
  const std::string pk_text = signed_bytes.substr(pk_at + 7, 44);
  const std::string body = signed_bytes.substr(0, pk_at);  // everything before "pk"
  // Signs any bytes with seed A directly, without sign_snapshot, so a row can carry a valid
  // signature over JSON that the snapshot writer would not produce.
  const auto sig_of = [](const std::string& bytes) {
    const crypto::Ed25519Keypair keys = *keypair_from_seed(kSeedA);
    const crypto::Ed25519Signature sig = crypto::ed25519_sign(keys, bytes);
    return base64_encode(std::string_view(reinterpret_cast<const char*>(sig.data()), sig.size()));
  };
  // A member unknown to this PC, signed by a newer peer where it stands.
  const std::string future = body + R"(,"future":{"x":[1,2.5,"y"]},"pk":")" + pk_text + "\"}";
  // Built in the signer's order: the signature covers the object with its closing brace, then the
  // brace comes off, "sig" is added and the object is closed again.
  const std::string future_signed = future.substr(0, future.size() - 1) + R"(,"sig":")" + sig_of(future) + "\"}";
  // The published members with two of them swapped: the signature was made
  // over the signer's order.
  const std::string reordered =
      R"({"member":"0123456789abcdef01234567","v":1)" + signed_bytes.substr(signed_bytes.find(R"(,"name")"));
  // Only a document without a "sig" member is unsigned, whatever its "pk" holds. Once "sig" is
  // there, even as null, a missing, malformed or foreign "pk" or a signature that does not fit
  // makes it bad, so a damaged signature never passes for an absent one. Rows that begin with body
  // append to an object still open and must close it themselves.
  const struct {
    const char* label;
    std::string text;
    O outcome;
  } rows[] = {
      {"as published", signed_bytes, O::kVerified},
      {"an unknown member signed along", future_signed, O::kVerified},
      {"members in another order than signed", reordered, O::kBad},
      {"a digit of at changed",
       [&] {
         std::string t = signed_bytes;
         t[t.find(R"("at":)") + 5] ^= 1;
         return t;
       }(),
       O::kBad},
      {"no sig, whatever pk holds", body + R"(,"pk":"nonsense"})", O::kUnsigned},
      {"sig without pk", body + R"(,"sig":")" + sig_text + "\"}", O::kBad},
      {"pk of 43 characters", body + R"(,"pk":")" + pk_text.substr(0, 43) + R"(","sig":")" + sig_text + "\"}", O::kBad},
      {"pk as a number", body + R"(,"pk":5,"sig":")" + sig_text + "\"}", O::kBad},
      {"sig of 63 bytes",
       body + R"(,"pk":")" + pk_text + R"(","sig":")" + base64_encode(base64_decode(sig_text)->substr(0, 63)) + "\"}",
       O::kBad},
      {"sig as null", body + R"(,"pk":")" + pk_text + R"(","sig":null})", O::kBad},
      {"the key of another member",
       body + R"(,"pk":")" + own_public_key_text(kSeedB) + R"(","sig":")" + sig_text + "\"}", O::kBad},
      {"a pk that is no point",
       body + R"(,"pk":")" + base64_encode(std::string("\x02") + std::string(31, '\0')) + R"(","sig":")" + sig_text +
           "\"}",
       O::kBad},
      {"not JSON", "{", O::kBad},
      {"trailing bytes", signed_bytes + "}", O::kBad},
  };
  for (const auto& r : rows) EXPECT_EQ(verify_snapshot_signature(r.text).outcome, r.outcome) << r.label;
  EXPECT_TRUE(read_snapshot(future_signed).ok()) << "an unknown member reads too";
}

TEST(MemberKeys, SealAndOpen) {
  const crypto::Key32 key = crypto::Key32::from(std::string(32, 'k'));
  const Result<SealedBlob> a = seal_blob(key, "room snapshot");
  const Result<SealedBlob> b = seal_blob(key, "room snapshot");
  ASSERT_TRUE(a.ok() && b.ok());
  // A nonce of 12 bytes, which Base64 writes as 16 characters without padding.
  EXPECT_EQ(a->iv.size(), 16u);
  EXPECT_NE(a->iv, b->iv) << "a fresh nonce for every seal";
  // The ciphertext is as long as the text, and a 16-byte tag follows: 13 + 16 = 29 bytes.
  EXPECT_EQ(base64_decode(a->blob)->size(), std::string("room snapshot").size() + 16);
  EXPECT_EQ(open_blob(key, a->iv, a->blob).value(), "room snapshot");
  // Empty text is a valid message: its blob is the tag alone, and opening gives "" as a success,
  // unlike the empty blob in the error table.
  const Result<SealedBlob> empty = seal_blob(key, "");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(open_blob(key, empty->iv, empty->blob).value(), "");
}

TEST(MemberKeys, OpenErrorTable) {
  const crypto::Key32 key = crypto::Key32::from(std::string(32, 'k'));
  const crypto::Key32 other = crypto::Key32::from(std::string(32, 'o'));
  const SealedBlob s = *seal_blob(key, "hello team");
  const std::string raw_blob = *base64_decode(s.blob);
  const std::string raw_iv = *base64_decode(s.iv);
  // Flips the lowest bit of one byte and encodes again, so the text stays valid Base64 and the
  // failure has to come from the tag check.
  const auto bent = [](std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 1);
    return base64_encode(bytes);
  };
  // Text that is not strict Base64 has its own message for the nonce and for the blob, and a nonce
  // of another size than 12 bytes has one too. The rest share kWrongKeyMessage, because a tag that
  // does not match cannot tell a wrong key from changed bytes; a blob under 16 bytes has no room
  // for a tag and joins them. The URL-safe nonce has 16 characters, the right number, so its
  // alphabet alone gets it refused.
  const struct {
    const char* label;
    // A reference, so the two keys above must outlive the table.
    const crypto::Key32& key;
    std::string iv, blob;
    const char* error;
  } rows[] = {
      {"wrong key", other, s.iv, s.blob, kWrongKeyMessage},
      {"short nonce (8 bytes)", key, base64_encode(raw_iv.substr(0, 8)), s.blob, kIvLengthMessage},
      {"long nonce (16 bytes)", key, base64_encode(raw_iv + "abcd"), s.blob, kIvLengthMessage},
      {"empty blob", key, s.iv, "", kWrongKeyMessage},
      {"blob shorter than a tag", key, s.iv, base64_encode(raw_blob.substr(0, 15)), kWrongKeyMessage},
      {"changed tag", key, s.iv, bent(raw_blob, raw_blob.size() - 1), kWrongKeyMessage},
      {"changed ciphertext", key, s.iv, bent(raw_blob, 0), kWrongKeyMessage},
      {"changed nonce", key, bent(raw_iv, 3), s.blob, kWrongKeyMessage},
      {"iv without padding", key, s.iv.substr(0, 15), s.blob, kIvBrokenMessage},
      {"iv in the URL-safe alphabet", key, "--__--__--__--__", s.blob, kIvBrokenMessage},
      {"blob with white space", key, s.iv, s.blob + "\n", kBlobBrokenMessage},
  };
  for (const auto& r : rows) {
    const Result<std::string> got = open_blob(r.key, r.iv, r.blob);
    ASSERT_FALSE(got.ok()) << r.label;
    EXPECT_EQ(got.error(), r.error) << r.label;
  }
}

TEST(MemberKeys, DirectMessageKeyIsTheSameFromBothSides) {
  const std::string pk_a = own_public_key_text(kSeedA);
  const std::string pk_b = own_public_key_text(kSeedB);
  // Each side puts in its own seed and the other's public key, so both reach the key without
  // either seed leaving its PC.
  const Result<crypto::Key32> ab = derive_dm_key(kSeedA, pk_b);
  const Result<crypto::Key32> ba = derive_dm_key(kSeedB, pk_a);
  ASSERT_TRUE(ab.ok() && ba.ok());
  EXPECT_EQ(*ab, *ba);
  // Pinned: every PC of a team must agree on it, across versions.
  EXPECT_EQ(hex(ab->view()), "998d316a1ae24e3681b804952ac38d85d05f09e0d75c005d41a2f27b6ffd2337");
  // A message sealed by one side opens on the other.
  const SealedBlob sealed = *seal_blob(*ab, "안녕");
  EXPECT_EQ(open_blob(*ba, sealed.iv, sealed.blob).value(), "안녕");
  // Another pair has another key; a PC talking to itself is no special case.
  const std::string seed_c = base64_encode(std::string(32, 'c'));
  EXPECT_NE(*derive_dm_key(kSeedA, own_public_key_text(seed_c)), *ab);
  // Both calls must succeed to be dereferenced, so this asks for a key from a PC's own public key
  // and for the same one each time.
  EXPECT_EQ(*derive_dm_key(kSeedA, pk_a), *derive_dm_key(kSeedA, pk_a));
}

TEST(MemberKeys, DirectMessageKeyRefusals) {
  const std::string pk_b = own_public_key_text(kSeedB);
  // The message tells whose key was at fault: kNoOwnKeyMessage for the seed, kPeerKeyMessage for
  // the public key. The small-order rows are full 32-byte encodings of real points, so checks of
  // length and of lying on the curve would let them through. They need a check of their own,
  // because a point whose order divides 8 vanishes under a scalar that is a multiple of 8,
  // whatever the seed.
  const struct {
    const char* label;
    std::string seed, pk;
    const char* error;
  } rows[] = {
      {"no seed", "", pk_b, kNoOwnKeyMessage},
      {"a seed without padding", kSeedA.substr(0, 43), pk_b, kNoOwnKeyMessage},
      {"a pk of 43 characters", kSeedA, pk_b.substr(0, 43), kPeerKeyMessage},
      {"a pk that is no point (y = 2)", kSeedA, base64_encode(std::string("\x02") + std::string(31, '\0')),
       kPeerKeyMessage},
      // Points of small order (1, 2, 4 and 8) would give an all-zero secret:
      // no key, never a key of zeros.
      {"the neutral point", kSeedA,
       base64_encode(unhex("0100000000000000000000000000000000000000000000000000000000000000")), kPeerKeyMessage},
      {"a point of order 2", kSeedA,
       base64_encode(unhex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")), kPeerKeyMessage},
      {"a point of order 4", kSeedA,
       base64_encode(unhex("0000000000000000000000000000000000000000000000000000000000000000")), kPeerKeyMessage},
      {"a point of order 8", kSeedA,
       base64_encode(unhex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a")), kPeerKeyMessage},
  };
  for (const auto& r : rows) {
    const Result<crypto::Key32> got = derive_dm_key(r.seed, r.pk);
    ASSERT_FALSE(got.ok()) << r.label;
    EXPECT_EQ(got.error(), r.error) << r.label;
  }
}

TEST(MemberKeys, NoSecretInAnyFailureText) {
  // Every failure text here is a fixed sentence: none carries the seed, the
  // key or their bytes, whatever the input held.
  const crypto::Key32 key = crypto::Key32::from(std::string(32, 'k'));
  const std::string key_text = base64_encode(key.view());
  std::vector<std::string> texts;
  // The first two decode to 3 and 32 bytes and fail as nonces; the third has the right 12, so
  // there the failure comes from the blob. Key and seed texts are passed in as input to see
  // whether a message repeats what it was given.
  for (const std::string& iv : {std::string("AAAA"), key_text, base64_encode(std::string(12, 'n'))}) {
    for (const std::string& blob : {key_text, kSeedA, std::string("!")}) {
      const Result<std::string> r = open_blob(key, iv, blob);
      if (!r.ok()) texts.push_back(r.error());
    }
  }
  for (const std::string& pk : {kSeedA, key_text, std::string("x")}) {
    const Result<crypto::Key32> r = derive_dm_key(kSeedA, pk);
    if (!r.ok()) texts.push_back(r.error());
  }
  // Three nonces times three blobs make nine texts from open_blob alone. A seed or key text taken
  // as a public key may happen to be a usable point, and then it adds none, so the count is a
  // lower bound.
  ASSERT_GE(texts.size(), 9u);
  for (const std::string& t : texts) {
    // The first 20 characters are looked for as well, so a message that quotes a shortened secret
    // fails too.
    for (const std::string& secret : {kSeedA, kSeedA.substr(0, 20), key_text.substr(0, 20)}) {
      EXPECT_EQ(t.find(secret), std::string::npos) << t;
    }
  }
}

TEST(MemberKeys, Sha256Digest) {
  // The widely published SHA-256 example for "abc", which ties the digest to the standard and not
  // just to itself.
  EXPECT_EQ(hex(sha256_digest("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace velmora
