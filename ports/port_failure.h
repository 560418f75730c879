#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace vantrel {

// A device the report of a port that cannot be opened offers in place of
// the one that failed.
struct DeviceOffer {
    std::string device;   // as it would be assigned to the port
    std::string caption;  // "Use /dev/ttyUSB0 (FT232R USB UART) as port 1"
};

// What the user reads of a port failure: what happened, what to do, and the
// details that help those who look further (what chose the device, the lock
// file, the devices there are, Qt's own text), a line each.
struct PortReport {
    std::string headline;     // "Serial port 1 cannot be opened: /dev/ttyS0 is not there."
    std::string remedy = {};  // may be empty
    std::vector<std::string> details = {};
    std::vector<DeviceOffer> offers = {};
    bool whileOpen = false;  // the port failed after it had been opened
};

// A port that cannot be opened, or that fails while open (an unplugged
// adapter). what() is the whole report as text: the headline, the remedy,
// then the details, a line each.
class SerialLinkError : public std::runtime_error {
public:
    SerialLinkError(int portNumber, std::string device, PortReport report);

    int portNumber() const { return m_portNumber; }
    const std::string &device() const { return m_device; }
    const PortReport &report() const { return m_report; }

private:
    int m_portNumber;
    std::string m_device;
    PortReport m_report;
};

} // namespace vantrel
