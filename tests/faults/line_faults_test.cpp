// The real deliverables in real windows under Xvfb, against vantrel-sim and
// its faults: a controller that is silent, late, loses or invents bytes or
// hangs up, a port that cannot be opened, and a user who clicks anything and
// closes the window whenever. The line is checked through the board's
// transcript, the result through the board's stored values and the window.
#include "end_to_end.h"
#include "port_assignment.h"
#include "port_device.h"

#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel::test_support {
namespace {

using namespace std::chrono_literals;

// A program asked to end must be gone by then: a generous bound, not a measure.
constexpr std::chrono::seconds kEndsWithin{10};

const StoredParameters kBoardValues{12, 34, {'q', 'w', 'e', 'r', 't', 'y', 'u', 'i', 'o', 'p', '[', ']', 'z', 'x', 'c', 'v', '#'}};

std::vector<std::string> withBoardValues(std::vector<std::string> arguments)
{
    arguments.insert(arguments.end(), {"--parameters", sim::formatParameters(kBoardValues)});
    return arguments;
}

StoredParameters withDeviceNumber(StoredParameters parameters, int deviceNumber)
{
    parameters.deviceNumber = static_cast<std::uint8_t>(deviceNumber);
    return parameters;
}

// The configuration program's line, byte by byte, in the order the board saw it.
class LineReader {
public:
    explicit LineReader(const std::vector<TranscriptEntry> &entries)
    {
        for (const TranscriptEntry &entry : entries) {
            if (entry.kind != Direction::Note)
                m_bytes.push_back(entry);
        }
    }

    bool atEnd() const { return m_at == m_bytes.size(); }

    // The next byte, which must go in `direction`; throws what went wrong otherwise.
    std::uint8_t take(Direction direction, const std::string &what)
    {
        if (atEnd())
            throw "the line ends before " + what;
        const TranscriptEntry &entry = m_bytes[m_at++];
        if (entry.kind != direction)
            throw (direction == Direction::Rx ? "the board sent a byte where " : "the program wrote a byte where ") +
                what + " was due, at " + std::to_string(entry.time.count()) + " us";
        return entry.byte;
    }

private:
    std::vector<TranscriptEntry> m_bytes;
    std::size_t m_at = 0;
};

// Why the line does not show the configuration program's transactions one
// at a time, every reply complete before the program writes again; empty
// when it does. For a board that answers every command.
std::string interleaving(const std::vector<TranscriptEntry> &entries)
{
    LineReader line(entries);
    try {
        while (!line.atEnd()) {
            if (line.take(Direction::Rx, "a command") != 254 || line.take(Direction::Rx, "a command") != 0)
                return "a command that does not begin with 254, 0";
            const int command = line.take(Direction::Rx, "a command");
            if (command == 2) {
                line.take(Direction::Tx, "the programming's first reply");
                for (int parameter = 0; parameter < 19; ++parameter) {
                    line.take(Direction::Rx, "a parameter byte");
                    line.take(Direction::Tx, "a parameter byte's reply");
                }
                continue;
            }
            if (command != 0 && command != 1 && command != 3)
                return "an unknown command " + std::to_string(command);
            for (int reply = command == 3 ? 21 : 1; reply > 0; --reply)
                line.take(Direction::Tx, "a reply byte");
        }
    } catch (const std::string &fault) {
        return fault;
    }
    return {};
}

// Why what the configuration program wrote is not a run of whole commands;
// empty when it is.
std::string brokenCommands(const Bytes &written)
{
    for (std::size_t at = 0; at < written.size();) {
        if (written.size() - at < 3)
            return "a command cut short at byte " + std::to_string(at);
        if (written[at] != 254 || written[at + 1] != 0 || written[at + 2] > 3)
            return "no command at byte " + std::to_string(at);
        at += written[at + 2] == 2 ? 3 + 19 : 3;
    }
    return {};
}

// Whether the board's transcript has a note containing `text`.
bool hasNote(const std::vector<TranscriptEntry> &entries, const std::string &text)
{
    for (const std::string &note : notesOf(entries)) {
        if (note.find(text) != std::string::npos)
            return true;
    }
    return false;
}

// How many rows of pixels in `area` hold dark text.
int textHeight(const QImage &picture, const QRect &area)
{
    int rows = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (qGray(picture.pixel(x, y)) < 128) {
                ++rows;
                break;
            }
        }
    }
    return rows;
}

const QString kConfigProgramName = "VANTREL_Config_COM1";

class LineFaults : public EndToEnd {
protected:
    // Starts the configuration program and waits for its window with `caption`.
    WindowId startConfig(const QString &caption = config_window::kCaption)
    {
        program.emplace(desktop, VANTREL_CONFIG_PROGRAM);
        return waitForWindow(caption);
    }
    WindowId startMonitor()
    {
        program.emplace(desktop, KELMOR_TEST_PROGRAM);
        return waitForWindow(monitor_window::kCaption);
    }
    WindowId waitForWindow(const QString &caption)
    {
        const auto window = desktop.findWindow(caption, kPatience);
        if (!window)
            throw std::runtime_error("no window \"" + caption.toStdString() + "\"; the program said: " +
                                     program->standardError().toStdString());
        return *window;
    }

    // Closes the window as a window manager does; the program must end with `status`.
    void expectEndsWhenClosed(WindowId window, int status = 0)
    {
        desktop.closeWindow(window);
        ASSERT_TRUE(program->waitForExit(kEndsWithin)) << "still running after the window was closed";
        EXPECT_EQ(program->exitStatus(), status) << program->standardError().toStdString();
    }

    // The program's report of a port failure: the message box, which it
    // gives, and on stderr the report whole, its first line `headline`, with
    // `remedy` in it.
    WindowId expectPortReport(const QString &messageTitle, const std::string &headline, const std::string &remedy)
    {
        const WindowId message = waitForWindow(messageTitle);
        const std::string report = program->standardError().toStdString();
        EXPECT_NE(report.find(headline + "\n"), std::string::npos) << report;
        EXPECT_NE(report.find(remedy), std::string::npos) << report;
        return message;
    }

    // The configuration program's report of a read or programming that failed.
    bool reportShown() const { return desktop.hasWindow(kConfigProgramName); }
    // Reads the report, keeping its picture as `name`, and dismisses it with
    // its button, as a person does.
    void acknowledgeReport(const char *name)
    {
        const WindowId report = waitForWindow(kConfigProgramName);
        settledPicture(report).save(screenshotPath(name));
        desktop.pressKey(report, "Return");
        ASSERT_TRUE(eventually([&] { return !reportShown(); })) << "the report stays up";
    }

