// Figure 3: the transactions against the line's time for their bytes.
#include "bench_support.h"
#include "figures.h"

#include "commands.h"
#include "parameter_transactions.h"
#include "parameter_view.h"
#include "polled_read.h"
#include "qt_event_pump.h"
#include "qt_serial_link.h"
#include "simulated_line.h"
#include "stored_parameters.h"

#include <algorithm>
#include <cstdio>

namespace vantrel::bench {

using namespace vantrel::config;
namespace {

// The programming pause: 251 passes of one poll interval.
constexpr Seconds kProgrammingPause = kKeyProgrammingPasses * std::chrono::duration_cast<Seconds>(kPollInterval);
// A read: its command and reply on the line, then the look for a quiet line after it.
constexpr Seconds kReadLimit = 24 * kLineByteTime + kQuietLinePolls * std::chrono::duration_cast<Seconds>(kPollInterval);

template <typename Transaction>
Seconds timed(Transaction transaction)
{
    const Clock::time_point before = Clock::now();
    transaction();
    return Clock::now() - before;
}

} // namespace

void measureTransactions(Report &report)
{
    std::vector<Figure> &figures = report.figures;
    double readSeconds = 0;
    Seconds programmingBeyond{0};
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
        figures.push_back({"3 GetSettings", 1000 * median(reads), "ms", 1000 * kReadLimit.count(),
                           "24 byte times + quiet line", {}, 1.10});
        // The board stores each key code within the pause after it; the read-back follows.
        const Seconds programmingLimit = 42 * kLineByteTime +
                                         kKeyCount * std::max<Seconds>(options.board.keyWriteTime, kProgrammingPause) +
                                         kReadLimit;
        figures.push_back({"3 ProgramSettings", 1000 * median(programmings), "ms", 1000 * programmingLimit.count(),
                           "line + pauses + read-back", {}, 1.10});
        readSeconds = median(reads);
        programmingBeyond = Seconds(median(programmings)) - programmingLimit;
    }
    // The simulated controller's own pace: the reads' bytes by GetData, no transaction around them.
    {
        SimulatedLine line(lineWith());
        QtSerialLink link;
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
        const Seconds lineTime = 24 * kLineByteTime;
        char note[480];
        std::snprintf(note, sizeof note,
                      "3: of GetSettings' %.2f ms, %.2f are the line's, %.2f the look for a quiet line after it, "
                      "%.2f the simulated controller's lateness (its read by GetData alone) and %+.2f the "
                      "transaction's own; ProgramSettings takes %.2f ms beyond its line time, pauses and read-back.",
                      1000 * readSeconds, 1000 * lineTime.count(), 1000 * (kReadLimit - lineTime).count(),
                      1000 * (median(reads) - lineTime.count()),
                      1000 * (readSeconds - median(reads) - (kReadLimit - lineTime).count()),
                      1000 * programmingBeyond.count());
        report.notes.push_back(note);
    }

}

} // namespace vantrel::bench
