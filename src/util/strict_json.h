// Strict reading of a JSON document from outside field by field, over
// simdjson On-Demand: what the team reads from its relay and its peers (the
// room list, snapshots). Every scalar is checked against the JSON grammar as
// it is met, also in values the caller skips (none is passed over unread),
// keys are unescaped and never repeated within an object (unless the caller
// asks for a map where a later member replaces an earlier one, or checks
// repeats itself), and nesting
// is bounded. Numbers get the kind a tree parser gives them: a plain
// non-negative integer that fits 64 bits is unsigned, a negative one that
// fits is signed, anything else (a fraction, an exponent, a larger integer)
// is a double, and a double that is not finite fails.
//
// On request the reader also writes the exact form (util/json_text) of what
// it reads, so a signed document can be written back without a tree. One
// Reader per document; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "util/json_text.h"

namespace velmora::strict_json {

using Value = simdjson::ondemand::value;

struct Number {
  enum class Kind { kUnsigned, kSigned, kFloat };
  Kind kind = Kind::kUnsigned;
  uint64_t u = 0;
  int64_t i = 0;
  double d = 0;
  // The value as a double (an integer converted as a cast does).
  double as_double() const;
};

// The text of `text` with room for simdjson to read past its end: a copy
// padded with SIMDJSON_PADDING bytes (callers that hold their own padded
// buffer skip it).
simdjson::padded_string pad(std::string_view text);

// The text ready for simdjson: where it stands when its buffer holds
// `room_after` readable bytes after it (kReadPadding or more, see
// util/read_padding.h), else a padded copy kept here.
class Padded {
 public:
  explicit Padded(std::string_view text, std::size_t room_after = 0);
  Padded(const Padded&) = delete;
  Padded& operator=(const Padded&) = delete;
  const simdjson::padded_string_view& view() const { return view_; }

 private:
  simdjson::padded_string copy_;
  simdjson::padded_string_view view_;
};

// The keys of one object, for the repeat check: the first ones inline (left
// unset until used, as most objects are small), the rest on the heap.
class SeenKeys {
 public:
  // False when `key` was there already.
  bool insert(std::string_view key) {
    for (std::size_t i = 0; i < inline_count_; ++i) {
      if (std::string_view(inline_data_[i], inline_size_[i]) == key) return false;
    }
    for (const std::string_view k : more_) {
      if (k == key) return false;
    }
    if (inline_count_ < kInline) {
      inline_data_[inline_count_] = key.data();
      inline_size_[inline_count_] = key.size();
      ++inline_count_;
    } else {
      more_.push_back(key);
    }
    return true;
  }

 private:
  static constexpr std::size_t kInline = 16;
  const char* inline_data_[kInline];
  std::size_t inline_size_[kInline];
  std::size_t inline_count_ = 0;
  std::vector<std::string_view> more_;
};

// What a repeated key of one object does.
enum class Repeats {
  kRefuse,       // fails the document
  kLaterWins,    // a map: the member callback sees both, in order
  kCallerChecks  // the member callback tells repeats apart itself
};

class Reader {
 public:
  explicit Reader(std::size_t max_depth) : max_depth_(max_depth) {}

  // The root of `doc` as an object.
  bool open_object(simdjson::ondemand::document& doc, simdjson::ondemand::object& out);
  // Whether only white space follows what was read of `doc`.
  static bool at_end(simdjson::ondemand::document& doc);

  // Records the first fault and returns false.
  bool fail(std::string why);
  // Names the member whose value held the fault recorded: "invalid type or
  // value for `key`", then ": " and the fault. Returns false.
  bool wrap(std::string_view key);
  const std::string& why() const { return why_; }

  // A string, its escapes resolved. `view` points into the document when it
  // held no escape, else into `storage`. With `exact` the string's exact
  // form is appended to it.
  bool text(Value& v, std::string_view& view, std::string& storage, std::string* exact = nullptr);
  bool text(Value& v, std::string& out, std::string* exact = nullptr);
  bool number(Value& v, Number& out, std::string* exact = nullptr);
  bool boolean(Value& v, bool& out, std::string* exact = nullptr);
  // True for a null, which is then consumed (and written as "null").
  bool null(Value& v, std::string* exact = nullptr);

  // The members of an object at nesting `depth` (1 for the root), each handed
  // to `member(key, value)` in document order; `repeats` says what a repeated
  // key does. With `exact` the braces, commas and keys are appended and
  // `member` appends each value.
  template <typename F>
  bool object(Value& v, std::size_t depth, std::string* exact, F&& member, Repeats repeats = Repeats::kRefuse);
  template <typename F>
  bool members(simdjson::ondemand::object& obj, std::size_t depth, std::string* exact, F&& member,
               Repeats repeats = Repeats::kRefuse);

