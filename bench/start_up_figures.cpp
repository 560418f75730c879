// Figures 6 and 7: from launch to the first read or reading, and peak
// memory, against a minimal Qt window.
#include "bench_support.h"
#include "figures.h"

#include "commands.h"
#include "link_test.h"
#include "config_captions.h"
#include "monitor_caption.h"
#include "process_stats.h"
#include "simulated_line.h"
#include "window_map_watch.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace vantrel::bench {
namespace {

using namespace std::chrono_literals;
using test_support::ProgramRun;
using test_support::VirtualDesktop;

// When the reply to the first read of the parameters has been handed to the PC.
std::optional<std::chrono::microseconds> endOfFirstRead(const std::vector<TranscriptEntry> &transcript)
{
    constexpr int kReplyBytes = 21;
    std::vector<std::uint8_t> lastIn;
    int repliedBytes = -1;
    for (const TranscriptEntry &entry : transcript) {
        if (entry.kind == TranscriptEntry::Kind::Rx) {
            lastIn.push_back(entry.byte);
            if (repliedBytes < 0 && lastIn.size() >= 3 &&
                std::equal(command::kReadParameters.begin(), command::kReadParameters.end(), lastIn.end() - 3))
                repliedBytes = 0;
        } else if (entry.kind == TranscriptEntry::Kind::Tx && repliedBytes >= 0 &&
                   ++repliedBytes == kReplyBytes) {
            return entry.time;
        }
    }
    return std::nullopt;
}

// When the reply to the first channel request has been handed to the PC.
std::optional<std::chrono::microseconds> endOfFirstReading(const std::vector<TranscriptEntry> &transcript)
{
    int out = 0;
    for (const TranscriptEntry &entry : transcript) {
        if (entry.kind == TranscriptEntry::Kind::Tx && ++out == 2)
            return entry.time;
    }
    return std::nullopt;
}

// The last byte the program put on the line before `until`: the request
// whose reply it then waits for.
std::optional<std::chrono::microseconds> lastByteIn(const std::vector<TranscriptEntry> &transcript,
                                                    std::chrono::microseconds until)
{
    std::optional<std::chrono::microseconds> last;
    for (const TranscriptEntry &entry : transcript) {
        if (entry.time > until)
            break;
        if (entry.kind == TranscriptEntry::Kind::Rx)
            last = entry.time;
    }
    return last;
}

struct Launch {
    Seconds startUp{0};
    Seconds mapped{0};       // to the window being mapped
    Seconds firstByte{0};    // to the program's first byte on the line
    Seconds lastRequest{0};  // to its last byte before the reply it waits for
    long peakKiB = 0;
    ResidentMemory resident{0, 0};  // half a second after it was ready
};

// What each launch of one program measured; its memory taken half a second
// after it was ready.
struct LaunchSamples {
    std::vector<double> startUps, maps, firstBytes, lastRequests;
    std::vector<double> peaks, anonymous, files;

    void takeMemory(pid_t pid)
    {
        peaks.push_back(static_cast<double>(peakMemoryKiB(pid)));
        const ResidentMemory resident = residentMemory(pid);
        anonymous.push_back(static_cast<double>(resident.anonymousKiB));
        files.push_back(static_cast<double>(resident.fileKiB));
    }
    Launch medians() const
    {
        return {Seconds(median(startUps)),
                Seconds(median(maps)),
                Seconds(firstBytes.empty() ? 0 : median(firstBytes)),
                Seconds(lastRequests.empty() ? 0 : median(lastRequests)),
                static_cast<long>(median(peaks)),
                {static_cast<long>(median(anonymous)), static_cast<long>(median(files))}};
    }
};

// One launch of a program to the moment `ready` finds in the transcript, with
// a line of its own.
void launchProgram(VirtualDesktop &desktop, WindowMapWatch &watch, const char *program, const QString &caption,
                   std::optional<std::chrono::microseconds> (*ready)(const std::vector<TranscriptEntry> &),
                   LaunchSamples &samples)
{
    SimulatedLine line(lineWith());
    watch.clear();
    const Clock::time_point launchedAt = Clock::now();
    RealProgram run(desktop, program);
    const std::optional<Clock::time_point> mapped = watch.nextMap(kPatience);
    const std::chrono::microseconds readyAt =
        waitFor<std::chrono::microseconds>([&] { return ready(line.transcript()); }, "the program's first reply");
    samples.startUps.push_back(Seconds(readyAt - line.lineTime(launchedAt)).count());
    samples.firstBytes.push_back(Seconds(*firstByteIn(line.transcript()) - line.lineTime(launchedAt)).count());
    samples.lastRequests.push_back(
        Seconds(*lastByteIn(line.transcript(), readyAt) - line.lineTime(launchedAt)).count());
    samples.maps.push_back(mapped ? Seconds(*mapped - launchedAt).count() : 0);
    serveFor(500ms);
    samples.takeMemory(run.pid());
    run.close(caption);
}

// One launch of the minimal Qt window to its window being mapped.
void launchMinimalWindow(VirtualDesktop &desktop, WindowMapWatch &watch, LaunchSamples &samples)
{
    watch.clear();
    const Clock::time_point launchedAt = Clock::now();
    ProgramRun run(desktop, MINIMAL_WINDOW_PROGRAM);
    const std::optional<Clock::time_point> mapped = watch.nextMap(kPatience);
    if (!mapped)
        throw std::runtime_error("the minimal window was never mapped");
    samples.startUps.push_back(Seconds(*mapped - launchedAt).count());
    samples.maps.push_back(samples.startUps.back());
    serveFor(500ms);
    samples.takeMemory(static_cast<pid_t>(run.processId()));
}

} // namespace

