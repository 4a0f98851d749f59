// The fast encoder for bulk output writes exactly the standard, padded
// Base64 that the constant-time one writes, and appends rather than replaces.
#include "util/base64.h"

#include <gtest/gtest.h>

#include <random>

namespace velmora {
namespace {

TEST(Base64Append, WritesTheStandardPaddedAlphabet) {
  // RFC 4648's own examples, and the bytes that use its last two symbols.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "+/+/"},
  };
  for (const auto& [bytes, want] : rows) {
    std::string out = "head:";
    base64_append(out, bytes);
    EXPECT_EQ(out, "head:" + want) << want;
  }
  // Every length around a 3-byte group, random bytes, against the other coder.
  std::mt19937 rng(5);
  for (std::size_t n = 0; n < 200; ++n) {
    std::string bytes(n * 37 % 997, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    std::string out;
    base64_append(out, bytes);
    ASSERT_EQ(out, base64_encode(bytes)) << bytes.size() << " bytes";
    ASSERT_EQ(base64_decode(out), bytes);
  }
}

}  // namespace
}  // namespace velmora
