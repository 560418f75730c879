/*
 * Runs the ports command in-process against a context built by the fixture: two pseudo-terminals
 * posing as serial devices, a user's and a machine's assignment file, and string streams for the
 * output. Each test prepares the files, calls run() with the arguments, then compares exit status,
 * output and what the files hold afterwards. Status 0 means done, 1 that the request or a file's
 * content stood in the way, and 2 that the command was used wrongly.
 */
#include "port_device.h"
#include "file_contents.h"
#include "ports_command.h"
#include "pseudo_terminal.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vantrel::cli {
namespace {

using test_support::contentsOf;

// `vantrel ports` over files and devices of a folder of its own: the devices
// are links to pseudo-terminals, serial ports as far as it can tell.
class VantrelPorts : public ::testing::Test {
protected:
    // The links come first, as a device must exist under its path before it can be assigned.
    // Neither assignment file nor its folder is made here, so a test starts with no assignments
    // and no environment variable.
    VantrelPorts()
    {
        m_adapter.linkAt(adapter);
        m_builtIn.linkAt(builtIn);
        context.sources = {std::nullopt, path("user/ports"), path("machine/ports")};
        // A fixed device list keeps the ports of the computer running the tests out of the
        // results. One device has every detail and the other none, so the listing has to show both
        // a value and a dash.
        context.devices = {{adapter, "FT232R USB UART", "FTDI", "A10K3QJ5", "/dev/serial/by-id/usb-FTDI_A10K3QJ5"},
                           {builtIn, "", "", "", std::nullopt}};
    }

    std::string path(const std::string &name) const { return m_folder.filePath(QString::fromStdString(name)).toStdString(); }

    // Both streams are emptied first, so that what a test finds in them comes from this call
    // alone. The result is the command's exit status.
    int run(std::vector<std::string> arguments)
    {
        out.str({});
        err.str({});
        return runPorts(arguments, context, out, err);
    }

    static void write(const std::string &file, const std::string &text)
    {
        // The assignment files lie in folders that do not exist yet, and an ofstream does not
        // create folders.
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        std::ofstream(file) << text;
    }

    // Declared before the members that depend on it: `adapter` and `builtIn` call path() while
    // they are initialised. Being destroyed last, the folder is also still there when the
    // pseudo-terminals remove their links.
    QTemporaryDir m_folder;
    sim::PseudoTerminal m_adapter;
    sim::PseudoTerminal m_builtIn;
    const std::string adapter = path("ttyUSB0");
    const std::string builtIn = path("ttyS0");
    PortsContext context;
    std::ostringstream out;
    std::ostringstream err;
};

TEST_F(VantrelPorts, ListsEachDeviceWithWhatIsKnownOfItAndEachPortWithWhatChoseItsDevice)
{
    write(context.sources.userFile, "# the bench\n1 " + adapter + "\n");
    write(context.sources.machineFile, "6 " + builtIn + "\n");
    ASSERT_EQ(run({}), 0) << err.str();
    const std::string listed = out.str();
    // Each expected piece is searched for on its own, since the listing also holds ports that are
    // not checked here. Port 2 is in neither file and so falls back to the built-in device.
    for (const std::string &expected :
         {"  " + adapter + "\n    stable name:   /dev/serial/by-id/usb-FTDI_A10K3QJ5\n    description:   FT232R USB "
          "UART\n    maker:         FTDI\n    serial number: A10K3QJ5\n    assigned to:   port 1\n",
          "  " + builtIn + "\n    stable name:   -\n    description:   -\n    maker:         -\n    serial number: -\n"
          "    assigned to:   port 6\n",
          "  1  " + adapter + "  (Line 2 of " + context.sources.userFile + ")\n",
          "  2  " + serialDeviceFor(2) + "  (built in)\n", "  6  " + builtIn + "  (Line 1 of " +
          context.sources.machineFile + ")\n"})
        EXPECT_NE(listed.find(expected), std::string::npos) << expected << "in\n" << listed;
}

TEST_F(VantrelPorts, AssignsAndUnassignsInTheUsersFileOrWithMachineInTheMachines)
{
    // The arguments of one call, its exact output, and what both files must hold after it.
    struct Step {
        std::vector<std::string> arguments;
        std::string said;
        std::string userFile;
        std::string machineFile;
    };
    const std::string &user = context.sources.userFile;
    const std::string &machine = context.sources.machineFile;
    // The steps build on each other. After the third, port 1 is assigned in both files; the fourth
    // removes the user's line, so the machine's assignment shows through and the output names the
    // device now in force. Unassigning a port that has no line changes nothing and still succeeds.
    const Step steps[] = {
        {{"assign", "1", adapter}, "Port 1 is " + adapter + ", in " + user + ".\n", "1 " + adapter + "\n", ""},
        {{"assign", "2", builtIn}, "Port 2 is " + builtIn + ", in " + user + ".\n",
         "1 " + adapter + "\n2 " + builtIn + "\n", ""},
        {{"assign", "1", builtIn, "--machine"}, "Port 1 is " + builtIn + ", in " + machine + ".\n",
         "1 " + adapter + "\n2 " + builtIn + "\n", "1 " + builtIn + "\n"},
        {{"unassign", "1"},
         "Port 1 is no longer assigned in " + user + ".\nIt is now " + builtIn + ".\n", "2 " + builtIn + "\n",
         "1 " + builtIn + "\n"},
        {{"unassign", "3"}, "Port 3 is not assigned in " + user + ".\n", "2 " + builtIn + "\n", "1 " + builtIn + "\n"},
    };
    // Both files are checked after every step, so a change written to the wrong one is caught at
    // once.
    for (const Step &step : steps) {
        SCOPED_TRACE(step.arguments[0] + " " + step.arguments[1]);
        EXPECT_EQ(run(step.arguments), 0) << err.str();
        EXPECT_EQ(out.str(), step.said);
        EXPECT_EQ(contentsOf(user), step.userFile);
        EXPECT_EQ(contentsOf(machine), step.machineFile);
    }
}

// A line names the device by its whole path, whatever folder the command ran in.
TEST_F(VantrelPorts, AssignsADeviceGivenFromTheCurrentFolderByItsWholePath)
{
    // The current folder belongs to the whole process, so it is put back before anything is
    // checked and later tests are not affected.
    const std::filesystem::path kept = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::path(adapter).parent_path());
    const int status = run({"assign", "1", "./ttyUSB0"});
    std::filesystem::current_path(kept);
    EXPECT_EQ(status, 0) << err.str();
    // The path of the link is kept, not that of the pseudo-terminal it leads to, so the assignment
    // outlives a change of what is behind the name.
    EXPECT_EQ(contentsOf(context.sources.userFile), "1 " + adapter + "\n");
}

