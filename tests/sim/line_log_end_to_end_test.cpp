// The real programs with VANTREL_LINE_LOG set: the log they keep of their
// line, and vantrel-sim --replay answering a program from its log.
#include "end_to_end.h"
#include "untimed_bytes.h"

#include <gtest/gtest.h>

#include <QProcessEnvironment>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace vantrel::test_support {
namespace {

QProcessEnvironment lineLogAt(const QString &path)
{
    QProcessEnvironment environment;
    environment.insert(QString::fromLatin1(kLineLogVariable), path);
    return environment;
}

struct UnwritableLog {
    const char *name;
    QString (*path)(const QTemporaryDir &folder);
    const char *reason;
};

void PrintTo(const UnwritableLog &log, std::ostream *out)
{
    *out << log.name;
}

struct ProgramCase {
    const char *name;
    const char *program;
};

void PrintTo(const ProgramCase &program, std::ostream *out)
{
    *out << program.name;
}

class UnwritableLineLog : public EndToEnd,
                          public ::testing::WithParamInterface<std::tuple<ProgramCase, UnwritableLog>> {};

TEST_P(UnwritableLineLog, KeepsTheProgramFromStartingAndSaysWhy)
{
    const auto &[programCase, log] = GetParam();
    const QString path = log.path(folder);
    startBoard({});
    program.emplace(desktop, programCase.program, QStringList{}, lineLogAt(path));
    ASSERT_TRUE(program->waitForExit(kPatience));
    EXPECT_EQ(program->exitStatus(), 1);
    const std::string report = program->standardError().toStdString();
    EXPECT_NE(report.find("VANTREL_LINE_LOG: cannot write " + path.toStdString() + ": " + log.reason + "\n"),
              std::string::npos)
        << report;
    // It never opened its port.
    EXPECT_TRUE(line(Direction::Rx).empty());
}

INSTANTIATE_TEST_SUITE_P(
    EveryProgram, UnwritableLineLog,
    ::testing::Combine(::testing::Values(ProgramCase{"Config", VANTREL_CONFIG_PROGRAM},
                                         ProgramCase{"Monitor", KELMOR_TEST_PROGRAM}),
                       // Whoever runs the tests, root included, can write neither.
                       ::testing::Values(UnwritableLog{"Folder", [](const QTemporaryDir &folder) { return folder.path(); },
                                                       "Is a directory"},
                                         UnwritableLog{"InAMissingFolder",
                                                       [](const QTemporaryDir &folder) {
                                                           return folder.filePath(QStringLiteral("missing/line.log"));
                                                       },
                                                       "No such file or directory"})),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
    });

// In the note of a replaying board at the PC's byte that leaves the log.
constexpr char kLeftTheLog[] = "the PC's byte";

class ProgramLineLog : public EndToEnd {
protected:
    // Runs the configuration program with its line log until its start-up
    // has ended, then closes it.
    void runConfigProgram()
    {
        program.emplace(desktop, VANTREL_CONFIG_PROGRAM, QStringList{}, lineLogAt(QString::fromStdString(logPath)));
        const auto window = desktop.findWindow(config::kCaption, kPatience);
        ASSERT_TRUE(window) << program->standardError().toStdString();
        desktop.closeWindow(*window);
        ASSERT_TRUE(program->waitForExit(kPatience));
        EXPECT_EQ(program->exitStatus(), 0) << program->standardError().toStdString();
    }

    // Starts the monitor with its line log; gives its window once shown.
    WindowId startMonitor()
    {
        program.emplace(desktop, KELMOR_TEST_PROGRAM, QStringList{}, lineLogAt(QString::fromStdString(logPath)));
        const auto window = desktop.findWindow(monitor::kCaption, kPatience);
        if (!window)
            throw std::runtime_error("no monitor window; the program said: " + program->standardError().toStdString());
        return *window;
    }

    void closeMonitor(WindowId window)
    {
        desktop.closeWindow(window);
        ASSERT_TRUE(program->waitForExit(kPatience));
        EXPECT_EQ(program->exitStatus(), 0) << program->standardError().toStdString();
    }

    const std::string logPath = folder.filePath(QStringLiteral("line.log")).toStdString();
};

