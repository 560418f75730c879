#pragma once

#include <cerrno>
#include <string>
#include <system_error>

namespace vantrel::sim {

// Throws std::system_error with the errno of the system call that has just
// failed, `what` naming the call.
[[noreturn]] inline void throwErrno(const std::string &what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace vantrel::sim
