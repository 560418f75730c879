#pragma once

#include "controller.h"

#include <string>
#include <vector>

namespace vantrel::sim {

// What the vantrel-sim program was asked to do.
struct CommandLine {
    std::string linkPath;
    ControllerOptions options;
    bool help = false;
};

// `arguments` without the program's name. Throws std::invalid_argument with a
// message for the user when an option is unknown, lacks its value or has a
// bad one, or when --link is missing.
CommandLine parseCommandLine(const std::vector<std::string> &arguments);

// The text of --help.
std::string usage();

} // namespace vantrel::sim
