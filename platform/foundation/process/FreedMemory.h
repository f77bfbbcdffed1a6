#pragma once

#include "platform/foundation/Namespace.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace Tickerly::Foundation {

// Gives the system back the pages of freed memory, after a burst of work whose memory is gone, so
// that a process that lives all day does not keep the high-water mark of its busiest moment.
//
// Nothing under the address sanitizer: its allocator stands in for the C library's, whose heap
// then holds nothing and was never set up, which a first trim on two threads at once would race
// to do (and read a heap half made).
inline void releaseFreedMemory()
{
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    malloc_trim(0);
#endif
}

} // namespace Tickerly::Foundation
