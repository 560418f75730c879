/*
 * Carries out `vantrel ports`: lists the serial devices with the ports they serve, or changes one
 * port's assignment in the user's or the machine's file. runPorts sorts the words, checks the port
 * number and hands over to list, assign or unassign; what these throw becomes a message on `err`
 * and status 1, while words that fit no form give the usage and status 2. The context is taken
 * beforehand and only read here, whereas the assignment files are read anew by each step, so what
 * is told after a write rests on the file as written.
 */
#include "ports_command.h"

#include "port_device.h"
#include "port_report.h"
#include "quoted_text.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <system_error>

namespace vantrel::cli {
namespace {

// The ports the programs are built for; any other port is listed once assigned.
constexpr int kProgramsPorts = 4;

// A dash keeps the column filled where the system tells nothing about a device.
std::string orDash(const std::string &text)
{
    return text.empty() ? "-" : text;
}

// Every port that either file assigns, and the programs' own.
std::set<int> portsToList(const DeviceSources &sources)
{
    // A set, so that a port in both files is listed once and the ports come in rising order: with
    // 2 and 7 assigned, the list is 1, 2, 3, 4, 7.
    std::set<int> ports;
    for (int port = 1; port <= kProgramsPorts; ++port)
        ports.insert(port);
    for (const std::string &path : {sources.userFile, sources.machineFile}) {
        if (!path.empty()) {
            for (const auto &[port, device] : AssignmentFile::read(path).assignments())
                ports.insert(port);
        }
    }
    return ports;
}

// Each line of either file that is not understood, told on `err`: it stops
// the programs of its port. Gives whether there was one.
bool reportFaults(const DeviceSources &sources, std::ostream &err)
{
    // Both files are gone through to the end, so that one run tells every fault, not just the
    // first.
    bool any = false;
    for (const std::string &path : {sources.userFile, sources.machineFile}) {
        if (path.empty())
            continue;
        for (const AssignmentFileError &fault : AssignmentFile::read(path).faults()) {
            err << "vantrel ports: " << fault.what() << "\n";
            any = true;
        }
    }
    if (any)
        err << "Mend or remove each such line, or assign or unassign its port, which mends it.\n";
    return any;
}

int list(const PortsContext &context, std::ostream &out, std::ostream &err)
{
    // Every port is settled before anything is printed, as the device list needs to know which
    // ports chose each device. A port whose choice fails on a faulty line is kept with the reason,
    // so the others are still listed; any other exception leaves before a word is on `out`.
    std::vector<std::pair<int, ChosenDevice>> ports;
    std::vector<std::pair<int, std::string>> notChosen;
    for (int port : portsToList(context.sources)) {
        try {
            ports.emplace_back(port, choosePortDevice(port, context.sources));
        } catch (const AssignmentFileError &error) {
            notChosen.emplace_back(port, error.what());
        }
    }

    if (context.devices.empty())
        out << "The system shows no serial device.\n";
    else
        out << "Serial devices:\n";
    for (const SerialDevice &device : context.devices) {
        std::string assigned;
        // Compared by sameDevice rather than as text, since a port may name its device otherwise
        // than by `device.path`. Several ports may share one device: "port 1, 3".
        for (const auto &[port, chosen] : ports) {
            if (sameDevice(chosen.device, device.path))
                assigned += (assigned.empty() ? "port " : ", ") + std::to_string(port);
        }
        out << "  " << device.path << "\n"
            << "    stable name:   " << device.stableName.value_or("-") << "\n"
            << "    description:   " << orDash(device.description) << "\n"
            << "    maker:         " << orDash(device.manufacturer) << "\n"
            << "    serial number: " << orDash(device.serialNumber) << "\n"
            << "    assigned to:   " << (assigned.empty() ? "no port" : assigned) << "\n";
    }
    out << "Ports:\n";
    for (const auto &[port, chosen] : ports) {
        out << "  " << port << "  " << chosen.device << "  ("
            << (chosen.chosenBy.empty() ? "built in" : chosen.chosenBy) << ")\n";
    }
    for (const auto &[port, why] : notChosen)
        out << "  " << port << "  none: " << why << "\n";
    // The lists are complete by now; a fault in a file still makes the status 1, so that a script
    // notices it.
    return reportFaults(context.sources, err) ? 1 : 0;
}

void tellMended(const std::vector<MendedLine> &mended, std::ostream &out)
{
    for (const MendedLine &line : mended) {
        std::string said = line.said();
        // Needs text that is not empty. The cast to unsigned char matters: toupper is undefined
        // for a negative char, which a byte above 127 can be.
        said.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(said.front())));
        out << said << "\n";
    }
}

// The reference points into `context`, which must outlive its use. Throws instead of giving an
// empty path, so that no caller reads or writes a file without a name.
const std::string &fileOf(const PortsContext &context, bool machine)
{
    const std::string &path = machine ? context.sources.machineFile : context.sources.userFile;
    if (path.empty())
        throw std::runtime_error("neither XDG_CONFIG_HOME nor HOME is set: the user has no assignment file");
    return path;
}

