/*
 * Explains to a user why a port cannot be opened or has failed, and what to do about it. For a
 * failed open, factsOf() gathers what the system tells of the device and its lock file, classify()
 * turns those facts into a cause and a remedy, and openFailure() adds the details and the devices
 * to offer instead. classify() asks the system nothing itself, so its answer follows from its
 * arguments alone. Faults in the variable or in an assignment file become the same SerialLinkError
 * through portDevice().
 */
#include "port_report.h"

#include "port_assignment.h"
#include "port_device.h"

#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QStringList>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>

#ifdef Q_OS_UNIX
#include <csignal>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vantrel {
namespace {

// Ends a sentence: a remedy puts it after a comma and adds no full stop.
const std::string kStartAgain = "then start this program again.";

// `why` is a clause without a full stop, such as "/dev/ttyS0 is not there".
std::string headlineOfOpen(int portNumber, const std::string &why)
{
    return "Serial port " + std::to_string(portNumber) + " cannot be opened: " + why + ".";
}

// "COM1", as Windows names its ports; here it names nothing.
bool isWindowsPortName(const std::string &device)
{
    // The lengths run from "COM1" to "COM256:", with the colon that Windows allows after the name.
    if (device.size() < 4 || device.size() > 7)
        return false;
    std::string head = device.substr(0, 3);
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::toupper(c); });
    // The colon is left out of the number: "com3:" has 5 characters, so 1 is taken from the fourth
    // on, "3". "COM:" leaves nothing and is refused below.
    const std::string number = device.substr(3, device.back() == ':' ? device.size() - 4 : std::string::npos);
    return head == "COM" && !number.empty() &&
           std::all_of(number.begin(), number.end(), [](unsigned char c) { return std::isdigit(c); });
}

// How to give port N another device: where the variable chose this one it
// must change or go, since it wins over any assignment.
std::string chooseAnotherDevice(int portNumber, bool byVariable)
{
    const std::string assign = "vantrel ports assign " + std::to_string(portNumber) + " DEVICE";
    if (byVariable)
        return "Give " + std::string(kDeviceVariable) + " a serial device (" + variableAssignment("/dev/ttyUSB0") +
               "), or unset it and assign one to port " + std::to_string(portNumber) + ": " + assign + ".";
    return "Assign a serial device to port " + std::to_string(portNumber) + ": " + assign + ", " + kStartAgain;
}

#ifdef Q_OS_UNIX
// The name of the process `pid` as the system keeps it (at most 15 characters);
// empty when it cannot be read.
std::string processName(long pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return comm.readLine().trimmed().toStdString();
}

// Whether process `pid` has ended: gone, or a zombie that its parent has not
// collected yet (which Qt still takes for the lock's live holder).
bool processEnded(long pid)
{
    // Signal 0 sends nothing and only asks whether the process exists. ESRCH alone means that it
    // is gone: a process of another user fails with EPERM and is still running.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        return true;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // Without this file the state is unknown, and the process counts as running.
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The name stands in parentheses and may itself hold a ")", so the state letter is looked for
    // after the last one: "812 (a) b) Z 1" gives "Z".
    const qsizetype nameEnd = line.lastIndexOf(')');
    return nameEnd >= 0 && line.mid(nameEnd + 1).trimmed().startsWith('Z');
}

