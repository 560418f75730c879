#pragma once

// What Qt Serial Port does that the link must make up for or follow, in one
// place. tests/link/qt_serial_quirks_test.cpp checks each of them against the
// Qt it is built with and fails once Qt stops behaving so; a Qt other than
// the one they were checked on stops the build here until they have been run
// against it.
#include <QtGlobal>
#if QT_VERSION < QT_VERSION_CHECK(6, 4, 0) || QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
#error "Qt Serial Port's quirks were checked on Qt 6.4: run tests/link/qt_serial_quirks_test.cpp with this Qt, then widen this check"
#endif

#include <QSerialPort>
#include <QStringList>

#include <functional>
#include <optional>

class QObject;

namespace vantrel::qt_quirks {

// Qt keeps the input that waited before the port was opened, and a program
// must not read it as a reply: it is dropped right after opening.
void dropInputFromBeforeOpening(QSerialPort &port);

// Qt reports a ResourceError or ReadError, with a stale errno, when a read
// from the device returns nothing; the ResourceError also turns its read
// notifier off, after which no input arrives. What such an error means:
enum class PortErrorVerdict {
    NotAFailure,   // not about the line at all
    Spurious,      // that error, harmless once: recoverFromSpuriousError()
    Disconnected,  // the system reports the line hung up (an unplugged adapter)
    Failed,        // a write error, an error that comes again before a byte is read, or a line the system cannot tell about
};
// `lineHungUp` is what the system says of the line right now; empty when it cannot tell.
PortErrorVerdict judgePortError(QSerialPort::SerialPortError error, std::optional<bool> lineHungUp,
                                bool spuriousSinceLastByte);
// Clears the spurious error and turns the read notifier back on (setting the
// buffer size again does), keeping the receive queue's size.
void recoverFromSpuriousError(QSerialPort &port);

// Qt's own writing turns its write notifier on and off around every command,
// and each turn wakes the event loop once more; so the link writes to the
// device itself. Runs `send` at the start of every event pass of this
// thread, before anything else the pass does, such as painting, for as long
// as `context` lives (or until the next call for it).
void runAtEveryPass(QObject *context, const std::function<void()> &send);

// The folders, in Qt's order, in which Qt Serial Port looks for a place for
// its lock files ("LCK.." and the device's name); Qt keeps this list to itself.
const QStringList &lockFolders();

} // namespace vantrel::qt_quirks
