// libsodium's start-up, once per process, before its first use here.
#pragma once

namespace velmora::crypto {

// Initialises libsodium on the first call (thread-safe); later calls cost a
// load.
void sodium_ready();

}  // namespace velmora::crypto