TEST_F(ProgramLineLog, ReadsAsTheBoardsTranscriptAndPlaysBackToTheSameLine)
{
    const StoredParameters values{7, 9, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q'}};
    startBoard({"--parameters", sim::formatParameters(values), "--answer-from-link-test", "2"});
    runConfigProgram();
    board->stop();
    const std::vector<TranscriptEntry> recorded = readTranscript(logPath);
    EXPECT_EQ(untimedBytes(recorded), untimedBytes(transcript()));
    EXPECT_EQ(bytesOf(recorded, Direction::Tx),
              Bytes{85} + config_window::readReply(values) + config_window::readReply(values));

    // Another board, the log's answers: the program reads the same.
    const std::string replayed = folder.filePath(QStringLiteral("replayed.log")).toStdString();
    std::filesystem::rename(logPath, replayed);
    startBoard({"--replay", replayed});
    runConfigProgram();
    board->stop();
    EXPECT_EQ(untimedBytes(transcript()), untimedBytes(recorded));
    EXPECT_EQ(untimedBytes(readTranscript(logPath)), untimedBytes(recorded));
    for (const std::string &note : notesOf(transcript()))
        EXPECT_EQ(note.find(kLeftTheLog), std::string::npos) << note;
}

// Whether `part` is where `whole` begins.
template <typename T>
bool begins(const std::vector<T> &whole, const std::vector<T> &part)
{
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// Whether `whole` holds `part`'s bytes in order, others among them.
bool holdsInOrder(const Bytes &whole, const Bytes &part)
{
    auto at = whole.begin();
    for (std::uint8_t byte : part) {
        at = std::find(at, whole.end(), byte);
        if (at == whole.end())
            return false;
        ++at;
    }
    return true;
}

TEST_F(ProgramLineLog, OfTheMonitorHoldsItsSweepAsTheBoardsTranscriptDoes)
{
    startBoard({});
    const WindowId window = startMonitor();
    ASSERT_TRUE(eventually([&] { return monitor_window::requestsIn(transcriptPath()).size() >= 2 * 16; }));
    closeMonitor(window);
    board->stop();

    // What was on the line when the window closed may be in one and not yet
    // in the other; what the program dropped before its event loop took it
    // in is not in the log.
    const std::vector<TranscriptEntry> recorded = readTranscript(logPath);
    const Bytes sent = bytesOf(recorded, Direction::Rx);
    const Bytes received = bytesOf(recorded, Direction::Tx);
    EXPECT_GE(sent.size(), 2u * 16 * 5);
    EXPECT_TRUE(begins(line(Direction::Rx), sent) || begins(sent, line(Direction::Rx)));
    EXPECT_TRUE(holdsInOrder(line(Direction::Tx), received));
}

// The monitor's rows, each channel's name, bar and value: all of the window
// but the choices and the sample count, which a replay need not repeat.
QImage rowsOf(const QImage &picture)
{
    using namespace monitor_window;
    return picture.copy(control(QStringLiteral("Label1(0)")).united(valueLabel(15)));
}

// The bytes of a replaying board's transcript, without their times, before
// the PC left the log: all of them when it never did.
std::vector<TranscriptEntry> bytesFromTheLog(const std::vector<TranscriptEntry> &transcript)
{
    const auto departure = std::ranges::find_if(transcript, [](const TranscriptEntry &entry) {
        return entry.kind == Direction::Note && entry.note.find(kLeftTheLog) != std::string::npos;
    });
    std::vector<TranscriptEntry> bytes = untimedBytes({transcript.begin(), departure});
    if (departure != transcript.end())
        bytes.pop_back();  // the PC's byte that left it
    return bytes;
}

// The sweep asks a channel again when its look at the line came too late to
// prove that the reply came after its earliest moment, which no log holds:
// a replayed sweep may ask again where the recorded one went on, or the other
// way round, and the PC then leaves the log. The replaying board has the
// recorded one's readings, so that from there it answers as that one did.
TEST_F(ProgramLineLog, OfTheMonitorPlaysBackToTheSameReadingsShown)
{
    using namespace monitor_window;
    startBoard(withChannelValues({}));
    const WindowId recording = startMonitor();
    QImage picture;
    ASSERT_TRUE(eventually([&] { return falseBar(picture = desktop.grab(recording), false).empty(); }))
        << falseBar(picture, false);
    // The log goes on for as long again, so that it holds the bytes of every
    // reading shown here for a replayed sweep that proves them later.
    const std::size_t requestsShown = requestsIn(logPath).size();
    ASSERT_TRUE(eventually([&] { return requestsIn(logPath).size() >= 2 * requestsShown; }));
    const QImage recorded = desktop.grab(recording);
    screenshot(recording, "line-log-monitor-recorded");
    closeMonitor(recording);
    board->stop();

    const std::string replayed = folder.filePath(QStringLiteral("replayed.log")).toStdString();
    std::filesystem::rename(logPath, replayed);
    startBoard(withChannelValues({"--replay", replayed}));
    const WindowId replaying = startMonitor();
    std::string falseReading;
    EXPECT_TRUE(eventually([&] {
        picture = desktop.grab(replaying);
        if (falseReading.empty())
            falseReading = falseBar(picture, true);
        return rowsOf(picture) == rowsOf(recorded);
    })) << "see line-log-monitor-*.png";
    EXPECT_EQ(falseReading, "");
    screenshot(replaying, "line-log-monitor-replayed");
    closeMonitor(replaying);
    board->stop();
    EXPECT_TRUE(begins(untimedBytes(readTranscript(replayed)), bytesFromTheLog(transcript())));
}

} // namespace
} // namespace vantrel::test_support
