#pragma once

#include "commands.h"
#include "modules.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vantrel::cli {

// `--expect 0-15=1000..3000`: the channels `first` to `last` must each have
// read, and only from `lowest` to `highest`; of `module` alone with
// `--expect B2:0-15=1000..3000`, else of every module swept.
struct ChannelExpectation {
    int first;
    int last;
    int lowest;
    int highest;
    std::optional<Module> module = {};
};
// Throws a UsageError when `text` is none.
ChannelExpectation parseExpectation(const std::string &text);

// `--module A0`, `--module A0,B2`; empty for `all`, the modules that answer.
// Throws a UsageError when `text` names none.
std::optional<std::vector<Module>> parseModules(const std::string &text);

// What one channel read over a sweep.
class ChannelFigures {
public:
    void add(int reading);
    std::int64_t readings() const { return m_readings; }
    int lowest() const { return m_lowest; }
    int highest() const { return m_highest; }
    double mean() const { return m_mean; }
    // Of the readings themselves: 0 with fewer than two.
    double standardDeviation() const;

private:
    std::int64_t m_readings = 0;
    int m_lowest = 0;
    int m_highest = 0;
    // Welford's running mean and sum of squared deviations, which keep their
    // precision over an hour of readings.
    double m_mean = 0;
    double m_squares = 0;
};

// What a sweep's modules read, channel by channel.
using ModuleFigures = std::map<Module, std::array<ChannelFigures, kChannelCount>>;

// The channels `expectations` name that read out of range or not at all, a
// line each: "channel 3: no reading", "channel 5: 812 to 3050, not within
// 1000..3000". Empty when every expectation holds.
std::vector<std::string> unmetExpectations(const std::vector<ChannelExpectation> &expectations,
                                           const std::array<ChannelFigures, kChannelCount> &figures);
// The same for every module swept, each line after the module's name when
// there are several: "B2 channel 3: no reading".
std::vector<std::string> unmetExpectations(const std::vector<ChannelExpectation> &expectations,
                                           const ModuleFigures &figures);

// What a sweep of `modulesSwept` modules whose every expectation held says:
// "check passed: 16 channels within 1000..3000, channel 3 of B2 within
// 0..100". An expectation of no module counts the channels of each.
std::string checkPassed(const std::vector<ChannelExpectation> &expectations, std::size_t modulesSwept);

// The progress line of a sweep on a terminal `columns` wide: shorter on a
// narrow one, never as wide, so that it stays one line that is written over.
std::string progressLine(std::chrono::nanoseconds sinceStart, std::int64_t readings, std::int64_t samples, int columns);

// The channels that got no reading, for a message: "channel 3",
// "channels 3, 7-15"; empty when every one read.
std::string unreadChannels(const std::array<ChannelFigures, kChannelCount> &figures);

// `vantrel sweep [--port N] [--module A0..B2] [--seconds S | --rounds N]
// [--csv FILE|-] [--expect CHANNELS=LOW..HIGH]... [-v]`. `arguments` are those
// after "sweep". Gives the exit status: 0 done, 1 failed, 2 bad usage.
int runSweep(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err);
// The checks runSweep makes before it opens its port: 0 when they pass, else
// 2, the usage error told on `err`.
int checkSweep(const std::vector<std::string> &arguments, std::ostream &err);
std::string sweepUsage();

// `vantrel modules [--port N] [--json] [-v]`: which of the six module
// addresses answer on the board, each asked its channel 0 as a sweep asks,
// with that channel's first reading: a table, or JSON for a machine.
int runModules(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err);
std::string modulesUsage();

} // namespace vantrel::cli