    std::size_t received() const { return line(Direction::Rx).size(); }
    bool boardReceived(std::size_t count) const
    {
        return eventually([&] { return received() >= count; });
    }
    bool boardSent(std::size_t count) const
    {
        return eventually([&] { return line(Direction::Tx).size() >= count; });
    }

    // Waits until the line has carried nothing for a second: no transaction is running.
    bool lineQuiet() const
    {
        std::size_t entries = 0;
        int quietChecks = 0;
        return eventually([&] {
            const std::size_t now = transcript().size();
            quietChecks = now == entries ? quietChecks + 1 : 0;
            entries = now;
            QThread::msleep(100);
            return quietChecks == 10;
        });
    }

    // Ends the program and the board, then starts both afresh with the board
    // holding `parameters`: the new window's keypad, device number and delay
    // must look exactly as they do in `picture`.
    void expectShows(const QImage &picture, const StoredParameters &parameters)
    {
        ASSERT_NO_FATAL_FAILURE(expectEndsWhenClosed(waitForWindow(config_window::kCaption)));
        expectFreshWindowShows(picture, parameters);
    }
    // The same, for what the board held when the program ended.
    void expectShowsWhatTheBoardHeld(const QImage &picture)
    {
        ASSERT_NO_FATAL_FAILURE(expectEndsWhenClosed(waitForWindow(config_window::kCaption)));
        board->stop();
        const std::optional<StoredParameters> held = board->lastParameters();
        ASSERT_TRUE(held);
        expectFreshWindowShows(picture, *held);
    }
    void expectFreshWindowShows(const QImage &picture, const StoredParameters &parameters)
    {
        board.reset();
        startBoard({"--parameters", sim::formatParameters(parameters)});
        const QImage reference = settledPicture(startConfig());
        const bool same = config_window::sameParametersShown(picture, reference);
        if (!same) {
            picture.save(screenshotPath("faults-window-shown"));
            reference.save(screenshotPath("faults-window-expected"));
        }
        EXPECT_TRUE(same) << "the window does not show the board's " << sim::formatParameters(parameters)
                          << "; see faults-window-shown.png and faults-window-expected.png";
    }
};

// A controller that never answers.
TEST_F(LineFaults, SilentControllerKeepsTheConfigurationWindowReadingAndItClosesAtOnce)
{
    using namespace config_window;
    startBoard({"--silent"});
    const WindowId window = startConfig(kReadingCaption);
    ASSERT_TRUE(boardReceived(3));
    desktop.click(window, control("GetSettings").center());  // the window is disabled: nothing happens
    ASSERT_TRUE(boardReceived(3 * 3));
    EXPECT_EQ(desktop.title(window), kReadingCaption);

    // Only link tests, each after the one before has waited out its time.
    const std::vector<TranscriptEntry> entries = transcript();
    EXPECT_EQ(brokenCommands(bytesOf(entries, Direction::Rx)), "");
    std::vector<std::chrono::microseconds> starts;
    int byte = 0;
    for (const TranscriptEntry &entry : entries) {
        if (entry.kind != Direction::Rx)
            continue;
        EXPECT_EQ(entry.byte, (Bytes{254, 0, 0}[byte % 3])) << "byte " << byte;
        if (byte++ % 3 == 0)
            starts.push_back(entry.time);
    }
    for (std::size_t test = 1; test < starts.size(); ++test) {
        EXPECT_GT(starts[test] - starts[test - 1], 500ms) << "link test " << test;
        EXPECT_LT(starts[test] - starts[test - 1], 10s) << "link test " << test;
    }
    expectEndsWhenClosed(window);
}

TEST_F(LineFaults, SilentControllerLeavesTheMonitorSweepingShowingNothingButTheCount)
{
    using namespace monitor_window;
    startBoard({"--silent"});
    const WindowId window = startMonitor();
    ASSERT_TRUE(eventually([&] { return requestsIn(transcriptPath()).size() >= 2 * 16; }));
    // "--" is a dash's height; a count has digits.
    ASSERT_TRUE(eventually([&] { return textHeight(desktop.grab(window), control("SPS")) > twips(120); }));

    const QImage picture = desktop.grab(window);
    const QImage untouchedLabel = picture.copy(valueLabel(0));
    for (int channel = 0; channel < 16; ++channel) {
        EXPECT_EQ(filledLength(picture, channel), 0) << "channel " << channel;
        EXPECT_TRUE(picture.copy(valueLabel(channel)) == untouchedLabel) << "channel " << channel;
    }
    EXPECT_EQ(sweepOrderFault(requestsIn(transcriptPath())), "");
    screenshot(window, "faults-monitor-silent");
    expectEndsWhenClosed(window);
}

// A fault on the line during the start-up.
struct StartUpFault {
    const char *name;
    std::vector<std::string> arguments;

    friend void PrintTo(const StartUpFault &fault, std::ostream *out) { *out << fault.name; }
};

class AfterAStartUpFault : public LineFaults, public ::testing::WithParamInterface<StartUpFault> {};

// The start-up goes through whatever comes and reads the board, and so does
// the read after it: the window shows what the board holds.
TEST_P(AfterAStartUpFault, TheStartUpAndTheNextReadShowWhatTheBoardHolds)
{
    using namespace config_window;
    startBoard(withBoardValues(GetParam().arguments));
    const WindowId window = startConfig();
    ASSERT_TRUE(lineQuiet());
    EXPECT_FALSE(reportShown());
    const QImage afterStartUp = settledPicture(window);

    // The window now differs from the board, until the read puts it right.
    const std::size_t startUpWrites = received();
    desktop.click(window, rightArrow(control("HScroll3")));
    desktop.click(window, control("GetSettings").center());
    ASSERT_TRUE(boardReceived(startUpWrites + 3));
    ASSERT_TRUE(lineQuiet());
    EXPECT_FALSE(reportShown());
    EXPECT_EQ(brokenCommands(line(Direction::Rx)), "");
    const QImage afterRead = settledPicture(window);
    EXPECT_TRUE(sameParametersShown(afterStartUp, afterRead)) << "after the start-up";
    expectShows(afterRead, kBoardValues);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, AfterAStartUpFault,
    ::testing::Values(StartUpFault{"OnlyTheThirdLinkTestAnswered", {"--answer-from-link-test", "3"}},
                      // Every second reply, the start-up's read among them, comes just after its first byte's
                      // wait: the read is tried again once the line has been quiet.
                      StartUpFault{"ReadReplyLate", {"--late-us", "1050000", "--late-every", "2"}},
                      // Key code 0 of the start-up's read.
                      StartUpFault{"ReadReplyByteLost", {"--drop-reply-byte", "5"}},
                      // As long as a whole reply, its values shifted: only a second read that agrees is taken.
                      StartUpFault{"ReadReplyShifted", {"--shift-read", "5", "--only", "1"}}),
    [](const auto &info) { return std::string(info.param.name); });

