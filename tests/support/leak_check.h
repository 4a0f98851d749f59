// The leak check at the end of a test process, and the one case that turns it
// off: a process that loaded the desktop module (GTK, WebKit) into itself.
// Scanning the threads' dynamic TLS then crashes LeakSanitizer's tracer with
// glibc 2.36 ("Tracer caught signal 11" after the tests passed), so such a
// shard skips the check; the app's own runs load the module in its own process
// and the leak-checked shards never load it.
#pragma once

namespace velmora::test {

void skip_leak_check_at_exit();
bool leak_check_skipped();

}  // namespace velmora::test
