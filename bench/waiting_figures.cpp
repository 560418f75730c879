// Figure 4: what waiting for a controller that does not answer costs, the
// real programs against polls that never wait.
#include "bench_support.h"
#include "figures.h"

#include "config_captions.h"
#include "event_pump.h"
#include "monitor_caption.h"
#include "parameter_transactions.h"
#include "parameter_view.h"
#include "process_stats.h"
#include "qt_event_pump.h"
#include "qt_serial_link.h"
#include "simulated_line.h"
#include "stored_parameters.h"

#include <QTimer>

#include <cstdio>

namespace vantrel::bench {

using namespace vantrel::config;
using namespace std::chrono_literals;

void measureWaiting(Report &report, test_support::VirtualDesktop &desktop)
{
    std::vector<Figure> &figures = report.figures;
    std::vector<double> wakes;
    // 4. Waiting: the real programs, and the same waits with polls that never wait.
    {
        SimulatedLine line(lineWith([](auto &options) { options.faults.silent = true; }));
        RealProgram program(desktop, VANTREL_CONFIG_PROGRAM);
        program.window(config::kReadingCaption);
        serveFor(500ms);
        const RealProgram::CpuUse cpu = program.cpuUse();
        figures.push_back({"4 VANTREL_Config_COM1 link test, silent controller", 100 * cpu.share, "%", 100,
                           "one core", {}, 0.005});
        wakes.push_back(cpu.wakeUpsPerSecond);
        program.close(config::kReadingCaption);
    }
    {
        SimulatedLine line(lineWith([](auto &options) { options.board.modules.clear(); }));
        RealProgram program(desktop, KELMOR_TEST_PROGRAM);
        program.window(monitor::kCaption);
        serveFor(500ms);
        const RealProgram::CpuUse cpu = program.cpuUse();
        figures.push_back({"4 KELMOR_Test, no module present", 100 * cpu.share, "%", 100, "one core", {}, 0.01});
        wakes.push_back(cpu.wakeUpsPerSecond);
        program.close(monitor::kCaption);
    }
    {
        SimulatedLine line(lineWith([](auto &options) { options.faults.silent = true; }));
        QtSerialLink link{portDeviceOfThisRun};
        PumpThatNeverSleeps pump;
        StoredParameters record;
        QuietParameterView view;
        ParameterTransactions transactions(link, pump, record, view);
        QTimer::singleShot(kMeasureTime, [&] { pump.stop(std::make_exception_ptr(WindowClosed{})); });
        const Seconds cpuBefore = threadCpuTime();
        const Clock::time_point before = Clock::now();
        // Ended by the stop.
        transactions.startUp(1);
        figures.push_back({"4 the link test, polls that never wait (no window)",
                           100 * share(threadCpuTime() - cpuBefore, Clock::now() - before), "%", 100, "one core",
                           {}, {}});
    }
    {
        SimulatedLine line(lineWith([](auto &options) { options.board.modules.clear(); }));
        QtSerialLink link{portDeviceOfThisRun};
        const Sweep result = sweep(link, kPeriods, PumpThatNeverSleeps());
        figures.push_back({"4 the absent module's sweep, polls that never wait (no window)",
                           100 * share(result.cpu, result.wall), "%", 100, "one core", {}, {}});
    }

    char note[200];
    std::snprintf(note, sizeof note,
                  "4: waiting, VANTREL_Config_COM1 woke up %.0f times a second (a link test a second) and "
                  "KELMOR_Test %.0f (its reads of 10 ms and the quiet line after them).",
                  wakes[0], wakes[1]);
    report.notes.push_back(note);
}

} // namespace vantrel::bench
