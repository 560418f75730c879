// VANTREL_Config_COM1 in a real window on a private X server, against the
// simulated controller on port 1, driven with the pointer and the keyboard.
#include "desktop.h"
#include "port_device.h"
#include "program_shell.h"
#include "sim_process.h"
#include "transcript.h"

#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <filesystem>

namespace vantrel::testing {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Direction = sim::TranscriptEntry::Kind;

const QString kCaption = "VANTREL Stored Parameters         " + QString(kWebAddress);
const QString kReadingCaption = "Reading Settings from VANTREL Controller...";
constexpr auto kWait = 20s;

const sim::Parameters kBoardValues{7, 9, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', '~'}};

// A control's place in the window, in twips.
struct Place {
    int left, top, width, height;

    QRect pixels() const { return {twips(left), twips(top), twips(width), twips(height)}; }
    QPoint centre() const { return pixels().center(); }
    // Scroll bars: inside the arrow at either end.
    QPoint leftArrow() const { return {pixels().left() + 5, pixels().center().y()}; }
    QPoint rightArrow() const { return {pixels().right() - 5, pixels().center().y()}; }
    // In the track just before the right arrow.
    QPoint rightTrack() const { return {pixels().right() - 20, pixels().center().y()}; }
};

// Frames' places added to their controls'.
constexpr Place kHScroll1{3480 + 120, 120 + 240, 2655, 255};
constexpr Place kHScroll2{3480 + 120, 840 + 240, 2655, 255};
constexpr Place kHScroll3{3480 + 120, 1560 + 240, 2655, 255};
constexpr Place kCdel{3480 + 120, 2280 + 360, 2655, 255};
constexpr Place kProgramSettings{3480, 3240, 3375, 375};
constexpr Place kRestoreSettings{120, 3720, 3255, 375};

Bytes operator+(Bytes bytes, const Bytes &more)
{
    bytes.insert(bytes.end(), more.begin(), more.end());
    return bytes;
}

Bytes parameterBytes(const sim::Parameters &parameters)
{
    return Bytes{parameters.deviceNumber, parameters.characterDelay} +
           Bytes(parameters.keyCodes.begin(), parameters.keyCodes.end());
}

// The board's whole answer to a read: 254, the parameters, its last byte 85.
Bytes readReply(const sim::Parameters &parameters)
{
    return Bytes{254} + parameterBytes(parameters) + Bytes{85};
}

class VantrelConfigProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(kScreenshots);
        ASSERT_TRUE(directory.isValid());
    }

    std::string transcriptPath() const { return directory.filePath("transcript").toStdString(); }

    // Starts the board on port 1 with `arguments`, keeping a transcript.
    SimProcess &startBoard(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.end(), {"--transcript", transcriptPath()});
        board.emplace(serialDeviceFor(1), arguments);
        return *board;
    }

    Bytes line(Direction direction) const { return sim::bytesOf(sim::readTranscript(transcriptPath()), direction); }

    // Waits until the board has sent `count` bytes in all.
    bool boardSent(std::size_t count) const
    {
        for (auto waited = 0ms; waited < kWait; waited += 20ms) {
            if (line(Direction::Tx).size() >= count)
                return true;
            QThread::msleep(20);
        }
        return false;
    }

    // Waits for the start-up to end: the caption comes back.
    WindowId startedWindow()
    {
        const auto window = desktop.findWindow(kCaption, kWait);
        if (!window)
            throw std::runtime_error("the start-up never ended");
        return *window;
    }

    WindowId startProgram()
    {
        program.emplace(desktop, VANTREL_CONFIG_PROGRAM);
        return startedWindow();
    }

    // Once the window has painted: more than one colour in it.
    void screenshot(WindowId window, const char *name)
    {
        const auto painted = [&] {
            const QImage picture = desktop.grab(window);
            for (int y = 0; y < picture.height(); ++y) {
                for (int x = 0; x < picture.width(); ++x) {
                    if (picture.pixel(x, y) != picture.pixel(0, 0))
                        return true;
                }
            }
            return false;
        };
        for (auto waited = 0ms; waited < kWait && !painted(); waited += 20ms)
            QThread::msleep(20);
        EXPECT_TRUE(desktop.screenshot(window, QString("%1/%2.png").arg(kScreenshots.c_str(), name)));
    }

    const std::string kScreenshots = VANTREL_SCREENSHOT_DIR;
    QTemporaryDir directory;
    VirtualDesktop desktop;
    std::optional<SimProcess> board;
    std::optional<ProgramRun> program;
};

