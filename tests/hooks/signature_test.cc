/*
 * Checks the HMAC-SHA256 signer against fixed vectors, then the verifier against signatures made
 * by that same signer. The order matters to a reader: the vectors tie the hex output to known
 * values, and the verifier test relies on that output as its good signature. Key and body are
 * treated as raw bytes throughout.
 */
#include "hooks/signature.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

struct HmacCase {
  const char* label;
  std::string key;
  std::string message;
  const char* hex;
};

TEST(Signature, MatchesRfc4231Vectors) {
  const HmacCase cases[] = {
      {"rfc4231 case 1: 20-byte key", std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"rfc4231 case 2: short text key", "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"rfc4231 case 6: key longer than a block is hashed first", std::string(131, '\xaa'),
       "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"empty key and message", "", "",
       "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const HmacCase& c : cases) {
    EXPECT_EQ(hmac_sha256_hex(c.key, c.message), c.hex) << c.label;
  }
}

TEST(Signature, KeyTextIsUsedAsBytesNotDecodedHex) {
  // The signing key is 32 hex characters; its text is the HMAC key.
  const std::string key = "00112233445566778899aabbccddeeff";
  // The explicit length of 16 is needed because the first byte is zero; built from the bare
  // literal, the string would end there and be empty.
  const std::string decoded("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16);
  EXPECT_NE(hmac_sha256_hex(key, "body"), hmac_sha256_hex(decoded, "body"));
  EXPECT_EQ(hmac_sha256_hex(key, "body").size(), 64u);
}

TEST(Signature, VerifyAcceptsOnlyTheExactLowerCaseSignature) {
  const std::string key = "0123456789abcdef0123456789abcdef";
  const std::string body = " {\"ok\":true}\n";
  const std::string good = hmac_sha256_hex(key, body);
  std::string upper = good;
  // The cast to unsigned char keeps the argument in the range toupper accepts, whatever the sign
  // of char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string one_off = good;
  // Picks a digit that is sure to differ: a final '0' becomes '1', and anything else becomes '0'.
  // The result is still valid hex of the right length, so only the comparison can reject it.
  one_off.back() = one_off.back() == '0' ? '1' : '0';

  EXPECT_TRUE(signature_matches(key, body, good));
  EXPECT_FALSE(signature_matches(key, body, upper)) << "upper-case hex";
  EXPECT_FALSE(signature_matches(key, body, one_off)) << "last digit differs";
  EXPECT_FALSE(signature_matches(key, body, good.substr(0, 63))) << "short";
  EXPECT_FALSE(signature_matches(key, body, good + "0")) << "long";
  EXPECT_FALSE(signature_matches(key, body, "")) << "missing";
  EXPECT_FALSE(signature_matches("another-key-0123456789", body, good)) << "other key";
  // The signed body has a leading space and a final line feed. Dropping them leaves equal JSON but
  // different bytes, so a caller must verify the body as received, before any parsing or trimming.
  EXPECT_FALSE(signature_matches(key, "{\"ok\":true}", good)) << "trimmed body";
}

}  // namespace
}  // namespace velmora
