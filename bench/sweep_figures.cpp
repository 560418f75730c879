// Figures 1, 2, 5 and 8: how fast the monitor sweeps the line, whether what
// it shows is the board's own when the line misbehaves, and both on a PC
// whose every core is busy.
#include "bench_support.h"
#include "busy_cores.h"
#include "figures.h"

#include "commands.h"
#include "monitor_caption.h"
#include "port_device.h"
#include "process_stats.h"
#include "pseudo_terminal.h"
#include "qt_serial_link.h"
#include "simulated_line.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace vantrel::bench {
namespace {

using namespace std::chrono_literals;
using test_support::VirtualDesktop;

// The best client of this line on this machine: blocking reads, no event
// loop, one write a request, for the measuring time. What it misses of the
// line's limit is the simulated line's: its wake-ups to send and to receive,
// and the pseudo-terminal between.
struct BlockingReader {
    double samplesPerSecond;
    double cpuShare;
};

// A board's A/D conversion before each reply, for figures 1 and 2.
constexpr std::chrono::microseconds kConversion{100};

// A sweep's first period holds its start-up, in which the first reading
// waits for a quiet line: its rate and its samples' parts are those after it.
const std::chrono::microseconds kFirstPeriod =
    std::chrono::duration_cast<std::chrono::microseconds>(monitor::kPeriod);

sim::ControllerOptions convertingLine()
{
    return lineWith([](sim::ControllerOptions &options) { options.replyLatency = kConversion; });
}

// A controller that takes 1.7 to 1.9 ms to answer, for figure 8.
constexpr std::chrono::microseconds kSlowReply{1700};
constexpr std::chrono::microseconds kSlowReplyJitter{200};

sim::ControllerOptions slowLine()
{
    return lineWith([](sim::ControllerOptions &options) {
        options.replyLatency = kSlowReply;
        options.latencyJitter = kSlowReplyJitter;
    });
}

// Each loaded sweep, in periods: long enough for a row to go old six times
// over, short enough to keep the bench's run short.
constexpr std::size_t kLoadedPeriods = 12;

BlockingReader blockingReader(const sim::ControllerOptions &options)
{
    SimulatedLine line(options);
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
    const Seconds cpuBefore = threadCpuTime();
    const Clock::time_point start = Clock::now();
    while (Clock::now() - start < kMeasureTime) {
        const auto request = command::analogRequest(true, 0, samples % kChannelCount);
        if (::write(port.fd, request.data(), request.size()) != static_cast<ssize_t>(request.size()) ||
            sim::readExactly(port.fd, 2).size() != 2)
            throw std::runtime_error("the simulated controller stopped answering the blocking reader");
        ++samples;
    }
    const Seconds wall = Clock::now() - start;
    return {samples / wall.count(), share(threadCpuTime() - cpuBefore, wall)};
}

std::string percent(double share)
{
    char text[16];
    std::snprintf(text, sizeof text, "%.2f %%", 100 * share);
    return text;
}

// Where the time of a sample goes beyond its 7 byte times, on average.
struct SampleCycle {
    Seconds cycle{0};        // from one request's first byte to the next one's
    Seconds requestGaps{0};  // the request's 5 bytes not back to back on the line
    Seconds replyLate{0};    // the reply's last byte handed to the PC after it was due
    Seconds turnaround{0};   // from that byte to the next request being on the line
};

// Of the requests whose first byte is on the line from `from` to `to`.
SampleCycle sampleCycle(const std::vector<TranscriptEntry> &transcript, std::chrono::microseconds from,
                        std::chrono::microseconds to)
{
    struct Request {
        std::chrono::microseconds firstIn{0}, lastIn{0}, lastOut{0};
        int in = 0, out = 0;
    };
    std::vector<Request> requests;
    for (const TranscriptEntry &entry : transcript) {
        if (entry.kind == TranscriptEntry::Kind::Rx) {
            if (requests.empty() || requests.back().in == 5)
                requests.push_back({entry.time, entry.time, {}, 0, 0});
            requests.back().lastIn = entry.time;
            ++requests.back().in;
        } else if (entry.kind == TranscriptEntry::Kind::Tx && !requests.empty()) {
            requests.back().lastOut = entry.time;
            ++requests.back().out;
        }
    }
    SampleCycle sum;
    int cycles = 0;
    // The transcript's byte times are the ends of the bytes on the line.
    for (std::size_t i = 0; i + 1 < requests.size(); ++i) {
        const Request &request = requests[i];
        if (request.in != 5 || request.out != 2 || request.firstIn < from || request.firstIn >= to)
            continue;
        ++cycles;
        sum.cycle += requests[i + 1].firstIn - request.firstIn;
        sum.requestGaps += Seconds(request.lastIn - request.firstIn) - 4 * kLineByteTime;
        sum.replyLate += Seconds(request.lastOut - request.lastIn) - 2 * kLineByteTime;
        sum.turnaround += Seconds(requests[i + 1].firstIn - request.lastOut) - kLineByteTime;
    }
    for (Seconds *part : {&sum.cycle, &sum.requestGaps, &sum.replyLate, &sum.turnaround})
        *part /= std::max(cycles, 1);
    // The transcript has whole microseconds: back-to-back bytes can come out a little under.
    sum.requestGaps = std::max(sum.requestGaps, Seconds{0});
    return sum;
}

// How long each row showed a reading younger than kReadingOldAfter
// from `from` to `to`, all rows together; and the longest a row waited for
// its next reading then.
struct LiveRows {
    Seconds live{0};
    Seconds longestWait{0};
};

LiveRows liveRows(const Sweep &sweep, Clock::time_point from, Clock::time_point to)
{
    const auto fresh = std::chrono::duration_cast<Clock::duration>(monitor::kReadingOldAfter);
    LiveRows rows;
    for (const std::vector<Clock::time_point> &shownAt : sweep.shownAt) {
        Clock::time_point previous = from;
        for (std::size_t i = 0; i < shownAt.size(); ++i) {
            const Clock::time_point next = i + 1 < shownAt.size() ? std::min(shownAt[i + 1], to) : to;
            const Clock::time_point liveFrom = std::max(shownAt[i], from);
            const Clock::time_point liveTo = std::min(shownAt[i] + fresh, next);
            if (liveTo > liveFrom)
                rows.live += liveTo - liveFrom;
            if (shownAt[i] > from)
                rows.longestWait = std::max<Seconds>(rows.longestWait, std::min(shownAt[i], to) - previous);
            previous = std::max(shownAt[i], from);
        }
        rows.longestWait = std::max<Seconds>(rows.longestWait, to - previous);
    }
    return rows;
}

} // namespace

