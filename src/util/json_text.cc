#include "util/json_text.h"

#include <array>
#include <charconv>
#include <cstring>
#include <cmath>
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "util/byte_scan.h"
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

template <typename Integer>
void append_decimal(std::string& out, Integer value) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

}  // namespace

namespace {

// The escape of the ASCII byte `b` whose escape table entry is `e`: "\u00XX"
// for a control byte without a short form, else a backslash and `e`.
inline void append_escape(std::string& out, unsigned char b, char e) {
  if (e == 'u') {
    static constexpr char kHex[] = "0123456789abcdef";
    const char esc[6] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]};
    out.append(esc, sizeof esc);
  } else {
    const char esc[2] = {'\\', e};
    out.append(esc, sizeof esc);
  }
}

// Appends the part of `s` from `i` on, known to be valid UTF-8, escaping
// only what JSON needs escaped; `copied` as in append_json_string.
void append_valid_rest(std::string& out, std::string_view s, std::size_t i, std::size_t copied);

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t i = 0;
  std::size_t copied = 0;  // s[copied, i) stands as itself and is not yet appended
  bool checked = false;    // the text from its first high byte on was checked once, and is not valid UTF-8
  while (i < s.size()) {
    // Plain runs (Base64 blobs, ASCII names) are passed over many bytes at a time.
    i += byte_scan::first_needing_care<true, true>(s.data() + i, s.size() - i);
    if (i >= s.size()) break;
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x80 && !checked) {
      // The first high byte: all before it is ASCII, so the rest decides
      // whether the whole text is valid UTF-8 (Korean names and summaries
      // nearly always are), checked once: with simdjson's vector code, or
      // byte by byte when only a few bytes are left (a name, a label), where
      // the vector code's setup costs more than the check itself.
      const std::string_view rest = s.substr(i);
      if (rest.size() < 32 ? is_valid_utf8(rest) : simdjson::validate_utf8(rest.data(), rest.size())) {
        append_valid_rest(out, s, i, copied);
        return;
      }
      checked = true;
    }
    if (b < 0x80) {
      const char e = kEscape[b];
      if (e == 0) {
        ++i;
        continue;
      }
      out.append(s.data() + copied, i - copied);
      append_escape(out, b, e);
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

namespace {

void append_valid_rest(std::string& out, std::string_view s, std::size_t i, std::size_t copied) {
  while (i < s.size()) {
    i += byte_scan::first_needing_care<true, false>(s.data() + i, s.size() - i);
    if (i >= s.size()) break;
    const auto b = static_cast<unsigned char>(s[i]);
    const char e = b < 0x80 ? kEscape[b] : 0;
    if (e == 0) {
      ++i;
      continue;
    }
    out.append(s.data() + copied, i - copied);
    append_escape(out, b, e);
    copied = ++i;
  }
  out.append(s.data() + copied, s.size() - copied);
  out.push_back('"');
}

}  // namespace

void append_json_uint(std::string& out, uint64_t value) { append_decimal(out, value); }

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

void append_json_int(std::string& out, int64_t value) { append_decimal(out, value); }

void append_json_float(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (std::signbit(value)) {
    out.push_back('-');
    value = -value;
  }
  if (value == 0) {
    out += "0.0";
    return;
  }
  // The shortest round-trip digits from the scientific form "d.ddde±x".
  char sci[32];
  const auto r = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  const std::string_view text(sci, static_cast<std::size_t>(r.ptr - sci));
  const std::size_t e = text.find('e');
  std::string digits;
  digits += text[0];
  if (e > 1) digits.append(text.substr(2, e - 2));  // after the point
  int exp10 = 0;
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exp10);
  const int length = static_cast<int>(digits.size());
  const int point = exp10 + 1;  // digits before the decimal point: 10^(point-1) <= value < 10^point
  if (point >= length && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    append_json_int(out, point - 1);
  }
}

void append_json_exact(std::string& out, const OJson& v) {
  switch (v.type()) {
    case OJson::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, member] : v.items()) {
        if (!first) out.push_back(',');
        first = false;
        append_json_string(out, k);
        out.push_back(':');
        append_json_exact(out, member);
      }
      out.push_back('}');
      break;
    }
    case OJson::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const OJson& element : v) {
        if (!first) out.push_back(',');
        first = false;
        append_json_exact(out, element);
      }
      out.push_back(']');
      break;
    }
    case OJson::value_t::string: append_json_string(out, v.get_ref<const std::string&>()); break;
    case OJson::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case OJson::value_t::number_unsigned: append_json_uint(out, v.get<uint64_t>()); break;
    case OJson::value_t::number_integer: append_json_int(out, v.get<int64_t>()); break;
    case OJson::value_t::number_float: append_json_float(out, v.get<double>()); break;
    default: out += "null"; break;
  }
}

}  // namespace velmora
