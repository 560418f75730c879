#pragma once

#include "commands.h"
#include "port_report.h"
#include "qt_serial_quirks.h"
#include "serial_link.h"

#include <QSerialPort>

#include <exception>
#include <functional>
#include <optional>

namespace vantrel {

inline constexpr qint64 kReceiveBufferBytes = 1024;
// Written bytes queued that are handed to the system at once, not at the
// next event pass, and that fail the port if the system will not take them:
// more than any command, so only a line that takes nothing fails.
inline constexpr qint64 kSendQueueBytes = 512;

// Which device stands for a port, and what chose it, for the report of one
// that cannot be opened: the program's to say, not the link's
// (portDeviceOfThisRun, or a device of their own for tests and benchmarks).
using DeviceFinder = std::function<ChosenDevice(int portNumber)>;

// What an error of an open port means, on each Qt (qt_quirks::kReportsAReadOfNothing):
enum class PortErrorVerdict {
    NotAFailure,   // not about the line at all
    Spurious,      // 6.4's error of a read of nothing, harmless once: qt_quirks::recoverFromSpuriousError()
    Disconnected,  // the system reports the line hung up (an unplugged adapter)
    Failed,        // a write error, an error that comes again before a byte is read, or a line the system cannot tell about
};
// `lineHungUp` is what the system says of the line right now; empty when it cannot tell.
PortErrorVerdict judgePortError(QSerialPort::SerialPortError error, std::optional<bool> lineHungUp,
                                bool spuriousSinceLastByte);

// SerialLink over Qt Serial Port, at the fixed line settings.
class QtSerialLink : public SerialLink {
public:
    explicit QtSerialLink(DeviceFinder deviceOf);
    ~QtSerialLink() override;

    // Also after a failure, for a device plugged in again or another one.
    void open(int portNumber) override;
    void writeByte(std::uint8_t value) override;
    void sendNow() override;
    int waitingCount() override;
    int arrivedCount() override;
    std::uint8_t readByte() override;
    int dropWaiting() override;

    // The device the port was last opened on, or tried on.
    const std::string &device() const { return m_device; }

    // Told once, at the moment the port fails, even while the program waits
    // for the user rather than the controller. Must not throw: it may run
    // inside a Qt event handler.
    void setFailureHandler(std::function<void(std::exception_ptr)> handler) { m_onFailure = std::move(handler); }

private:
    void onPortError(QSerialPort::SerialPortError error);
    void fail(const SerialLinkError &failure);
    void failAs(LineFault fault, const QString &reason);
    void throwIfFailed() const;
    // Whether the system may hold bytes for the port that Qt has not taken in
    // yet: it does, or it cannot tell. A line that has hung up, or that the
    // system cannot watch, fails here: Qt does not always tell of a hang-up
    // (qt_quirks::askSystemAboutLine), and such a line must not pass for a
    // quiet one.
    bool systemMayHoldInput();
    // What the system holds that Qt has not taken in yet; a count the system
    // cannot give is taken as a byte there.
    int heldBySystem() const;
    void sendQueued();

    DeviceFinder m_deviceOf;
    QSerialPort m_port;
    QByteArray m_sendQueue;  // written, not yet handed to the system
    bool m_spuriousErrorSinceByte = false;
    int m_portNumber = 0;
    std::string m_device;
    std::optional<SerialLinkError> m_failure;
    std::function<void(std::exception_ptr)> m_onFailure;
};

} // namespace vantrel
