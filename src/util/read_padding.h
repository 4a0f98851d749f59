// Room after a text for readers that look past its end (simdjson reads up to
// 64 bytes beyond a document): a buffer made with this room is read where it
// stands instead of being copied into a padded one first.
#pragma once

#include <cstddef>
#include <string>

namespace velmora {

inline constexpr std::size_t kReadPadding = 64;

// Leaves kReadPadding zero bytes after the text inside its own buffer (one
// reallocation when the buffer has no room yet).
inline void leave_read_padding(std::string& text) {
  const std::size_t size = text.size();
  text.append(kReadPadding, '\0');
  text.resize(size);
}

// How many bytes the string's buffer holds after its text: readable, and
// zeros when the buffer was made by leave_read_padding.
inline std::size_t room_after(const std::string& text) { return text.capacity() - text.size(); }

}  // namespace velmora
