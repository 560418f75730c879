// The real vantrel command against simulated boards, each on a port of the
// test's own folder, as a technician runs it from a terminal.
#include "board.h"
#include "file_contents.h"
#include "line_transcript.h"
#include "parameter_file.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace vantrel::cli {
namespace {

using test_support::contentsOf;

using namespace std::chrono_literals;
using test_support::SimProcess;
using Bytes = std::vector<std::uint8_t>;
using Direction = TranscriptEntry::Kind;

// Far beyond any command here, which waits 10 s at most for a board.
constexpr int kPatienceMs = 60'000;

// What a command leaves behind when it ends. The status means something only when the process
// ended by itself and not by a crash.
struct Ended {
    int status;
    std::string out;
    std::string err;
};

StoredParameters stored(const StoredParameters &parameters)
{
    return {parameters.deviceNumber, parameters.characterDelay, parameters.keyCode};
}

class Vantrel : public ::testing::Test {
protected:
    std::string path(const char *name) const { return folder.filePath(name).toStdString(); }
    std::string transcriptOf(int port) const { return path("COM") + std::to_string(port) + ".transcript"; }
    // Rx is seen from the board, so these are the bytes the command sent that have arrived there.
    // Reading throws when the transcript does not exist, so a board must have been started on the
    // port.
    Bytes sentTo(int port) const { return bytesOf(readTranscript(transcriptOf(port)), Direction::Rx); }

    // The reference stays good while further boards are added, since a deque does not move its
    // elements when it grows at the end. boards.clear() ends its life.
    SimProcess &startBoard(std::vector<std::string> arguments, int port = 1)
    {
        arguments.insert(arguments.end(), {"--transcript", transcriptOf(port)});
        return boards.emplace_back(path("COM") + std::to_string(port), arguments);
    }

    // With `lineLog`, the line log goes there; `program` is the vantrel run.
    QProcess &start(const QStringList &arguments, const std::string &lineLog = {},
                    const std::string &program = VANTREL_PROGRAM)
    {
        process.setProcessEnvironment([&] {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert("VANTREL_SERIAL_DEVICE", folder.filePath("COM{N}"));
            environment.insert(kLineLogVariable, QString::fromStdString(lineLog));
            return environment;
        }());
        process.start(QString::fromStdString(program), arguments);
        EXPECT_TRUE(process.waitForStarted());
        return process;
    }

    // When the wait runs out, the failure is recorded but the function still returns, with the
    // output so far and no meaningful status.
    Ended finish()
    {
        EXPECT_TRUE(process.waitForFinished(kPatienceMs));
        return {process.exitCode(), process.readAllStandardOutput().toStdString(),
                process.readAllStandardError().toStdString()};
    }

    Ended vantrel(const QStringList &arguments, const std::string &lineLog = {})
    {
        start(arguments, lineLog);
        return finish();
    }

    // Run as at a terminal: stdin, stdout and stderr a pseudo-terminal. Gives
    // the status and all it wrote there, its line ends as the terminal turns them.
    std::pair<int, std::string> onTerminal(const std::vector<std::string> &arguments)
    {
        int terminal = -1;
        const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
        if (child == 0) {
            ::setenv("VANTREL_SERIAL_DEVICE", path("COM{N}").c_str(), 1);
            std::vector<char *> argv{const_cast<char *>(VANTREL_PROGRAM)};
            for (const std::string &argument : arguments)
                argv.push_back(const_cast<char *>(argument.c_str()));
            argv.push_back(nullptr);
            ::execv(VANTREL_PROGRAM, argv.data());
            ::_exit(127);
        }
        std::string written;
        char buffer[512];
        for (ssize_t got; (got = ::read(terminal, buffer, sizeof buffer)) > 0;)
            written.append(buffer, static_cast<std::size_t>(got));
        ::close(terminal);
        int status = 0;
        ::waitpid(child, &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, written};
    }

    // What a sweep of `module` on port 1 says when no channel read.
    std::string noReadingFrom(const std::string &module) const
    {
        return "vantrel: no reading came from module " + module + " on port 1 (" + path("COM1") +
               ").\nCheck that the board is powered, its cable is on that port and the module is at " + module +
               "; `vantrel ports` tells which device each port is.\n";
    }

    // Removed with the transcripts and files in it when the test ends.
    QTemporaryDir folder;
    std::deque<SimProcess> boards;
    // One process object serves the runs of a test one after the other, so a command must have
    // finished before the next is started.
    QProcess process;
};

const StoredParameters kFirstBoards{7, 9, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 0}};

TEST_F(Vantrel, ReadsOneBoardToAFileAndProgramsItIntoAnother)
{
    startBoard({"--parameters", sim::formatParameters(kFirstBoards)});
    // The second board starts without these parameters, so it can only get them through the file.
    SimProcess &second = startBoard({}, 2);
    const std::string file = path("board.txt");

    // Without --port, the command takes port 1.
    const Ended read = vantrel({"read", QString::fromStdString(file)});
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_NE(contentsOf(file).find("Key 4: 'd'\nKey 5: 'e'\n"), std::string::npos) << contentsOf(file);
    EXPECT_NE(contentsOf(file).find("Hidden character: 0\n"), std::string::npos) << contentsOf(file);

    const Ended programmed = vantrel({"program", QString::fromStdString(file), "--port", "2"});
    EXPECT_EQ(programmed.status, 0) << programmed.err;
    // Compares what the board itself holds, apart from what the command says about it.
    EXPECT_EQ(second.lastParameters(), kFirstBoards);

    // Without a file name, the sheet goes to the standard output.
    const Ended printed = vantrel({"read", "--port", "2"});
    EXPECT_EQ(printed.status, 0) << printed.err;
    EXPECT_EQ(printed.out, parameterSheet(stored(kFirstBoards)));
}

// "-" is the standard output for a read, as a file, and the standard input
// for a programming: `vantrel read - | vantrel program - --port 2`.
TEST_F(Vantrel, ADashIsTheStandardOutputOfAReadAndTheStandardInputOfAProgramming)
{
    startBoard({"--parameters", sim::formatParameters(kFirstBoards)});
    SimProcess &second = startBoard({}, 2);
    const Ended read = vantrel({"read", "-"});
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, parameterFileText(stored(kFirstBoards)));

    start({"program", "-", "--port", "2"});
    process.write(QByteArray::fromStdString(read.out));
    process.closeWriteChannel();
    const Ended programmed = finish();
    EXPECT_EQ(programmed.status, 0) << programmed.err;
    EXPECT_EQ(second.lastParameters(), kFirstBoards);

    start({"program", "-"});
    process.write("Key 1: 300\n");
    process.closeWriteChannel();
    const Ended refused = finish();
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.starts_with("vantrel: the standard input: line 1: 300 is no byte")) << refused.err;
}

// At a terminal the user learns at once what the command waits for, and how
// long; a command whose output goes elsewhere says nothing of it.
TEST_F(Vantrel, AtATerminalTheWaitForTheControllerIsToldAtOnce)
{
    startBoard({"--silent"});
    for (const char *command : {"read", "restore"}) {
        SCOPED_TRACE(command);
        const auto [status, written] = onTerminal({command, "--wait", "0.5"});
        EXPECT_EQ(status, 1);
        EXPECT_TRUE(written.starts_with("vantrel: waiting for the controller on port 1 (" + path("COM1") +
                                        "), at most 0.5 s\r\n"))
            << written;
    }
    const Ended piped = vantrel({"read", "--wait", "0.5"});
    EXPECT_EQ(piped.err.find("waiting for"), std::string::npos) << piped.err;
}

