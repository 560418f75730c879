#pragma once

#include <chrono>

#include <sys/types.h>

namespace vantrel::bench {

// CPU time (user and system, all threads) that process `pid` has used;
// throws std::runtime_error when it cannot be read.
std::chrono::duration<double> processCpuTime(pid_t pid);
// CPU time of the calling thread.
std::chrono::duration<double> threadCpuTime();
// How often the process's main thread has gone to sleep and been woken:
// voluntary_ctxt_switches of /proc/<pid>/status.
long wakeUps(pid_t pid);
// The process's peak resident memory, VmHWM of /proc/<pid>/status, in KiB.
long peakMemoryKiB(pid_t pid);
// What is resident now, in KiB: RssAnon (heap and stacks) and RssFile
// (mapped files: code, data of the libraries, fonts).
struct ResidentMemory {
    long anonymousKiB;
    long fileKiB;
};
ResidentMemory residentMemory(pid_t pid);

} // namespace vantrel::bench
