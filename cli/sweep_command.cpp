/*
 * Sweeps the channels of one or more modules from the command line and turns the readings into a
 * table, CSV rows, checks, a report entry and an exit status. runSweep ties it together:
 * sweepOptions parses the words, a ChannelScan delivers readings to SweepRecorder, and the
 * recorder or a timer ends the scan by stopping the event pump with an exception. The catch blocks
 * turn that exception into a status and an outcome, after which the table, the warnings and the
 * expectations are worked out from the recorder's figures. runModules uses the same scan just to
 * learn which modules answer.
 */
#include "sweep_command.h"

#include "channel_scan.h"
#include "command_words.h"
#include "line_transcript.h"
#include "port_assignment.h"
#include "station_report.h"
#include "terminal_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <QTimer>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <iomanip>
#include <iterator>
#include <set>
#include <sstream>

namespace vantrel::cli {
namespace {

// A time as its figure is printed.
double inSeconds(std::chrono::nanoseconds time)
{
    return std::chrono::duration<double>(time).count();
}

// The width of the terminal on stderr; 80 when it does not say.
int terminalColumns()
{
    winsize size{};
    // Asked again for each progress line, so a resized window is followed. The call can succeed
    // and still give 0 columns, which counts as no answer.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

// Thrown out of the sweep's wait once it has run as long as it was told.
struct SweepDone : std::exception {};

// Thrown out of the sweep's wait when the CSV file takes no more.
struct CsvFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The columns must stay in the order in which showModuleReading formats a row.
constexpr char kCsvHeader[] = "seconds,port,device,channel,reading\n";

// The rows of --csv, on standard output or in a file. The file is opened,
// and the file there emptied, only for the first row: a sweep that read
// nothing leaves the last sweep's file as it was.
class CsvRows {
public:
    // The stream is held by reference and must outlive the rows.
    CsvRows(std::string path, std::ostream &out) : m_path(std::move(path)), m_out(out) {}

    bool onOutput() const { return m_path == "-"; }

    // Adds a row, after the header when it is the first. False when the
    // file cannot be opened, with errno telling why.
    bool add(const char *row)
    {
        if (!m_rows) {
            if (onOutput()) {
                m_rows = &m_out;
            } else {
                m_file.open(m_path, std::ios::trunc);
                // Set before the open is judged, so that after a failed open flush() reports
                // failure as well.
                m_rows = &m_file;
                if (!m_file)
                    return false;
            }
            *m_rows << kCsvHeader;
        }
        *m_rows << row;
        // True does not mean the row is on the disk: it may still be in the stream's buffer, and a
        // failed write shows in flush().
        return true;
    }

    // False when a row added cannot be written.
    bool flush() { return !m_rows || m_rows->flush(); }

private:
    std::string m_path;
    std::ostream &m_out;
    std::ofstream m_file;
    // May point at m_file in this same object, so a CsvRows has to stay where it was made.
    std::ostream *m_rows = nullptr;  // none until the first row
};

// The sweep's view without a window: each proven reading a CSV row and a
// channel's figures, the samples counted, a progress line on a terminal;
// it ends the sweep once every channel of every module has `rounds` readings.
class SweepRecorder : public monitor::ScanView {
public:
    // `csv` is null when no rows are wanted. The pump and the rows are not owned and must outlive
    // the recorder.
    SweepRecorder(EventPump &pump, std::optional<int> rounds, CsvRows *csv, bool progress,
                  std::function<void()> onStart)
        : m_pump(pump), m_rounds(rounds), m_csv(csv), m_progress(progress), m_onStart(std::move(onStart))
    {
    }

    // Those swept, before the sweep starts. The modules that answer may have
    // been asked first, on the open port: the sweep's clock starts again.
    void sweep(std::vector<Module> modules)
    {
        m_modules = std::move(modules);
        // An empty entry for each module marks it as swept: showModuleReading drops readings of
        // modules without one, and a module that never reads still gets its rows in the table.
        for (const Module &module : m_modules)
            m_figures[module];
        m_start = m_pump.now();
        m_samples = 0;
        m_samplesUntil = std::chrono::nanoseconds{0};
    }

    // The port is open: the sweep's clock starts.
    void makeVisible() override
    {
        m_start = m_pump.now();
        // Tells runSweep later that the port did open, so that a port that failed to open gets no
        // table and no advice about unread channels.
        m_started = true;
        m_onStart();
    }
    bool started() const { return m_started; }
    std::vector<Module> modulesChosen() const override { return m_modules; }
    // front() needs a module in the list, here and in the two methods after it.
    bool portAChosen() const override { return m_modules.front().onPortA(); }
    int deviceChosen() const override { return m_modules.front().address; }

    // A reading without a module belongs to the first one swept.
    void showReading(int channel, int reading) override { showModuleReading({m_modules.front(), channel}, reading); }
    void showModuleReading(const ChannelAddress &where, int reading) override
    {
        const auto of = m_figures.find(where.module);
        if (of == m_figures.end())
            return;  // asked only to find the modules that answer
        ChannelFigures &figures = of->second[where.channel];
        // Fast channels go on reading while others catch up. Dropping the surplus keeps the
        // figures at exactly `rounds` readings and keeps a channel from being counted as complete
        // twice.
        if (m_rounds && figures.readings() >= *m_rounds)
            return;
        figures.add(reading);
        ++m_readings;
        if (m_csv) {
            char row[64];
            // A reading of 1830 on channel 7 of B2 after 12.3456 s gives "12.346,B,2,7,1830".
            std::snprintf(row, sizeof row, "%.3f,%c,%d,%d,%d\n", inSeconds(sinceStart()), where.module.port,
                          where.module.address, where.channel, reading);
            if (!m_csv->add(row))
                m_pump.stop(std::make_exception_ptr(CsvFailed(std::strerror(errno))));
        }
        // The count goes up just when a channel reaches its last round, because the increment is
        // evaluated after that test. Two modules of 16 channels end the sweep at 32.
        if (m_rounds && figures.readings() == *m_rounds &&
            ++m_complete == static_cast<int>(m_modules.size()) * kChannelCount)
            m_pump.stop(std::make_exception_ptr(SweepDone{}));
    }

    void showReadingOld(int) override {}

    void showSampleCount(std::int64_t count) override
    {
        // `count` covers the period that has just closed, so the total and the time it reaches to
        // are moved on together; samplesPerSecond divides the one by the other.
        m_samples += count;
        m_samplesUntil = sinceStart();
        // An hour's rows must not sit in a buffer, nor a full disk go unnoticed.
        if (m_csv && !m_csv->flush())
            m_pump.stop(std::make_exception_ptr(CsvFailed(std::strerror(errno))));
        // The carriage return takes the cursor back to the start, so each line is drawn over the
        // last. The readings are the total so far, the samples those of this period alone.
        if (m_progress)
            std::fprintf(stderr, "\r%s", progressLine(m_samplesUntil, m_readings, count, terminalColumns()).c_str());
    }

    // Ends the progress line, if one is shown.
    void endProgress() const
    {
        // The time is above zero once a period has closed, which is when a progress line is drawn;
        // without that test a short sweep would print an empty line.
        if (m_progress && m_samplesUntil > std::chrono::nanoseconds{0})
            std::fputc('\n', stderr);
    }

    const ModuleFigures &figures() const { return m_figures; }
    // Requests a second over the periods that have closed; none before the first.
    std::optional<double> samplesPerSecond() const
    {
        // Also keeps the division below from a zero time. With 500 samples by 2.5 s the rate is
        // 200.
        if (m_samplesUntil <= std::chrono::nanoseconds{0})
            return std::nullopt;
        return static_cast<double>(m_samples) / inSeconds(m_samplesUntil);
    }

private:
    std::chrono::nanoseconds sinceStart() const { return m_pump.now() - m_start; }

    EventPump &m_pump;
    // Holds one module from the start, since front() may be asked for before sweep() gives the
    // real list.
    std::vector<Module> m_modules{Module{}};
    std::optional<int> m_rounds;
    CsvRows *m_csv;
    bool m_progress;
    std::function<void()> m_onStart;
    bool m_started = false;
    Moment m_start{};
    ModuleFigures m_figures;
    // Channels that have all their rounds, counted over all the modules.
    int m_complete = 0;
    std::int64_t m_readings = 0;
    std::int64_t m_samples = 0;
    std::chrono::nanoseconds m_samplesUntil{0};  // since the start, the end of the last period closed
};

// A row per channel; with several modules, per module and channel.
std::string figuresTable(const ModuleFigures &figures, std::optional<double> samples)
{
    // One module needs no column of its own; its table starts with the channel.
    const bool modulesNamed = figures.size() > 1;
    std::ostringstream table;
    // The fixed format with one decimal stays in force for the whole table and the sample rate;
    // the whole numbers are not affected.
    table << (modulesNamed ? "module " : "") << "channel  readings  lowest  highest     mean  std dev\n"
          << std::fixed << std::setprecision(1);
    for (const auto &[module, channels] : figures) {
        for (int channel = 0; channel < kChannelCount; ++channel) {
            const ChannelFigures &of = channels[channel];
            if (modulesNamed)
                table << std::setw(6) << moduleName(module) << ' ';
            // setw holds for one item only, so each figure sets its own. The widths 7, 10, 8, 9, 9
            // and 9 match the header, as do the dashes for a channel without readings.
            table << std::setw(7) << channel << std::setw(10) << of.readings();
            if (of.readings() == 0)
                table << "       -        -        -        -\n";
            else
                table << std::setw(8) << of.lowest() << std::setw(9) << of.highest() << std::setw(9) << of.mean()
                      << std::setw(9) << of.standardDeviation() << "\n";
        }
    }
    table << "samples a second: ";
    if (samples)
        table << *samples << "\n";
    else
        table << "- (the sweep ended within its first second)\n";
    return table.str();
}

} // namespace

namespace {

// A module as a technician may type it: b2 is B2.
std::optional<Module> moduleNamed(std::string name)
{
    // toupper is undefined for a negative value other than EOF, so the characters go through
    // unsigned char.
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return parseModule(name);
}

} // namespace

// Keeps the order given: "B2,a0,b2" gives B2 and A0. The word "all" gives an empty optional, which
// runSweep fills with the modules that answer.
std::optional<std::vector<Module>> parseModules(const std::string &text)
{
    if (text == "all")
        return std::nullopt;
    std::vector<Module> modules;
    for (const std::string &name : commaSeparated(text)) {
        const std::optional<Module> module = moduleNamed(name);
        if (!module)
            throw UsageError("--module must be A0, A1, A2, B0, B1 or B2 (several apart by commas), or all, not " +
                             inQuotes(name));
        // A repeat must be dropped: SweepRecorder ends at modules times channels, but keeps one
        // set of figures a module. With a module listed twice it would wait for 32 complete
        // channels and get no more than 16.
        if (std::ranges::find(modules, *module) == modules.end())
            modules.push_back(*module);
    }
    return modules;
}

// "B2:0-15=1000..3000" gives channels 0 to 15 from 1000 to 3000 on module B2; without the prefix
// the module stays empty, which stands for every module swept. Throws a UsageError for anything it
// cannot read.
ChannelExpectation parseExpectation(const std::string &given)
{
    // Makes the error without throwing it; it quotes the whole value as given, even after the
    // module has been cut from `text`.
    const auto bad = [&](const std::string &why) { return UsageError("--expect " + inQuotes(given) + ": " + why); };
    // "B2:0-15=..." is module B2's alone.
    std::optional<Module> module;
    std::string text = given;
    // A colon counts as the end of a module name when it comes before the equals sign, or when
    // there is no equals sign at all.
    if (const std::size_t colon = text.find(':'); colon != std::string::npos && colon < text.find('=')) {
        module = moduleNamed(text.substr(0, colon));
        if (!module)
            throw bad(inQuotes(text.substr(0, colon)) + " is no module: A0, A1, A2, B0, B1 or B2");
        text.erase(0, colon + 1);
    }
    const std::size_t equals = text.find('=');
    // Looks for the dots from the equals sign on, so that dots among the channels are not taken
    // for the range's.
    const std::size_t dots = text.find("..", equals == std::string::npos ? 0 : equals);
    if (equals == std::string::npos || dots == std::string::npos)
        throw bad("it takes channels and a range, as 0-15=1000..3000 or 3=0..100");
    // These views point into `text`, which must not change from here on.
    const std::string_view channels = std::string_view(text).substr(0, equals);
    const std::size_t dash = channels.find('-');
    const std::string_view firstText = channels.substr(0, dash);
    // A single channel is a range of one: "3=0..100" has first and last both 3. There the equals
    // sign is at 1 and the dots at 3, so the lowest is the one character at 2 and the highest
    // starts at 5.
    const std::string_view lastText = dash == std::string_view::npos ? firstText : channels.substr(dash + 1);
    const std::string_view lowestText = std::string_view(text).substr(equals + 1, dots - equals - 1);
    const std::string_view highestText = std::string_view(text).substr(dots + 2);
    // Each number on its own first, so that one out of range is told as such.
    const auto number = [&](std::string_view given, int highest, const std::string &past) {
        if (const std::optional<int> value = numberIn(given, 0, std::numeric_limits<int>::max())) {
            if (*value > highest)
                throw bad(std::string(given) + " " + past);
            return *value;
        }
        throw bad(inQuotes(given) + " is no whole number: it takes channels and a range, as 0-15=1000..3000 or "
                                    "3=0..100");
    };
    const std::string noChannel = "is no channel: a module's are 0 to " + std::to_string(kChannelCount - 1);
    const std::string pastFullScale = "is past the highest reading of a 12-bit module, " + std::to_string(kFullScale);
    // The values in braces are evaluated from left to right, so with several bad numbers the first
    // in the text is the one told.
    const ChannelExpectation expected{number(firstText, kChannelCount - 1, noChannel),
                                      number(lastText, kChannelCount - 1, noChannel),
                                      number(lowestText, kFullScale, pastFullScale),
                                      number(highestText, kFullScale, pastFullScale), module};
    // The message offers the two the right way round: for 7-3 it suggests 3-7.
    if (expected.first > expected.last)
        throw bad("the channels are upside down: the lower comes first, as " + std::to_string(expected.last) + "-" +
                  std::to_string(expected.first));
    if (expected.lowest > expected.highest)
        throw bad("the range is upside down: the lower comes first, as " + std::to_string(expected.highest) + ".." +
                  std::to_string(expected.lowest));
    return expected;
}

// Keeps running figures instead of the readings (Welford's method), so a long sweep needs no more
// memory than a short one. Readings 10 and 14 give a mean of 10, then 12, and a sum of squares of
// 0, then 4 * 2 = 8.
void ChannelFigures::add(int reading)
{
    // The first reading sets both ends, so that their values from before any reading cannot count
    // as a lowest or highest.
    m_lowest = m_readings == 0 ? reading : std::min(m_lowest, reading);
    m_highest = m_readings == 0 ? reading : std::max(m_highest, reading);
    ++m_readings;
    const double before = m_mean;
    m_mean += (reading - before) / static_cast<double>(m_readings);
    // Needs the distance from the mean before this reading and from the mean after it, so the mean
    // has to be updated between the two.
    m_squares += (reading - before) * (reading - m_mean);
}

double ChannelFigures::standardDeviation() const
{
    // Divides by one less than the readings, as for a sample: 10 and 14 give the root of 8 / 1,
    // about 2.8. Below two readings that would divide by zero, so it gives 0.
    return m_readings < 2 ? 0.0 : std::sqrt(m_squares / static_cast<double>(m_readings - 1));
}

// Only words the result; whether the expectations were met must have been settled before by
// unmetExpectations.
std::string checkPassed(const std::vector<ChannelExpectation> &expectations, std::size_t modulesSwept)
{
    std::string line = "check passed:";
    for (const ChannelExpectation &expected : expectations) {
        // An expectation without a module counts for each module swept: 0-15 over two modules
        // makes 32 channels, but B2:0-15 makes 16.
        const std::size_t channels =
            static_cast<std::size_t>(expected.last - expected.first + 1) * (expected.module ? 1 : modulesSwept);
        line += &expected == &expectations.front() ? " " : ", ";
        line += channels == 1 ? "channel " + std::to_string(expected.first) : std::to_string(channels) + " channels";
        if (expected.module)
            line += " of " + moduleName(*expected.module);
        line += " within " + std::to_string(expected.lowest) + ".." + std::to_string(expected.highest);
    }
    return line;
}

std::string progressLine(std::chrono::nanoseconds sinceStart, std::int64_t readings, std::int64_t samples, int columns)
{
    // Rounded to the nearest second: 1.6 s shows as 2.
    const auto seconds = std::chrono::round<std::chrono::seconds>(sinceStart).count();
    char line[96];
    // The fixed widths keep each line as long as the one it is drawn over. With figures that fit
    // them it has 55 characters, so a terminal of 56 columns or more gets this form and a narrower
    // one the short form below.
    std::snprintf(line, sizeof line, "%8lld s  %10lld readings  %4lld samples a second ", static_cast<long long>(seconds),
                  static_cast<long long>(readings), static_cast<long long>(samples));
    // The cursor must stay on the line, or every second would start a new one.
    if (static_cast<int>(std::strlen(line)) >= columns)
        std::snprintf(line, sizeof line, "%llds %lld %lld/s", static_cast<long long>(seconds),
                      static_cast<long long>(readings), static_cast<long long>(samples));
    // Leaves the last column free, and max keeps a width of 0 from turning into a huge length.
    return std::string(line).substr(0, static_cast<std::size_t>(std::max(columns - 1, 0)));
}

std::vector<std::string> unmetExpectations(const std::vector<ChannelExpectation> &expectations,
                                           const std::array<ChannelFigures, kChannelCount> &figures)
{
    std::vector<std::string> unmet;
    for (const ChannelExpectation &expected : expectations) {
        // The lowest and highest are enough to judge all of a channel's readings. With 1000..3000
        // expected, readings from 990 to 2500 give "channel 4: 990 to 2500, not within
        // 1000..3000"; a channel without a reading fails too. Overlapping expectations each give
        // their own line.
        for (int channel = expected.first; channel <= expected.last; ++channel) {
            const ChannelFigures &of = figures[channel];
            const std::string name = "channel " + std::to_string(channel) + ": ";
            if (of.readings() == 0)
                unmet.push_back(name + "no reading");
            else if (of.lowest() < expected.lowest || of.highest() > expected.highest)
                unmet.push_back(name + std::to_string(of.lowest()) + " to " + std::to_string(of.highest()) +
                                ", not within " + std::to_string(expected.lowest) + ".." +
                                std::to_string(expected.highest));
        }
    }
    return unmet;
}

std::vector<std::string> unmetExpectations(const std::vector<ChannelExpectation> &expectations,
                                           const ModuleFigures &figures)
{
    std::vector<std::string> unmet;
    for (const auto &[module, channels] : figures) {
        std::vector<ChannelExpectation> its;
        // An expectation that names no module takes on the one at hand, so it applies to each
        // module in turn.
        std::ranges::copy_if(expectations, std::back_inserter(its),
                             [&](const ChannelExpectation &expected) { return expected.module.value_or(module) == module; });
        // The module is named when there are several or when it is not the default one; a plain
        // sweep of the default module keeps the short lines.
        for (const std::string &line : unmetExpectations(its, channels))
            unmet.push_back(figures.size() > 1 || module != Module{} ? moduleName(module) + " " + line : line);
    }
    // With no figures the loop above finds nothing unmet, so without this line expectations would
    // pass on a sweep of nothing.
    if (figures.empty() && !expectations.empty())
        unmet.push_back("no module was swept");
    // A module expected that was not swept read nothing.
    for (const ChannelExpectation &expected : expectations) {
        if (expected.module && !figures.contains(*expected.module))
            unmet.push_back(moduleName(*expected.module) + ": not swept");
    }
    return unmet;
}

// Channels 0, 3, 4 and 5 without a reading give "channels 0, 3-5", channel 7 alone gives "channel
// 7", and none gives an empty string, which callers take to mean that all have read.
std::string unreadChannels(const std::array<ChannelFigures, kChannelCount> &figures)
{
    std::string ranges;
    int unread = 0;
    for (int first = 0; first < kChannelCount; ++first) {
        if (figures[first].readings() > 0)
            continue;
        int last = first;
        while (last + 1 < kChannelCount && figures[last + 1].readings() == 0)
            ++last;
        // Piece by piece: GCC 12 at -O3 warns of an overlapping copy in "-" + a string, falsely.
        ranges += ranges.empty() ? "" : ", ";
        ranges += std::to_string(first);
        if (last > first) {
            ranges += '-';
            ranges += std::to_string(last);
        }
        unread += last - first + 1;
        // Goes on behind the run just told, so that its channels are not listed again.
        first = last;
    }
    if (unread == 0)
        return {};
    return (unread == 1 ? "channel " : "channels ") + ranges;
}

namespace {

// What `vantrel sweep` was asked to do.
struct SweepOptions {
    int port = 0;
    std::optional<std::vector<Module>> modules;  // empty: `all`
    // This and `rounds` exclude each other. With neither, the sweep goes on until it is
    // interrupted or fails.
    std::optional<std::chrono::nanoseconds> runFor;
    std::optional<int> rounds;
    std::optional<std::string> csvPath;
    std::vector<ChannelExpectation> expectations;
    std::optional<std::string> reportPath;
    bool verbose = false;
};

// Throws a UsageError for words that ask for no sweep.
SweepOptions sweepOptions(const std::vector<std::string> &arguments)
{
    SweepOptions options;
    CommandWords words(arguments);
    // Checked against the range of port numbers here, so a bad one is a usage error before any
    // port is touched.
    options.port = wholeNumber(words.value("--port").value_or("1"), "--port", kFirstPort, kLastPort);
    options.reportPath = words.value("--report");
    if (options.reportPath && options.reportPath->empty())
        throw UsageError("--report takes a file name; a name cannot be empty");
    options.modules = parseModules(words.value("--module").value_or("A0"));
    if (const auto given = words.value("--seconds"))
        options.runFor = secondsValue(*given, "--seconds");
    if (const auto given = words.value("--rounds"))
        options.rounds = wholeNumber(*given, "--rounds", 1, std::numeric_limits<int>::max());
    if (options.runFor && options.rounds)
        throw UsageError("--seconds and --rounds cannot go together");
    options.csvPath = words.value("--csv");
    if (options.csvPath && options.csvPath->empty())
        throw UsageError("--csv takes a file name, or - for the standard output; a name cannot be empty");
    // The CSV file and the line log are the other files a sweep may write; a name that is empty or
    // "-" is passed over by the check.
    if (options.reportPath)
        requireReportOfItsOwn(*options.reportPath,
                              {{"--csv", options.csvPath.value_or("")}, {kLineLogVariable, lineLogPath()}});
    // --expect may be given several times, and each adds to the list in the order given.
    for (const std::string &given : words.values("--expect"))
        options.expectations.push_back(parseExpectation(given));
    options.verbose = words.flag("--verbose", "-v");
    if (const std::vector<std::string> operands = words.operands(); !operands.empty())
        throw UsageError(inQuotes(operands.front()) + " is not understood");
    return options;
}

// A usage error told as the command tells it.
int badSweepUsage(const UsageError &error, std::ostream &err)
{
    err << "vantrel sweep: " << error.what() << "\n" << sweepUsage();
    // Bad usage has a status of its own, apart from the 1 of a sweep or check that failed.
    return 2;
}

} // namespace

// Parses the words exactly as runSweep will and drops the result, so both come to the same verdict
// on the same arguments.
int checkSweep(const std::vector<std::string> &arguments, std::ostream &err)
{
    try {
        sweepOptions(arguments);
    } catch (const UsageError &error) {
        return badSweepUsage(error, err);
    }
    return 0;
}

// Gives 0 when the sweep ran and all its channels read as expected, 1 when the port, a file, a
// channel or a check failed, and 2 for bad usage. Bad usage returns before a report entry exists,
// so it leaves no line in the report.
int runSweep(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err)
{
    SweepOptions options;
    try {
        options = sweepOptions(arguments);
    } catch (const UsageError &error) {
        return badSweepUsage(error, err);
    }
    const int port = options.port;
    // Not const: `all` leaves it empty until the modules have answered. While it is empty no sweep
    // has begun, which the handling of Ctrl-C and the table below rely on.
    std::optional<std::vector<Module>> &modules = options.modules;
    const std::optional<std::chrono::nanoseconds> &runFor = options.runFor;
    const std::optional<int> &rounds = options.rounds;
    const std::optional<std::string> &csvPath = options.csvPath;
    const std::vector<ChannelExpectation> &expectations = options.expectations;
    const std::optional<std::string> &reportPath = options.reportPath;
    const bool verbose = options.verbose;

    // Must outlive the recorder, which holds a pointer to it, and so is declared before it.
    std::optional<CsvRows> csv;
    if (csvPath)
        csv.emplace(*csvPath, out);
    const auto csvUnwritable = [&](const std::string &reason) {
        err << "vantrel: " << withControlsEscaped(*csvPath) << ": cannot be written: " << reason << "\n";
    };
    // With the rows on stdout, the table goes with the messages.
    std::ostream &tableOut = csv && csv->onOutput() ? err : out;

    // Declared before the recorder, the scan and the timer, which use its pump or link; being
    // destroyed in reverse order, they go first.
    TerminalLine line;
    const auto names = [](const std::vector<Module> &swept) {
        std::string list;
        for (const Module &module : swept)
            list += (list.empty() ? "" : ", ") + moduleName(module);
        return list;
    };
    // The message waits for the port to open. With `all` the modules are not known at that moment,
    // so it says that they are being looked for.
    SweepRecorder recorder(line.pump(), rounds, csv ? &*csv : nullptr, ::isatty(STDERR_FILENO) == 1, [&] {
        if (verbose)
            err << "vantrel: sweeping " << (modules ? "module " + names(*modules) : std::string("for the modules"))
                << " on port " << port << " (" << line.device() << ")\n";
    });
    monitor::ChannelScan scan(line.link(), line.pump(), recorder, port);
    QTimer timeUp;
    timeUp.setSingleShot(true);
    // Ends the sweep by the same exception as the last round does, so both count as a sweep that
    // ran its course.
    QObject::connect(&timeUp, &QTimer::timeout, [&] { line.pump().stop(std::make_exception_ptr(SweepDone{})); });
    // What came of the sweep, for --report: the status it gives with it.
    BoardRecord entry{"sweep", port};
    // Each return from here on goes through this, so that --report gets its one line for a failure
    // as well as a success. A report that cannot be written turns even a status of 0 into 1.
    const auto finish = [&](int status, std::string outcome, std::vector<std::string> details = {}) {
        if (!reportPath)
            return status;
        entry.device = line.device();
        entry.outcome = std::move(outcome);
        entry.details = std::move(details);
        if (const std::optional<std::string> error = appendRecord(*reportPath, entry)) {
            err << "vantrel: " << *error << "\n";
            return 1;
        }
        return status;
    };
    int status = 0;
    std::string ended = "swept";
    try {
        // `all`: the modules that answer at the start.
        if (!modules) {
            const std::set<Module> every = allModules();
            // Readings shown during this asking reach neither the figures nor the CSV, as the
            // recorder has no module entered yet.
            modules = scan.modulesAnswering(std::vector<Module>(every.begin(), every.end()));
            if (modules->empty()) {
                err << "vantrel: no module answered on port " << port << " (" << line.device() << ").\n"
                    << "Check that the board is powered and its cable is on that port; `vantrel modules` asks "
                       "each.\n";
                return finish(1, "no module");
            }
            if (verbose)
                err << "vantrel: the modules that answered: " << names(*modules) << "\n";
        }
        // Has to come before run(): the recorder drops the readings of modules it has not been
        // given.
        recorder.sweep(*modules);
        // Started after the asking, so that --seconds is not used up by finding the modules.
        // Fractions of a millisecond are cut off.
        if (runFor)
            timeUp.start(std::chrono::duration_cast<std::chrono::milliseconds>(*runFor));
        scan.run();
    } catch (const SweepDone &) {
    } catch (const Interrupted &) {
        // Ctrl-C ends a sweep as it is meant to end, but one not begun yet swept nothing.
        if (!modules) {
            err << "vantrel: interrupted while the modules were asked; nothing was swept\n";
            status = 1;
            ended = "interrupted";
        }
    } catch (const CsvFailed &failure) {
        // Ends the progress line first, so that the message starts on a line of its own.
        recorder.endProgress();
        csvUnwritable(failure.what());
        status = 1;
        ended = "file failed";
    } catch (const SerialLinkError &failure) {
        recorder.endProgress();
        err << failure.what() << "\n";
        status = 1;
        ended = "port failed";
    }
    if (status == 0)
        recorder.endProgress();
    // Writes out the rows added since the last period closed. When the sweep has failed already,
    // the first reason stands and no second one is told.
    if (csv && !csv->flush() && status == 0) {
        csvUnwritable(std::strerror(errno));
        status = 1;
        ended = "file failed";
    }
    // A port that never opened, or a sweep that never began, has nothing to show.
    if (recorder.started() && modules) {
        // Shown after a failure too: what was read up to then is still of use, though it is not
        // checked.
        tableOut << figuresTable(recorder.figures(), recorder.samplesPerSecond());
        // Cleared so that an error left from earlier is not told as the reason; the flush makes a
        // failed write show now.
        errno = 0;
        if (!tableOut.flush() && status == 0) {
            tellOutputFailed(err, errno);
            status = 1;
            ended = "output failed";
        }
    }
    // A sweep that ran its course says which channels never read, module by
    // module; one that failed has said why it ended.
    for (const auto &[module, channels] : recorder.figures()) {
        const std::string unread = unreadChannels(channels);
        if (!recorder.started() || status != 0 || unread.empty())
            continue;
        // A module that gave nothing at all points to power, cable or address, and gets that
        // advice; one with some channels silent has those named instead.
        const bool noneRead =
            std::ranges::all_of(channels, [](const ChannelFigures &of) { return of.readings() == 0; });
        err << "vantrel: no reading came from " << (noneRead ? "" : unread + " of ") << "module "
            << moduleName(module) << " on port " << port << " (" << line.device() << ").\n";
        if (noneRead)
            err << "Check that the board is powered, its cable is on that port and the module is at "
                << moduleName(module) << "; `vantrel ports` tells which device each port is.\n";
    }
    // What a sweep that failed read is no check: it has said why it ended.
    if (status != 0)
        return finish(status, ended);
    // Gathers the same gaps for the report in short form, such as "B2 channels 0, 3-5".
    std::vector<std::string> unread;
    for (const auto &[module, channels] : recorder.figures()) {
        if (const std::string channelsUnread = unreadChannels(channels); !channelsUnread.empty())
            unread.push_back(moduleName(module) + " " + channelsUnread);
    }
    // A silent channel fails the sweep even when no expectation names it.
    if (recorder.started() && status == 0 && !unread.empty()) {
        status = 1;
        ended = "channels unread";
    }
    // Runs even when channels were unread: if the check fails as well, "check failed" with its
    // lines is what the report gets.
    const std::vector<std::string> unmet = unmetExpectations(expectations, recorder.figures());
    if (!unmet.empty()) {
        err << "vantrel: the check failed:\n";
        for (const std::string &channel : unmet)
            err << "  " << channel << "\n";
        return finish(1, "check failed", unmet);
    }
    if (!expectations.empty()) {
        // The expectations can be met while a channel they do not name stayed silent. This line is
        // then still printed, but the status stays 1 and the report says "channels unread".
        tableOut << checkPassed(expectations, recorder.figures().size()) << "\n";
        if (status == 0)
            return finish(0, "check passed");
    }
    return finish(status, ended, ended == "channels unread" ? unread : std::vector<std::string>{});
}

std::string sweepUsage()
{
    return "usage: vantrel sweep [--port N] [--module A0..B2[,...]|all] [--seconds S | --rounds N] [--csv FILE|-]\n"
           "                     [--expect [MODULE:]CHANNELS=LOW..HIGH]... [--report FILE]\n"
           "  sweep the 16 channels of a KELMOR module, or of several in turn (all: those that answer), until\n"
           "  Ctrl-C, for S seconds, or until every channel has N readings; only readings proven the module's\n"
           "  own count. --csv: a row a reading, \"-\" for stdout. --expect 0-15=1000..3000: fail (status 1)\n"
           "  when a channel named reads outside the range or not at all; B2:0-15=... for module B2 alone.\n"
           "  --report FILE: append what came of the sweep to FILE, a JSON line. Several ports (--port 1-4) are\n"
           "  swept at once, {N} in --csv's name (which must have it) standing for the port.\n";
}

namespace {

// What `vantrel modules` learns: each module's first reading of channel 0.
class ModulesFound : public monitor::ScanView {
public:
    void makeVisible() override {}
    // Fixed answers, as nothing is chosen by hand here; the modules to ask are handed to
    // modulesAnswering.
    bool portAChosen() const override { return true; }
    int deviceChosen() const override { return 0; }
    void showReading(int, int) override {}
    void showModuleReading(const ChannelAddress &where, int reading) override
    {
        // try_emplace leaves an entry that is there already, so a later reading does not replace
        // the first.
        firstReadings.try_emplace(where.module, reading);
    }
    void showReadingOld(int) override {}
    void showSampleCount(std::int64_t) override {}

