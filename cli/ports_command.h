#pragma once

#include "port_assignment.h"
#include "port_report.h"

#include <ostream>
#include <string>
#include <vector>

namespace vantrel::cli {

// What `vantrel ports` looks at: where the ports' devices come from, and the
// serial devices the system has.
struct PortsContext {
    DeviceSources sources;
    std::vector<SerialDevice> devices;

    static PortsContext ofThisRun();
};

// `vantrel ports [assign N DEVICE [--machine] | unassign N [--machine]]`.
// `arguments` are those after "ports". Gives the exit status: 0 done, 1
// failed, 2 bad usage.
int runPorts(const std::vector<std::string> &arguments, const PortsContext &context, std::ostream &out,
             std::ostream &err);

std::string portsUsage();

} // namespace vantrel::cli
