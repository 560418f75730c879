// VANTREL_Config_COM1 in a real window on a private X server, against the
// simulated controller on port 1, driven with the pointer.
#include "end_to_end.h"
#include "line_settings.h"

#include <gtest/gtest.h>

namespace vantrel::test_support {
namespace {

using namespace config_window;

// These values have to differ from kControllerDefaults: the restore test starts the board with
// them and expects the defaults back, which would prove nothing if the two were equal.
const StoredParameters kBoardValues{7, 9, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', '~'}};

class VantrelConfigProgram : public EndToEnd {
protected:
    // Waits until the board has sent `count` bytes in all.
    bool boardSent(std::size_t count) const
    {
        // Tx holds what the board has sent since it started, so `count` must include the
        // start-up's bytes, not just those of the step under test.
        return eventually([&] { return line(Direction::Tx).size() >= count; });
    }

    // Waits for the start-up to end: the caption comes back.
    WindowId startedWindow()
    {
        const auto window = desktop.findWindow(kCaption, kPatience);
        // A throw, as GoogleTest's ASSERT macros return without a value and so can't be used in a
        // function that returns one.
        if (!window)
            throw std::runtime_error("the start-up never ended");
        return *window;
    }

    // Returns only once the reading caption has gone; a test that needs to see that caption starts
    // the program itself.
    WindowId startProgram()
    {
        program.emplace(desktop, VANTREL_CONFIG_PROGRAM);
        return startedWindow();
    }
};

TEST_F(VantrelConfigProgram, StartUpRepeatsTheLinkTestUntilAnsweredThenReadsTheBoard)
{
    // With 2 the board leaves the first link test unanswered and answers the second, so the
    // start-up has to repeat it.
    startBoard({"--parameters", sim::formatParameters(kBoardValues), "--answer-from-link-test", "2"});
    program.emplace(desktop, VANTREL_CONFIG_PROGRAM);
    const auto reading = desktop.findWindow(kReadingCaption, kPatience);
    ASSERT_TRUE(reading);
    screenshot(*reading, "config-reading");

    const WindowId window = startedWindow();
    // The read is made twice: only two that agree are taken.
    EXPECT_EQ(line(Direction::Rx), (Bytes{254, 0, 0, 254, 0, 0, 254, 0, 3, 254, 0, 3}));
    // A single 85 for two link tests, as the first got no answer; then one 21-byte reply for each
    // read, 43 bytes in all.
    EXPECT_EQ(line(Direction::Tx), Bytes{85} + readReply(kBoardValues) + readReply(kBoardValues));
    screenshot(window, "config");
}

struct PortCase {
    int port;
    const char *program;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in PortCase's namespace;
// without it a failure would print the struct's raw bytes.
void PrintTo(const PortCase &port, std::ostream *out)
{
    *out << "COM" << port.port;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the fixture's own.
class VantrelConfigPort : public VantrelConfigProgram, public ::testing::WithParamInterface<PortCase> {};

TEST_P(VantrelConfigPort, OpensItsOwnPortWithTheLineSettingsAndReadsTheBoard)
{
    startBoard({"--parameters", sim::formatParameters(kBoardValues)}, GetParam().port);
    program.emplace(desktop, GetParam().program);
    startedWindow();
    // This board answers the first link test, so 254, 0, 0 comes once here.
    EXPECT_EQ(line(Direction::Rx), (Bytes{254, 0, 0, 254, 0, 3, 254, 0, 3}));
    EXPECT_EQ(line(Direction::Tx), Bytes{85} + readReply(kBoardValues) + readReply(kBoardValues));
    // The whole list is compared, so a second report fails the test as surely as a wrong one.
    EXPECT_EQ(board->lineSettingsReports(), std::vector<std::string>{sim::kLineSettingsRight});
}

INSTANTIATE_TEST_SUITE_P(EveryPort, VantrelConfigPort,
                         ::testing::Values(PortCase{1, VANTREL_CONFIG_PROGRAM}, PortCase{2, VANTREL_CONFIG_COM2_PROGRAM},
                                           PortCase{3, VANTREL_CONFIG_COM3_PROGRAM},
                                           PortCase{4, VANTREL_CONFIG_COM4_PROGRAM}),
                         [](const auto &info) { return "COM" + std::to_string(info.param.port); });

TEST_F(VantrelConfigProgram, KeysAndNumbersMovedWithTheBarsAreProgrammedIntoTheBoard)
{
    startBoard({});
    const WindowId window = startProgram();
    const std::size_t startUpBytes = line(Direction::Rx).size();

    desktop.click(window, rightArrow(control("HScroll2")));             // key 0: the value bar's 32, one up
    // From here HScroll2 edits key 1, so key 0 has to be changed before this click.
    desktop.click(window, rightArrow(control("HScroll1")));             // select key 1, "2"
    desktop.click(window, trackBeforeRightArrow(control("HScroll2"))); // one up from its code
    desktop.click(window, rightArrow(control("HScroll3")));
    desktop.click(window, rightArrow(control("HScroll3")));
    desktop.click(window, leftArrow(control("CDEL")));
    desktop.click(window, control("ProgramSettings").center());

    // The board was given no parameters, so it starts from the defaults and only the clicked
    // fields differ. Key 0 is still expected at 33, though key 1 was selected after it was
    // changed.
    StoredParameters expected = kControllerDefaults;
    expected.keyCode[0] = 33;
    expected.keyCode[1] = '2' + 1;
    expected.deviceNumber += 2;
    expected.characterDelay -= 1;
    EXPECT_EQ(board->nextParameters(kPatience), expected);
    // The programming, then the reads that check it.
    const Bytes programming = Bytes{254, 0, 2} + parameterBytes(expected) + Bytes{254, 0, 3, 254, 0, 3};
    // The check's reads arrive after the parameters do. Waiting for them keeps the slice below
    // from being cut short or starting past the end.
    ASSERT_TRUE(eventually([&] { return line(Direction::Rx).size() >= startUpBytes + programming.size(); }));
    const Bytes sent = line(Direction::Rx);
    EXPECT_EQ(Bytes(sent.begin() + startUpBytes, sent.end()), programming);
    // Where the technician looks, for a moment: it went well.
    ASSERT_TRUE(desktop.findWindow(kProgrammedCaption, kPatience));
    screenshot(window, "config-programmed");
    ASSERT_TRUE(desktop.findWindow(kCaption, kPatience));
}

TEST_F(VantrelConfigProgram, RestorePutsBackTheDefaultsAndReadsThemBack)
{
    startBoard({"--parameters", sim::formatParameters(kBoardValues)});
    const WindowId window = startProgram();
    const std::size_t startUpSent = line(Direction::Tx).size();
    const std::size_t startUpReceived = line(Direction::Rx).size();

    desktop.click(window, control("RestoreSettings").center());
    EXPECT_EQ(board->nextParameters(kPatience), kControllerDefaults);
    // The restore's answer, 85, and two 21-byte replies: 43 bytes more than the start-up's. Once
    // these are out, the commands that asked for them are in Rx too.
    ASSERT_TRUE(boardSent(startUpSent + 1 + 2 * 21));

    const Bytes received = line(Direction::Rx);
    const Bytes sent = line(Direction::Tx);
    EXPECT_EQ(Bytes(received.begin() + startUpReceived, received.end()), (Bytes{254, 0, 1, 254, 0, 3, 254, 0, 3}));
    EXPECT_EQ(Bytes(sent.begin() + startUpSent, sent.end()),
              Bytes{85} + readReply(kControllerDefaults) + readReply(kControllerDefaults));
    EXPECT_TRUE(desktop.findWindow(kCaption, kPatience));
}

TEST_F(VantrelConfigProgram, ClosingDuringTheEndlessLinkTestEndsTheProgram)
{
    // A silent board keeps the start-up from ending, so startedWindow() would throw here; the
    // window is found by its reading caption instead.
    startBoard({"--silent"});
    program.emplace(desktop, VANTREL_CONFIG_PROGRAM);
    const auto window = desktop.findWindow(kReadingCaption, kPatience);
    ASSERT_TRUE(window);
    // Until a second link test has gone out, unanswered.
    eventually([&] { return line(Direction::Rx).size() >= 6; });

    desktop.closeWindow(*window);
    ASSERT_TRUE(program->waitForExit(kPatience));
    EXPECT_EQ(program->exitStatus(), 0) << program->standardError().toStdString();

    // Nothing but whole link tests.
    const Bytes received = line(Direction::Rx);
    ASSERT_GE(received.size(), 6u);
    // Must hold before the loop, which takes three bytes at a time: with 7 bytes, the step at 6
    // would read past the end.
    ASSERT_EQ(received.size() % 3, 0u);
    for (std::size_t at = 0; at < received.size(); at += 3)
        EXPECT_EQ(Bytes(received.begin() + at, received.begin() + at + 3), (Bytes{254, 0, 0})) << at;
}

} // namespace
} // namespace vantrel::test_support
