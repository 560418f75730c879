/*
 * Passes each call to the wrapped link and, when there is a log, records the bytes moved, the port
 * opened and the bytes dropped unread. The wrapped link acts first, so a call that throws leaves
 * no entry.
 */
#include "logged_link.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace vantrel {

LoggedLink::LoggedLink(SerialLink &link, std::optional<TranscriptWriter> log) : m_link(link), m_log(std::move(log))
{
}

void LoggedLink::open(int portNumber)
{
    m_link.open(portNumber);
    log(TranscriptEntry::Kind::Note, 0, "port " + std::to_string(portNumber) + " opened");
}

void LoggedLink::writeByte(std::uint8_t value)
{
    m_link.writeByte(value);
    log(TranscriptEntry::Kind::Rx, value);
}

void LoggedLink::sendNow()
{
    m_link.sendNow();
}

int LoggedLink::waitingCount()
{
    return m_link.waitingCount();
}

int LoggedLink::arrivedCount()
{
    return m_link.arrivedCount();
}

std::uint8_t LoggedLink::readByte()
{
    const std::uint8_t byte = m_link.readByte();
    log(TranscriptEntry::Kind::Tx, byte);
    return byte;
}

int LoggedLink::dropWaiting()
{
    // Without a log nobody needs the bytes' values, so one call drops them all.
    if (!m_log)
        return m_link.dropWaiting();
    int read = 0;
    // This class's own readByte() is called, so each dropped byte gets its Tx entry. With 3 bytes
    // read here and 2 more dropped below, the result is 5.
    for (; m_link.waitingCount() > 0; ++read)
        readByte();
    // Bytes the system holds and the event loop has not taken in yet cannot
    // be read here: the log tells how many went unseen.
    const int unread = m_link.dropWaiting();
    if (unread > 0)
        log(TranscriptEntry::Kind::Note, 0, "dropped unread: " + std::to_string(unread) + " bytes the system held");
    return read + unread;
}

void LoggedLink::log(TranscriptEntry::Kind kind, std::uint8_t byte, std::string note)
{
    if (!m_log)
        return;
    // Times count from this object's construction, on a clock that never goes back.
    const auto time =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - m_start);
    m_log->write({time, kind, byte, std::move(note)});
}

LoggedLink withLineLog(SerialLink &link)
{
    try {
        return LoggedLink(link, openLineLog());
    } catch (const std::system_error &error) {
        // Only a system_error ends the program here; another exception goes on to the caller.
        std::fprintf(stderr, "%s\n", error.what());
        std::exit(1);
    }
}

} // namespace vantrel
