// run-bench: the real link, sweep and transactions, and the real programs on
// a private Xvfb, against the simulated controller at the line's real pace.
// Prints one table of figures against the line's physical limits, each ratio
// beside its range over the last runs (their history is bench-history.jsonl in
// the build tree), and writes it as bench.json there. Exits with 0 when this
// run met every target, 1 when it missed one, 2 when it could not measure.
#include "desktop.h"
#include "figures.h"
#include "own_ports.h"
#include "report.h"

#include <QApplication>

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char **argv)
{
    const vantrel::test_support::OwnPortsOnly ownPorts;
    using namespace vantrel::bench;
    // This process's own objects need no screen; the programs get the private Xvfb.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    try {
        Report report{now(), machineDescription(), {}, {}, {}};
        vantrel::test_support::VirtualDesktop desktop;
        const long monitorPeakKiB = measureSweepRate(report, desktop);
        measureTransactions(report, desktop);
        measureWaiting(report, desktop);
        measureLineFaults(report);
        measureStartUp(report, desktop, monitorPeakKiB);
        // Last, so that its load's aftermath disturbs no other figure.
        measureSweepUnderLoad(report);
        recordRun(report, BENCH_OUTPUT_DIR "/bench-history.jsonl");
        printReport(report);
        const std::string path = BENCH_OUTPUT_DIR "/bench.json";
        writeJson(report, path);
        std::printf("\nWritten to %s\n", path.c_str());
        return runsMeetingEveryTarget(report).back() ? 0 : 1;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "run-bench: %s\n", error.what());
        return 2;
    }
}
