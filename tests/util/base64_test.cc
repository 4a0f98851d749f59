// The one Base64: each of its four forms decodes only its own exact text
// (alphabet, padding, leftover bits), and the fast encoder for bulk output
// writes exactly what the constant-time one writes.
#include "util/base64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>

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
  for (std::size_t n = 0; n < 500; ++n) {
    // Every length up to 300 (where the vector steps begin, end and leave a
    // rest), then longer ones.
    std::string bytes(n < 300 ? n : n * 37 % 997, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    std::string out;
    base64_append(out, bytes);
    ASSERT_EQ(out, base64_encode(bytes)) << bytes.size() << " bytes";
    ASSERT_EQ(base64_decode(out), bytes);
  }
}

TEST(Base64, EachFormDecodesOnlyItsOwnExactText) {
  using F = Base64Form;
  const struct {
    const char* label;
    F form;
    std::string text;
    std::optional<std::string> bytes;
  } rows[] = {
      {"standard, two pads", F::kStandard, "Zg==", "f"},
      {"standard, one pad", F::kStandard, "Zm8=", "fo"},
      {"standard, no pad needed", F::kStandard, "Zm9v", "foo"},
      {"standard, empty", F::kStandard, "", ""},
      {"standard, its own last symbols", F::kStandard, "+/+/", "\xfb\xff\xbf"},
      {"standard, padding missing", F::kStandard, "Zg", std::nullopt},
      {"standard, one pad of two", F::kStandard, "Zg=", std::nullopt},
      {"standard, a pad too many", F::kStandard, "Zm8==", std::nullopt},
      {"standard, leftover bits set (Zh==)", F::kStandard, "Zh==", std::nullopt},
      {"standard, leftover bits set (Zm9=)", F::kStandard, "Zm9=", std::nullopt},
      {"standard, URL-safe symbols", F::kStandard, "-_-_", std::nullopt},
      {"standard, a single character over", F::kStandard, "Zm9vY", std::nullopt},
      {"standard, white space", F::kStandard, "Zm9v\n", std::nullopt},
      {"standard, inner white space", F::kStandard, "Zm 9v", std::nullopt},
      {"standard, text after the pads", F::kStandard, "Zg==Zg==", std::nullopt},
      {"standard unpadded", F::kStandardUnpadded, "Zm8", "fo"},
      {"standard unpadded, padded text", F::kStandardUnpadded, "Zm8=", std::nullopt},
      {"URL-safe padded", F::kUrlSafe, "-_-_Zg==", "\xfb\xff\xbf" "f"},
      {"URL-safe padded, standard symbols", F::kUrlSafe, "+/+/", std::nullopt},
      {"URL-safe padded, padding missing", F::kUrlSafe, "Zg", std::nullopt},
      {"URL-safe unpadded", F::kUrlSafeUnpadded, "-_-_Zg", "\xfb\xff\xbf" "f"},
      {"URL-safe unpadded, padded text", F::kUrlSafeUnpadded, "Zg==", std::nullopt},
      {"URL-safe unpadded, leftover bits set", F::kUrlSafeUnpadded, "Zh", std::nullopt},
      {"URL-safe unpadded, a single character over", F::kUrlSafeUnpadded, "Zm9vY", std::nullopt},
      {"a zero byte in the text", F::kUrlSafeUnpadded, std::string("Zm\0v", 4), std::nullopt},
      // libsodium alone would read each of these as "/" (or "_").
      {"standard, a high byte for a symbol", F::kStandard, "+/+\x80", std::nullopt},
      {"standard unpadded, a high byte", F::kStandardUnpadded, "\xffm8", std::nullopt},
      {"URL-safe padded, a high byte", F::kUrlSafe, "-_-\xc3Zg==", std::nullopt},
      {"URL-safe unpadded, a high byte", F::kUrlSafeUnpadded, "Zm\xbf", std::nullopt},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(base64_decode(r.text, r.form), r.bytes) << r.label;
    if (r.form == F::kStandard) {
      EXPECT_EQ(base64_decode_bulk(r.text), r.bytes) << "bulk: " << r.label;
    }
    if (r.bytes) {
      EXPECT_EQ(base64_encode(*r.bytes, r.form), r.text) << r.label;
    }
  }
}

TEST(Base64, BulkDecodeIsExactlyAsStrict) {
  // Random texts over the alphabet, "=", white space and a foreign byte, of
  // every length around a group: both decoders agree on each.
  std::mt19937 rng(9);
  const std::string symbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=\n -";
  for (int round = 0; round < 20000; ++round) {
    std::string text(rng() % 13, 'A');
    for (char& c : text) c = symbols[rng() % (round % 2 ? 64 : symbols.size())];
    if (round % 3 == 0 && text.size() >= 2) text[text.size() - 1 - rng() % 2] = '=';
    ASSERT_EQ(base64_decode_bulk(text), base64_decode(text)) << text;
  }
  for (std::size_t n : {0u, 1u, 2u, 3u, 1000u, 100001u}) {
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    ASSERT_EQ(base64_decode_bulk(base64_encode(bytes)), bytes) << n;
  }
  // Longer texts, which the decoder takes 32 symbols at a time: each valid,
  // then with one byte of any value put anywhere (a symbol, "=", a control
  // or high byte), the pads moved, or the last symbol's leftover bits set.
  for (int round = 0; round < 20000; ++round) {
    std::string bytes(rng() % 200, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    std::string text = base64_encode(bytes);
    ASSERT_EQ(base64_decode_bulk(text), bytes) << text;
    if (text.empty()) continue;
    switch (round % 3) {
      case 0: text[rng() % text.size()] = static_cast<char>(rng()); break;
      case 1: text[rng() % text.size()] = '='; break;
      default: text[text.size() - 1 - (text.back() == '=') - (text[text.size() - 2] == '=')] ^= 1; break;
    }
    ASSERT_EQ(base64_decode_bulk(text), base64_decode(text)) << text;
  }
}

TEST(Base64, ExactDecodeWantsTheLengthAndLeavesZerosOtherwise) {
  const std::string seed(32, '\x5a');
  const std::string text = base64_encode(seed);
  ASSERT_EQ(text.size(), 44u);
  unsigned char out[32];
  EXPECT_TRUE(base64_decode_exact(text, Base64Form::kStandard, out, sizeof out));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 32), seed);
  // 43 characters (the pad dropped), the URL-safe form, 31 or 33 bytes.
  for (const std::string& bad : {text.substr(0, 43), base64url_encode(seed), base64_encode(seed.substr(1)),
                                 base64_encode(seed + "x")}) {
    std::fill(std::begin(out), std::end(out), 0xee);
    EXPECT_FALSE(base64_decode_exact(bad, Base64Form::kStandard, out, sizeof out)) << bad;
    EXPECT_EQ(std::count(std::begin(out), std::end(out), 0), 32) << bad;
  }
}

}  // namespace
}  // namespace velmora
