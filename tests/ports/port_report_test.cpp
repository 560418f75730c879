#include "port_assignment.h"
#include "port_device.h"
#include "port_report.h"
#include "qt_serial_quirks.h"
#include "pseudo_terminal.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/wait.h>
#include <unistd.h>

namespace vantrel {
namespace {

// Where this Qt keeps its lock files.
const QStringList kLockFolders = qt_quirks::lockFolders();

bool contains(const std::vector<std::string> &lines, const std::string &line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The user's configuration folder a folder of the test's own, whose file
// assigns port 2 the device `adapter`: a pseudo-terminal, which the system
// does not list among its serial devices.
class OpenFailures : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char *value = std::getenv("XDG_CONFIG_HOME"))
            m_kept = value;
        ::setenv("XDG_CONFIG_HOME", m_folder.path().toLocal8Bit().constData(), 1);
        m_terminal.linkAt(adapter);
        std::ofstream(plainFile) << "notes\n";
        assignPort(2, adapter, userAssignmentsPath());
    }
    void TearDown() override
    {
        if (m_kept)
            ::setenv("XDG_CONFIG_HOME", m_kept->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }

    QTemporaryDir m_folder;
    sim::PseudoTerminal m_terminal;
    const std::string adapter = m_folder.filePath("adapter").toStdString();
    const std::string plainFile = m_folder.filePath("notes.txt").toStdString();

private:
    std::optional<std::string> m_kept;
};

// Each failure its own headline and remedy; another device is offered where
// the device is not there or is no serial port, unless the variable chose it.
TEST_F(OpenFailures, SayWhatHappenedWhatToDoAndOfferAnotherDeviceWhereOneWouldDo)
{
    const std::string missing = m_folder.filePath("ttyUSB9").toStdString();
    const ChosenDevice byPattern{missing, ""};
    struct Case {
        const char *name;
        ChosenDevice chosen;
        QSerialPort::SerialPortError error;
        QString reason;
        std::string headline;  // after "Serial port 1 cannot be opened: "
        std::string remedy;    // found in the remedy
        bool offered;
    } cases[] = {
        {"not there", byPattern, QSerialPort::DeviceNotFoundError, "No such file or directory",
         missing + " is not there.", "Check that the serial adapter is plugged in, then start this program again.",
         true},
        {"a Windows name, by the variable", {"COM1", "VANTREL_SERIAL_DEVICE=COM1", true},
         QSerialPort::DeviceNotFoundError, "No such file or directory", "COM1 is a Windows name.",
         "On Linux a serial port is a device: /dev/ttyS0 is the PC's first serial port, /dev/ttyUSB0 the first USB "
         "serial adapter. Give VANTREL_SERIAL_DEVICE a serial device (VANTREL_SERIAL_DEVICE=/dev/ttyUSB0), or unset "
         "it and assign one to port 1: vantrel ports assign 1 DEVICE.",
         false},
        {"a Windows name, by the pattern", {"com2:", ""}, QSerialPort::DeviceNotFoundError,
         "No such file or directory", "com2: is a Windows name.",
         "Assign a serial device to port 1: vantrel ports assign 1 DEVICE, then start this program again.", true},
        {"a plain file", {plainFile, "Line 3 of " + userAssignmentsPath()}, QSerialPort::UnsupportedOperationError,
         "Inappropriate ioctl for device", plainFile + " is not a serial port.",
         "Assign a serial device to port 1: vantrel ports assign 1 DEVICE", true},
        {"a folder", {m_folder.path().toStdString(), ""}, QSerialPort::UnknownError, "Is a directory",
         m_folder.path().toStdString() + " is not a serial port.", "vantrel ports assign 1 DEVICE", true},
        {"a device that is no terminal, by the variable", {"/dev/null", "VANTREL_SERIAL_DEVICE=/dev/null", true},
         QSerialPort::UnsupportedOperationError, "Inappropriate ioctl for device", "/dev/null is not a serial port.",
         "Give VANTREL_SERIAL_DEVICE a serial device", false},
        // No group of the device's that a user could join (here none at all).
        {"refused", byPattern, QSerialPort::PermissionError, "Permission denied",
         "this user may not use " + missing + ".", "ask the administrator for access to it", true},
        // A device this user may open: another program holds it. Qt's text
        // follows the user's language, and is not what tells.
        {"held open", {adapter, ""}, QSerialPort::PermissionError, "Device or resource busy",
         "another program holds " + adapter + ".", "Close it, then start this program again.", false},
        {"held open, told in German", {adapter, ""}, QSerialPort::PermissionError,
         "Das Gerät oder die Ressource ist belegt", "another program holds " + adapter + ".",
         "Close it, then start this program again.", false},
        {"another error", byPattern, QSerialPort::ResourceError, "Input/output error",
         missing + " gives an error (Input/output error).", "vantrel ports assign 1 DEVICE", true},
    };
    const std::string offerCaption = "Use " + adapter + " (port 2's device) as port 1";
    const std::string offerCommand =
        "To use " + adapter + " (port 2's device) as port 1: vantrel ports assign 1 " + adapter;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const SerialLinkError failure = openFailure(1, c.chosen, factsOf(c.chosen.device, c.error, kLockFolders), c.reason);
        const PortReport &report = failure.report();
        EXPECT_EQ(failure.device(), c.chosen.device);
        EXPECT_EQ(report.headline, "Serial port 1 cannot be opened: " + c.headline);
        EXPECT_NE(report.remedy.find(c.remedy), std::string::npos) << report.remedy;
        ASSERT_GE(report.details.size(), 3u);
        EXPECT_EQ(report.details.front(), (c.chosen.chosenBy.empty()
                                               ? "This build's pattern " + std::string(serialDevicePattern())
                                               : c.chosen.chosenBy) +
                                              " chose this device.");
        EXPECT_EQ(report.details.back(), "Qt's error: " + c.reason.toStdString() + ".");
        const bool offered = std::any_of(report.offers.begin(), report.offers.end(), [&](const DeviceOffer &offer) {
            return offer.device == adapter && offer.caption == offerCaption;
        });
        EXPECT_EQ(offered, c.offered);
        EXPECT_EQ(contains(report.details, offerCommand), c.offered);
        EXPECT_FALSE(report.whileOpen);
    }
}