TEST_F(Vantrel, RestoreGivesTheBoardsDefaultsAndPrintsThem)
{
    SimProcess &board = startBoard({"--parameters", sim::formatParameters(kFirstBoards)});
    const Ended restored = vantrel({"restore"});
    EXPECT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(restored.out, parameterSheet(stored(kControllerDefaults)));
    EXPECT_EQ(board.lastParameters(), kControllerDefaults);
}

// A way to spoil a good file. `edit` is a plain function pointer, so the lambdas given for it must
// capture nothing.
struct FaultyFile {
    const char *name;
    std::string (*edit)(std::string text);
    const char *error;  // what follows the file's path
};

// GoogleTest finds this function by the type of its argument and shows the name in its messages,
// where it would otherwise print the bytes of the struct.
void PrintTo(const FaultyFile &file, std::ostream *out)
{
    *out << file.name;
}

// Changes the first place where `line` occurs, so the text must not hold it earlier, in the header
// comments for example. When it is not found at all, replace() throws std::out_of_range, and the
// test fails instead of running on a good file.
std::string replaced(std::string text, const std::string &line, const std::string &by)
{
    text.replace(text.find(line), line.size(), by);
    return text;
}

class FaultyParameterFile : public Vantrel, public ::testing::WithParamInterface<FaultyFile> {};

// The file is refused whole, by its line, and the board hears nothing.
TEST_P(FaultyParameterFile, IsNamedByItsLineAndNothingIsSent)
{
    SimProcess &board = startBoard({});
    const std::string file = path("faulty.txt");
    std::ofstream(file) << GetParam().edit(parameterFileText(stored(kControllerDefaults)));

    const Ended run = vantrel({"program", QString::fromStdString(file)});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "vantrel: " + file + ": " + GetParam().error + "\nNothing was sent.\n");
    board.stop();
    EXPECT_TRUE(sentTo(1).empty());
    EXPECT_EQ(board.lastParameters(), kControllerDefaults);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, FaultyParameterFile,
    ::testing::Values(
        FaultyFile{"KeyGivenTwice", [](std::string text) { return replaced(text, "Key 5: '4'", "Key 4: '4'"); },
                   "line 21: Key 4 is given twice, first on line 20"},
        FaultyFile{"FieldMissing", [](std::string text) { return replaced(text, "Key 12: 'C'\n", ""); },
                   "missing: Key 12"},
        FaultyFile{"NoByte", [](std::string text) { return replaced(text, "Delay between characters: 20", "Delay between characters: 300"); },
                   "line 16: 300 is no byte (0 to 255)"},
        // Quoted escaped: the terminal must not take them for commands (ESC ] 2 sets its title).
        FaultyFile{"ControlCharacters",
                   [](std::string text) { return replaced(text, "Key 5: '4'", "Key 5: 4\r\x1b]2;owned\x07"); },
                   "line 21: \"4\\r\\e]2;owned\\a\" is no key code: write a printable ASCII character in single "
                   "quotes ('A') or a number from 0 to 255 (65, or 0x41)"}),
    [](const auto &info) { return std::string(info.param.name); });

// A controller that loses what comes while it is busy, and acknowledges the
// device number too late: the first programming goes out of step. The
// command either ends with the board holding the file, or fails; never
// passes a board that holds something else.
TEST_F(Vantrel, ProgrammingABoardThatLosesBytesEndsCheckedOrFails)
{
    // 1500000 microseconds are 1.5 s.
    SimProcess &board =
        startBoard({"--busy", "drop", "--late-us", "1500000", "--late-ack", "2", "--only", "1"});
    const std::string file = path("board.txt");
    // The function returns an error or nothing, so false means that the file was written.
    ASSERT_FALSE(writeParameterFile(file, stored(kFirstBoards)));

    const Ended run = vantrel({"program", QString::fromStdString(file)});
    board.stop();
    // Either ending is accepted, but status 0 binds the command to the board's true contents, and
    // a failure must have status 1, not that of bad usage.
    if (run.status == 0)
        EXPECT_EQ(board.lastParameters(), kFirstBoards);
    else
        EXPECT_EQ(run.status, 1) << run.err;
    // find() gives 0 only when the message starts with the program's name.
    EXPECT_TRUE(run.status == 0 || run.err.find("vantrel: ") == 0) << run.err;
}

// Ctrl-C, once or twice, during a programming: the exchange is finished, so
// that the controller is not left taking the next command's bytes for the
// rest of it, and the next command finds the board holding the file.
TEST_F(Vantrel, CtrlCDuringAProgrammingFinishesItFirst)
{
    struct Case {
        const char *name;
        std::size_t sentBeforeCtrlC;  // of the programming's 22
        int presses;
        int signal = SIGINT;
    };
    const Case cases[] = {{"early, once", 6, 1}, {"half-way, twice", 12, 2}, {"half-way, by SIGTERM", 12, 1, SIGTERM}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        boards.clear();
        SimProcess &board = startBoard({});
        const std::string file = path("board.txt");
        ASSERT_FALSE(writeParameterFile(file, stored(kFirstBoards)));
        start({"program", QString::fromStdString(file)});
        // After the link test and its quiet look, the programming's bytes.
        for (int wait = 0; wait < 3000 && sentTo(1).size() < 3 + c.sentBeforeCtrlC; ++wait)
            std::this_thread::sleep_for(1ms);
        for (int press = 0; press < c.presses; ++press) {
            ::kill(static_cast<pid_t>(process.processId()), c.signal);
            std::this_thread::sleep_for(20ms);
        }
        const Ended run = finish();
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("the programming in progress is finished first"), std::string::npos) << run.err;
        for (int wait = 0; wait < 3000 && sentTo(1).size() < 3u + 22u; ++wait)  // what it handed to the line crosses it
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(sentTo(1).size(), 3u + 22u);
        EXPECT_EQ(board.lastParameters(), kFirstBoards);

        const Ended read = vantrel({"read", QString::fromStdString(path("read.txt"))});
        EXPECT_EQ(read.status, 0) << read.err;
        EXPECT_EQ(std::get<StoredParameters>(readParameterFile(path("read.txt"))), stored(kFirstBoards));
        board.stop();
        EXPECT_EQ(board.lastParameters(), kFirstBoards);
    }
}

