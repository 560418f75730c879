// vantrel: the bench tools from a terminal, on the same link as the windows.
#include "ports_command.h"

#include <QCoreApplication>

#include <iostream>
#include <string>
#include <vector>

namespace {

const char kUsage[] = "usage: vantrel ports [assign N DEVICE [--machine] | unassign N [--machine]]\n"
                      "       vantrel --help | --version\n";

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    if (arguments[0] == "--help") {
        std::cout << kUsage << "\n" << vantrel::cli::portsUsage();
        return 0;
    }
    if (arguments[0] == "--version") {
        std::cout << "vantrel " VANTREL_VERSION "\n";
        return 0;
    }
    if (arguments[0] == "ports")
        return vantrel::cli::runPorts({arguments.begin() + 1, arguments.end()},
                                      vantrel::cli::PortsContext::ofThisRun(), std::cout, std::cerr);
    std::cerr << "vantrel: \"" << arguments[0] << "\" is not understood\n" << kUsage;
    return 2;
}