// A fault inside one read or one programming, then Program clicked: the board
// must end holding what an undisturbed run leaves there, its own values.
struct TransactionFault {
    const char *name;
    std::vector<std::string> arguments;

    friend void PrintTo(const TransactionFault &fault, std::ostream *out) { *out << fault.name; }
};

class AfterATransactionFault : public LineFaults, public ::testing::WithParamInterface<TransactionFault> {};

TEST_P(AfterATransactionFault, TheBoardStoresWhatAnUndisturbedRunStores)
{
    using namespace config_window;
    startBoard(withBoardValues(GetParam().arguments));
    const WindowId window = startConfig();
    ASSERT_TRUE(lineQuiet());
    desktop.click(window, control("ProgramSettings").center());
    board->nextParameters(kPatience);  // a programming has ended, however it went
    ASSERT_TRUE(lineQuiet());
    board->stop();

    EXPECT_EQ(board->lastParameters(), kBoardValues);
    EXPECT_FALSE(reportShown());
    EXPECT_EQ(desktop.title(window), kCaption);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, AfterATransactionFault,
    ::testing::Values(TransactionFault{"UnaskedByteInTheStartUpRead", {"--stray-in-read", "6", "--only", "1"}},
                      TransactionFault{"StartUpReadCutAfter10Bytes", {"--cut-read", "10", "--only", "1"}},
                      TransactionFault{"StartUpReadNotBeginningWith254", {"--stray-in-read", "0", "--only", "1"}},
                      // To a controller that loses what comes while it is busy.
                      TransactionFault{"DeviceNumberAcknowledgedLate",
                                       {"--busy", "drop", "--late-us", "1500000", "--late-ack", "2", "--only", "1"}},
                      TransactionFault{"KeyCodeAcknowledgedLate",
                                       {"--busy", "drop", "--late-us", "1500000", "--late-ack", "8", "--only", "1"}}),
    [](const auto &info) { return std::string(info.param.name); });

// Ctrl+Q while a programming runs: the window stays up until the programming
// has gone out whole, then the program ends; started again, it finds the board
// free and holding what the window showed.
class ClosingDuringAProgramming : public LineFaults, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(ClosingDuringAProgramming, FinishesItFirst)
{
    using namespace config_window;
    startBoard(withBoardValues({}));
    const WindowId window = startConfig();
    const std::size_t startUpWrites = received();
    desktop.click(window, rightArrow(control("HScroll3")));
    desktop.click(window, control("ProgramSettings").center());
    ASSERT_TRUE(boardReceived(startUpWrites + GetParam()));
    desktop.pressKey(window, "ctrl+q");
    const StoredParameters programmed = withDeviceNumber(kBoardValues, kBoardValues.deviceNumber + 1);
    EXPECT_EQ(board->nextParameters(kPatience), programmed);
    ASSERT_TRUE(program->waitForExit(kEndsWithin));
    EXPECT_EQ(program->exitStatus(), 0) << program->standardError().toStdString();
    const Bytes written = line(Direction::Rx);
    const Bytes programming = Bytes{254, 0, 2} + parameterBytes(programmed);
    EXPECT_EQ(Bytes(written.begin() + startUpWrites, written.end()), programming);

    const WindowId again = startConfig();
    EXPECT_FALSE(reportShown());
    expectShows(settledPicture(again), programmed);
}

// Bytes of the programming out when the window is closed: its command's
// first two; key code 0 and the pause after it.
INSTANTIATE_TEST_SUITE_P(Waits, ClosingDuringAProgramming, ::testing::Values(2, 6),
                         [](const auto &info) { return "After" + std::to_string(info.param) + "Bytes"; });

// The program killed in the middle of a programming, as a pulled cable or a
// crash leaves it: started again, it finds the controller busy, says so in
// its caption and a report, sends nothing more until the controller has given
// the programming up, and shows what it holds.
TEST_F(LineFaults, AProgrammingCutOffIsWaitedOutAndTold)
{
    using namespace config_window;
    startBoard(withBoardValues({}));
    const WindowId window = startConfig();
    const std::size_t startUpWrites = received();
    desktop.click(window, control("ProgramSettings").center());
    ASSERT_TRUE(boardReceived(startUpWrites + 10));
    ::kill(static_cast<pid_t>(program->processId()), SIGKILL);
    ASSERT_TRUE(program->waitForExit(kEndsWithin));

    program.emplace(desktop, VANTREL_CONFIG_PROGRAM);
    const WindowId busy = waitForWindow(kBusyCaption);
    screenshot(busy, "faults-config-busy");
    ASSERT_NO_FATAL_FAILURE(acknowledgeReport("faults-config-busy-report"));
    expectShowsWhatTheBoardHeld(settledPicture(waitForWindow(kCaption)));
}

// A restore the controller ignores, every time: sent twice, then told; the
// window shows what the controller holds.
TEST_F(LineFaults, ARestoreThatDidNotHappenIsTold)
{
    using namespace config_window;
    startBoard(withBoardValues({"--ignore-restore"}));
    const WindowId window = startConfig();
    const std::size_t startUpWrites = received();
    desktop.click(window, control("RestoreSettings").center());
    ASSERT_NO_FATAL_FAILURE(acknowledgeReport("faults-config-restore-report"));
    const Bytes written = line(Direction::Rx);
    const Bytes restores{254, 0, 1, 254, 0, 1};
    EXPECT_EQ(Bytes(written.begin() + startUpWrites, written.begin() + startUpWrites + 6), restores);
    expectShows(settledPicture(window), kBoardValues);
}

// No read came whole at the start-up: the window's 88s are nobody's values,
// and Program refuses them, sending nothing.
TEST_F(LineFaults, ProgramRefusesValuesNobodyMeant)
{
    using namespace config_window;
    startBoard(withBoardValues({"--stray-in-read", "0"}));
    const WindowId window = startConfig();
    ASSERT_NO_FATAL_FAILURE(acknowledgeReport("faults-config-unread-before-refusal"));
    const std::size_t startUpWrites = received();
    desktop.click(window, control("ProgramSettings").center());
    ASSERT_NO_FATAL_FAILURE(acknowledgeReport("faults-config-programming-refused"));
    EXPECT_EQ(received(), startUpWrites);
    board->stop();
    EXPECT_EQ(board->lastParameters(), kBoardValues);
}

