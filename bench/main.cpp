// run-bench: the real link, sweep and transactions, and the real programs on
// a private Xvfb, against the simulated controller at the line's real pace.
// Prints one table of figures against the line's physical limits, and writes
// it as bench.json into the build tree.
#include "channel_scan.h"
#include "commands.h"
#include "desktop.h"
#include "event_pump.h"
#include "parameter_transactions.h"
#include "parameter_view.h"
#include "port_device.h"
#include "process_stats.h"
#include "program_shell.h"
#include "qt_event_pump.h"
#include "qt_serial_link.h"
#include "report.h"
#include "simulated_line.h"
#include "stored_parameters.h"
#include "window_map_watch.h"

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <numeric>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace vantrel::bench {
namespace {

using namespace std::chrono_literals;
using testing::ProgramRun;
using testing::VirtualDesktop;
using testing::WindowId;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// The line: 38400 bit/s, 10 bits a byte.
constexpr Seconds kByteTime{10.0 / 38400};
// An A/D sample is 5 bytes out and 2 back in lock step.
const double kSamplesPerSecond = 1.0 / (7 * kByteTime.count());
// The programming pause: 251 passes of one poll interval.
constexpr Seconds kProgrammingPause = 251 * std::chrono::duration_cast<Seconds>(kPollInterval);

constexpr std::chrono::milliseconds kMeasureTime = 3s;  // each CPU measurement
constexpr std::size_t kPeriods = 3;                     // each sweep, in periods of the samples count
constexpr int kLaunches = 5;                            // each start-up
constexpr std::chrono::milliseconds kPatience = 20s;

const QString kMonitorCaption =
    QStringLiteral("VANTREL w/KELMOR Expansion Module Test    ") + QLatin1String(kWebAddress);
const QString kConfigCaption = QStringLiteral("VANTREL Stored Parameters") + QString(9, ' ') + kWebAddress;
const QString kReadingCaption = QStringLiteral("Reading Settings from VANTREL Controller...");

double share(Seconds part, Seconds whole)
{
    return part / whole;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Lets this process's Qt objects run (the programs' output pipes) for `duration`.
void serveFor(Clock::duration duration)
{
    const Clock::time_point end = Clock::now() + duration;
    while (Clock::now() < end) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(5ms);
    }
}

template <typename Result>
Result waitFor(const std::function<std::optional<Result>()> &find, const char *what)
{
    const Clock::time_point deadline = Clock::now() + kPatience;
    for (;;) {
        if (std::optional<Result> found = find())
            return *found;
        if (Clock::now() > deadline)
            throw std::runtime_error(std::string("gave up waiting for ") + what);
        serveFor(10ms);
    }
}

sim::ControllerOptions lineWith(const std::function<void(sim::ControllerOptions &)> &change = {})
{
    sim::ControllerOptions options;
    if (change)
        change(options);
    return options;
}

// What a sweep showed, and what it cost this thread.
struct Sweep {
    std::vector<std::int64_t> counts;  // as the samples-per-second label would show them
    int shown = 0;
    int onOwnChannel = 0;  // readings that are their channel's code
    Seconds cpu{0};
    Seconds wall{0};
};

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
        m_sweep.onOwnChannel += reading == sim::channelCode(channel);
    }
    void showSampleCount(std::int64_t count) override
    {
        m_sweep.counts.push_back(count);
        if (m_sweep.counts.size() == m_periods)
            m_pump.stop(std::make_exception_ptr(WindowClosed{}));
    }

private:
    EventPump &m_pump;
    Sweep &m_sweep;
    std::size_t m_periods;
};

// The monitor's sweep in this process over `link`, for `periods` periods.
Sweep sweep(SerialLink &link, std::size_t periods)
{
    Sweep result;
    QtEventPump pump;
    SweepRecord view(pump, result, periods);
    ChannelScan scan(link, pump, view, steadySeconds);
    const Seconds cpuBefore = threadCpuTime();
    const Clock::time_point before = Clock::now();
    try {
        scan.run();
    } catch (const WindowClosed &) {
    }
    result.wall = Clock::now() - before;
    result.cpu = threadCpuTime() - cpuBefore;
    return result;
}

