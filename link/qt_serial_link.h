#pragma once

#include "serial_link.h"

#include <QSerialPort>

#include <chrono>
#include <optional>

namespace vantrel {

// The floor of one poll: a present-day PC makes an empty poll in about
// 1.5 microseconds, so without it every poll budget would be over long before
// a reply could cross the line at 38400 bit/s.
inline constexpr std::chrono::microseconds kPollInterval{100};
inline constexpr qint64 kReceiveBufferBytes = 1024;

// What the user can do about a port error, or empty when nothing helps.
std::string remedyFor(QSerialPort::SerialPortError error, const QString &reason);

// SerialLink over Qt Serial Port, at the fixed line settings.
class QtSerialLink : public SerialLink {
public:
    // `pollInterval` is the floor of a poll; only benchmarks pass anything but
    // the default (zero: a poll that never waits).
    explicit QtSerialLink(std::chrono::microseconds pollInterval = kPollInterval);

    void open(int portNumber) override;
    void writeByte(std::uint8_t value) override;
    int waitingCount() override;
    std::uint8_t readByte() override;
    void dropWaiting() override;
    void waitForByte() override;
    void sleepPass() override;

private:
    void onPortError(QSerialPort::SerialPortError error);
    void fail(const QString &reason);
    void throwIfFailed() const;

    QSerialPort m_port;
    std::chrono::microseconds m_pollInterval;
    int m_portNumber = 0;
    std::string m_device;
    std::optional<SerialLinkError> m_failure;
};

} // namespace vantrel
