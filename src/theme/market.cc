// The theme market of the maker's service: its list, and installing one of
// its themes through the same checks and file as a theme saved by hand.
#include <cctype>

#include "core/shared_settings.h"
#include "service/service.h"
#include "theme/themes.h"
#include "util/json_depth.h"

namespace velmora {

Result<OJson> market_list(const std::string& sort) {
  const std::string word = sort == "new" ? "new" : "top";
  const HttpsReply reply = service_call("GET", "/api/themes?sort=" + word);
  if (service_failed(reply)) return Result<OJson>::Err(api_error_text(reply));
  VELMORA_ASSIGN_OR_RETURN(const Json body, read_service_json(reply));
  if (body.is_object()) {
    const auto it = body.find("themes");
    if (it != body.end()) return Result<OJson>::Ok(OJson::parse(it->dump()));
  }
  return Result<OJson>::Ok(OJson::array());
}

Result<std::string> market_install(Core& core, AppHandle& app, const std::string& id) {
  const std::string token = setting(core, &Settings::account_token);
  std::string theme_id = filter_theme_id(id);
  if (theme_id.size() < 2) return Result<std::string>::Err("테마 id 가 이상해요");
  for (char& c : theme_id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::vector<std::pair<std::string, std::string>> headers;
  if (!token.empty()) headers.emplace_back("authorization", "Bearer " + token);
  const HttpsReply reply = service_call("GET", "/api/themes/" + theme_id + "/download", "", std::move(headers));
  if (service_failed(reply)) return Result<std::string>::Err(api_error_text(reply));
  // Ordered, so the stored theme keeps the key order the service wrote.
  if (!json_nesting_within(reply.body)) return Result<std::string>::Err("서버 답을 읽지 못했어요: nesting too deep");
  OJson body;
  try {
    body = OJson::parse(reply.body);
  } catch (const OJson::exception& e) {
    return Result<std::string>::Err(std::string("서버 답을 읽지 못했어요: ") + e.what());
  }
  const OJson::json_pointer at("/theme/data");
  bool present = false;
  try {
    present = body.is_object() && body.contains(at);
  } catch (const OJson::exception&) {
    present = false;  // "theme" is there but is no object
  }
  if (!present) return Result<std::string>::Err("테마 내용이 없어요");
  VELMORA_ASSIGN_OR_RETURN(std::string saved, save_theme_file(core.data_dir, dump_pretty(body.at(at))));
  app.emit_event("rozid://themes", nullptr);
  return Result<std::string>::Ok(std::move(saved));
}

}  // namespace velmora
