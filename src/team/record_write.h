// Writing the members of one record of a team document in its exact form:
// compact, in the order they are written, values through util/json_text.
// The snapshot, its sessions and windows and the six addressed items all
// write through it, so they share one form.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_text.h"

namespace velmora::team_write {

class MemberWriter {
 public:
  // With `braces` the object is opened now and closed when the writer goes;
  // without, only the members are written (for a record put inline).
  explicit MemberWriter(std::string& out, bool braces = true) : out_(out), braces_(braces) {
    if (braces_) out_.push_back('{');
  }
  ~MemberWriter() {
    if (braces_) out_.push_back('}');
  }
  MemberWriter(const MemberWriter&) = delete;
  MemberWriter& operator=(const MemberWriter&) = delete;

  MemberWriter& text(std::string_view key, std::string_view v) {
    append_json_string(name(key), v);
    return *this;
  }
  // Null when absent.
  MemberWriter& nullable_text(std::string_view key, const std::optional<std::string>& v) {
    if (v) return text(key, *v);
    name(key) += "null";
    return *this;
  }
  // Left out entirely when absent.
  MemberWriter& optional_text(std::string_view key, const std::optional<std::string>& v) {
    if (v) text(key, *v);
    return *this;
  }
  MemberWriter& number(std::string_view key, uint64_t v) {
    append_json_uint(name(key), v);
    return *this;
  }
  MemberWriter& real(std::string_view key, double v) {
    append_json_float(name(key), v);
    return *this;
  }
  // Null when absent.
  MemberWriter& nullable_real(std::string_view key, const std::optional<double>& v) {
    if (v) return real(key, *v);
    name(key) += "null";
    return *this;
  }
  MemberWriter& flag(std::string_view key, bool v) {
    name(key) += v ? "true" : "false";
    return *this;
  }
  MemberWriter& texts(std::string_view key, const std::vector<std::string>& values) {
    std::string& out = name(key);
    out.push_back('[');
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out.push_back(',');
      append_json_string(out, values[i]);
    }
    out.push_back(']');
    return *this;
  }
  // Writes the key and hands the text over for the caller to append its value.
  std::string& name(std::string_view key) {
    // The records' own ASCII names need no escapes. One append of
    // `,"key":` (a snapshot has hundreds of members).
    char piece[kShortKey + 4];
    if (key.size() > kShortKey) return long_name(key);
    std::size_t n = 0;
    if (!first_) piece[n++] = ',';
    first_ = false;
    piece[n++] = '"';
    std::memcpy(piece + n, key.data(), key.size());
    n += key.size();
    piece[n++] = '"';
    piece[n++] = ':';
    out_.append(piece, n);
    return out_;
  }

 private:
  static constexpr std::size_t kShortKey = 28;
  std::string& long_name(std::string_view key) {
    if (!first_) out_.push_back(',');
    first_ = false;
    out_.push_back('"');
    out_.append(key);
    out_ += "\":";
    return out_;
  }

  std::string& out_;
  bool braces_;
  bool first_ = true;
};

// Appends `"key":[...]` as one member of the object being written ("," first
// unless `out` ends with "{"), each item written by `write(out, item)`.
template <typename T, typename Write>
void write_list(std::string& out, std::string_view key, const std::vector<T>& items, Write write) {
  if (!out.empty() && out.back() != '{') out.push_back(',');
  out.push_back('"');
  out.append(key);
  out += "\":[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(',');
    write(out, items[i]);
  }
  out.push_back(']');
}

}  // namespace velmora::team_write
