#pragma once

#include "event_pump.h"
#include "logged_link.h"
#include "qt_event_pump.h"
#include "qt_serial_link.h"

#include <QSocketNotifier>

#include <exception>
#include <functional>
#include <memory>
#include <ostream>

namespace vantrel::cli {

// Thrown out of the wait in progress once the user has pressed Ctrl-C, or the
// command was sent SIGTERM or SIGHUP.
struct Interrupted : EndAsked {
    const char *what() const noexcept override { return "interrupted"; }
};

// Tells on `err` that Ctrl-C ended the command and nothing more was sent;
// gives its status, 1.
int toldInterrupted(std::ostream &err);

// Tells on `err`, once in the run, that the standard output cannot be
// written, with `error`'s reason unless it is 0 (a stream that had failed
// before writes nothing more, and errno tells nothing then).
void tellOutputFailed(std::ostream &err, int error);

// A command's serial line, as the windows have theirs: the port with its
// line log, and a pump over the application's events, in whose passes the
// bytes move. Ctrl-C stops the pump: the wait in progress ends at once, and
// nothing more is written; only a programming under way is finished first,
// whatever more Ctrl-C come meanwhile.
class TerminalLine {
public:
    TerminalLine();
    ~TerminalLine();
    TerminalLine(const TerminalLine &) = delete;
    TerminalLine &operator=(const TerminalLine &) = delete;

    SerialLink &link() { return m_logged; }
    QtEventPump &pump() { return m_pump; }
    // The device the port was opened on: "/dev/ttyUSB0".
    const std::string &device() const { return m_port.device(); }

    // Runs `command` and gives its exit status, or 1 with the report on
    // `err` when the port cannot be opened or fails, or when Ctrl-C ends a
    // wait the command does not end itself (toldInterrupted). Ctrl-C ends the
    // parameter transactions with a result of their own.
    int run(const std::function<int()> &command, std::ostream &err);

private:
    QtSerialLink m_port{portDeviceOfThisRun};
    LoggedLink m_logged;
    QtEventPump m_pump;
    std::unique_ptr<QSocketNotifier> m_interrupt;
    std::ostream *m_err = nullptr;  // run()'s, for what Ctrl-C tells at once
};

} // namespace vantrel::cli
