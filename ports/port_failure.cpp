/*
 * Holds a port failure as an exception, with its report kept whole and also as plain text.
 */
#include "port_failure.h"

namespace vantrel {
namespace {

std::string describe(const PortReport &report)
{
    std::string text = report.headline;
    if (!report.remedy.empty())
        text += "\n" + report.remedy;
    // This newline and the one before each detail leave an empty line above the details.
    if (!report.details.empty())
        text += "\n";
    for (const std::string &detail : report.details)
        text += "\n" + detail;
    return text;
}

} // namespace

// The base is built first, so describe() reads `report` before it is moved from.
SerialLinkError::SerialLinkError(int portNumber, std::string device, PortReport report)
    : std::runtime_error(describe(report)),
      m_portNumber(portNumber),
      m_device(std::move(device)),
      m_report(std::move(report))
{
}

} // namespace vantrel
