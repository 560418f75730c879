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

} // namespace

std::chrono::duration<double> processCpuTime(pid_t pid)
{
    const std::string stat = procFile(pid, "stat");
    // The command name in parentheses may hold blanks; the fields after it
    // start with the third, the state. utime and stime are the 14th and 15th.
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string field;
    for (int number = 3; number < 14; ++number)
        fields >> field;
    long long userTicks = 0, systemTicks = 0;
    if (!(fields >> userTicks >> systemTicks))
        throw std::runtime_error("unexpected /proc/" + std::to_string(pid) + "/stat");
    return std::chrono::duration<double>(static_cast<double>(userTicks + systemTicks) / ::sysconf(_SC_CLK_TCK));
}

std::chrono::duration<double> threadCpuTime()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

long peakMemoryKiB(pid_t pid)
{
    std::istringstream lines(procFile(pid, "status"));
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6));
    }
    throw std::runtime_error("no VmHWM in /proc/" + std::to_string(pid) + "/status");
}

} // namespace vantrel::bench