double meanCount(const Sweep &sweep)
{
    return std::accumulate(sweep.counts.begin(), sweep.counts.end(), 0.0) / static_cast<double>(sweep.counts.size());
}

// Reads `count` bytes, waiting up to a second for each; false when they do not come.
bool readExactly(int fd, std::uint8_t *bytes, std::size_t count)
{
    for (std::size_t got = 0; got < count;) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 1000) != 1)
            return false;
        const ssize_t read = ::read(fd, bytes + got, count - got);
        if (read <= 0)
            return false;
        got += static_cast<std::size_t>(read);
    }
    return true;
}

// The fastest any program can sweep this line on this machine: blocking
// reads, no event loop, one write a request, for the measuring time. What it
// misses of the limit is the simulated line's: its wake-ups to send and to
// receive, and the pseudo-terminal between.
double blockingReaderRate()
{
    SimulatedLine line(lineWith());
    struct Port {
        int fd;
        ~Port() { ::close(fd); }
    } port{::open(serialDeviceFor(1).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)};
    if (port.fd < 0)
        throw std::system_error(errno, std::generic_category(), "cannot open " + serialDeviceFor(1));
    termios settings{};
    ::tcgetattr(port.fd, &settings);
    ::cfmakeraw(&settings);
    ::tcsetattr(port.fd, TCSANOW, &settings);
    int samples = 0;
    const Clock::time_point start = Clock::now();
    while (Clock::now() - start < kMeasureTime) {
        const auto request = command::analogRequest(true, 0, samples % kChannels);
        std::uint8_t reply[2];
        if (::write(port.fd, request.data(), request.size()) != static_cast<ssize_t>(request.size()) ||
            !readExactly(port.fd, reply, sizeof reply))
            throw std::runtime_error("the simulated controller stopped answering the blocking reader");
        ++samples;
    }
    return samples / Seconds(Clock::now() - start).count();
}

// Where the time of a sample goes beyond its 7 byte times, on average.
struct SampleCycle {
    Seconds cycle{0};        // from one request's first byte to the next one's
    Seconds requestGaps{0};  // the request's 5 bytes not back to back on the line
    Seconds replyLate{0};    // the reply's last byte handed to the PC after it was due
    Seconds turnaround{0};   // from that byte to the next request being on the line
};

SampleCycle sampleCycle(const std::vector<sim::TranscriptEntry> &transcript)
{
    struct Request {
        std::chrono::microseconds firstIn{0}, lastIn{0}, lastOut{0};
        int in = 0, out = 0;
    };
    std::vector<Request> requests;
    for (const sim::TranscriptEntry &entry : transcript) {
        if (entry.kind == sim::TranscriptEntry::Kind::Rx) {
            if (requests.empty() || requests.back().in == 5)
                requests.push_back({entry.time, entry.time, {}, 0, 0});
            requests.back().lastIn = entry.time;
            ++requests.back().in;
        } else if (entry.kind == sim::TranscriptEntry::Kind::Tx && !requests.empty()) {
            requests.back().lastOut = entry.time;
            ++requests.back().out;
        }
    }
    SampleCycle sum;
    int cycles = 0;
    // The transcript's byte times are the ends of the bytes on the line.
    for (std::size_t i = 0; i + 1 < requests.size(); ++i) {
        const Request &request = requests[i];
        if (request.in != 5 || request.out != 2)
            continue;
        ++cycles;
        sum.cycle += requests[i + 1].firstIn - request.firstIn;
        sum.requestGaps += Seconds(request.lastIn - request.firstIn) - 4 * kByteTime;
        sum.replyLate += Seconds(request.lastOut - request.lastIn) - 2 * kByteTime;
        sum.turnaround += Seconds(requests[i + 1].firstIn - request.lastOut) - kByteTime;
    }
    for (Seconds *part : {&sum.cycle, &sum.requestGaps, &sum.replyLate, &sum.turnaround})
        *part /= std::max(cycles, 1);
    // The transcript has whole microseconds: back-to-back bytes can come out a little under.
    sum.requestGaps = std::max(sum.requestGaps, Seconds{0});
    return sum;
}

