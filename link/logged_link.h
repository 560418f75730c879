#pragma once

#include "line_transcript.h"
#include "serial_link.h"

#include <chrono>
#include <optional>

namespace vantrel {

// A program's link with its line log: every byte that `link` moves goes to
// the log with its time, rx for a byte the PC sent and tx for one it
// received, as the simulated controller's transcript has them, so that the
// log can be read alike and played back. Without a log it only passes the
// calls on.
class LoggedLink : public SerialLink {
public:
    LoggedLink(SerialLink &link, std::optional<TranscriptWriter> log);

    void open(int portNumber) override;
    void writeByte(std::uint8_t value) override;
    void sendNow() override;
    int waitingCount() override;
    int arrivedCount() override;
    std::uint8_t readByte() override;
    // Reads what waits first, so that the log has the bytes dropped too.
    int dropWaiting() override;

private:
    void log(TranscriptEntry::Kind kind, std::uint8_t byte, std::string note = {});

    SerialLink &m_link;
    std::optional<TranscriptWriter> m_log;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

// Every program's link: `link` with the line log VANTREL_LINE_LOG names
// (openLineLog). A log that cannot be written ends the program here, before
// it starts: the report on stderr, status 1.
LoggedLink withLineLog(SerialLink &link);

} // namespace vantrel
