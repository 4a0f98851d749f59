// The UI's own files as the bridge serves them: from the set embedded in the
// executable, or, as a development override, from a folder (VELMORA_UI_DIR)
// opened beneath itself without following any link. Pages carry the content
// security policy with the bridge's own event origin. Called on the bridge's
// workers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

struct StaticRequest {
  std::string_view target;           // the request target, query included
  std::string_view accept_encoding;  // the client's Accept-Encoding ("" when absent)
  uint16_t port = 0;                 // the bridge's port, for its ws:// origin
};

struct StaticReply {
  int status = 404;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The file for one request: the embedded set when `ui_dir` is empty, else the
// folder. Every path that names no file answers with the page.
StaticReply serve_ui_file(const std::string& ui_dir, const StaticRequest& req);

// The bytes of `rel` (a relative path of plain segments) beneath the folder
// `root`, opened one segment at a time without following links; none when a
// segment is missing, a link, or not what it should be (folder, regular file).
std::optional<std::string> read_beneath(const std::string& root, std::string_view rel);

}  // namespace velmora
