#include "util/stream_text.h"

#include "util/utf8.h"

namespace velmora {

std::string read_stream_text(std::FILE* in) {
  std::string text;
  if (in == nullptr) return text;
  char buf[65536];
  for (;;) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, in);
    text.append(buf, n);
    if (n < sizeof buf) break;  // end of input or a read error: both end the text
  }
  if (!is_valid_utf8(text)) text.clear();
  return text;
}

bool write_stream(std::FILE* out, std::string_view bytes) {
  if (out == nullptr) return false;
  const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return std::fflush(out) == 0 && written;
}

}  // namespace velmora
