#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantrel {

// The line's speed, and one byte on it, 8N1: a start bit, 8 data bits and a stop bit.
inline constexpr int kBitsPerSecond = 38400;
inline constexpr std::chrono::nanoseconds kByteTime{10 * 1'000'000'000LL / kBitsPerSecond};

// The one serial port of a program. Opened once, and again only after it
// failed to open or failed while open (an adapter plugged in again); what
// waits in its receive queue is dropped before each command and request
// (dropWaiting). It moves bytes and tells of failures; waiting is the
// EventPump's, in whose passes the bytes arrive.
class SerialLink {
public:
    virtual ~SerialLink() = default;

    // Opens port `portNumber` at kBitsPerSecond, 8N1, no flow control.
    // Throws SerialLinkError when the port cannot be opened.
    virtual void open(int portNumber) = 0;
    // Queues one byte for sending; returns at once. The bytes queued go out
    // at the start of the next event pass, before anything else it does.
    virtual void writeByte(std::uint8_t value) = 0;
    // Hands the bytes queued to the system now, so that the caller knows the
    // moment they left: a reply cannot come before it.
    virtual void sendNow() = 0;
    // Received bytes waiting to be read; reading the count takes nothing out.
    virtual int waitingCount() = 0;
    // Received bytes not yet read, those the system holds and the event loop
    // has not taken in yet included: a byte not counted here has not arrived.
    virtual int arrivedCount() = 0;
    // Takes the oldest waiting byte. Only called right after waitingCount() > 0.
    virtual std::uint8_t readByte() = 0;

    // Takes and drops every byte waiting, so that a late reply or an
    // unsolicited keypad character cannot be read as part of the next reply.
    // Gives whether there was anything to drop.
    virtual bool dropWaiting() = 0;
};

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
