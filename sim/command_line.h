#pragma once

#include "controller.h"

#include <string>
#include <vector>

namespace vantrel::sim {

// One board the program serves, and where.
struct ServedBoard {
    std::string linkPath;
    ControllerOptions options;
};

// What the vantrel-sim program was asked to do.
struct CommandLine {
    std::vector<ServedBoard> boards;  // in the order of their --link
    bool help = false;
};

// `arguments` without the program's name. Options before the first --link
// are every board's; those after a --link, up to the next, its own. Throws
// std::invalid_argument with a message for the user when an option is
// unknown, lacks its value or has a bad one, when --link is missing, or when
// two boards would share a link or a transcript.
CommandLine parseCommandLine(const std::vector<std::string> &arguments);

// The text of --help.
std::string usage();

} // namespace vantrel::sim
