#include "qt_serial_link.h"

#include "event_pump.h"
#include "port_assignment.h"
#include "port_device.h"
#include "port_report.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstring>

#ifdef Q_OS_UNIX
#include <cerrno>

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#ifdef Q_OS_LINUX
#include <sys/timerfd.h>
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

// Whether the system may hold bytes for the port that Qt has not taken in
// yet: it does, or it cannot tell.
bool systemMayHoldInput(QSerialPort &port)
{
    const std::optional<short> events = portEvents(port.handle());
    return !events || (*events & POLLIN);
}

// What the system says of the line right now; empty when it cannot tell.
std::optional<bool> lineHungUp(QSerialPort &port)
{
    if (const std::optional<short> events = portEvents(port.handle()))
        return hungUp(*events);
    return std::nullopt;
}
#else
// Qt's own count is all there is to go by.
bool systemMayHoldInput(QSerialPort &)
{
    return false;
}

std::optional<bool> lineHungUp(QSerialPort &)
{
    return std::nullopt;
}
#endif

} // namespace

#ifdef Q_OS_LINUX
WaitEnd::WaitEnd() : m_timer(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK))
{
    if (m_timer < 0) {
        m_error = errno;
        return;
    }
    m_fired = std::make_unique<QSocketNotifier>(m_timer, QSocketNotifier::Read);
    QObject::connect(m_fired.get(), &QSocketNotifier::activated, m_fired.get(), [this] {
        std::uint64_t expirations = 0;
        (void)!::read(m_timer, &expirations, sizeof expirations);
        m_running = false;
    });
}

WaitEnd::~WaitEnd()
{
    m_fired.reset();
    if (m_timer >= 0)
        ::close(m_timer);
}

int WaitEnd::error() const
{
    return m_error;
}

void WaitEnd::start(std::chrono::nanoseconds span)
{
    // A span of zero would disarm the timer, and the wait would never end.
    const std::chrono::nanoseconds due = std::max(span, std::chrono::nanoseconds(1));
    itimerspec alarm{};
    alarm.it_value.tv_sec = static_cast<time_t>(due.count() / 1'000'000'000);
    alarm.it_value.tv_nsec = static_cast<long>(due.count() % 1'000'000'000);
    m_running = timerfd_settime(m_timer, 0, &alarm, nullptr) == 0;
}

void WaitEnd::stop()
{
    if (!m_running)
        return;
    const itimerspec disarmed{};
    timerfd_settime(m_timer, 0, &disarmed, nullptr);
    // An expiry not yet read would wake the next pass for nothing.
    std::uint64_t expirations = 0;
    (void)!::read(m_timer, &expirations, sizeof expirations);
    m_running = false;
}
#else
WaitEnd::WaitEnd()
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
}

WaitEnd::~WaitEnd() = default;

int WaitEnd::error() const
{
    return 0;
}

void WaitEnd::start(std::chrono::nanoseconds span)
{
    m_timer.start(std::chrono::ceil<std::chrono::milliseconds>(span));
}

void WaitEnd::stop()
{
    m_timer.stop();
}
#endif

QtSerialLink::QtSerialLink(std::chrono::microseconds pollInterval) : m_pollInterval(pollInterval)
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
    const ChosenDevice chosen = choosePortDevice(portNumber, DeviceSources::ofThisRun());
    m_device = chosen.device;
    m_port.setPortName(QString::fromStdString(m_device));
    m_port.setBaudRate(QSerialPort::Baud38400);
    m_port.setDataBits(QSerialPort::Data8);
    m_port.setParity(QSerialPort::NoParity);
    m_port.setStopBits(QSerialPort::OneStop);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    // Qt's own buffer is the receive queue; the send queue is the link's own
    // (kSendQueueBytes at most), and the system's buffers cannot be sized here.
    m_port.setReadBufferSize(kReceiveBufferBytes);
    if (const int error = m_waitEnd.error())
        throw watchFailure(portNumber, m_device, error, false);
    if (!m_port.open(QIODevice::ReadWrite))
        throw openFailure(portNumber, chosen, m_port.error(), m_port.errorString());
    // Qt 6.4 keeps what arrived before the port was opened; the queue starts now.
    m_port.clear(QSerialPort::Input);
    // Every event pass starts with one of these, before anything else it
    // does, such as painting: the bytes written go out then, in one system
    // call however many there are, and nothing has to be posted to wake the
    // loop for them.
    const QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    QObject::disconnect(dispatcher, nullptr, &m_port, nullptr);  // an earlier opening's
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, &m_port, [this] { sendQueued(); });
    QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, &m_port, [this] { sendQueued(); });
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
    return static_cast<int>(m_port.bytesAvailable());
}

