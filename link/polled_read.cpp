/*
 * Turns a budget counted in polls into waits on the event pump. GetData and pollForByte both go
 * through pollUntil, and a byte is read only once a look has found one.
 */
#include "polled_read.h"

#include "event_pump.h"
#include "serial_link.h"

#include <algorithm>

namespace vantrel {

std::optional<int> pollUntil(EventPump &pump, int polls, const std::function<bool()> &found)
{
    pump.pumpEvents();
    for (int poll = 1;;) {
        if (found())
            return poll;
        if (poll >= polls)  // nothing would look after the last one
            return std::nullopt;
        const Moment start = pump.now();
        pump.sleepUntil(start + (polls - poll) * kPollInterval);
        // The polls the sleep stood for, to the nearest one.
        const std::int64_t stoodFor = (pump.now() - start + kPollInterval / 2) / kPollInterval;
        // With 10000 polls, a wake-up 250 microseconds into the first sleep counts (250 + 50) /
        // 100 = 3, so poll becomes 4. The upper bound keeps a late wake-up from giving a poll
        // beyond the budget.
        poll += static_cast<int>(std::clamp<std::int64_t>(stoodFor, 1, polls - poll));
    }
}

std::optional<std::uint8_t> pollForByte(SerialLink &link, EventPump &pump, int polls)
{
    if (pollUntil(pump, polls, [&] { return link.waitingCount() > 0; }))
        return link.readByte();
    return std::nullopt;
}

std::int16_t GetData(SerialLink &link, EventPump &pump)
{
    return pollForByte(link, pump, kGetDataPolls).value_or(kGetDataTimeout);
}

} // namespace vantrel
