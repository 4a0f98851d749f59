/*
 * Checks and converts the tokens that simdjson On-Demand locates, and readies padded input for it.
 * A scalar passes a kind check, then scalar_token, which cuts out the raw token and tests the byte
 * after it, then the grammar of its own kind. Values of unknown shape recurse through the object
 * and array templates. The calls on one Reader share the stack of closers, pushed and popped
 * around each container, and the recorded fault. A container that fails leaves its closer on the
 * stack, so reading cannot resume after a fault.
 */
#include "util/strict_json.h"

#include <locale.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "util/byte_scan.h"
#include "util/read_padding.h"
#include "util/utf8.h"

namespace velmora::strict_json {
namespace {

using simdjson::ondemand::json_type;

// Only the end needs trimming: simdjson's raw token starts at the value's first byte and can run
// on through white space up to the next token.
std::string_view trim_white(std::string_view t) {
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\n' || t.back() == '\r')) {
    t.remove_suffix(1);
  }
  return t;
}

// The offset within `w` (its bytes in memory order) of the first quote or
// backslash, or 8 for none.
inline std::size_t first_quote_or_backslash(uint64_t w) {
  static_assert(std::endian::native == std::endian::little, "the first byte in memory is the lowest");
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  const uint64_t q = w ^ (kOnes * '"');
  const uint64_t b = w ^ (kOnes * '\\');
  // The XORs turned each sought byte into zero, and this marks the top bit of zero bytes. A borrow
  // can falsely mark a byte above a true hit, never below, so the lowest mark is exact. With a
  // quote as third byte, bit 23 is the lowest set and 23 / 8 gives 2.
  const uint64_t hits = ((q - kOnes) & ~q & kHigh) | ((b - kOnes) & ~b & kHigh);
  return hits == 0 ? 8 : static_cast<std::size_t>(__builtin_ctzll(hits)) / 8;
}

// The offset of the first backslash or control byte of `s`, or its size.
std::size_t first_special(std::string_view s) { return byte_scan::first_needing_care<false, false>(s.data(), s.size()); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads four hex digits at `at` without moving the caller's position; "00e9" gives 233. On failure
// `out` may hold a partial value.
bool read_hex4(std::string_view raw, std::size_t at, uint32_t& out) {
  if (at + 4 > raw.size()) return false;
  out = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int h = hex_value(raw[at + k]);
    if (h < 0) return false;
    out = out << 4 | static_cast<uint32_t>(h);
  }
  return true;
}

// A content whose escapes need resolving, or that holds a control byte.
bool resolve(std::string_view raw, std::string_view& view, std::string& storage) {
  // Without specials the view stays on `raw` itself. Callers compare data pointers to learn which
  // case they got, so this path must not copy.
  const std::size_t special = first_special(raw);
  if (special == raw.size()) {
    view = raw;
    return true;
  }
  if (!unescape(raw, storage)) return false;
  view = storage;
  return true;
}

// The fallback parse needs a decimal point whatever locale the process has set. Built once on
// first use and kept until exit.
const locale_t& c_locale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

bool parse_double(std::string_view t, double& out) {
#if !defined(_LIBCPP_VERSION)  // libc++ (the lock analysis's library) has no floating from_chars
  const auto r = std::from_chars(t.data(), t.data() + t.size(), out);
  if (r.ec == std::errc() && r.ptr == t.data() + t.size()) return std::isfinite(out);
#endif
  // Out of range: an underflow reads as zero or a subnormal, as strtod gives
  // it; an overflow is no finite number.
  const std::string copy(t);
  char* end = nullptr;
  // strtod_l needs the terminated copy. 1e400 comes back infinite and is refused; 1e-400 comes
  // back as zero and passes.
  out = strtod_l(copy.c_str(), &end, c_locale());
  return end == copy.c_str() + copy.size() && std::isfinite(out);
}

}  // namespace

bool parse_number(std::string_view t, Number& out) {
  std::size_t i = 0;
  const std::size_t n = t.size();
  const bool negative = i < n && t[i] == '-';
  if (negative) ++i;
  if (i >= n) return false;
  // A leading zero stands alone: for "01" the scan stops at i = 1 and the whole-token check below
  // refuses it.
  if (t[i] == '0') {
    ++i;
  } else if (t[i] >= '1' && t[i] <= '9') {
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i;
  } else {
    return false;
  }
  bool integer = true;
  if (i < n && t[i] == '.') {
    ++i;
    const std::size_t digits = i;
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i;
    // At least one digit must follow the point, so "1." fails; the exponent below has the same
    // rule.
    if (i == digits) return false;
    integer = false;
  }
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    const std::size_t digits = i;
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == digits) return false;
    integer = false;
  }
  if (i != n) return false;
  // An integer out of range falls through to the double: 18446744073709551615 stays unsigned,
  // while 18446744073709551616 becomes a float.
  if (integer) {
    if (negative) {
      const auto r = std::from_chars(t.data(), t.data() + n, out.i);
      if (r.ec == std::errc()) {
        out.kind = Number::Kind::kSigned;
        return true;
      }
    } else {
      const auto r = std::from_chars(t.data(), t.data() + n, out.u);
      if (r.ec == std::errc()) {
        out.kind = Number::Kind::kUnsigned;
        return true;
      }
    }
  }
  out.kind = Number::Kind::kFloat;
  return parse_double(t, out.d);
}

