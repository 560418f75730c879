/*
 * Turns a run's figures into a table on standard output, a JSON file and a line of history.
 * recordRun() has to come first: it fills recentRuns from the history with this run last, and the
 * table, the JSON and runsMeetingEveryTarget() take their ranges and marks from there. Runs and
 * figures are matched by the figure's name, so a renamed figure starts without a history. Earlier
 * ratios are judged by the targets the figures carry now.
 */
#include "report.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace vantrel::bench {
namespace {

// Enough digits to tell the figures apart, no more.
std::string number(double value)
{
    char text[32];
    // 123.456 becomes "123.5", 12.344 becomes "12.34" and 0.01234 becomes "0.0123"; the last form
    // also drops trailing zeros, so 1.5 stays "1.5".
    std::snprintf(text, sizeof text, value >= 100 ? "%.1f" : value >= 10 ? "%.2f" : "%.3g", value);
    return text;
}

std::string ratioText(double ratio)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", ratio);
    return text;
}

// `text` in lines of at most `width` characters, broken at blanks.
void printWrapped(const std::string &text, std::size_t width)
{
    std::string line;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(start, end - start);
        // The 1 is the blank before the word: at width 10, "abcd" and "efghi" still share a line.
        // A word longer than the width is not split but gets a line to itself.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            std::printf("%s\n", line.c_str());
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        start = end + 1;
    }
    std::printf("%s\n", line.c_str());
}

std::string target(const Figure &figure)
{
    if (figure.atLeast && figure.atMost)
        return number(*figure.atLeast) + " to " + number(*figure.atMost);
    if (figure.atLeast)
        return ">= " + number(*figure.atLeast);
    if (figure.atMost)
        return "<= " + number(*figure.atMost);
    return "";
}

bool metIn(const Figure &figure, const RunRatios &run)
{
    const auto ratio = run.find(figure.name);
    // A run without the figure counts as not met; recentMarks() therefore looks for the name
    // first, to show "-" instead of "MISSED".
    return ratio != run.end() && figure.meets(ratio->second);
}

// The lowest and highest ratio of the recent runs that measured it.
std::string ratioRange(const Figure &figure, const std::vector<RunRatios> &runs)
{
    std::vector<double> ratios;
    for (const RunRatios &run : runs) {
        if (const auto ratio = run.find(figure.name); ratio != run.end())
            ratios.push_back(ratio->second);
    }
    if (ratios.empty())
        return "";
    const auto [lowest, highest] = std::minmax_element(ratios.begin(), ratios.end());
    const std::string low = ratioText(*lowest), high = ratioText(*highest);
    // Compared as printed, so 1.0001 and 1.0004 show as a single "1.000" and not as a range.
    return low == high ? low : low + " to " + high;
}

// "met" or "MISSED" for each recent run, oldest first; "-" where a run did not measure it.
std::string recentMarks(const Figure &figure, const std::vector<RunRatios> &runs)
{
    std::string marks;
    if (!figure.hasTarget())
        return marks;
    for (const RunRatios &run : runs) {
        marks += marks.empty() ? "" : " ";
        marks += !run.contains(figure.name) ? "-" : metIn(figure, run) ? "met" : "MISSED";
    }
    return marks;
}

// The table's columns, each as wide as its widest cell; the numbers to the right.
void printTable(const std::vector<std::array<std::string, 7>> &rows)
{
    // The positions follow the cells printReport() builds: 1 is the value and 3 the ratio.
    constexpr std::array<bool, 7> kRightAligned{false, true, false, true, false, false, false};
    std::array<std::size_t, 7> widths{};
    for (const auto &row : rows) {
        for (std::size_t column = 0; column < row.size(); ++column)
            widths[column] = std::max(widths[column], row[column].size());
    }
    for (const auto &row : rows) {
        std::string line;
        for (std::size_t column = 0; column < row.size(); ++column) {
            // The first pass made each width at least the size of every cell in its column, so
            // this unsigned subtraction cannot wrap.
            const std::string padding(widths[column] - row[column].size(), ' ');
            line += kRightAligned[column] ? padding + row[column] : row[column] + padding;
            line += "  ";
        }
        // Removes the padding after the last filled cell. In a line of blanks nothing is found,
        // and npos + 1 wraps to 0, which empties the line.
        line.erase(line.find_last_not_of(' ') + 1);
        std::printf("%s\n", line.c_str());
    }
}

} // namespace

bool Figure::meets(double ratio) const
{
    // A missing bound passes and both bounds are inclusive: with only atMost at 2.5, a ratio of
    // 2.5 meets and 2.51 does not. Without a target everything meets, so callers that count
    // targets ask hasTarget() as well.
    return (!atLeast || ratio >= *atLeast) && (!atMost || ratio <= *atMost);
}

std::string machineDescription()
{
    std::string model = "unknown processor";
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.starts_with("model name")) {
            // The 2 skips the colon and the blank after it. The first processor's line is enough;
            // where none has this name, the default above stands.
            model = line.substr(line.find(':') + 2);
            break;
        }
    }
    return std::to_string(std::thread::hardware_concurrency()) + " x " + model;
}

std::string now()
{
    const std::time_t now = std::time(nullptr);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", std::localtime(&now));
    return text;
}

