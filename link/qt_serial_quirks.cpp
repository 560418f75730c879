#include "qt_serial_quirks.h"

#include <QAbstractEventDispatcher>
#include <QEvent>
#include <QSocketNotifier>

namespace vantrel::qt_quirks {

void dropInputFromBeforeOpening(QSerialPort &port)
{
    if (kKeepsInputFromBeforeOpening)
        port.clear(QSerialPort::Input);
}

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

void recoverFromSpuriousError(QSerialPort &port)
{
    port.clearError();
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
        if (notifier->type() == QSocketNotifier::Read && notifier->socket() == port.handle() && notifier->isEnabled())
            new ActivationFilter(notifier, check);
    }
}

void runAtEveryPass(QObject *context, const std::function<void()> &send)
{
    const QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    QObject::disconnect(dispatcher, nullptr, context, nullptr);
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, context, send);
    QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, context, send);
}

const QStringList &lockFolders()
{
    // As Qt Serial Port's serialPortLockFilePath().
    static const QStringList kFolders{"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp",
                                      "/tmp", "/var/tmp", "/var/lock/lockdev", "/run/lock"};
    return kFolders;
}

} // namespace vantrel::qt_quirks
