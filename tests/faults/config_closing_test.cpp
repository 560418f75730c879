// The configuration program ended in the middle of a transaction: its window
// closed or Ctrl+Q pressed while it waits for the controller, or the program
// killed during a programming.
#include "line_faults.h"

#include <gtest/gtest.h>

#include <sys/types.h>
#include <csignal>
#include <cstddef>
#include <string>
#include <vector>

namespace vantrel::test_support {
namespace {

// The controller takes 0.1 s over every reply, so that a programming lasts
// seconds: it still runs when the test closes or kills the program, however
// late a busy machine lets the test get to it.
const std::vector<std::string> kSlowReplies{"--latency-us", "100000"};

// Ctrl+Q while a programming runs: the window stays up until the programming
// has gone out whole, then the program ends; started again, it finds the board
// free and holding what the window showed.
class ClosingDuringAProgramming : public LineFaults, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(ClosingDuringAProgramming, FinishesItFirst)
{
    using namespace config_window;
    startBoard(withBoardValues(kSlowReplies));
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
    startBoard(withBoardValues(kSlowReplies));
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

} // namespace
} // namespace vantrel::test_support
