/*
 * Builds and sends the controller's commands; the link test repeats write, event pass and read
 * until it is answered or time is up.
 */
#include "commands.h"

#include "event_pump.h"
#include "polled_read.h"
#include "serial_link.h"

namespace vantrel {

std::array<std::uint8_t, command::kAnalogRequestLength> command::analogRequest(bool portA, int deviceAddress, int channel)
{
    return {kLead, kAnalogRequest, portA ? kPortA : kPortB, static_cast<std::uint8_t>(deviceAddress),
            static_cast<std::uint8_t>(channel)};
}

void writeCommand(SerialLink &link, std::span<const std::uint8_t> bytes)
{
    for (std::uint8_t byte : bytes)
        link.writeByte(byte);
}

LinkTested Test2Way(SerialLink &link, EventPump &pump, std::chrono::nanoseconds giveUpAt)
{
    for (int attempt = 1;; ++attempt) {
        writeCommand(link, command::kLinkTest);
        pump.pumpEvents();
        if (GetData(link, pump) == command::kLinkTestAnswer)
            return {attempt, true};
        // The clock is looked at only after a failed attempt, so one test is written even if
        // giveUpAt has already passed.
        if (pump.now() >= giveUpAt)
            return {attempt, false};
    }
}

} // namespace vantrel
