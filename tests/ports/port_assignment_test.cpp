#include "port_assignment.h"
#include "port_report.h"
#include "file_contents.h"
#include "port_device.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace vantrel {
namespace {

using test_support::contentsOf;

class AssignmentFiles : public ::testing::Test {
protected:
    std::string path(const char *name) const { return m_folder.filePath(name).toStdString(); }

    std::string write(const char *name, const std::string &text) const
    {
        std::ofstream(path(name)) << text;
        return path(name);
    }

private:
    QTemporaryDir m_folder;
};

TEST_F(AssignmentFiles, ALineIsAPortAndADeviceAndCommentsAndBlankLinesAreForPeople)
{
    const AssignmentFile file = AssignmentFile::read(
        write("ports", "# the bench by the window\n\n1 /dev/serial/by-id/usb-FTDI_FT232R-if00-port0\n"
                       "  2\t/dev/ttyUSB1  \n   # port 3 is not wired\n"));
    EXPECT_EQ(file.assignments(), (std::map<int, std::string>{{1, "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"},
                                                              {2, "/dev/ttyUSB1"}}));
    EXPECT_EQ(file.lineOf(2), 4);
    EXPECT_EQ(file.deviceOf(3), std::nullopt);
}

// A line that cannot be understood stops the programs of its own port only,
// or of every port when its port cannot be told.
TEST_F(AssignmentFiles, ALineThatCannotBeUnderstoodIsNamedAndStopsOnlyItsPort)
{
    struct Case {
        const char *text;
        const char *why;  // empty: understood
        int stopped;      // a port whose device it keeps from being chosen; 0: every port
    } cases[] = {
        {"COM1 /dev/ttyUSB0", "line 2 of @: \"COM1\" is no port number from 1 to 99", 0},
        {"0 /dev/ttyUSB0", "line 2 of @: \"0\" is no port number from 1 to 99", 0},
        {"100 /dev/ttyUSB0", "line 2 of @: \"100\" is no port number from 1 to 99", 0},
        {"1", "line 2 of @: port 1 is given no device", 1},
        {"1 # the bench's", "line 2 of @: port 1 is given no device", 1},
        {"1 ttyUSB0", "line 2 of @: \"ttyUSB0\" is no device path (one begins with / and holds only printable text)", 1},
        {"1 /dev/ttyUSB0\x1b]2;x\x07", "line 2 of @: \"/dev/ttyUSB0\\e]2;x\\a\" is no device path", 1},
        {"1 /dev/ttyUSB1 /dev/ttyUSB2", "line 2 of @: \"/dev/ttyUSB2\" follows the device", 1},
        {"3 /dev/ttyUSB1", "line 2 of @: port 3 is assigned on line 1 already", 3},
        {"1 /dev/ttyUSB1  # the adapter on the left", "", 1},
        {"1 /dev/ttyUSB1\t#", "", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const std::string name = write("ports", std::string("3 /dev/ttyUSB0\n") + c.text + "\n5 /dev/ttyUSB5\n");
        std::string why = c.why;
        if (!why.empty())
            why.replace(why.find('@'), 1, name);
        const AssignmentFile file = AssignmentFile::read(name);
        ASSERT_EQ(file.faults().size(), why.empty() ? 0u : 1u);
        if (why.empty()) {
            EXPECT_EQ(file.deviceOf(1), "/dev/ttyUSB1");
            continue;
        }
        EXPECT_TRUE(std::string(file.faults()[0].what()).starts_with(why)) << file.faults()[0].what();
        EXPECT_EQ(file.faults()[0].line(), 2);
        for (int port : {1, 3, 5}) {
            SCOPED_TRACE(port);
            if (c.stopped == 0 || c.stopped == port)
                EXPECT_THROW(file.deviceOf(port), AssignmentFileError);
            else
                EXPECT_NO_THROW(file.deviceOf(port));
        }
    }
}

// Assigning or unassigning a port mends what stopped it: its own lines not
// understood go, and one whose port cannot be told stays as a comment.
TEST_F(AssignmentFiles, AssigningOrUnassigningAPortMendsTheLinesThatStoppedIt)
{
    const std::string text = "1 /dev/ttyUSB0\nCOM2 /dev/ttyUSB1\n2\n2 /dev/ttyUSB2\n4 /dev/ttyUSB4 junk\n";
    struct Case {
        const char *name;
        std::function<std::vector<MendedLine>(AssignmentFile &)> change;
        std::string written;
        std::vector<std::string> said;  // the ends of what each mended line says
    } cases[] = {
        {"assign 2", [](AssignmentFile &file) { return file.assign(2, "/dev/ttyACM0"); },
         "1 /dev/ttyUSB0\n# not understood: COM2 /dev/ttyUSB1\n2 /dev/ttyACM0\n4 /dev/ttyUSB4 junk\n",
         {"is no port number from 1 to 99 (a line is \"PORT DEVICE\", e.g. \"1 /dev/ttyUSB0\"): it is now a comment.",
          "port 2 is given no device: it is replaced."}},
        {"unassign 4", [](AssignmentFile &file) { return file.unassign(4).mended; },
         "1 /dev/ttyUSB0\n# not understood: COM2 /dev/ttyUSB1\n2\n2 /dev/ttyUSB2\n",
         {"it is now a comment.", "follows the device (a line holds a port and a device, then at most a comment from "
                                  "#): it is removed."}},
        {"assign 3", [](AssignmentFile &file) { return file.assign(3, "/dev/ttyACM3"); },
         "1 /dev/ttyUSB0\n# not understood: COM2 /dev/ttyUSB1\n2\n2 /dev/ttyUSB2\n4 /dev/ttyUSB4 junk\n3 /dev/ttyACM3\n",
         {"it is now a comment."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = write("ports", text);
        AssignmentFile file = AssignmentFile::read(name);
        const std::vector<MendedLine> mended = c.change(file);
        file.write();
        EXPECT_EQ(contentsOf(name), c.written);
        ASSERT_EQ(mended.size(), c.said.size());
        for (std::size_t i = 0; i < mended.size(); ++i)
            EXPECT_TRUE(mended[i].said().ends_with(c.said[i])) << mended[i].said();
        EXPECT_TRUE(mended.front().said().starts_with("line 2 of " + name + ": \"COM2\""));
    }
}

TEST_F(AssignmentFiles, AssigningReplacesThePortsLineAndKeepsEveryOtherOne)
{
    const std::string name = write("ports", "# bench 4\n1 /dev/ttyUSB0\n2 /dev/ttyUSB1\n");
    AssignmentFile file = AssignmentFile::read(name);
    file.assign(1, "/dev/serial/by-id/usb-x");
    file.assign(4, "/dev/ttyACM0");
    EXPECT_TRUE(file.unassign(2).removed);
    EXPECT_FALSE(file.unassign(3).removed);
    file.write();
    EXPECT_EQ(contentsOf(name), "# bench 4\n1 /dev/serial/by-id/usb-x\n4 /dev/ttyACM0\n");
    EXPECT_EQ(AssignmentFile::read(name).assignments(),
              (std::map<int, std::string>{{1, "/dev/serial/by-id/usb-x"}, {4, "/dev/ttyACM0"}}));
}

TEST_F(AssignmentFiles, AFileNotThereHoldsNoneAndIsMadeWithItsFolderWhenWritten)
{
    const std::string name = path("config/vantrel/ports");
    AssignmentFile file = AssignmentFile::read(name);
    EXPECT_TRUE(file.assignments().empty());
    file.assign(2, "/dev/ttyUSB0");
    file.write();
    EXPECT_EQ(contentsOf(name), "2 /dev/ttyUSB0\n");
}

// The variable, then the user's file, then the machine's, then the pattern.
TEST_F(AssignmentFiles, ThePortsDeviceComesFromTheFirstSourceThatAssignsIt)
{
    const std::string user = write("user", "1 /dev/ttyUSB0\n");
    const std::string machine = write("machine", "# the machine's\n1 /dev/ttyUSB9\n2 /dev/ttyACM0\n");
    struct Case {
        const char *name;
        DeviceSources sources;
        int port;
        ChosenDevice chosen;
    } cases[] = {
        {"the variable over both files", {"/dev/ttyUSB{N}", user, machine}, 1,
         {"/dev/ttyUSB1", "VANTREL_SERIAL_DEVICE=/dev/ttyUSB{N}"}},
        {"the user's file over the machine's", {std::nullopt, user, machine}, 1,
         {"/dev/ttyUSB0", "Line 1 of " + user}},
        {"the machine's where the user's is silent", {std::nullopt, user, machine}, 2,
         {"/dev/ttyACM0", "Line 3 of " + machine}},
        {"the pattern where neither assigns", {std::nullopt, user, machine}, 3, {serialDeviceFor(3), ""}},
        {"no file at all", {std::nullopt, path("none"), path("none either")}, 1, {serialDeviceFor(1), ""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ChosenDevice chosen = choosePortDevice(c.port, c.sources);
        EXPECT_EQ(chosen.device, c.chosen.device);
        EXPECT_EQ(chosen.chosenBy, c.chosen.chosenBy);
    }
}

TEST_F(AssignmentFiles, AVariableOrALineThatNamesNoDeviceIsReportedLikeAPortThatCannotBeOpened)
{
    const std::string badFile = write("bad", "1 /dev/ttyUSB0\nport 2 /dev/ttyUSB1\n");
    struct Case {
        const char *name;
        DeviceSources sources;
        std::string headline;  // its beginning
        std::string remedy;
    } cases[] = {
        {"the variable", {"/dev/ttyUSB{M}", badFile, ""},
         "Serial port 1 cannot be opened: VANTREL_SERIAL_DEVICE=/dev/ttyUSB{M} names no device: \"{M}\" is no "
         "placeholder.",
         "VANTREL_SERIAL_DEVICE=/dev/ttyUSB{N-1}"},
        // Even though the port's own line is fine: whose the bad line is cannot be told.
        {"a file's line", {std::nullopt, badFile, ""},
         "Serial port 1 cannot be opened: line 2 of " + badFile + ": \"port\" is no port number", "vantrel ports"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            portDevice(1, c.sources);
            ADD_FAILURE() << "chose a device";
        } catch (const SerialLinkError &error) {
            EXPECT_EQ(error.portNumber(), 1);
            EXPECT_TRUE(error.report().headline.starts_with(c.headline)) << error.report().headline;
            EXPECT_NE(error.report().remedy.find(c.remedy), std::string::npos) << error.report().remedy;
        }
    }
}

// A folder of stable names as the system keeps them: links to the devices.
TEST_F(AssignmentFiles, ADeviceIsAssignedByItsStableNameWhenItHasOne)
{
    const std::string adapter = write("ttyUSB0", "");
    const std::string other = write("ttyS0", "");
    const std::string byId = path("by-id");
    std::filesystem::create_directory(byId);
    std::filesystem::create_symlink(adapter, byId + "/usb-FTDI_FT232R_A10K3QJ5-if00-port0");
    std::filesystem::create_symlink(path("gone"), byId + "/usb-unplugged");
    std::filesystem::create_symlink(adapter, path("serial0"));

    EXPECT_EQ(stableNameOf(adapter, byId), byId + "/usb-FTDI_FT232R_A10K3QJ5-if00-port0");
    EXPECT_EQ(stableNameOf(path("serial0"), byId), byId + "/usb-FTDI_FT232R_A10K3QJ5-if00-port0");
    EXPECT_EQ(stableNameOf(other, byId), std::nullopt);
    EXPECT_EQ(stableNameOf(path("gone"), byId), std::nullopt);
    EXPECT_EQ(stableNameOf(adapter, path("no such folder")), std::nullopt);
}

TEST(UserAssignments, LiveInTheUsersConfigurationFolder)
{
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    const char *config = std::getenv("XDG_CONFIG_HOME");
    const std::string kept = config ? config : "";
    struct Case {
        const char *config;  // nullptr: unset
        std::string path;
    } cases[] = {
        {"/srv/bench/config", "/srv/bench/config/vantrel/ports"},
        {nullptr, home + "/.config/vantrel/ports"},
        {"relative/config", home + "/.config/vantrel/ports"},  // only an absolute one counts
    };
    for (const Case &c : cases) {
        if (c.config)
            ::setenv("XDG_CONFIG_HOME", c.config, 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        EXPECT_EQ(userAssignmentsPath(), c.path) << (c.config ? c.config : "unset");
    }
    if (config)
        ::setenv("XDG_CONFIG_HOME", kept.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

} // namespace
} // namespace vantrel
