#include "qt_serial_link.h"

#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <sys/ioctl.h>
#endif

namespace vantrel {
namespace {

// What the system says of the line right now; empty when it cannot tell.
std::optional<bool> lineHungUp([[maybe_unused]] const QSerialPort &port)
{
#ifdef Q_OS_UNIX
    if (const std::optional<qt_quirks::LineState> line = qt_quirks::askSystemAboutLine(port))
        return line->hungUp;
#endif
    return std::nullopt;
}

} // namespace

PortErrorVerdict judgePortError(QSerialPort::SerialPortError error, std::optional<bool> lineHungUp,
                                bool spuriousSinceLastByte)
{
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError && error != QSerialPort::WriteError)
        return PortErrorVerdict::NotAFailure;
    if (lineHungUp == true)
        return PortErrorVerdict::Disconnected;
    const bool systemCannotTell = !lineHungUp.has_value();
    if (error == QSerialPort::WriteError || systemCannotTell || spuriousSinceLastByte)
        return PortErrorVerdict::Failed;
    return PortErrorVerdict::Spurious;
}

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
    const qint64 sent = qt_quirks::writeToDevice(m_port, m_sendQueue);
    if (sent < 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        failAs(lineHungUp(m_port) == true ? LineFault::Disconnected : LineFault::WriteFailed, reason);
        return;
    }
    // What the system did not take goes with the next pass.
    m_sendQueue.remove(0, sent);
    if (m_sendQueue.size() >= kSendQueueBytes)
        failAs(LineFault::TakesNoMore, {});
}

bool QtSerialLink::systemMayHoldInput()
{
#ifdef Q_OS_UNIX
    const std::optional<qt_quirks::LineState> line = qt_quirks::askSystemAboutLine(m_port);
    if (!line)
        failAs(LineFault::Unwatchable, QString::fromLocal8Bit(std::strerror(errno)));
    else if (line->hungUp)
        failAs(LineFault::Disconnected, {});
    return !line || line->inputWaiting;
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
    switch (judgePortError(error, lineHungUp(m_port), m_spuriousErrorSinceByte)) {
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
    // failure is reported: closed, unless opened again by then.
    qt_quirks::closeAtNextPass(m_port, [this] { return m_failure.has_value(); });
    if (m_onFailure)
        m_onFailure(std::make_exception_ptr(*m_failure));
}

void QtSerialLink::throwIfFailed() const
{
    if (m_failure)
        throw *m_failure;
}

} // namespace vantrel
