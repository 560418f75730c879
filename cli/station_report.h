#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel::cli {

// What a command did to one board, for a production log (--report FILE): a
// JSON line each, which a line-side database can take.
struct BoardRecord {
    std::string command;  // "program", "restore", "sweep"
    int port = 0;
    std::string device = {};  // as the port was opened on it
    std::optional<std::string> file = {};  // the parameter file programmed
    std::string outcome = {};  // "programmed and checked", "differs", "no controller", ...
    std::vector<std::string> details = {};  // the fields that differ, or the channels out of range
};

// `record` as one line of JSON, at `at`, with the device's stable name
// (null when it has none); ends with a newline.
std::string jsonLine(const BoardRecord &record, std::chrono::system_clock::time_point at);

// The record a line of jsonLine's holds, its time and stable name left out;
// empty for any other text.
std::optional<BoardRecord> recordOf(std::string_view line);

// A report must be a file of its own: a file the command writes would take
// its place, one it reads would gain its lines. Throws a UsageError when
// `report` names one of `others`, each what it is ("--csv") and its name; a
// name of "-" (the standard input or output) is none.
void requireReportOfItsOwn(const std::string &report, const std::vector<std::pair<std::string, std::string>> &others);

// Appends `line`, whole and ended, to the file at `path`, made when it is not
// there, in one write, so that the lines of commands run at once on other
// ports do not mix. Gives why it could not.
std::optional<std::string> appendLine(const std::string &path, const std::string &line);
// The same for the record's line, at this moment.
std::optional<std::string> appendRecord(const std::string &path, const BoardRecord &record);

} // namespace vantrel::cli