long measureSweepRate(Report &report, test_support::VirtualDesktop &desktop)
{
    std::vector<Figure> &figures = report.figures;
    // 1. The sweep without a window, held against the best client of the
    // same line in the same run, with every module present and a conversion
    // time of 0.1 ms.
    const BlockingReader best = blockingReader(convertingLine());
    figures.push_back({"1 a blocking reader, no event loop: samples a second", best.samplesPerSecond, "/s",
                       kSamplesPerSecond, "line limit", {}, {}});
    figures.push_back({"1 a blocking reader: CPU at that rate", 100 * best.cpuShare, "%", 100, "one core", {}, {}});
    double sweepCpu = 0;
    {
        SimulatedLine line(convertingLine());
        QtSerialLink link{portDeviceOfThisRun};
        const Sweep result = sweep(link, kPeriods);
        sweepCpu = share(result.cpu, result.wall);
        figures.push_back({"1 sweep without window: samples shown a second", meanCount(result), "/s",
                           best.samplesPerSecond, "blocking reader", 0.98, {}});
        figures.push_back({"1 sweep without window: CPU", 100 * sweepCpu, "%", 100 * best.cpuShare,
                           "blocking reader", {}, 3});
        figures.push_back({"1 sweep without window, against the line", meanCount(result), "/s", kSamplesPerSecond,
                           "line limit", {}, {}});
        const std::vector<TranscriptEntry> transcript = line.transcript();
        const SampleCycle parts =
            sampleCycle(transcript, firstByteIn(transcript).value_or(std::chrono::microseconds{0}) + kFirstPeriod,
                        std::chrono::microseconds::max());
        report.notes.push_back(
            "1: a sample takes " + microseconds(parts.cycle) + " against 7 byte times of " +
            microseconds(7 * kLineByteTime) + ": from the reply's last byte to the next request on the line " +
            microseconds(parts.turnaround) + " (the program's wake-up and work, and the simulator's), the " +
            "simulator's lateness in sending the reply " + microseconds(parts.replyLate) + ", gaps inside the " +
            "request " + microseconds(parts.requestGaps) + ". Without a window the sweep uses " + percent(sweepCpu) +
            " of a core, the blocking reader " + percent(best.cpuShare) + ".");
    }

    // 2. The same in the real window on the desktop.
    long monitorPeakKiB = 0;
    {
        SimulatedLine line(convertingLine());
        RealProgram program(desktop, KELMOR_TEST_PROGRAM);
        program.window(monitor::kCaption);
        serveFor(1s);
        const RealProgram::CpuUse cpu = program.cpuUse();
        const int bytes = bytesSent(line.transcript(), line.lineTime(cpu.from), line.lineTime(cpu.to));
        const double rate = bytes / 2 / Seconds(cpu.to - cpu.from).count();
        figures.push_back({"2 KELMOR_Test on Xvfb: samples a second", rate, "/s", best.samplesPerSecond,
                           "blocking reader", 0.98, {}});
        figures.push_back({"2 KELMOR_Test on Xvfb, against the line", rate, "/s", kSamplesPerSecond, "line limit", {},
                           {}});
        figures.push_back({"2 KELMOR_Test on Xvfb: CPU at that rate", 100 * cpu.share, "%", 100 * best.cpuShare,
                           "blocking reader", {}, 3});
        char note[300];
        std::snprintf(note, sizeof note,
                      "2: of KELMOR_Test's CPU the sweep accounts for about %s (as without a window), the window "
                      "(frames, events, X) for the rest; it woke up %.0f times a second, %.1f a sample (the "
                      "blocking reader twice, for each reply byte; the sweep also for its look at the reply's "
                      "earliest moment).",
                      percent(sweepCpu).c_str(), cpu.wakeUpsPerSecond, cpu.wakeUpsPerSecond / rate);
        report.notes.push_back(note);
        monitorPeakKiB = peakMemoryKiB(program.pid());
        program.close(monitor::kCaption);
    }

    // 2. vantrel sweep, the terminal command, writing each reading to a CSV
    // file: its samples on the line, counted as KELMOR_Test's, from the end of
    // its first period for 2.5 s of its 4; the medians of kCommandRuns runs,
    // since where the system puts a new process moves its rate by a percent
    // or two. Samples, not readings: the blocking reader too counts
    // exchanges, and a reading is only written once the next reply has
    // proven it.
    // The same for a sweep of the six modules the board has, found at the
    // start: the line's limit is the same whatever the module.
    const auto vantrelSweep = [&](const QStringList &modules, std::vector<double> &rates, std::vector<double> &cycles,
                                  std::vector<double> &turnarounds, QString &printed) {
        for (int run = 0; run < kCommandRuns; ++run) {
            SimulatedLine line(convertingLine());
            const Clock::time_point launchedAt = Clock::now();
            test_support::ProgramRun program(
                desktop, VANTREL_PROGRAM,
                QStringList{"sweep", "--seconds", "4", "--csv", BENCH_OUTPUT_DIR "/vantrel-sweep.csv"} + modules);
            const Clock::time_point from = launchedAt + kFirstPeriod;
            serveFor(from - Clock::now());
            serveFor(2500ms);
            const Clock::time_point to = Clock::now();
            waitForSuccess(program);
            const std::vector<TranscriptEntry> transcript = line.transcript();
            rates.push_back(bytesSent(transcript, line.lineTime(from), line.lineTime(to)) / 2 /
                            Seconds(to - from).count());
            const SampleCycle parts = sampleCycle(transcript, line.lineTime(from), line.lineTime(to));
            cycles.push_back(parts.cycle.count());
            turnarounds.push_back(parts.turnaround.count());
            printed = program.standardOutput().split('\n').filter(QRegularExpression("^samples a second: ")).value(0);
        }
    };
    {
        std::vector<double> rates, cycles, turnarounds;
        QString printed;
        vantrelSweep({}, rates, cycles, turnarounds, printed);
        figures.push_back({"2 vantrel sweep --csv: samples a second", median(rates), "/s", best.samplesPerSecond,
                           "blocking reader", 0.98, {}});
        report.notes.push_back("2: vantrel sweep's sample takes " + microseconds(Seconds(median(cycles))) +
                               ", from the reply's last byte to the next request on the line " +
                               microseconds(Seconds(median(turnarounds))) + " (medians of " +
                               std::to_string(kCommandRuns) + " runs); its last run printed \"" +
                               printed.toStdString() + "\" over its whole run, its start-up included.");
    }
    {
        std::vector<double> rates, cycles, turnarounds;
        QString printed;
        vantrelSweep({"--module", "all"}, rates, cycles, turnarounds, printed);
        figures.push_back({"9 vantrel sweep --module all, six modules: samples a second", median(rates), "/s",
                           best.samplesPerSecond, "blocking reader", 0.98, {}});
    }
    // 9. vantrel modules on a board with none: each module asked as a sweep
    // asks an absent module's channel, so no more than six such turns. The
    // turn is a sweep's of an absent module, from the end of its first period
    // for 2 s: two requests, each waited for in vain.
    {
        const auto noModule = [] {
            return lineWith([](sim::ControllerOptions &options) {
                options.replyLatency = kConversion;
                options.board.modules.clear();
            });
        };
        std::vector<double> turns, probes;
        for (int run = 0; run < kCommandRuns; ++run) {
            {
                SimulatedLine line(noModule());
                const Clock::time_point launchedAt = Clock::now();
                test_support::ProgramRun program(desktop, VANTREL_PROGRAM, {"sweep", "--seconds", "3"});
                const Clock::time_point from = launchedAt + kFirstPeriod;
                serveFor(from - Clock::now());
                serveFor(2000ms);
                const Clock::time_point to = Clock::now();
                program.waitForExit(std::chrono::seconds(20));  // no reading came: status 1
                const std::vector<TranscriptEntry> transcript = line.transcript();
                const auto requests = std::ranges::count_if(transcript, [&](const TranscriptEntry &entry) {
                    // A request's one 254: no port, device or channel byte is one.
                    return entry.kind == TranscriptEntry::Kind::Rx && entry.byte == command::kLead &&
                           entry.time >= line.lineTime(from) && entry.time < line.lineTime(to);
                });
                turns.push_back(Seconds(to - from).count() / (static_cast<double>(requests) / 2));
            }
            SimulatedLine line(noModule());
            test_support::ProgramRun program(desktop, VANTREL_PROGRAM, {"modules"});
            waitForSuccess(program);
            const std::chrono::microseconds ended = line.lineTime(Clock::now());
            const std::optional<std::chrono::microseconds> first = firstByteIn(line.transcript());
            if (first)
                probes.push_back(Seconds(ended - *first).count());
        }
        figures.push_back({"9 vantrel modules, none present: from its first byte to its end", 1000 * median(probes), "ms",
                           6 * 1000 * median(turns), "6 turns of a sweep of an absent module", {}, 1.1});
    }

    return monitorPeakKiB;
}

