// The configuration program's start-up, and the read after it, against a
// controller that is silent, answers late or with bytes lost, shifted or
// random: the window shows what the board holds, or nothing as the board's.
#include "line_faults.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace vantrel::test_support {
namespace {

using namespace std::chrono_literals;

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
    // Each waits 1 s for its answer; the other half second is for a board
    // that a busy machine lets note a test late. That they go on is shown by
    // their count.
    for (std::size_t test = 1; test < starts.size(); ++test)
        EXPECT_GT(starts[test] - starts[test - 1], 500ms) << "link test " << test;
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

} // namespace
} // namespace vantrel::test_support
