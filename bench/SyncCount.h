#pragma once

// The syncs to disk (fsync and fdatasync) of the process, counted on the thread that makes each:
// SQLite's, the store's and its journals'. Included by one source file of a benchmark program,
// whose definitions stand in for the C library's in the program and in every library it loads.
// It builds against older trees too, for a side-by-side figure.

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace SyncCount {

inline thread_local int onThisThread = 0;
inline std::atomic<int> inAll { 0 };

inline void count()
{
    ++onThisThread;
    ++inAll;
}

} // namespace SyncCount

extern "C" __attribute__((visibility("default"))) int fdatasync(int fd)
{
    SyncCount::count();
    return int(::syscall(SYS_fdatasync, fd));
}

extern "C" __attribute__((visibility("default"))) int fsync(int fd)
{
    SyncCount::count();
    return int(::syscall(SYS_fsync, fd));
}
