#pragma once

#include <chrono>

#include <sys/types.h>

namespace vantrel::bench {

// CPU time (user and system, all threads) that process `pid` has used, from
// /proc/<pid>/stat; throws std::runtime_error when it cannot be read.
std::chrono::duration<double> processCpuTime(pid_t pid);
// CPU time of the calling thread.
std::chrono::duration<double> threadCpuTime();
// The process's peak resident memory, VmHWM of /proc/<pid>/status, in KiB.
long peakMemoryKiB(pid_t pid);

} // namespace vantrel::bench