int QtSerialLink::arrivedCount()
{
    throwIfFailed();
    int held = 0;
#ifdef Q_OS_UNIX
    // The kernel hands received bytes to the terminal's queue in work of its
    // own, which a busy machine runs late; a poll() that finds the queue
    // empty first waits for that work, FIONREAD does not. Without the poll a
    // byte that came long ago could be missing from a look. A count the
    // system cannot give is taken as a byte there: the byte after it could
    // not then pass for one that came later.
    if (!portEvents(m_port.handle()) || ::ioctl(m_port.handle(), FIONREAD, &held) < 0)
        held = 1;
#endif
    return static_cast<int>(m_port.bytesAvailable()) + held;
}

std::uint8_t QtSerialLink::readByte()
{
    throwIfFailed();
    m_spuriousErrorSinceByte = false;
    char byte = 0;
    m_port.getChar(&byte);
    return static_cast<std::uint8_t>(byte);
}

bool QtSerialLink::dropWaiting()
{
    throwIfFailed();
    // Mostly nothing waits, and a flush would cost a system call and a wake-up
    // of the event loop right before every request of the sweep.
    if (m_port.bytesAvailable() == 0 && !systemMayHoldInput(m_port))
        return false;
    m_port.clear(QSerialPort::Input);
    return true;
}

// Sleeps in Qt's event loop, which wakes for the port's read notifier, a
// window event and the wait's end alike: the bytes that end a wait are in
// the receive queue by the time it returns.
int QtSerialLink::waitForEvent(EventPump &pump, int polls)
{
    throwIfFailed();
    if (m_pollInterval.count() == 0) {
        pump.pumpEvents();
        return 1;
    }
    QElapsedTimer waited;
    waited.start();
    waitFor(pump, polls * m_pollInterval);
    const auto stoodFor = std::chrono::nanoseconds(waited.nsecsElapsed()) / m_pollInterval;
    return static_cast<int>(std::clamp<decltype(stoodFor)>(stoodFor, 1, polls));
}

void QtSerialLink::waitFor(EventPump &pump, std::chrono::nanoseconds span)
{
    throwIfFailed();
    m_waitEnd.start(span);
    struct StopTimer {
        WaitEnd &end;
        ~StopTimer() { end.stop(); }
    } stopAtEnd{m_waitEnd};  // also when the window is closed in the pass
    pump.pumpEventsOrSleep();
    if (m_port.bytesAvailable() == 0)
        checkLine();
    throwIfFailed();
}

// Qt's own writing would turn its write notifier on and off around every
// command, and each turn wakes the event loop once more.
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
        failAs(judgePortError(QSerialPort::WriteError, lineHungUp(m_port), false), reason);
        return;
    }
    // What the system did not take goes with the next pass.
    m_sendQueue.remove(0, std::max<ssize_t>(sent, 0));
    if (m_sendQueue.size() >= kSendQueueBytes)
        fail(lineFailure(m_portNumber, m_device, false, QStringLiteral("the line takes no more bytes")));
#else
    m_port.write(m_sendQueue);
    m_port.flush();
    m_sendQueue.clear();
#endif
}

// A line that hangs up wakes the wait through Qt's own error, but not while
// Qt has stopped listening to the port; and a line the system cannot watch
// must not pass for a quiet one. A wait that brought bytes needs no look.
void QtSerialLink::checkLine()
{
#ifdef Q_OS_UNIX
    const std::optional<short> events = portEvents(m_port.handle());
    if (!events)
        fail(watchFailure(m_portNumber, m_device, errno, true));
    else if (hungUp(*events))
        failAs(PortErrorVerdict::Disconnected, {});
#endif
}

PortErrorVerdict judgePortError(QSerialPort::SerialPortError error, std::optional<bool> hungUp,
                                bool spuriousSinceLastByte)
{
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError && error != QSerialPort::WriteError)
        return PortErrorVerdict::NotAFailure;
    if (hungUp == true)
        return PortErrorVerdict::Disconnected;
    if (error == QSerialPort::WriteError || !hungUp || spuriousSinceLastByte)
        return PortErrorVerdict::Failed;
    return PortErrorVerdict::Spurious;
}

void QtSerialLink::onPortError(QSerialPort::SerialPortError error)
{
    // An open that fails reports its own error, which must stay for open() to tell.
    if (!m_port.isOpen())
        return;
    switch (const PortErrorVerdict verdict = judgePortError(error, lineHungUp(m_port), m_spuriousErrorSinceByte)) {
    case PortErrorVerdict::NotAFailure:
        return;
    case PortErrorVerdict::Spurious:
        // Setting the buffer size again turns Qt's read notifier back on.
        m_spuriousErrorSinceByte = true;
        m_port.clearError();
        m_port.setReadBufferSize(kReceiveBufferBytes);
        return;
    case PortErrorVerdict::Disconnected:
    case PortErrorVerdict::Failed:
        failAs(verdict, m_port.errorString());
        return;
    }
}

void QtSerialLink::failAs(PortErrorVerdict verdict, const QString &reason)
{
    fail(lineFailure(m_portNumber, m_device, verdict == PortErrorVerdict::Disconnected, reason));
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