bool inGroup(gid_t id)
{
    // Asked apart from the list below, because getgroups() may leave the effective group out.
    if (::getegid() == id)
        return true;
    // The first call only counts the groups and the second fills them in. A failure gives -1,
    // which is raised to 0, so the list is then empty and the answer is no. These are the groups
    // of this process: one the user was added to since logging in does not show here yet.
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    groups.resize(static_cast<std::size_t>(std::max(::getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
    return std::find(groups.begin(), groups.end(), id) != groups.end();
}

std::string ownerOf(const struct stat &status)
{
    // An owner without an account entry is given by number, as "user 1234".
    if (const passwd *user = ::getpwuid(status.st_uid))
        return user->pw_name;
    return "user " + std::to_string(status.st_uid);
}
#endif

} // namespace

OpenFacts factsOf(const std::string &device, QSerialPort::SerialPortError error, const QStringList &lockFolders)
{
    OpenFacts facts{.error = error};
    // Qt reports a lock that another holds as a permission error, so the lock file is looked at
    // for that error alone. The lock stays empty when the file is not there, and classify() then
    // goes by the device's own permissions.
    if (error == QSerialPort::PermissionError) {
        if (const std::optional<std::string> path = lockFileOf(device, lockFolders))
            facts.lock = lockFault(*path, device);
    }
    const std::string location = systemLocation(device);
    std::error_code unknown;
    // This follows links, so a stable name is judged by the device it leads to.
    const std::filesystem::file_status status = std::filesystem::status(location, unknown);
    facts.there = std::filesystem::exists(status);
    facts.characterDevice = std::filesystem::is_character_file(status);
    facts.mayReadAndWrite = ::access(location.c_str(), R_OK | W_OK) == 0;
#ifdef Q_OS_UNIX
    struct stat device_status {};
    // Owner and group are looked up only when access is refused, since they serve only to explain
    // that.
    if (!facts.mayReadAndWrite && ::stat(location.c_str(), &device_status) == 0) {
        facts.owner = ownerOf(device_status);
        // The group must have both rights to be worth joining. Mode 0660 passes; 0640 leaves only
        // the read bit and gives no group.
        const mode_t groupReadWrite = S_IRGRP | S_IWGRP;
        if ((device_status.st_mode & groupReadWrite) == groupReadWrite && !inGroup(device_status.st_gid)) {
            if (const group *entry = ::getgrgid(device_status.st_gid))
                facts.groupToJoin = entry->gr_name;
        }
    }
#endif
    return facts;
}

// The order of the tests matters, because the first that fits gives the answer. wrongDevice is set
// where another device would help, and openFailure() offers others only then; a port that is
// locked, held by a program or open to a group the user can join leaves it unset.
OpenFault classify(int portNumber, const ChosenDevice &chosen, const OpenFacts &facts, const std::string &reason)
{
    const std::string &device = chosen.device;
    // A lock file names the cause more closely than the permission error it led to, so it goes
    // first.
    if (facts.lock)
        return {.why = facts.lock->why, .remedy = facts.lock->remedy, .detail = facts.lock->detail};
    if (facts.error == QSerialPort::DeviceNotFoundError) {
        // Tested before the plain "not there", whose advice to check the plug would not help with
        // a name like "COM3".
        if (isWindowsPortName(device))
            return {.why = device + " is a Windows name",
                    .remedy = "On Linux a serial port is a device: /dev/ttyS0 is the PC's first serial port, "
                              "/dev/ttyUSB0 the first USB serial adapter. " +
                              chooseAnotherDevice(portNumber, chosen.byVariable),
                    .wrongDevice = true};
        return {.why = device + " is not there",
                .remedy = "Check that the serial adapter is plugged in, " + kStartAgain,
                .wrongDevice = true};
    }
    // A plain file or a folder, or a character device that is no terminal
    // (/dev/null), whose terminal settings Qt could not make.
    if ((facts.there && !facts.characterDevice) ||
        (facts.characterDevice && facts.error == QSerialPort::UnsupportedOperationError))
        return {.why = device + " is not a serial port",
                .remedy = chooseAnotherDevice(portNumber, chosen.byVariable),
                .wrongDevice = true};
    // A plain file or a folder was answered above, even one this user may not open, so what is
    // left here is a matter of who may use the device.
    if (facts.error == QSerialPort::PermissionError) {
        // One this user may open refused it: another program holds it.
        if (facts.mayReadAndWrite)
            return {.why = "another program holds " + device, .remedy = "Close it, " + kStartAgain};
        // Only a group this user is not in may: joining it is the remedy.
        if (facts.groupToJoin)
            return {.why = "this user may not use " + device,
                    .remedy = "Add your user to the " + *facts.groupToJoin + " group (sudo usermod -aG " +
                              *facts.groupToJoin + " $USER), then log out and in again."};
        // Reached when the user may not open the device and factsOf() found no group to join: the
        // group lacks a right, has no name, or is one this process is in already.
        return {.why = "this user may not use " + device,
                .remedy = "Only " + (facts.owner.empty() ? std::string("its owner") : facts.owner) +
                          " may open it, and no group that a user could join: ask the administrator for access "
                          "to it. " + chooseAnotherDevice(portNumber, chosen.byVariable),
                .wrongDevice = true};
    }
    // Whatever no test above explains is passed on in Qt's words.
    return {.why = device + " gives an error (" + reason + ")",
            .remedy = chooseAnotherDevice(portNumber, chosen.byVariable),
            .wrongDevice = true};
}

namespace {

// The devices assigned to ports other than `portNumber` that are there, as
// devices, and that the system does not list already: a port the system
// cannot list (one served over the network, a simulated board) is known only
// by its assignment.
std::vector<SerialDevice> assignedDevices(int portNumber, const std::vector<SerialDevice> &listed)
{
    const DeviceSources sources = DeviceSources::ofThisRun();
    std::vector<SerialDevice> devices;
    // The user's file goes first, so a device assigned in both files is listed once, under the
    // user's port: port 2 there and port 3 in the machine's file give "port 2's device".
    for (const std::string &path : {sources.userFile, sources.machineFile}) {
        std::map<int, std::string> assignments;
        try {
            // A file that cannot be read is passed over and the other still counts. Faulty lines
            // do not throw here, since assignments() leaves them out.
            assignments = AssignmentFile::read(path).assignments();
        } catch (const AssignmentFileError &) {
            continue;  // a line the report of its own names when it matters
        }
        for (const auto &[port, device] : assignments) {
            std::error_code unknown;
            const std::string &assigned = device;  // clang 14 captures no structured binding
            const auto same = [&](const SerialDevice &other) { return sameDevice(other.path, assigned); };
            // A device is left out when it is the failing port's own, is not there as a character
            // device, or is known already from the system's list or from an earlier line.
            // sameDevice() also catches the same device under a stable name.
            if (port == portNumber || !std::filesystem::is_character_file(device, unknown) ||
                std::any_of(listed.begin(), listed.end(), same) ||
                std::any_of(devices.begin(), devices.end(), same))
                continue;
            devices.push_back({device, "port " + std::to_string(port) + "'s device", {}, {}, stableNameOf(device)});
        }
    }
    return devices;
}

std::string named(const SerialDevice &device)
{
    return device.description.empty() ? device.path : device.path + " (" + device.description + ")";
}

// No device was chosen, so the variable's value stands in the error's device().
SerialLinkError variableFailure(int portNumber, const DeviceVariableError &error)
{
    PortReport report{.headline = headlineOfOpen(portNumber, variableAssignment(error.value()) + " names no device: " + error.what()),
                      .remedy = "Give the device itself (" + variableAssignment("/dev/ttyUSB0") +
                          ") or a pattern in which {N} stands for the port number and {N-1} for the port number "
                          "less one (" +
                          variableAssignment("/dev/ttyUSB{N-1}") + "), or unset " + kDeviceVariable + ".",
                      .details = {devicesDetail(serialDevices())}};
    return SerialLinkError(portNumber, error.value(), std::move(report));
}

// Here device() holds the path of the assignment file, as no device is known. Code that shows or
// opens device() has to allow for that.
SerialLinkError assignmentFailure(int portNumber, const AssignmentFileError &error)
{
    PortReport report{.headline = headlineOfOpen(portNumber, error.what()),
                      .remedy = "Mend or remove that line; \"vantrel ports\" lists the serial devices and assigns "
                                "one to a port.",
                      .details = {devicesDetail(serialDevices())}};
    return SerialLinkError(portNumber, error.path(), std::move(report));
}

} // namespace

ChosenDevice portDevice(int portNumber, const DeviceSources &sources)
{
    // Both kinds of configuration error leave as SerialLinkError, so a caller handles them like a
    // port that cannot be opened. Other exceptions pass through unchanged.
    try {
        return choosePortDevice(portNumber, sources);
    } catch (const DeviceVariableError &error) {
        throw variableFailure(portNumber, error);
    } catch (const AssignmentFileError &error) {
        throw assignmentFailure(portNumber, error);
    }
}

ChosenDevice portDeviceOfThisRun(int portNumber)
{
    // The environment is read anew on each call.
    return portDevice(portNumber, DeviceSources::ofThisRun());
}

// `location` is what gets examined and `device` is only the name used in the answer. An empty
// result means that nothing speaks against the device, not that it will open.
std::optional<std::string> whyNoSerialPort(const std::string &device, const std::string &location)
{
    std::error_code unknown;
    const std::filesystem::file_status status = std::filesystem::status(location, unknown);
    if (!std::filesystem::exists(status))
        return device + " is not there";
    if (!std::filesystem::is_character_file(status))
        return device + " is not a serial port";
#ifdef Q_OS_UNIX
    // Opened as Qt Serial Port opens it, without taking it as this process's terminal.
    const int fd = ::open(location.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // A device that cannot be opened here is not judged: it may be a serial port that is held or
    // that this user may not use, which the real open will report. One that opens but is no
    // terminal, such as /dev/null, is refused.
    if (fd >= 0) {
        const bool terminal = ::isatty(fd);
        ::close(fd);
        if (!terminal)
            return device + " is not a serial port";
    }
#endif
    return std::nullopt;
}

SerialLinkError openFailure(int portNumber, const ChosenDevice &chosen, const OpenFacts &facts, const QString &reason)
{
    const OpenFault fault = classify(portNumber, chosen, facts, reason.toStdString());
    PortReport report{.headline = headlineOfOpen(portNumber, fault.why), .remedy = fault.remedy};
    report.details.push_back((chosen.chosenBy.empty() ? "This build's pattern " + std::string(serialDevicePattern())
                                                      : chosen.chosenBy) +
                             " chose this device.");
    if (!fault.detail.empty())
        report.details.push_back(fault.detail);
    std::vector<SerialDevice> devices = serialDevices();
    // Written before the assigned devices are added below, so that the detail names only what the
    // system lists.
    report.details.push_back(devicesDetail(devices));
    // An offer is of use only if assigning can change the outcome: the variable would win over any
    // assignment, and without a path for the user's file there is nowhere to write one.
    if (fault.wrongDevice && !chosen.byVariable && !userAssignmentsPath().empty()) {
        const std::vector<SerialDevice> assigned = assignedDevices(portNumber, devices);
        devices.insert(devices.end(), assigned.begin(), assigned.end());
        // Each offer goes in twice, as an entry a program can act on and as a command in the
        // details for those who read only the text.
        for (const SerialDevice &device : offeredDevices(devices, chosen.device)) {
            report.offers.push_back({device.path, offerCaption(portNumber, device)});
            report.details.push_back(offerCommand(portNumber, device));
        }
    }
    report.details.push_back("Qt's error: " + reason.toStdString() + ".");
    return SerialLinkError(portNumber, chosen.device, std::move(report));
}

SerialLinkError lineFailure(int portNumber, const std::string &device, LineFault fault, const QString &reason)
{
    const std::string port = "Serial port " + std::to_string(portNumber);
    PortReport report;
    // There is no default branch: a new LineFault needs a case of its own, or the headline and
    // remedy stay empty.
    switch (fault) {
    case LineFault::Disconnected:
        // Its own text carries Qt's stale errno ("No such file or
        // directory", "Resource temporarily unavailable"): it is left out.
        report.headline = port + " failed: " + device + " was disconnected.";
        report.remedy = "Check the cable and the serial adapter, " + kStartAgain;
        break;
    case LineFault::ReadFailed:
    case LineFault::WriteFailed:
        report.headline = port + " failed: " + device + " gave an error when " +
                          (fault == LineFault::ReadFailed ? "read." : "written to.");
        report.remedy = "Unplug the serial adapter and plug it in again (if it fails again, the system's log, "
                        "journalctl -k, tells what its driver saw), " + kStartAgain;
        break;
    case LineFault::TakesNoMore:
        report.headline = port + " failed: " + device + " takes no more bytes.";
        report.remedy = "The adapter or its driver has stopped sending: unplug the adapter and plug it in again, " +
                        kStartAgain;
        break;
    case LineFault::Unwatchable:
        report.headline = port + " (" + device + ") cannot be watched.";
        report.remedy = "Close programs you do not need, " + kStartAgain;
        break;
    }
    // Other faults show the reason when there is one.
    if (fault != LineFault::Disconnected && !reason.isEmpty())
        report.details.push_back("The error: " + reason.toStdString() + ".");
    // This is what tells the report apart from one made by openFailure().
    report.whileOpen = true;
    return SerialLinkError(portNumber, device, std::move(report));
}

// `why` is a clause without a full stop. The port was not open, so whileOpen keeps its false.
SerialLinkError assignFailure(int portNumber, const std::string &device, const std::string &why)
{
    PortReport report{.headline = "Serial port " + std::to_string(portNumber) + " cannot be given " + device + ": " +
                                  why + ".",
                      .remedy = "Check the file and its folder, " + kStartAgain};
    return SerialLinkError(portNumber, device, std::move(report));
}

std::optional<std::string> lockFileOf([[maybe_unused]] const std::string &device,
                                      [[maybe_unused]] const QStringList &lockFolders)
{
#ifdef Q_OS_UNIX
    // The name as Qt Serial Port's portNameFromSystemLocation() makes it.
    QString name = QString::fromStdString(systemLocation(device));
    if (name.startsWith("/dev/"))
        name.remove(0, 5);
    name.replace('/', '_');
    for (const QString &folder : lockFolders) {
        const QString path = folder + "/LCK.." + name;
        const QFileInfo info(folder);
        // The first folder that fits is taken. The file need not exist: a folder this user can
        // write to is enough, and lockFault() then finds nothing.
        if (info.isReadable() && (QFile::exists(path) || info.isWritable()))
            return path.toStdString();
    }
#endif
    return std::nullopt;
}

std::optional<LockFault> lockFault([[maybe_unused]] const std::string &path,
                                   [[maybe_unused]] const std::string &device)
{
#ifdef Q_OS_UNIX
    // A QLockFile: the process id, the program's name and the host, a line each.
    QFile file(QString::fromStdString(path));
    struct stat status {};
    // Without a lock file there is nothing to explain, and classify() goes on to its other tests.
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    const std::string owner = ownerOf(status);
    // The answer for a lock whose holder cannot be told. Its detail is half a sentence, which each
    // use below completes.
    const LockFault unknownHolder{"a lock file stands in the way",
                                  "If no program uses the port, remove it (sudo rm " + path + "), " + kStartAgain,
                                  "The lock file " + path + " of " + owner};
    if (!file.open(QIODevice::ReadOnly))
        return LockFault{unknownHolder.why, unknownHolder.remedy, unknownHolder.detail + " cannot be read."};
    bool isNumber = false;
    // The lines must be read in the file's order, the number before the name. Text that is no
    // number gives 0 and clears isNumber.
    const long pid = file.readLine().trimmed().toLong(&isNumber);
    const std::string taker = file.readLine().trimmed().toStdString();
    // This must come before processEnded(): kill() takes 0 or a negative number for a group of
    // processes, not for one.
    if (!isNumber || pid <= 0)
        return LockFault{unknownHolder.why, unknownHolder.remedy, unknownHolder.detail + " names no process."};
    const std::string takerText =
        (taker.empty() ? "a program" : taker) + " (process " + std::to_string(pid) + " of " + owner + ")";
    // A process with another name took the number after the lock's program ended.
    const bool running = !processEnded(pid);
    const std::string name = running ? processName(pid) : std::string();
    // The system cuts the name to 15 characters, so it is compared with the start of the one in
    // the lock file: "vantrel-termina" matches "vantrel-terminal-app". A running process whose
    // name cannot be read counts as the holder, so that the user is not told to remove a lock in
    // use.
    if (running && (name.empty() || taker.compare(0, name.size(), name) == 0))
        return LockFault{"another program holds " + device, "Close " + takerText + ", " + kStartAgain,
                         "The lock file " + path + " was taken by " + takerText + "."};
    // Reached when the process has ended, or when its number now belongs to a program of another
    // name.
    return LockFault{"a lock file left by a program that has ended stands in the way",
                     "Only " + owner + " can remove it: sudo rm " + path + ", " + kStartAgain,
                     "The lock file " + path + " was left by " + takerText + ", which has ended."};
#else
    return std::nullopt;
#endif
}

std::vector<SerialDevice> serialDevices()
{
    std::vector<SerialDevice> devices;
    for (const QSerialPortInfo &port : QSerialPortInfo::availablePorts()) {
        const std::string path = port.systemLocation().toStdString();
        devices.push_back({path, port.description().toStdString(), port.manufacturer().toStdString(),
                           port.serialNumber().toStdString(), stableNameOf(path)});
    }
    // Sorted as text, so /dev/ttyUSB10 comes before /dev/ttyUSB2. The details and the offers keep
    // this order.
    std::sort(devices.begin(), devices.end(),
              [](const SerialDevice &a, const SerialDevice &b) { return a.path < b.path; });
    return devices;
}

std::string devicesDetail(const std::vector<SerialDevice> &devices)
{
    if (devices.empty())
        return "The system lists no serial device.";
    std::string text = "Serial devices on this PC: ";
    // The first device is known by its address, so the loop has to go by reference; a copy would
    // never match and a comma would lead the list.
    for (const SerialDevice &device : devices)
        text += (&device == &devices.front() ? "" : ", ") + named(device);
    return text + ".";
}

std::vector<SerialDevice> offeredDevices(const std::vector<SerialDevice> &devices, const std::string &failed)
{
    std::vector<SerialDevice> offered;
    // The failed device goes out before the test below. With /dev/ttyS0 and a failed /dev/ttyUSB0,
    // only /dev/ttyS0 is left and is offered; with a second adapter there, that adapter is offered
    // and /dev/ttyS0 is dropped.
    std::copy_if(devices.begin(), devices.end(), std::back_inserter(offered),
                 [&](const SerialDevice &device) { return !sameDevice(device.path, failed); });
    // The PC's own ports are rarely the one the board is on where an adapter is plugged in.
    const auto ownPort = [](const SerialDevice &device) { return device.path.starts_with("/dev/ttyS"); };
    // For an empty list all_of() is true, so nothing is erased.
    if (!std::all_of(offered.begin(), offered.end(), ownPort))
        std::erase_if(offered, ownPort);
    return offered;
}

std::string offerCaption(int portNumber, const SerialDevice &device)
{
    return "Use " + named(device) + " as port " + std::to_string(portNumber);
}

std::string offerCommand(int portNumber, const SerialDevice &device)
{
    // The command gives the stable name where there is one, while the text before it shows the
    // path that the user knows from the device list.
    return "To use " + named(device) + " as port " + std::to_string(portNumber) + ": vantrel ports assign " +
           std::to_string(portNumber) + " " + device.stableName.value_or(device.path);
}

} // namespace vantrel
