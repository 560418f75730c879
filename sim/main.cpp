// vantrel-sim: the simulated controller as a program, for the demo and for
// end-to-end tests of the real deliverables.
#include "command_line.h"
#include "controller.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <pthread.h>

namespace {

void printParameters(const std::string &prefix, const vantrel::StoredParameters &parameters)
{
    std::printf("%sparameters %s\n", prefix.c_str(), vantrel::sim::formatParameters(parameters).c_str());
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

    // Blocked before the controllers' threads start, so that only sigwait() below takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // The ready lines come first: a report from a controller's thread waits for them.
    std::mutex output;
    std::unique_lock readyPending(output);
    const bool several = line.boards.size() > 1;
    std::vector<std::pair<std::string, std::unique_ptr<Controller>>> controllers;
    for (ServedBoard &board : line.boards) {
        const std::string prefix = several ? board.linkPath + " " : "";
        board.options.onParametersStored = [&output, prefix](const StoredParameters &parameters) {
            std::lock_guard lock(output);
            printParameters(prefix, parameters);
        };
        board.options.onLineSettings = [&output, prefix](const std::string &report) {
            std::lock_guard lock(output);
            std::printf("%s%s\n", prefix.c_str(), report.c_str());
        };
        board.options.onLeavingReplay = [prefix](const std::string &note) {
            std::fprintf(stderr, "vantrel-sim: %s%s\n", prefix.c_str(), note.c_str());
        };
        auto &controller =
            controllers.emplace_back(prefix, std::make_unique<Controller>(std::move(board.options))).second;
        try {
            controller->start(board.linkPath);
        } catch (const std::exception &error) {
            std::fprintf(stderr, "vantrel-sim: %s\n", error.what());
            readyPending.unlock();  // the boards already serving may be reporting
            return 1;
        }
    }
    for (std::size_t i = 0; i < controllers.size(); ++i)
        std::printf("ready %s %s\n", line.boards[i].linkPath.c_str(), controllers[i].second->terminalPath().c_str());
    readyPending.unlock();

    int received = 0;
    sigwait(&stopSignals, &received);
    for (auto &[prefix, controller] : controllers) {
        controller->stop();
        printParameters(prefix, controller->storedParameters());
    }
    return 0;
}