// The line is gone even where the other file cannot be understood.
TEST_F(VantrelPorts, UnassigningIsDoneAndSaidSoWhateverTheOtherFileHolds)
{
    write(context.sources.userFile, "1 " + adapter + "\n");
    // COM2 is no port number, so this file cannot say which device port 1 falls back to.
    write(context.sources.machineFile, "COM2 /dev/ttyS1\n");
    EXPECT_EQ(run({"unassign", "1"}), 0) << err.str();
    // The whole output is compared: the sentence "It is now ..." must be absent, as the device
    // cannot be told.
    EXPECT_EQ(out.str(), "Port 1 is no longer assigned in " + context.sources.userFile + ".\n");
    EXPECT_EQ(contentsOf(context.sources.userFile), "");
}

// A line not understood stops only its port: the others are listed, and
// assigning or unassigning its port mends it, saying so.
TEST_F(VantrelPorts, ALineNotUnderstoodIsToldAndMendedByItsPortsAssignment)
{
    const std::string &machine = context.sources.machineFile;
    write(machine, "1 " + adapter + "\n2 /dev/ttyS1 /dev/ttyS2\n");
    // The listing is printed, yet the status is 1 and the reason also goes to the error stream, so
    // a script notices the bad line.
    EXPECT_EQ(run({}), 1);
    EXPECT_NE(out.str().find("  1  " + adapter + "  (Line 1 of " + machine + ")\n"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("  2  none: line 2 of " + machine + ": \"/dev/ttyS2\" follows the device"),
              std::string::npos)
        << out.str();
    EXPECT_NE(err.str().find("line 2 of " + machine), std::string::npos) << err.str();

    EXPECT_EQ(run({"assign", "2", builtIn, "--machine"}), 0) << err.str();
    EXPECT_EQ(out.str(), "Port 2 is " + builtIn + ", in " + machine + ".\nLine 2 of " + machine +
                             ": \"/dev/ttyS2\" follows the device (a line holds a port and a device, then at most a "
                             "comment from #): it is replaced.\n");
    // The new line stands in place of the bad one and the good line is kept, so the next listing
    // succeeds.
    EXPECT_EQ(contentsOf(machine), "1 " + adapter + "\n2 " + builtIn + "\n");
    EXPECT_EQ(run({}), 0) << err.str();
}

TEST_F(VantrelPorts, SaysWhenTheVariableGoesOverTheAssignment)
{
    context.sources.variable = "/dev/ttyUSB{N-1}";
    // The assignment is still written and the status is 0; the output adds that the variable is
    // set, since otherwise the new line would seem to have no effect.
    EXPECT_EQ(run({"assign", "1", adapter}), 0);
    EXPECT_NE(out.str().find("VANTREL_SERIAL_DEVICE is set in this shell"), std::string::npos) << out.str();
}

TEST_F(VantrelPorts, RefusesWhatItCannotDoWithAReasonAndWritesNothing)
{
    // The bad second line makes the plain listing at the end of the cases fail, while wrong usage
    // has to be reported as such whatever this file holds.
    write(context.sources.machineFile, "1 /dev/ttyS0\nCOM2 /dev/ttyS1\n");
    // An ordinary file, to be refused as a device. The folder "machine" and /dev/null serve the
    // same end: existing is not enough, nor is being a character device.
    write(path("plain"), "");
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string said;
    } cases[] = {
        {{"assign", "1", path("ttyUSB7")}, 1, path("ttyUSB7") + " is not there"},
        {{"assign", "1", path("plain")}, 1, path("plain") + " is not a serial port"},
        {{"assign", "1", path("machine")}, 1, path("machine") + " is not a serial port"},
        {{"assign", "1", "/dev/null"}, 1, "/dev/null is not a serial port"},
        {{"assign", "0", adapter}, 2, "\"0\" is no port number from 1 to 99"},
        {{"assign", "COM1", adapter}, 2, "\"COM1\" is no port number from 1 to 99"},
        {{"assign", "1"}, 2, "assign takes a port number and a device"},
        {{"unassign"}, 2, "unassign takes a port number"},
        {{"frobnicate"}, 2, "\"frobnicate\" is not understood"},
        {{"frobnicate", "/dev/ttyUSB0"}, 2, "\"frobnicate\" is not understood"},
        {{"--machine"}, 2, "--machine goes with assign or unassign"},
        {{}, 1, "line 2 of " + context.sources.machineFile + ": \"COM2\" is no port number"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? "list" : c.arguments[0]);
        EXPECT_EQ(run(c.arguments), c.status);
        EXPECT_NE(err.str().find(c.said), std::string::npos) << err.str();
        // Checked after each case, so a refusal that still created the user's file is tied to the
        // arguments that did it.
        EXPECT_FALSE(std::filesystem::exists(context.sources.userFile));
    }
    EXPECT_EQ(contentsOf(context.sources.machineFile), "1 /dev/ttyS0\nCOM2 /dev/ttyS1\n");
}

