#include "util/json.h"

#include <set>
#include <vector>

namespace velmora {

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

bool parse_json_no_repeats(std::string_view text, Json& out, std::string_view map_member) {
  std::vector<std::set<std::string>> seen;
  std::vector<bool> is_map;
  bool next_is_map = false;
  bool repeated = false;
  Json::parser_callback_t check = [&](int depth, Json::parse_event_t ev, Json& parsed) {
    using E = Json::parse_event_t;
    switch (ev) {
      case E::object_start:
        seen.emplace_back();
        is_map.push_back(next_is_map);
        next_is_map = false;
        break;
      case E::key: {
        const std::string& k = parsed.get_ref<const std::string&>();
        if (!is_map.back() && !seen.back().insert(k).second) repeated = true;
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
  out = Json::parse(text.begin(), text.end(), check, /*allow_exceptions=*/false);
  return !out.is_discarded() && !repeated;
}

}  // namespace velmora
