// The scanner of the JSON writer and the strict reader against a byte-by-byte
// reading: every kind of byte it looks for, at every place of texts long
// enough to cross the 16-byte, 8-byte and single-byte steps, and behind
// bytes that sit just beside the ranges it tests.
#include "util/byte_scan.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::byte_scan {
namespace {

template <bool kQuote, bool kHigh>
std::size_t by_bytes(const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\\' || c < 0x20 || (kQuote && c == '"') || (kHigh && c >= 0x80)) return i;
  }
  return s.size();
}

template <bool kQuote, bool kHigh>
void check_all(const std::string& s) {
  EXPECT_EQ((first_needing_care<kQuote, kHigh>(s.data(), s.size())), (by_bytes<kQuote, kHigh>(s)))
      << "quote " << kQuote << " high " << kHigh << " size " << s.size();
}

TEST(ByteScan, FindsTheFirstByteAsAByteByByteReadingDoes) {
  // Plain bytes beside the tested ranges: space, '!', '#', ']', '~', DEL.
  const std::string plain = " !#]~\x7f" "aZ09+/=";
  const char wanted[] = {'\\', '"', '\0', '\x01', '\x1f', '\n', static_cast<char>(0x80), static_cast<char>(0xea),
                         static_cast<char>(0xff)};
  for (std::size_t size = 0; size <= 49; ++size) {
    std::string base;
    for (std::size_t i = 0; i < size; ++i) base += plain[i % plain.size()];
    check_all<false, false>(base);
    check_all<true, true>(base);
    for (std::size_t at = 0; at < size; ++at) {
      for (const char w : wanted) {
        std::string s = base;
        s[at] = w;
        // A second one later must not move the answer.
        if (at + 5 < size) s[at + 5] = '\\';
        check_all<false, false>(s);
        check_all<true, false>(s);
        check_all<false, true>(s);
        check_all<true, true>(s);
      }
    }
  }
}

}  // namespace
}  // namespace velmora::byte_scan
