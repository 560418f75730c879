#include "polled_read.h"

#include "event_pump.h"
#include "serial_link.h"

#include <algorithm>

namespace vantrel {

std::optional<std::uint8_t> pollForByte(SerialLink &link, EventPump &pump, int polls)
{
    // The first poll's event pass is its own; each later one is the pass
    // that the wait before it sleeps in.
    pump.pumpEvents();
    for (int poll = 1;; poll += link.waitForEvent(pump, polls - poll)) {
        if (link.waitingCount() > 0)
            return link.readByte();
        if (poll >= polls)  // nothing would look after the last one
            return std::nullopt;
    }
}

std::int16_t GetData(SerialLink &link, EventPump &pump)
{
    return pollForByte(link, pump, kGetDataPolls).value_or(kGetDataTimeout);
}

std::int16_t SerialIn(SerialLink &link, EventPump &pump)
{
    if (const std::optional<std::uint8_t> byte = pollForByte(link, pump, kSerialInPolls))
        return *byte;
    return kSerialInTimeout;
}

void waitForQuietLine(SerialLink &link, EventPump &pump, int quietPolls, int maxPolls)
{
    int quiet = 0;
    bool slept = false;  // the wait was the next poll's event pass
    for (int poll = 1; poll <= maxPolls && quiet < quietPolls;) {
        if (!slept)
            pump.pumpEvents();
        slept = !link.dropWaiting();
        if (!slept) {
            quiet = 0;
            ++poll;
        } else {
            const int waited = link.waitForEvent(pump, std::min(quietPolls - quiet, maxPolls - poll + 1));
            quiet += waited;
            poll += waited;
        }
    }
}

} // namespace vantrel