void noteVariable(const PortsContext &context, std::ostream &out)
{
    if (context.sources.variable)
        out << kDeviceVariable << " is set in this shell: it goes over every assignment while it is.\n";
}

int assign(int port, const std::string &device, bool machine, const PortsContext &context, std::ostream &out)
{
    // Checked before the file is touched: a device that is refused leaves the assignments as they
    // were. The name is escaped for the message only; the check itself looks at the device's
    // location.
    if (const std::optional<std::string> why = whyNoSerialPort(withControlsEscaped(device), systemLocation(device)))
        throw std::runtime_error(*why + ": \"vantrel ports\" lists the serial devices");
    const std::string &path = fileOf(context, machine);
    const Assigned assigned = assignPort(port, device, path);
    out << "Port " << port << " is " << assigned.written << ", in " << path << ".\n";
    tellMended(assigned.mended, out);
    noteVariable(context, out);
    return 0;
}

int unassign(int port, bool machine, const PortsContext &context, std::ostream &out)
{
    const std::string &path = fileOf(context, machine);
    AssignmentFile file = AssignmentFile::read(path);
    const auto [removed, mended] = file.unassign(port);
    // With no assignment removed and no line mended the file is not written, and this counts as
    // done, so unassigning twice gives 0 both times. A mended line alone does need the write.
    if (!removed && mended.empty()) {
        out << "Port " << port << " is not assigned in " << path << ".\n";
        return 0;
    }
    file.write();
    out << "Port " << port << (removed ? " is no longer assigned in " : " is not assigned in ") << path << ".\n";
    tellMended(mended, out);
    // Done, whatever else the files hold: what the port is now is only told.
    try {
        // Chosen from all the sources again, after the write: taking the port out of the user's
        // file may bring out another source's device, not necessarily the built-in one.
        const std::string now = choosePortDevice(port, context.sources).device;
        out << "It is now " << now << ".\n";
    } catch (const std::exception &) {
    }
    noteVariable(context, out);
    return 0;
}

} // namespace

PortsContext PortsContext::ofThisRun()
{
    return {DeviceSources::ofThisRun(), serialDevices()};
}

std::string portsUsage()
{
    return "usage: vantrel ports                        list the serial devices and the ports' devices\n"
           "       vantrel ports assign N DEVICE [--machine]\n"
           "                                            make DEVICE port N (by its stable name)\n"
           "       vantrel ports unassign N [--machine]\n"
           "                                            let port N have its built-in device again\n"
           "The user's assignments are in " +
           std::string("$XDG_CONFIG_HOME/vantrel/ports (~/.config/vantrel/ports); --machine: ") +
           machineAssignmentsPath() + ", for every user.\n";
}

int runPorts(const std::vector<std::string> &arguments, const PortsContext &context, std::ostream &out,
             std::ostream &err)
{
    // --machine is taken out wherever it stands, so the words left can be told apart by their
    // count and first word alone.
    std::vector<std::string> words;
    bool machine = false;
    for (const std::string &argument : arguments) {
        if (argument == "--machine")
            machine = true;
        else
            words.push_back(argument);
    }
    const auto badUsage = [&](const std::string &why) {
        err << "vantrel ports: " << why << "\n" << portsUsage();
        return 2;
    };
    // The number is checked before the count of words, so `assign x` is told about x, not about
    // the absent device. Both calls below that use *port ask for the same first word and at least
    // two words, so port is set there.
    std::optional<int> port;
    if (words.size() >= 2 && (words[0] == "assign" || words[0] == "unassign")) {
        port = portNumberOf(words[1]);
        if (!port)
            return badUsage(inQuotes(words[1]) + " is no port number from " + std::to_string(kFirstPort) + " to " +
                            std::to_string(kLastPort));
    }
    try {
        if (words.empty() && !machine)
            return list(context, out, err);
        if (words.size() == 3 && words[0] == "assign")
            return assign(*port, words[2], machine, context, out);
        if (words.size() == 2 && words[0] == "unassign")
            return unassign(*port, machine, context, out);
    } catch (const std::system_error &error) {
        // Must come before the std::exception handler, which would also catch a system_error and
        // lose its code. The hint about sudo is given only when the machine's file was asked for.
        err << "vantrel ports: " << error.what()
            << (error.code() == std::errc::permission_denied && machine ? " (the machine's file needs sudo)" : "")
            << "\n";
        return 1;
    } catch (const std::exception &error) {
        err << "vantrel ports: " << error.what() << "\n";
        return 1;
    }
    // Reached with no words only when --machine stood alone. This test must stay first, as the
    // ones below read words[0].
    if (words.empty())
        return badUsage("--machine goes with assign or unassign");
    if (words[0] == "assign")
        return badUsage("assign takes a port number and a device");
    if (words[0] == "unassign")
        return badUsage("unassign takes a port number");
    return badUsage(inQuotes(words[0]) + " is not understood");
}

} // namespace vantrel::cli