TEST_F(VantrelConfigProgram, StartUpRepeatsTheLinkTestUntilAnsweredThenReadsTheBoard)
{
    startBoard({"--parameters", sim::formatParameters(kBoardValues), "--answer-from-link-test", "2"});
    program.emplace(desktop, VANTREL_CONFIG_PROGRAM);
    const auto reading = desktop.findWindow(kReadingCaption, kWait);
    ASSERT_TRUE(reading);
    screenshot(*reading, "config-reading");

    const WindowId window = startedWindow();
    EXPECT_EQ(line(Direction::Rx), (Bytes{254, 0, 0, 254, 0, 0, 254, 0, 3}));
    EXPECT_EQ(line(Direction::Tx), Bytes{85} + readReply(kBoardValues));
    screenshot(window, "config");
}

TEST_F(VantrelConfigProgram, KeysAndNumbersMovedWithTheBarsAreProgrammedIntoTheBoard)
{
    startBoard({});
    const WindowId window = startProgram();
    const std::size_t startUpBytes = line(Direction::Rx).size();

    desktop.click(window, kHScroll2.rightArrow());   // key 0: the value bar's 32, one up
    desktop.click(window, kHScroll1.rightArrow());   // select key 1, "2"
    desktop.click(window, kHScroll2.rightTrack());   // one up from its code
    desktop.click(window, kHScroll3.rightArrow());
    desktop.click(window, kHScroll3.rightArrow());
    desktop.click(window, kCdel.leftArrow());
    desktop.click(window, kProgramSettings.centre());

    sim::Parameters expected = sim::kFactoryParameters;
    expected.keyCodes[0] = 33;
    expected.keyCodes[1] = '2' + 1;
    expected.deviceNumber += 2;
    expected.characterDelay -= 1;
    EXPECT_EQ(board->nextParameters(kWait), expected);
    const Bytes sent = line(Direction::Rx);
    EXPECT_EQ(Bytes(sent.begin() + startUpBytes, sent.end()), (Bytes{254, 0, 2} + parameterBytes(expected)));
    screenshot(window, "config-programmed");
}

TEST_F(VantrelConfigProgram, RestorePutsBackTheDefaultsAndReadsThemBack)
{
    startBoard({"--parameters", sim::formatParameters(kBoardValues)});
    const WindowId window = startProgram();
    const std::size_t startUpSent = line(Direction::Tx).size();
    const std::size_t startUpReceived = line(Direction::Rx).size();

    desktop.click(window, kRestoreSettings.centre());
    EXPECT_EQ(board->nextParameters(kWait), sim::kFactoryParameters);
    ASSERT_TRUE(boardSent(startUpSent + 1 + 21));

    const Bytes received = line(Direction::Rx);
    const Bytes sent = line(Direction::Tx);
    EXPECT_EQ(Bytes(received.begin() + startUpReceived, received.end()), (Bytes{254, 0, 1, 254, 0, 3}));
    EXPECT_EQ(Bytes(sent.begin() + startUpSent, sent.end()), Bytes{85} + readReply(sim::kFactoryParameters));
    EXPECT_TRUE(desktop.findWindow(kCaption, kWait));
}

TEST_F(VantrelConfigProgram, ClosingDuringTheEndlessLinkTestEndsTheProgram)
{
    startBoard({"--silent"});
    program.emplace(desktop, VANTREL_CONFIG_PROGRAM);
    const auto window = desktop.findWindow(kReadingCaption, kWait);
    ASSERT_TRUE(window);
    // Until a second link test has gone out, unanswered.
    for (auto waited = 0ms; waited < kWait && line(Direction::Rx).size() < 6; waited += 20ms)
        QThread::msleep(20);

    desktop.closeWindow(*window);
    ASSERT_TRUE(program->waitForExit(kWait));
    EXPECT_EQ(program->exitStatus(), 0);

    // Nothing but whole link tests.
    const Bytes received = line(Direction::Rx);
    ASSERT_GE(received.size(), 6u);
    ASSERT_EQ(received.size() % 3, 0u);
    for (std::size_t at = 0; at < received.size(); at += 3)
        EXPECT_EQ(Bytes(received.begin() + at, received.begin() + at + 3), (Bytes{254, 0, 0})) << at;
}

TEST_F(VantrelConfigProgram, MissingPortIsReportedAndEndsTheProgramWithAFailure)
{
    const std::string device = serialDeviceFor(1);
    std::filesystem::remove(device);
    program.emplace(desktop, VANTREL_CONFIG_PROGRAM);
    const auto message = desktop.findWindow("VANTREL_Config_COM1", kWait);
    ASSERT_TRUE(message);
    screenshot(*message, "config-missing-port");

    desktop.pressKey(*message, "Return");
    ASSERT_TRUE(program->waitForExit(kWait));
    EXPECT_EQ(program->exitStatus(), 1);
    EXPECT_TRUE(program->standardError().contains(
        QString::fromStdString("Serial port 1 (" + device + "): No such file or directory.")))
        << program->standardError().toStdString();
}

} // namespace
} // namespace vantrel::testing
