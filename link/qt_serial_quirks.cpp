/*
 * Works around behaviours of Qt Serial Port for the link, which calls in here when it opens the
 * port, when Qt reports an error and, through the hooks set here, around each wait of the event
 * loop.
 */
#include "qt_serial_quirks.h"

#include <QAbstractEventDispatcher>

namespace vantrel::qt_quirks {

void dropInputFromBeforeOpening(QSerialPort &port)
{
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
    // A read error on a line that still stands is forgiven once: a second before readByte() clears
    // the flag fails the port.
    if (error == QSerialPort::WriteError || systemCannotTell || spuriousSinceLastByte)
        return PortErrorVerdict::Failed;
    return PortErrorVerdict::Spurious;
}

void recoverFromSpuriousError(QSerialPort &port)
{
    port.clearError();
    // The size stays the same; the call is for its side effect, making Qt watch for input again.
    port.setReadBufferSize(port.readBufferSize());
}

void runAtEveryPass(QObject *context, const std::function<void()> &send)
{
    const QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    // Each open() comes here again, and without this the bytes would be sent once per earlier
    // open.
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
