#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::sim {

// A raw pseudo-terminal pair, the terminal end set as initialLineSettings(). The controller side keeps the master; a program
// opens the terminal end like a serial port, usually through a link at the
// path its build maps a port number to.
class PseudoTerminal {
public:
    PseudoTerminal();  // throws std::system_error
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    int masterFd() const { return m_master; }
    const std::string &terminalPath() const { return m_terminalPath; }

    // Makes `path` a symbolic link to the terminal end, replacing a stale
    // link from an earlier run and creating missing folders. The link is
    // removed again when the pair is destroyed. Throws
    // std::filesystem::filesystem_error when something other than a link is
    // at `path`.
    void linkAt(const std::string &path);

    // Closes the controller's side: the program sees the line hang up, as
    // when a USB adapter is unplugged.
    void hangUp();

private:
    int m_master = -1;
    int m_terminal = -1;  // held open so the master never reads as hung up between programs
    std::string m_terminalPath;
    std::string m_linkPath;
};

// Far longer than any byte takes on the line, so that readExactly gives up
// only on bytes that never come.
inline constexpr std::chrono::milliseconds kByteWait{2000};

// Reads `count` bytes from a terminal (either end of a pair, or a port opened
// raw), waiting up to kByteWait for each; fewer when they stop coming.
std::vector<std::uint8_t> readExactly(int fd, std::size_t count);

} // namespace vantrel::sim
