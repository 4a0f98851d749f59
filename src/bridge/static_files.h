// The UI's own files as the bridge serves them: a request path mapped into
// the UI folder (never outside it), its content type, and the stand-in page
// shown at "/" until the web UI is built. Called on the bridge's workers.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// The stand-in page's sentence.
inline constexpr char kUiNotBuiltText[] = "벨모라 화면을 준비 중이에요";

struct StaticReply {
  int status = 404;
  std::string content_type;
  std::string body;
};

// The file for the (still escaped) request path under `ui_dir`: 200 with its
// bytes, 404 when missing or outside the folder, 500 when unreadable; "/" is
// index.html or, without one, the stand-in page. Reads the file whole.
StaticReply load_static_file(const std::string& ui_dir, std::string_view path);

// The Content-Type of a file name by its extension.
std::string content_type_for(std::string_view name);

}  // namespace velmora
