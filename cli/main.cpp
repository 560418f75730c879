// vantrel: the bench tools from a terminal, on the same link as the windows.
#include "board_commands.h"
#include "command_words.h"
#include "ports_command.h"
#include "sweep_command.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

const char kUsage[] = "usage: vantrel ports|read|program|restore|sweep ...\n"
                      "       vantrel --help | --version\n";

int runCommand(const std::vector<std::string> &arguments)
{
    if (arguments.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    using namespace vantrel::cli;
    const std::string &command = arguments[0];
    const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    if (command == "--help" || command == "-h") {
        std::cout << kUsage << "\n"
                  << portsUsage() << "\n"
                  << boardCommandsUsage() << "\n"
                  << sweepUsage() << "\nExit status: 0 done, 1 failed, 2 bad usage. See vantrel(1).\n";
        return 0;
    }
    if (command == "--version") {
        std::cout << "vantrel " VANTREL_VERSION "\n";
        return 0;
    }
    if (command == "ports")
        return runPorts(rest, PortsContext::ofThisRun(), std::cout, std::cerr);
    if (command == "read")
        return runRead(rest, std::cout, std::cerr);
    if (command == "program")
        return runProgram(rest, std::cout, std::cerr);
    if (command == "restore")
        return runRestore(rest, std::cout, std::cerr);
    if (command == "sweep")
        return runSweep(rest, std::cout, std::cerr);
    std::cerr << "vantrel: " << vantrel::inQuotes(command) << " is not understood\n" << kUsage;
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int status = runCommand(std::vector<std::string>(argv + 1, argv + argc));
    // What a command prints is its work: `vantrel read > /dev/full` did not read.
    if (!std::cout.flush() && status == 0) {
        std::cerr << "vantrel: the standard output cannot be written: " << std::strerror(errno) << "\n";
        return 1;
    }
    return status;
}
