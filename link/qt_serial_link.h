#pragma once

#include "serial_link.h"

#include <QSerialPort>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

namespace vantrel {

// What a poll that finds nothing, or a pass of the programming pause, takes on
// average: a present-day PC makes an empty poll in about 1.5 microseconds, so
// without it every poll budget would be over long before a reply could cross
// the line at 38400 bit/s.
inline constexpr std::chrono::microseconds kPollInterval{100};
// The link sleeps once for this many intervals together rather than once for
// each: a wake-up costs the processor several times what an empty poll does
// (8 to 13 microseconds against 1.5 on the benchmark machine), so waking
// every 100 microseconds would by itself keep a waiting program at 6 to 9 % of
// a core. A byte still ends a sleep at once, and the window is served at
// least every millisecond.
inline constexpr int kWaitsPerWake = 10;
inline constexpr qint64 kReceiveBufferBytes = 1024;

// What the user can do about a port error, or empty when nothing helps.
std::string remedyFor(QSerialPort::SerialPortError error, const QString &reason);

// What an error that Qt reports on an open port means for it.
enum class PortErrorVerdict {
    NotAFailure,   // not about the line at all
    Spurious,      // Qt 6.4's error for a read that returned nothing: harmless once
    Disconnected,  // the system reports the line hung up (an unplugged adapter)
    Failed,        // a write error, an error that comes again before a byte is read, or a line the system cannot tell about
};
// Qt 6.4 reports a ResourceError or ReadError, with a stale errno, when a read
// from the device returns nothing. `hungUp` is what the system says of the
// line right now; empty when it cannot tell.
PortErrorVerdict judgePortError(QSerialPort::SerialPortError error, std::optional<bool> hungUp,
                                bool spuriousSinceLastByte);

// SerialLink over Qt Serial Port, at the fixed line settings.
class QtSerialLink : public SerialLink {
public:
    // `pollInterval` is what a wait takes on average; only benchmarks pass
    // anything but the default (zero: a poll that never waits).
    explicit QtSerialLink(std::chrono::microseconds pollInterval = kPollInterval);

    void open(int portNumber) override;
    void writeByte(std::uint8_t value) override;
    int waitingCount() override;
    std::uint8_t readByte() override;
    bool dropWaiting() override;
    void waitForByte() override;
    void sleepPass() override;

    // Told once, at the moment the port fails, even while the program waits
    // for the user rather than the controller. Must not throw: it may run
    // inside a Qt event handler.
    void setFailureHandler(std::function<void(std::exception_ptr)> handler) { m_onFailure = std::move(handler); }

private:
    void onPortError(QSerialPort::SerialPortError error);
    void fail(const QString &reason);
    void throwIfFailed() const;
    bool coveredByLastSleep();

    QSerialPort m_port;
    std::chrono::microseconds m_pollInterval;
    int m_waitsCovered = 0;  // waits still to come that the last sleep has served
    bool m_spuriousErrorSinceByte = false;
    int m_portNumber = 0;
    std::string m_device;
    std::optional<SerialLinkError> m_failure;
    std::function<void(std::exception_ptr)> m_onFailure;
};

} // namespace vantrel
