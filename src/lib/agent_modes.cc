/*
 * Picks a short-lived mode from the second argument and returns its exit code; an empty result
 * means that no mode matched. Hook and status-line modes are handed to their own modules, while
 * the console modes are answered here.
 */
#include "lib/agent_modes.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "cost/statusline.h"
#include "hooks/hook_client.h"

namespace velmora {
namespace {

// An unsigned 32-bit decimal: an optional "+", then digits only.
bool parse_u32(const std::string& text) {
  std::size_t i = (!text.empty() && text[0] == '+') ? 1 : 0;
  // Refuses an empty text and a lone "+".
  if (i >= text.size()) return false;
  uint64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + static_cast<uint64_t>(text[i] - '0');
    // Checked after each digit, so `v` cannot overflow 64 bits however long the text: 4294967295
    // passes, 4294967296 does not.
    if (v > 0xFFFFFFFFull) return false;
  }
  return true;
}

int type_console_mode(const std::vector<std::string>& args) {
  if (args.size() < 3 || !parse_u32(args[2])) return 2;
  bool has_key = false;
  // Stops one short of the end: a final "--key" with nothing after it does not count.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--key") has_key = true;
  }
  if (!has_key) {
    // Read (and drop) at most 64 KiB of the text, as a typing caller expects.
    char buf[65536];
    std::size_t got = 0;
    // One read may return only part of the text, so this repeats until end of input, an error or a
    // full buffer.
    while (got < sizeof buf) {
      const ssize_t n = ::read(STDIN_FILENO, buf + got, sizeof buf - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
  }
  std::fprintf(stderr, "%s\n", kConsoleUnsupported);
  return 1;
}

std::string arg(const std::vector<std::string>& args, std::size_t i) {
  return i < args.size() ? args[i] : std::string();
}

}  // namespace

std::optional<int> run_agent_mode(const std::vector<std::string>& args) {
  if (args.size() < 2) return std::nullopt;
  const std::string& flag = args[1];
  if (flag == "--hook") return run_hook_mode(args.size() > 2 ? args[2] : "claude");
  if (flag == "--hook-sig") {
    std::string url;
    // The first "--hook-url" followed by another argument wins; without one `url` stays empty.
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == "--hook-url") {
        url = args[i + 1];
        break;
      }
    }
    return run_hook_sig_mode(arg(args, 2), url);
  }
  if (flag == "--statusline") return run_statusline_mode();
  if (flag == "--type-console") return type_console_mode(args);
  if (flag == "--console-info") return 0;  // nothing can be learned of another console here
  return std::nullopt;
}

}  // namespace velmora
