/*
 * Decides which device stands for a port, and edits the text files that say so. choosePortDevice()
 * asks the variable, the user's file, the machine's file and the built-in pattern in turn, and the
 * first that answers wins. read() keeps one Line for each line of text, faulty ones included, so a
 * line's index plus one is the number its messages give. assignPort() runs read(), assign() and
 * write() in that order: assign() changes only the lines in memory, and the file stays as it was
 * until write().
 */
#include "port_assignment.h"

#include "file_replacement.h"
#include "port_device.h"
#include "quoted_text.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace vantrel {
// The whole text must be the number: "7x" stops short of the end, from_chars() takes no "+7", and
// a number too large for an int comes back as an error. "07" passes as 7, while "0", "-1" and
// "100" fall outside the range.
std::optional<int> portNumberOf(std::string_view text)
{
    int port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || port < kFirstPort ||
        port > kLastPort)
        return std::nullopt;
    return port;
}

// Equal text is tested first because equivalent() needs devices that exist: an unplugged adapter
// still matches its own name. An error from equivalent() counts as not the same.
bool sameDevice(const std::string &a, const std::string &b)
{
    std::error_code unknown;
    return a == b || std::filesystem::equivalent(systemLocation(a), systemLocation(b), unknown);
}

std::string machineAssignmentsPath()
{
    return VANTREL_MACHINE_ASSIGNMENTS;
}

// Callers have to expect the empty result: choosePortDevice() skips it, and openFailure() then
// offers no other device.
std::string userAssignmentsPath()
{
    // Only an absolute XDG_CONFIG_HOME counts; a relative one is to be ignored.
    if (const char *config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
        return std::string(config) + "/vantrel/ports";
    if (const char *home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.config/vantrel/ports";
    return {};
}

// A `line` of 0 means that the file as a whole is at fault, and the message then begins with the
// path.
AssignmentFileError::AssignmentFileError(const std::string &path, int line, const std::string &why)
    : std::runtime_error((line > 0 ? "line " + std::to_string(line) + " of " : std::string()) + path + ": " + why),
      m_path(path),
      m_line(line)
{
}

AssignmentFile AssignmentFile::read(const std::string &path)
{
    AssignmentFile file;
    file.m_path = path;
    // Not there, or in a folder this user may not look into (a HOME of
    // another user's): nothing is assigned there for this user.
    std::error_code unknown;
    if (!std::filesystem::exists(path, unknown))
        return file;
    std::ifstream in(path);
    if (!in)
        throw AssignmentFileError(path, 0, "cannot be read: " + std::generic_category().message(errno));
    // Each line is parsed against those before it, which is how a port assigned twice is found.
    // getline() drops the newline but leaves a "\r", which kBlanks treats as a blank.
    for (std::string text; std::getline(in, text);)
        file.m_lines.push_back(parse(text, file.m_lines));
    return file;
}

AssignmentFile::Line AssignmentFile::parse(const std::string &text, const std::vector<Line> &before)
{
    // The text is kept exactly as read, so that write() gives untouched lines back unchanged. The
    // rest is cut at blanks: "1 /dev/ttyUSB0 # desk" gives the port "1", the device "/dev/ttyUSB0"
    // and the rest "# desk". A # that touches the device is part of its name.
    Line line{text, std::nullopt, {}};
    std::string_view content = trimmed(text);
    if (content.empty() || content.front() == '#')
        return line;
    const std::size_t blank = content.find_first_of(kBlanks);
    const std::string_view portText = content.substr(0, blank);
    content = blank == std::string_view::npos ? std::string_view{} : trimmed(content.substr(blank));
    const std::size_t deviceEnd = content.find_first_of(kBlanks);
    const std::string_view device = content.substr(0, deviceEnd);
    const std::string_view rest = deviceEnd == std::string_view::npos ? std::string_view{} : trimmed(content.substr(deviceEnd));
    line.port = portNumberOf(portText);
    if (!line.port) {
        line.fault = inQuotes(portText) + " is no port number from " + std::to_string(kFirstPort) + " to " +
                     std::to_string(kLastPort) + " (a line is \"PORT DEVICE\", e.g. \"1 /dev/ttyUSB0\")";
    } else if (device.empty() || device.front() == '#') {
        line.fault = "port " + std::to_string(*line.port) + " is given no device";
    } else if (device.front() != '/' || withControlsEscaped(device) != device) {
        // A device is named in every report of its port: none that would show escaped.
        line.fault = inQuotes(device) + " is no device path (one begins with / and holds only printable text)";
    } else if (!rest.empty() && rest.front() != '#') {
        line.fault = inQuotes(rest) + " follows the device (a line holds a port and a device, then at most a "
                                      "comment from #)";
    } else if (const auto earlier = std::ranges::find_if(
                   before, [&](const Line &other) { return other.port == line.port && other.fault.empty(); });
               earlier != before.end()) {
        // The earlier line stays good and the later one carries the fault: with "1 /dev/ttyS0" and
        // then "1 /dev/ttyS1", deviceOf(1) throws for the second until it is mended.
        line.fault = "port " + std::to_string(*line.port) + " is assigned on line " +
                     std::to_string(earlier - before.begin() + 1) + " already";
    }
    // A faulty line gets no device but keeps the port that was read, which lets stops() hold the
    // fault to that port.
    if (line.fault.empty())
        line.device = std::string(device);
    return line;
}

AssignmentFileError AssignmentFile::faultOf(std::size_t index) const
{
    return AssignmentFileError(m_path, static_cast<int>(index) + 1, m_lines[index].fault);
}

// A line not understood stops its own port, and every port when whose it is
// cannot be told.
bool AssignmentFile::stops(const Line &line, int port) const
{
    // "2 ttyS0" stops port 2 alone; "x /dev/ttyS0" has no port and stops them all.
    return !line.fault.empty() && (!line.port || line.port == port);
}

std::optional<std::string> AssignmentFile::deviceOf(int port) const
{
    // All lines are checked before an answer is given, so a good line does not hide a faulty one
    // for the same port further down.
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        if (stops(m_lines[i], port))
            throw faultOf(i);
    }
    if (const std::optional<int> line = lineOf(port))
        return m_lines[*line - 1].device;
    return std::nullopt;
}

std::optional<int> AssignmentFile::lineOf(int port) const
{
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        if (m_lines[i].port == port && m_lines[i].fault.empty())
            return static_cast<int>(i) + 1;
    }
    return std::nullopt;
}

