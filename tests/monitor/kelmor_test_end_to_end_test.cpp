// The real KELMOR_Test in a real window, against the vantrel-sim program.
#include "desktop.h"
#include "port_device.h"
#include "program_shell.h"
#include "sim_process.h"
#include "transcript.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace vantrel::testing {
namespace {

using namespace std::chrono_literals;

const QString kCaption = QStringLiteral("VANTREL w/KELMOR Expansion Module Test    ") + QLatin1String(kWebAddress);
constexpr std::chrono::milliseconds kPatience = 20s;

// Waits, handling events, until `condition` holds; false when it never does.
bool eventually(const std::function<bool()> &condition)
{
    return QTest::qWaitFor(condition, static_cast<int>(kPatience.count()));
}

struct Request {
    int port = 0;
    int device = 0;
    int channel = 0;
};

// The channel requests the controller received, in order.
std::vector<Request> requestsIn(const std::string &transcriptPath)
{
    const std::vector<std::uint8_t> received =
        sim::bytesOf(sim::readTranscript(transcriptPath), sim::TranscriptEntry::Kind::Rx);
    std::vector<Request> requests;
    for (std::size_t at = 0; at + 5 <= received.size(); at += 5) {
        EXPECT_EQ(received[at], 254);
        EXPECT_EQ(received[at + 1], 6);
        requests.push_back({received[at + 2], received[at + 3], received[at + 4]});
    }
    return requests;
}

// Where a click chooses an option button: near the left edge of its
// indicator, by the window's layout in twips.
QPoint optionButtonAt(int frameLeft, int buttonLeft)
{
    return {twips(frameLeft + buttonLeft) + 4, twips(240) + twips(255) / 2};
}
const QPoint kPortB = optionButtonAt(0, 1200);
const QPoint kDevice2 = optionButtonAt(2160, 3000);

// How many pixels of channel n's bar are filled: the run from its left end
// that differs from its empty right end.
int filledLength(const QImage &window, int channel)
{
    const int y = twips(720 + 360 * channel) + twips(255) / 2;
    const int left = twips(1200) + 2;
    const int right = twips(1200 + 5775) - 3;
    const QRgb empty = window.pixel(right, y);
    int x = left;
    while (x < right && window.pixel(x, y) != empty)
        ++x;
    return x - left;
}

QString screenshotPath(const char *name)
{
    return QStringLiteral(VANTREL_SCREENSHOT_DIR "/%1.png").arg(QLatin1String(name));
}

class KelmorTest : public ::testing::Test {
protected:
    void startSim(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.end(), {"--transcript", transcript});
        m_sim.emplace(serialDeviceFor(1), arguments);
    }
    // Requests from the first on, once there are at least `count`.
    std::vector<Request> waitForRequests(std::size_t count)
    {
        std::vector<Request> requests;
        EXPECT_TRUE(eventually([&] { return (requests = requestsIn(transcript)).size() >= count; }));
        return requests;
    }
    // Waits until the latest request matches.
    bool latestRequest(const std::function<bool(const Request &)> &matches)
    {
        return eventually([&] {
            const std::vector<Request> requests = requestsIn(transcript);
            return !requests.empty() && matches(requests.back());
        });
    }

    VirtualDesktop desktop;
    QTemporaryDir folder;
    const std::string transcript = folder.filePath("line.transcript").toStdString();

private:
    std::optional<SimProcess> m_sim;
};