double Number::as_double() const {
  switch (kind) {
    case Kind::kUnsigned: return static_cast<double>(u);
    case Kind::kSigned: return static_cast<double>(i);
    case Kind::kFloat: return d;
  }
  return d;
}

simdjson::padded_string pad(std::string_view text) { return simdjson::padded_string(text.data(), text.size()); }

// Padded hands a caller's buffer to simdjson on the strength of kReadPadding alone, so that must
// cover what simdjson reads past the end.
static_assert(kReadPadding >= simdjson::SIMDJSON_PADDING);

// With enough room the view borrows the caller's bytes, which must outlive its use. Otherwise it
// points into copy_, so it lives as long as this object.
Padded::Padded(std::string_view text, std::size_t room_after) {
  if (room_after >= kReadPadding) {
    view_ = simdjson::padded_string_view(text.data(), text.size(), text.size() + room_after);
  } else {
    copy_ = pad(text);
    view_ = simdjson::padded_string_view(copy_.data(), copy_.size(), copy_.size() + simdjson::SIMDJSON_PADDING);
  }
}

bool unescape(std::string_view raw, std::string& out) {
  out.clear();
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    const std::size_t special = first_special(raw.substr(i));
    out.append(raw.data() + i, special);
    i += special;
    if (i >= raw.size()) break;
    if (raw[i] != '\\') return false;  // a control byte stands unescaped
    if (i + 1 >= raw.size()) return false;
    const char e = raw[i + 1];
    i += 2;
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        uint32_t cp = 0;
        if (!read_hex4(raw, i, cp)) return false;
        i += 4;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate alone
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          uint32_t low = 0;
          // The size test comes first because it guards the two direct reads; read_hex4 checks its
          // own four bytes.
          if (i + 2 > raw.size() || raw[i] != '\\' || raw[i + 1] != 'u' || !read_hex4(raw, i + 2, low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return false;
          i += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        utf8_append(out, static_cast<char32_t>(cp));
        break;
      }
      default: return false;
    }
  }
  return true;
}

std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

// Later calls keep the earlier reason, so a callee's precise fault survives a caller's general
// one.
bool Reader::fail(std::string why) {
  if (why_.empty()) why_ = std::move(why);
  return false;
}

// Unlike fail, this replaces the reason, so wrapping on the way out builds a path: the outer key
// comes first, then the inner key, then the fault.
bool Reader::wrap(std::string_view key) {
  std::string why = "invalid type or value for `" + std::string(key) + "`";
  if (!why_.empty()) why += ": " + why_;
  why_ = std::move(why);
  return false;
}

bool Reader::open_object(simdjson::ondemand::document& doc, simdjson::ondemand::object& out) {
  json_type t;
  if (doc.type().get(t) != simdjson::SUCCESS) return fail("not one JSON document");
  if (t != json_type::object) return fail("invalid type: expected an object");
  if (doc.get_object().get(out) != simdjson::SUCCESS) return fail("not one JSON document");
  return true;
}

// current_location gives an error once no token is left, so the error is the good outcome here.
// Ask only after the root was read whole.
bool Reader::at_end(simdjson::ondemand::document& doc) {
  const char* rest = nullptr;
  return doc.current_location().get(rest) != simdjson::SUCCESS;
}

bool Reader::kind_is(Value& v, json_type want, const char* what) {
  json_type t;
  if (v.type().get(t) != simdjson::SUCCESS) return fail("not one JSON document");
  if (t != want) return fail(std::string("invalid type: expected ") + what);
  return true;
}

bool Reader::key_of(simdjson::ondemand::field& field, std::string_view& key, std::vector<std::unique_ptr<std::string>>& storage,
                    bool& plain) {
  const char* p = field.key().raw();
  // The document is one checked structure, so the closing quote is there.
  // Eight bytes at a time: the padded document can be read past its end.
  std::size_t n = 0;
  for (;;) {
    uint64_t w;
    std::memcpy(&w, p + n, 8);
    const std::size_t hit = first_quote_or_backslash(w);
    if (hit == 8) {
      n += 8;
      continue;
    }
    n += hit;
    if (p[n] == '"') break;
    // For the raw key a\"b the backslash is hit at 1, n moves to 3, and the next scan finds the
    // closing quote at 4.
    n += 2;  // an escape and the byte it escapes
  }
  const std::string_view raw(p, n);
  std::string held;
  std::string_view view;
  if (!resolve(raw, view, held)) return fail("not one JSON document");
  plain = view.data() == raw.data();
  if (!plain) {
    // Each string has its own allocation, so views of earlier keys, which the repeat check holds,
    // survive growth of the vector.
    storage.push_back(std::make_unique<std::string>(std::move(held)));
    view = *storage.back();
  }
  key = view;
  return true;
}