// What a file or an argument holds goes to the terminal only escaped: ESC ] 2
// sets its title, CR writes over the line.
TEST_F(VantrelPorts, ShowsTheControlCharactersOfAFileOrAnArgumentEscaped)
{
    const std::string &machine = context.sources.machineFile;
    // Control characters come in through the file in the first three cases and through the
    // arguments in the rest. In the third, the CR only parts two words, so the message quotes just
    // the \e[2K after it.
    struct Case {
        std::string machineFile;
        std::vector<std::string> arguments;
        std::string said;
    } cases[] = {
        {"1\x1b]2;owned\x07 /dev/ttyS0\n", {}, "line 1 of " + machine + ": \"1\\e]2;owned\\a\" is no port number"},
        {"1 /dev/ttyS0\x1b[2K\n", {}, "line 1 of " + machine + ": \"/dev/ttyS0\\e[2K\" is no device path"},
        {"1 /dev/ttyS0\r\x1b[2K\n", {}, "line 1 of " + machine + ": \"\\e[2K\" follows the device"},
        {"", {"assign", "1\x1b]2;owned\x07", adapter}, "\"1\\e]2;owned\\a\" is no port number"},
        {"", {"assign", "1", adapter + "\x1b]2;owned\x07"}, adapter + "\\e]2;owned\\a is not there"},
        {"", {"frob\r\x1b[2K"}, "\"frob\\r\\e[2K\" is not understood"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.said);
        // Written for every case, so that the empty text clears the bad line left by the case
        // before.
        write(machine, c.machineFile);
        // Bad usage and a bad file have different statuses, so the check is just that the command
        // did not succeed.
        EXPECT_NE(run(c.arguments), 0);
        EXPECT_NE(err.str().find(c.said), std::string::npos) << err.str();
        // Finding the escaped form is not enough: no raw ESC, BEL or CR may stand anywhere else in
        // the error output.
        EXPECT_EQ(err.str().find_first_of("\x1b\x07\r"), std::string::npos) << err.str();
    }
}

} // namespace
} // namespace vantrel::cli
