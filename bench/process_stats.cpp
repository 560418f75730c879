/*
 * Reads what a process has cost from the kernel: CPU time from CPU clocks, memory and wake-ups
 * from /proc/<pid>/status. The status figures go through statusField(), which reads the file anew
 * at each call, so the two halves of a ResidentMemory come from slightly different moments. A file
 * that cannot be opened or a field that is absent throws.
 */
#include "process_stats.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <time.h>
#include <unistd.h>

namespace vantrel::bench {
namespace {

std::string procFile(pid_t pid, const char *name)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    if (!file)
        throw std::runtime_error("cannot read " + path);
    return text.str();
}

// A number field of /proc/<pid>/status.
long statusField(pid_t pid, const std::string &name)
{
    std::istringstream lines(procFile(pid, "status"));
    for (std::string line; std::getline(lines, line);) {
        // `name` has to include the colon: std::stol skips the blanks after it and stops at the
        // unit, so "VmHWM:   51200 kB" gives 51200.
        if (line.starts_with(name))
            return std::stol(line.substr(name.size()));
    }
    throw std::runtime_error("no " + name + " in /proc/" + std::to_string(pid) + "/status");
}

} // namespace

// By the process's CPU clock: /proc's counts come in ticks of 10 ms, too
// coarse for a program that waits.
std::chrono::duration<double> processCpuTime(pid_t pid)
{
    clockid_t clock{};
    timespec used{};
    // The first call returns an error number and the second -1, so both are held against 0.
    if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &used) != 0)
        throw std::runtime_error("cannot read the CPU time of process " + std::to_string(pid));
    return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

std::chrono::duration<double> threadCpuTime()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

long peakMemoryKiB(pid_t pid)
{
    return statusField(pid, "VmHWM:");
}

ResidentMemory residentMemory(pid_t pid)
{
    return {statusField(pid, "RssAnon:"), statusField(pid, "RssFile:")};
}

long wakeUps(pid_t pid)
{
    return statusField(pid, "voluntary_ctxt_switches:");
}

} // namespace vantrel::bench
