/*
 * Measures the monitor's sweep in this process and real programs from outside. sweep() has a
 * ChannelScan report to a SweepRecord, which fills the caller's Sweep and, after enough sample
 * counts, stops the pump with WindowClosed, the exception sweep() takes as the normal end.
 * RealProgram reads a launched program's use of the CPU through its process id, while serveFor()
 * keeps this process's Qt events handled between the readings.
 */
#include "bench_support.h"

#include "event_pump.h"
#include "process_stats.h"
#include "qt_event_pump.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <thread>

namespace vantrel::bench {

using namespace vantrel::monitor;
namespace {

// Stands in for the monitor's window: counts what it would show, and closes
// after some periods.
class SweepRecord : public ScanView {
public:
    SweepRecord(EventPump &pump, Sweep &sweep, std::size_t periods) : m_pump(pump), m_sweep(sweep), m_periods(periods)
    {
    }

    void makeVisible() override {}
    bool portAChosen() const override { return true; }
    int deviceChosen() const override { return 0; }
    void showReading(int channel, int reading) override
    {
        ++m_sweep.shown;
        m_sweep.shownAt[channel].push_back(Clock::now());
        m_sweep.onOwnChannel += reading == sim::channelCode(channel);
    }
    void showReadingOld(int) override {}
    void showSampleCount(std::int64_t count) override
    {
        m_sweep.counts.push_back(count);
        // Equality asks for the stop once, even if further counts arrive. With m_periods 0 it
        // never matches, since the size is already 1 at the first check.
        if (m_sweep.counts.size() == m_periods)
            m_pump.stop(std::make_exception_ptr(WindowClosed{}));
    }

private:
    EventPump &m_pump;
    Sweep &m_sweep;
    std::size_t m_periods;
};

} // namespace

double share(Seconds part, Seconds whole)
{
    return part / whole;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // An even count gives the upper of the two middle values: of 4 it takes index 2, the third
    // smallest. The vector must not be empty.
    return values[values.size() / 2];
}

std::string microseconds(Seconds value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f us", value.count() * 1e6);
    return text;
}

void serveFor(Clock::duration duration)
{
    // A duration of zero or less returns at once, so a caller may pass the time left to a moment
    // already past. Otherwise the last sleep can overrun the end.
    const Clock::time_point end = Clock::now() + duration;
    while (Clock::now() < end) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

sim::ControllerOptions lineWith(const std::function<void(sim::ControllerOptions &)> &change)
{
    sim::ControllerOptions options;
    if (change)
        change(options);
    return options;
}

Sweep sweep(SerialLink &link, std::size_t periods, QtEventPump &&pump)
{
    Sweep result;
    SweepRecord view(pump, result, periods);
    ChannelScan scan(link, pump, view);
    // Thread time leaves out what the simulated controller's own thread uses in this process.
    const Seconds cpuBefore = threadCpuTime();
    result.start = Clock::now();
    try {
        scan.run();
    } catch (const WindowClosed &) {
    }
    result.wall = Clock::now() - result.start;
    result.cpu = threadCpuTime() - cpuBefore;
    return result;
}

// The first period holds the start-up, in which the first reading waits for
// a quiet line; the rate is that of the periods after it.
double meanCount(const Sweep &sweep)
{
    // Counts of 10, 50 and 52 give 51, the mean of the last two. A lone count is kept, and no
    // counts at all give 0.0 / 0, not a number.
    const auto from = sweep.counts.begin() + (sweep.counts.size() > 1 ? 1 : 0);
    return std::accumulate(from, sweep.counts.end(), 0.0) / static_cast<double>(sweep.counts.end() - from);
}

RealProgram::RealProgram(test_support::VirtualDesktop &desktop, const char *program) : m_desktop(desktop), m_run(desktop, program)
{
}

pid_t RealProgram::pid() const
{
    return static_cast<pid_t>(m_run.processId());
}

test_support::WindowId RealProgram::window(const QString &caption)
{
    if (const std::optional<test_support::WindowId> found = m_desktop.findWindow(caption, kPatience))
        return *found;
    throw std::runtime_error("no window \"" + caption.toStdString() + "\": " + m_run.standardError().toStdString());
}

// The median of several windows: one that the machine's other work
// disturbs moves it the least.
RealProgram::CpuUse RealProgram::cpuUse()
{
    std::vector<double> shares;
    const long wakeUpsBefore = wakeUps(pid());
    const Clock::time_point from = Clock::now();
    Clock::time_point windowStart = from;
    Seconds cpuAtWindowStart = processCpuTime(pid());
    for (int window = 0; window < kCpuWindows; ++window) {
        serveFor(kCpuWindow);
        const Seconds cpu = processCpuTime(pid());
        const Clock::time_point now = Clock::now();
        // Dividing by the measured length allows for serveFor() overrunning. Each window starts at
        // the reading that ended the one before, so no CPU time falls between them. Threads add
        // up: two busy throughout give 2.
        shares.push_back(share(cpu - cpuAtWindowStart, now - windowStart));
        cpuAtWindowStart = cpu;
        windowStart = now;
    }
    const long wakeUpsAfter = wakeUps(pid());
    // After the loop windowStart is the end of the last window, so the wake-ups are spread over
    // all the windows together.
    return {median(shares), (wakeUpsAfter - wakeUpsBefore) / Seconds(windowStart - from).count(), from, windowStart};
}

void waitForSuccess(test_support::ProgramRun &run)
{
    if (!run.waitForExit(kPatience) || run.exitStatus() != 0)
        throw std::runtime_error("the program did not end as it should: " + run.standardError().toStdString());
}

void RealProgram::close(const QString &caption)
{
    m_desktop.closeWindow(window(caption));
    waitForSuccess(m_run);
}

} // namespace vantrel::bench
