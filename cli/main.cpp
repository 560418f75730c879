// vantrel: the bench tools from a terminal, on the same link as the windows.
#include "board_commands.h"
#include "command_words.h"
#include "ports_command.h"
#include "several_boards.h"
#include "sweep_command.h"
#include "terminal_line.h"

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

namespace {

const char kUsage[] = "usage: vantrel ports|read|program|restore|sweep|modules ...\n"
                      "       vantrel --help | --version\n";

struct Command {
    const char *name;
    std::string (*usage)();
    int (*run)(const std::vector<std::string> &arguments);
    // --port 1-4: once a port, at the same time, after these checks of its
    // words; none: it takes one port.
    int (*check)(const std::vector<std::string> &arguments) = nullptr;
};

const Command kCommands[] = {
    {"ports", vantrel::cli::portsUsage,
     [](const std::vector<std::string> &arguments) {
         return vantrel::cli::runPorts(arguments, vantrel::cli::PortsContext::ofThisRun(), std::cout, std::cerr);
     }},
    {"read", vantrel::cli::boardCommandsUsage,
     [](const std::vector<std::string> &arguments) { return vantrel::cli::runRead(arguments, std::cout, std::cerr); },
     [](const std::vector<std::string> &arguments) { return vantrel::cli::checkBoardCommand("read", arguments, std::cerr); }},
    {"program", vantrel::cli::boardCommandsUsage,
     [](const std::vector<std::string> &arguments) { return vantrel::cli::runProgram(arguments, std::cout, std::cerr); },
     [](const std::vector<std::string> &arguments) { return vantrel::cli::checkBoardCommand("program", arguments, std::cerr); }},
    {"restore", vantrel::cli::boardCommandsUsage,
     [](const std::vector<std::string> &arguments) { return vantrel::cli::runRestore(arguments, std::cout, std::cerr); },
     [](const std::vector<std::string> &arguments) { return vantrel::cli::checkBoardCommand("restore", arguments, std::cerr); }},
    {"sweep", vantrel::cli::sweepUsage,
     [](const std::vector<std::string> &arguments) { return vantrel::cli::runSweep(arguments, std::cout, std::cerr); },
     [](const std::vector<std::string> &arguments) { return vantrel::cli::checkSweep(arguments, std::cerr); }},
    {"modules", vantrel::cli::modulesUsage,
     [](const std::vector<std::string> &arguments) { return vantrel::cli::runModules(arguments, std::cout, std::cerr); }},
};

int runCommand(const std::vector<std::string> &arguments)
{
    if (arguments.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    using namespace vantrel::cli;
    const std::string &name = arguments[0];
    const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    if (name == "--help" || name == "-h") {
        std::cout << kUsage << "\n"
                  << portsUsage() << "\n"
                  << boardCommandsUsage() << "\n"
                  << sweepUsage() << "\n"
                  << modulesUsage() << "\nExit status: 0 done, 1 failed, 2 bad usage. See vantrel(1).\n";
        return 0;
    }
    if (name == "--version") {
        std::cout << "vantrel " VANTREL_VERSION "\n";
        return 0;
    }
    for (const Command &command : kCommands) {
        if (name != command.name)
            continue;
        // Its own help, wherever among its words it is asked for.
        if (std::ranges::any_of(rest, [](const std::string &word) { return word == "--help" || word == "-h"; })) {
            std::cout << command.usage();
            return 0;
        }
        if (!command.check)
            return command.run(rest);
        try {
            const std::vector<int> ports = severalPorts(rest);
            if (ports.size() > 1)
                return runOnEachPort(name, rest, ports, command.check, std::cout, std::cerr);
            return command.run(wordsForOneBoard(rest, ports.empty() ? std::nullopt : std::optional(ports.front())));
        } catch (const UsageError &error) {
            std::cerr << "vantrel " << name << ": " << error.what() << "\n" << command.usage();
            return 2;
        }
    }
    std::cerr << "vantrel: " << vantrel::inQuotes(name) << " is not understood\n" << kUsage;
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A reader of the output that has gone (`| head`) is told as a failed
    // write, so that the command still ends as it should: its programming
    // finished, its report written.
    std::signal(SIGPIPE, SIG_IGN);
    const int status = runCommand(std::vector<std::string>(argv + 1, argv + argc));
    // What a command prints is its work: `vantrel read > /dev/full` did not read.
    errno = 0;
    if (!std::cout.flush()) {
        vantrel::cli::tellOutputFailed(std::cerr, errno);
        return 1;
    }
    return status;
}
