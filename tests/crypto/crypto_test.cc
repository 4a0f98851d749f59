// The crypto module against the published vectors of its algorithms (RFC
// 8032, RFC 7748, RFC 5869, the published AES-GCM test cases, RFC 5903),
// and the refusals the team and the phone rely on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/aes_gcm.h"
#include "crypto/ed25519.h"
#include "crypto/hash.h"
#include "crypto/hkdf.h"
#include "crypto/p256.h"
#include "crypto/x25519.h"
#include "support/hex.h"
#include "util/digest.h"
#include "util/read_padding.h"

namespace velmora::crypto {
namespace {

using test::hex;
using test::unhex;
using test::unhex_array;

// Feeds fixed inputs with known outputs to each primitive, then alters those inputs to see them
// refused. Vectors are kept as hex text: unhex turns them into raw bytes, the primitive runs, and
// hex turns the result back into lowercase text for comparison. Functions that can refuse return
// an optional, so most tests assert that a value is there before they read it. Key agreements are
// computed from both sides and must meet, and sealed or signed data is opened or verified again.
// The tests share no fixture; each builds its own keys.
TEST(Ed25519, Rfc8032Vectors) {
  const struct {
    const char* seed;
    const char* public_key;
    const char* message;
    const char* signature;
  } rows[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe2"
       "4655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302ae"
       "eb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28"
       "dc027beceea1ec40a"},
  };
  // The messages are 0, 1 and 2 bytes long, so the empty message is signed and verified too.
  for (const auto& r : rows) {
    const Ed25519Keypair keys = ed25519_keypair_from_seed(Ed25519Seed::from(unhex(r.seed)));
    EXPECT_EQ(hex(keys.public_key), r.public_key);
    const std::string message = unhex(r.message);
    const Ed25519Signature sig = ed25519_sign(keys, message);
    EXPECT_EQ(hex(sig), r.signature);
    EXPECT_TRUE(ed25519_verify(keys.public_key, message, sig));
    // One changed bit of the message, the signature or the key fails.
    EXPECT_FALSE(ed25519_verify(keys.public_key, message + "x", sig)) << r.seed;
    Ed25519Signature bent = sig;
    // Byte 10 lies in R, the first 32 of the 64 signature bytes. S stays as it was, so a range
    // check on S cannot be what refuses this signature.
    bent[10] ^= 1;
    EXPECT_FALSE(ed25519_verify(keys.public_key, message, bent)) << r.seed;
    Ed25519PublicKey other = keys.public_key;
    // The key is the little-endian y coordinate, so this flips its lowest bit: the first row's key
    // starts with d6 instead of d7. The result is another point or none at all, and verification
    // has to fail either way.
    other[0] ^= 1;
    EXPECT_FALSE(ed25519_verify(other, message, sig)) << r.seed;
    // The signer through OpenSSL gives the same deterministic signature.
    const Ed25519Signer signer(Ed25519Seed::from(unhex(r.seed)));
    // The signer gets only the seed and has to derive the public key itself. Its state is checked
    // before anything is asked of it.
    ASSERT_TRUE(signer.ok());
    EXPECT_EQ(hex(signer.public_key()), r.public_key);
    EXPECT_EQ(hex(signer.sign(message)), r.signature);
  }
}

// A seed's public key is remembered: asked for more seeds than are kept, in
// turns, each answer is still its own seed's key. (A signer handed another
// seed's public key would give away its secret scalar.)
TEST(Ed25519, RememberedPublicKeysStayWithTheirSeeds) {
  for (int turn = 0; turn < 3; ++turn) {
    // Nine seeds, 32 times 'a' up to 32 times 'i', are asked for in the same order three times
    // over. From the second turn on, each seed comes back after eight others were used in between.
    for (int i = 0; i < 9; ++i) {
      const Ed25519Seed seed = Ed25519Seed::from(std::string(32, static_cast<char>('a' + i)));
      // The key from the keypair function is the reference that both ed25519_public_key and the
      // signer are held to.
      const Ed25519PublicKey expected = ed25519_keypair_from_seed(seed).public_key;
      EXPECT_EQ(ed25519_public_key(seed), expected) << i;
      const Ed25519Signer signer(seed);
      EXPECT_EQ(signer.public_key(), expected) << i;
      // Ed25519 hashes the public key into each signature, so a signer that mixed in another
      // seed's key would produce a signature that fails against the expected one.
      EXPECT_TRUE(ed25519_verify(expected, "m", signer.sign("m"))) << i;
    }
  }
}

TEST(X25519, Rfc7748Vectors) {
  // Section 5.2: single multiplications.
  const struct {
    const char* scalar;
    const char* u;
    const char* out;
  } rows[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  // Neither input is in reduced form. The first scalar starts with a5 and ends with c4, which
  // clamping turns into a0 and 44. The second u ends with 93, whose top bit must be ignored,
  // leaving 13. The expected outputs come out only if x25519 does both itself.
  for (const auto& r : rows) {
    const auto out = x25519(X25519Scalar::from(unhex(r.scalar)), unhex_array<32>(r.u));
    ASSERT_TRUE(out.has_value()) << r.scalar;
    EXPECT_EQ(hex(out->view()), r.out);
  }
  // Section 6.1: both sides of one agreement.
  const X25519Scalar a = X25519Scalar::from(unhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
  const X25519Scalar b = X25519Scalar::from(unhex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
  const X25519PublicKey pa = x25519_public(a);
  const X25519PublicKey pb = x25519_public(b);
  EXPECT_EQ(hex(pa), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(hex(pb), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  // Each side joins its own scalar with the other's public key. Both orders of multiplication
  // reach the same point, so the secrets must be equal.
  const auto k1 = x25519(a, pb);
  const auto k2 = x25519(b, pa);
  ASSERT_TRUE(k1 && k2);
  EXPECT_EQ(hex(k1->view()), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  EXPECT_EQ(*k1, *k2);
}

// A zero result would be a secret that depends on neither side's scalar. It is reported as an
// absent value, so a caller has to test the optional before using it.
TEST(X25519, SmallOrderPeersGiveNoSecret) {
  const X25519Scalar a = X25519Scalar::from(unhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
  // Points of order 1, 2, 4 and 8: every scalar maps them to zero.
  for (const char* u : {"0000000000000000000000000000000000000000000000000000000000000000",
                        "0100000000000000000000000000000000000000000000000000000000000000",
                        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                        "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"}) {
    // Clamping clears the three lowest bits of the scalar, which makes it a multiple of 8. Any
    // point whose order divides 8 is therefore sent to the neutral element, whatever the rest of
    // the scalar is.
    EXPECT_FALSE(x25519(a, unhex_array<32>(u)).has_value()) << u;
  }
}

TEST(Ed25519ToX25519, BothWaysReachTheSameCurvePoint) {
  // The Montgomery form of the public point equals the public key of the
  // scalar made from the seed: the two halves of a key agreement meet.
  for (const char* seed : {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
                           "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb"}) {
    const Ed25519Seed s = Ed25519Seed::from(unhex(seed));
    // One way goes from seed to Edwards public key and then to its Montgomery u; the other goes
    // from seed to scalar and then to the X25519 public key. They meet because Ed25519 derives its
    // own secret scalar from the same clamped hash half.
    const auto u = ed25519_public_to_x25519(ed25519_keypair_from_seed(s).public_key);
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(*u, x25519_public(ed25519_seed_to_x25519(s))) << seed;
    // The scalar is clamped as RFC 7748 asks, from the first half of SHA-512(seed).
    const X25519Scalar k = ed25519_seed_to_x25519(s);
    const Sha512Digest h = sha512(s.view());
    // 248 is binary 11111000, so the three lowest bits are cleared and the scalar is a multiple of
    // 8.
    EXPECT_EQ(k.data()[0], h[0] & 248) << seed;
    // The top bit is cleared and the one below it set: a hash byte of ff gives 7f, and 00 gives
    // 40.
    EXPECT_EQ(k.data()[31], (h[31] & 127) | 64) << seed;
    // Bytes 1 to 30 are taken over unchanged; clamping touches only the first and last byte.
    EXPECT_EQ(std::string(k.view().substr(1, 30)), std::string(reinterpret_cast<const char*>(h.data()) + 1, 30));
  }
  // Bytes that decode to no point (y = 2), and the neutral point of small order.
  for (const char* pk : {"0200000000000000000000000000000000000000000000000000000000000000",
                         "0100000000000000000000000000000000000000000000000000000000000000"}) {
    // The map is u = (1 + y) / (1 - y). The neutral point has y = 1, which makes the divisor zero,
    // so it has no usable u.
    EXPECT_FALSE(ed25519_public_to_x25519(unhex_array<32>(pk)).has_value()) << pk;
  }
}

TEST(Hashes, FipsVectorsAndIncrementalSha256) {
  EXPECT_EQ(hex(sha512("abc")),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
            "454d4423643ce80e2a9ac94fa54ca49f");
  EXPECT_EQ(hex(sha512("")),
            "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f"
            "63b931bd47417a81a538327af927da3e");
  // Pieces hashed one after another give the digest of the whole.
  const std::string whole = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  // The 56 bytes go in as 7, 0 and 49. The empty piece in the middle must leave the state as it
  // was. With the 0x80 byte and the 8-byte length the message needs 65 bytes, so padding spills
  // into a second 64-byte block.
  Sha256 inc;
  inc.update(whole.substr(0, 7)).update("").update(whole.substr(7));
  const Sha256Digest d = inc.finish();
  EXPECT_EQ(hex(d), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // The one-call sha256 gives the 32 raw bytes, not hex, so the digest array is viewed as a byte
  // string for the comparison.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.data()), 32), sha256(whole));
}

TEST(Hkdf, Rfc5869Vectors) {
  const struct {
    const char* ikm;
    const char* salt;
    const char* info;
    // Counted in bytes, not hex digits: 42 bytes are 84 digits of okm.
    std::size_t length;
    const char* okm;
  } rows[] = {
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9", 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f"
       "303132333435363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f",
       "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f808182838485868788898a8b8c8d8e8f"
       "909192939495969798999a9b9c9d9e9fa0a1a2a3a4a5a6a7a8a9aaabacadaeaf",
       "b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedf"
       "e0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
       82,
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09"
       "da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "", 42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  // Output is made in 32-byte blocks and cut to length: 42 is one block and 10 bytes, 82 is two
  // blocks and 18 bytes. The last row has empty salt and info, which are valid input.
  for (const auto& r : rows) {
    const auto okm = hkdf_sha256(unhex(r.ikm), unhex(r.salt), unhex(r.info), r.length);
    ASSERT_TRUE(okm.has_value()) << r.okm;
    EXPECT_EQ(hex(*okm), r.okm);
  }
  // Asking for no bytes is refused instead of answered with an empty string.
  EXPECT_FALSE(hkdf_sha256("k", "", "", 0).has_value());
  // HKDF numbers its blocks with a single byte starting at 1, so 255 blocks of 32 bytes, 8160 in
  // all, are the most it can give. 8161 is refused, and the next line shows that 8160 itself still
  // works.
  EXPECT_FALSE(hkdf_sha256("k", "", "", 255 * 32 + 1).has_value());
  EXPECT_EQ(hkdf_sha256("k", "", "", 255 * 32)->size(), 255u * 32u);
}

TEST(AesGcm, SpecificationVectors) {
  // 60 bytes: three full 16-byte blocks and 12 bytes over, so the last block is partial.
  const std::string p60 =
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de6"
      "57ba637b39";
  const std::string a = "feedfacedeadbeeffeedfacedeadbeefabaddad2";
  const struct {
    const char* label;
    // All hex text. The '0' fillers in the rows are digits, two to a byte: 32 of them make a
    // 16-byte key, 64 a 32-byte key and 24 a 12-byte nonce. The key's length alone selects AES-128
    // or AES-256.
    std::string key, nonce, plaintext, aad, ciphertext, tag;
  } rows[] = {
      {"128, test case 1: nothing to seal", std::string(32, '0'), std::string(24, '0'), "", "", "",
       "58e2fccefa7e3061367f1d57a4e7455a"},
      {"128, test case 2: one zero block", std::string(32, '0'), std::string(24, '0'), std::string(32, '0'), "",
       "0388dace60b6a392f328c2b971b2fe78", "ab6e47d42cec13bdf53a67b21257bddf"},
      {"128, test case 4: partial block and associated data", "feffe9928665731c6d6a8f9467308308",
       "cafebabefacedbaddecaf888", p60, a,
       "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aa"
       "c973d58e091",
       "5bc94fbc3221a5db94fae95ae7121a47"},
      {"256, test case 13: nothing to seal", std::string(64, '0'), std::string(24, '0'), "", "", "",
       "530f8afbc74536b9a963b4f1c4cb738b"},
      {"256, test case 14: one zero block", std::string(64, '0'), std::string(24, '0'), std::string(32, '0'), "",
       "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
      {"256, test case 16: partial block and associated data",
       "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", p60, a,
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7"
       "a0abcc9f662",
       "76fc6ece0f4e1768cddf8853bb2d551b"},
  };
  for (const auto& r : rows) {
    const std::string key = unhex(r.key), nonce = unhex(r.nonce), plain = unhex(r.plaintext), aad = unhex(r.aad);
    const auto sealed = aes_gcm_seal(key, nonce, plain, aad);
    ASSERT_TRUE(sealed.has_value()) << r.label;
    // The 16-byte tag follows directly after the ciphertext. With nothing to seal, the result is
    // the tag alone.
    EXPECT_EQ(hex(*sealed), r.ciphertext + r.tag) << r.label;
    const std::optional<std::string> opened = aes_gcm_open(key, nonce, *sealed, aad);
    EXPECT_EQ(opened, plain) << r.label;
    // Room after the plaintext, for a JSON reader to read it in place.
    EXPECT_GE(room_after(*opened), kReadPadding) << r.label;
    // In place the same, and a refused buffer keeps none of what it held.
    std::string here = *sealed;
    // The buffer goes in holding ciphertext and tag and comes out holding only the plaintext, so
    // it is shorter by 16 bytes.
    ASSERT_TRUE(aes_gcm_open_in_place(key, nonce, here, aad)) << r.label;
    EXPECT_EQ(here, plain) << r.label;
    // This has to stop the test on failure, because the next line reads kReadPadding bytes past
    // the end of the string.
    ASSERT_GE(room_after(here), kReadPadding) << r.label;
    EXPECT_EQ(std::string(here.data() + here.size(), kReadPadding), std::string(kReadPadding, '\0')) << r.label;
    // The buffer now holds plaintext, so it is filled again before the damage. The last byte
    // belongs to the tag, which leaves the ciphertext itself intact.
    here = *sealed;
    here.back() = static_cast<char>(here.back() ^ 1);
    EXPECT_FALSE(aes_gcm_open_in_place(key, nonce, here, aad)) << r.label;
    // On refusal the string is emptied, so a caller who overlooks the result finds no
    // unauthenticated plaintext in it.
    EXPECT_TRUE(here.empty()) << r.label;
    // A changed byte anywhere, other associated data or another key: nothing.
    for (std::size_t i = 0; i < sealed->size(); ++i) {
      std::string bent = *sealed;
      bent[i] = static_cast<char>(bent[i] ^ 0x80);
      ASSERT_FALSE(aes_gcm_open(key, nonce, bent, aad).has_value()) << r.label << " byte " << i;
    }
    // In rows without associated data this goes from none to one byte, which must be noticed as
    // well.
    EXPECT_FALSE(aes_gcm_open(key, nonce, *sealed, aad + "x").has_value()) << r.label;
    std::string other_key = key;
    other_key[0] = static_cast<char>(other_key[0] ^ 1);
    EXPECT_FALSE(aes_gcm_open(other_key, nonce, *sealed, aad).has_value()) << r.label;
  }
}

TEST(AesGcm, RefusesWrongSizes) {
  const std::string k32(32, 'k'), n12(12, 'n');
  // The associated data is left out here and in the calls below, so both sides use the default.
  const auto sealed = aes_gcm_seal(k32, n12, "hello");
  ASSERT_TRUE(sealed.has_value());
  EXPECT_FALSE(aes_gcm_seal(std::string(24, 'k'), n12, "x").has_value()) << "AES-192 is not offered";
  EXPECT_FALSE(aes_gcm_seal(k32, std::string(8, 'n'), "x").has_value());
  EXPECT_FALSE(aes_gcm_open(k32, std::string(16, 'n'), *sealed).has_value());
  // The sealed text is 5 + 16 = 21 bytes; its first 15 cannot even hold a tag and must be refused
  // before any length is computed by subtraction.
  EXPECT_FALSE(aes_gcm_open(k32, n12, sealed->substr(0, 15)).has_value()) << "shorter than a tag";
  EXPECT_FALSE(aes_gcm_open(k32, n12, "").has_value());
  // A sealed empty text is just a tag and opens to a present, empty string. Callers must keep that
  // apart from the absent value that means refusal.
  EXPECT_EQ(aes_gcm_open(k32, n12, *aes_gcm_seal(k32, n12, "")), "");
}

TEST(P256, Rfc5903EcdhVector) {
  // RFC 5903 section 8.1: the initiator's scalar i and the responder's r.
  const auto i = P256Key::from_private(
      Secret<32>::from(unhex("C88925F8395FDBBA0F192C6B0133E1E468627BBC62391C871780DCA7312AD3F6")));
  const auto r = P256Key::from_private(
      Secret<32>::from(unhex("C6E94BCD72775EFBA1895CFDB24BC086BFB812BEDDA5DC6C78557D6D244D080D")));
  ASSERT_TRUE(i && r);
  // A public point is 65 raw bytes: the marker 04 for the uncompressed form, then 32 bytes of X
  // and 32 of Y.
  EXPECT_EQ(hex(i->public_point()),
            "04dad0b65394221cf9b051e1feca5787d098dfe637fc90b9ef945d0c37725811805271a0461cdb8252d61f1c456fa3e59ab1f45b33"
            "accf5f58389e0577b8990bb3");
  EXPECT_EQ(hex(r->public_point()),
            "04d12dfb5289c8d4f81208b70270398c342296970a0bccb74c736fc7554494bf6356fbf3ca366cc23e8157854c13c58d6aac23f046"
            "ada30f8353e74f33039872ab");
  const auto k1 = i->ecdh(r->public_point());
  const auto k2 = r->ecdh(i->public_point());
  ASSERT_TRUE(k1 && k2);
  // The shared secret is only the X coordinate of the common point, 32 bytes with no marker.
  EXPECT_EQ(hex(k1->view()), "d6840f6b42f6edafd13116e0e12565202fef8e9ece7dce03812464d04b9442de");
  EXPECT_EQ(*k1, *k2);
  // The scalar must come back exactly as it was given, since storing a key relies on that.
  EXPECT_EQ(i->private_scalar(),
            Secret<32>::from(unhex("C88925F8395FDBBA0F192C6B0133E1E468627BBC62391C871780DCA7312AD3F6")));
}

TEST(P256, FreshKeysAgreeAndBadPointsAreRefused) {
  const auto a = P256Key::generate();
  const auto b = P256Key::generate();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->public_point(), b->public_point());
  const auto ab = a->ecdh(b->public_point());
  ASSERT_TRUE(ab.has_value());
  // Both sides of the agreement have to reach the same secret with generated keys too, not just
  // with the published ones.
  EXPECT_EQ(*ab, *b->ecdh(a->public_point()));
  // A stored scalar gives back the same key.
  EXPECT_EQ(P256Key::from_private(a->private_scalar())->public_point(), a->public_point());

  std::string off_curve = b->public_point();
  // Byte 64 is the last byte of Y. For a given X only Y and p - Y are on the curve, so changing
  // the lowest bit of Y moves the point off it.
  off_curve[64] = static_cast<char>(off_curve[64] ^ 1);
  const std::string compressed = "\x02" + b->public_point().substr(1, 32);
  // The four fail for different reasons. The first has the right shape but is off the curve. The
  // 33-byte compressed form encodes a real point and is refused for its form. The third lacks its
  // last byte, and the last has the right length but no 04 marker.
  for (const std::string& bad : {off_curve, compressed, b->public_point().substr(0, 64), std::string(65, '\0')}) {
    EXPECT_FALSE(a->ecdh(bad).has_value()) << hex(bad);
  }
  // Scalars outside [1, n-1].
  EXPECT_FALSE(P256Key::from_private(Secret<32>()).has_value());
  // 2^256 - 1 fits in 32 bytes but is above the group order n. It is refused, not reduced modulo
  // n.
  EXPECT_FALSE(P256Key::from_private(Secret<32>::from(std::string(32, '\xff'))).has_value());
}

}  // namespace
}  // namespace velmora::crypto
