#include "support/leak_check.h"

#include <atomic>

namespace velmora::test {
namespace {
std::atomic<bool> g_skip{false};
}  // namespace

void skip_leak_check_at_exit() { g_skip = true; }
bool leak_check_skipped() { return g_skip; }

}  // namespace velmora::test

// LeakSanitizer asks this at exit, before it scans the threads.
extern "C" int __lsan_is_turned_off() { return velmora::test::leak_check_skipped() ? 1 : 0; }
