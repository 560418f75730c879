/*
 * Loads the machine with forked children that spin until killed, their ids kept in m_spinners. The
 * constructor's failure path and the destructor share stop(), which ends them.
 */
#include "busy_cores.h"

#include <cerrno>
#include <system_error>

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vantrel::bench {

BusyCores::BusyCores()
{
    cpu_set_t cores;
    CPU_ZERO(&cores);
    const int count = ::sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
    for (int core = 0; core < count; ++core) {
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid < 0) {
            // stop() makes system calls that can change errno, so it is saved first. The
            // destructor does not run when the constructor throws.
            const int error = errno;
            stop();
            throw std::system_error(error, std::generic_category(), "cannot start a busy process");
        }
        if (pid == 0) {
            // The child of a threaded process may only make system calls:
            // it spins, and a bench that dies leaves no spinner behind.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // A parent that died before prctl() sends no signal; the changed parent id reveals it.
            if (::getppid() != parent)
                ::_exit(0);
            volatile unsigned spins = 0;
            for (;;)
                spins = spins + 1;
        }
        m_spinners.push_back(pid);
    }
}

BusyCores::~BusyCores()
{
    stop();
}

void BusyCores::stop()
{
    for (const pid_t pid : m_spinners)
        ::kill(pid, SIGKILL);
    // Reaping comes after every kill, so no child spins on while another is waited for.
    for (const pid_t pid : m_spinners)
        ::waitpid(pid, nullptr, 0);
    m_spinners.clear();
}

} // namespace vantrel::bench
