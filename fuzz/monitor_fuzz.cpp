// The monitor's sweep, with the window a recording view, the clock counting
// event passes and the user clicking the option buttons at any pass.
#include "tape_line.h"

#include "channel_scan.h"
#include "commands.h"
#include "polled_read.h"
#include "serial_link.h"

#include <chrono>
#include <optional>

namespace vantrel::fuzz {

using namespace vantrel::monitor;
namespace {

// 1024 passes a second: exact in a double, so a period's end is no matter of rounding.
constexpr double kSecondsPerPass = 1.0 / 1024;

struct Event {
    enum Kind { Write, Take, Drop, Reading, Count };

    Kind kind;
    int value = 0;   // the byte written, the result taken, the reading or count shown
    int channel = 0;  // Reading
    bool portA = true;  // Write: the choices as the byte went out
    int device = 0;
    double time = 0;  // when it happened
};

class Window : public ScanView {
public:
    Window(const test_support::FakeLink &link, std::vector<Event> &log, const double &now)
        : m_link(link), m_log(log), m_now(now)
    {
    }

    void makeVisible() override
    {
        check(m_link.openedPort == kMonitorPort, "the window shown before its port was opened");
        check(m_link.written.empty(), "the window shown after the sweep began");
        visible = true;
    }
    bool portAChosen() const override { return portA; }
    int deviceChosen() const override { return device; }
    void showReading(int channel, int reading) override
    {
        check(channel >= 0 && channel < kChannelCount, "a reading shown for no channel");
        check(reading >= 0 && reading <= kFullScale, "a reading outside 0 to 4095 shown");
        m_log.push_back({Event::Reading, reading, channel});
    }
    void showSampleCount(std::int64_t count) override
    {
        m_log.push_back({Event::Count, static_cast<int>(count), 0, true, 0, m_now});
    }

    bool visible = false;
    bool portA = true;
    int device = 0;

private:
    const test_support::FakeLink &m_link;
    std::vector<Event> &m_log;
    const double &m_now;
};

// Each request is its five bytes for the channel due and the choices of the
// moment. Bytes taken sooner than the request can have reached the controller
// are dropped; the reply is the next two results. A reading is shown on its
// own channel exactly when both came in time, it lies in 0 to 4095 and no
// byte came after it before the next request was on its way: it is shown
// once the next request's reply is in. After a time-out the same
// channel is asked once more. Every request is counted once, in a period of
// more than a second.
void replaySweep(Replay<Event> &replay)
{
    const double transit = std::chrono::duration<double>(command::kAnalogRequestLength * kByteTime).count();
    int requestsInPeriod = 0;
    double lastCount = 0;
    int channel = 0;
    bool askedAgain = false;
    std::optional<std::pair<int, int>> unproven;  // channel, reading
    for (;;) {
        bool stale = false;
        while (replay.nextIs(Event::Drop)) {
            replay.next(Event::Drop, "");
            stale = true;
        }
        const Event &start = replay.next(Event::Write, "a request missing");
        const auto request = command::analogRequest(start.portA, start.device, channel);
        check(start.value == request[0], "a request byte wrong");
        for (std::size_t at = 1; at < request.size(); ++at)
            check(replay.next(Event::Write, "a request cut short").value == request[at], "a request byte wrong");
        const double sent = start.time;
        int low = 0;
        for (;;) {
            const Event &take = replay.next(Event::Take, "a reply byte not read where it was due");
            low = take.value;
            if (low == kSerialInTimeout || take.time >= sent + transit)
                break;
            stale = true;
        }
        const int high = replay.next(Event::Take, "a reply byte not read where it was due").value;
        ++requestsInPeriod;
        if (replay.nextIs(Event::Count)) {
            const Event &count = replay.next(Event::Count, "");
            check(count.value == requestsInPeriod, "a period's count is not its number of requests");
            check(count.time > lastCount + kPeriodSeconds, "a period closed within a second");
            lastCount = count.time;
            requestsInPeriod = 0;
        }
        if (unproven && !stale) {
            const Event &shown = replay.next(Event::Reading, "a whole reply in range not shown");
            check(shown.channel == unproven->first && shown.value == unproven->second,
                  "a reading shown other than the one read");
        }
        unproven.reset();
        const bool timedOut = low == kSerialInTimeout || high == kSerialInTimeout;
        if (!timedOut && high * 256 + low <= kFullScale)
            unproven = {{channel, high * 256 + low}};
        askedAgain = timedOut && !askedAgain;
        if (!askedAgain)
            channel = (channel + 1) % kChannelCount;
    }
}

class MonitorRun {
public:
    explicit MonitorRun(FuzzedDataProvider &tape) : m_tape(tape), m_events(tape)
    {
        m_link.onWrite = [this](std::uint8_t value) {
            m_log.push_back({Event::Write, value, 0, m_window.portA, m_window.device, m_now});
        };
        m_link.onResult = [this](int result) { m_log.push_back({Event::Take, result, 0, true, 0, m_now}); };
        m_link.onDrop = [this] { m_log.push_back({Event::Drop}); };
        m_pump.onPass = [this](int pass) { onPass(pass); };
    }

    void run()
    {
        ChannelScan scan(m_link, m_pump, m_window, [this] { return m_now; });
        try {
            scan.run();
        } catch (const WindowClosed &) {
        }
        check(m_window.visible, "the window never shown");
        Replay<Event> replay(m_log);
        try {
            replaySweep(replay);
        } catch (const Replay<Event>::Cut &) {
        }
    }

private:
    void onPass(int pass)
    {
        m_now = pass * kSecondsPerPass;
        // The sweep has no end of its own: the user closes the window at the
        // end of the tape.
        if (m_events.tapeSpent() || pass > EventTimes::kMaxPasses) {
            m_pump.stop(std::make_exception_ptr(WindowClosed{}));
            return;
        }
        if (!m_events.due(pass))
            return;
        const int what = m_tape.ConsumeIntegralInRange(0, 5);
        if (what < 2)
            m_window.portA = what == 0;
        else if (what < 5)
            m_window.device = what - 2;
        else
            m_pump.stop(std::make_exception_ptr(WindowClosed{}));
    }

    FuzzedDataProvider &m_tape;
    EventTimes m_events;
    std::vector<Event> m_log;
    double m_now = 0;
    TapeLink m_link{m_tape, kSerialInPolls, kSerialInTimeout};
    test_support::CountingPump m_pump;
    Window m_window{m_link, m_log, m_now};
};

} // namespace

void fuzzMonitor(FuzzedDataProvider &tape)
{
    MonitorRun(tape).run();
}

} // namespace vantrel::fuzz