void recordRun(Report &report, const std::string &path)
{
    QFile file(QString::fromStdString(path));
    std::vector<QJsonObject> lines;
    // A history that cannot be opened for reading, as before the first run, leaves `lines` empty,
    // and this run becomes the only one.
    if (file.open(QIODevice::ReadOnly)) {
        while (!file.atEnd()) {
            // A line that does not parse yields an empty object, which is still pushed, so it
            // keeps its place among the recent runs.
            if (const QByteArray line = file.readLine().trimmed(); !line.isEmpty())
                lines.push_back(QJsonDocument::fromJson(line).object()["ratios"].toObject());
        }
        // The same QFile is opened again below for appending, which would fail while it is still
        // open.
        file.close();
    }
    report.recentRuns.clear();
    // Leaves one place for this run: with kRecentRuns at 3, a history of five lines gives its last
    // two. The minimum keeps a shorter history from starting before its first line.
    for (auto line = lines.end() - std::min(lines.size(), kRecentRuns - 1); line != lines.end(); ++line) {
        RunRatios &run = report.recentRuns.emplace_back();
        for (auto ratio = line->begin(); ratio != line->end(); ++ratio) {
            // A value that is not a number is left out, so the run reads as not having measured
            // that figure.
            if (ratio->isDouble())
                run[ratio.key().toStdString()] = ratio->toDouble();
        }
    }

    RunRatios &thisRun = report.recentRuns.emplace_back();
    QJsonObject ratios;
    for (const Figure &figure : report.figures) {
        // Names have to be unique within a report: a second figure of the same name would replace
        // the first one's ratio here and in the history.
        thisRun[figure.name] = figure.ratio();
        ratios[QString::fromStdString(figure.name)] = figure.ratio();
    }
    const QJsonObject line{{"date", QString::fromStdString(report.date)}, {"ratios", ratios}};
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) ||
        file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n') < 0)
        throw std::runtime_error("cannot write " + path);
}

std::vector<bool> runsMeetingEveryTarget(const Report &report)
{
    std::vector<bool> met;
    // Figures without a target are passed over, so a report with no targets meets them in every
    // run. The result has one entry for each recent run; main() takes the last as this run's
    // verdict, which needs recordRun() to have added it.
    for (const RunRatios &run : report.recentRuns)
        met.push_back(std::ranges::all_of(report.figures, [&](const Figure &figure) {
            return !figure.hasTarget() || metIn(figure, run);
        }));
    return met;
}

void printReport(const Report &report)
{
    std::printf("Benchmarks, %s, %s\n\n", report.date.c_str(), report.machine.c_str());
    // Which runs the last two columns cover: the last kRecentRuns, or as many as are on record.
    const std::size_t runs = report.recentRuns.size();
    // Two runs read "the 2 runs on record", three "the last 3 runs".
    const std::string over = (runs < kRecentRuns ? "the " : "the last ") + std::to_string(runs) +
                             (runs == 1 ? " run" : " runs") + (runs < kRecentRuns ? " on record" : "");
    std::vector<std::array<std::string, 7>> rows{
        {"Figure", "Value", "Held against", "Ratio", "Target", "Ratio in " + over, "Target met, oldest first"}};
    int targets = 0, met = 0;
    for (const Figure &figure : report.figures) {
        rows.push_back({figure.name, number(figure.value) + " " + figure.unit,
                        number(figure.limit) + " " + figure.unit + " " + figure.limitName, ratioText(figure.ratio()),
                        target(figure), ratioRange(figure, report.recentRuns), recentMarks(figure, report.recentRuns)});
        targets += figure.hasTarget();
        met += figure.hasTarget() && figure.meets(figure.ratio());
    }
    printTable(rows);

    std::string runsMet;
    for (const bool runMet : runsMeetingEveryTarget(report))
        runsMet += std::string(runsMet.empty() ? "" : " ") + (runMet ? "yes" : "no");
    std::printf("\nThis run met %d of %d targets. Every target met, in %s, oldest first: %s\n", met, targets,
                over.c_str(), runsMet.c_str());
    if (!report.notes.empty())
        std::printf("\n");
    for (const std::string &note : report.notes)
        printWrapped(note, 110);
}

void writeJson(const Report &report, const std::string &path)
{
    QJsonArray figures;
    for (const Figure &figure : report.figures) {
        QJsonArray recent;
        for (const RunRatios &run : report.recentRuns) {
            const auto ratio = run.find(figure.name);
            // A run that did not measure the figure gives a null instead of a gap, so the
            // positions here match those of recent_runs_met_every_target.
            recent.append(ratio != run.end() ? QJsonValue(ratio->second) : QJsonValue());
        }
        QJsonObject row{{"figure", QString::fromStdString(figure.name)},
                        {"value", figure.value},
                        {"unit", QString::fromStdString(figure.unit)},
                        {"limit", figure.limit},
                        {"limit_name", QString::fromStdString(figure.limitName)},
                        {"ratio", figure.ratio()},
                        {"recent_ratios", recent}};
        // The target keys are left out, not null, where the figure has no such bound.
        if (figure.atLeast)
            row["ratio_at_least"] = *figure.atLeast;
        if (figure.atMost)
            row["ratio_at_most"] = *figure.atMost;
        if (figure.hasTarget())
            row["target_met"] = figure.meets(figure.ratio());
        figures.append(row);
    }
    QJsonArray runsMet;
    for (const bool runMet : runsMeetingEveryTarget(report))
        runsMet.append(runMet);
    QJsonArray notes;
    for (const std::string &note : report.notes)
        notes.append(QString::fromStdString(note));
    const QJsonObject document{{"date", QString::fromStdString(report.date)},
                               {"machine", QString::fromStdString(report.machine)},
                               {"figures", figures},
                               {"recent_runs_met_every_target", runsMet},
                               {"notes", notes}};
    QFile file(QString::fromStdString(path));
    // Replaces the previous run's document, while recordRun() adds to its file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(QJsonDocument(document).toJson()) < 0)
        throw std::runtime_error("cannot write " + path);
}

} // namespace vantrel::bench