// A programming cut off where nothing could finish it (the program killed,
// the cable pulled): the next command finds the controller answering its link
// test as part of that programming, sends nothing more until the controller
// has given it up, and says that it may hold a half-written record. A board
// that never gives up has its record filled by link tests.
TEST_F(Vantrel, AProgrammingCutOffIsWaitedOutAndTold)
{
    struct Case {
        const char *name;
        std::vector<std::string> board;
        std::size_t linkTestsStoredAtMost;
    };
    const Case cases[] = {
        {"acknowledged with 85, given up", {}, 1},
        {"acknowledged with 6, given up", {"--programming-ack", "6"}, 1},
        {"never given up", {"--programming-time-out", "none"}, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        boards.clear();
        SimProcess &board = startBoard(c.board);
        const std::string file = path("board.txt");
        ASSERT_FALSE(writeParameterFile(file, stored(kFirstBoards)));
        start({"program", QString::fromStdString(file)});
        for (int wait = 0; wait < 3000 && sentTo(1).size() < 3 + 10; ++wait)
            std::this_thread::sleep_for(1ms);
        ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
        finish();

        const std::size_t sentBefore = sentTo(1).size();
        // A board that never gives up is waited out for every link test it takes.
        const Ended read = vantrel({"read", QString::fromStdString(path("read.txt")), "--wait", "60"});
        EXPECT_EQ(read.status, 0) << read.err;
        EXPECT_NE(read.err.find("may hold a half-written record"), std::string::npos) << read.err;
        const Bytes sent = sentTo(1);
        board.stop();
        const std::optional<StoredParameters> held = board.lastParameters();
        ASSERT_TRUE(held);
        // What the file holds is what the board holds, half-written as it is.
        EXPECT_EQ(std::get<StoredParameters>(readParameterFile(path("read.txt"))), stored(*held));
        // The board heard only link tests until it answered one as a board that is free.
        std::size_t linkTests = 0;
        for (std::size_t at = sentBefore; at + 3 <= sent.size() && Bytes(sent.begin() + at, sent.begin() + at + 3) == Bytes{254, 0, 0}; at += 3)
            ++linkTests;
        EXPECT_GE(linkTests, 2u);
        EXPECT_LE(linkTests - 1, c.linkTestsStoredAtMost);
    }
}

// A restore the controller ignored, or whose command lost a byte on the way,
// is sent again once; one that never happened is no success.
TEST_F(Vantrel, RestoreThatDidNotHappenFails)
{
    struct Case {
        const char *name;
        std::vector<std::string> board;
        int status;
        int restoresSent;  // whole, as the board heard them
    };
    const Case cases[] = {
        {"ignored once", {"--ignore-restore", "--only", "1"}, 0, 2},
        {"its last byte lost", {"--lose-pc-byte", "6"}, 0, 1},
        {"ignored every time", {"--ignore-restore"}, 1, 2},
        {"acknowledged, not done", {"--factory", sim::formatParameters(kFirstBoards)}, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        boards.clear();
        std::vector<std::string> options = c.board;
        options.insert(options.end(), {"--parameters", sim::formatParameters(kFirstBoards)});
        SimProcess &board = startBoard(options);
        const Ended restored = vantrel({"restore"});
        EXPECT_EQ(restored.status, c.status) << restored.err;
        const Bytes sent = sentTo(1);
        int restores = 0;
        for (std::size_t at = 0; at + 3 <= sent.size(); ++at)
            restores += Bytes(sent.begin() + at, sent.begin() + at + 3) == Bytes{254, 0, 1};
        EXPECT_EQ(restores, c.restoresSent);
        board.stop();
        if (c.status == 0) {
            EXPECT_EQ(restored.out, parameterSheet(stored(kControllerDefaults)));
        } else {
            EXPECT_TRUE(restored.out.empty()) << restored.out;
            EXPECT_NE(restored.err.find("vantrel: the controller did not restore its defaults"), std::string::npos)
                << restored.err;
            EXPECT_NE(restored.err.find("  VUX device number: default 1, stored 7\n"), std::string::npos)
                << restored.err;
        }
    }
}

// A controller that loses what comes while it is busy, and acknowledges key
// code 4 of every programming late: each parameter byte waits for the late
// acknowledgement, so none is lost.
TEST_F(Vantrel, ALateAcknowledgementInEveryProgrammingIsWaitedFor)
{
    SimProcess &board = startBoard({"--busy", "drop", "--late-us", "1500000", "--late-ack", "8"});
    const std::string file = path("board.txt");
    ASSERT_FALSE(writeParameterFile(file, stored(kFirstBoards)));
    const Ended run = vantrel({"program", QString::fromStdString(file)});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(board.lastParameters(), kFirstBoards);
}

struct ShiftedReply {
    const char *name;
    std::vector<std::string> faults;  // of the board, counted from its link test's reply
};

void PrintTo(const ShiftedReply &reply, std::ostream *out)
{
    *out << reply.name;
}

// Each set of faults is run against both read and restore, as each of them has to take in a whole
// set of parameters from the board.
class ShiftedReadReply : public Vantrel, public ::testing::WithParamInterface<ShiftedReply> {};

// A read's reply that loses a byte and gains another is as long as a whole
// one, its values shifted: neither the file nor a restore's sheet holds them.
TEST_P(ShiftedReadReply, IsNotTakenForTheBoards)
{
    std::vector<std::string> faults = GetParam().faults;
    faults.insert(faults.end(), {"--parameters", sim::formatParameters(kFirstBoards)});
    startBoard(faults);
    const std::string file = path("board.txt");
    const Ended read = vantrel({"read", QString::fromStdString(file)});
    EXPECT_EQ(read.status, 0) << read.err;
    const ParameterFileReading reading = readParameterFile(file);
    ASSERT_TRUE(std::holds_alternative<StoredParameters>(reading)) << contentsOf(file);
    EXPECT_EQ(std::get<StoredParameters>(reading), stored(kFirstBoards)) << contentsOf(file);

    boards.clear();
    startBoard(GetParam().faults);
    const Ended restored = vantrel({"restore"});
    EXPECT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(restored.out, parameterSheet(stored(kControllerDefaults)));
}

// A restore's reply comes between the link test's and the read's: the
// faults fall on the read's reply of either command.
INSTANTIATE_TEST_SUITE_P(
    Faults, ShiftedReadReply,
    ::testing::Values(ShiftedReply{"ByteLostThenDoubled", {"--drop-reply-byte", "7", "--double-reply-byte", "11"}},
                      ShiftedReply{"ByteDoubledThenLost", {"--drop-reply-byte", "11", "--double-reply-byte", "7"}},
                      ShiftedReply{"KeyPressedThenByteLost",
                                   {"--stray-in-read", "5", "--only", "1", "--drop-reply-byte", "13"}}),
    [](const auto &info) { return std::string(info.param.name); });

// Channel n reads a value that names it: n x 257.
TEST_F(Vantrel, SweepsRoundsIntoACsvWhoseReadingsNameTheirChannels)
{
    startBoard({"--encode-channel"});
    const std::string csv = path("sweep.csv");
    const Ended run = vantrel({"sweep", "--rounds", "5", "--csv", QString::fromStdString(csv)});
    ASSERT_EQ(run.status, 0) << run.err;

    std::istringstream rows(contentsOf(csv));
    std::string row;
    // The header line is taken off first, so that the loop meets only rows of readings.
    std::getline(rows, row);
    EXPECT_EQ(row, "seconds,port,device,channel,reading");
    std::array<int, kChannelCount> readings{};
    double lastSeconds = 0;
    int count = 0;
    while (std::getline(rows, row)) {
        ++count;
        double seconds = 0;
        char port = 0;
        int device = -1, channel = -1, reading = -1;
        // sscanf returns how many of the five fields it could convert, so a short or malformed row
        // stops the test. The %c takes exactly one character, the letter of the port.
        ASSERT_EQ(std::sscanf(row.c_str(), "%lf,%c,%d,%d,%d", &seconds, &port, &device, &channel, &reading), 5)
            << row;
        // Equal times are allowed; only a step backwards is wrong.
        EXPECT_GE(seconds, lastSeconds) << row;
        lastSeconds = seconds;
        EXPECT_EQ(port, 'A');
        EXPECT_EQ(device, 0);
        // An ASSERT, because the channel is used as an index into `readings` below.
        ASSERT_TRUE(channel >= 0 && channel < kChannelCount) << row;
        // Channel 15 gives 15 x 257 = 3855. A reading booked to a neighbouring channel would be
        // off by 257.
        EXPECT_EQ(reading, channel * 257) << row;
        ++readings[channel];
    }
    // Five rounds of 16 channels make 80 rows. The loop after it checks that they are spread
    // evenly, which the total alone would not show.
    EXPECT_EQ(count, 5 * kChannelCount);
    for (int channel = 0; channel < kChannelCount; ++channel)
        EXPECT_EQ(readings[channel], 5) << "channel " << channel;
    // The table's row for channel 15: five readings, lowest and highest both 3855, the mean, and a
    // deviation of 0.0 as the readings are all alike.
    EXPECT_NE(run.out.find("     15         5    3855     3855   3855.0      0.0\n"), std::string::npos) << run.out;
}

// Several boards at once, each on its own line and in a process of its own:
// one that fails neither stops nor spoils the others; a table tells each
// port's outcome, and the status is 0 only when every board did it.
TEST_F(Vantrel, SeveralBoardsAreProgrammedAtOnceEachWithItsOutcome)
{
    const std::string file = path("board.txt");
    ASSERT_FALSE(writeParameterFile(file, stored(kFirstBoards)));
    SimProcess &first = startBoard({});
    startBoard({"--silent"}, 2);
    const std::string report = path("station.jsonl");
    const Ended run = vantrel({"program", QString::fromStdString(file), "--port", "1-3", "--wait", "1", "--report",
                               QString::fromStdString(report)});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(first.lastParameters(), kFirstBoards);
    EXPECT_NE(run.out.find("port 1: Port 1: the controller stores the parameters of " + file), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("port  outcome                   device\n"
                           "1     programmed and checked    " + path("COM1") + "\n"
                           "2     no controller             " + path("COM2") + "\n"
                           "3     port failed               " + path("COM3") + "\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("port 2: vantrel: no controller answered on port 2"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("port 3: Serial port 3 cannot be opened"), std::string::npos) << run.err;
    EXPECT_EQ(std::ranges::count(contentsOf(report), '\n'), 3);

    // A file for each board: {N} is the port.
    boards.clear();
    startBoard({"--parameters", sim::formatParameters(kFirstBoards)});
    startBoard({}, 2);
    const Ended read = vantrel({"read", QString::fromStdString(path("read-{N}.txt")), "--port", "1", "--port", "2"});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(std::get<StoredParameters>(readParameterFile(path("read-1.txt"))), stored(kFirstBoards));
    EXPECT_EQ(std::get<StoredParameters>(readParameterFile(path("read-2.txt"))), stored(kControllerDefaults));
}

// Ctrl-C during several programmings: each board's is finished first, then
// the table tells each interrupted; nothing is told as done.
TEST_F(Vantrel, CtrlCDuringSeveralProgrammingsFinishesEachAndTellsThem)
{
    const std::string file = path("board.txt");
    ASSERT_FALSE(writeParameterFile(file, stored(kFirstBoards)));
    SimProcess &first = startBoard({});
    SimProcess &second = startBoard({}, 2);
    start({"program", QString::fromStdString(file), "--port", "1-2"});
    // After the link test and its quiet look, some of the programming's bytes.
    for (int wait = 0; wait < 3000 && (sentTo(1).size() < 3 + 6 || sentTo(2).size() < 3 + 6); ++wait)
        std::this_thread::sleep_for(1ms);
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    const Ended run = finish();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("1     interrupted"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("2     interrupted"), std::string::npos) << run.out;
    // What each board stored reaches the test a moment after its programming.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(first.lastParameters(), kFirstBoards);
    EXPECT_EQ(second.lastParameters(), kFirstBoards);
}

// Several boards at once share no file they write, and each takes the whole
// of the standard input and keeps a line log of its own.
TEST_F(Vantrel, SeveralBoardsEachHaveFilesOfTheirOwnAndTheWholeInput)
{
    SimProcess &first = startBoard({});
    SimProcess &second = startBoard({}, 2);
    // A file for all would keep only the board written last.
    for (const QStringList &arguments : {QStringList{"read", "-", "--port", "1-2"},
                                         QStringList{"read", QString::fromStdString(path("both.txt")), "--port", "1-2"},
                                         QStringList{"sweep", "--rounds", "1", "--csv", "-", "--port", "1,2"},
                                         QStringList{"sweep", "--csv", QString::fromStdString(path("both.csv")),
                                                     "--port", "1", "--port", "2"}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const Ended run = vantrel(arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(": with several ports each board needs a file of its own: put {N} in its name"),
                  std::string::npos)
            << run.err;
    }
    // A file with a fault is told once, and no board is asked.
    const Ended missing = vantrel({"program", QString::fromStdString(path("missing.txt")), "--port", "1-2"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "vantrel: " + path("missing.txt") + ": cannot be opened: No such file or directory\n"
                           "Nothing was sent.\n");
    EXPECT_EQ(missing.out, "");
    start({"program", "-", "--port", "1-2"});
    process.write("Key 1: 300\n");
    process.closeWriteChannel();
    const Ended faulty = finish();
    EXPECT_EQ(faulty.status, 1);
    EXPECT_EQ(faulty.err, "vantrel: the standard input: line 1: 300 is no byte (0 to 255)\nNothing was sent.\n");
    EXPECT_TRUE(sentTo(1).empty());

    start({"program", "-", "--port", "1-2"}, path("line.log"));
    process.write(QByteArray::fromStdString(parameterFileText(stored(kFirstBoards))));
    process.closeWriteChannel();
    const Ended run = finish();
    EXPECT_EQ(run.status, 0) << run.err;
    first.stop();
    second.stop();
    EXPECT_EQ(first.lastParameters(), kFirstBoards);
    EXPECT_EQ(second.lastParameters(), kFirstBoards);
    for (int port : {1, 2}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(bytesOf(readTranscript(path("line.log.") + std::to_string(port)), Direction::Rx), sentTo(port));
    }
}

// Whatever becomes of a board's command, the station's report has its line
// and the status is no success: a command that cannot be started, a report
// that cannot be written, a reader of the output that has gone.
TEST_F(Vantrel, SeveralBoardsAreReportedWhateverBecomesOfTheirCommands)
{
    SimProcess &first = startBoard({});
    startBoard({}, 2);
    const std::string report = path("station.jsonl");
    const std::string file = path("board.txt");
    ASSERT_FALSE(writeParameterFile(file, stored(kFirstBoards)));

    // Gone once it started, so that it cannot start the boards' commands.
    const std::string copy = path("vantrel-copy");
    std::filesystem::copy_file(VANTREL_PROGRAM, copy);
    start({"program", "-", "--port", "1,2", "--report", QString::fromStdString(report)}, {}, copy);
    std::filesystem::remove(copy);
    process.write(QByteArray::fromStdString(parameterFileText(stored(kFirstBoards))));
    process.closeWriteChannel();
    const Ended notStarted = finish();
    EXPECT_EQ(notStarted.status, 1);
    EXPECT_NE(notStarted.out.find("1     not started               " + path("COM1") + "\n"
                                  "2     not started               " + path("COM2") + "\n"),
              std::string::npos)
        << notStarted.out;
    EXPECT_NE(notStarted.err.find("port 1: vantrel: the command for this port could not be started: "),
              std::string::npos)
        << notStarted.err;
    EXPECT_EQ(std::ranges::count(contentsOf(report), '\n'), 2) << contentsOf(report);
    EXPECT_NE(contentsOf(report).find("\"port\": 2, \"device\": \"" + path("COM2") +
                                      "\", \"stableName\": null, \"command\": \"program\", \"file\": \"-\", "
                                      "\"outcome\": \"not started\""),
              std::string::npos)
        << contentsOf(report);

    const Ended unwritable = vantrel({"program", QString::fromStdString(file), "--port", "1-2", "--report",
                                      QString::fromStdString(path("missing/station-{N}.jsonl"))});
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_NE(unwritable.err.find("vantrel: " + path("missing/station-1.jsonl") + ": cannot be written: No such file "
                                  "or directory\n"),
              std::string::npos)
        << unwritable.err;
    EXPECT_EQ(first.lastParameters(), kFirstBoards);

    // Each board's report by {N}, though no one reads what is said: one
    // board or several.
    const struct {
        QStringList command;
        std::vector<int> ports;
        std::string outcome;
    } unreadCases[] = {
        {{"read", "--port", "1"}, {1}, "output failed"},
        {{"program", QString::fromStdString(file), "--port", "1-2"}, {1, 2}, "programmed and checked"},
    };
    for (const auto &[command, ports, outcome] : unreadCases) {
        SCOPED_TRACE(command.join(' ').toStdString());
        const std::string unreadReport = path("unread-") + command[0].toStdString() + "-{N}.jsonl";
        start(QStringList{"-c", "\"$0\" \"$@\" | true; exit ${PIPESTATUS[0]}", VANTREL_PROGRAM} + command +
                  QStringList{"--report", QString::fromStdString(unreadReport)},
              {}, "/bin/bash");
        const Ended unread = finish();
        EXPECT_EQ(unread.status, 1);
        EXPECT_NE(unread.err.find("vantrel: the standard output cannot be written"), std::string::npos) << unread.err;
        for (int port : ports) {
            std::string records = unreadReport;
            records.replace(records.find("{N}"), 3, std::to_string(port));
            records = contentsOf(records);
            EXPECT_NE(records.find("\"port\": " + std::to_string(port) + ", "), std::string::npos) << records;
            EXPECT_NE(records.find("\"outcome\": \"" + outcome + "\""), std::string::npos) << records;
        }
    }
}

// A station in one simulator: a good board, one whose memory keeps a field,
// one unplugged in the middle of its programming and one not powered. Each
// is told by its own outcome, and only the good one counts as programmed.
TEST_F(Vantrel, AStationTellsEachBoardByItsOwnOutcome)
{
    const std::string file = path("board.txt");
    ASSERT_FALSE(writeParameterFile(file, stored(kFirstBoards)));
    const std::string com[] = {"", path("COM1"), path("COM2"), path("COM3"), path("COM4")};
    // Byte 12 of port 3: after the link test's 3 and the programming command's
    // 3, the device number, the delay and 4 key codes have come.
    SimProcess station({{com[1], {}}, {com[2], {"--worn-field", "5"}}, {com[3], {"--hangup-after", "12"}},
                        {com[4], {"--silent"}}});
    const std::string report = path("station.jsonl");
    const Ended run = vantrel({"program", QString::fromStdString(file), "--port", "1-4", "--wait", "1", "--report",
                               QString::fromStdString(report)});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("port  outcome                   device\n"
                           "1     programmed and checked    " + com[1] + "\n"
                           "2     differs                   " + com[2] + "\n"
                           "        Key 3: sent 'c', stored '3'\n"
                           "3     port failed               " + com[3] + "\n"
                           "4     no controller             " + com[4] + "\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("port 2:   Key 3: sent 'c', stored '3'\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("port 3: Serial port 3 failed: " + com[3] + " was disconnected.\n"
                           "port 3: The programming was cut off: the VANTREL controller may hold part of the settings "
                           "sent, and must be programmed again. Check the cable"),
              std::string::npos)
        << run.err;
    const std::string records = contentsOf(report);
    EXPECT_EQ(std::ranges::count(records, '\n'), 4) << records;
    EXPECT_NE(records.find("\"outcome\": \"differs\", \"details\": [\"Key 3: sent 'c', stored '3'\"]"),
              std::string::npos)
        << records;

    station.stop();
    EXPECT_EQ(station.lastParameters(com[1]), kFirstBoards);
    StoredParameters worn = kFirstBoards;
    worn.keyCode[2] = kControllerDefaults.keyCode[2];
    EXPECT_EQ(station.lastParameters(com[2]), worn);
    // What the unplugged one holds is what the message warns of: half of each.
    StoredParameters halfWritten = kControllerDefaults;
    halfWritten.deviceNumber = kFirstBoards.deviceNumber;
    halfWritten.characterDelay = kFirstBoards.characterDelay;
    std::copy_n(kFirstBoards.keyCode.begin(), 4, halfWritten.keyCode.begin());
    EXPECT_EQ(station.lastParameters(com[3]), halfWritten);
    EXPECT_EQ(station.lastParameters(com[4]), kControllerDefaults);
}

// --report appends a JSON line a board: what was done, and what came of it.
TEST_F(Vantrel, ReportAppendsWhatCameOfEachBoard)
{
    const std::string report = path("station.jsonl");
    const QString reportArgument = QString::fromStdString(report);
    const std::string file = path("board.txt");
    ASSERT_FALSE(writeParameterFile(file, stored(kFirstBoards)));
    startBoard({"--encode-channel", "--ignore-restore"});
    EXPECT_EQ(vantrel({"program", QString::fromStdString(file), "--report", reportArgument}).status, 0);
    EXPECT_EQ(vantrel({"restore", "--report", reportArgument}).status, 1);
    EXPECT_EQ(vantrel({"sweep", "--rounds", "1", "--expect", "3=0..100", "--report", reportArgument}).status, 1);
    // Read, but kept nowhere: even root may not write in /sys.
    EXPECT_EQ(vantrel({"read", "/sys/board.txt", "--report", reportArgument}).status, 1);
    boards.clear();
    startBoard({"--silent"});
    EXPECT_EQ(vantrel({"program", QString::fromStdString(file), "--wait", "0.3", "--report", reportArgument}).status, 1);

    std::istringstream lines(contentsOf(report));
    std::vector<std::string> records;
    for (std::string line; std::getline(lines, line);)
        records.push_back(line);
    ASSERT_EQ(records.size(), 5u) << contentsOf(report);
    const std::string device = "\"port\": 1, \"device\": \"" + path("COM1") + "\", \"stableName\": null, ";
    const std::string expected[] = {
        device + "\"command\": \"program\", \"file\": \"" + file + "\", \"outcome\": \"programmed and checked\", "
                 "\"details\": []}",
        device + "\"command\": \"restore\", \"outcome\": \"not restored\", \"details\": [\"VUX device number: default 1, "
                 "stored 7\"",
        device + "\"command\": \"sweep\", \"outcome\": \"check failed\", \"details\": [\"channel 3: 771 to 771, not "
                 "within 0..100\"]}",
        device + "\"command\": \"read\", \"outcome\": \"file failed\", \"details\": []}",
        device + "\"command\": \"program\", \"file\": \"" + file + "\", \"outcome\": \"no controller\", \"details\": []}",
    };
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_TRUE(records[i].starts_with("{\"time\": \"20")) << records[i];
        EXPECT_NE(records[i].find(expected[i]), std::string::npos) << records[i] << "\nlacks\n" << expected[i];
    }
}

// Which module addresses answer: a table, or JSON; well under a second when
// none does.
TEST_F(Vantrel, ModulesTellsWhichAnswerWithAFirstReading)
{
    startBoard({"--encode-channel", "--modules", "A1,B2", "--channel", "B2:0=1234"});
    const Ended table = vantrel({"modules"});
    EXPECT_EQ(table.status, 0) << table.err;
    // A reading shown is its module's own; one a loaded PC could not prove in
    // time shows as "-".
    const std::regex rows("module  answered  channel 0\n"
                          "A0      no                -\n"
                          "A1      yes +(0|-)\n"
                          "A2      no                -\n"
                          "B0      no                -\n"
                          "B1      no                -\n"
                          "B2      yes +(1234|-)\n");
    EXPECT_TRUE(std::regex_match(table.out, rows)) << table.out;
    const Ended json = vantrel({"modules", "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find("{\"module\": \"A1\", \"answered\": true, \"channel0\": "), std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("{\"module\": \"B1\", \"answered\": false, \"channel0\": null}"), std::string::npos)
        << json.out;

    boards.clear();
    startBoard({"--modules", "none"});
    const Ended none = vantrel({"modules"});
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(std::ranges::count(none.out, '\n'), 7);
    EXPECT_EQ(none.out.find("yes"), std::string::npos) << none.out;
}

// Several modules in one sweep, each reading its own module's channel; all:
// those that answered at the start. The rows and the table name the module,
// and a check may name one.
TEST_F(Vantrel, SweepsSeveralModulesEachReadingItsOwn)
{
    startBoard({"--encode-channel", "--modules", "A0,B2", "--channel", "B2:5=4000"});
    for (const char *modules : {"A0,B2", "all"}) {
        SCOPED_TRACE(modules);
        const std::string csv = path("modules.csv");
        const Ended run = vantrel({"sweep", "--module", modules, "--rounds", "2", "--csv", QString::fromStdString(csv),
                                   "--expect", "B2:5=3900..4095", "--expect", "A0:0-15=0..3855"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("module channel  readings"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("    B2       5         2    4000     4000"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("check passed: channel 5 of B2 within 3900..4095, 16 channels of A0 within 0..3855"),
                  std::string::npos)
            << run.out;
        int a0 = 0;
        int b2 = 0;
        std::istringstream rows(contentsOf(csv));
        std::string row;
        std::getline(rows, row);
        while (std::getline(rows, row)) {
            int channel = -1;
            int reading = -1;
            char port = 0;
            int device = -1;
            ASSERT_EQ(std::sscanf(row.c_str(), "%*f,%c,%d,%d,%d", &port, &device, &channel, &reading), 4) << row;
            const bool onB2 = port == 'B' && device == 2;
            ASSERT_TRUE(onB2 || (port == 'A' && device == 0)) << row;
            EXPECT_EQ(reading, onB2 && channel == 5 ? 4000 : channel * 257) << row;
            ++(onB2 ? b2 : a0);
        }
        EXPECT_EQ(a0, 32);
        EXPECT_EQ(b2, 32);
    }
}

// A station's sweep: each board's modules, found on each, checked and
// written to its own CSV file; one unplugged mid-way ends alone.
TEST_F(Vantrel, AStationSweepsEachBoardsOwnModules)
{
    const std::string com[] = {"", path("COM1"), path("COM2"), path("COM3"), path("COM4")};
    SimProcess station({{com[1], {"--modules", "A0,B2", "--channel", "B2:3=4000"}},
                        {com[2], {"--modules", "A1"}},
                        {com[3], {"--modules", "none"}},
                        {com[4], {"--hangup-after", "40"}}},
                       {"--encode-channel"});
    const Ended run = vantrel({"sweep", "--port", "1-4", "--module", "all", "--rounds", "2", "--csv",
                               QString::fromStdString(path("line-{N}.csv")), "--expect", "0-15=0..3855"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("port  outcome                   device\n"
                           "1     check failed              " + com[1] + "\n"
                           "        B2 channel 3: 4000 to 4000, not within 0..3855\n"
                           "2     check passed              " + com[2] + "\n"
                           "3     no module                 " + com[3] + "\n"
                           "4     port failed               " + com[4] + "\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("port 1:   B2 channel 3: 4000 to 4000, not within 0..3855\n"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("port 2: check passed: 16 channels within 0..3855\n"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("port 3: vantrel: no module answered on port 3"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("port 4: Serial port 4 failed: " + com[4] + " was disconnected.\n"), std::string::npos)
        << run.err;

    const std::map<int, std::set<std::string>> modulesOf{{1, {"A,0", "B,2"}}, {2, {"A,1"}}};
    for (const auto &[port, modules] : modulesOf) {
        SCOPED_TRACE(port);
        std::istringstream rows(contentsOf(path("line-") + std::to_string(port) + ".csv"));
        std::string row;
        std::getline(rows, row);
        std::map<std::string, int> rowsOf;
        while (std::getline(rows, row)) {
            char module[4] = {};
            int channel = -1;
            int reading = -1;
            ASSERT_EQ(std::sscanf(row.c_str(), "%*f,%3[AB,012],%d,%d", module, &channel, &reading), 3) << row;
            EXPECT_EQ(reading, std::string(module) == "B,2" && channel == 3 ? 4000 : channel * 257) << row;
            ++rowsOf[module];
        }
        for (const std::string &module : modules)
            EXPECT_EQ(rowsOf[module], 2 * kChannelCount) << module;
        EXPECT_EQ(rowsOf.size(), modules.size());
    }
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path("line-3.csv"))));
}

TEST_F(Vantrel, SweepCheckPassesOrNamesTheChannelsOutOfRange)
{
    startBoard({"--encode-channel", "--modules", "A0,A1"});
    const Ended passed = vantrel({"sweep", "--rounds", "2", "--expect", "0-7=0..1799", "--expect", "8-15=2056..3855"});
    EXPECT_EQ(passed.status, 0) << passed.err;
    EXPECT_TRUE(passed.out.ends_with("\ncheck passed: 8 channels within 0..1799, 8 channels within 2056..3855\n"))
        << passed.out;

    const Ended failed = vantrel({"sweep", "--rounds", "2", "--expect", "0-15=514..3598"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "vantrel: the check failed:\n"
                          "  channel 0: 0 to 0, not within 514..3598\n"
                          "  channel 1: 257 to 257, not within 514..3598\n"
                          "  channel 15: 3855 to 3855, not within 514..3598\n");

    // An absent module: no channel reads.
    const Ended absent = vantrel({"sweep", "--module", "B1", "--seconds", "1", "--expect", "2-3=0..4095"});
    EXPECT_EQ(absent.status, 1);
    EXPECT_EQ(absent.err,
              noReadingFrom("B1") + "vantrel: the check failed:\n  B1 channel 2: no reading\n  B1 channel 3: no reading\n");
}

// A sweep that read nothing, its port not there or nothing answering on it,
// fails and leaves the last sweep's CSV file as it was.
TEST_F(Vantrel, SweepThatReadNothingFailsAndKeepsTheLastCsvFile)
{
    struct Case {
        const char *name;
        std::optional<std::vector<std::string>> board;  // none: no port at all
        std::string said;                               // the end of stderr
    } cases[] = {
        {"no port", std::nullopt, "Qt's error: No such file or directory.\n"},
        {"no controller", std::vector<std::string>{"--silent"}, noReadingFrom("A0")},
        {"no module", std::vector<std::string>{"--modules", "B2"}, noReadingFrom("A0")},
    };
    const std::string csv = path("module.csv");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        boards.clear();
        if (c.board)
            startBoard(*c.board);
        std::ofstream(csv) << "the last sweep's rows\n";
        const Ended run = vantrel({"sweep", "--seconds", "1", "--csv", QString::fromStdString(csv)});
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.err.ends_with(c.said)) << run.err;
        EXPECT_EQ(contentsOf(csv), "the last sweep's rows\n");
    }
}

// The file is opened with the first reading: the sweep ends there, saying
// only that, its name shown escaped.
TEST_F(Vantrel, SweepWhoseCsvFileCannotBeWrittenSaysSo)
{
    startBoard({});
    const std::string csv = path("gone\x1b]2;x\x07/module.csv");
    const Ended run = vantrel({"sweep", "--rounds", "1", "--csv", QString::fromStdString(csv)});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "vantrel: " + path("gone\\e]2;x\\a/module.csv") + ": cannot be written: No such file or directory\n");
}

// With the rows on standard output, the table goes with the messages.
TEST_F(Vantrel, SweepWritesItsRowsToStandardOutputWithCsvDash)
{
    startBoard({"--encode-channel", "--modules", "A0"});
    const Ended swept = vantrel({"sweep", "--rounds", "1", "--csv", "-"});
    ASSERT_EQ(swept.status, 0) << swept.err;
    EXPECT_TRUE(swept.out.starts_with("seconds,port,device,channel,reading\n")) << swept.out;
    EXPECT_EQ(std::ranges::count(swept.out, '\n'), 1 + kChannelCount) << swept.out;
    EXPECT_NE(swept.err.find("samples a second: "), std::string::npos) << swept.err;

    const Ended absent = vantrel({"sweep", "--module", "B1", "--seconds", "1", "--csv", "-"});
    EXPECT_EQ(absent.status, 1);
    EXPECT_EQ(absent.out, "");
    EXPECT_TRUE(absent.err.ends_with(noReadingFrom("B1"))) << absent.err;
}

TEST_F(Vantrel, KeepsTheLineLogThatVantrelLineLogNames)
{
    SimProcess &board = startBoard({});
    const std::string log = path("line.log");
    const Ended swept = vantrel({"sweep", "--rounds", "2"}, log);
    EXPECT_EQ(swept.status, 0) << swept.err;
    // Stopped first, so that the transcript no longer grows while it is compared with the log.
    board.stop();
    // A request written as the sweep ended may be in the log and not yet on the line.
    const Bytes logged = bytesOf(readTranscript(log), Direction::Rx);
    const Bytes sent = sentTo(1);
    // Two rounds of 16 channels at 5 bytes a request: at least 160 bytes.
    EXPECT_GE(sent.size(), 2u * kChannelCount * 5);
    // Must hold before std::equal, which walks `logged` for the length of `sent` and would run
    // past the end of a shorter one.
    ASSERT_LE(sent.size(), logged.size());
    // The log may be ahead by one request of 5 bytes at most.
    EXPECT_LE(logged.size() - sent.size(), 5u);
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), logged.begin()));

    // One that cannot be written keeps the command from opening its port.
    boards.clear();
    // A fresh board, whose transcript shows below whether either refused command sent anything.
    startBoard({});
    const Ended refused = vantrel({"read"}, path("missing/line.log"));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "VANTREL_LINE_LOG: cannot write " + path("missing/line.log") + ": No such file or directory\n");
    // Nor does a sweep touch its CSV file.
    const std::string csv = path("last.csv");
    // Stands for the results of an earlier sweep, which must survive one that is refused.
    std::ofstream(csv) << "the last sweep's rows\n";
    const Ended sweep = vantrel({"sweep", "--rounds", "1", "--csv", QString::fromStdString(csv)}, path("missing/line.log"));
    EXPECT_EQ(sweep.status, 1);
    EXPECT_EQ(contentsOf(csv), "the last sweep's rows\n");
    // The only board left after the clear above. It has been there for both the read and the
    // sweep.
    boards.front().stop();
    EXPECT_TRUE(sentTo(1).empty());
}

// What a command prints is its work: output that cannot be written fails it.
TEST_F(Vantrel, FailsWhenItsOutputCannotBeWritten)
{
    // One board serves all three commands in turn.
    startBoard({});
    for (const QStringList &command : {QStringList{"read"}, QStringList{"restore"}, QStringList{"sweep", "--rounds", "1"}}) {
        SCOPED_TRACE(command.join(' ').toStdString());
        // On Linux, writing to /dev/full fails with "No space left on device", as on a full disk.
        // The output goes there and not to the test, so only the status and the error text can be
        // checked.
        process.setStandardOutputFile("/dev/full");
        const Ended run = vantrel(command);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "vantrel: the standard output cannot be written: No space left on device\n");
    }
}

TEST_F(Vantrel, NoControllerAnsweringFailsAfterTheWait)
{
    // This board gives no answer, so the command has to give up by itself after the second set by
    // --wait.
    startBoard({"--silent"});
    const Ended run = vantrel({"read", "--wait", "1"});
    EXPECT_EQ(run.status, 1);
    // The message must name the port and the device path it stands for. Further text may follow,
    // so only this part is searched for.
    EXPECT_NE(run.err.find("vantrel: no controller answered on port 1 (" + path("COM1") + ") within 1 s.\n"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(run.out.empty());
}

// Ctrl-C ends the wait at once, and nothing is sent after it; SIGTERM (a test
// station's `timeout`) and SIGHUP (a closed terminal) end it the same way.
TEST_F(Vantrel, CtrlCEndsAnyWaitWithTheLineQuiet)
{
    const std::string interrupted = "vantrel: interrupted; nothing more was sent\n";
    // A sweep ended by Ctrl-C ends as it would: its table, and no reading
    // came. One ended while it asks which modules answer swept nothing.
    const std::string noReading = noReadingFrom("B2");
    const std::string nothingSwept = "vantrel: interrupted while the modules were asked; nothing was swept\n";
    const struct {
        QStringList command;
        int signal;
        const std::string &said;  // how stderr ends
        bool table;
    } cases[] = {
        {{"read", "--wait", "600"}, SIGINT, interrupted, false},
        {{"sweep", "--module", "B2"}, SIGINT, noReading, true},
        {{"read", "--wait", "600"}, SIGTERM, interrupted, false},
        {{"sweep", "--module", "B2"}, SIGTERM, noReading, true},
        {{"restore", "--wait", "600"}, SIGHUP, interrupted, false},
        {{"modules"}, SIGINT, interrupted, false},
        {{"sweep", "--module", "all", "--expect", "0-15=0..4095"}, SIGTERM, nothingSwept, false},
    };
    for (const auto &[command, signal, said, table] : cases) {
        SCOPED_TRACE(command.join(' ').toStdString() + ", signal " + std::to_string(signal));
        boards.clear();
        startBoard({"--silent"});
        start(command);
        // The command is waiting for its first answers.
        for (int wait = 0; wait < 600 && sentTo(1).empty(); ++wait)
            std::this_thread::sleep_for(10ms);
        ASSERT_FALSE(sentTo(1).empty());
        ::kill(static_cast<pid_t>(process.processId()), signal);
        const Ended run = finish();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        // What the command handed to the line before it ended may still be
        // crossing it, at the line's pace: a request takes 1.3 ms.
        std::this_thread::sleep_for(500ms);
        const std::size_t sent = sentTo(1).size();
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(sentTo(1).size(), sent);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.err.ends_with(said)) << run.err;
        EXPECT_EQ(run.out.find("samples a second: ") != std::string::npos, table) << run.out;
        EXPECT_EQ(run.out.find("check passed"), std::string::npos) << run.out;
    }
}

struct BadUsage {
    QStringList arguments;
    const char *error;  // the first line of stderr
};

TEST(VantrelUsage, IsStatusTwoWithWhatIsWrong)
{
    const BadUsage cases[] = {
        {{}, "usage: vantrel ports|read|program|restore|sweep|modules ..."},
        {{"frob"}, "vantrel: \"frob\" is not understood"},
        {{"read", "--port", "0"}, "vantrel read: --port must be a whole number from 1 to 99, not \"0\""},
        {{"read", "a", "b"}, "vantrel read: \"b\" is one word too many"},
        {{"read", "--wait"}, "vantrel read: --wait needs a value"},
        {{"read", "--wait", "-1"}, "vantrel read: --wait must be a number of seconds above 0, not \"-1\""},
        {{"read", "--port", "\x1b]2;owned\x07"},
         "vantrel read: --port must be a whole number from 1 to 99, not \"\\e]2;owned\\a\""},
        {{"program"}, "vantrel program: a file must be named"},
        {{"read", ""}, "vantrel read: a file name cannot be empty"},
        {{"restore", "--frob"}, "vantrel restore: \"--frob\" is not understood"},
        {{"sweep", "--rounds", "2", "--seconds", "1"}, "vantrel sweep: --seconds and --rounds cannot go together"},
        {{"sweep", "--module", "C0"}, "vantrel sweep: --module must be A0, A1, A2, B0, B1 or B2 (several apart by commas), or all, not \"C0\""},
        {{"sweep", "--expect", "3=5..2"},
         "vantrel sweep: --expect \"3=5..2\": the range is upside down: the lower comes first, as 2..5"},
        {{"sweep", "--expect", "16=0..1"}, "vantrel sweep: --expect \"16=0..1\": 16 is no channel: a module's are 0 to 15"},
        {{"sweep", "--csv", ""},
         "vantrel sweep: --csv takes a file name, or - for the standard output; a name cannot be empty"},
        {{"sweep", "--rounds", "2", "--rounds", "3"}, "vantrel sweep: --rounds is given more than once"},
        // A report needs a file of its own.
        {{"sweep", "--csv", "/nonexistent/line.csv", "--report", "/nonexistent/./line.csv"},
         "vantrel sweep: --report names the same file as --csv, \"/nonexistent/./line.csv\": the report needs a file "
         "of its own"},
        {{"program", "/nonexistent/board.txt", "--report", "/nonexistent/board.txt"},
         "vantrel program: --report names the same file as the parameter file, \"/nonexistent/board.txt\": the report "
         "needs a file of its own"},
        {{"read", "--port", "1-2", "/nonexistent/board-{N}.txt", "--report", "/nonexistent/board-2.txt"},
         "vantrel read: --report names the same file as the parameter file, \"/nonexistent/board-2.txt\": the report "
         "needs a file of its own"},
        // With several ports, told once, before any board is asked.
        {{"program", "x.txt", "--port", "1-2", "--wait", "x"},
         "vantrel program: --wait must be a number of seconds above 0, not \"x\""},
        {{"read", "--port", "1,2", "a-{N}.txt", "b"}, "vantrel read: \"b\" is one word too many"},
        {{"sweep", "--port", "1", "--port", "2", "--frob"}, "vantrel sweep: \"--frob\" is not understood"},
        {{"restore", "--port", "2-1"},
         "vantrel restore: --port must be a whole number from 1 to 99, several apart by commas as 1,3, or a range as "
         "1-4, not \"2-1\""},
        {{"read", "x.txt", "--port", "1-2"},
         "vantrel read: \"x.txt\": with several ports each board needs a file of its own: put {N} in its name for "
         "the port, as board-{N}.txt"},
    };
    for (const BadUsage &bad : cases) {
        QProcess process;
        process.start(VANTREL_PROGRAM, bad.arguments);
        ASSERT_TRUE(process.waitForFinished(kPatienceMs));
        const std::string err = process.readAllStandardError().toStdString();
        EXPECT_EQ(process.exitCode(), 2) << bad.arguments.join(' ').toStdString();
        EXPECT_EQ(err.substr(0, err.find('\n')), bad.error) << bad.arguments.join(' ').toStdString();
        EXPECT_EQ(err.find(bad.error, 1), std::string::npos) << "told twice: " << err;
        EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
    }
}

// Each command's help, asked for anywhere among its words, is its usage on
// stdout, and no work.
TEST(VantrelUsage, EachCommandsHelpIsItsUsageWithStatusZero)
{
    const std::pair<QStringList, const char *> cases[] = {
        {{"ports", "--help"}, "usage: vantrel ports "},
        {{"read", "--help"}, "usage: vantrel read [FILE]"},
        {{"program", "board.txt", "-h"}, "usage: vantrel read [FILE]"},
        {{"restore", "--port", "2", "--help"}, "usage: vantrel read [FILE]"},
        {{"sweep", "-h"}, "usage: vantrel sweep "},
        {{"sweep", "--rounds", "0", "--help"}, "usage: vantrel sweep "},
    };
    for (const auto &[arguments, usage] : cases) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        QProcess process;
        process.start(VANTREL_PROGRAM, arguments);
        ASSERT_TRUE(process.waitForFinished(kPatienceMs));
        EXPECT_EQ(process.exitCode(), 0);
        EXPECT_TRUE(process.readAllStandardOutput().toStdString().starts_with(usage));
        EXPECT_TRUE(process.readAllStandardError().isEmpty());
    }
}

} // namespace
} // namespace vantrel::cli