void measureLineFaults(Report &report)
{
    // 5. Readings on their own channel when the line misbehaves: every 100th
    // reply late, within the budget of a read (about 10 ms) or after both
    // reads of its request have given up; every reply held by an adapter's
    // latency timer; and a board that converts for 1.5 ms and queues what
    // comes meanwhile, with a late reply or with keypad presses unasked.
    struct LineFault {
        const char *name;
        std::function<void(sim::ControllerOptions &)> set;
        bool rateShown;
    };
    auto queuing = [](sim::ControllerOptions &options) {
        options.whenBusy = sim::WhenBusy::Queue;
        options.replyLatency = 1500us;
    };
    const LineFault lineFaults[] = {
        {"1 reply in 100 late 5 ms", [](auto &options) { options.faults.lateBy = 5ms; options.faults.lateEvery = 100; }, false},
        {"1 reply in 100 late 50 ms", [](auto &options) { options.faults.lateBy = 50ms; options.faults.lateEvery = 100; },
         false},
        {"replies in bursts 16 ms apart", [](auto &options) { options.deliverEvery = 16ms; }, true},
        {"1.5 ms conversion, queued, 1 reply in 300 late 1.2 s",
         [&](auto &options) {
             queuing(options);
             options.faults.lateBy = 1200ms;
             options.faults.lateEvery = 300;
         },
         true},
        {"1.5 ms conversion, queued, unasked pairs", [&](auto &options) {
             queuing(options);
             options.faults.unsolicited = {49, 50};
             options.faults.unsolicitedRandomEvery = 300ms;
         },
         true},
    };
    for (const LineFault &fault : lineFaults) {
        SimulatedLine line(lineWith([&](sim::ControllerOptions &options) {
            options.board.encodeChannel = true;
            fault.set(options);
        }));
        QtSerialLink link{portDeviceOfThisRun};
        const Sweep result = sweep(link, kPeriods);
        report.figures.push_back({std::string("5 readings on own channel, ") + fault.name,
                           100.0 * result.onOwnChannel / std::max(result.shown, 1), "%", 100, "all readings", 0.99,
                           {}});
        if (fault.rateShown)
            report.figures.push_back({std::string("5 monitor sweep rate, ") + fault.name, meanCount(result), "/s",
                               kSamplesPerSecond, "line limit", {}, {}});
    }

}

