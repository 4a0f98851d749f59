#include "util/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "util/json.h"

namespace velmora {
namespace {

std::string json_quoted(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

std::string as_double(double v) {
  std::string out;
  append_json_double(out, v);
  return out;
}

TEST(JsonText, StringEscapesOnlyWhatJsonNeeds) {
  struct Case {
    const char* label;
    std::string in;
    std::string out;
  };
  const std::string R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"empty", "", R"("")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"short escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"other controls as lowercase \\u00xx", std::string("\x00\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
      {"DEL and slash stand as they are", "\x7f/", "\"\x7f/\""},
      {"Hangul unchanged", "항상 허용: rm", "\"항상 허용: rm\""},
      {"four-byte emoji unchanged", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"invalid bytes replaced", "a\xff\xfe" "b", "\"a" + R + R + "b\""},
      {"truncated sequence at the end", "가\xEA\xB0", "\"가" + R + "\""},
      {"truncated sequence before a quote", "\xEA\xB0\"", "\"" + R + "\\\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json_quoted(c.in), c.out) << c.label;
}

// The replacement rule must be nlohmann's, byte for byte: random strings drawn
// from bytes that hit every branch (ASCII, escapes, leads, continuations).
TEST(JsonText, StringMatchesTheJsonLibraryOnRandomBytes) {
  const unsigned char alphabet[] = {0x00, 0x09, 0x0a, 0x1f, '"',  '\\', 'a',  0x7f, 0x80, 0x8f, 0x90,
                                    0x9f, 0xa0, 0xbf, 0xc0, 0xc1, 0xc2, 0xdf, 0xe0, 0xe1, 0xec, 0xed,
                                    0xee, 0xef, 0xf0, 0xf1, 0xf3, 0xf4, 0xf5, 0xfe, 0xff};
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 1);
  std::uniform_int_distribution<int> len(0, 12);
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    const int n = len(rng);
    for (int k = 0; k < n; ++k) s.push_back(static_cast<char>(alphabet[pick(rng)]));
    ASSERT_EQ(json_quoted(s), dump_compact(OJson(s))) << "round " << round;
  }
}

TEST(JsonText, NumbersMatchTheJsonLibrary) {
  const double doubles[] = {0.0,
                            -0.0,
                            1.0,
                            42.0,
                            -7.0,
                            0.5,
                            0.1,
                            1234.5,
                            42.25,
                            1.0 / 3.0,
                            1e15,
                            1e16,
                            1e20,
                            123456789012345680.0,
                            1e-4,
                            1e-5,
                            1e-7,
                            std::numeric_limits<double>::min(),
                            std::numeric_limits<double>::denorm_min(),
                            std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::lowest()};
  for (double v : doubles) EXPECT_EQ(as_double(v), dump_compact(OJson(v))) << v;

  std::mt19937_64 rng(7);
  for (int round = 0; round < 20000; ++round) {
    const uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    ASSERT_EQ(as_double(v), dump_compact(OJson(v))) << "bits " << bits;
  }

  for (double v : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(as_double(v), "null") << v;
  }

  for (uint64_t v : {uint64_t{0}, uint64_t{7}, uint64_t{1700000000123}, std::numeric_limits<uint64_t>::max()}) {
    std::string out;
    append_json_uint(out, v);
    EXPECT_EQ(out, dump_compact(OJson(v))) << v;
  }
}

}  // namespace
}  // namespace velmora
