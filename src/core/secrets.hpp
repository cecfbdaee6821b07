// Keeping secrets short-lived: what the cryptographic library the build uses
// offers for memory that held one, and for the state a thread leaves behind.
#pragma once

#include <cstddef>

namespace morvane {

// Overwrites the bytes in a way the compiler may not leave out.
void wipe_secret(void* data, std::size_t size);

// Frees what the cryptographic library keeps for the calling thread; called
// by a thread that is about to end, since the library would otherwise free it
// only when the thread is gone, perhaps after the process has begun to exit.
void release_thread_crypto_state();

}  // namespace morvane
