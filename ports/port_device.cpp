/*
 * Turns a port number and a pattern into a device name, and reads the variable that can replace
 * the built-in pattern. Check a pattern that a user gave with patternFault() before
 * serialDeviceFor(), which refuses nothing.
 */
#include "port_device.h"

#include <cstdlib>

namespace vantrel {
namespace {

constexpr std::string_view kNumber = "{N}";
constexpr std::string_view kNumberLessOne = "{N-1}";

} // namespace

std::string_view serialDevicePattern()
{
    return VANTREL_SERIAL_DEVICE;
}

// Only the pattern is scanned, never the text put in. "/dev/ttyUSB{N-1}" for port 1 gives
// "/dev/ttyUSB0", and a pattern without a placeholder gives the same device for every port.
std::string serialDeviceFor(int portNumber, std::string_view pattern)
{
    std::string device;
    for (std::size_t i = 0; i < pattern.size();) {
        std::string_view rest = pattern.substr(i);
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

std::string patternFault(std::string_view pattern)
{
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const std::string_view rest = pattern.substr(i);
        if (rest.starts_with(kNumberLessOne)) {
            // One less than the placeholder's length, since the loop's own step adds the last.
            i += kNumberLessOne.size() - 1;
        } else if (rest.starts_with(kNumber)) {
            i += kNumber.size() - 1;
        } else if (rest.front() == '{') {
            // The text up to the first closing brace is quoted, so "{{N}}" is reported as "{{N}".
            const std::size_t close = rest.find('}');
            if (close == std::string_view::npos)
                return "its brace \"{\" is not closed";
            return std::string(1, '"').append(rest.substr(0, close + 1)).append("\" is no placeholder");
        } else if (rest.front() == '}') {
            return "its brace \"}\" closes nothing";
        }
    }
    return {};
}

// Nothing is looked up: "ttyUSB0" becomes "/dev/ttyUSB0" whether or not it exists.
std::string systemLocation(const std::string &device)
{
    if (device.starts_with('/') || device.starts_with("./") || device.starts_with("../"))
        return device;
    return "/dev/" + device;
}

std::string variableAssignment(const std::string &value)
{
    return std::string(kDeviceVariable) + "=" + value;
}

// The result points into the caller's text and must not outlive it. Text of blanks alone gives an
// empty view.
std::string_view trimmed(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::optional<std::string> deviceVariable()
{
    // getenv() gives null for an unset variable, which a string_view cannot be built from, hence
    // the "".
    const char *value = std::getenv(kDeviceVariable);
    // Blanks around the value come from a shell line, never from a device.
    const std::string_view text = trimmed(value ? value : "");
    if (text.empty())
        return std::nullopt;
    return std::string(text);
}

} // namespace vantrel