void measureStartUp(Report &report, test_support::VirtualDesktop &desktop, long monitorPeakKiB)
{
    std::vector<Figure> &figures = report.figures;
    // 6 and 7. Start-up and peak memory against the minimal Qt window.
    {
        // In turns, so that the machine's drift moves the yardstick as much as the programs.
        WindowMapWatch watch(desktop.display());
        LaunchSamples minimalSamples, configSamples, monitorSamples;
        for (int launch = 0; launch < kLaunches; ++launch) {
            launchMinimalWindow(desktop, watch, minimalSamples);
            launchProgram(desktop, watch, VANTREL_CONFIG_PROGRAM, vantrel::config::kCaption, endOfFirstRead,
                          configSamples);
            launchProgram(desktop, watch, KELMOR_TEST_PROGRAM, vantrel::monitor::kCaption, endOfFirstReading,
                          monitorSamples);
        }
        const Launch minimal = minimalSamples.medians();
        const Launch config = configSamples.medians();
        const Launch monitor = monitorSamples.medians();
        // Start-up moves with the machine's other work as much as with the
        // programs: the ceiling only catches a clear fall back.
        const double minimalMs = 1000 * minimal.startUp.count();
        // The link test's answer counts once the line has stayed quiet after
        // it: a wait of the protocol's, which no start-up can do without.
        const double quietLookMs = std::chrono::duration<double, std::milli>(kQuietLineWait).count();
        figures.push_back({"6 VANTREL_Config_COM1 launch to end of first read", 1000 * config.startUp.count(), "ms",
                           minimalMs + quietLookMs, "minimal window mapped + link test's quiet look", {}, 2.5});
        figures.push_back({"6 KELMOR_Test launch to first reading", 1000 * monitor.startUp.count(), "ms", minimalMs,
                           "minimal window mapped", {}, 2.5});
        char mapped[600];
        std::snprintf(mapped, sizeof mapped,
                      "6: windows mapped (medians of %d launches): minimal %.1f ms, VANTREL_Config_COM1 %.1f ms, "
                      "KELMOR_Test %.1f ms; their first byte on the line at %.1f ms and %.1f ms. After it the first "
                      "read needs 28 byte times of the line (%.1f ms), the first reading 7 (%.1f ms). The read "
                      "command's last byte reached it at %.1f ms, after the link test's exchange and the event pass "
                      "that first paints the window; the first channel request's at %.1f ms.",
                      kLaunches, 1000 * minimal.mapped.count(), 1000 * config.mapped.count(),
                      1000 * monitor.mapped.count(), 1000 * config.firstByte.count(), 1000 * monitor.firstByte.count(),
                      1000 * 28 * kLineByteTime.count(), 1000 * 7 * kLineByteTime.count(),
                      1000 * config.lastRequest.count(), 1000 * monitor.lastRequest.count());
        report.notes.push_back(mapped);
        const double minimalMiB = minimal.peakKiB / 1024.0;
        figures.push_back({"7 VANTREL_Config_COM1 peak memory", config.peakKiB / 1024.0, "MiB", minimalMiB,
                           "minimal window", {}, 1.1});
        figures.push_back({"7 KELMOR_Test peak memory (after its sweep)", monitorPeakKiB / 1024.0, "MiB", minimalMiB,
                           "minimal window", {}, 1.1});
        const auto split = [](const Launch &launch) {
            char text[64];
            std::snprintf(text, sizeof text, "%.2f MiB of heap and %.2f of mapped files",
                          launch.resident.anonymousKiB / 1024.0, launch.resident.fileKiB / 1024.0);
            return std::string(text);
        };
        report.notes.push_back("7: resident half a second after the window was mapped or the first read or reading "
                               "done (medians): the minimal window " + split(minimal) + ", VANTREL_Config_COM1 " +
                               split(config) + ", KELMOR_Test " + split(monitor) +
                               "; heap is the controls, the faces' glyphs and the style's pixmaps, files the "
                               "libraries' code and data and the font files read.");
    }
}

} // namespace vantrel::bench