// How many bursts of unasked bytes the board began in [from, to).
template <typename Entries>
std::size_t unsolicitedBursts(Entries from, Entries to)
{
    return std::count_if(from, to, [](const TranscriptEntry &entry) { return entry.note == "unsolicited bytes"; });
}

// Keypad characters come every 1.5 s: during a long programming, and just
// before the read that follows it.
TEST_F(LineFaults, UnsolicitedKeypadCharactersNeitherSpoilAProgrammingNorTheNextRead)
{
    using namespace config_window;
    startBoard(withBoardValues(
        {"--write-time-ms", "250", "--unsolicited", "49,50", "--at-ms", "1000", "--every-ms", "1500"}));
    const WindowId window = startConfig();
    const std::size_t startUpWrites = received();

    desktop.click(window, rightArrow(control("HScroll3")));
    desktop.click(window, control("ProgramSettings").center());
    const StoredParameters programmed = withDeviceNumber(kBoardValues, kBoardValues.deviceNumber + 1);
    EXPECT_EQ(board->nextParameters(kPatience), programmed);
    const Bytes programmingBytes = Bytes{254, 0, 2} + parameterBytes(programmed);
    const Bytes written = line(Direction::Rx);
    ASSERT_GE(written.size(), startUpWrites + programmingBytes.size());
    EXPECT_EQ(Bytes(written.begin() + startUpWrites, written.begin() + startUpWrites + programmingBytes.size()),
              programmingBytes);

    // The characters came while the programming ran, between its first byte and its last.
    std::vector<TranscriptEntry> entries = transcript();
    auto programming = entries.begin();
    for (std::size_t writes = 0; writes <= startUpWrites; ++programming)
        writes += programming->kind == Direction::Rx;
    const auto lastWrite = std::find_if(entries.rbegin(), entries.rend(), [](const TranscriptEntry &entry) {
        return entry.kind == Direction::Rx;
    });
    EXPECT_GT(unsolicitedBursts(programming, lastWrite.base()), 0u);

    // The read comes right after the next burst has gone out in full.
    const std::size_t bursts = unsolicitedBursts(entries.begin(), entries.end());
    ASSERT_TRUE(eventually([&] {
        entries = transcript();
        const auto lastBurst = std::find_if(entries.rbegin(), entries.rend(), [](const TranscriptEntry &entry) {
            return entry.note == "unsolicited bytes";
        });
        const auto sentSince = std::count_if(entries.rbegin(), lastBurst, [](const TranscriptEntry &entry) {
            return entry.kind == Direction::Tx;
        });
        return unsolicitedBursts(entries.begin(), entries.end()) > bursts && sentSince >= 2;
    }));
    const std::size_t sent = line(Direction::Tx).size();
    desktop.click(window, leftArrow(control("HScroll3")));
    desktop.click(window, control("GetSettings").center());
    ASSERT_TRUE(boardSent(sent + 21));
    EXPECT_EQ(brokenCommands(line(Direction::Rx)), "");
    expectShows(settledPicture(window), programmed);
}

// Clicks on every button and bar, one after the other as fast as the pointer
// goes, while the transactions they start run.
TEST_F(LineFaults, ClicksDuringTransactionsNeverInterleaveThemAndTheBoardEndsWithWhatTheWindowShows)
{
    using namespace config_window;
    startBoard(withBoardValues({}));
    const WindowId window = startConfig();
    const QPoint round[] = {
        control("ProgramSettings").center(), rightArrow(control("HScroll2")), control("GetSettings").center(),
        rightArrow(control("HScroll3")), control("RestoreSettings").center(), leftArrow(control("CDEL")),
        rightArrow(control("HScroll1")), control("ProgramSettings").center(),
        trackBeforeRightArrow(control("HScroll2")), control("GetSettings").center(), leftArrow(control("HScroll3")),
        control("RestoreSettings").center(), trackBeforeRightArrow(control("HScroll1")),
        trackBeforeRightArrow(control("CDEL")), control("ProgramSettings").center()};
    for (int repeat = 0; repeat < 3; ++repeat) {
        for (const QPoint &at : round)
            desktop.click(window, at);
    }
    ASSERT_TRUE(lineQuiet());

    // The first key selected again, so that both windows mark the same key; then the final programming.
    for (int key = 0; key < 16; ++key)
        desktop.click(window, leftArrow(control("HScroll1")));
    board->lastParameters();
    desktop.click(window, control("ProgramSettings").center());
    const std::optional<StoredParameters> programmed = board->nextParameters(kPatience);
    ASSERT_TRUE(programmed);
    ASSERT_TRUE(lineQuiet());
    EXPECT_EQ(interleaving(transcript()), "");
    expectShows(settledPicture(window), *programmed);
}

// Closing the window while the program waits for the controller, which
// takes 0.6 s over every reply here. (A programming is finished first.)
struct Wait {
    const char *name;
    const char *button;           // what starts it after the start-up; none: the start-up itself
    std::size_t writtenBeforeIt;  // by the program in all, the start-up's 9 included

    friend void PrintTo(const Wait &wait, std::ostream *out) { *out << wait.name; }
};

class ClosingDuring : public LineFaults, public ::testing::WithParamInterface<Wait> {};

TEST_P(ClosingDuring, EndsTheProgram)
{
    using namespace config_window;
    startBoard({"--latency-us", "600000"});
    const Wait &wait = GetParam();
    program.emplace(desktop, VANTREL_CONFIG_PROGRAM);
    const WindowId window = waitForWindow(kReadingCaption);
    if (wait.button) {
        waitForWindow(kCaption);
        desktop.click(window, control(wait.button).center());
    }
    ASSERT_TRUE(boardReceived(wait.writtenBeforeIt));
    expectEndsWhenClosed(window);
    EXPECT_EQ(received(), wait.writtenBeforeIt) << "a byte went out after the window was closed";
}

INSTANTIATE_TEST_SUITE_P(Waits, ClosingDuring,
                         ::testing::Values(Wait{"TheStartUpRead", nullptr, 6},
                                           Wait{"ARead", "GetSettings", 9 + 3},
                                           Wait{"TheRestoreReply", "RestoreSettings", 9 + 3},
                                           Wait{"TheRestoreRead", "RestoreSettings", 9 + 3 + 3}),
                         [](const auto &info) { return std::string(info.param.name); });

