#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vantrel::bench {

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
    bool targetMet() const;
};

struct Report {
    std::string date;
    std::string machine;
    std::vector<Figure> figures;
    std::vector<std::string> notes;  // explanations below the table
};

std::string machineDescription();  // processor count and model
std::string today();

void printReport(const Report &report);
// Throws std::runtime_error when the file cannot be written.
void writeJson(const Report &report, const std::string &path);

} // namespace vantrel::bench