std::string microseconds(Seconds value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f us", value.count() * 1e6);
    return text;
}

// A real program on the desktop, against the line.
class RealProgram {
public:
    RealProgram(VirtualDesktop &desktop, const char *program) : m_desktop(desktop), m_run(desktop, program) {}

    pid_t pid() const { return static_cast<pid_t>(m_run.processId()); }

    WindowId window(const QString &caption)
    {
        if (const std::optional<WindowId> found = m_desktop.findWindow(caption, kPatience))
            return *found;
        throw std::runtime_error("no window \"" + caption.toStdString() + "\": " + m_run.standardError().toStdString());
    }

    // The share of one core the program uses over the measuring time.
    struct CpuUse {
        double share;
        Clock::time_point from, to;
    };
    CpuUse cpuUse()
    {
        const Seconds cpuBefore = processCpuTime(pid());
        const Clock::time_point from = Clock::now();
        serveFor(kMeasureTime);
        const Seconds cpuAfter = processCpuTime(pid());
        const Clock::time_point to = Clock::now();
        return {share(cpuAfter - cpuBefore, to - from), from, to};
    }

    void close(const QString &caption)
    {
        m_desktop.closeWindow(window(caption));
        if (!m_run.waitForExit(kPatience) || m_run.exitStatus() != 0)
            throw std::runtime_error("the program did not end as it should: " + m_run.standardError().toStdString());
    }

private:
    VirtualDesktop &m_desktop;
    ProgramRun m_run;
};

// Tells the transactions' window nothing; the figures are the line's.
class QuietParameterView : public ParameterView {
public:
    void showDeviceNumber(std::uint8_t) override {}
    void showCharacterDelay(std::uint8_t) override {}
    void showKeyCode(int, std::uint8_t) override {}
    void setButtonEnabled(TransactionButton, bool) override {}
    void setWindowReading(bool) override {}
};

template <typename Transaction>
Seconds timed(Transaction transaction)
{
    const Clock::time_point before = Clock::now();
    transaction();
    return Clock::now() - before;
}

// When the reply to the first read of the parameters has been handed to the PC.
std::optional<std::chrono::microseconds> endOfFirstRead(const std::vector<sim::TranscriptEntry> &transcript)
{
    constexpr int kReplyBytes = 21;
    std::vector<std::uint8_t> lastIn;
    int repliedBytes = -1;
    for (const sim::TranscriptEntry &entry : transcript) {
        if (entry.kind == sim::TranscriptEntry::Kind::Rx) {
            lastIn.push_back(entry.byte);
            if (repliedBytes < 0 && lastIn.size() >= 3 &&
                std::equal(command::kReadParameters.begin(), command::kReadParameters.end(), lastIn.end() - 3))
                repliedBytes = 0;
        } else if (entry.kind == sim::TranscriptEntry::Kind::Tx && repliedBytes >= 0 &&
                   ++repliedBytes == kReplyBytes) {
            return entry.time;
        }
    }
    return std::nullopt;
}

// When the reply to the first channel request has been handed to the PC.
std::optional<std::chrono::microseconds> endOfFirstReading(const std::vector<sim::TranscriptEntry> &transcript)
{
    int out = 0;
    for (const sim::TranscriptEntry &entry : transcript) {
        if (entry.kind == sim::TranscriptEntry::Kind::Tx && ++out == 2)
            return entry.time;
    }
    return std::nullopt;
}

