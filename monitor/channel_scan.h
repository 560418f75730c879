#pragma once

#include "commands.h"
#include "polled_read.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace vantrel {
class SerialLink;
class EventPump;
} // namespace vantrel

namespace vantrel::monitor {

inline constexpr int kMonitorPort = 1;
inline constexpr double kPeriodSeconds = 1.0;
// A line that never goes quiet (a stuck transmitter) still gets a request
// out after this many polls.
inline constexpr int kQuietBeforeRequestPollsAtMost = 4 * kSerialInPolls;

// What the sweep needs of its window. Called between the sweep's steps, on
// its own thread.
class ScanView {
public:
    virtual ~ScanView() = default;

    virtual void makeVisible() = 0;
    virtual bool portAChosen() const = 0;
    // The device address, 0 to 2.
    virtual int deviceChosen() const = 0;
    // An accepted reading, 0 to 4095, of channel 0 to 15.
    virtual void showReading(int channel, int reading) = 0;
    // The number of requests in the period that has just closed.
    virtual void showSampleCount(std::int64_t count) = 0;
};

// Seconds with a fractional part, from a clock that never jumps.
using SecondsClock = std::function<double()>;
// The program's clock: std::chrono::steady_clock.
double steadySeconds();

// The monitor's sweep over the 16 channels of one expansion module.
//
// Only the board's own readings are shown, whatever the line does. A reading
// is shown only when both its bytes came in time, no byte came before them
// that could not be its reply, and none came after them before the next
// request was on its way. A request with a time-out is followed by a wait
// for a quiet line, so that the tail of a late reply is not taken for the
// next one, and its channel is asked once more.
class ChannelScan {
public:
    ChannelScan(SerialLink &link, EventPump &pump, ScanView &view, SecondsClock clock);

    // Opens the port, shows the window and sweeps without end. Returns only by
    // an exception: the pump's stop (WindowClosed) or a SerialLinkError.
    [[noreturn]] void run();

private:
    struct Reading {
        int channel;
        int value;
    };

    // One request and its reply; false when a read timed out.
    bool request(int channel);
    std::int32_t firstReplyByte(double requestStart, bool &staleBytes);
    void countSample();

    SerialLink &m_link;
    EventPump &m_pump;
    ScanView &m_view;
    SecondsClock m_clock;
    double m_periodStart = 0;
    std::int64_t m_sampleCount = 0;
    bool m_lineUnsettled = false;      // the last request had a time-out
    std::optional<Reading> m_unproven;  // waits to be shown until nothing has come after its reply
};

} // namespace vantrel::monitor
