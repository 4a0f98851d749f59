// How long the user has not touched keyboard or mouse. The away watcher asks
// once every five seconds; the system clock tries the X screen-saver
// extension, then the desktop's idle monitor over D-Bus, else reports 0.
// Tests set VELMORA_FAKE_IDLE_FILE or use FakeIdleClock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace velmora {

class IdleClock {
 public:
  virtual ~IdleClock() = default;
  // Seconds since the last keyboard or mouse input; 0 when unknown. Slow
  // (talks to the display server or the bus): call with no lock held.
  virtual uint64_t idle_seconds() = 0;
};

// The test seam file when VELMORA_FAKE_IDLE_FILE is set (read at every call),
// else X11, else D-Bus, else 0.
std::unique_ptr<IdleClock> make_system_idle_clock();

// Idle seconds from the file at `path` (decimal digits, white space around
// allowed); none when it is missing or holds anything else.
std::optional<uint64_t> read_idle_file(const char* path);

// Idle seconds through XScreenSaverQueryInfo on $DISPLAY; none without a
// display or the extension.
std::optional<uint64_t> x11_idle_seconds();

// Idle seconds from GNOME's idle monitor or the freedesktop ScreenSaver on
// the session bus; none without a bus that answers. Never starts a bus.
std::optional<uint64_t> dbus_idle_seconds();

// An idle clock for tests: reports what the test set. Thread-safe.
class FakeIdleClock : public IdleClock {
 public:
  uint64_t idle_seconds() override { return secs_.load(); }
  void set(uint64_t secs) { secs_.store(secs); }

 private:
  std::atomic<uint64_t> secs_{0};
};

}  // namespace velmora
