/*
 * Expands a device pattern for a port number in one pass from left to right, so text already put
 * in is not searched again.
 */
#include "port_device.h"

namespace vantrel {

std::string_view serialDevicePattern()
{
    return VANTREL_SERIAL_DEVICE;
}

std::string serialDeviceFor(int portNumber, std::string_view pattern)
{
    static constexpr std::string_view kNumber = "{N}";
    static constexpr std::string_view kNumberLessOne = "{N-1}";
    std::string device;
    for (std::size_t i = 0; i < pattern.size();) {
        std::string_view rest = pattern.substr(i);
        // For port 1, "/dev/ttyUSB{N-1}" gives "/dev/ttyUSB0"; a brace that starts neither mark is
        // copied as it stands.
        if (rest.starts_with(kNumberLessOne)) {
            device += std::to_string(portNumber - 1);
            i += kNumberLessOne.size();
        } else if (rest.starts_with(kNumber)) {
            device += std::to_string(portNumber);
            i += kNumber.size();
        } else {
            device += pattern[i++];
        }
    }
    return device;
}

} // namespace vantrel
