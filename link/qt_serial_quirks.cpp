/*
 * Holds the dealings with Qt Serial Port and the event loop that lean on how Qt works inside. Some
 * calls go around Qt to the port's descriptor, to write bytes and to ask about the line; others
 * hook into the read notifier and the event dispatcher, or put off a close. The hooks on a
 * notifier last only as long as that notifier, so they have to be set after each opening.
 */
#include "qt_serial_quirks.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QSocketNotifier>
#include <QThread>

#ifdef Q_OS_UNIX
#include <cerrno>

#include <poll.h>
#include <unistd.h>
#endif

namespace vantrel::qt_quirks {

void dropInputFromBeforeOpening(QSerialPort &port)
{
    if (kKeepsInputFromBeforeOpening)
        port.clear(QSerialPort::Input);
}

void recoverFromSpuriousError(QSerialPort &port)
{
    port.clearError();
    // The size stays the same; on an open port the setter also makes Qt start reading again.
    port.setReadBufferSize(port.readBufferSize());
}

namespace {

// Sees the notifier's activations before the notifier handles them; goes
// with the notifier, which Qt deletes when the port closes.
class ActivationFilter : public QObject {
public:
    ActivationFilter(QSocketNotifier *notifier, std::function<void()> check)
        : QObject(notifier), m_check(std::move(check))
    {
        notifier->installEventFilter(this);
    }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::SockAct)
            m_check();
        // False lets the event go on to the notifier, so Qt still reads the bytes after the check.
        return false;
    }

private:
    std::function<void()> m_check;
};

} // namespace

void runAtEveryReadNotification(QSerialPort &port, const std::function<void()> &check)
{
    // Qt's read notifier is a child of the port, on the port's descriptor.
    // Those of a port closed before are off, waiting to be deleted.
    for (QSocketNotifier *notifier : port.findChildren<QSocketNotifier *>(Qt::FindDirectChildrenOnly)) {
        // The filter belongs to the notifier, its parent, which deletes it.
        if (notifier->type() == QSocketNotifier::Read && notifier->socket() == port.handle() && notifier->isEnabled())
            new ActivationFilter(notifier, check);
    }
}

qint64 writeToDevice(QSerialPort &port, const QByteArray &bytes)
{
#ifdef Q_OS_UNIX
    ssize_t sent = 0;
    do
        sent = ::write(port.handle(), bytes.constData(), static_cast<std::size_t>(bytes.size()));
    while (sent < 0 && errno == EINTR);
    // A full system buffer is no failure: 0 tells the caller to keep its bytes. A result below
    // `bytes.size()` is a partial write, and a negative one leaves the reason in errno.
    if (sent < 0 && errno == EAGAIN)
        return 0;
    return sent;
#else
    port.write(bytes);
    port.flush();
    return bytes.size();
#endif
}

void runAtEveryPass(QObject *context, const std::function<void()> &send)
{
    const QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    // Drops the connections of an earlier call for the same context, or each reopening would add
    // another call of `send` to every pass.
    QObject::disconnect(dispatcher, nullptr, context, nullptr);
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, context, send);
    QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, context, send);
}

#ifdef Q_OS_UNIX
std::optional<LineState> askSystemAboutLine(const QSerialPort &port)
{
    pollfd entry{static_cast<int>(port.handle()), POLLIN, 0};
    int ready = 0;
    do
        ready = poll(&entry, 1, 0);
    while (ready < 0 && errno == EINTR);
    if (ready < 0)
        return std::nullopt;
    // poll() reports a hang-up, an error or a bad descriptor without being asked for them, so
    // requesting POLLIN is enough.
    return LineState{.hungUp = (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0,
                     .inputWaiting = (entry.revents & POLLIN) != 0};
}
#endif

void closeAtNextPass(QSerialPort &port, std::function<bool()> stillWanted)
{
    // Queued, so the port is not closed inside its own notifier's handler. The wish is asked about
    // again when the call runs, since the port may have been reopened; if the port is destroyed
    // first, Qt drops the call.
    QMetaObject::invokeMethod(
        &port,
        [&port, stillWanted = std::move(stillWanted)] {
            if (stillWanted() && port.isOpen())
                port.close();
        },
        Qt::QueuedConnection);
}

void exitRunningEventLoops()
{
    // With no loop running, exit() would leave a mark that ends a loop started later at once.
    if (QThread::currentThread()->loopLevel() > 0)
        QCoreApplication::exit(0);
}

const QStringList &lockFolders()
{
    // As Qt Serial Port's serialPortLockFilePath().
    static const QStringList kFolders{"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp",
                                      "/tmp", "/var/tmp", "/var/lock/lockdev", "/run/lock"};
    return kFolders;
}

} // namespace vantrel::qt_quirks
