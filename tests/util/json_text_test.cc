/*
 * Checks the hand-written JSON writers for strings, numbers and whole values, and the parser that
 * refuses repeated keys. Strings and general doubles are compared with the JSON library's own
 * output, first on chosen cases and then on many random ones. The float form of signed documents
 * differs from the library's, so it is held to fixed texts and to reading back unchanged. The
 * exact writer is checked by parsing text and writing it out again.
 */
#include "util/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "util/json.h"

namespace velmora {
namespace {

// The writer appends to a buffer, quotes included; this starts from an empty one so that the
// result is only the JSON text.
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
  // U+FFFD, the replacement character, in UTF-8.
  const std::string R = "\xEF\xBF\xBD";
  // Two bytes that can start nothing, 0xff and 0xfe, give one replacement each, while the cut-off
  // pair EA B0 gives a single one for both. When a quote follows such a pair, it must not be
  // swallowed as the missing third byte; it is still escaped.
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
  // C0, C1 and F5 upward never start a character, while E0, ED, F0 and F4 narrow the range of the
  // byte after them. 80, 8F, 90, 9F, A0 and BF are the edges of those ranges, so short random
  // strings often fall just inside or just outside.
  const unsigned char alphabet[] = {0x00, 0x09, 0x0a, 0x1f, '"',  '\\', 'a',  0x7f, 0x80, 0x8f, 0x90,
                                    0x9f, 0xa0, 0xbf, 0xc0, 0xc1, 0xc2, 0xdf, 0xe0, 0xe1, 0xec, 0xed,
                                    0xee, 0xef, 0xf0, 0xf1, 0xf3, 0xf4, 0xf5, 0xfe, 0xff};
  // A fixed seed repeats the same engine output on each run, so a failing round can be found again
  // by its number.
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 1);
  std::uniform_int_distribution<int> len(0, 12);
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    const int n = len(rng);
    for (int k = 0; k < n; ++k) s.push_back(static_cast<char>(alphabet[pick(rng)]));
    ASSERT_EQ(json_quoted(s), dump_compact(OJson(s))) << "round " << round;
  }
  // Valid UTF-8 (written by a path of its own) with escapes among the
  // characters, longer than a word, and one stray byte now and then.
  const std::vector<std::string> pieces = {"가",   "항상 ", "a",  "\"", "\\", "\n", std::string(1, '\0'),
                                           "\x1f", "\x7f", "/",  "\xF0\x9F\x98\x80", "\xC2\xA0", "01234567"};
  std::uniform_int_distribution<std::size_t> pick_piece(0, pieces.size() - 1);
  std::uniform_int_distribution<int> count(0, 30);
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    const int n = count(rng);
    for (int k = 0; k < n; ++k) s += pieces[pick_piece(rng)];
    // 0xC3 leads a two-byte character. Its position is always below the size, so some byte follows
    // it, and it may also land inside another character and break that one too.
    if (round % 10 == 0 && !s.empty()) s.insert(s.begin() + static_cast<std::ptrdiff_t>(rng() % s.size()), '\xC3');
    ASSERT_EQ(json_quoted(s), dump_compact(OJson(s))) << "valid round " << round;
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
  // The values sit around the points where the spelling changes, such as 1e15 and 1e16 or 1e-4 and
  // 1e-5, and at the limits of the type, the smallest subnormal included.
  for (double v : doubles) EXPECT_EQ(as_double(v), dump_compact(OJson(v))) << v;

  std::mt19937_64 rng(7);
  for (int round = 0; round < 20000; ++round) {
    const uint64_t bits = rng();
    double v;
    // Copying raw bits spreads the values over the whole exponent range, which drawing from a
    // numeric interval would not do.
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    ASSERT_EQ(as_double(v), dump_compact(OJson(v))) << "bits " << bits;
  }

  // JSON has no spelling for NaN or the infinities, so they are written as null; the random rounds
  // above skip them.
  for (double v : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(as_double(v), "null") << v;
  }

  // The largest value does not fit a signed 64-bit integer, so a writer that went through one
  // would print a negative number.
  for (uint64_t v : {uint64_t{0}, uint64_t{7}, uint64_t{1700000000123}, std::numeric_limits<uint64_t>::max()}) {
    std::string out;
    append_json_uint(out, v);
    EXPECT_EQ(out, dump_compact(OJson(v))) << v;
  }
}

// Uses append_json_float, whose spelling differs from as_double's: 1e-5 comes out as "0.00001"
// here.
std::string as_float(double v) {
  std::string out;
  append_json_float(out, v);
  return out;
}

