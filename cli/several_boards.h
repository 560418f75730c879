#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vantrel::cli {

// The ports of `--port 1 --port 2`, `--port 1,2` or `--port 1-4` (or all),
// in the order given, each once, one or more; empty when the arguments name
// one port in the command's own form (one plain value, or none). Throws a
// UsageError for a value that names none.
std::vector<int> severalPorts(const std::vector<std::string> &arguments);

// The words for a command on one board, "{N}" in each made its port: `port`,
// which severalPorts gave, or else the plain --port value, 1 without one.
std::vector<std::string> wordsForOneBoard(const std::vector<std::string> &arguments, std::optional<int> port = {});

// Runs `vantrel COMMAND ARGUMENTS` once for each of `ports` at the same time,
// each in a process of its own on its own line, so that a board that fails
// neither stops nor slows the others. "{N}" in the arguments (a file per
// board: `board-{N}.txt`, also in --report's) becomes the port number. Each
// line they write is told after its port's name; then a table gives each
// port's outcome, and --report gets a line a board, one made here for a
// board that could not write its own. Gives 0 only when every one gave 0.
// `check` gives the command's status for its first port's arguments when
// they would fail before any port is opened (bad usage, a file with a fault),
// else 0; it is told once, and nothing runs.
using ArgumentCheck = std::function<int(const std::vector<std::string> &arguments)>;
int runOnEachPort(const std::string &command, const std::vector<std::string> &arguments, const std::vector<int> &ports,
                  const ArgumentCheck &check, std::ostream &out, std::ostream &err);

} // namespace vantrel::cli
