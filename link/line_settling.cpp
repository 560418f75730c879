#include "line_settling.h"

#include "event_pump.h"
#include "serial_link.h"

#include <algorithm>

namespace vantrel {

Settled settleLine(SerialLink &link, EventPump &pump, const Settling &settling)
{
    Settled settled;
    const std::chrono::nanoseconds start = pump.now();
    const std::chrono::nanoseconds end = std::max(start, settling.watchUntil) + settling.atMost;
    std::chrono::nanoseconds quietSince = start;
    for (;;) {
        if (const int dropped = link.dropWaiting(); dropped > 0) {
            settled.dropped += dropped;
            quietSince = settled.lastByteAt.emplace(pump.now());
            settled.firstByteAt = settled.firstByteAt.value_or(quietSince);
        }
        const std::chrono::nanoseconds now = pump.now();
        settled.quiet = now - quietSince >= settling.quietFor;
        const bool watched = now >= settling.watchUntil || (settling.untilBytesCome && settled.firstByteAt);
        if ((settled.quiet && watched) || now >= end)
            return settled;
        const std::chrono::nanoseconds until = settled.quiet ? settling.watchUntil : quietSince + settling.quietFor;
        pump.sleepUntil(std::min(until, end));
    }
}

} // namespace vantrel