bool Reader::scalar_token(Value& v, std::string_view& token) {
  const std::string_view raw = v.raw_json_token();
  // The padded document has a readable byte after every token.
  const char next = raw.data()[raw.size()];
  // In `[1 2]` the byte after the first token is 2, neither a comma nor the open array's bracket,
  // so the missing comma is caught here.
  if (next != ',' && (closers_.empty() || next != closers_.back())) return fail("not one JSON document");
  token = trim_white(raw);
  return true;
}

bool Reader::text(Value& v, std::string_view& view, std::string& storage, std::string* exact) {
  if (!kind_is(v, json_type::string, "a string")) return false;
  std::string_view token;
  if (!scalar_token(v, token)) return false;
  // The size test stops a single quote from counting as both the opening and the closing one.
  if (token.size() < 2 || token.front() != '"' || token.back() != '"') return fail("not one JSON document");
  const std::string_view raw = token.substr(1, token.size() - 2);
  if (!resolve(raw, view, storage)) return fail("not one JSON document");
  if (exact != nullptr) {
    if (view.data() == raw.data()) {
      exact->append(token);  // no escape and no control byte: the text is its exact form
    } else {
      // One text can be escaped in several ways, so the exact form is written from the resolved
      // text, not the token.
      append_json_string(*exact, view);
    }
  }
  return true;
}

bool Reader::text(Value& v, std::string& out, std::string* exact) {
  std::string_view view;
  std::string storage;
  if (!text(v, view, storage, exact)) return false;
  // Resolved text already sits in the local string and can be moved; otherwise the view points
  // into the document and must be copied.
  if (view.data() == storage.data()) {
    out = std::move(storage);
  } else {
    out.assign(view);
  }
  return true;
}

bool Reader::number(Value& v, Number& out, std::string* exact) {
  if (!kind_is(v, json_type::number, "a number")) return false;
  std::string_view token;
  if (!scalar_token(v, token)) return false;
  if (!parse_number(token, out)) return fail("not one JSON document");
  if (exact != nullptr) {
    // 1.0 and 10e-1 are the same double, so a float is written from its value rather than its
    // spelling.
    if (out.kind == Number::Kind::kFloat) {
      append_json_float(*exact, out.d);
    } else if (out.kind == Number::Kind::kSigned && out.i == 0) {
      exact->push_back('0');  // "-0" reads as the integer 0
    } else {
      exact->append(token);  // the grammar leaves an integer one decimal form
    }
  }
  return true;
}

bool Reader::boolean(Value& v, bool& out, std::string* exact) {
  if (!kind_is(v, json_type::boolean, "a boolean")) return false;
  std::string_view token;
  if (!scalar_token(v, token)) return false;
  // simdjson tells the kind from the first byte, so a misspelt word such as `trux` gets this far
  // and needs the full comparison.
  if (token == "true") {
    out = true;
  } else if (token == "false") {
    out = false;
  } else {
    return fail("not one JSON document");
  }
  if (exact != nullptr) exact->append(token);
  return true;
}

// False has two meanings: a value of another kind is left unread with no fault recorded, while a
// malformed null records one.
bool Reader::null(Value& v, std::string* exact) {
  json_type t;
  if (v.type().get(t) != simdjson::SUCCESS || t != json_type::null) return false;
  std::string_view token;
  if (!scalar_token(v, token)) return false;
  if (token != "null") return fail("not one JSON document");
  if (exact != nullptr) exact->append("null");
  return true;
}

// Scalars land in locals and are dropped; the read is for its checks and the exact form. Children
// go one level deeper, and the container templates enforce the bound: with a maximum of 2, the
// innermost array of [[[]]] arrives at depth 3 and fails.
bool Reader::any(Value& v, std::size_t depth, std::string* exact) {
  json_type t;
  if (v.type().get(t) != simdjson::SUCCESS) return fail("not one JSON document");
  switch (t) {
    case json_type::object:
      return object(v, depth, exact, [&](std::string_view, Value& member) { return any(member, depth + 1, exact); });
    case json_type::array:
      return array(v, depth, exact, [&](Value& element) { return any(element, depth + 1, exact); });
    case json_type::string: {
      std::string_view view;
      std::string storage;
      return text(v, view, storage, exact);
    }
    case json_type::number: {
      Number n;
      return number(v, n, exact);
    }
    case json_type::boolean: {
      bool b = false;
      return boolean(v, b, exact);
    }
    case json_type::null:
      if (null(v, exact)) return true;
      return fail("not one JSON document");
  }
  return fail("not one JSON document");
}

}  // namespace velmora::strict_json