// The adapter unplugged: the board hangs up once it has received so many
// bytes, or, with none given, is stopped once the start-up is over and the
// program waits for the user. Closing the report ends the program with status 1.
struct HangUp {
    const char *name;
    bool monitor;  // KELMOR_Test, else VANTREL_Config_COM1
    int after;
    const char *button;  // pressed once the start-up is over

    friend void PrintTo(const HangUp &hangUp, std::ostream *out) { *out << hangUp.name; }
};

class HangingUpDuring : public LineFaults, public ::testing::WithParamInterface<HangUp> {};

TEST_P(HangingUpDuring, IsReportedAndEndsTheProgramWithAFailure)
{
    using namespace config_window;
    const HangUp &hangUp = GetParam();
    startBoard(hangUp.after ? std::vector<std::string>{"--hangup-after", std::to_string(hangUp.after)}
                            : std::vector<std::string>{});
    program.emplace(desktop, hangUp.monitor ? KELMOR_TEST_PROGRAM : VANTREL_CONFIG_PROGRAM);
    if (hangUp.monitor)
        waitForWindow(monitor_window::kCaption);  // it sweeps in its window
    if (!hangUp.after) {
        waitForWindow(kCaption);
        board.reset();
    }
    if (hangUp.button)
        desktop.click(waitForWindow(kCaption), control(hangUp.button).center());
    expectEndsWhenClosed(expectPortReport(hangUp.monitor ? "KELMOR_Test" : "VANTREL_Config_COM1",
                                          "Serial port 1 failed: " + serialDeviceFor(1) + " was disconnected.",
                                          "Check the cable and the serial adapter, then start this program again."),
                         1);
}

