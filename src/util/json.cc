#include "util/json.h"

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

}  // namespace velmora