void measureSweepUnderLoad(Report &report)
{
    // 8. The sweep on a technician's PC with a build running: one spinning
    // process for each core while the sweep runs, against a controller that
    // answers 1.7 to 1.9 ms after each request. Its rate is held against the
    // blocking reader of the same line without the load.
    const BlockingReader unloaded = blockingReader(slowLine());
    std::vector<Figure> &figures = report.figures;
    std::size_t spinners = 0;
    std::string note;
    {
        SimulatedLine line(slowLine());
        QtSerialLink link{portDeviceOfThisRun};
        const BusyCores load;
        spinners = load.count();
        const Sweep result = sweep(link, kLoadedPeriods);
        const Clock::time_point from = result.start + kFirstPeriod;
        const Clock::time_point to = result.start + std::chrono::duration_cast<Clock::duration>(result.wall);
        const LiveRows rows = liveRows(result, from, to);
        figures.push_back({"8 every core busy: rows drawn live",
                           100 * share(rows.live, kChannelCount * (to - from)), "%", 100, "the rows' whole time", 0.9,
                           {}});
        figures.push_back({"8 every core busy: samples shown a second", meanCount(result), "/s",
                           unloaded.samplesPerSecond, "blocking reader, no load", {}, {}});
        const SampleCycle parts = sampleCycle(line.transcript(), line.lineTime(from), line.lineTime(to));
        const Seconds meanConversion = kSlowReply + kSlowReplyJitter / 2;
        char text[500];
        std::snprintf(text, sizeof text,
                      "a sample took %s (the blocking reader's without the load %s): from the reply's last byte "
                      "to the next request on the line %s, the simulator's lateness in sending the reply %s beyond "
                      "its %s of conversion on average; the longest a row waited for a reading was %.2f s.",
                      microseconds(parts.cycle).c_str(),
                      microseconds(Seconds(1.0 / unloaded.samplesPerSecond)).c_str(),
                      microseconds(parts.turnaround).c_str(), microseconds(parts.replyLate - meanConversion).c_str(),
                      microseconds(meanConversion).c_str(), rows.longestWait.count());
        note = text;
    }
    {
        sim::ControllerOptions doubling = slowLine();
        doubling.board.encodeChannel = true;
        doubling.faults.doubleReplyByte = 1;
        doubling.faults.doubleEvery = 10;
        SimulatedLine line(doubling);
        QtSerialLink link{portDeviceOfThisRun};
        const BusyCores load;
        const Sweep result = sweep(link, kLoadedPeriods);
        figures.push_back({"8 every core busy, doubled reply bytes: readings on own channel",
                           100.0 * result.onOwnChannel / std::max(result.shown, 1), "%", 100, "all readings", 1.0,
                           {}});
        char text[300];
        std::snprintf(text, sizeof text,
                      " With the first reply byte and every %dth after it sent twice, %d readings were shown, %d of "
                      "them on another channel, at %.0f samples a second.",
                      doubling.faults.doubleEvery, result.shown, result.shown - result.onOwnChannel,
                      meanCount(result));
        note += text;
    }
    report.notes.push_back("8: " + std::to_string(spinners) + " spinning processes, one a core, ran during each " +
                           "sweep of " + std::to_string(kLoadedPeriods) + " s and no longer. Under that load " + note);
}

} // namespace vantrel::bench
