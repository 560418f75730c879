#pragma once

#include <string>
#include <string_view>

namespace vantrel {

// The device pattern this build was configured with (VANTREL_SERIAL_DEVICE).
std::string_view serialDevicePattern();

// The device that stands for port `portNumber`: `pattern` with {N} replaced by
// the port number and {N-1} by the port number less one.
std::string serialDeviceFor(int portNumber, std::string_view pattern = serialDevicePattern());

} // namespace vantrel
