// The configuration window's transactions (read, programming, restore)
// against a controller that loses, invents or delays bytes, and a user who
// clicks anything while they run: the board ends holding what the window shows.
#include "line_faults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::test_support {
namespace {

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
    // Before the board stops: the program then tells the port's failure in a
    // box of the same title as a report.
    EXPECT_FALSE(reportShown());
    // Said to have gone well, for a moment, then the usual caption.
    EXPECT_TRUE(eventually([&] { return desktop.title(window) == kCaption; })) << desktop.title(window).toStdString();
    board->stop();

    EXPECT_EQ(board->lastParameters(), kBoardValues);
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

} // namespace
} // namespace vantrel::test_support