    std::map<Module, int> firstReadings;
};

} // namespace

// Lists every module address with whether it answered and its first reading. A module that does
// not answer is a result, not a failure: the status is 0 even when none does.
int runModules(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err)
{
    int port = 0;
    bool json = false;
    bool verbose = false;
    try {
        CommandWords words(arguments);
        port = wholeNumber(words.value("--port").value_or("1"), "--port", kFirstPort, kLastPort);
        json = words.flag("--json");
        verbose = words.flag("--verbose", "-v");
        if (const std::vector<std::string> operands = words.operands(); !operands.empty())
            throw UsageError(inQuotes(operands.front()) + " is not understood");
    } catch (const UsageError &error) {
        err << "vantrel modules: " << error.what() << "\n" << modulesUsage();
        return 2;
    }
    TerminalLine line;
    ModulesFound found;
    monitor::ChannelScan scan(line.link(), line.pump(), found, port);
    // The function given returns the command's status; all the asking and printing happens inside
    // it, where runSweep has catch blocks of its own.
    return line.run(
        [&] {
            const std::set<Module> every = allModules();
            const std::vector<Module> answering = scan.modulesAnswering(std::vector<Module>(every.begin(), every.end()));
            if (verbose)
                err << "vantrel: asked the modules on port " << port << " (" << line.device() << ")\n";
            // Whether a module answered comes from the scan and its reading from `found`. The two
            // are looked up apart, so one without a reading shows null or a dash whatever its
            // answer.
            const auto answered = [&](const Module &module) { return std::ranges::find(answering, module) != answering.end(); };
            if (json) {
                out << "[";
                // Goes through all the addresses rather than those that answered, so the list has
                // the same entries in the same order each time.
                for (const Module &module : every) {
                    const auto reading = found.firstReadings.find(module);
                    out << (module == *every.begin() ? "" : ", ") << "{\"module\": \"" << moduleName(module)
                        << "\", \"answered\": " << (answered(module) ? "true" : "false") << ", \"channel0\": "
                        << (reading == found.firstReadings.end() ? std::string("null") : std::to_string(reading->second))
                        << "}";
                }
                out << "]\n";
                return 0;
            }
            out << "module  answered  channel 0\n";
            for (const Module &module : every) {
                const auto reading = found.firstReadings.find(module);
                // std::left stays in force until changed, so std::right is set again for the
                // reading, which lines up under the end of its heading.
                out << std::left << std::setw(8) << moduleName(module) << std::setw(10)
                    << (answered(module) ? "yes" : "no") << std::right << std::setw(9)
                    << (reading == found.firstReadings.end() ? std::string("-") : std::to_string(reading->second))
                    << "\n";
            }
            return 0;
        },
        err);
}

std::string modulesUsage()
{
    return "usage: vantrel modules [--port N] [--json] [-v]\n"
           "  which of the six KELMOR module addresses answer on the board (A0 to B2), each asked its channel 0\n"
           "  as a sweep asks, with that channel's first reading; --json: the same for a machine.\n";
}

} // namespace vantrel::cli
