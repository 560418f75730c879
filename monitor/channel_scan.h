#pragma once

#include <cstdint>
#include <functional>

namespace vantrel {

class SerialLink;
class EventPump;

inline constexpr int kMonitorPort = 1;
inline constexpr int kChannels = 16;
inline constexpr int kFullScale = 4095;  // largest reading shown; the smallest is 0
inline constexpr double kPeriodSeconds = 1.0;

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
class ChannelScan {
public:
    ChannelScan(SerialLink &link, EventPump &pump, ScanView &view, SecondsClock clock);

    // Opens the port, shows the window and sweeps without end. Returns only by
    // an exception: the pump's stop (WindowClosed) or a SerialLinkError.
    [[noreturn]] void run();

private:
    void request(int channel);

    SerialLink &m_link;
    EventPump &m_pump;
    ScanView &m_view;
    SecondsClock m_clock;
    double m_periodStart = 0;
    std::int64_t m_sampleCount = 0;
};

} // namespace vantrel