TEST(JsonText, FloatsOfSignedDocumentsAreShortestWithAWholeNumberPoint) {
  // Plain digits run from 1e-5 up to 1e15, and beyond that an exponent is used, without a plus
  // sign or a leading zero. ".0" is added only to whole numbers in plain digits, so 1e16 stays
  // "1e16". 9007199254740993 is 2^53 + 1, which no double can hold, so the literal itself already
  // rounds to ...992.
  const struct {
    double v;
    const char* text;
  } rows[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {12000.0, "12000.0"},
      {100000.0, "100000.0"},  // never "1e+05", which the general shortest form picks
      {1200.5, "1200.5"},
      {-7.0, "-7.0"},
      {0.1, "0.1"},
      {0.25, "0.25"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1e-5, "0.00001"},
      {1.5e-5, "0.000015"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {9007199254740993.0, "9007199254740992.0"},
      {1e16, "1e16"},
      {1.25e17, "1.25e17"},
      {123456789012345680.0, "1.2345678901234568e17"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& r : rows) EXPECT_EQ(as_float(r.v), r.text) << r.text;

  // Every finite double reads back to itself, and a float stays a float.
  std::mt19937_64 rng(11);
  for (int round = 0; round < 20000; ++round) {
    const uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    const std::string text = as_float(v);
    const OJson back = OJson::parse(text);
    // Had 12000.0 been written as "12000", it would parse as an integer, and writing it again
    // would give other bytes.
    ASSERT_TRUE(back.is_number_float()) << text;
    // Comparing bytes also catches a lost sign on zero, since -0.0 == 0.0 is true.
    ASSERT_EQ(std::memcmp(&v, &back.get_ref<const double&>(), sizeof v), 0) << text;
  }
}

TEST(JsonText, ExactFormWritesParsedTextBackToTheSameBytes) {
  // Already in exact form, so parsing and writing must change nothing: members keep their order,
  // the control character its escape, the Hangul stays raw, and 18446744073709551615 stays an
  // unsigned integer instead of becoming a double.
  const std::string exact =
      R"({"v":1,"s":"a\"b\\c\n\u0001한","n":null,"t":true,"f":false,"u":18446744073709551615,)"
      R"("i":-5,"x":12000.0,"y":1e16,"z":0.00001,"a":[],"o":{},"deep":[{"k":[1,2.5,"x"]}]})";
  EXPECT_EQ([&] {
    std::string out;
    append_json_exact(out, OJson::parse(exact));
    return out;
  }(), exact);
  // White space, escapes of plain characters and other number spellings
  // come out in the one exact form.
  std::string out;
  // 1E3 has an exponent and so is a float, written "1000.0", while the plain 0 is an integer and
  // gets no point. "b" stays ahead of "a" because members are not sorted.
  append_json_exact(out, OJson::parse(R"( { "b" : "\u0041\/" , "a" : [ 1E3 , 2.50 , 0 ] } )"));
  EXPECT_EQ(out, R"({"b":"A/","a":[1000.0,2.5,0]})");
}

TEST(JsonRead, NoRepeatsNamesTheKeyAndKeepsOrder) {
  // The third argument below, "m", names the one root member whose own keys may repeat. The same
  // key in two sibling objects is no repeat; in the array row only the second object's own "x"
  // counts. The long row repeats "k3" after 26 different keys, so a repeat must also be found in a
  // large object.
  const struct {
    const char* text;
    bool ok;
    const char* repeated;
  } rows[] = {
      {R"({"b":1,"a":{"x":1,"y":2}})", true, ""},
      {R"({"b":1,"b":2})", false, "b"},
      {R"({"a":[{"x":1},{"x":2,"y":0,"x":3}]})", false, "x"},
      {R"({"m":{"k":1,"k":2},"z":0})", true, ""},                // the map member may repeat
      {R"({"m":{"k":{"q":1,"q":2}}})", false, "q"},             // but not inside its values
      {R"({"z":{"m":{"k":1,"k":2}}})", false, "k"},             // and only at the root
      {R"({"k0":0,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":9,"k10":10,"k11":11,"k12":12,)"
       R"("k13":13,"k14":14,"k15":15,"k16":16,"k17":17,"k18":18,"k19":19,"k20":20,"k21":21,"k22":22,"k23":23,)"
       R"("k24":24,"k25":25,"k3":3})",
       false, "k3"},
      {R"({"a":1} x)", false, ""},
  };
  for (const auto& r : rows) {
    OJson ordered;
    Json sorted;
    // Fresh for each row, so an empty name after a failure means that the text was not valid JSON,
    // as in the last row, and not that a key was repeated.
    std::string repeated;
    EXPECT_EQ(parse_json_no_repeats(r.text, ordered, "m", &repeated), r.ok) << r.text;
    EXPECT_EQ(repeated, r.repeated) << r.text;
    // The sorted type must reach the same verdict, and the pointer for the repeated name may be
    // left out.
    EXPECT_EQ(parse_json_no_repeats(r.text, sorted, "m"), r.ok) << r.text;
  }
  OJson ordered;
  ASSERT_TRUE(parse_json_no_repeats(R"({"z":1,"a":2,"m":{"k":1,"k":2}})", ordered, "m"));
  EXPECT_EQ(dump_compact(ordered), R"({"z":1,"a":2,"m":{"k":2}})") << "received order; a repeated map key keeps its last value";
}

}  // namespace
}  // namespace velmora
