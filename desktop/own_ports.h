#pragma once

#include <QTemporaryDir>

namespace vantrel::test_support {

// While it lives, this process and every program it starts see no port
// assignment of the PC's: VANTREL_SERIAL_DEVICE is dropped and
// XDG_CONFIG_HOME is a private, empty folder. The machine's file of a build
// with simulated ports is in its own tree, so this build's programs then open
// this build's ports alone, and a test run on a bench PC programs no real
// controller. The first thing in the main() of the tests, the demo and the
// benchmarks; what means to assign a device names it for itself.
class OwnPortsOnly {
public:
    OwnPortsOnly();  // throws std::runtime_error when it has no folder to give
    OwnPortsOnly(const OwnPortsOnly &) = delete;
    OwnPortsOnly &operator=(const OwnPortsOnly &) = delete;

private:
    QTemporaryDir m_configuration;
};

} // namespace vantrel::test_support
