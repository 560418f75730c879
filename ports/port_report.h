#pragma once

#include "port_assignment.h"
#include "port_failure.h"

#include <QSerialPort>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

namespace vantrel {

// The reports of port failures: every text the user reads of them is made
// here. A headline says what happened to which port and device, the remedy
// what to do; the details add what helps those who look further.

// The device that port `portNumber` opens, as choosePortDevice() chooses it.
// Throws SerialLinkError, the report of the variable or the file's line,
// when it names none.
ChosenDevice portDevice(int portNumber, const DeviceSources &sources);
// The same for this run's variable and files.
ChosenDevice portDeviceOfThisRun(int portNumber);

// Why `device` (as it is shown; at `location`) is no serial port, as a
// program that tried to open it would tell: it is not there, or is a plain
// file, a folder, or a device that is no terminal (/dev/null). Empty when it
// may be one, also when it cannot be opened to tell (another program holds
// it, this user may not open it): the program will tell then.
std::optional<std::string> whyNoSerialPort(const std::string &device, const std::string &location);

// The report of a port whose device `chosen` cannot be opened, from the
// `facts` (factsOf) and Qt's `reason`, only shown: why, and what to do; the
// lock file and who holds it when the lock stood in the way; what chose the device;
// the serial devices there are. In place of a device that is not there or is
// no serial port it offers those there are, unless the variable chose it (the
// variable would still win over an assignment).
struct OpenFacts;
SerialLinkError openFailure(int portNumber, const ChosenDevice &chosen, const OpenFacts &facts, const QString &reason);
// How a port that was open failed.
enum class LineFault {
    Disconnected,  // the line hung up: an adapter unplugged, a cable pulled
    ReadFailed,    // the system gave an error reading the device
    WriteFailed,   // the system gave an error writing to it
    TakesNoMore,   // the system took none of the bytes written for longer than any command
    Unwatchable,   // the system gives no way to watch the line
};
// The report of a port that failed while open; `reason` is the system's or
// Qt's own text, where the fault has one.
SerialLinkError lineFailure(int portNumber, const std::string &device, LineFault fault, const QString &reason);
// The report of a device taken for port `portNumber` that could not be
// assigned to it in the user's file, for `why`.
SerialLinkError assignFailure(int portNumber, const std::string &device, const std::string &why);

// Where Qt Serial Port keeps the lock file of `device`: "LCK.." and the
// device's name less "/dev/", with every '/' made '_', in the first of its
// `lockFolders` (qt_quirks::lockFolders()) that is readable and either holds
// that file already or is writable. Empty when there is none (and on systems
// without lock files).
std::optional<std::string> lockFileOf(const std::string &device, const QStringList &lockFolders);

// What a lock file that kept `device` from being locked means for the report.
struct LockFault {
    std::string why;     // the headline's end: "another program holds /dev/ttyUSB0"
    std::string remedy;  // close the live program that holds it, or remove the file left behind
    std::string detail;  // the file, and who took it
};
// Empty when the file at `path` is gone.
std::optional<LockFault> lockFault(const std::string &path, const std::string &device);

// Why a device cannot be opened, for the report's headline, and what to do.
struct OpenFault {
    std::string why;
    std::string remedy;
    std::string detail = {};
    bool wrongDevice = false;  // another device would do: it is not there, or no serial port
};

// What the system says of a device that could not be opened, taken from the
// device itself and Qt's error code, never from Qt's text: that follows the
// user's language.
struct OpenFacts {
    QSerialPort::SerialPortError error;
    std::optional<LockFault> lock = {};  // a lock file of the device stands
    bool there = false;                  // something is at the path
    bool characterDevice = false;
    bool mayReadAndWrite = false;  // this user's rights on it
    // When this user may not: who owns it, and the group that may use it
    // when this user is not in that group.
    std::string owner = {};
    std::optional<std::string> groupToJoin = {};
};

// The facts of `device`, which Qt could not open with `error`: the lock file
// is looked for in `lockFolders`.
OpenFacts factsOf(const std::string &device, QSerialPort::SerialPortError error, const QStringList &lockFolders);
// Why, from the facts alone; Qt's `reason` is only shown, in the last case.
OpenFault classify(int portNumber, const ChosenDevice &chosen, const OpenFacts &facts, const std::string &reason);

// A serial device the system lists (QSerialPortInfo::availablePorts()).
struct SerialDevice {
    std::string path;                            // "/dev/ttyUSB0"
    std::string description = {};                // "FT232R USB UART", or empty
    std::string manufacturer = {};               // "FTDI", or empty
    std::string serialNumber = {};               // "A10K3QJ5", or empty
    std::optional<std::string> stableName = {};  // its name in /dev/serial/by-id, if it has one
};
std::vector<SerialDevice> serialDevices();

// The detail that lists `devices`: "Serial devices on this PC: /dev/ttyS0,
// /dev/ttyUSB0 (FT232R USB UART)."
std::string devicesDetail(const std::vector<SerialDevice> &devices);

// The devices a report offers in place of `failed`, of `devices` (those the
// system lists, then those assigned to other ports that are there): every one
// but `failed`, the PC's own serial ports (ttyS) only when there is no other.
std::vector<SerialDevice> offeredDevices(const std::vector<SerialDevice> &devices, const std::string &failed);

// The button that takes `device` for port `portNumber` from now on: "Use
// /dev/ttyUSB0 (FT232R USB UART) as port 1".
std::string offerCaption(int portNumber, const SerialDevice &device);
// The detail with the command that does the same: "To use /dev/ttyUSB0 (FT232R
// USB UART) as port 1: vantrel ports assign 1 /dev/serial/by-id/usb-FTDI_...".
std::string offerCommand(int portNumber, const SerialDevice &device);

} // namespace vantrel
