// vantrel-sim: the simulated controller as a program, for the demo and for
// end-to-end tests of the real deliverables.
#include "command_line.h"
#include "controller.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <mutex>
#include <stdexcept>

#include <pthread.h>

namespace {

void printParameters(const vantrel::StoredParameters &parameters)
{
    std::printf("parameters %s\n", vantrel::sim::formatParameters(parameters).c_str());
}

} // namespace

int main(int argc, char **argv)
{
    using namespace vantrel;
    using namespace vantrel::sim;
    CommandLine line;
    try {
        line = parseCommandLine({argv + 1, argv + argc});
    } catch (const std::invalid_argument &error) {
        std::fprintf(stderr, "vantrel-sim: %s\nTry vantrel-sim --help.\n", error.what());
        return 2;
    }
    if (line.help) {
        std::fputs(usage().c_str(), stdout);
        return 0;
    }
    // Tests and ./run read the lines as they come.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    // Blocked before the controller's thread starts, so that only sigwait() below takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // The ready line comes first: a report from the controller's thread waits for it.
    std::mutex output;
    std::unique_lock readyPending(output);
    line.options.onParametersStored = [&output](const StoredParameters &parameters) {
        std::lock_guard lock(output);
        printParameters(parameters);
    };
    line.options.onLineSettings = [&output](const std::string &report) {
        std::lock_guard lock(output);
        std::printf("%s\n", report.c_str());
    };
    line.options.onLeavingReplay = [](const std::string &note) {
        std::fprintf(stderr, "vantrel-sim: %s\n", note.c_str());
    };
    Controller controller(std::move(line.options));
    try {
        controller.start(line.linkPath);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "vantrel-sim: %s\n", error.what());
        return 1;
    }
    std::printf("ready %s %s\n", line.linkPath.c_str(), controller.terminalPath().c_str());
    readyPending.unlock();

    int received = 0;
    sigwait(&stopSignals, &received);
    controller.stop();
    printParameters(controller.storedParameters());
    return 0;
}
