/*
 * Turns a Base64 payload and a proposed name into a file on disk. save_attachment decodes and
 * checks the size before it touches the file system, picks the folder, then puts a local-time
 * prefix before the cleaned name. One clock reading serves both the day folder and the prefix, so
 * the two agree even around midnight.
 */
#include "chat/attachments.h"

#include <filesystem>

#include "util/base64.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/utf8.h"

namespace velmora {
namespace {

// Control characters (C0, DEL and C1) and those Windows reserves in file names. Separators are not
// listed because the caller has already cut them off.
bool replaced_char(char32_t cp) {
  if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return true;
  switch (cp) {
    case '<': case '>': case ':': case '"': case '|': case '?': case '*':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string clean_attachment_name(std::string_view name) {
  const std::string whole = utf8_lossy(name);
  std::string_view base = whole;
  const auto sep = base.find_last_of("/\\");
  if (sep != std::string_view::npos) base.remove_prefix(sep + 1);
  std::string cleaned;
  for (std::size_t i = 0; i < base.size();) {
    const std::size_t start = i;
    // utf8_next moves i past one character, so the bytes from start to i are that character and
    // are copied whole.
    const char32_t cp = utf8_next(base, i);
    if (replaced_char(cp)) {
      cleaned += '_';
    } else {
      cleaned.append(base.substr(start, i - start));
    }
  }
  // Spaces go before dots: "../a:b.txt " is "a_b.txt " by now and ends as "a_b.txt".
  std::string_view t = trim_unicode(cleaned);
  while (!t.empty() && t.front() == '.') t.remove_prefix(1);
  while (!t.empty() && t.back() == '.') t.remove_suffix(1);
  t = utf8_prefix(t, 120);
  return t.empty() ? std::string("첨부") : std::string(t);
}

Result<std::string> save_attachment(ChatDeps deps, const std::string& name, const std::string& data,
                                    const std::optional<std::string>& session) {
  const std::optional<std::string> bytes = base64_decode(data);
  if (!bytes) return Result<std::string>::Err("첨부 내용을 읽지 못했어요");
  if (bytes->size() > kMaxAttachmentBytes) return Result<std::string>::Err("첨부 파일은 50MB까지예요");
  const std::string base = deps.core.data_dir + "/attachments";
  const int64_t now = now_ms();
  std::string dir;
  if (session && find_chat_by_session(deps.chats, *session)) {
    dir = chat_attachment_dir(base, *session);
  } else {
    dir = base + "/" + local_time_text(now, "%Y%m%d");
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Result<std::string>::Err(ec.message());
  char frac[8];
  // In C++ the remainder takes the sign of `now`; adding 1000 and reducing again keeps it in 0 to
  // 999, so -1 gives 999.
  std::snprintf(frac, sizeof frac, "%03d", static_cast<int>(((now % 1000) + 1000) % 1000));
  const std::string path = dir + "/" + local_time_text(now, "%H%M%S") + frac + "-" + clean_attachment_name(name);
  VELMORA_RETURN_IF_ERROR(write_file_atomic(path, *bytes, 0644, path + ".velmora-tmp"));
  return Result<std::string>::Ok(utf8_lossy(path));
}

}  // namespace velmora
