#pragma once

// What the benchmark's groups of figures share: the line's limits, waiting
// for what a program does, the sweep run in this process, and a real program
// on the desktop.
#include "channel_scan.h"
#include "controller.h"
#include "desktop.h"
#include "parameter_transactions.h"
#include "qt_event_pump.h"
#include "serial_link.h"

#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/types.h>

namespace vantrel::bench {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

inline constexpr Seconds kLineByteTime = kByteTime;
// An A/D sample is 5 bytes out and 2 back in lock step.
inline const double kSamplesPerSecond = 1.0 / (7 * kLineByteTime.count());

inline constexpr std::chrono::milliseconds kMeasureTime{3000};  // the blocking reader, the link test without window
inline constexpr std::chrono::milliseconds kCpuWindow{1000};     // a program's CPU is the median of
inline constexpr int kCpuWindows = 5;                           // this many windows
inline constexpr std::size_t kPeriods = 3;                      // each sweep, in periods of the samples count
inline constexpr int kLaunches = 9;                             // each start-up
inline constexpr int kCommandRuns = 3;                          // each vantrel command, the median taken
inline constexpr std::chrono::milliseconds kPatience{20000};

double share(Seconds part, Seconds whole);
double median(std::vector<double> values);
std::string microseconds(Seconds value);

// Lets this process's Qt objects run (the programs' output pipes) for `duration`.
void serveFor(Clock::duration duration);

// Serves until `find` finds something, at most kPatience; throws naming `what` then.
template <typename Result>
Result waitFor(const std::function<std::optional<Result>()> &find, const char *what)
{
    const Clock::time_point deadline = Clock::now() + kPatience;
    for (;;) {
        if (std::optional<Result> found = find())
            return *found;
        if (Clock::now() > deadline)
            throw std::runtime_error(std::string("gave up waiting for ") + what);
        serveFor(std::chrono::milliseconds(10));
    }
}

// Tells the transactions' window nothing; the figures are the line's.
class QuietParameterView : public config::ParameterView {
public:
    void showDeviceNumber(std::uint8_t) override {}
    void showCharacterDelay(std::uint8_t) override {}
    void showKeyCode(int, std::uint8_t) override {}
    void setWindowReading(bool) override {}
    void setWindowChecking(bool) override {}
    // A clean line never finds the controller busy: that spoils the figures.
    void setControllerBusy(bool) override { throw std::runtime_error("the controller answered as a busy one"); }
};

// A clean line never fails a transaction: a failure spoils the figures.
template <typename Result>
void expectDone(const Result &result, const char *transaction)
{
    if (result.outcome != config::Outcome::Done)
        throw std::runtime_error(std::string(transaction) + " did not end as done");
}

// The simulated line's options, changed by `change`.
sim::ControllerOptions lineWith(const std::function<void(sim::ControllerOptions &)> &change = {});

// What a sweep showed, and what it cost this thread.
struct Sweep {
    std::vector<std::int64_t> counts;  // as the samples-per-second label would show them
    int shown = 0;
    int onOwnChannel = 0;  // readings that are their channel's code
    std::array<std::vector<Clock::time_point>, kChannelCount> shownAt;  // each row's readings, in turn
    Clock::time_point start;
    Seconds cpu{0};
    Seconds wall{0};
};

// The pump of a poll that never waits: its sleeps only handle what is there.
class PumpThatNeverSleeps : public QtEventPump {
public:
    void sleepUntil(Moment) override { pumpEvents(); }
};

// The monitor's sweep in this process over `link`, for `periods` periods.
Sweep sweep(SerialLink &link, std::size_t periods, QtEventPump &&pump = QtEventPump());
double meanCount(const Sweep &sweep);

// Waits for `run` to end, at most kPatience; throws with its messages unless
// it ended with status 0.
void waitForSuccess(test_support::ProgramRun &run);

// A real program on the desktop, against the line.
class RealProgram {
public:
    RealProgram(test_support::VirtualDesktop &desktop, const char *program);

    pid_t pid() const;
    test_support::WindowId window(const QString &caption);

    // The share of one core the program uses (the median of kCpuWindows
    // windows), and how often it woke up in all of them.
    struct CpuUse {
        double share;
        double wakeUpsPerSecond;
        Clock::time_point from, to;
    };
    CpuUse cpuUse();

    void close(const QString &caption);

private:
    test_support::VirtualDesktop &m_desktop;
    test_support::ProgramRun m_run;
};

} // namespace vantrel::bench
