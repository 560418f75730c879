#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// Which device stands for port N, assigned once by the technician: the Linux
// counterpart of the port numbers the system gives on Windows. A file for the
// user and one for the machine, a line per port, "N DEVICE"; blank lines and
// lines that begin with '#' are for people.
// The machine's file, as this build was configured
// (VANTREL_MACHINE_ASSIGNMENTS): /etc/vantrel/ports, or one in the build tree
// of a build with simulated ports.
std::string machineAssignmentsPath();
// $XDG_CONFIG_HOME/vantrel/ports, or ~/.config/vantrel/ports; empty when
// neither variable is set.
std::string userAssignmentsPath();

// The lowest and highest port a line may assign.
inline constexpr int kFirstPort = 1;
inline constexpr int kLastPort = 99;
// `text` as a port number from kFirstPort to kLastPort; empty when it is none.
std::optional<int> portNumberOf(std::string_view text);

// Whether two names stand for the same device: the same path, or links to one.
bool sameDevice(const std::string &a, const std::string &b);

// A line that cannot be understood: "line 3 of /etc/vantrel/ports: ...".
class AssignmentFileError : public std::runtime_error {
public:
    AssignmentFileError(const std::string &path, int line, const std::string &why);

    const std::string &path() const { return m_path; }
    int line() const { return m_line; }

private:
    std::string m_path;
    int m_line;
};

// A line that could not be understood, mended by an assign or an unassign:
// "line 2 of /etc/vantrel/ports was not understood ("COM2" is no port
// number ...): it is now a comment".
struct MendedLine {
    AssignmentFileError fault;
    std::string now;  // "it is replaced", "it is removed", "it is now a comment"

    std::string said() const { return std::string(fault.what()) + ": " + now + "."; }
};

// One assignment file, read whole and written back whole, keeping its
// comments and the order of its lines. A line may end in a comment from '#'.
// A line that cannot be understood stops only its own port: the programs of
// every other port go on, and an assign or an unassign mends it.
class AssignmentFile {
public:
    // A file that is not there holds no assignment. Throws
    // AssignmentFileError for a file that is there but cannot be read.
    static AssignmentFile read(const std::string &path);

    const std::string &path() const { return m_path; }
    // Throws AssignmentFileError for a line of the port's, or one whose port
    // cannot be told, that cannot be understood.
    std::optional<std::string> deviceOf(int port) const;
    // The line, from 1, that assigns `port`.
    std::optional<int> lineOf(int port) const;
    // Those of the lines that are understood.
    std::map<int, std::string> assignments() const;
    // Each line that cannot be understood, in the file's order.
    std::vector<AssignmentFileError> faults() const;

    // Replaces the port's line, or adds one at the end. Gives the lines
    // mended on the way: a line of the port's that could not be understood is
    // replaced or removed, and one whose port cannot be told becomes a
    // comment, since it stopped this port too.
    std::vector<MendedLine> assign(int port, const std::string &device);
    // Removes the port's line, and mends as assign() does.
    struct Unassigned {
        bool removed;  // there was a line of the port's that was understood
        std::vector<MendedLine> mended;
    };
    Unassigned unassign(int port);
    // Writes the file in one step (a new file put in its place), making its
    // folder when needed. Throws std::system_error when it cannot.
    void write() const;

private:
    struct Line {
        std::string text;
        std::optional<int> port;  // empty for a comment or a blank line, or one whose port cannot be told
        std::string device;
        std::string fault = {};  // why it cannot be understood; empty when it can
    };

    static Line parse(const std::string &text, const std::vector<Line> &before);
    AssignmentFileError faultOf(std::size_t index) const;
    bool stops(const Line &line, int port) const;
    std::vector<MendedLine> rewrite(int port, const std::optional<Line> &replacement);

    std::string m_path;
    std::vector<Line> m_lines;
};

// Where the system keeps a name for each USB serial adapter that stays the
// same whichever socket it is plugged into and in whatever order.
inline constexpr char kStableDeviceFolder[] = "/dev/serial/by-id";
// The stable name in `folder` of `device` (a path, or a link to it); empty
// when it has none.
std::optional<std::string> stableNameOf(const std::string &device, const std::string &folder = kStableDeviceFolder);

// Assigns `device` to `port` in the assignment file at `path`, by its stable
// name when it has one. Throws AssignmentFileError when the file cannot be
// read and std::system_error when it cannot be written.
struct Assigned {
    std::string written;  // the name written
    std::vector<MendedLine> mended;
};
Assigned assignPort(int port, const std::string &device, const std::string &path);

// Where a program looks for its port's device, in this order: the variable
// VANTREL_SERIAL_DEVICE (its value, blanks around it dropped), the user's
// file, the machine's file, the built-in pattern.
struct DeviceSources {
    std::optional<std::string> variable;
    std::string userFile;
    std::string machineFile = machineAssignmentsPath();

    static DeviceSources ofThisRun();
};

struct ChosenDevice {
    std::string device;
    // What chose it, for a report: "VANTREL_SERIAL_DEVICE=/dev/ttyUSB0" or
    // "line 2 of /home/ann/.config/vantrel/ports"; empty for the built-in
    // pattern.
    std::string chosenBy;
    // The variable chose it, which an assignment cannot override.
    bool byVariable = false;
};

// A value of the variable that names no device, for `fault()` (patternFault()).
class DeviceVariableError : public std::runtime_error {
public:
    DeviceVariableError(std::string value, const std::string &fault);

    const std::string &value() const { return m_value; }

private:
    std::string m_value;
};

// Throws DeviceVariableError when the variable's value names no device, and
// AssignmentFileError when a line of either file cannot be understood.
ChosenDevice choosePortDevice(int portNumber, const DeviceSources &sources);

} // namespace vantrel