struct Launch {
    Seconds startUp{0};
    Seconds mapped{0};  // to the window being mapped
    long peakKiB = 0;
};

// Launches of a program to the moment `ready` finds in the transcript, each
// with its own line.
Launch launches(VirtualDesktop &desktop, const char *program, const QString &caption,
                std::optional<std::chrono::microseconds> (*ready)(const std::vector<sim::TranscriptEntry> &))
{
    WindowMapWatch watch(desktop.display());
    std::vector<double> startUps, maps, peaks;
    for (int launch = 0; launch < kLaunches; ++launch) {
        SimulatedLine line(lineWith());
        watch.clear();
        const Clock::time_point launchedAt = Clock::now();
        RealProgram run(desktop, program);
        const std::optional<Clock::time_point> mapped = watch.nextMap(kPatience);
        const std::chrono::microseconds readyAt =
            waitFor<std::chrono::microseconds>([&] { return ready(line.transcript()); }, "the program's first reply");
        startUps.push_back(Seconds(readyAt - line.lineTime(launchedAt)).count());
        maps.push_back(mapped ? Seconds(*mapped - launchedAt).count() : 0);
        serveFor(500ms);
        peaks.push_back(static_cast<double>(peakMemoryKiB(run.pid())));
        run.close(caption);
    }
    return {Seconds(median(startUps)), Seconds(median(maps)), static_cast<long>(median(peaks))};
}

// Launches of the minimal Qt window to its window being mapped.
Launch minimalWindowLaunches(VirtualDesktop &desktop)
{
    WindowMapWatch watch(desktop.display());
    std::vector<double> startUps, peaks;
    for (int launch = 0; launch < kLaunches; ++launch) {
        watch.clear();
        const Clock::time_point launchedAt = Clock::now();
        ProgramRun run(desktop, MINIMAL_WINDOW_PROGRAM);
        const std::optional<Clock::time_point> mapped = watch.nextMap(kPatience);
        if (!mapped)
            throw std::runtime_error("the minimal window was never mapped");
        startUps.push_back(Seconds(*mapped - launchedAt).count());
        serveFor(500ms);
        peaks.push_back(static_cast<double>(peakMemoryKiB(static_cast<pid_t>(run.processId()))));
    }
    return {Seconds(median(startUps)), Seconds(median(startUps)), static_cast<long>(median(peaks))};
}

