#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// The environment variable that, when set and not empty, names the device of
// every port for one run in place of the built-in pattern: a pattern as for
// the CMake variable of the same name, or a plain device path.
inline constexpr char kDeviceVariable[] = "VANTREL_SERIAL_DEVICE";

// The device pattern this build was configured with (VANTREL_SERIAL_DEVICE).
std::string_view serialDevicePattern();

// The device that stands for port `portNumber`: `pattern` with {N} replaced by
// the port number and {N-1} by the port number less one. Anything else is
// taken as it is; patternFault() tells whether it is a pattern at all.
std::string serialDeviceFor(int portNumber, std::string_view pattern = serialDevicePattern());

// What makes `pattern` no device pattern: a placeholder other than {N} and
// {N-1}, a brace that is not closed, or a closing brace with no opening one;
// empty when it is one.
std::string patternFault(std::string_view pattern);

// The path Qt Serial Port opens for `device`: a name that is not a path
// ("ttyUSB0") is taken in /dev.
std::string systemLocation(const std::string &device);

// "VANTREL_SERIAL_DEVICE=value", as a report names the variable's setting.
std::string variableAssignment(const std::string &value);

// What separates words on a line, and `text` without it at either end.
inline constexpr std::string_view kBlanks = " \t\r";
std::string_view trimmed(std::string_view text);

// The value of kDeviceVariable for this run, the blanks around it dropped;
// empty when it is not set or holds only blanks.
std::optional<std::string> deviceVariable();

} // namespace vantrel
