#include "serial_link.h"

namespace vantrel {
namespace {

std::string describe(int portNumber, const std::string &device, const std::string &reason,
                     const std::string &remedy)
{
    std::string text = "Serial port " + std::to_string(portNumber) + " (" + device + "): " + reason + ".";
    if (!remedy.empty())
        text += " " + remedy;
    return text;
}

} // namespace

SerialLinkError::SerialLinkError(int portNumber, std::string device, std::string reason, std::string remedy)
    : std::runtime_error(describe(portNumber, device, reason, remedy)),
      m_portNumber(portNumber),
      m_device(std::move(device)),
      m_reason(std::move(reason)),
      m_remedy(std::move(remedy))
{
}

} // namespace vantrel
