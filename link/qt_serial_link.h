#pragma once

#include "polled_read.h"
#include "serial_link.h"

#include <QSerialPort>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace vantrel {

inline constexpr qint64 kReceiveBufferBytes = 1024;
// Written bytes queued that are handed to the system at once, not at the
// next event pass, and that fail the port if the system will not take them:
// more than any command, so only a line that takes nothing fails.
inline constexpr qint64 kSendQueueBytes = 512;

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

// Ends an event pass that nothing else ends. Qt's timers count whole
// milliseconds; a look at the line due a few hundred microseconds after a
// request needs the system's own timer where there is one.
class WaitEnd {
public:
    WaitEnd();
    ~WaitEnd();
    // The system's error when its timer cannot be had, else 0.
    int error() const;
    void start(std::chrono::nanoseconds span);
    void stop();

private:
#ifdef Q_OS_LINUX
    int m_timer = -1;
    int m_error = 0;
    std::unique_ptr<QSocketNotifier> m_fired;
    bool m_running = false;
#else
    QTimer m_timer;
#endif
};

// SerialLink over Qt Serial Port, at the fixed line settings.
class QtSerialLink : public SerialLink {
public:
    // `pollInterval` is the time of one poll; only benchmarks pass
    // anything but the default (zero: a poll that never waits).
    explicit QtSerialLink(std::chrono::microseconds pollInterval = kPollInterval);
    ~QtSerialLink() override;

    // Also after a failure, for a device plugged in again or another one.
    void open(int portNumber) override;
    void writeByte(std::uint8_t value) override;
    void sendNow() override;
    int waitingCount() override;
    int arrivedCount() override;
    std::uint8_t readByte() override;
    bool dropWaiting() override;
    int waitForEvent(EventPump &pump, int polls) override;
    void waitFor(EventPump &pump, std::chrono::nanoseconds span) override;

    // Bytes written that the system has not taken yet: they go with a later
    // event pass, as soon as it has room.
    int bytesNotSent() const { return static_cast<int>(m_sendQueue.size()); }

    // Told once, at the moment the port fails, even while the program waits
    // for the user rather than the controller. Must not throw: it may run
    // inside a Qt event handler.
    void setFailureHandler(std::function<void(std::exception_ptr)> handler) { m_onFailure = std::move(handler); }

private:
    void onPortError(QSerialPort::SerialPortError error);
    void fail(const SerialLinkError &failure);
    // Disconnected or Failed, with the system's or Qt's reason for the latter.
    void failAs(PortErrorVerdict verdict, const QString &reason);
    void throwIfFailed() const;
    void checkLine();
    void sendQueued();

    QSerialPort m_port;
    QByteArray m_sendQueue;  // written, not yet handed to the system
    std::chrono::microseconds m_pollInterval;
    WaitEnd m_waitEnd;
    bool m_spuriousErrorSinceByte = false;
    int m_portNumber = 0;
    std::string m_device;
    std::optional<SerialLinkError> m_failure;
    std::function<void(std::exception_ptr)> m_onFailure;
};

} // namespace vantrel
