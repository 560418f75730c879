// ctest starts this binary as a technician's shell on the bench PC would:
// VANTREL_SERIAL_DEVICE exported and the user's assignment file both name
// the PC's adapter, here another simulated board. A program of this build
// that a test starts must still talk to this build's board alone, never put
// test values into the PC's.
#include "line_transcript.h"
#include "port_assignment.h"
#include "port_device.h"
#include "sim_process.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace vantrel::test_support {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(OwnPortsOnly, ThisBuildsProgramsTalkToThisBuildsBoardWhateverThePcAssigns)
{
    const std::string pcDevice = TECHNICIANS_FOLDER "/ttyUSB0";
    const std::string pcTranscript = TECHNICIANS_FOLDER "/ttyUSB0.transcript";
    // The user's file in the configuration folder the shell names, as
    // `vantrel ports assign 1 /dev/ttyUSB0` leaves it.
    std::filesystem::create_directories(TECHNICIANS_FOLDER "/config/vantrel");
    std::ofstream(TECHNICIANS_FOLDER "/config/vantrel/ports") << "1 " << pcDevice << "\n";
    SimProcess pcBoard(pcDevice, {"--transcript", pcTranscript});
    const QTemporaryDir folder;
    const std::string transcript = folder.filePath("line.transcript").toStdString();
    SimProcess board(serialDeviceFor(1), {"--transcript", transcript});

    QProcess vantrel;
    vantrel.start(VANTREL_PROGRAM, {"read"});
    ASSERT_TRUE(vantrel.waitForFinished(60'000));
    EXPECT_EQ(vantrel.exitCode(), 0) << vantrel.readAllStandardError().toStdString();
    board.stop();
    pcBoard.stop();
    EXPECT_FALSE(bytesOf(readTranscript(transcript), TranscriptEntry::Kind::Rx).empty());
    EXPECT_EQ(bytesOf(readTranscript(pcTranscript), TranscriptEntry::Kind::Rx), Bytes{});
    // Nor does a file outside this build's tree assign its ports.
    EXPECT_TRUE(machineAssignmentsPath().starts_with(VANTREL_BUILD_FOLDER "/")) << machineAssignmentsPath();
}

} // namespace
} // namespace vantrel::test_support
