#pragma once

#include "controller.h"
#include "line_transcript.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::bench {

// The simulated controller in this process, on port 1 of this build (where
// the deliverables look), at the line's real pace, keeping a transcript.
class SimulatedLine {
public:
    using Clock = std::chrono::steady_clock;

    // Starts serving, on port 1 of this build's or on `port`.
    explicit SimulatedLine(sim::ControllerOptions options, int port = 1);

    // `at` on the transcript's clock.
    std::chrono::microseconds lineTime(Clock::time_point at) const;
    std::vector<TranscriptEntry> transcript() const;

private:
    static sim::ControllerOptions withTranscript(sim::ControllerOptions options, const std::string &path);

    std::string m_transcriptPath;
    sim::Controller m_controller;
    // The transcript's zero, to within the start of the controller's thread.
    Clock::time_point m_startedAt;
};

// Bytes the controller handed to the PC from `from` to `to` on the transcript's clock.
int bytesSent(const std::vector<TranscriptEntry> &transcript, std::chrono::microseconds from,
              std::chrono::microseconds to);
// The first byte the program put on the line.
std::optional<std::chrono::microseconds> firstByteIn(const std::vector<TranscriptEntry> &transcript);

} // namespace vantrel::bench
