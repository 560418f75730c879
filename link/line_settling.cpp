/*
 * Drops bytes in a loop, sleeping between passes, until the line has been quiet long enough and
 * the watch is over, or time runs out.
 */
#include "line_settling.h"

#include "event_pump.h"
#include "serial_link.h"

#include <algorithm>

namespace vantrel {

Settled settleLine(SerialLink &link, EventPump &pump, const Settling &settling)
{
    Settled settled;
    const Moment start = pump.now();
    // A watchUntil already past adds nothing: the limit then counts from the start.
    const Moment end = std::max(start, settling.watchUntil) + settling.atMost;
    Moment quietSince = start;
    for (;;) {
        if (const int dropped = link.dropWaiting(); dropped > 0) {
            settled.dropped += dropped;
            quietSince = settled.lastByteAt.emplace(pump.now());
            settled.firstByteAt = settled.firstByteAt.value_or(quietSince);
        }
        const Moment now = pump.now();
        settled.quiet = now - quietSince >= settling.quietFor;
        const bool watched = now >= settling.watchUntil || (settling.untilBytesCome && settled.firstByteAt);
        if ((settled.quiet && watched) || now >= end)
            return settled;
        // With quietFor 50 ms and the last byte at 120 ms, this gives 170 ms; a byte dropped at
        // 150 ms moves it to 200 ms.
        const Moment until = settled.quiet ? settling.watchUntil : quietSince + settling.quietFor;
        pump.sleepUntil(std::min(until, end));
    }
}

} // namespace vantrel
