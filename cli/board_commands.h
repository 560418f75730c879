#pragma once

#include "stored_parameters.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vantrel::cli {

// `vantrel read [FILE]`, `vantrel program FILE` and `vantrel restore`, each
// with `[--port N] [--wait SECONDS] [-v]`. `arguments` are those after the
// subcommand's name. Each gives the exit status: 0 done, 1 failed, 2 bad usage.
int runRead(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err);
int runProgram(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err);
int runRestore(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err);

// The checks `vantrel COMMAND arguments` makes before it opens its port, and
// only those: 0 when they pass, else the status the command would give (2 bad
// usage, 1 a parameter file with a fault), told on `err`. The standard input
// is not read.
int checkBoardCommand(const std::string &command, const std::vector<std::string> &arguments, std::ostream &err);

// The file of `vantrel COMMAND arguments` on one board as the command takes
// it: the one `read` writes or `program` reads; empty for none. `arguments`
// are words that checkBoardCommand passed.
std::optional<std::string> boardCommandFile(const std::string &command, const std::vector<std::string> &arguments);

// The parameters of the file to program (kStandardStream: the standard
// input), read whole before any port is opened, so that a file with a fault
// sends nothing; empty when it has one, which is told on `err`.
std::optional<StoredParameters> parametersToProgram(const std::string &path, std::ostream &err);

std::string boardCommandsUsage();

} // namespace vantrel::cli
