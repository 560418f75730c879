#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::bench {

// How many runs, this one the last, the table shows each ratio over: the
// bench holds when every target is met in each of them.
inline constexpr std::size_t kRecentRuns = 3;

// One row of the table: a figure held against its limit, and the ratio's
// target where it has one.
struct Figure {
    std::string name;
    double value = 0;
    std::string unit;
    double limit = 1;
    std::string limitName;  // what the limit is
    std::optional<double> atLeast;  // targets for the ratio
    std::optional<double> atMost;

    double ratio() const { return value / limit; }
    bool hasTarget() const { return atLeast || atMost; }
    // Whether `ratio`, this run's or an earlier one's, meets today's target.
    bool meets(double ratio) const;
};

// One run's ratios, by the figures' names.
using RunRatios = std::map<std::string, double>;

struct Report {
    std::string date;
    std::string machine;
    std::vector<Figure> figures;
    std::vector<std::string> notes;  // explanations below the table
    // The recent runs on record, oldest first, this one the last. Filled by recordRun.
    std::vector<RunRatios> recentRuns;
};

std::string machineDescription();  // processor count and model
std::string now();                 // date and time of day

// Appends this run's ratios to the history at `path`, a JSON object a line,
// and takes the recent runs from there. A line that cannot be read counts as
// a run that measured nothing. Throws std::runtime_error when the file cannot
// be written.
void recordRun(Report &report, const std::string &path);
// For each recent run, oldest first, this one the last: whether it met every
// target of today (a target it did not measure counts as missed).
std::vector<bool> runsMeetingEveryTarget(const Report &report);

void printReport(const Report &report);
// Throws std::runtime_error when the file cannot be written.
void writeJson(const Report &report, const std::string &path);

} // namespace vantrel::bench
