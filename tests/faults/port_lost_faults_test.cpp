// A port lost while the program has it open: the adapter unplugged or the
// board hanging up, during a transaction, the sweep or the wait for the user.
#include "line_faults.h"
#include "port_device.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vantrel::test_support {
namespace {

// The adapter unplugged: the board hangs up once it has received so many
// bytes, or, with none given, is stopped once the start-up is over and the
// program waits for the user. Closing the report ends the program with status 1.
struct HangUp {
    const char *name;
    bool monitor;  // KELMOR_Test, else VANTREL_Config_COM1
    int after;
    const char *button;  // pressed once the start-up is over
    bool cutsAProgramming = false;

    friend void PrintTo(const HangUp &hangUp, std::ostream *out) { *out << hangUp.name; }
};

// The controller keeps the bytes that came before.
const std::string kProgrammingCutOff = "The programming was cut off: the VANTREL controller may hold part of the "
                                       "settings sent, and must be programmed again. ";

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
    const std::string remedy = "Check the cable and the serial adapter, then start this program again.";
    const WindowId report = expectPortReport(hangUp.monitor ? "KELMOR_Test" : "VANTREL_Config_COM1",
                                             "Serial port 1 failed: " + serialDeviceFor(1) + " was disconnected.",
                                             hangUp.cutsAProgramming ? kProgrammingCutOff + remedy : remedy);
    if (hangUp.cutsAProgramming)
        screenshot(report, "port-lost-during-a-programming");
    expectEndsWhenClosed(report, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Transactions, HangingUpDuring,
    ::testing::Values(HangUp{"TheLinkTest", false, 3, nullptr}, HangUp{"TheStartUpRead", false, 6, nullptr},
                      // After key code 0 has gone out.
                      HangUp{"AProgramming", false, 6 + 3 + 3, "ProgramSettings", true},
                      // Told at once, with no click.
                      HangUp{"TheWaitForTheUser", false, 0, nullptr},
                      // Twenty requests in.
                      HangUp{"TheMonitorSweep", true, 100, nullptr}),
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

} // namespace
} // namespace vantrel::test_support
