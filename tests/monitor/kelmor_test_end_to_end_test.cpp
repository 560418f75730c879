// The real KELMOR_Test in a real window, against the vantrel-sim program.
#include "end_to_end.h"
#include "line_settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vantrel::test_support {
namespace {

using namespace monitor_window;

class KelmorTest : public EndToEnd {
protected:
    // Requests from the first on, once there are at least `count`.
    std::vector<Request> waitForRequests(std::size_t count)
    {
        std::vector<Request> requests;
        EXPECT_TRUE(eventually([&] { return (requests = requestsIn(transcriptPath())).size() >= count; }));
        return requests;
    }
    // Waits until the latest request matches.
    bool latestRequest(const std::function<bool(const Request &)> &matches)
    {
        return eventually([&] {
            const std::vector<Request> requests = requestsIn(transcriptPath());
            return !requests.empty() && matches(requests.back());
        });
    }
};

TEST_F(KelmorTest, SweepsFollowsTheClickedChoicesAndEndsWhenClosed)
{
    startBoard({"--encode-channel"});
    program.emplace(desktop, KELMOR_TEST_PROGRAM);
    const auto window = desktop.findWindow(kCaption, kPatience);
    ASSERT_TRUE(window) << program->standardError().toStdString();
    EXPECT_EQ(desktop.geometry(*window).size(), QSize(twips(8055), twips(6765)));
    // The line carries at most some 550 requests a second: past the first
    // period, so that the picture shows a sample count.
    waitForRequests(600);

    desktop.click(*window, optionIndicator(control("PORT(1)")));
    ASSERT_TRUE(latestRequest([](const Request &request) { return request.port == 14; }));
    desktop.click(*window, optionIndicator(control("DEVICE(2)")));
    ASSERT_TRUE(latestRequest([](const Request &request) { return request.device == 2; }));
    const std::vector<Request> requests = waitForRequests(requestsIn(transcriptPath()).size() + 2 * 16);

    // One switch of the port code, then one of the device address, and the
    // channels run on through both without starting again.
    EXPECT_EQ(sweepOrderFault(requests), "");
    std::vector<std::pair<int, int>> choices{{13, 0}};
    for (const Request &request : requests) {
        if (std::pair(request.port, request.device) != choices.back())
            choices.emplace_back(request.port, request.device);
    }
    EXPECT_EQ(choices, (std::vector<std::pair<int, int>>{{13, 0}, {14, 0}, {14, 2}}));

    // Every channel reads n x 257 here, so each bar is filled in proportion to its number.
    std::string wrongBar;
    EXPECT_TRUE(eventually([&] {
        const QImage picture = desktop.grab(*window);
        wrongBar.clear();
        for (int n = 0; n < 16 && wrongBar.empty(); ++n) {
            if (!barShows(picture, n, n * 257))
                wrongBar = "channel " + std::to_string(n) + ": " + std::to_string(filledLength(picture, n)) + " pixels";
        }
        return wrongBar.empty();
    })) << "a bar never showed its channel's reading; " << wrongBar;
    ASSERT_TRUE(desktop.screenshot(*window, screenshotPath("monitor")));

    desktop.closeWindow(*window);
    ASSERT_TRUE(program->waitForExit(kPatience));
    EXPECT_EQ(program->exitStatus(), 0) << program->standardError().toStdString();
}

TEST_F(KelmorTest, OpensItsPortWithTheLineSettings)
{
    startBoard({});
    program.emplace(desktop, KELMOR_TEST_PROGRAM);
    const auto window = desktop.findWindow(kCaption, kPatience);
    ASSERT_TRUE(window) << program->standardError().toStdString();
    waitForRequests(1);
    EXPECT_EQ(board->lineSettingsReports(), std::vector<std::string>{sim::kLineSettingsRight});

    desktop.closeWindow(*window);
    ASSERT_TRUE(program->waitForExit(kPatience));
    EXPECT_EQ(program->exitStatus(), 0);
}

TEST_F(KelmorTest, AbsentModuleLeavesItsChannelsAsTheyWereWhileTheSweepGoesOn)
{
    startBoard({"--modules", "B2", "--encode-channel"});
    program.emplace(desktop, KELMOR_TEST_PROGRAM);
    const auto window = desktop.findWindow(kCaption, kPatience);
    ASSERT_TRUE(window) << program->standardError().toStdString();
    // Every request times out, so a round takes a while; the first period closes within it.
    EXPECT_EQ(sweepOrderFault(waitForRequests(2 * 16)), "");

    ASSERT_TRUE(desktop.screenshot(*window, screenshotPath("monitor-absent-module")));
    const QImage picture = desktop.grab(*window);
    for (int n = 0; n < 16; ++n)
        EXPECT_EQ(filledLength(picture, n), 0) << "channel " << n;

    desktop.closeWindow(*window);
    ASSERT_TRUE(program->waitForExit(kPatience));
    EXPECT_EQ(program->exitStatus(), 0);
}

// The technician switches to a port where no module answers: the bars keep
// their lengths, and once their readings are older than two seconds they are
// drawn muted, so that nobody takes them for the module's present values.
// Another module chosen, no reading of the one before stays on screen: every
// row is drawn as never read, and none of the old module's readings comes
// back, even one proven after the choice.
TEST_F(KelmorTest, ChoosingAnotherModuleLeavesNoReadingOfTheOneBefore)
{
    startBoard({"--modules", "A0", "--encode-channel"});
    program.emplace(desktop, KELMOR_TEST_PROGRAM);
    const auto window = desktop.findWindow(kCaption, kPatience);
    ASSERT_TRUE(window) << program->standardError().toStdString();
    QImage live;
    ASSERT_TRUE(eventually([&] {
        live = desktop.grab(*window);
        for (int n = 1; n < 16; ++n)
            if (!barShows(live, n, n * 257))
                return false;
        return true;
    })) << "a bar never showed its channel's reading";

    desktop.click(*window, optionIndicator(control("PORT(1)")));
    ASSERT_TRUE(latestRequest([](const Request &request) { return request.port == 14; }));
    QImage after;
    int stillShown = 0;
    EXPECT_TRUE(eventually([&] {
        after = desktop.grab(*window);
        stillShown = 0;
        for (int n = 1; n < 16; ++n)
            stillShown += filledLength(after, n) > 0;
        return stillShown == 0;
    })) << stillShown << " rows still show port A's reading";
    ASSERT_TRUE(desktop.screenshot(*window, screenshotPath("monitor-other-module")));
    // Port B has no module: the rows stay empty while it is swept.
    std::this_thread::sleep_for(std::chrono::seconds(1));  // time passes on purpose: a late reading would show
    after = desktop.grab(*window);
    for (int n = 1; n < 16; ++n)
        EXPECT_EQ(filledLength(after, n), 0) << "channel " << n << " shows a reading of port A";

    desktop.closeWindow(*window);
    ASSERT_TRUE(program->waitForExit(kPatience));
    EXPECT_EQ(program->exitStatus(), 0);
}

} // namespace
} // namespace vantrel::test_support
