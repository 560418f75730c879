/*
 * Splits a recorded log into steps, one per byte from the PC with the bytes that answered it, and
 * plays them back while the PC's bytes match. The constructor fills the steps once; receive() then
 * walks them by its own count, and the first mismatch ends the replay for good.
 */
#include "line_replay.h"

#include <algorithm>

namespace vantrel::sim {

LineReplay::LineReplay(const std::vector<TranscriptEntry> &log)
{
    using Kind = TranscriptEntry::Kind;
    std::chrono::microseconds since = log.empty() ? std::chrono::microseconds{0} : log.front().time;
    for (const TranscriptEntry &entry : log) {
        if (entry.kind == Kind::Rx) {
            m_steps.push_back({entry.byte, {}});
            // Delays count from the PC's latest byte, not from the answer byte before: Rx at 100
            // µs, then Tx at 150 and 180, gives 50 and 80.
            since = entry.time;
        } else if (entry.kind == Kind::Tx) {
            // A log's clock never runs back; one that does is taken as no delay.
            const ScriptedByte scripted{entry.byte, std::max(entry.time - since, std::chrono::microseconds{0})};
            (m_steps.empty() ? m_opening : m_steps.back().answer).push_back(scripted);
        }
    }
}

std::size_t LineReplay::bytesToPc() const
{
    std::size_t count = m_opening.size();
    for (const Step &step : m_steps)
        count += step.answer.size();
    return count;
}

Replayed LineReplay::receive(std::uint8_t byte)
{
    // Counts from 1, so the length test must come first to keep m_steps[number - 1] in range.
    const std::size_t number = ++m_received;
    if (m_left)
        return {};
    std::string how;
    if (number > m_steps.size())
        how = "goes beyond the log, which holds " + std::to_string(m_steps.size());
    else if (byte != m_steps[number - 1].fromPc)
        how = "is " + std::to_string(byte) + ", the log's is " + std::to_string(m_steps[number - 1].fromPc);
    else
        return {true, m_steps[number - 1].answer, {}};
    m_left = true;
    return {false, {}, "replay: the PC's byte " + std::to_string(number) + " " + how +
                           "; from here the board answers by itself"};
}

} // namespace vantrel::sim