std::map<int, std::string> AssignmentFile::assignments() const
{
    std::map<int, std::string> ports;
    // Two good lines never share a port, since parse() faults the second, so no entry here
    // overwrites another.
    for (const Line &line : m_lines) {
        if (line.port && line.fault.empty())
            ports[*line.port] = line.device;
    }
    return ports;
}

std::vector<AssignmentFileError> AssignmentFile::faults() const
{
    std::vector<AssignmentFileError> found;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        if (!m_lines[i].fault.empty())
            found.push_back(faultOf(i));
    }
    return found;
}

std::vector<MendedLine> AssignmentFile::assign(int port, const std::string &device)
{
    return rewrite(port, Line{std::to_string(port) + " " + device, port, device});
}

AssignmentFile::Unassigned AssignmentFile::unassign(int port)
{
    // This has to be asked before rewrite() takes the line out.
    const bool removed = lineOf(port).has_value();
    return {removed, rewrite(port, std::nullopt)};
}

// The port's first line, understood or not, becomes `replacement`, and its
// other lines go; a line whose port cannot be told becomes a comment, its
// text kept for whoever meant it.
std::vector<MendedLine> AssignmentFile::rewrite(int port, const std::optional<Line> &replacement)
{
    std::vector<MendedLine> mended;
    std::vector<Line> kept;
    // With no replacement this is true from the start, so each line of the port goes and none is
    // added at the end.
    bool placed = !replacement;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        const Line &line = m_lines[i];
        if (line.port == port && !placed) {
            if (!line.fault.empty())
                mended.push_back({faultOf(i), "it is replaced"});
            kept.push_back(*replacement);
            placed = true;
        } else if (line.port == port) {
            if (!line.fault.empty())
                mended.push_back({faultOf(i), "it is removed"});
        } else if (stops(line, port)) {
            mended.push_back({faultOf(i), "it is now a comment"});
            kept.push_back({"# not understood: " + line.text, std::nullopt, {}});
        } else {
            kept.push_back(line);
        }
    }
    if (!placed)
        kept.push_back(*replacement);
    m_lines = std::move(kept);
    return mended;
}

void AssignmentFile::write() const
{
    const std::filesystem::path path(m_path);
    // A bare file name has no folder to make.
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    std::string text;
    for (const Line &line : m_lines)
        text += line.text + '\n';
    if (const std::error_code error = replaceFile(m_path, text))
        throw std::system_error(error, "cannot write " + m_path);
}

std::optional<std::string> stableNameOf(const std::string &device, const std::string &folder)
{
    // A folder that is not there gives an empty iteration, and so no name, instead of an
    // exception.
    std::error_code error;
    std::optional<std::string> name;
    for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
        // The folder's order is the system's: the least name is taken, so that the choice is always the same.
        if (sameDevice(entry.path().string(), device) && (!name || entry.path().string() < *name))
            name = entry.path().string();
    }
    return name;
}

// The device need not be plugged in: "ttyUSB0" becomes "/dev/ttyUSB0", and that is what is written
// when no stable name leads to it.
Assigned assignPort(int port, const std::string &device, const std::string &path)
{
    // As the programs would open it, from any folder: a file's line names a device by its whole path.
    const std::string full = std::filesystem::absolute(systemLocation(device)).lexically_normal().string();
    const std::string name = stableNameOf(full).value_or(full);
    AssignmentFile file = AssignmentFile::read(path);
    Assigned assigned{name, file.assign(port, name)};
    file.write();
    return assigned;
}

DeviceVariableError::DeviceVariableError(std::string value, const std::string &fault)
    : std::runtime_error(fault), m_value(std::move(value))
{
}

DeviceSources DeviceSources::ofThisRun()
{
    return {deviceVariable(), userAssignmentsPath()};
}

ChosenDevice choosePortDevice(int portNumber, const DeviceSources &sources)
{
    if (const std::optional<std::string> &variable = sources.variable) {
        // The check comes before serialDeviceFor(), which would copy an unknown brace into the
        // path. A faulty variable is an error and does not fall back to the files.
        const std::string fault = patternFault(*variable);
        if (!fault.empty())
            throw DeviceVariableError(*variable, fault);
        return {serialDeviceFor(portNumber, *variable), variableAssignment(*variable), true};
    }
    for (const std::string &path : {sources.userFile, sources.machineFile}) {
        if (path.empty())
            continue;
        // Only a port that the user's file leaves out reaches the machine's file. A line of the
        // user's file that stops this port throws before the machine's file is read.
        const AssignmentFile file = AssignmentFile::read(path);
        if (const std::optional<std::string> device = file.deviceOf(portNumber))
            return {*device, "Line " + std::to_string(*file.lineOf(portNumber)) + " of " + path};
    }
    // The empty second value is how openFailure() knows that the built-in pattern chose.
    return {serialDeviceFor(portNumber), {}};
}

} // namespace vantrel