  // The elements of an array at nesting `depth`, each handed to `element(value)`.
  template <typename F>
  bool array(Value& v, std::size_t depth, std::string* exact, F&& element);

  // Any value, read whole by the rules above (a member the caller does not
  // know); with `exact` its exact form is appended.
  bool any(Value& v, std::size_t depth, std::string* exact);

 private:
  // The raw token of the scalar `v`, white space trimmed, once the character
  // after it is a comma or the closer of the container it stands in (simdjson
  // passes over a scalar that is not read through its own getters without
  // looking at what follows it).
  bool scalar_token(Value& v, std::string_view& token);
  // `plain` tells a key that held no escape: its raw text is its exact form.
  bool key_of(simdjson::ondemand::field& field, std::string_view& key, std::vector<std::unique_ptr<std::string>>& storage,
              bool& plain);
  bool kind_is(Value& v, simdjson::ondemand::json_type want, const char* what);

  std::size_t max_depth_;
  std::string why_;
  std::vector<char> closers_;  // of the containers being read, innermost last
};

// A number token (no white space) by the JSON grammar, with the kind above;
// false for anything else or a double that is not finite.
bool parse_number(std::string_view token, Number& out);

// Resolves the escapes of a JSON string's content (the bytes between its
// quotes) into `out`; false for a control byte, a bad escape or a lone
// surrogate. `raw` is valid UTF-8 (simdjson checked the whole document).
bool unescape(std::string_view raw, std::string& out);

// The fault of a key met twice in one object.
std::string duplicate_field(std::string_view key);

// ---- templates ----

template <typename F>
bool Reader::members(simdjson::ondemand::object& obj, std::size_t depth, std::string* exact, F&& member,
                     Repeats repeats) {
  if (depth > max_depth_) return fail("nesting deeper than " + std::to_string(max_depth_));
  closers_.push_back('}');
  SeenKeys seen;
  std::vector<std::unique_ptr<std::string>> storage;  // keys that held escapes (rare), each in place
  if (exact != nullptr) exact->push_back('{');
  bool first = true;
  for (auto field_result : obj) {
    simdjson::ondemand::field field;
    if (std::move(field_result).get(field) != simdjson::SUCCESS) return fail("not one JSON document");
    std::string_view key;
    bool plain = false;
    if (!key_of(field, key, storage, plain)) return false;
    if (repeats == Repeats::kRefuse && !seen.insert(key)) return fail(duplicate_field(key));
    if (exact != nullptr) {
      if (!first) exact->push_back(',');
      if (plain) {
        exact->push_back('"');
        exact->append(key);
        exact->append("\":", 2);
      } else {
        append_json_string(*exact, key);  // escapes take their one exact form
        exact->push_back(':');
      }
    }
    first = false;
    Value value = field.value();
    if (!member(key, value)) return false;
  }
  if (exact != nullptr) exact->push_back('}');
  closers_.pop_back();
  return true;
}

template <typename F>
bool Reader::object(Value& v, std::size_t depth, std::string* exact, F&& member, Repeats repeats) {
  if (!kind_is(v, simdjson::ondemand::json_type::object, "an object")) return false;
  simdjson::ondemand::object obj;
  if (v.get_object().get(obj) != simdjson::SUCCESS) return fail("not one JSON document");
  return members(obj, depth, exact, std::forward<F>(member), repeats);
}

template <typename F>
bool Reader::array(Value& v, std::size_t depth, std::string* exact, F&& element) {
  if (!kind_is(v, simdjson::ondemand::json_type::array, "an array")) return false;
  if (depth > max_depth_) return fail("nesting deeper than " + std::to_string(max_depth_));
  simdjson::ondemand::array arr;
  if (v.get_array().get(arr) != simdjson::SUCCESS) return fail("not one JSON document");
  if (exact != nullptr) exact->push_back('[');
  closers_.push_back(']');
  bool first = true;
  for (auto element_result : arr) {
    Value value;
    if (std::move(element_result).get(value) != simdjson::SUCCESS) return fail("not one JSON document");
    if (exact != nullptr && !first) exact->push_back(',');
    first = false;
    if (!element(value)) return false;
  }
  if (exact != nullptr) exact->push_back(']');
  closers_.pop_back();
  return true;
}

}  // namespace velmora::strict_json
