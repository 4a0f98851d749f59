// The strict reading of one record of a team document from its parsed form,
// shared by the snapshot and its addressed items: a table of the record's
// keys, each with whether it is required and how its value is taken. Keys
// are matched exactly, unknown keys are skipped with their values, and a
// missing required key or a value of the wrong type or range fails the
// record. (Repeated keys never get here: the parse refuses them.)
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velmora::team_read {

template <typename T>
struct Field {
  std::string_view key;
  bool required;
  // False for a wrong type or range; a nested record's reader says why in `why`.
  bool (*take)(const OJson& value, T& record, std::string& why);
};

inline bool take_string(const OJson& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get_ref<const std::string&>();
  return true;
}

// A string, or null for none.
inline bool take_optional_string(const OJson& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  if (!v.is_string()) return false;
  out = v.get_ref<const std::string&>();
  return true;
}

// An integer from 0 to `max`: no sign, fraction or exponent (those parse as
// floats or negative integers, as does a number above 2^64 - 1).
inline bool take_unsigned(const OJson& v, uint64_t& out, uint64_t max = std::numeric_limits<uint64_t>::max()) {
  if (!v.is_number_unsigned()) return false;
  const uint64_t n = v.get<uint64_t>();
  if (n > max) return false;
  out = n;
  return true;
}

template <typename U>
bool take_small_unsigned(const OJson& v, U& out) {
  uint64_t n = 0;
  if (!take_unsigned(v, n, std::numeric_limits<U>::max())) return false;
  out = static_cast<U>(n);
  return true;
}

inline bool take_bool(const OJson& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

// Any JSON number (an integer is taken as its floating-point value), never
// null and never infinite (the parse already refuses "1e400"; this keeps an
// infinity out whatever hands the value over, as the writer would turn it
// into null).
inline bool take_float(const OJson& v, double& out) {
  if (!v.is_number()) return false;
  const double d = v.get<double>();
  if (!std::isfinite(d)) return false;
  out = d;
  return true;
}

// A number, or null for none.
inline bool take_optional_float(const OJson& v, std::optional<double>& out) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  double d = 0;
  if (!take_float(v, d)) return false;
  out = d;
  return true;
}

inline bool take_string_list(const OJson& v, std::vector<std::string>& out) {
  if (!v.is_array()) return false;
  out.clear();
  out.reserve(v.size());
  for (const OJson& e : v) {
    if (!e.is_string()) return false;
    out.push_back(e.get_ref<const std::string&>());
  }
  return true;
}

inline std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }
inline std::string invalid_field(std::string_view key) {
  return "invalid type or value for `" + std::string(key) + "`";
}

// One record from one JSON object.
template <typename T, std::size_t N>
Result<T> read_record(const OJson& object, const std::array<Field<T>, N>& fields) {
  static_assert(N <= 32);
  if (!object.is_object()) return Result<T>::Err("invalid type: expected an object");
  T record{};
  uint32_t seen = 0;
  std::string why;
  for (const auto& [key, value] : object.items()) {
    for (std::size_t i = 0; i < N; ++i) {
      if (fields[i].key != key) continue;
      if (!fields[i].take(value, record, why)) {
        return Result<T>::Err(why.empty() ? invalid_field(key) : invalid_field(key) + ": " + why);
      }
      seen |= uint32_t{1} << i;
      break;
    }
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i].required && (seen & (uint32_t{1} << i)) == 0) return Result<T>::Err(missing_field(fields[i].key));
  }
  return Result<T>::Ok(std::move(record));
}

// A JSON array of such records; one bad element fails the list.
template <typename T, std::size_t N>
Result<std::vector<T>> read_list(const OJson& value, const std::array<Field<T>, N>& fields) {
  if (!value.is_array()) return Result<std::vector<T>>::Err("invalid type: expected an array");
  std::vector<T> out;
  out.reserve(value.size());
  for (const OJson& element : value) {
    VELMORA_ASSIGN_OR_RETURN(T record, read_record(element, fields));
    out.push_back(std::move(record));
  }
  return Result<std::vector<T>>::Ok(std::move(out));
}

}  // namespace velmora::team_read
