// JSON helpers on top of nlohmann-json: compact and two-space pretty text that
// never throws on odd strings (invalid UTF-8 is replaced, not fatal).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

// Compact text, no spaces.
std::string dump_compact(const OJson& v);
std::string dump_compact(const Json& v);

// Two-space indented text without a trailing newline.
std::string dump_pretty(const OJson& v);
std::string dump_pretty(const Json& v);

// The value, or JSON null when there is none.
template <typename T>
OJson or_null(const std::optional<T>& v) {
  return v ? OJson(*v) : OJson(nullptr);
}

// The string under `key` of an object, without a copy; null when `obj` is no
// object, lacks the key or holds something other than a string there.
template <typename J>
const std::string* text_ptr_at(const J& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? &it->template get_ref<const std::string&>() : nullptr;
}

// The string under `key` of an object; empty where text_ptr_at finds none.
template <typename J>
std::string text_at(const J& obj, std::string_view key) {
  const std::string* text = text_ptr_at(obj, key);
  return text != nullptr ? *text : std::string();
}

// Parses text; nullopt-like discarded value on failure (no exceptions).
Json parse_json_or_discarded(std::string_view text);

// Parses text for a file or document read strictly: false when it is no
// JSON or any object repeats a key. The one exception is the root's
// `map_member` object (a map keyed by file, day or account), where a later
// member replaces an earlier one. When `repeated` is given it receives the
// first key found twice. The ordered form keeps every object's members in the
// order the text gives them (for documents whose bytes are rewritten and
// signed). The timeline cache, the diary and the team's snapshots read
// through it.
bool parse_json_no_repeats(std::string_view text, Json& out, std::string_view map_member,
                           std::string* repeated = nullptr);
bool parse_json_no_repeats(std::string_view text, OJson& out, std::string_view map_member,
                           std::string* repeated = nullptr);

// The same, keeping every object's keys in the order the text gives them:
// for values that are passed on as the caller wrote them.
OJson parse_ordered_or_discarded(std::string_view text);

}  // namespace velmora
