// Both programs with a port that cannot be opened: missing, held by the
// other program, refused to the user, locked, or no serial port at all. The
// report says what happened and its remedy, and may offer another device.
#include "line_faults.h"
#include "port_assignment.h"
#include "port_device.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::test_support {
namespace {

// A port that cannot be opened.
struct PortFault {
    const char *name;
    bool monitor;         // KELMOR_Test, else VANTREL_Config_COM1
    // "missing", "held" (by the other program), "refused" (to an unprivileged user),
    // "stale" (its lock left by a program of root's that was killed, met by an unprivileged user),
    // or what VANTREL_SERIAL_DEVICE names: "file" (a plain one), "folder", "null" (/dev/null),
    // "windows" (COM1, as Windows names port 1)
    const char *fault;
    const char *headline;  // "{DEVICE}": the device
    const char *remedy;
    bool answeredWithReturn = false;  // the report's button pressed with Return, else the report closed

    friend void PrintTo(const PortFault &port, std::ostream *out) { *out << port.name; }
};

class PortThatCannotBeOpened : public LineFaults, public ::testing::WithParamInterface<PortFault> {};

TEST_P(PortThatCannotBeOpened, IsReportedWithWhatHappenedAndItsRemedy)
{
    const PortFault &port = GetParam();
    const std::string_view fault = port.fault;
    const QString path = port.monitor ? KELMOR_TEST_PROGRAM : VANTREL_CONFIG_PROGRAM;
    std::string device = serialDeviceFor(1);
    std::optional<ProgramRun> holder;
    if (fault == "missing") {
        std::filesystem::remove(device);
        program.emplace(desktop, path);
    } else if (fault == "held") {
        startBoard({});
        holder.emplace(desktop, port.monitor ? VANTREL_CONFIG_PROGRAM : KELMOR_TEST_PROGRAM);
        ASSERT_TRUE(boardReceived(3)) << "the other program never opened the port";
        program.emplace(desktop, path);
    } else if (fault == "refused" || fault == "stale") {
        if (::geteuid() != 0)
            GTEST_SKIP() << "only root can run the program as another user here";
        // A program killed at the end of an earlier test leaves its lock
        // behind, which only root may take over.
        std::string lock = device;
        std::replace(lock.begin(), lock.end(), '/', '_');
        std::filesystem::remove("/var/lock/LCK.." + lock);
        startBoard({});
        // As a USB adapter's device is: its group's, dialout (20 on Debian), to
        // read and write.
        if (fault == "refused") {
            ASSERT_EQ(::chown(device.c_str(), 0, 20), 0);
            ASSERT_EQ(::chmod(device.c_str(), 0660), 0);
        }
        // The unprivileged user must reach the program through the build tree.
        if (!(QFileInfo(path).permissions() & QFileDevice::ExeOther))
            GTEST_SKIP() << "other users cannot run " << path.toStdString();
        if (fault == "stale") {
            // Killed at the end of this block, it leaves its lock file behind.
            ProgramRun killedLater(desktop, path);
            ASSERT_TRUE(boardReceived(3)) << "the program run by root never opened the port";
        }
        program.emplace(desktop, "setpriv", QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", path});
    } else {
        device = fault == "file" ? folder.filePath("plain-file").toStdString()
                 : fault == "folder" ? folder.path().toStdString()
                 : fault == "null"   ? "/dev/null"
                                     : "COM1";
        if (fault == "file")
            std::ofstream(device) << "not a port\n";
        QProcessEnvironment environment;
        environment.insert(kDeviceVariable, QString::fromStdString(device));
        program.emplace(desktop, path, QStringList{}, environment);
    }
    std::string headline = port.headline;
    if (const std::size_t at = headline.find("{DEVICE}"); at != std::string::npos)
        headline.replace(at, 8, device);
    const WindowId message =
        expectPortReport(port.monitor ? "KELMOR_Test" : "VANTREL_Config_COM1", headline, port.remedy);
    // Settled: the box paints after it maps, over what was there before.
    settledPicture(message).save(screenshotPath(("faults-port-" + std::string(port.name)).c_str()));
    if (port.monitor) {
        EXPECT_FALSE(desktop.hasWindow(monitor_window::kCaption)) << "the monitor's window came up beside the report";
    }
    if (port.answeredWithReturn) {
        desktop.pressKey(message, "Return");
        ASSERT_TRUE(program->waitForExit(kEndsWithin)) << "still running after Return in the report";
        EXPECT_EQ(program->exitStatus(), 1) << program->standardError().toStdString();
    } else {
        expectEndsWhenClosed(message, 1);
    }
    if (port.monitor) {
        EXPECT_FALSE(desktop.hasWindow(monitor_window::kCaption));
    }
}

const char kNotThere[] = "Serial port 1 cannot be opened: {DEVICE} is not there.";
const char kPlugItIn[] = "Check that the serial adapter is plugged in, then start this program again.";
const char kHeld[] = "Serial port 1 cannot be opened: another program holds {DEVICE}.";
const char kRefused[] = "Serial port 1 cannot be opened: this user may not use {DEVICE}.";
const char kDialout[] =
    "Add your user to the dialout group (sudo usermod -aG dialout $USER), then log out and in again.";
const char kNotASerialPort[] = "Serial port 1 cannot be opened: {DEVICE} is not a serial port.";
const char kGiveTheVariableAPort[] = "Give VANTREL_SERIAL_DEVICE a serial device (VANTREL_SERIAL_DEVICE=/dev/ttyUSB0)";

INSTANTIATE_TEST_SUITE_P(
    Faults, PortThatCannotBeOpened,
    ::testing::Values(PortFault{"ConfigDeviceMissing", false, "missing", kNotThere, kPlugItIn, true},
                      PortFault{"MonitorDeviceMissing", true, "missing", kNotThere, kPlugItIn},
                      PortFault{"ConfigPortHeld", false, "held", kHeld, "Close KELMOR_Test (process "},
                      PortFault{"MonitorPortHeld", true, "held", kHeld, "Close VANTREL_Config_COM1 (process "},
                      PortFault{"ConfigPermissionDenied", false, "refused", kRefused, kDialout},
                      PortFault{"MonitorPermissionDenied", true, "refused", kRefused, kDialout},
                      PortFault{"ConfigLockLeftByRoot", false, "stale",
                                "Serial port 1 cannot be opened: a lock file left by a program that has ended stands "
                                "in the way.",
                                "Only root can remove it: sudo rm /var/lock/LCK.."},
                      PortFault{"ConfigPlainFile", false, "file", kNotASerialPort, kGiveTheVariableAPort},
                      PortFault{"MonitorFolder", true, "folder", kNotASerialPort, kGiveTheVariableAPort},
                      PortFault{"ConfigDevNull", false, "null", kNotASerialPort, kGiveTheVariableAPort, true},
                      PortFault{"MonitorWindowsName", true, "windows",
                                "Serial port 1 cannot be opened: COM1 is a Windows name.",
                                "On Linux a serial port is a device: /dev/ttyS0 is the PC's first serial port, "
                                "/dev/ttyUSB0 the first USB serial adapter."}),
    [](const auto &info) { return std::string(info.param.name); });

// Port 1's device is not there, and the simulated board's terminal stands for
// the technician's adapter, assigned to port 2 as "vantrel ports assign 2"
// leaves it: the system lists no pseudo-terminal among its serial devices, so
// the assignment is how this one is known. The report offers it for port 1
// and says the command that does the same; taken, the device is port 1's from
// now on and the program goes on with it.
struct Offer {
    const char *name;
    bool monitor;  // KELMOR_Test, else VANTREL_Config_COM1

    friend void PrintTo(const Offer &offer, std::ostream *out) { *out << offer.name; }
};

// Once a device is there for it: the program goes on, and shows the board's
// reading (channel 3 reads 3000), or reads the board.
class ProgramGoesOn : public LineFaults, public ::testing::WithParamInterface<Offer> {
protected:
    WindowId goesOnWithTheBoard()
    {
        if (GetParam().monitor) {
            const WindowId window = waitForWindow(monitor_window::kCaption);
            EXPECT_TRUE(eventually([&] { return monitor_window::barShows(desktop.grab(window), 3, 3000); }))
                << "the monitor does not show the board's reading";
            return window;
        }
        // The link test answered, then the read's 21 bytes.
        EXPECT_TRUE(boardSent(1 + 21)) << "the board was never read";
        const WindowId window = waitForWindow(config_window::kCaption);
        EXPECT_FALSE(reportShown());
        return window;
    }
};

class AnotherDeviceOffered : public ProgramGoesOn {};

TEST_P(AnotherDeviceOffered, TakenIsAssignedToThePortAndTheProgramGoesOnWithIt)
{
    const Offer &offer = GetParam();
    const std::string adapter = folder.filePath("adapter").toStdString();
    startBoardAt(adapter, withBoardValues({"--channel", "A0:3=3000"}));
    std::filesystem::remove(serialDeviceFor(1));
    // The program's configuration folder of its own: the assignment it writes stays with this test.
    QProcessEnvironment environment;
    environment.insert("XDG_CONFIG_HOME", folder.path());
    const std::string assignments = folder.filePath("vantrel/ports").toStdString();
    assignPort(2, adapter, assignments);

    program.emplace(desktop, offer.monitor ? KELMOR_TEST_PROGRAM : VANTREL_CONFIG_PROGRAM, QStringList{}, environment);
    const WindowId message = expectPortReport(
        offer.monitor ? "KELMOR_Test" : "VANTREL_Config_COM1",
        "Serial port 1 cannot be opened: " + serialDeviceFor(1) + " is not there.",
        "To use " + adapter + " (port 2's device) as port 1: vantrel ports assign 1 " + adapter + "\n");
    settledPicture(message).save(screenshotPath((std::string("faults-offer-") + offer.name).c_str()));
    // The offer's mnemonic: the desktop cannot tell where the box puts its buttons.
    desktop.pressKey(message, "alt+u");
    const WindowId window = goesOnWithTheBoard();
    std::ifstream file(assignments);
    const std::string written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, "2 " + adapter + "\n1 " + adapter + "\n");
    expectEndsWhenClosed(window);
}

// The report of a port that could not be opened stands over the program's
// window, shown for it, and offers to try again: the technician who plugs the
// adapter in goes on without starting the program again.
class TriedAgain : public ProgramGoesOn {};

TEST_P(TriedAgain, AfterTheDeviceCameTheProgramGoesOnWithIt)
{
    const Offer &offer = GetParam();
    std::filesystem::remove(serialDeviceFor(1));
    program.emplace(desktop, offer.monitor ? KELMOR_TEST_PROGRAM : VANTREL_CONFIG_PROGRAM);
    const WindowId message = expectPortReport(offer.monitor ? "KELMOR_Test" : "VANTREL_Config_COM1",
                                              "Serial port 1 cannot be opened: " + serialDeviceFor(1) +
                                                  " is not there.",
                                              "Check that the serial adapter is plugged in");
    // Over the window, which the monitor shows only once its port is open:
    // its report is in the middle of the screen, where its window will come.
    QRect under(QPoint(), kScreenSize / 2);
    under.moveCenter(QRect(QPoint(), kScreenSize).center());
    if (!offer.monitor) {
        const std::optional<WindowId> window = desktop.findWindow(config_window::kReadingCaption, kPatience);
        ASSERT_TRUE(window) << "the window is not up under the report";
        under = desktop.geometry(*window);
    }
    EXPECT_TRUE(under.contains(desktop.geometry(message).center()))
        << "the report is not over the window, but at " << desktop.geometry(message).x() << ", "
        << desktop.geometry(message).y();

    startBoard(withBoardValues({"--channel", "A0:3=3000"}));
    desktop.pressKey(message, "alt+t");
    expectEndsWhenClosed(goesOnWithTheBoard());
}

INSTANTIATE_TEST_SUITE_P(Programs, TriedAgain,
                         ::testing::Values(Offer{"TheConfigurationProgram", false}, Offer{"TheMonitor", true}),
                         [](const auto &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Programs, AnotherDeviceOffered,
                         ::testing::Values(Offer{"ToTheConfigurationProgram", false}, Offer{"ToTheMonitor", true}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace vantrel::test_support
