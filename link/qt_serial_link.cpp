#include "qt_serial_link.h"


#include <algorithm>
#include <cstring>

#ifdef Q_OS_UNIX
#include <cerrno>

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace vantrel {
namespace {

#ifdef Q_OS_UNIX
// poll() flags of the port's descriptor, right now; empty when the system
// cannot tell, which is never taken for a quiet line.
std::optional<short> portEvents(int fd)
{
    pollfd entry{fd, POLLIN, 0};
    int ready = 0;
    do
        ready = poll(&entry, 1, 0);
    while (ready < 0 && errno == EINTR);
    if (ready < 0)
        return std::nullopt;
    return entry.revents;
}

bool hungUp(short events)
{
    return events & (POLLHUP | POLLERR | POLLNVAL);
}

// What the system says of the line right now; empty when it cannot tell.
std::optional<bool> lineHungUp(QSerialPort &port)
{
    if (const std::optional<short> events = portEvents(port.handle()))
        return hungUp(*events);
    return std::nullopt;
}
#else
std::optional<bool> lineHungUp(QSerialPort &)
{
    return std::nullopt;
}
#endif

} // namespace

QtSerialLink::QtSerialLink(DeviceFinder deviceOf) : m_deviceOf(std::move(deviceOf))
{
    QObject::connect(&m_port, &QSerialPort::errorOccurred, &m_port,
                     [this](QSerialPort::SerialPortError error) { onPortError(error); });
}

QtSerialLink::~QtSerialLink() = default;

void QtSerialLink::open(int portNumber)
{
    // What a line that failed left goes with it.
    if (m_port.isOpen())
        m_port.close();
    m_port.clearError();
    m_failure.reset();
    m_sendQueue.clear();
    m_spuriousErrorSinceByte = false;
    m_portNumber = portNumber;
    const ChosenDevice chosen = m_deviceOf(portNumber);
    m_device = chosen.device;
    m_port.setPortName(QString::fromStdString(m_device));
    m_port.setBaudRate(kBitsPerSecond);
    m_port.setDataBits(QSerialPort::Data8);
    m_port.setParity(QSerialPort::NoParity);
    m_port.setStopBits(QSerialPort::OneStop);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    // Qt's own buffer is the receive queue; the send queue is the link's own
    // (kSendQueueBytes at most), and the system's buffers cannot be sized here.
    m_port.setReadBufferSize(kReceiveBufferBytes);
    if (!m_port.open(QIODevice::ReadWrite))
        throw openFailure(portNumber, chosen, factsOf(m_device, m_port.error(), qt_quirks::lockFolders()),
                          m_port.errorString());
    qt_quirks::dropInputFromBeforeOpening(m_port);
    // A hang-up that Qt does not report is told as it happens all the same,
    // from the read notifier's wake-up it causes.
    if (!qt_quirks::kReportsAReadOfNothing) {
        qt_quirks::runAtEveryReadNotification(m_port, [this] {
            if (lineHungUp(m_port) == true)
                failAs(LineFault::Disconnected, {});
        });
    }
    // The bytes written go out at the start of the next pass, in one system
    // call however many there are, and nothing has to be posted to wake the
    // loop for them.
    qt_quirks::runAtEveryPass(&m_port, [this] { sendQueued(); });
}

void QtSerialLink::writeByte(std::uint8_t value)
{
    throwIfFailed();
    m_sendQueue.push_back(static_cast<char>(value));
    if (m_sendQueue.size() >= kSendQueueBytes)
        sendQueued();
    throwIfFailed();
}

void QtSerialLink::sendNow()
{
    throwIfFailed();
    sendQueued();
    throwIfFailed();
}

int QtSerialLink::waitingCount()
{
    throwIfFailed();
    // A look that finds nothing also asks the system about the line.
    if (m_port.bytesAvailable() == 0)
        systemMayHoldInput();
    throwIfFailed();
    return static_cast<int>(m_port.bytesAvailable());
}

int QtSerialLink::arrivedCount()
{
    throwIfFailed();
#ifdef Q_OS_UNIX
    // The kernel hands received bytes to the terminal's queue in work of its
    // own, which a busy machine runs late; a poll() that finds the queue
    // empty first waits for that work, FIONREAD does not. Without the poll a
    // byte that came long ago could be missing from a look. A count the
    // system cannot give is taken as a byte there: the byte after it could
    // not then pass for one that came later.
    systemMayHoldInput();
    throwIfFailed();
#endif
    return static_cast<int>(m_port.bytesAvailable()) + heldBySystem();
}

int QtSerialLink::heldBySystem() const
{
    int held = 0;
#ifdef Q_OS_UNIX
    if (::ioctl(m_port.handle(), FIONREAD, &held) < 0)
        held = 1;
#endif
    return held;
}

std::uint8_t QtSerialLink::readByte()
{
    throwIfFailed();
    m_spuriousErrorSinceByte = false;
    char byte = 0;
    m_port.getChar(&byte);
    return static_cast<std::uint8_t>(byte);
}

int QtSerialLink::dropWaiting()
{
    throwIfFailed();
    // Mostly nothing waits, and a flush would cost a system call and a wake-up
    // of the event loop right before every request of the sweep. The look at
    // the system comes first also when Qt holds bytes: it is what makes the
    // count of what the system holds whole (arrivedCount).
    const int taken = static_cast<int>(m_port.bytesAvailable());
    if (!systemMayHoldInput() && taken == 0)
        return 0;
    throwIfFailed();
    const int dropped = taken + heldBySystem();
    m_port.clear(QSerialPort::Input);
    // What the system said was there and could not count is a byte at least.
    return std::max(dropped, 1);
}

void QtSerialLink::sendQueued()
{
    if (m_sendQueue.isEmpty() || m_failure)
        return;
#ifdef Q_OS_UNIX
    ssize_t sent = 0;
    do
        sent = ::write(m_port.handle(), m_sendQueue.constData(), static_cast<std::size_t>(m_sendQueue.size()));
    while (sent < 0 && errno == EINTR);
    if (sent < 0 && errno != EAGAIN) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        failAs(lineHungUp(m_port) == true ? LineFault::Disconnected : LineFault::WriteFailed, reason);
        return;
    }
    // What the system did not take goes with the next pass.
    m_sendQueue.remove(0, std::max<ssize_t>(sent, 0));
    if (m_sendQueue.size() >= kSendQueueBytes)
        failAs(LineFault::TakesNoMore, {});
#else
    m_port.write(m_sendQueue);
    m_port.flush();
    m_sendQueue.clear();
#endif
}

