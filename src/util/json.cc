/*
 * Wraps nlohmann JSON so that neither invalid UTF-8 when dumping nor malformed text when parsing
 * throws. The strict parse follows the parser's events to spot a key repeated within one object,
 * which the finished value can no longer show. The object under one chosen top-level member is
 * exempt from that check.
 */
#include "util/json.h"

#include <string>
#include <unordered_set>
#include <vector>

namespace velmora {

// Invalid UTF-8 in a string comes out as U+FFFD; the library's default handler would throw.
std::string dump_compact(const OJson& v) {
  return v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}
std::string dump_compact(const Json& v) {
  return v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}
std::string dump_pretty(const OJson& v) {
  return v.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}
std::string dump_pretty(const Json& v) {
  return v.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}

Json parse_json_or_discarded(std::string_view text) {
  return Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

OJson parse_ordered_or_discarded(std::string_view text) {
  return OJson::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

namespace {

// Keys seen in one open object. Objects hold a handful of keys, so a linear
// search over views is cheaper than a set of copies; past kLinear keys the
// views are also kept in a hash set.
class SeenKeys {
 public:
  // False when `k` was seen before in this object.
  bool insert(std::string_view k) {
    if (keys_.size() < kLinear) {
      for (const std::string& seen : keys_) {
        if (seen == k) return false;
      }
      keys_.emplace_back(k);
      return true;
    }
    // Runs once, at the 25th key: the first 24 are copied into the set, which answers alone from
    // then on.
    if (big_.empty()) big_.insert(keys_.begin(), keys_.end());
    return big_.emplace(k).second;
  }

 private:
  static constexpr std::size_t kLinear = 24;
  std::vector<std::string> keys_;
  std::unordered_set<std::string> big_;
};

// `seen` and `is_map` are stacks with one entry per open object, pushed at its start and popped at
// its end, so a key is compared only with those of its own object.
template <typename J>
bool parse_no_repeats(std::string_view text, J& out, std::string_view map_member, std::string* repeated_key) {
  std::vector<SeenKeys> seen;
  std::vector<bool> is_map;
  bool next_is_map = false;
  bool repeated = false;
  typename J::parser_callback_t check = [&](int depth, typename J::parse_event_t ev, J& parsed) {
    using E = typename J::parse_event_t;
    switch (ev) {
      case E::object_start:
        seen.emplace_back();
        is_map.push_back(next_is_map);
        next_is_map = false;
        break;
      case E::key: {
        const std::string& k = parsed.template get_ref<const std::string&>();
        if (!is_map.back() && !seen.back().insert(k) && !repeated) {
          repeated = true;
          if (repeated_key != nullptr) *repeated_key = k;
        }
        // Depth 1 is a key of the outermost object. The flag lasts until the next event: an object
        // takes it, an array or scalar clears it. Objects nested inside the map are checked as
        // usual.
        next_is_map = depth == 1 && k == map_member;
        break;
      }
      case E::object_end:
        seen.pop_back();
        is_map.pop_back();
        break;
      default:
        next_is_map = false;
        break;
    }
    return true;
  };
  out = J::parse(text.begin(), text.end(), check, /*allow_exceptions=*/false);
  // `out` holds the parsed value even when a repeated key makes this false.
  return !out.is_discarded() && !repeated;
}

}  // namespace

bool parse_json_no_repeats(std::string_view text, Json& out, std::string_view map_member, std::string* repeated) {
  return parse_no_repeats(text, out, map_member, repeated);
}

bool parse_json_no_repeats(std::string_view text, OJson& out, std::string_view map_member, std::string* repeated) {
  return parse_no_repeats(text, out, map_member, repeated);
}

}  // namespace velmora
