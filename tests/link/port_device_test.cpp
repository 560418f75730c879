/*
 * Checks the way from a port number to a device name, and from a failed open to the advice the
 * user reads. Most tests walk a table of cases through one function and compare exact text, or a
 * fragment where the rest depends on the machine. The tests that touch the environment variable or
 * a lock file set that state afresh for each case, so no case relies on the one before it.
 */
#include "port_device.h"
#include "port_report.h"
#include "qt_serial_link.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/wait.h>
#include <unistd.h>

namespace vantrel {
namespace {

// {N} becomes the port number and {N-1} one less, so port 2 turns "/dev/port{N}-{N-1}" into
// "/dev/port2-1". A pattern without a placeholder names the same device whatever the port, and an
// unclosed "{N" comes through unchanged: reporting it is left to patternFault.
TEST(SerialDeviceFor, ReplacesBothPlaceholders)
{
    struct Case {
        std::string_view pattern;
        int port;
        std::string device;
    } cases[] = {
        {"/dev/ttyS{N-1}", 1, "/dev/ttyS0"},
        {"/dev/ttyUSB{N-1}", 4, "/dev/ttyUSB3"},
        {"COM{N}", 2, "COM2"},
        {"/tmp/ports/COM{N}", 3, "/tmp/ports/COM3"},
        {"/dev/port{N}-{N-1}", 2, "/dev/port2-1"},
        {"/dev/ttyACM0", 3, "/dev/ttyACM0"},
        {"{N", 1, "{N"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(serialDeviceFor(c.port, c.pattern), c.device) << c.pattern;
}

// An empty result means the pattern is usable; otherwise the text quotes the offending part.
// "/dev/ttyUSB{N}{" shows that the check goes on after a good placeholder, since the fault is in
// the second brace.
TEST(PatternFault, AcceptsBothPlaceholdersAndPlainPathsOnly)
{
    struct Case {
        std::string_view pattern;
        std::string fault;  // empty: a pattern
    } cases[] = {
        {"/dev/ttyS{N-1}", ""},
        {"COM{N}", ""},
        {"/dev/port{N}-{N-1}", ""},
        {"/dev/ttyUSB0", ""},
        {"/dev/ttyUSB{M}", "\"{M}\" is no placeholder"},
        {"/dev/ttyUSB{N+1}", "\"{N+1}\" is no placeholder"},
        {"/dev/ttyUSB{}", "\"{}\" is no placeholder"},
        {"/dev/ttyUSB{N", "its brace \"{\" is not closed"},
        {"/dev/ttyUSB{N-1", "its brace \"{\" is not closed"},
        {"/dev/ttyUSB{N}{", "its brace \"{\" is not closed"},
        {"/dev/ttyUSB0}", "its brace \"}\" closes nothing"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(patternFault(c.pattern), c.fault) << c.pattern;
}

// Sets the variable for one test and puts back what it was.
class WithDeviceVariable : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The value is copied into a string because the pointer from getenv may not outlive the
        // setenv and unsetenv calls of the test.
        if (const char *value = std::getenv(kDeviceVariable))
            m_kept = value;
    }
    void TearDown() override
    {
        // An empty m_kept means the variable was unset, which differs from set but empty; each is
        // put back as it was.
        if (m_kept)
            ::setenv(kDeviceVariable, m_kept->c_str(), 1);
        else
            ::unsetenv(kDeviceVariable);
    }

private:
    std::optional<std::string> m_kept;
};

TEST_F(WithDeviceVariable, BlanksAroundItAreDroppedAndOnlyBlanksCountAsUnset)
{
    struct Case {
        const char *value;  // nullptr: unset
        std::optional<std::string> read;
    } cases[] = {
        {nullptr, std::nullopt},
        {"", std::nullopt},
        {"  \t", std::nullopt},
        {"/dev/ttyUSB{N-1}", "/dev/ttyUSB{N-1}"},
        {" /dev/ttyUSB0\t ", "/dev/ttyUSB0"},
    };
    for (const Case &c : cases) {
        if (c.value)
            ::setenv(kDeviceVariable, c.value, 1);
        else
            ::unsetenv(kDeviceVariable);
        EXPECT_EQ(deviceVariable(), c.read) << (c.value ? c.value : "unset");
    }
}

TEST(OpenFailure, NamesWhatChoseTheDeviceUnlessTheBuiltInPatternDid)
{
    const SerialLinkError chosen = openFailure(1, "/dev/ttyUSB0", "VANTREL_SERIAL_DEVICE=/dev/ttyUSB{N-1}",
                                               QSerialPort::DeviceNotFoundError, "No such file or directory");
    EXPECT_EQ(chosen.device(), "/dev/ttyUSB0");
    // rfind with position 0 matches only at the start, so this is a prefix test; what follows the
    // prefix is left open.
    EXPECT_EQ(chosen.remedy().rfind("VANTREL_SERIAL_DEVICE=/dev/ttyUSB{N-1} chose this device. "
                                    "Check that the serial adapter is plugged in.",
                                    0),
              0u)
        << chosen.remedy();
    const SerialLinkError builtIn =
        openFailure(1, "/dev/ttyS0", "", QSerialPort::DeviceNotFoundError, "No such file or directory");
    EXPECT_EQ(builtIn.remedy().find("chose this device"), std::string::npos) << builtIn.remedy();
}

// The failed device decides whether there is a suggestion. /dev/ttyUSB1 is not in the list, so
// /dev/ttyUSB0 is suggested although /dev/ttyS0 comes first; with no USB device listed, the first
// entry, /dev/ttyS0, is taken. A device's description appears in parentheses only when it has one.
TEST(DevicesAdvice, ListsTheDevicesAndSuggestsAnAdapterInPlaceOfOneThatIsNotThere)
{
    const SerialDevice ttyS0{"/dev/ttyS0", ""};
    const SerialDevice ttyUSB0{"/dev/ttyUSB0", "FT232R USB UART"};
    const SerialDevice ttyS1{"/dev/ttyS1", ""};
    struct Case {
        std::vector<SerialDevice> devices;
        std::string failed;
        std::string advice;
    } cases[] = {
        {{}, "/dev/ttyS0", "The system shows no serial device: plug in the serial adapter."},
        {{ttyS0, ttyUSB0}, "/dev/ttyUSB1",
         "Serial devices on this PC: /dev/ttyS0, /dev/ttyUSB0 (FT232R USB UART). To use /dev/ttyUSB0, start the "
         "program as: VANTREL_SERIAL_DEVICE=/dev/ttyUSB0 KELMOR_Test"},
        {{ttyS0, ttyS1}, "/dev/ttyUSB0",
         "Serial devices on this PC: /dev/ttyS0, /dev/ttyS1. To use /dev/ttyS0, start the program as: "
         "VANTREL_SERIAL_DEVICE=/dev/ttyS0 KELMOR_Test"},
        // It is there: what stands in the way is not the choice of device.
        {{ttyS0, ttyUSB0}, "/dev/ttyUSB0", "Serial devices on this PC: /dev/ttyS0, /dev/ttyUSB0 (FT232R USB UART)."},
    };
    for (const Case &c : cases)
        EXPECT_EQ(devicesAdvice(c.devices, c.failed, "KELMOR_Test"), c.advice) << c.failed;
}

TEST(LockFileOf, IsNamedAsQtSerialPortNamesIt)
{
    const std::optional<std::string> lock = lockFileOf("/dev/ttyUSB0");
    ASSERT_TRUE(lock) << "no lock folder is usable here";
    // Which lock folder is used depends on the machine, so it is taken from the first answer and
    // the later names are checked against it.
    const std::string folder = lock->substr(0, lock->rfind('/') + 1);
    EXPECT_EQ(*lock, folder + "LCK..ttyUSB0");
    EXPECT_EQ(lockFileOf("ttyS1"), folder + "LCK..ttyS1");
    // Only a leading /dev/ is dropped; in other paths each slash becomes an underscore, the first
    // one included.
    EXPECT_EQ(lockFileOf("/work/build/ports/COM1"), folder + "LCK.._work_build_ports_COM1");
}

// A process id that no process has now: a child's, once it has been collected.
long endedProcess()
{
    const pid_t child = ::fork();
    // _exit ends the child without running exit handlers or flushing output buffers copied from
    // the test program, which could otherwise print the same output twice.
    if (child == 0)
        _exit(0);
    ::waitpid(child, nullptr, 0);
    // Until waitpid has collected it, an ended child still occupies its process id and would look
    // alive to a check by number.
    return child;
}

// A lock file holds the process id, the program's name and the host, one per line. A running
// process with that id is not enough to count as the holder: process 1 exists, but not as
// KELMOR_Test, so that lock is treated as left behind.
TEST(LockRemedy, TellsALiveHolderFromALockLeftBehind)
{
    QTemporaryDir folder;
    const std::string path = folder.filePath("LCK..ttyUSB0").toStdString();
    const std::string ownName = QCoreApplication::applicationName().toStdString();
    struct Case {
        const char *name;
        std::string content;  // none: no lock file
        std::string remedy;   // found in the remedy; none: no remedy
        bool removeIt;        // the remedy says how to remove it
    } cases[] = {
        {"held by this very process", std::to_string(::getpid()) + "\n" + ownName + "\nhost\n",
         "Another program holds the port: close it, then start this program again. It is " + ownName + " (process " +
             std::to_string(::getpid()),
         false},
        {"left by a process that has ended", std::to_string(endedProcess()) + "\nKELMOR_Test\nhost\n",
         "was left by KELMOR_Test (process ", true},
        {"its number taken by another program", "1\nKELMOR_Test\nhost\n", "which has ended; only ", true},
        {"unreadable", "garbage\n", "stands in the way", true},
        {"gone", "", "", false},
    };
    for (const Case &c : cases) {
        // Clears the previous case's file; the "gone" case writes none and needs the path to be
        // empty.
        std::filesystem::remove(path);
        if (!c.content.empty())
            std::ofstream(path) << c.content;
        const std::string remedy = lockRemedy(path);
        // This line carries the "gone" case, because searching for an empty string, as the next
        // check then does, succeeds in any text.
        EXPECT_EQ(remedy.empty(), c.remedy.empty()) << c.name << ": " << remedy;
        EXPECT_NE(remedy.find(c.remedy), std::string::npos) << c.name << ": " << remedy;
        EXPECT_EQ(remedy.find("sudo rm " + path) != std::string::npos, c.removeIt) << c.name << ": " << remedy;
    }
}

// A PermissionError alone does not settle the remedy; the error text does. "Permission denied"
// leads to the dialout group, while a busy device or a failed lock points to another program. An
// error with no known remedy gives an empty string.
TEST(RemedyFor, NamesWhatTheUserCanDo)
{
    EXPECT_NE(remedyFor(QSerialPort::PermissionError, "Permission denied").find("dialout"), std::string::npos);
    EXPECT_NE(remedyFor(QSerialPort::PermissionError, "Device or resource busy").find("Another program"),
              std::string::npos);
    EXPECT_NE(remedyFor(QSerialPort::PermissionError, "Permission error while locking the device")
                  .find("Another program"),
              std::string::npos);
    EXPECT_NE(remedyFor(QSerialPort::DeviceNotFoundError, "No such file or directory").find("plugged"),
              std::string::npos);
    EXPECT_EQ(remedyFor(QSerialPort::UnknownError, "Unknown error"), "");
}

TEST(SerialLinkError, MessageNamesPortDeviceReasonAndRemedy)
{
    SerialLinkError error(2, "/dev/ttyS1", "Permission denied", "Join the dialout group.");
    // The reason is passed without its full stop, which the message adds before the remedy.
    EXPECT_STREQ(error.what(), "Serial port 2 (/dev/ttyS1): Permission denied. Join the dialout group.");
}

} // namespace
} // namespace vantrel
