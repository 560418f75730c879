#include "port_assignment.h"

#include "file_replacement.h"
#include "port_device.h"
#include "quoted_text.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace vantrel {
std::optional<int> portNumberOf(std::string_view text)
{
    int port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || port < kFirstPort ||
        port > kLastPort)
        return std::nullopt;
    return port;
}

bool sameDevice(const std::string &a, const std::string &b)
{
    std::error_code unknown;
    return a == b || std::filesystem::equivalent(systemLocation(a), systemLocation(b), unknown);
}

std::string machineAssignmentsPath()
{
    return VANTREL_MACHINE_ASSIGNMENTS;
}

std::string userAssignmentsPath()
{
    // Only an absolute XDG_CONFIG_HOME counts; a relative one is to be ignored.
    if (const char *config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
        return std::string(config) + "/vantrel/ports";
    if (const char *home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.config/vantrel/ports";
    return {};
}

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
    for (std::string text; std::getline(in, text);) {
        const int number = static_cast<int>(file.m_lines.size()) + 1;
        Line line{text, std::nullopt, {}};
        const std::string_view content = trimmed(text);
        if (!content.empty() && content.front() != '#') {
            const std::size_t blank = content.find_first_of(kBlanks);
            const std::string_view portText = content.substr(0, blank);
            const std::string_view device =
                blank == std::string_view::npos ? std::string_view{} : trimmed(content.substr(blank));
            const std::optional<int> port = portNumberOf(portText);
            if (!port)
                throw AssignmentFileError(path, number,
                                          inQuotes(portText) + " is no port number from " +
                                              std::to_string(kFirstPort) + " to " + std::to_string(kLastPort) +
                                              " (a line is \"PORT DEVICE\", e.g. \"1 /dev/ttyUSB0\")");
            if (device.empty())
                throw AssignmentFileError(path, number, "port " + std::to_string(*port) + " is given no device");
            // A device is named in every report of its port: none that would show escaped.
            if (device.front() != '/' || withControlsEscaped(device) != device)
                throw AssignmentFileError(path, number,
                                          inQuotes(device) +
                                              " is no device path (one begins with / and holds only printable text)");
            if (const std::optional<int> earlier = file.lineOf(*port))
                throw AssignmentFileError(path, number,
                                          "port " + std::to_string(*port) + " is assigned on line " +
                                              std::to_string(*earlier) + " already");
            line.port = *port;
            line.device = std::string(device);
        }
        file.m_lines.push_back(std::move(line));
    }
    return file;
}

std::optional<std::string> AssignmentFile::deviceOf(int port) const
{
    if (const std::optional<int> line = lineOf(port))
        return m_lines[*line - 1].device;
    return std::nullopt;
}

std::optional<int> AssignmentFile::lineOf(int port) const
{
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        if (m_lines[i].port == port)
            return static_cast<int>(i) + 1;
    }
    return std::nullopt;
}

std::map<int, std::string> AssignmentFile::assignments() const
{
    std::map<int, std::string> ports;
    for (const Line &line : m_lines) {
        if (line.port)
            ports[*line.port] = line.device;
    }
    return ports;
}

void AssignmentFile::assign(int port, const std::string &device)
{
    Line line{std::to_string(port) + " " + device, port, device};
    if (const std::optional<int> at = lineOf(port))
        m_lines[*at - 1] = std::move(line);
    else
        m_lines.push_back(std::move(line));
}

bool AssignmentFile::unassign(int port)
{
    const std::optional<int> at = lineOf(port);
    if (at)
        m_lines.erase(m_lines.begin() + (*at - 1));
    return at.has_value();
}

void AssignmentFile::write() const
{
    const std::filesystem::path path(m_path);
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
    std::error_code error;
    std::optional<std::string> name;
    for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
        // The folder's order is the system's: the least name is taken, so that the choice is always the same.
        if (sameDevice(entry.path().string(), device) && (!name || entry.path().string() < *name))
            name = entry.path().string();
    }
    return name;
}

std::string assignPort(int port, const std::string &device, const std::string &path)
{
    // As the programs would open it, from any folder: a file's line names a device by its whole path.
    const std::string full = std::filesystem::absolute(systemLocation(device)).lexically_normal().string();
    const std::string name = stableNameOf(full).value_or(full);
    AssignmentFile file = AssignmentFile::read(path);
    file.assign(port, name);
    file.write();
    return name;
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
        const std::string fault = patternFault(*variable);
        if (!fault.empty())
            throw DeviceVariableError(*variable, fault);
        return {serialDeviceFor(portNumber, *variable), variableAssignment(*variable), true};
    }
    for (const std::string &path : {sources.userFile, sources.machineFile}) {
        if (path.empty())
            continue;
        const AssignmentFile file = AssignmentFile::read(path);
        if (const std::optional<std::string> device = file.deviceOf(portNumber))
            return {*device, "Line " + std::to_string(*file.lineOf(portNumber)) + " of " + path};
    }
    return {serialDeviceFor(portNumber), {}};
}

} // namespace vantrel