Report measure()
{
    Report report{today(), machineDescription(), {}, {}};
    std::vector<Figure> &figures = report.figures;
    VirtualDesktop desktop;

    // 1. The sweep's rate with every module present and no conversion time.
    {
        SimulatedLine line(lineWith());
        QtSerialLink link;
        const Sweep result = sweep(link, kPeriods);
        figures.push_back({"1 Monitor sweep rate (samples shown per period)", meanCount(result), "/s",
                           kSamplesPerSecond, "line limit", 0.95, {}});
        const SampleCycle parts = sampleCycle(line.transcript());
        char cpu[16];
        std::snprintf(cpu, sizeof cpu, "%.1f %%", 100 * share(result.cpu, result.wall));
        report.notes.push_back(
            "1: a sample takes " + microseconds(parts.cycle) + " against 7 byte times of " +
            microseconds(7 * kByteTime) + ": from the reply's last byte to the next request on the line " +
            microseconds(parts.turnaround) + " (the program's wake-up and work, and the simulator's), the " +
            "simulator's lateness in sending the reply " + microseconds(parts.replyLate) + ", gaps inside the " +
            "request " + microseconds(parts.requestGaps) + ". Without a window the sweep uses " + cpu +
            " of a core.");
    }
    figures.push_back({"1 the line's ceiling: a blocking reader, no event loop", blockingReaderRate(), "/s",
                       kSamplesPerSecond, "line limit", {}, {}});

    // 2. The same in the real window on the desktop.
    long monitorPeakKiB = 0;
    {
        SimulatedLine line(lineWith());
        RealProgram program(desktop, KELMOR_TEST_PROGRAM);
        program.window(kMonitorCaption);
        serveFor(1s);
        const RealProgram::CpuUse cpu = program.cpuUse();
        const int bytes = bytesSent(line.transcript(), line.lineTime(cpu.from), line.lineTime(cpu.to));
        figures.push_back({"2 KELMOR_Test on Xvfb: sweep rate", bytes / 2 / Seconds(cpu.to - cpu.from).count(), "/s",
                           kSamplesPerSecond, "line limit", 0.95, {}});
        figures.push_back({"2 KELMOR_Test on Xvfb: CPU at that rate", 100 * cpu.share, "%", 100, "one core", {}, 0.10});
        monitorPeakKiB = peakMemoryKiB(program.pid());
        program.close(kMonitorCaption);
    }

    // 3. The transactions, with the window's part left out.
    {
        const sim::ControllerOptions options = lineWith();
        SimulatedLine line(options);
        QtSerialLink link;
        QtEventPump pump;
        StoredParameters record;
        QuietParameterView view;
        ParameterTransactions transactions(link, pump, record, view);
        transactions.startUp(1);
        std::vector<double> reads, programmings;
        for (int i = 0; i < 9; ++i)
            reads.push_back(timed([&] { transactions.GetSettings(); }).count());
        for (int i = 0; i < 3; ++i)
            programmings.push_back(timed([&] { transactions.ProgramSettings(); }).count());
        figures.push_back({"3 GetSettings", 1000 * median(reads), "ms", 1000 * 24 * kByteTime.count(),
                           "24 byte times", {}, 1.10});
        const Seconds programmingLimit = 42 * kByteTime + kKeyCount * (options.board.keyWriteTime + kProgrammingPause);
        figures.push_back({"3 ProgramSettings", 1000 * median(programmings), "ms", 1000 * programmingLimit.count(),
                           "line + writes + pauses", {}, 1.10});
    }

    // 4. Waiting: the real programs, and the same waits spinning as designed.
    {
        SimulatedLine line(lineWith([](auto &options) { options.faults.silent = true; }));
        RealProgram program(desktop, VANTREL_CONFIG_PROGRAM);
        program.window(kReadingCaption);
        serveFor(500ms);
        figures.push_back({"4 VANTREL_Config_COM1 link test, silent controller", 100 * program.cpuUse().share, "%",
                           100, "one core", {}, 0.05});
        program.close(kReadingCaption);
    }
    {
        SimulatedLine line(lineWith([](auto &options) { options.board.modules.clear(); }));
        RealProgram program(desktop, KELMOR_TEST_PROGRAM);
        program.window(kMonitorCaption);
        serveFor(500ms);
        figures.push_back({"4 KELMOR_Test, no module present", 100 * program.cpuUse().share, "%", 100, "one core", {},
                           0.05});
        program.close(kMonitorCaption);
    }
    {
        SimulatedLine line(lineWith([](auto &options) { options.faults.silent = true; }));
        QtSerialLink link{std::chrono::microseconds{0}};
        QtEventPump pump;
        StoredParameters record;
        QuietParameterView view;
        ParameterTransactions transactions(link, pump, record, view);
        QTimer::singleShot(kMeasureTime, [&] { pump.stop(std::make_exception_ptr(WindowClosed{})); });
        const Seconds cpuBefore = threadCpuTime();
        const Clock::time_point before = Clock::now();
        try {
            transactions.startUp(1);
        } catch (const WindowClosed &) {
        }
        figures.push_back({"4 the link test spinning as designed (no window)",
                           100 * share(threadCpuTime() - cpuBefore, Clock::now() - before), "%", 100, "one core",
                           {}, {}});
    }
    {
        SimulatedLine line(lineWith([](auto &options) { options.board.modules.clear(); }));
        QtSerialLink link{std::chrono::microseconds{0}};
        const Sweep result = sweep(link, kPeriods);
        figures.push_back({"4 the absent module's sweep spinning as designed (no window)",
                           100 * share(result.cpu, result.wall), "%", 100, "one core", {}, {}});
    }

    // 5. Readings on their own channel when the line misbehaves: every 100th
    // reply late, within the budget of a read (about 10 ms) or after both
    // reads of its request have given up; every reply held by an adapter's
    // latency timer.
    struct LineFault {
        const char *name;
        std::function<void(sim::ControllerOptions &)> set;
        bool rateShown;
    };
    const LineFault lineFaults[] = {
        {"1 reply in 100 late 5 ms", [](auto &options) { options.faults = {.lateBy = 5ms, .lateEvery = 100}; }, false},
        {"1 reply in 100 late 50 ms", [](auto &options) { options.faults = {.lateBy = 50ms, .lateEvery = 100}; },
         false},
        {"replies in bursts 16 ms apart", [](auto &options) { options.deliverEvery = 16ms; }, true},
    };
    for (const LineFault &fault : lineFaults) {
        SimulatedLine line(lineWith([&](sim::ControllerOptions &options) {
            options.board.encodeChannel = true;
            fault.set(options);
        }));
        QtSerialLink link;
        const Sweep result = sweep(link, kPeriods);
        figures.push_back({std::string("5 readings on own channel, ") + fault.name,
                           100.0 * result.onOwnChannel / std::max(result.shown, 1), "%", 100, "all readings", 0.99,
                           {}});
        if (fault.rateShown)
            figures.push_back({std::string("5 monitor sweep rate, ") + fault.name, meanCount(result), "/s",
                               kSamplesPerSecond, "line limit", {}, {}});
    }

    // 6 and 7. Start-up and peak memory against the minimal Qt window.
    {
        const Launch minimal = minimalWindowLaunches(desktop);
        const Launch config = launches(desktop, VANTREL_CONFIG_PROGRAM, kConfigCaption, endOfFirstRead);
        const Launch monitor = launches(desktop, KELMOR_TEST_PROGRAM, kMonitorCaption, endOfFirstReading);
        const double minimalMs = 1000 * minimal.startUp.count();
        figures.push_back({"6 VANTREL_Config_COM1 launch to end of first read", 1000 * config.startUp.count(), "ms",
                           minimalMs, "minimal window mapped", {}, {}});
        figures.push_back({"6 KELMOR_Test launch to first reading", 1000 * monitor.startUp.count(), "ms", minimalMs,
                           "minimal window mapped", {}, {}});
        char mapped[160];
        std::snprintf(mapped, sizeof mapped,
                      "6: windows mapped (medians of %d launches): minimal %.1f ms, VANTREL_Config_COM1 %.1f ms, "
                      "KELMOR_Test %.1f ms.",
                      kLaunches, 1000 * minimal.mapped.count(), 1000 * config.mapped.count(),
                      1000 * monitor.mapped.count());
        report.notes.push_back(mapped);
        const double minimalMiB = minimal.peakKiB / 1024.0;
        figures.push_back({"7 VANTREL_Config_COM1 peak memory", config.peakKiB / 1024.0, "MiB", minimalMiB,
                           "minimal window", {}, {}});
        figures.push_back({"7 KELMOR_Test peak memory (after its sweep)", monitorPeakKiB / 1024.0, "MiB", minimalMiB,
                           "minimal window", {}, {}});
    }
    return report;
}

} // namespace
} // namespace vantrel::bench

int main(int argc, char **argv)
{
    using namespace vantrel::bench;
    // This process's own objects need no screen; the programs get the private Xvfb.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    try {
        const Report report = measure();
        printReport(report);
        const std::string path = BENCH_OUTPUT_DIR "/bench.json";
        writeJson(report, path);
        std::printf("\nWritten to %s\n", path.c_str());
        return 0;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "run-bench: %s\n", error.what());
        return 1;
    }
}
