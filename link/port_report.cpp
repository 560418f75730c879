/*
 * Builds the error that tells the user why a port did not open and what to do next. openFailure
 * joins what chose the device, one remedy and the advice on devices. When Qt's reason speaks of a
 * lock, lockFileOf finds the file and lockRemedy reads it and asks the system whether its process
 * still runs; otherwise, or when these give nothing, remedyFor supplies the remedy. The devices
 * are listed anew for each report.
 */
#include "port_report.h"

#include "port_assignment.h"
#include "port_device.h"
#include "qt_serial_link.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QStringList>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>

#include <pwd.h>
#include <sys/stat.h>
#endif

namespace vantrel {
namespace {

std::string assignment(const std::string &value)
{
    return std::string(kDeviceVariable) + "=" + value;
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
    // Signal 0 sends nothing and only checks that the process exists. A failure other than ESRCH,
    // such as EPERM for another user's process, means that it is there. The number must be
    // positive, since kill() takes zero and negative ones for process groups.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        return true;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The state letter follows the name in parentheses, and the name may itself hold spaces and
    // ')': "4242 (a) b) Z 1" is cut after the last ')' and leaves "Z 1", a zombie.
    const qsizetype nameEnd = line.lastIndexOf(')');
    return nameEnd >= 0 && line.mid(nameEnd + 1).trimmed().startsWith('Z');
}

std::string ownerOf(const struct stat &status)
{
    // A user id without an account entry gives a null pointer; the report then shows the number,
    // as in "user 1000".
    if (const passwd *user = ::getpwuid(status.st_uid))
        return user->pw_name;
    return "user " + std::to_string(status.st_uid);
}
#endif

} // namespace

std::string programName()
{
    // A report may be wanted before the application object exists, and then there is no name to
    // ask for.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationName().toStdString();
    return "the program";
}

std::optional<std::string> lockFileOf([[maybe_unused]] const std::string &device)
{
#ifdef Q_OS_UNIX
    // As Qt Serial Port's serialPortLockFilePath() and portNameFromSystemLocation().
    static const QStringList kFolders{"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp",
                                      "/tmp", "/var/tmp", "/var/lock/lockdev", "/run/lock"};
    QString name = QString::fromStdString(device);
    if (!name.startsWith('/') && !name.startsWith("./") && !name.startsWith("../"))
        name.prepend("/dev/");
    if (name.startsWith("/dev/"))
        name.remove(0, 5);
    // "ttyUSB0" and "/dev/ttyUSB0" both end as "ttyUSB0", and "/dev/serial/by-id/x" ends as
    // "serial_by-id_x". The "/dev/" has to go before the slashes are replaced, or it would no
    // longer be found.
    name.replace('/', '_');
    for (const QString &folder : kFolders) {
        const QString path = folder + "/LCK.." + name;
        const QFileInfo info(folder);
        // A file that is already there counts even in a folder this user cannot write to, since
        // another user's lock stands in the way just the same.
        if (info.isReadable() && (QFile::exists(path) || info.isWritable()))
            return path.toStdString();
    }
#endif
    return std::nullopt;
}

std::string lockRemedy([[maybe_unused]] const std::string &path)
{
#ifdef Q_OS_UNIX
    // A QLockFile: the process id, the program's name and the host, a line each.
    QFile file(QString::fromStdString(path));
    struct stat status {};
    // The status comes before the open because it needs no right to read the file, so the owner
    // can be named even when the contents are closed to this user. The empty result sends
    // openFailure on to remedyFor.
    if (::stat(path.c_str(), &status) != 0)
        return {};
    const std::string owner = ownerOf(status);
    if (!file.open(QIODevice::ReadOnly))
        return "The lock file " + path + " of " + owner + " stands in the way and cannot be read. If no program "
               "uses the port, remove it (sudo rm " + path + "), then start this program again.";
    bool isNumber = false;
    const long pid = file.readLine().trimmed().toLong(&isNumber);
    const std::string taker = file.readLine().trimmed().toStdString();
    const std::string takerText = (taker.empty() ? "a program" : taker) + " (process " + std::to_string(pid) +
                                  " of " + owner + ")";
    // Leaves before processEnded, which must not be given zero or a negative number.
    if (!isNumber || pid <= 0)
        return "The lock file " + path + " of " + owner + " stands in the way. If no program uses the port, "
               "remove it (sudo rm " + path + "), then start this program again.";
    // A process with another name took the number after the lock's program ended.
    const bool running = !processEnded(pid);
    const std::string name = running ? processName(pid) : std::string();
    // The system's name may be cut to 15 characters, so it only has to begin the name in the lock:
    // "configuration-t" matches "configuration-tool". When the name cannot be read, the running
    // process is taken for the holder, so that nobody is told to remove a live lock.
    if (running && (name.empty() || taker.compare(0, name.size(), name) == 0))
        return "Another program holds the port: close it, then start this program again. It is " + takerText +
               ", which holds the lock file " + path + ".";
    return "The lock file " + path + " was left by " + takerText + ", which has ended; only " + owner +
           " can remove it: sudo rm " + path + ", then start this program again.";
#else
    return {};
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
    // Gives the list, and with it the suggestion in devicesAdvice, an order that does not hang on
    // how the system lists the ports. It compares text, so "ttyUSB10" comes before "ttyUSB2".
    std::sort(devices.begin(), devices.end(),
              [](const SerialDevice &a, const SerialDevice &b) { return a.path < b.path; });
    return devices;
}

std::string devicesAdvice(const std::vector<SerialDevice> &devices, const std::string &failed,
                          const std::string &program)
{
    if (devices.empty())
        return "The system shows no serial device: plug in the serial adapter.";
    std::string text = "Serial devices on this PC: ";
    const SerialDevice *suggested = nullptr;
    for (const SerialDevice &device : devices) {
        if (&device != &devices.front())
            text += ", ";
        text += device.path;
        if (!device.description.empty())
            text += " (" + device.description + ")";
        // The first adapter, else the first device, other than the one that failed.
        const auto isAdapter = [](const SerialDevice &d) {
            return d.path.find("USB") != std::string::npos || d.path.find("ACM") != std::string::npos;
        };
        // With ttyS0, ttyUSB0 and ttyUSB1, ttyS0 is taken first, ttyUSB0 replaces it as an
        // adapter, and ttyUSB1 changes nothing. The pointer refers into `devices`, which stays
        // unchanged here.
        if (device.path != failed && (!suggested || (isAdapter(device) && !isAdapter(*suggested))))
            suggested = &device;
    }
    text += ".";
    // A device that is there but cannot be opened wants no other.
    const bool failedIsThere = std::any_of(devices.begin(), devices.end(),
                                           [&](const SerialDevice &device) { return device.path == failed; });
    if (suggested && !failedIsThere)
        text += " To use " + suggested->path + ", start the program as: " + assignment(suggested->path) + " " +
                program;
    return text;
}

SerialLinkError openFailure(int portNumber, const std::string &device, const std::string &chosenBy,
                            QSerialPort::SerialPortError error, const QString &reason)
{
    std::string what;
    if (error == QSerialPort::PermissionError && reason.contains("lock", Qt::CaseInsensitive)) {
        if (const std::optional<std::string> path = lockFileOf(device))
            what = lockRemedy(*path);
    }
    // Reached with nothing when the error is no lock, no lock folder fits, or the lock file has
    // gone in the meantime.
    if (what.empty())
        what = remedyFor(error, reason);
    std::string remedy;
    // The order is the order of reading: who chose the device, what to do, what else there is.
    // Empty parts are passed over, so no double space appears.
    for (const std::string &part : {chosenBy.empty() ? std::string() : chosenBy + " chose this device.", what,
                                    devicesAdvice(serialDevices(), device, programName())}) {
        if (!part.empty())
            remedy += (remedy.empty() ? "" : " ") + part;
    }
    return SerialLinkError(portNumber, device, reason.toStdString(), remedy);
}

} // namespace vantrel
