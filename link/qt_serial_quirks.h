#pragma once

// What Qt Serial Port does that the link must make up for or follow, in one
// place, for each Qt in CMakeLists.txt's VANTREL_CHECKED_QT_VERSIONS (the
// configuration stops on any other). tests/link/qt_serial_quirks_test.cpp
// checks each of them against the Qt it is built with, and fails once Qt
// stops behaving so.
#include <QSerialPort>
#include <QStringList>

#include <functional>
#include <optional>

class QObject;

namespace vantrel::qt_quirks {

// Qt 6.4 keeps the input that waited before the port was opened, and a
// program must not read it as a reply: it is dropped right after opening.
// Qt 6.8 drops it itself as it opens.
inline constexpr bool kKeepsInputFromBeforeOpening = QT_VERSION < QT_VERSION_CHECK(6, 8, 0);
void dropInputFromBeforeOpening(QSerialPort &port);

// A read from the device that returns nothing is what a line that has hung
// up gives. Qt 6.4 reports it as a ResourceError or ReadError, with a stale
// errno, and the ResourceError also turns its read notifier off, after which
// no input arrives. Qt 6.8 reports nothing, and its read notifier, which such
// a line keeps ready, wakes the event loop for ever: only the system can tell
// then (runAtEveryReadNotification()). Only the version tells which, short
// of a line that hangs up.
inline constexpr bool kReportsAReadOfNothing = QT_VERSION < QT_VERSION_CHECK(6, 8, 0);
// What an error of an open port means, on either:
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

// Runs `check` each time Qt's read notifier of the open `port` wakes, before
// Qt reads, until the port is closed.
void runAtEveryReadNotification(QSerialPort &port, const std::function<void()> &check);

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
