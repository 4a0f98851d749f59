// Saving content the UI holds only in memory (`attach_save`) as a file the
// agent can read: in the running chat's attachment folder when the session
// has one, else in a folder per local day.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "chat/chat_deps.h"
#include "util/result.h"

namespace velmora {

inline constexpr std::size_t kMaxAttachmentBytes = 50ull * 1024 * 1024;

// The file-name part of the proposed name, cleaned: after the last separator,
// control and reserved characters as "_", outer space then outer dots
// removed, 120 characters at most, "첨부" when nothing is left. Pure.
std::string clean_attachment_name(std::string_view name);

// Decodes `data` (standard Base64, padding required), and writes it under the
// data folder's "attachments"; the saved file's path.
Result<std::string> save_attachment(ChatDeps deps, const std::string& name, const std::string& data,
                                    const std::optional<std::string>& session);

}  // namespace velmora