// The device assigned to the port itself is the one that failed.
TEST_F(OpenFailures, OfferNoDeviceAssignedToThePortItself)
{
    const SerialLinkError failure =
        openFailure(2, {adapter, "Line 1 of " + userAssignmentsPath()},
                    factsOf(adapter, QSerialPort::UnsupportedOperationError, kLockFolders), "Inappropriate ioctl for device");
    for (const DeviceOffer &offer : failure.report().offers)
        EXPECT_NE(offer.device, adapter);
}

TEST(OfferedDevices, AreThoseThereButTheOneThatFailedThePCsOwnPortsOnlyWhenThereIsNoOther)
{
    const SerialDevice ttyS0{.path = "/dev/ttyS0"};
    const SerialDevice ttyS1{.path = "/dev/ttyS1"};
    const SerialDevice ttyUSB0{.path = "/dev/ttyUSB0", .description = "FT232R USB UART"};
    const SerialDevice ttyACM0{.path = "/dev/ttyACM0"};
    const SerialDevice assigned{.path = "/home/ann/board", .description = "port 2's device"};
    struct Case {
        std::vector<SerialDevice> devices;
        std::string failed;
        std::vector<std::string> offered;
    } cases[] = {
        {{}, "/dev/ttyUSB0", {}},
        {{ttyUSB0}, "/dev/ttyUSB0", {}},
        {{ttyS0, ttyUSB0, ttyACM0}, "/dev/ttyUSB0", {"/dev/ttyACM0"}},
        {{ttyS0, ttyS1}, "/dev/ttyUSB0", {"/dev/ttyS0", "/dev/ttyS1"}},
        {{ttyS0, ttyS1}, "/dev/ttyS0", {"/dev/ttyS1"}},
        {{ttyS0, assigned}, "/dev/ttyS1", {"/home/ann/board"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> offered;
        for (const SerialDevice &device : offeredDevices(c.devices, c.failed))
            offered.push_back(device.path);
        EXPECT_EQ(offered, c.offered) << c.failed;
    }
}

// An adapter assigned by its stable name fails: the device behind that name
// is not offered in its own place.
TEST(OfferedDevices, LeaveOutTheOneThatFailedWhateverNameStandsForIt)
{
    const QTemporaryDir folder;
    const std::string adapter = folder.filePath("ttyUSB0").toStdString();
    const std::string stableName = folder.filePath("usb-FTDI_A10K3QJ5").toStdString();
    std::ofstream{adapter};
    std::filesystem::create_symlink(adapter, stableName);
    EXPECT_TRUE(offeredDevices({{.path = adapter}}, stableName).empty());
}

TEST(OfferTexts, NameTheDeviceAndAssignItByItsStableName)
{
    const SerialDevice adapter{.path = "/dev/ttyUSB0",
                               .description = "FT232R USB UART",
                               .stableName = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3QJ5-if00-port0"};
    const SerialDevice plain{.path = "/dev/ttyS1"};
    EXPECT_EQ(offerCaption(1, adapter), "Use /dev/ttyUSB0 (FT232R USB UART) as port 1");
    EXPECT_EQ(offerCaption(3, plain), "Use /dev/ttyS1 as port 3");
    EXPECT_EQ(offerCommand(1, adapter), "To use /dev/ttyUSB0 (FT232R USB UART) as port 1: vantrel ports assign 1 "
                                        "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3QJ5-if00-port0");
    EXPECT_EQ(offerCommand(3, plain), "To use /dev/ttyS1 as port 3: vantrel ports assign 3 /dev/ttyS1");
    EXPECT_EQ(devicesDetail({}), "The system lists no serial device.");
    EXPECT_EQ(devicesDetail({plain, adapter}),
              "Serial devices on this PC: /dev/ttyS1, /dev/ttyUSB0 (FT232R USB UART).");
}

// Each way a line fails has a remedy of its own; a disconnection's own text
// from Qt carries a stale errno and is left out.
TEST(LineFailure, SaysThePortFailedWhileOpenAndWhatToDoAboutThatFault)
{
    struct Case {
        LineFault fault;
        const char *reason;
        std::string headline;
        std::string remedyBegins;
        std::vector<std::string> details;
    };
    const Case cases[] = {
        {LineFault::Disconnected, "No such file or directory", "Serial port 1 failed: /dev/ttyUSB0 was disconnected.",
         "Check the cable and the serial adapter", {}},
        {LineFault::ReadFailed, "Input/output error", "Serial port 1 failed: /dev/ttyUSB0 gave an error when read.",
         "Unplug the serial adapter and plug it in again", {"The error: Input/output error."}},
        {LineFault::WriteFailed, "Input/output error",
         "Serial port 1 failed: /dev/ttyUSB0 gave an error when written to.",
         "Unplug the serial adapter and plug it in again", {"The error: Input/output error."}},
        {LineFault::TakesNoMore, "", "Serial port 1 failed: /dev/ttyUSB0 takes no more bytes.",
         "The adapter or its driver has stopped sending", {}},
        {LineFault::Unwatchable, "Too many open files", "Serial port 1 (/dev/ttyUSB0) cannot be watched.",
         "Close programs you do not need", {"The error: Too many open files."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.headline);
        const PortReport report = lineFailure(1, "/dev/ttyUSB0", c.fault, c.reason).report();
        EXPECT_EQ(report.headline, c.headline);
        EXPECT_TRUE(report.remedy.starts_with(c.remedyBegins)) << report.remedy;
        EXPECT_TRUE(report.remedy.ends_with("then start this program again.")) << report.remedy;
        EXPECT_EQ(report.details, c.details);
        EXPECT_TRUE(report.whileOpen);
    }
}

TEST(SerialLinkError, TextIsTheHeadlineTheRemedyAndTheDetailsALineEach)
{
    const SerialLinkError error(2, "/dev/ttyS1",
                                {.headline = "Serial port 2 cannot be opened: this user may not use /dev/ttyS1.",
                                 .remedy = "Join the dialout group.",
                                 .details = {"This build's pattern /dev/ttyS{N-1} chose this device.",
                                             "Qt's error: Permission denied."}});
    EXPECT_STREQ(error.what(), "Serial port 2 cannot be opened: this user may not use /dev/ttyS1.\n"
                               "Join the dialout group.\n"
                               "\n"
                               "This build's pattern /dev/ttyS{N-1} chose this device.\n"
                               "Qt's error: Permission denied.");
    const SerialLinkError bare(1, "/dev/ttyS0", {.headline = "Serial port 1 failed: /dev/ttyS0 was disconnected."});
    EXPECT_STREQ(bare.what(), "Serial port 1 failed: /dev/ttyS0 was disconnected.");
}

// Only the facts tell why: the error code and what the device is, never Qt's
// text, which follows the user's language.
TEST(Classify, TellsWhyFromTheFactsAlone)
{
    const std::string device = "/dev/ttyUSB0";
    const LockFault lock{"another program holds " + device, "Close it", "The lock file"};
    struct Case {
        const char *name;
        OpenFacts facts;
        std::string device;
        std::string why;
        std::string remedyHas;
        bool wrongDevice;
    } cases[] = {
        {"a lock file stands", {QSerialPort::PermissionError, lock, true, true, true}, device, lock.why, "Close it",
         false},
        {"not there", {QSerialPort::DeviceNotFoundError}, device, device + " is not there", "plugged in", true},
        {"a Windows name", {QSerialPort::DeviceNotFoundError}, "COM1", "COM1 is a Windows name", "/dev/ttyUSB0",
         true},
        {"a plain file", {QSerialPort::UnsupportedOperationError, {}, true, false, true}, device,
         device + " is not a serial port", "vantrel ports assign", true},
        {"a device that is no terminal", {QSerialPort::UnsupportedOperationError, {}, true, true, true}, device,
         device + " is not a serial port", "vantrel ports assign", true},
        {"refused one this user may open", {QSerialPort::PermissionError, {}, true, true, true}, device,
         "another program holds " + device, "Close it", false},
        {"refused one whose group this user is not in", {QSerialPort::PermissionError, {}, true, true, false, "root", "dialout"},
         device, "this user may not use " + device, "sudo usermod -aG dialout $USER", false},
        {"refused one only its owner may open", {QSerialPort::PermissionError, {}, true, true, false, "root"}, device,
         "this user may not use " + device, "Only root may open it, and no group", true},
        {"another error", {QSerialPort::ResourceError, {}, true, true, true}, device,
         device + " gives an error (Fehler)", "vantrel ports assign", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const OpenFault fault = classify(1, {c.device, ""}, c.facts, "Fehler");
        EXPECT_EQ(fault.why, c.why);
        EXPECT_NE(fault.remedy.find(c.remedyHas), std::string::npos) << fault.remedy;
        EXPECT_EQ(fault.wrongDevice, c.wrongDevice);
    }
}

TEST(LockFileOf, IsNamedAsQtSerialPortNamesIt)
{
    const std::optional<std::string> lock = lockFileOf("/dev/ttyUSB0", kLockFolders);
    ASSERT_TRUE(lock) << "no lock folder is usable here";
    const std::string folder = lock->substr(0, lock->rfind('/') + 1);
    EXPECT_EQ(*lock, folder + "LCK..ttyUSB0");
    EXPECT_EQ(lockFileOf("ttyS1", kLockFolders), folder + "LCK..ttyS1");
    EXPECT_EQ(lockFileOf("/work/build/ports/COM1", kLockFolders), folder + "LCK.._work_build_ports_COM1");
}

// A process id that no process has now: a child's, once it has been collected.
long endedProcess()
{
    const pid_t child = ::fork();
    if (child == 0)
        _exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

TEST(LockFault, TellsALiveHolderFromALockLeftBehind)
{
    QTemporaryDir folder;
    const std::string path = folder.filePath("LCK..ttyUSB0").toStdString();
    const std::string ownName = QCoreApplication::applicationName().toStdString();
    const std::string self = ownName + " (process " + std::to_string(::getpid()) + " of ";
    struct Case {
        const char *name;
        std::string content;  // none: no lock file
        std::string why;      // none: no fault
        std::string remedy;   // found in the remedy
        std::string detail;   // found in the detail
    } cases[] = {
        {"held by this very process", std::to_string(::getpid()) + "\n" + ownName + "\nhost\n",
         "another program holds /dev/ttyUSB0", "Close " + self, "The lock file " + path + " was taken by " + self},
        {"left by a process that has ended", std::to_string(endedProcess()) + "\nKELMOR_Test\nhost\n",
         "a lock file left by a program that has ended stands in the way", "can remove it: sudo rm " + path,
         "was left by KELMOR_Test (process "},
        {"its number taken by another program", "1\nKELMOR_Test\nhost\n",
         "a lock file left by a program that has ended stands in the way", "can remove it: sudo rm " + path,
         ", which has ended."},
        {"unreadable", "garbage\n", "a lock file stands in the way", "remove it (sudo rm " + path + ")",
         "names no process"},
        {"gone", "", "", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path);
        if (!c.content.empty())
            std::ofstream(path) << c.content;
        const std::optional<LockFault> fault = lockFault(path, "/dev/ttyUSB0");
        ASSERT_EQ(fault.has_value(), !c.why.empty());
        if (!fault)
            continue;
        EXPECT_EQ(fault->why, c.why);
        EXPECT_NE(fault->remedy.find(c.remedy), std::string::npos) << fault->remedy;
        EXPECT_TRUE(fault->remedy.ends_with("then start this program again.")) << fault->remedy;
        EXPECT_NE(fault->detail.find(c.detail), std::string::npos) << fault->detail;
    }
}

} // namespace
} // namespace vantrel
