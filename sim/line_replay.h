#pragma once

#include "line_transcript.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::sim {

// A byte the log shows going to the PC, `after` the entry it follows.
struct ScriptedByte {
    std::uint8_t byte = 0;
    std::chrono::microseconds after{0};
};

// What the log has for one byte from the PC.
struct Replayed {
    bool fromLog = false;             // false: the PC has left the log, at this byte or before
    std::vector<ScriptedByte> bytes;  // the log's answer: its bytes to the PC up to the PC's next
    std::string departure;            // at the byte that leaves the log: which and how, for the notes
};

// The controller's side of a recorded line (a program's line log or a
// transcript): each byte from the PC is answered with the bytes the log shows
// after it, for as long as the PC sends the log's bytes. Notes are left out.
class LineReplay {
public:
    explicit LineReplay(const std::vector<TranscriptEntry> &log);

    // The bytes the log shows before the PC's first, each `after` the log's
    // first entry.
    const std::vector<ScriptedByte> &opening() const { return m_opening; }
    // How many bytes the log holds from the PC and to it, for the notes.
    std::size_t bytesFromPc() const { return m_steps.size(); }
    std::size_t bytesToPc() const;

    // The PC's next byte.
    Replayed receive(std::uint8_t byte);

private:
    struct Step {
        std::uint8_t fromPc;
        std::vector<ScriptedByte> answer;
    };

    std::vector<ScriptedByte> m_opening;
    std::vector<Step> m_steps;
    std::size_t m_received = 0;  // bytes from the PC so far
    bool m_left = false;
};

} // namespace vantrel::sim
