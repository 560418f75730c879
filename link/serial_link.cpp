/*
 * Queues a command's bytes in order; sendNow() or the next event pass sends them.
 */
#include "serial_link.h"

namespace vantrel {

void writeCommand(SerialLink &link, std::span<const std::uint8_t> bytes)
{
    for (std::uint8_t byte : bytes)
        link.writeByte(byte);
}

} // namespace vantrel
