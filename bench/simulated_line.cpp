/*
 * Serves a simulated controller on a port and reads back the transcript it keeps. lineTime()
 * converts the bench's own steady-clock moments to the transcript's scale, so they can bound the
 * entries that bytesSent() counts.
 */
#include "simulated_line.h"

#include "port_device.h"

namespace vantrel::bench {
namespace {

// Port 1's line.transcript, another port's line-N.transcript.
std::string transcriptPath(int port)
{
    return BENCH_OUTPUT_DIR + std::string(port == 1 ? "/line" : "/line-" + std::to_string(port)) + ".transcript";
}

} // namespace

// The path must be initialised before the controller, whose options use it; the members' order in
// the class ensures that.
SimulatedLine::SimulatedLine(sim::ControllerOptions options, int port)
    : m_transcriptPath(transcriptPath(port)), m_controller(withTranscript(std::move(options), m_transcriptPath))
{
    m_controller.start(serialDeviceFor(port));
    m_startedAt = Clock::now();
}

sim::ControllerOptions SimulatedLine::withTranscript(sim::ControllerOptions options, const std::string &path)
{
    options.transcriptPath = path;
    return options;
}

std::chrono::microseconds SimulatedLine::lineTime(Clock::time_point at) const
{
    // A moment before the controller was started comes out negative.
    return std::chrono::duration_cast<std::chrono::microseconds>(at - m_startedAt);
}

std::vector<TranscriptEntry> SimulatedLine::transcript() const
{
    return readTranscript(m_transcriptPath);
}

int bytesSent(const std::vector<TranscriptEntry> &transcript, std::chrono::microseconds from,
              std::chrono::microseconds to)
{
    // The range is half open: from 100 to 200 us takes in a byte at 100 but not one at 200, so
    // adjoining ranges count no byte twice.
    int count = 0;
    for (const TranscriptEntry &entry : transcript)
        count += entry.kind == TranscriptEntry::Kind::Tx && entry.time >= from && entry.time < to;
    return count;
}

std::optional<std::chrono::microseconds> firstByteIn(const std::vector<TranscriptEntry> &transcript)
{
    for (const TranscriptEntry &entry : transcript) {
        if (entry.kind == TranscriptEntry::Kind::Rx)
            return entry.time;
    }
    return std::nullopt;
}

} // namespace vantrel::bench
