/*
 * Builds the request for one analog reading: port A, address 1, channel 3 gives 254, 6, 13, 1, 3.
 */
#include "commands.h"


namespace vantrel {

std::array<std::uint8_t, command::kAnalogRequestLength> command::analogRequest(bool portA, int deviceAddress, int channel)
{
    return {kLead, kAnalogRequest, portA ? kPortA : kPortB, static_cast<std::uint8_t>(deviceAddress),
            static_cast<std::uint8_t>(channel)};
}

} // namespace vantrel
