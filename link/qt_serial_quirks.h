#pragma once

// What Qt Serial Port and Qt's event loop do that the link must make up for
// or follow, in one place, for each Qt in CMakeLists.txt's
// VANTREL_CHECKED_QT_VERSIONS (the configuration stops on any other); Qt
// Widgets' are in qt_widgets_quirks.h. tests/link/qt_serial_quirks_test.cpp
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
// Such an error of 6.4's on a line that has not hung up is spurious: clears
// it and turns the read notifier back on (setting the buffer size again
// does), keeping the receive queue's size.
void recoverFromSpuriousError(QSerialPort &port);

// Runs `check` each time Qt's read notifier of the open `port` wakes, before
// Qt reads, until the port is closed.
void runAtEveryReadNotification(QSerialPort &port, const std::function<void()> &check);

// Qt's own writing turns a write notifier on for each write, and off only at
// a pass after the bytes have left, which it wakes for that alone (6.4 and
// 6.8); so the link writes to the device itself. Gives how many of `bytes`
// the system took, 0 when it has no room now, -1 when it refused them (errno
// says why). Elsewhere than on Unix Qt writes them, all at once.
qint64 writeToDevice(QSerialPort &port, const QByteArray &bytes);
// Runs `send` at the start of every event pass of this thread, before
// anything else the pass does, such as painting, for as long as `context`
// lives (or until the next call for it).
void runAtEveryPass(QObject *context, const std::function<void()> &send);

#ifdef Q_OS_UNIX
// Qt 6.4 tells of a hang-up only as it reads (the error above), so not while
// its read notifier is off: its receive buffer full, or after a
// ResourceError; Qt 6.8 never tells of one. So the link asks the system
// about the line: what it says right now, or nothing when it cannot tell
// (errno says why).
struct LineState {
    bool hungUp;
    bool inputWaiting;
};
std::optional<LineState> askSystemAboutLine(const QSerialPort &port);
#endif

// Qt deletes a port's notifiers as it closes the port (6.4 and 6.8): closed
// from inside its read notifier's wake-up, where the link may learn of a
// hang-up, Qt goes on in the deleted notifier and crashes. So the link closes it at
// the next pass, if `stillWanted()` holds then.
void closeAtNextPass(QSerialPort &port, std::function<bool()> stillWanted);

// QCoreApplication::exit() told while no event loop runs is kept: every
// later loop, such as a message box's, ends as it starts, until the next
// QCoreApplication::exec() (6.4 and 6.8). So only a loop that runs is told.
void exitRunningEventLoops();

// The folders, in Qt's order, in which Qt Serial Port looks for a place for
// its lock files ("LCK.." and the device's name); Qt keeps this list to itself.
const QStringList &lockFolders();

} // namespace vantrel::qt_quirks
