/*
 * Runs the simulator as a process of its own, programs it over a real serial link and compares
 * what it reports with what was sent. The tests start a SimProcess on one or two port devices, let
 * program() carry out the exchange where one is needed, and look at the reported parameters before
 * and after stop(). The last one covers a start that fails.
 */
#include "commands.h"
#include "link_test.h"
#include "polled_read.h"
#include "port_device.h"
#include "qt_event_pump.h"
#include "qt_serial_link.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vantrel::test_support {
namespace {

using namespace std::chrono_literals;

constexpr int kPort = 32;

const StoredParameters kAtPowerUp{3, 4, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26}};
// Differs from kAtPowerUp in every field, so a byte that was not stored shows in the comparison.
const StoredParameters kProgrammed{9, 8, {60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76}};

// Programs `parameters` over the real link, each byte acknowledged.
void program(int port, const StoredParameters &parameters)
{
    QtSerialLink link{portDeviceOfThisRun};
    QtEventPump pump;
    link.open(port);
    Test2Way(link, pump);
    writeCommand(link, command::kProgramParameters);
    GetData(link, pump);
    // 19 bytes in the order they are sent: device number, delay, then the 17 key codes.
    std::vector<std::uint8_t> bytes{parameters.deviceNumber, parameters.characterDelay};
    bytes.insert(bytes.end(), parameters.keyCode.begin(), parameters.keyCode.end());
    for (std::uint8_t byte : bytes) {
        link.writeByte(byte);
        EXPECT_EQ(GetData(link, pump), 85);
    }
}

TEST(SimProcess, ServesUntilStoppedAndReportsWhatWasProgrammed)
{
    const std::string device = serialDeviceFor(kPort);
    SimProcess sim(device, {"--parameters", sim::formatParameters(kAtPowerUp), "--write-time-ms", "0"});
    EXPECT_EQ(std::filesystem::read_symlink(device), sim.terminalPath());
    EXPECT_EQ(sim.lastParameters(), std::nullopt);

    program(kPort, kProgrammed);
    // Reported before the last acknowledgement went out.
    EXPECT_EQ(sim.nextParameters(0ms), kProgrammed);

    EXPECT_EQ(sim.stop(), 0);
    EXPECT_EQ(sim.lastParameters(), kProgrammed);
    EXPECT_FALSE(std::filesystem::is_symlink(device));
    // A second stop gives the same status again.
    EXPECT_EQ(sim.stop(), 0);
}

// A station in one program: each board its own, the shared options under its own.
TEST(SimProcess, ServesSeveralBoardsEachWithItsOwnOptions)
{
    const std::string first = serialDeviceFor(kPort);
    const std::string second = serialDeviceFor(kPort + 1);
    SimProcess sim({{first, {}}, {second, {"--worn-field", "4"}}},
                   {"--parameters", sim::formatParameters(kAtPowerUp), "--write-time-ms", "0"});
    EXPECT_EQ(std::filesystem::read_symlink(first), sim.terminalPath(first));
    EXPECT_EQ(std::filesystem::read_symlink(second), sim.terminalPath(second));

    program(kPort + 1, kProgrammed);
    // Field 4 of the 19, counted from 1, is keyCode[1], after the device number, the delay and
    // keyCode[0]. It keeps its power-up 11 where 61 was sent, though program() expects the 85 for
    // that byte too.
    StoredParameters worn = kProgrammed;
    worn.keyCode[1] = kAtPowerUp.keyCode[1];
    EXPECT_EQ(sim.nextParameters(1s, second), worn);
    EXPECT_EQ(sim.lastParameters(first), std::nullopt);

    EXPECT_EQ(sim.stop(), 0);
    // Nothing was reported for the first board while it ran; after the stop its power-up values
    // are there, as only the second was programmed.
    EXPECT_EQ(sim.lastParameters(first), kAtPowerUp);
    EXPECT_EQ(sim.lastParameters(second), worn);
}

TEST(SimProcess, ProgramRefusingItsOptionsIsReportedWithItsStatus)
{
    try {
        SimProcess sim(serialDeviceFor(kPort), {"--seed", "x"});
        FAIL() << "started with a bad option";
    } catch (const std::runtime_error &error) {
        EXPECT_NE(std::string(error.what()).find("exit status 2"), std::string::npos) << error.what();
    }
}

} // namespace
} // namespace vantrel::test_support
