#include "polled_read.h"

#include "event_pump.h"
#include "serial_link.h"

namespace vantrel {
namespace {

// One poll is one event pass and one look at the waiting count; a look that
// finds nothing waits briefly on the port instead of spinning.
std::int16_t pollForByte(SerialLink &link, EventPump &pump, int polls, std::int16_t timeoutValue)
{
    for (int poll = 1; poll <= polls; ++poll) {
        pump.pumpEvents();
        if (link.waitingCount() > 0)
            return link.readByte();
        if (poll < polls)
            link.waitForByte();
    }
    return timeoutValue;
}

} // namespace

std::int16_t GetData(SerialLink &link, EventPump &pump)
{
    return pollForByte(link, pump, kGetDataPolls, kGetDataTimeout);
}

std::int16_t SerialIn(SerialLink &link, EventPump &pump)
{
    return pollForByte(link, pump, kSerialInPolls, kSerialInTimeout);
}

} // namespace vantrel
