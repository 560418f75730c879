#pragma once

#include <cstddef>
#include <vector>

#include <sys/types.h>

namespace vantrel::bench {

// A PC with a build running: one busy-spinning process for each core this
// process may run on (as nproc counts them), at normal priority, for as long
// as the object lives. They die with this process too.
class BusyCores {
public:
    // Throws std::system_error when a process cannot be started.
    BusyCores();
    ~BusyCores();  // kills them and waits for them
    BusyCores(const BusyCores &) = delete;
    BusyCores &operator=(const BusyCores &) = delete;

    std::size_t count() const { return m_spinners.size(); }

private:
    void stop();

    std::vector<pid_t> m_spinners;
};

} // namespace vantrel::bench