bool QtSerialLink::systemMayHoldInput()
{
#ifdef Q_OS_UNIX
    const std::optional<short> events = portEvents(m_port.handle());
    if (!events)
        failAs(LineFault::Unwatchable, QString::fromLocal8Bit(std::strerror(errno)));
    else if (hungUp(*events))
        failAs(LineFault::Disconnected, {});
    return !events || (*events & POLLIN);
#else
    // Qt's own count is all there is to go by.
    return false;
#endif
}

void QtSerialLink::onPortError(QSerialPort::SerialPortError error)
{
    // An open that fails reports its own error, which must stay for open() to tell.
    if (!m_port.isOpen())
        return;
    using qt_quirks::PortErrorVerdict;
    switch (qt_quirks::judgePortError(error, lineHungUp(m_port), m_spuriousErrorSinceByte)) {
    case PortErrorVerdict::NotAFailure:
        return;
    case PortErrorVerdict::Spurious:
        m_spuriousErrorSinceByte = true;
        qt_quirks::recoverFromSpuriousError(m_port);
        return;
    case PortErrorVerdict::Disconnected:
        failAs(LineFault::Disconnected, {});
        return;
    case PortErrorVerdict::Failed:
        failAs(error == QSerialPort::WriteError ? LineFault::WriteFailed : LineFault::ReadFailed, m_port.errorString());
        return;
    }
}

void QtSerialLink::failAs(LineFault fault, const QString &reason)
{
    fail(lineFailure(m_portNumber, m_device, fault, reason));
}

void QtSerialLink::fail(const SerialLinkError &failure)
{
    if (m_failure)
        return;
    m_failure.emplace(failure);
    // A line that has hung up stays ready to be read and gives nothing, and
    // Qt's read notifier would wake the loop for it without end while the
    // failure is reported. Closed at the next pass: the failure may be told
    // from inside Qt's own handling of the port. A port opened again by then
    // is left open.
    QMetaObject::invokeMethod(
        &m_port,
        [this] {
            if (m_failure && m_port.isOpen())
                m_port.close();
        },
        Qt::QueuedConnection);
    if (m_onFailure)
        m_onFailure(std::make_exception_ptr(*m_failure));
}

void QtSerialLink::throwIfFailed() const
{
    if (m_failure)
        throw *m_failure;
}

} // namespace vantrel