TEST_F(KelmorTest, SweepsFollowsTheClickedChoicesAndEndsWhenClosed)
{
    startSim({"--encode-channel"});
    ProgramRun program(desktop, KELMOR_TEST_PROGRAM);
    const auto window = desktop.findWindow(kCaption, kPatience);
    ASSERT_TRUE(window) << program.standardError().toStdString();
    EXPECT_EQ(desktop.geometry(*window).size(), QSize(twips(8055), twips(6765)));
    // The line carries at most some 550 requests a second: past the first
    // period, so that the picture shows a sample count.
    waitForRequests(600);

    desktop.click(*window, kPortB);
    ASSERT_TRUE(latestRequest([](const Request &request) { return request.port == 14; }));
    desktop.click(*window, kDevice2);
    ASSERT_TRUE(latestRequest([](const Request &request) { return request.device == 2; }));
    const std::vector<Request> requests = waitForRequests(requestsIn(transcript).size() + 2 * 16);

    // One switch of the port code, then one of the device address, and the
    // channels run on through both without starting again.
    std::vector<std::pair<int, int>> choices{{13, 0}};
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].channel, static_cast<int>(i % 16)) << "request " << i;
        if (std::pair(requests[i].port, requests[i].device) != choices.back())
            choices.emplace_back(requests[i].port, requests[i].device);
    }
    EXPECT_EQ(choices, (std::vector<std::pair<int, int>>{{13, 0}, {14, 0}, {14, 2}}));

    // Every channel reads n x 257 here, so each bar is filled in proportion to its number.
    ASSERT_TRUE(desktop.screenshot(*window, screenshotPath("monitor")));
    const QImage picture = desktop.grab(*window);
    for (int n = 0; n < 16; ++n)
        EXPECT_NEAR(filledLength(picture, n), n * 257 * twips(5775) / 4095, 4) << "channel " << n;

    desktop.closeWindow(*window);
    ASSERT_TRUE(program.waitForExit(kPatience));
    EXPECT_EQ(program.exitStatus(), 0) << program.standardError().toStdString();
}

TEST_F(KelmorTest, AbsentModuleLeavesItsChannelsAsTheyWereWhileTheSweepGoesOn)
{
    startSim({"--modules", "B2", "--encode-channel"});
    ProgramRun program(desktop, KELMOR_TEST_PROGRAM);
    const auto window = desktop.findWindow(kCaption, kPatience);
    ASSERT_TRUE(window) << program.standardError().toStdString();
    // Every request times out, so a round takes a while; the first period closes within it.
    const std::vector<Request> requests = waitForRequests(2 * 16);
    for (std::size_t i = 0; i < requests.size(); ++i)
        EXPECT_EQ(requests[i].channel, static_cast<int>(i % 16)) << "request " << i;

    ASSERT_TRUE(desktop.screenshot(*window, screenshotPath("monitor-absent-module")));
    const QImage picture = desktop.grab(*window);
    for (int n = 0; n < 16; ++n)
        EXPECT_EQ(filledLength(picture, n), 0) << "channel " << n;

    desktop.closeWindow(*window);
    ASSERT_TRUE(program.waitForExit(kPatience));
    EXPECT_EQ(program.exitStatus(), 0);
}

TEST_F(KelmorTest, MissingPortIsReportedAndNoMonitorWindowAppears)
{
    std::filesystem::remove(serialDeviceFor(1));
    ProgramRun program(desktop, KELMOR_TEST_PROGRAM);
    const auto message = desktop.findWindow("KELMOR_Test", kPatience);
    ASSERT_TRUE(message) << program.standardError().toStdString();
    EXPECT_FALSE(desktop.hasWindow(kCaption));
    const std::string report = program.standardError().toStdString();
    EXPECT_NE(report.find("Serial port 1 (" + serialDeviceFor(1) + "): No such file or directory."), std::string::npos)
        << report;

    desktop.closeWindow(*message);
    ASSERT_TRUE(program.waitForExit(kPatience));
    EXPECT_EQ(program.exitStatus(), 1);
    EXPECT_FALSE(desktop.hasWindow(kCaption));
}

TEST_F(KelmorTest, LineHangingUpIsReportedAndEndsTheProgram)
{
    startSim({"--hangup-after", "100"});
    ProgramRun program(desktop, KELMOR_TEST_PROGRAM);
    ASSERT_TRUE(desktop.findWindow(kCaption, kPatience)) << program.standardError().toStdString();
    const auto message = desktop.findWindow("KELMOR_Test", kPatience);
    ASSERT_TRUE(message) << program.standardError().toStdString();
    const std::string report = program.standardError().toStdString();
    EXPECT_NE(report.find("Serial port 1 (" + serialDeviceFor(1) + ")"), std::string::npos) << report;

    desktop.closeWindow(*message);
    ASSERT_TRUE(program.waitForExit(kPatience));
    EXPECT_EQ(program.exitStatus(), 1);
}

} // namespace
} // namespace vantrel::testing
