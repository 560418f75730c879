/*
 * Opens a pseudo-terminal pair, publishes its terminal end under a symbolic link and takes both
 * down again. linkAt() records the path only once the link exists, which is what lets the
 * destructor skip a link never made. readExactly() works on any descriptor.
 */
#include "pseudo_terminal.h"

#include "line_settings.h"
#include "throw_errno.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace vantrel::sim {

PseudoTerminal::PseudoTerminal()
{
    char name[256] = {};
    termios initial = initialLineSettings();
    if (openpty(&m_master, &m_terminal, name, &initial, nullptr) != 0)
        throwErrno("openpty");
    m_terminalPath = name;
    // The terminal end stays open here too: on Linux, reads from the master fail with EIO once
    // nobody holds it open, so a PC closing its port would end the line.
    fcntl(m_master, F_SETFD, FD_CLOEXEC);
    fcntl(m_terminal, F_SETFD, FD_CLOEXEC);
}

PseudoTerminal::~PseudoTerminal()
{
    hangUp();
    if (!m_linkPath.empty()) {
        // The error_code overloads keep the destructor from throwing; an unreadable link gives an
        // empty path, which doesn't match.
        std::error_code ignored;
        // Only our own link: a newer run may have replaced it already.
        if (std::filesystem::read_symlink(m_linkPath, ignored) == m_terminalPath)
            std::filesystem::remove(m_linkPath, ignored);
    }
}

void PseudoTerminal::linkAt(const std::string &path)
{
    namespace fs = std::filesystem;
    const fs::path link(path);
    if (link.has_parent_path())
        fs::create_directories(link.parent_path());
    // Only a link is stale: a file or folder there is someone's data.
    if (fs::exists(fs::symlink_status(link)) && !fs::is_symlink(fs::symlink_status(link)))
        throw fs::filesystem_error("not a link, left as it is", link, std::make_error_code(std::errc::file_exists));
    // A failed removal can be ignored, since create_symlink() throws if the path is still taken.
    std::error_code ignored;
    fs::remove(link, ignored);
    fs::create_symlink(m_terminalPath, link);
    m_linkPath = path;
}

void PseudoTerminal::hangUp()
{
    if (m_terminal >= 0)
        ::close(m_terminal);
    if (m_master >= 0)
        ::close(m_master);
    // Makes a second call harmless, as when the destructor follows an explicit hangUp().
    m_terminal = m_master = -1;
}

std::vector<std::uint8_t> readExactly(int fd, std::size_t count)
{
    std::vector<std::uint8_t> bytes;
    while (bytes.size() < count) {
        pollfd entry{fd, POLLIN, 0};
        // The wait starts afresh for each read. A timeout, end of file or error returns the bytes
        // so far, so callers must check the size.
        if (::poll(&entry, 1, static_cast<int>(kByteWait.count())) <= 0)
            break;
        std::uint8_t buffer[512];
        const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, count - bytes.size()));
        if (got <= 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return bytes;
}

} // namespace vantrel::sim
