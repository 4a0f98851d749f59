#include "util/json_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "util/utf8.h"

namespace velmora {
namespace {

// What a byte below 0x80 turns into inside a JSON string: 0 when it stands
// as itself, 'u' for \u00xx, else the letter after the backslash.
constexpr std::array<char, 128> make_escape_table() {
  std::array<char, 128> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}
constexpr std::array<char, 128> kEscape = make_escape_table();

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t i = 0;
  std::size_t copied = 0;  // s[copied, i) stands as itself and is not yet appended
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      const char e = kEscape[b];
      if (e == 0) {
        ++i;
        continue;
      }
      out.append(s.data() + copied, i - copied);
      if (e == 'u') {
        static constexpr char kHex[] = "0123456789abcdef";
        const char esc[6] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]};
        out.append(esc, sizeof esc);
      } else {
        const char esc[2] = {'\\', e};
        out.append(esc, sizeof esc);
      }
      copied = ++i;
      continue;
    }
    // An ASCII byte always ends a sequence, so each run of high bytes can be
    // checked (and repaired) on its own with the same result as the whole text.
    std::size_t end = i + 1;
    while (end < s.size() && static_cast<unsigned char>(s[end]) >= 0x80) ++end;
    const std::string_view run = s.substr(i, end - i);
    if (!is_valid_utf8(run)) {
      out.append(s.data() + copied, i - copied);
      out += utf8_lossy(run);
      copied = end;
    }
    i = end;
  }
  out.append(s.data() + copied, s.size() - copied);
  out.push_back('"');
}

void append_json_uint(std::string& out, uint64_t value) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

void append_json_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // nlohmann's own Grisu2 formatter, the one its serializer calls: it is not
  // always the shortest form std::to_chars gives, and the text must match.
  std::array<char, 64> buf{};
  char* end = nlohmann::detail::to_chars(buf.data(), buf.data() + buf.size(), value);
  out.append(buf.data(), end);
}

}  // namespace velmora