INSTANTIATE_TEST_SUITE_P(
    Transactions, HangingUpDuring,
    ::testing::Values(HangUp{"TheLinkTest", false, 3, nullptr}, HangUp{"TheStartUpRead", false, 6, nullptr},
                      // After key code 0 has gone out.
                      HangUp{"AProgramming", false, 6 + 3 + 3, "ProgramSettings"},
                      // Told at once, with no click.
                      HangUp{"TheWaitForTheUser", false, 0, nullptr},
                      // Twenty requests in.
                      HangUp{"TheMonitorSweep", true, 100, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

// A port that cannot be opened.
struct PortFault {
    const char *name;
    bool monitor;         // KELMOR_Test, else VANTREL_Config_COM1
    // "missing", "held" (by the other program), "refused" (to an unprivileged user),
    // "stale" (its lock left by a program of root's that was killed, met by an unprivileged user),
    // or what VANTREL_SERIAL_DEVICE names: "file" (a plain one), "folder", "null" (/dev/null),
    // "windows" (COM1, as Windows names port 1)
    const char *fault;
    const char *headline;  // "{DEVICE}": the device
    const char *remedy;
    bool answeredWithReturn = false;  // the report's button pressed with Return, else the report closed

    friend void PrintTo(const PortFault &port, std::ostream *out) { *out << port.name; }
};

class PortThatCannotBeOpened : public LineFaults, public ::testing::WithParamInterface<PortFault> {};

TEST_P(PortThatCannotBeOpened, IsReportedWithWhatHappenedAndItsRemedy)
{
    const PortFault &port = GetParam();
    const std::string_view fault = port.fault;
    const QString path = port.monitor ? KELMOR_TEST_PROGRAM : VANTREL_CONFIG_PROGRAM;
    std::string device = serialDeviceFor(1);
    std::optional<ProgramRun> holder;
    if (fault == "missing") {
        std::filesystem::remove(device);
        program.emplace(desktop, path);
    } else if (fault == "held") {
        startBoard({});
        holder.emplace(desktop, port.monitor ? VANTREL_CONFIG_PROGRAM : KELMOR_TEST_PROGRAM);
        ASSERT_TRUE(boardReceived(3)) << "the other program never opened the port";
        program.emplace(desktop, path);
    } else if (fault == "refused" || fault == "stale") {
        if (::geteuid() != 0)
            GTEST_SKIP() << "only root can run the program as another user here";
        // A program killed at the end of an earlier test leaves its lock
        // behind, which only root may take over.
        std::string lock = device;
        std::replace(lock.begin(), lock.end(), '/', '_');
        std::filesystem::remove("/var/lock/LCK.." + lock);
        startBoard({});
        // As a USB adapter's device is: its group's, dialout (20 on Debian), to
        // read and write.
        if (fault == "refused") {
            ASSERT_EQ(::chown(device.c_str(), 0, 20), 0);
            ASSERT_EQ(::chmod(device.c_str(), 0660), 0);
        }
        // The unprivileged user must reach the program through the build tree.
        if (!(QFileInfo(path).permissions() & QFileDevice::ExeOther))
            GTEST_SKIP() << "other users cannot run " << path.toStdString();
        if (fault == "stale") {
            // Killed at the end of this block, it leaves its lock file behind.
            ProgramRun killedLater(desktop, path);
            ASSERT_TRUE(boardReceived(3)) << "the program run by root never opened the port";
        }
        program.emplace(desktop, "setpriv", QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", path});
    } else {
        device = fault == "file" ? folder.filePath("plain-file").toStdString()
                 : fault == "folder" ? folder.path().toStdString()
                 : fault == "null"   ? "/dev/null"
                                     : "COM1";
        if (fault == "file")
            std::ofstream(device) << "not a port\n";
        QProcessEnvironment environment;
        environment.insert(kDeviceVariable, QString::fromStdString(device));
        program.emplace(desktop, path, QStringList{}, environment);
    }
    std::string headline = port.headline;
    if (const std::size_t at = headline.find("{DEVICE}"); at != std::string::npos)
        headline.replace(at, 8, device);
    const WindowId message =
        expectPortReport(port.monitor ? "KELMOR_Test" : "VANTREL_Config_COM1", headline, port.remedy);
    // Settled: the box paints after it maps, over what was there before.
    settledPicture(message).save(screenshotPath(("faults-port-" + std::string(port.name)).c_str()));
    if (port.monitor) {
        EXPECT_FALSE(desktop.hasWindow(monitor_window::kCaption)) << "the monitor's window came up beside the report";
    }
    if (port.answeredWithReturn) {
        desktop.pressKey(message, "Return");
        ASSERT_TRUE(program->waitForExit(kEndsWithin)) << "still running after Return in the report";
        EXPECT_EQ(program->exitStatus(), 1) << program->standardError().toStdString();
    } else {
        expectEndsWhenClosed(message, 1);
    }
    if (port.monitor) {
        EXPECT_FALSE(desktop.hasWindow(monitor_window::kCaption));
    }
}

const char kNotThere[] = "Serial port 1 cannot be opened: {DEVICE} is not there.";
const char kPlugItIn[] = "Check that the serial adapter is plugged in, then start this program again.";
const char kHeld[] = "Serial port 1 cannot be opened: another program holds {DEVICE}.";
const char kRefused[] = "Serial port 1 cannot be opened: this user may not use {DEVICE}.";
const char kDialout[] =
    "Add your user to the dialout group (sudo usermod -aG dialout $USER), then log out and in again.";
const char kNotASerialPort[] = "Serial port 1 cannot be opened: {DEVICE} is not a serial port.";
const char kGiveTheVariableAPort[] = "Give VANTREL_SERIAL_DEVICE a serial device (VANTREL_SERIAL_DEVICE=/dev/ttyUSB0)";

INSTANTIATE_TEST_SUITE_P(
    Faults, PortThatCannotBeOpened,
    ::testing::Values(PortFault{"ConfigDeviceMissing", false, "missing", kNotThere, kPlugItIn, true},
                      PortFault{"MonitorDeviceMissing", true, "missing", kNotThere, kPlugItIn},
                      PortFault{"ConfigPortHeld", false, "held", kHeld, "Close KELMOR_Test (process "},
                      PortFault{"MonitorPortHeld", true, "held", kHeld, "Close VANTREL_Config_COM1 (process "},
                      PortFault{"ConfigPermissionDenied", false, "refused", kRefused, kDialout},
                      PortFault{"MonitorPermissionDenied", true, "refused", kRefused, kDialout},
                      PortFault{"ConfigLockLeftByRoot", false, "stale",
                                "Serial port 1 cannot be opened: a lock file left by a program that has ended stands "
                                "in the way.",
                                "Only root can remove it: sudo rm /var/lock/LCK.."},
                      PortFault{"ConfigPlainFile", false, "file", kNotASerialPort, kGiveTheVariableAPort},
                      PortFault{"MonitorFolder", true, "folder", kNotASerialPort, kGiveTheVariableAPort},
                      PortFault{"ConfigDevNull", false, "null", kNotASerialPort, kGiveTheVariableAPort, true},
                      PortFault{"MonitorWindowsName", true, "windows",
                                "Serial port 1 cannot be opened: COM1 is a Windows name.",
                                "On Linux a serial port is a device: /dev/ttyS0 is the PC's first serial port, "
                                "/dev/ttyUSB0 the first USB serial adapter."}),
    [](const auto &info) { return std::string(info.param.name); });

// Port 1's device is not there, and the simulated board's terminal stands for
// the technician's adapter, assigned to port 2 as "vantrel ports assign 2"
// leaves it: the system lists no pseudo-terminal among its serial devices, so
// the assignment is how this one is known. The report offers it for port 1
// and says the command that does the same; taken, the device is port 1's from
// now on and the program goes on with it.
struct Offer {
    const char *name;
    bool monitor;  // KELMOR_Test, else VANTREL_Config_COM1

    friend void PrintTo(const Offer &offer, std::ostream *out) { *out << offer.name; }
};

class AnotherDeviceOffered : public LineFaults, public ::testing::WithParamInterface<Offer> {};

TEST_P(AnotherDeviceOffered, TakenIsAssignedToThePortAndTheProgramGoesOnWithIt)
{
    const Offer &offer = GetParam();
    const std::string adapter = folder.filePath("adapter").toStdString();
    startBoardAt(adapter, withBoardValues({"--channel", "A0:3=3000"}));
    std::filesystem::remove(serialDeviceFor(1));
    // The program's configuration folder of its own: the assignment it writes stays with this test.
    QProcessEnvironment environment;
    environment.insert("XDG_CONFIG_HOME", folder.path());
    const std::string assignments = folder.filePath("vantrel/ports").toStdString();
    assignPort(2, adapter, assignments);

    program.emplace(desktop, offer.monitor ? KELMOR_TEST_PROGRAM : VANTREL_CONFIG_PROGRAM, QStringList{}, environment);
    const WindowId message = expectPortReport(
        offer.monitor ? "KELMOR_Test" : "VANTREL_Config_COM1",
        "Serial port 1 cannot be opened: " + serialDeviceFor(1) + " is not there.",
        "To use " + adapter + " (port 2's device) as port 1: vantrel ports assign 1 " + adapter + "\n");
    settledPicture(message).save(screenshotPath((std::string("faults-offer-") + offer.name).c_str()));
    // The offer's mnemonic: the desktop cannot tell where the box puts its buttons.
    desktop.pressKey(message, "alt+u");

    WindowId window = 0;
    if (offer.monitor) {
        window = waitForWindow(monitor_window::kCaption);
        ASSERT_TRUE(eventually([&] { return monitor_window::barShows(desktop.grab(window), 3, 3000); }))
            << "the monitor does not show the board's reading";
    } else {
        // The link test answered, then the read's 21 bytes.
        ASSERT_TRUE(boardSent(1 + 21)) << "the board was never read";
        window = waitForWindow(config_window::kCaption);
        EXPECT_FALSE(reportShown());
    }
    std::ifstream file(assignments);
    const std::string written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, "2 " + adapter + "\n1 " + adapter + "\n");
    expectEndsWhenClosed(window);
}

INSTANTIATE_TEST_SUITE_P(Programs, AnotherDeviceOffered,
                         ::testing::Values(Offer{"ToTheConfigurationProgram", false}, Offer{"ToTheMonitor", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// The adapter unplugged while the monitor sweeps: the report offers Reconnect;
// the window, usable meanwhile, waits for the device. Plugged in again, the
// sweep goes on with the board that is back; the window closed instead, the
// program ends with a failure.
struct Unplugged {
    const char *name;
    bool pluggedInAgain;

    friend void PrintTo(const Unplugged &unplugged, std::ostream *out) { *out << unplugged.name; }
};

class MonitorUnplugged : public LineFaults, public ::testing::WithParamInterface<Unplugged> {};

TEST_P(MonitorUnplugged, WaitsForTheDeviceOnReconnect)
{
    using namespace monitor_window;
    startBoard({"--channel", "A0:3=1000"});
    const WindowId window = startMonitor();
    ASSERT_TRUE(eventually([&] { return barShows(desktop.grab(window), 3, 1000); }));
    board.reset();  // unplugged
    const WindowId message =
        expectPortReport("KELMOR_Test", "Serial port 1 failed: " + serialDeviceFor(1) + " was disconnected.",
                         "Check the cable and the serial adapter");
    settledPicture(message).save(screenshotPath("faults-monitor-unplugged"));
    desktop.pressKey(message, "Return");  // Reconnect, its default

    ASSERT_EQ(waitForWindow(waitingCaption(serialDeviceFor(1))), window);
    const QImage waiting = settledPicture(window);
    waiting.save(screenshotPath("faults-monitor-waiting"));
    for (int channel = 0; channel < 16; ++channel)
        EXPECT_EQ(textHeight(waiting, valueLabel(channel)), 0) << "channel " << channel << " is not muted";
    if (!GetParam().pluggedInAgain) {
        expectEndsWhenClosed(window, 1);
        return;
    }
    desktop.click(window, optionIndicator(control("PORT(1)")));  // the window is usable meanwhile
    startBoard({"--channel", "B0:3=3000"});
    EXPECT_EQ(waitForWindow(kCaption), window);
    ASSERT_TRUE(eventually([&] { return barShows(desktop.grab(window), 3, 3000); }))
        << "the sweep did not go on; the program said: " << program->standardError().toStdString();
    EXPECT_EQ(sweepOrderFault(requestsIn(transcriptPath())), "");
    expectEndsWhenClosed(window);
}

INSTANTIATE_TEST_SUITE_P(Then, MonitorUnplugged,
                         ::testing::Values(Unplugged{"PluggedInAgainItSweepsOn", true},
                                           Unplugged{"ClosedWhileItWaitsItEndsWithAFailure", false}),
                         [](const auto &info) { return std::string(info.param.name); });

// A device that is back but cannot be opened yet (a service probing new
// ports holds it a moment; here a plain file stands in the device's place):
// the report offers Reconnect again, and the sweep goes on once it opens.
TEST_F(LineFaults, MonitorBackButNotYetOpenableOffersReconnectAgain)
{
    using namespace monitor_window;
    startBoard({"--channel", "A0:3=1000"});
    const WindowId window = startMonitor();
    ASSERT_TRUE(eventually([&] { return barShows(desktop.grab(window), 3, 1000); }));
    board.reset();  // unplugged
    desktop.pressKey(waitForWindow("KELMOR_Test"), "Return");  // Reconnect
    ASSERT_EQ(waitForWindow(waitingCaption(serialDeviceFor(1))), window);

    const std::string device = serialDeviceFor(1);
    std::ofstream{device};
    const WindowId again = waitForWindow("KELMOR_Test");
    std::filesystem::remove(device);
    startBoard({"--channel", "A0:3=3000"});
    desktop.pressKey(again, "Return");  // Reconnect once more, its default
    EXPECT_EQ(waitForWindow(kCaption), window);
    ASSERT_TRUE(eventually([&] { return barShows(desktop.grab(window), 3, 3000); }))
        << "the sweep did not go on; the program said: " << program->standardError().toStdString();
    expectEndsWhenClosed(window);
}

// Every read reply begins with a keypad press: no read comes whole, and the
// window shows no value as the board's, at the start-up or after a read.
TEST_F(LineFaults, ReadsThatNeverComeWholeAreToldAndShowNothingAsTheBoards)
{
    using namespace config_window;
    startBoard(withBoardValues({"--stray-in-read", "0"}));
    const WindowId window = startConfig();
    ASSERT_NO_FATAL_FAILURE(acknowledgeReport("faults-config-unread-report"));
    const QImage afterStartUp = settledPicture(window);
    screenshot(window, "faults-config-unread");

    desktop.click(window, control("GetSettings").center());
    ASSERT_NO_FATAL_FAILURE(acknowledgeReport("faults-config-unread-again"));
    const QImage afterRead = settledPicture(window);
    EXPECT_TRUE(sameParametersShown(afterStartUp, afterRead));
    // What a board holding 88 in every field shows.
    expectShows(afterRead, StoredParameters{88, 88, {88, 88, 88, 88, 88, 88, 88, 88, 88, 88, 88, 88, 88, 88, 88, 88, 88}});
}

// Random bytes in place of every reply: a link test answered with anything
// but 85 is a controller busy with something else, so the window waits under
// its caption and sends nothing but link tests, and two random replies never
// agree as a read would. Closing the window ends the program.
TEST_F(LineFaults, GarbageRepliesAreNeverTakenForTheBoards)
{
    using namespace config_window;
    startBoard({"--garbage", "--seed", "1421"});
    program.emplace(desktop, VANTREL_CONFIG_PROGRAM);
    const WindowId window = waitForWindow(kBusyCaption);
    screenshot(window, "faults-config-garbage");
    ASSERT_TRUE(boardReceived(3 * 3));
    const Bytes written = line(Direction::Rx);
    for (std::size_t at = 0; at + 3 <= written.size(); at += 3)
        EXPECT_EQ(Bytes(written.begin() + at, written.begin() + at + 3), (Bytes{254, 0, 0})) << at;
    EXPECT_FALSE(desktop.hasWindow(kCaption));
    expectEndsWhenClosed(window);
}

TEST_F(LineFaults, GarbageRepliesLeaveTheMonitorSweepingInOrder)
{
    using namespace monitor_window;
    startBoard({"--garbage"});
    const WindowId window = startMonitor();
    ASSERT_TRUE(eventually([&] { return requestsIn(transcriptPath()).size() >= 3 * 16; }));
    EXPECT_EQ(sweepOrderFault(requestsIn(transcriptPath())), "");
    expectEndsWhenClosed(window);
}

TEST_F(LineFaults, ReadingsOutOfRangeAreNeverShown)
{
    using namespace monitor_window;
    startBoard({"--encode-channel", "--channel", "A0:3=4096", "--channel", "A0:5=65535", "--channel", "A0:9=4000"});
    const WindowId window = startMonitor();
    ASSERT_TRUE(eventually([&] { return requestsIn(transcriptPath()).size() >= 3 * 16; }));

    // Both rejected channels keep "4095/4095"; channel 9 reads " 4000/4095".
    QImage picture;
    EXPECT_TRUE(eventually([&] {
        picture = desktop.grab(window);
        return barShows(picture, 9, 4000) && picture.copy(valueLabel(3)) != picture.copy(valueLabel(9));
    })) << "channel 9 never showed its reading";
    for (int channel : {3, 5})
        EXPECT_EQ(filledLength(picture, channel), 0) << "channel " << channel;
    EXPECT_TRUE(picture.copy(valueLabel(3)) == picture.copy(valueLabel(5)));
    screenshot(window, "faults-monitor-out-of-range");
    expectEndsWhenClosed(window);
}

// A fault that would put the sweep's bytes out of step, and the note by
// which the board's transcript shows that it happened.
struct SweepFault {
    const char *name;
    std::vector<std::string> arguments;
    const char *note;
    bool everyCoreBusy = false;  // as on a PC that has other work
    int rounds = 3;              // of the sweep watched after the fault first came

    friend void PrintTo(const SweepFault &fault, std::ostream *out) { *out << fault.name; }
};

class AfterASweepFault : public LineFaults, public ::testing::WithParamInterface<SweepFault> {};

// Whether every thread of process `pid` could be put ahead of the machine's
// ordinary work: a board keeps the wire's pace however busy the PC is.
bool keepsItsPace(pid_t pid)
{
    const sched_param ahead{1};
    bool all = true;
    for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
        all = sched_setscheduler(std::stoi(task.path().filename().string()), SCHED_FIFO, &ahead) == 0 && all;
    return all;
}

// A thread spinning on every core while it lives.
class EveryCoreBusy {
public:
    EveryCoreBusy()
    {
        for (unsigned core = 0; core < std::max(std::thread::hardware_concurrency(), 1U); ++core)
            m_spinners.emplace_back([this] {
                while (!m_stop.load(std::memory_order_relaxed)) {
                }
            });
    }
    ~EveryCoreBusy()
    {
        m_stop = true;
        for (std::thread &spinner : m_spinners)
            spinner.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_spinners;
};

// Every picture the window shows is looked at, from the start until the
// sweep has gone round three times since the fault: none may show a false
// reading, and in the end every bar shows its own.
TEST_P(AfterASweepFault, NoPictureShowsAFalseReadingAndEveryChannelKeepsItsReadings)
{
    using namespace monitor_window;
    startBoard(withChannelValues(GetParam().arguments));
    std::optional<EveryCoreBusy> load;
    if (GetParam().everyCoreBusy) {
        if (!keepsItsPace(board->pid()))
            GTEST_SKIP() << "the simulated board cannot be put ahead of the machine's other work here";
        load.emplace();
    }
    const WindowId window = startMonitor();

    std::optional<std::size_t> requestsAtFault;
    int pictures = 0;
    std::string fault;
    ASSERT_TRUE(eventually([&] {
        const QImage picture = desktop.grab(window);
        ++pictures;
        if (fault.empty() && !(fault = falseBar(picture, true)).empty())
            picture.save(screenshotPath("faults-monitor-false-reading"));
        if (!requestsAtFault && hasNote(transcript(), GetParam().note))
            requestsAtFault = requestsIn(transcriptPath()).size();
        return requestsAtFault && requestsIn(transcriptPath()).size() >= *requestsAtFault + GetParam().rounds * 16;
    })) << "the fault never came, or the sweep stopped";
    EXPECT_EQ(fault, "") << "in one of " << pictures << " pictures; see faults-monitor-false-reading.png";
    // A PC starved for long enough proves no reading, and shows none: every
    // row comes back once it has time again.
    load.reset();
    QImage last;
    if (!eventually([&] { return falseBar(last = desktop.grab(window), false).empty(); })) {
        last.save(screenshotPath("faults-monitor-reading-missing"));
        ADD_FAILURE() << "a channel is left without its reading: " << falseBar(last, false)
                      << "; see faults-monitor-reading-missing.png";
    }
    EXPECT_EQ(sweepOrderFault(requestsIn(transcriptPath())), "");
    for (const Request &request : requestsIn(transcriptPath())) {
        EXPECT_EQ(request.port, 13);
        EXPECT_EQ(request.device, 0);
    }
    expectEndsWhenClosed(window);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, AfterASweepFault,
    ::testing::Values(
        // Later than both reads and the quiet line after them.
        SweepFault{"ReplyLateBeyondBothReads", {"--late-us", "50000", "--late-every", "20"}, "late"},
        SweepFault{"ReplyLateWithinBothReads", {"--late-us", "5000", "--late-every", "20"}, "late"},
        // The first byte comes after its read gave up, the second just behind it.
        SweepFault{"FirstByteLateByARead", {"--late-us", "14000", "--late-every", "20"}, "late"},
        SweepFault{"ReplyByteLost", {"--drop-reply-byte", "101"}, "lost"},
        SweepFault{"UnsolicitedKeypadCharacter", {"--unsolicited", "49", "--at-ms", "300", "--every-ms", "170"},
                   "unsolicited"},
        SweepFault{"UnsolicitedKeypadCharacters", {"--unsolicited", "49,50", "--at-ms", "500", "--every-ms", "230"},
                   "unsolicited"},
        // As through a USB adapter whose latency timer holds what it receives.
        SweepFault{"RepliesInBursts16MsApart", {"--deliver-every-ms", "16"}, "handed over every"},
        SweepFault{"RepliesInBursts20MsApart", {"--deliver-every-ms", "20"}, "handed over every"},
        SweepFault{"RepliesInBursts32MsApart", {"--deliver-every-ms", "32"}, "handed over every"},
        SweepFault{"RepliesInBursts64MsApart", {"--deliver-every-ms", "64"}, "handed over every"},
        // A controller that queues what comes while it converts, and takes its time.
        SweepFault{"Conversion1500UsOneReply1200MsLate",
                   {"--busy", "queue", "--latency-us", "1500", "--late-us", "1200000", "--late-every", "300"}, "late"},
        SweepFault{"Conversion3MsOneReply1200MsLate",
                   {"--busy", "queue", "--latency-us", "3000", "--late-us", "1200000", "--late-every", "300"}, "late"},
        SweepFault{"Conversion3MsStallOf3S",
                   {"--busy", "queue", "--latency-us", "3000", "--stall-ms", "3000", "--stall-at-ms", "1000"}, "stall",
                   false, 20},
        SweepFault{"Conversion1500UsUnaskedPairs",
                   {"--busy", "queue", "--latency-us", "1500", "--unsolicited", "49,50", "--random-every-ms", "300"},
                   "unsolicited", false, 40},
        SweepFault{"Conversion100UsEvery50thReply1200MsLate",
                   {"--busy", "queue", "--latency-us", "100", "--late-us", "1200000", "--late-every", "50"}, "late",
                   false, 12},
        SweepFault{"Conversion100UsEvery3rdReply65MsLate",
                   {"--busy", "queue", "--latency-us", "100", "--late-us", "65000", "--late-every", "3"}, "late"},
        SweepFault{"EverySecondReply35MsLate", {"--late-us", "35000", "--late-every", "2"}, "late"},
        SweepFault{"EveryCoreBusyAndReplyBytesSentTwice",
                   {"--double-reply-byte", "7", "--double-every", "23"}, "sent twice", true, 40}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace vantrel::test_support
