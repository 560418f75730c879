// The real programs with VANTREL_LINE_LOG set: the log they keep of their
// line, and vantrel-sim --replay answering a program from its log.
#include "end_to_end.h"

#include <gtest/gtest.h>

#include <QProcessEnvironment>

#include <algorithm>
#include <filesystem>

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

    const std::string logPath = folder.filePath(QStringLiteral("line.log")).toStdString();
};

TEST_F(ProgramLineLog, ReadsAsTheBoardsTranscriptAndPlaysBackToTheSameLine)
{
    const sim::Parameters values{7, 9, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q'}};
    startBoard({"--parameters", sim::formatParameters(values), "--answer-from-link-test", "2"});
    runConfigProgram();
    board->stop();
    const std::vector<TranscriptEntry> recorded = readTranscript(logPath);
    EXPECT_EQ(untimedBytes(recorded), untimedBytes(transcript()));
    EXPECT_EQ(bytesOf(recorded, Direction::Tx), Bytes{85} + config_window::readReply(values));

    // Another board, the log's answers: the program reads the same.
    const std::string replayed = folder.filePath(QStringLiteral("replayed.log")).toStdString();
    std::filesystem::rename(logPath, replayed);
    startBoard({"--replay", replayed});
    runConfigProgram();
    board->stop();
    EXPECT_EQ(untimedBytes(transcript()), untimedBytes(recorded));
    EXPECT_EQ(untimedBytes(readTranscript(logPath)), untimedBytes(recorded));
    for (const std::string &note : notesOf(transcript()))
        EXPECT_EQ(note.find("the PC's byte"), std::string::npos) << note;
}

// Whether `part` is where `whole` begins.
bool begins(const Bytes &whole, const Bytes &part)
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
    program.emplace(desktop, KELMOR_TEST_PROGRAM, QStringList{}, lineLogAt(QString::fromStdString(logPath)));
    const auto window = desktop.findWindow(monitor::kCaption, kPatience);
    ASSERT_TRUE(window) << program->standardError().toStdString();
    ASSERT_TRUE(eventually([&] { return monitor_window::requestsIn(transcriptPath()).size() >= 2 * 16; }));
    desktop.closeWindow(*window);
    ASSERT_TRUE(program->waitForExit(kPatience));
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

} // namespace
} // namespace vantrel::test_support
