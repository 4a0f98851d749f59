/*
 * Pins the UTF-8 helpers where bytes and characters disagree: malformed input, whitespace beyond
 * ASCII, and cuts that land inside a character. Most tests compare fixed inputs with expected
 * results. The prefix and length test instead builds random strings from whole characters and
 * takes its answers from the byte offsets recorded while building.
 */
#include "util/utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

namespace velmora {
namespace {

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidPart) {
  struct Case {
    const char* label;
    std::string in;
    std::string out;
  };
  // U+FFFD in UTF-8. E2 82 could begin a valid character, so the pair yields one replacement; ED
  // cannot be followed by A0, so ED A0 80 yields three.
  const std::string R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"ascii and Hangul unchanged", "ab 한글", "ab 한글"},
      {"lone continuation byte", "a\x80" "b", "a" + R + "b"},
      {"truncated three-byte sequence", "\xE2\x82", R},
      {"truncated then ascii", "\xE2\x82z", R + "z"},
      {"overlong two-byte", "\xC0\xAF", R + R},
      {"surrogate", "\xED\xA0\x80", R + R + R},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"four-byte emoji kept", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"FF byte", "\xFF", R},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.label;
    // Works because every malformed row changes when decoded, while valid text comes back byte for
    // byte.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.label;
  }
}

TEST(Utf8, TrimAndPrefixCountCodePoints) {
  EXPECT_EQ(trim_unicode("\u3000 a b\u00a0\n"), "a b");
  EXPECT_EQ(trim_unicode(" \t "), "");
  EXPECT_TRUE(is_blank("\u2003\n"));
  EXPECT_FALSE(is_blank(" x "));
  EXPECT_EQ(utf8_length("가나다abc"), 6u);
  EXPECT_EQ(utf8_prefix("가나다abc", 2), "가나");
  EXPECT_EQ(utf8_prefix("ab", 5), "ab");
}

// Counting code points a word at a time gives what stepping through the
// characters gives, at every length and limit, for text of one- to four-byte
// characters in any mix (so words start and end inside characters).
TEST(Utf8, PrefixAndLengthCountAsSteppingThroughTheCharactersDoes) {
  const std::string pieces[] = {"a", " ", "\u00e9", "\u07ff", "\uac00", "\ufffd", "\U0001F600", "\U0010FFFF"};
  // A fixed seed makes a failing round repeat on the next run; the unsigned arithmetic wraps by
  // definition.
  uint32_t seed = 12345;
  const auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // Indexed by character count: after "a" and U+AC00 it holds {0, 1, 4}, so a two-character
    // prefix is 4 bytes.
    std::vector<std::size_t> ends = {0};  // where each character ends
    const std::size_t chars = next() % 40;
    for (std::size_t c = 0; c < chars; ++c) {
      text += pieces[next() % std::size(pieces)];
      ends.push_back(text.size());
    }
    ASSERT_EQ(utf8_length(text), chars) << text;
    // Goes two past the end, where the prefix must be the whole text.
    for (std::size_t n = 0; n <= chars + 2; ++n) {
      ASSERT_EQ(utf8_prefix(text, n).size(), ends[std::min(n, chars)]) << text << " n=" << n;
    }
  }
}

TEST(Utf8, BytePrefixNeverSplitsACharacter) {
  const struct {
    const char* label;
    std::string text;
    std::size_t max;
    std::string expected;
  } cases[] = {
      {"short text unchanged", "가a", 10, "가a"},
      {"exact fit", "가나", 6, "가나"},
      {"cut inside a three-byte character backs off", "가나", 5, "가"},
      {"cut right after the lead byte", "가나", 4, "가"},
      {"cut inside a four-byte character", "a\U0001F600", 3, "a"},
      {"ASCII cut anywhere", "abcdef", 3, "abc"},
      {"zero bytes", "가", 0, ""},
      {"first character too long for the limit", "가", 2, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_prefix_bytes(c.text, c.max), c.expected) << c.label;
}

}  // namespace
}  // namespace velmora
