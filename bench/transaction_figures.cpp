// Figure 3: the transactions against the line's time for their bytes.
#include "bench_support.h"
#include "figures.h"

#include "commands.h"
#include "parameter_file.h"
#include "parameter_transactions.h"
#include "parameter_view.h"
#include "polled_read.h"
#include "qt_event_pump.h"
#include "qt_serial_link.h"
#include "simulated_line.h"
#include "stored_parameters.h"

#include <algorithm>
#include <memory>
#include <cstdio>
#include <iterator>
#include <optional>
#include <span>

namespace vantrel::bench {

using namespace vantrel::config;
namespace {

// The programming pause: 251 passes of one poll interval.
constexpr Seconds kProgrammingPause = std::chrono::duration_cast<Seconds>(kKeyProgrammingPause);
constexpr Seconds kQuietLook = kQuietLineWait;
// One read: its command and reply on the line, then the look for a quiet line after it.
constexpr Seconds kOneRead = 24 * kLineByteTime + kQuietLook;
// A read is taken once two agree.
constexpr Seconds kReadLimit = 2 * kOneRead;
// The link test and the look for a quiet line after its answer.
constexpr Seconds kLinkTestLimit = 4 * kLineByteTime + kQuietLook;

// A programming's bytes on the line, the pause after each key code (the
// board stores a key code within it) and the read-back.
Seconds programmingLimit(const sim::ControllerOptions &options)
{
    // The read-back's own bytes are in kReadLimit, so the 42 byte times leave them out. Of the
    // pause and the board's write time only the longer counts for each key, since the two run at
    // once: a write that ends within the pause adds nothing.
    return 42 * kLineByteTime + kKeyCount * std::max<Seconds>(options.board.keyWriteTime, kProgrammingPause) +
           kReadLimit;
}

// When the PC's first `command` began on the line.
std::optional<std::chrono::microseconds> commandBegins(const std::vector<TranscriptEntry> &transcript,
                                                       std::span<const std::uint8_t> command)
{
    // Only the bytes from the PC are kept. A reply logged between two command bytes would
    // otherwise split the sequence, and the search below needs it unbroken.
    std::vector<TranscriptEntry> sent;
    std::copy_if(transcript.begin(), transcript.end(), std::back_inserter(sent),
                 [](const TranscriptEntry &entry) { return entry.kind == TranscriptEntry::Kind::Rx; });
    // The two ranges hold different types, so the predicate's parameters must stay in this order:
    // std::search passes the transcript's element first and the command's byte second.
    const auto found = std::search(sent.begin(), sent.end(), command.begin(), command.end(),
                                   [](const TranscriptEntry &entry, std::uint8_t byte) { return entry.byte == byte; });
    // Empty when the whole command never appears in sequence. Otherwise the time is that of its
    // first byte's entry, on the line's clock and not on Clock.
    return found == sent.end() ? std::nullopt : std::optional(found->time);
}

// Wall time of one call, its waits included. An exception from the call passes through, so a
// failed transaction yields no time at all.
template <typename Transaction>
Seconds timed(Transaction transaction)
{
    const Clock::time_point before = Clock::now();
    transaction();
    return Clock::now() - before;
}

} // namespace

void measureTransactions(Report &report, test_support::VirtualDesktop &desktop)
{
    std::vector<Figure> &figures = report.figures;
    double readSeconds = 0;
    Seconds programmingBeyond{0};
    // 3. The transactions, with the window's part left out.
    {
        const sim::ControllerOptions options = lineWith();
        SimulatedLine line(options);
        QtSerialLink link{portDeviceOfThisRun};
        QtEventPump pump;
        StoredParameters record;
        QuietParameterView view;
        ParameterTransactions transactions(link, pump, record, view);
        expectDone(transactions.startUp(1), "the start-up");
        std::vector<double> reads, programmings;
        for (int i = 0; i < 9; ++i)
            reads.push_back(timed([&] { expectDone(transactions.GetSettings(), "GetSettings"); }).count());
        for (int i = 0; i < 3; ++i)
            programmings.push_back(
                timed([&] { expectDone(transactions.ProgramSettings(), "ProgramSettings"); }).count());
        figures.push_back({"3 GetSettings", 1000 * median(reads), "ms", 1000 * kReadLimit.count(),
                           "2 x (24 byte times + quiet line)", {}, 1.10});
        const Seconds limit = programmingLimit(options);
        figures.push_back({"3 ProgramSettings", 1000 * median(programmings), "ms", 1000 * limit.count(),
                           "line + pauses + read-back", {}, 1.10});
        readSeconds = median(reads);
        programmingBeyond = Seconds(median(programmings)) - limit;
    }
    // The simulated controller's own pace: the reads' bytes by GetData, no transaction around them.
    {
        SimulatedLine line(lineWith());
        QtSerialLink link{portDeviceOfThisRun};
        QtEventPump pump;
        link.open(1);
        std::vector<double> reads;
        for (int i = 0; i < 9; ++i)
            reads.push_back(timed([&] {
                writeCommand(link, command::kReadParameters);
                for (int byte = 0; byte < 21; ++byte)
                    GetData(link, pump);
            }).count());
        figures.push_back({"3 the simulated controller's read, by GetData alone", 1000 * median(reads), "ms",
                           1000 * 24 * kLineByteTime.count(), "24 byte times", 0.7, 3.0});
        const Seconds lineTime = 2 * 24 * kLineByteTime;
        char note[480];
        std::snprintf(note, sizeof note,
                      "3: of GetSettings' %.2f ms (two reads), %.2f are the line's, %.2f the looks for a quiet line "
                      "after them, %.2f the simulated controller's lateness (twice its read by GetData alone) and "
                      "%+.2f the "
                      "transaction's own; ProgramSettings takes %.2f ms beyond its line time, pauses and read-back.",
                      1000 * readSeconds, 1000 * lineTime.count(), 1000 * (kReadLimit - lineTime).count(),
                      1000 * (2 * median(reads) - lineTime.count()),
                      1000 * (readSeconds - 2 * median(reads) - (kReadLimit - lineTime).count()),
                      1000 * programmingBeyond.count());
        report.notes.push_back(note);
    }
    // 3. vantrel program FILE, the terminal command, from its launch to its
    // exit, with values other than the board's own.
    {
        const std::string file = BENCH_OUTPUT_DIR "/vantrel-program.txt";
        StoredParameters programmed{5, 30, kKeyLegends};
        std::ranges::reverse(programmed.keyCode);
        if (const std::optional<cli::ParameterFileError> error = cli::writeParameterFile(file, programmed))
            throw std::runtime_error(error->message);
        const sim::ControllerOptions options = lineWith();
        std::vector<double> walls, toFirstByte, linkTests, programmings;
        for (int run = 0; run < kCommandRuns; ++run) {
            SimulatedLine line(options);
            const Clock::time_point launchedAt = Clock::now();
            test_support::ProgramRun program(desktop, VANTREL_PROGRAM, {"program", QString::fromStdString(file)});
            waitForSuccess(program);
            const Clock::time_point exitedAt = Clock::now();
            const std::vector<TranscriptEntry> transcript = line.transcript();
            const std::chrono::microseconds launched = line.lineTime(launchedAt);
            const std::chrono::microseconds firstByte = firstByteIn(transcript).value_or(launched);
            const std::chrono::microseconds programming =
                commandBegins(transcript, command::kProgramParameters).value_or(firstByte);
            walls.push_back(Seconds(exitedAt - launchedAt).count());
            toFirstByte.push_back(Seconds(firstByte - launched).count());
            linkTests.push_back(Seconds(programming - firstByte).count());
            programmings.push_back(Seconds(line.lineTime(exitedAt) - programming).count());
        }
        const Seconds limit = kLinkTestLimit + programmingLimit(options);
        figures.push_back({"3 vantrel program FILE, launch to exit", 1000 * median(walls), "ms",
                           1000 * limit.count(), "link test + line + pauses + read-back", {}, 1.10});
        char note[400];
        std::snprintf(note, sizeof note,
                      "3: vantrel program's %.2f ms (medians of 3 runs) are %.2f to its first byte on the line "
                      "(the process's start, reading FILE, opening the port), %.2f the link test and %.2f from the "
                      "programming's first byte to the exit (%.3f of the line, pauses and read-back).",
                      1000 * median(walls), 1000 * median(toFirstByte), 1000 * median(linkTests),
                      1000 * median(programmings), median(programmings) / limit.count());
        report.notes.push_back(note);

        // 10. Four boards at once, each on its own line, take no longer than one.
        std::vector<double> fourWalls;
        for (int run = 0; run < kCommandRuns; ++run) {
            std::vector<std::unique_ptr<SimulatedLine>> lines;
            for (int port = 1; port <= 4; ++port)
                lines.push_back(std::make_unique<SimulatedLine>(options, port));
            const Clock::time_point launchedAt = Clock::now();
            test_support::ProgramRun program(desktop, VANTREL_PROGRAM,
                                             {"program", QString::fromStdString(file), "--port", "1-4"});
            waitForSuccess(program);
            fourWalls.push_back(Seconds(Clock::now() - launchedAt).count());
        }
        figures.push_back({"10 vantrel program FILE --port 1-4, launch to exit", 1000 * median(fourWalls), "ms",
                           1000 * median(walls), "one board's", {}, 1.10});
    }
}

} // namespace vantrel::bench
