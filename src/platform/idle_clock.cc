/*
 * Takes the idle time from the first source that answers, and keeps nothing between calls.
 */
#include "platform/idle_clock.h"

#include <fcntl.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "util/fs.h"
#include "util/unique_fd.h"

namespace velmora {
namespace {

class SystemIdleClock : public IdleClock {
 public:
  uint64_t idle_seconds() override {
    if (const char* fake = std::getenv("VELMORA_FAKE_IDLE_FILE"); fake && *fake) {
      // A named file settles the answer even when it cannot be read: the result is then 0, and no
      // real desktop is asked.
      return read_idle_file(fake).value_or(0);
    }
    if (auto secs = x11_idle_seconds()) return *secs;
    if (auto secs = dbus_idle_seconds()) return *secs;
    return 0;
  }
};

}  // namespace

std::optional<uint64_t> read_idle_file(const char* path) {
  const UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  const std::optional<std::string> text = read_fd(fd.get(), 4096);
  if (!text) return std::nullopt;
  const std::string& s = *text;
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  // Nineteen digits always fit: 9999999999999999999 is below 2^64, about 1.8e19, so the loop needs
  // no overflow check. A sign or an inner space is refused there, while " 42\n" gives 42.
  if (b == e || e - b > 19) return std::nullopt;
  uint64_t v = 0;
  for (std::size_t i = b; i < e; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(s[i] - '0');
  }
  return v;
}

std::unique_ptr<IdleClock> make_system_idle_clock() { return std::make_unique<SystemIdleClock>(); }

}  // namespace velmora
