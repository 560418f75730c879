#pragma once

#include "serial_link.h"

#include <QSerialPort>
#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace vantrel {

// The report of a port that cannot be opened: Qt's `reason`, what to do about
// `error` (remedyFor), the lock file and who holds it when the lock stood in
// the way, what chose `device` (ChosenDevice::chosenBy) unless the built-in
// pattern did, and the serial devices there are.
SerialLinkError openFailure(int portNumber, const std::string &device, const std::string &chosenBy,
                            QSerialPort::SerialPortError error, const QString &reason);

// The program's name, as a report tells the user to start it.
std::string programName();

// Where Qt Serial Port keeps the lock file of `device`: "LCK.." and the
// device's name less "/dev/", with every '/' made '_', in the first of its
// lock folders that is readable and either holds that file already or is
// writable. Empty when there is none (and on systems without lock files).
std::optional<std::string> lockFileOf(const std::string &device);

// What to do about the lock file at `path` that kept the port from being
// locked: close the live program that holds it, or remove it when the program
// that took it has ended. Empty when the file is gone or says nothing useful.
std::string lockRemedy(const std::string &path);

// A serial device the system lists (QSerialPortInfo::availablePorts()).
struct SerialDevice {
    std::string path;         // "/dev/ttyUSB0"
    std::string description;  // "FT232R USB UART", or empty
    std::string manufacturer = {};                // "FTDI", or empty
    std::string serialNumber = {};                // "A10K3QJ5", or empty
    std::optional<std::string> stableName = {};  // its name in /dev/serial/by-id, if it has one
};
std::vector<SerialDevice> serialDevices();

// The serial devices there are and how to choose one with the variable for
// `program`; none is suggested in place of `failed`, the device that cannot be
// opened, when it is one of them.
std::string devicesAdvice(const std::vector<SerialDevice> &devices, const std::string &failed,
                          const std::string &program);

} // namespace vantrel
