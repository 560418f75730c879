#include "report.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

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
    std::snprintf(text, sizeof text, value >= 100 ? "%.1f" : value >= 10 ? "%.2f" : "%.3g", value);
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

} // namespace

bool Figure::targetMet() const
{
    return (!atLeast || ratio() >= *atLeast) && (!atMost || ratio() <= *atMost);
}

std::string machineDescription()
{
    std::string model = "unknown processor";
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.starts_with("model name")) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    }
    return std::to_string(std::thread::hardware_concurrency()) + " x " + model;
}

std::string today()
{
    const std::time_t now = std::time(nullptr);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", std::localtime(&now));
    return text;
}

void printReport(const Report &report)
{
    std::printf("Benchmarks, %s, %s\n\n", report.date.c_str(), report.machine.c_str());
    std::printf("%-58s %14s  %-34s %7s  %-8s\n", "Figure", "Value", "Held against", "Ratio", "Target");
    for (const Figure &figure : report.figures) {
        const std::string value = number(figure.value) + " " + figure.unit;
        const std::string against = number(figure.limit) + " " + figure.unit + " " + figure.limitName;
        const std::string goal = target(figure);
        std::printf("%-58s %14s  %-34s %7.3f  %-8s%s\n", figure.name.c_str(), value.c_str(), against.c_str(),
                    figure.ratio(), goal.c_str(), goal.empty() || figure.targetMet() ? "" : "  MISSED");
    }
    if (!report.notes.empty())
        std::printf("\n");
    for (const std::string &note : report.notes)
        printWrapped(note, 110);
}

void writeJson(const Report &report, const std::string &path)
{
    QJsonArray figures;
    for (const Figure &figure : report.figures) {
        QJsonObject row{{"figure", QString::fromStdString(figure.name)},
                        {"value", figure.value},
                        {"unit", QString::fromStdString(figure.unit)},
                        {"limit", figure.limit},
                        {"limit_name", QString::fromStdString(figure.limitName)},
                        {"ratio", figure.ratio()}};
        if (figure.atLeast)
            row["ratio_at_least"] = *figure.atLeast;
        if (figure.atMost)
            row["ratio_at_most"] = *figure.atMost;
        if (figure.atLeast || figure.atMost)
            row["target_met"] = figure.targetMet();
        figures.append(row);
    }
    QJsonArray notes;
    for (const std::string &note : report.notes)
        notes.append(QString::fromStdString(note));
    const QJsonObject document{{"date", QString::fromStdString(report.date)},
                               {"machine", QString::fromStdString(report.machine)},
                               {"figures", figures},
                               {"notes", notes}};
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(QJsonDocument(document).toJson()) < 0)
        throw std::runtime_error("cannot write " + path);
}

} // namespace vantrel::bench
